#include "engine/output_claims.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "tests/support/record_file.h"

namespace tidewell {
namespace {

using Taken = OutputClaims::Taken;

// Claims an output and, when it is granted, writes it at once: the record file that has it
// instead, or the empty text.
std::string ClaimAndTake(OutputClaims& claims, const std::string& output,
                         const std::string& recordFile, std::uint64_t index) {
  const OutputClaims::Claimed claimed = claims.Claim(output, recordFile, index);
  if (!claimed.granted) return claimed.firstRecordFile;
  OutputClaims::Claimed lost;
  if (claims.Take(output, recordFile, index, false, platform::OutputAccess::Missing, &lost) ==
      Taken::Lost) {
    return lost.firstRecordFile;
  }
  return {};
}

TEST(OutputClaimsTest, AnOutputWrittenIsTheFilesForTheRestOfTheBatch) {
  OutputClaims claims;
  EXPECT_EQ(ClaimAndTake(claims, "/out/a/ST1.A27", "/in/a/x.r15", 0), "");
  EXPECT_EQ(ClaimAndTake(claims, "/out/a/ST1.A27", "/in/a/x.r15", 0), "") << "the same file again";
  EXPECT_EQ(ClaimAndTake(claims, "/out/a/ST1.A27", "/in/a/y.r15", 1), "/in/a/x.r15");
  EXPECT_EQ(ClaimAndTake(claims, "/out//a/ST1.A27", "/in/a/y.r15", 1), "/in/a/x.r15")
      << "doubled separator";
  EXPECT_EQ(ClaimAndTake(claims, "/out/b/ST1.A27", "/in/b/y.r15", 1), "") << "another folder";

  // A claim given up before its output is written leaves the name to the next file.
  EXPECT_TRUE(claims.Claim("/out/c/ST1.A27", "/in/c/x.r15", 0).granted);
  claims.Release("/out/c/ST1.A27", "/in/c/y.r15");  // not its claim: nothing changes
  claims.Release("/out/c/ST1.A27", "/in/c/x.r15");
  EXPECT_EQ(ClaimAndTake(claims, "/out/c/ST1.A27", "/in/c/z.r15", 2), "");

  claims.Clear();
  EXPECT_EQ(ClaimAndTake(claims, "/out/a/ST1.A27", "/in/a/y.r15", 1), "");
  EXPECT_EQ(ClaimAndTake(claims, "/out/b/ST1.A27", "/in/b/x.r15", 0), "");
}

TEST(OutputClaimsTest, TheFirstFileOfTheListHasTheOutputWhicheverComesFirst) {
  // b comes later in the list than a but writes first; a's text then replaces b's, and b gives
  // way: its result is that it was not converted.
  OutputClaims claims;
  const std::string output = "/out/ST1.A27";
  ASSERT_TRUE(claims.Claim(output, "/in/b.r15", 5).granted);
  ASSERT_EQ(claims.Take(output, "/in/b.r15", 5, false, platform::OutputAccess::ReadWrite),
            Taken::Free);
  const OutputClaims::Claimed a = claims.Claim(output, "/in/a.r15", 2);
  ASSERT_TRUE(a.granted);
  EXPECT_EQ(a.before, platform::OutputAccess::ReadWrite) << "what stood there before b's text";
  EXPECT_EQ(claims.GivenWay(5), std::nullopt) << "not before a's output is written";
  EXPECT_EQ(claims.Take(output, "/in/a.r15", 2, false, platform::OutputAccess::ReadWrite),
            Taken::Replaces);
  const std::optional<OutputClaims::Claimed> givenWay = claims.GivenWay(5);
  ASSERT_TRUE(givenWay.has_value());
  EXPECT_EQ(givenWay->firstRecordFile, "/in/a.r15");
  EXPECT_EQ(claims.GivenWay(2), std::nullopt);
  EXPECT_EQ(ClaimAndTake(claims, output, "/in/c.r15", 3), "/in/a.r15");

  // An earlier file that gives its claim up after all leaves b's text as b's.
  claims.Clear();
  ASSERT_EQ(ClaimAndTake(claims, output, "/in/b.r15", 5), "");
  ASSERT_TRUE(claims.Claim(output, "/in/a.r15", 2).granted);
  claims.Release(output, "/in/a.r15");
  EXPECT_EQ(claims.GivenWay(5), std::nullopt);
  EXPECT_EQ(ClaimAndTake(claims, output, "/in/c.r15", 7), "/in/b.r15");

  // Kept rather than written: a later file's kept output is the earlier's kept one.
  claims.Clear();
  ASSERT_TRUE(claims.Claim(output, "/in/b.r15", 5).granted);
  ASSERT_EQ(claims.Take(output, "/in/b.r15", 5, true, platform::OutputAccess::ReadWrite),
            Taken::Free);
  const OutputClaims::Claimed overKept = claims.Claim(output, "/in/a.r15", 2);
  EXPECT_EQ(overKept.before, std::nullopt) << "b's kept output is what stood there";
  EXPECT_EQ(claims.Take(output, "/in/a.r15", 2, true, platform::OutputAccess::ReadWrite),
            Taken::Free);
  ASSERT_TRUE(claims.GivenWay(5).has_value());
  EXPECT_TRUE(claims.GivenWay(5)->firstKept);
}

TEST(OutputClaimsTest, ALaterFileWaitsForAnEarlierOneThatHasTheOutputInHand) {
  for (const bool written : {true, false}) {
    OutputClaims claims;
    const std::string output = "/out/ST1.A27";
    ASSERT_TRUE(claims.Claim(output, "/in/a.r15", 0).granted);
    std::promise<void> asking;
    auto later = std::async(std::launch::async, [&] {
      asking.set_value();
      return ClaimAndTake(claims, output, "/in/b.r15", 1);
    });
    asking.get_future().wait();
    // a decides only now; b's claim, made before, follows a's end.
    if (written) {
      claims.Take(output, "/in/a.r15", 0, false, platform::OutputAccess::Missing);
    } else {
      claims.Release(output, "/in/a.r15");
    }
    EXPECT_EQ(later.get(), written ? "/in/a.r15" : "") << (written ? "written" : "given up");
  }
}

#ifndef _WIN32  // symbolic links made by a test: POSIX (Windows needs a privilege)
TEST(OutputClaimsTest, FoldersAreKnownByWhatTheyAreNotByTheirPaths) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "out/a");
  std::filesystem::create_directory_symlink("a", dir / "out/b");
  std::filesystem::create_directory_symlink(dir / "out/a", dir / "out/c");
  OutputClaims claims;
  EXPECT_EQ(ClaimAndTake(claims, dir / "out/a/ST1.A27", "in/a/f.r15", 0), "");
  for (const char* other : {"out/b/ST1.A27", "out/c/ST1.A27", "out/b/../a/ST1.A27"}) {
    EXPECT_EQ(ClaimAndTake(claims, dir / other, "in/b/g.r15", 1), "in/a/f.r15") << other;
  }
  EXPECT_EQ(ClaimAndTake(claims, dir / "out/b/ST2.A27", "in/b/g.r15", 1), "") << "another name";

  // Given up through one of its paths, the claim is free through every other.
  ASSERT_TRUE(claims.Claim(dir / "out/a/ST3.A27", "in/a/f.r15", 0).granted);
  claims.Release(dir / "out/b/ST3.A27", "in/a/f.r15");
  EXPECT_EQ(ClaimAndTake(claims, dir / "out/c/ST3.A27", "in/b/g.r15", 1), "");
  EXPECT_EQ(ClaimAndTake(claims, dir / "out/a/ST3.A27", "in/a/h.r15", 2), "in/b/g.r15");
}
#endif

TEST(OutputClaimsTest, ManyClaimsKeepTheirOwnersThroughReleasesAroundThem) {
  // Enough claims to make the record grow several times; names repeat across folders, and a
  // released claim sits among others that must still be found.
  OutputClaims claims;
  constexpr int kCount = 6000;
  const auto output = [](int i) {
    return "/out/f" + std::to_string(i % 7) + "/ST" + std::to_string(i / 7) + ".A27";
  };
  const auto record = [](int i) {
    return "/in/f" + std::to_string(i % 7) + "/" + std::to_string(i) + ".r15";
  };
  for (int i = 0; i < kCount; ++i) {
    const auto index = static_cast<std::uint64_t>(i);
    ASSERT_TRUE(claims.Claim(output(i), record(i), index).granted) << i;
    if (i % 3 == 0) {
      claims.Release(output(i), record(i));
    } else {
      claims.Take(output(i), record(i), index, false, platform::OutputAccess::Missing);
    }
  }
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(ClaimAndTake(claims, output(i), "/in/other.r15", kCount), i % 3 == 0 ? "" : record(i))
        << i;
  }
  EXPECT_EQ(ClaimAndTake(claims, "ST1.A27", "x.r15", 0), "") << "no folder at all";
  EXPECT_EQ(ClaimAndTake(claims, "ST1.A27", "y.r15", 1), "x.r15");
}

TEST(OutputClaimsTest, OfManyThreadsWritingOneNameTheFirstOfTheListHasIt) {
  OutputClaims claims;
  constexpr int kThreads = 8;
  const auto recordFile = [](int i) { return "/in/" + std::to_string(i) + ".r15"; };
  const auto place = [](int i) { return static_cast<std::uint64_t>(kThreads - 1 - i); };
  for (int round = 0; round < 50; ++round) {
    claims.Clear();
    std::atomic<bool> go{false};
    std::vector<std::string> lostTo(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        // The last threads of the list start first.
        lostTo[static_cast<std::size_t>(i)] =
            ClaimAndTake(claims, "/out/ST1.A27", recordFile(i), place(i));
      });
    }
    go.store(true);
    for (auto& thread : threads) thread.join();
    int owners = 0;
    for (int i = 0; i < kThreads; ++i) {
      const bool lost =
          !lostTo[static_cast<std::size_t>(i)].empty() || claims.GivenWay(place(i)).has_value();
      owners += !lost;
      if (!lost) {
        EXPECT_EQ(i, kThreads - 1) << "round " << round << ": the first of the list";
      }
    }
    const std::optional<OutputClaims::Claimed> owner = claims.Owner("/out/ST1.A27");
    ASSERT_TRUE(owner.has_value());
    EXPECT_EQ(owner->firstRecordFile, recordFile(kThreads - 1)) << "round " << round;
    EXPECT_EQ(owners, 1) << "round " << round;
  }
}

}  // namespace
}  // namespace tidewell
