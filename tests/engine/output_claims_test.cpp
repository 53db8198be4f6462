/*
 * Checks that an output name belongs to the first record file that claims it. Claim returns an
 * empty string when the caller gets or already has the name, and otherwise the record file that
 * holds it; Release by the holder, or Clear for everything, frees it. The tests go from plain
 * paths to symlinked folders, thousands of claims and threads competing for one name.
 */
#include "engine/output_claims.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "tests/support/record_file.h"

namespace tidewell {
namespace {

TEST(OutputClaimsTest, FirstRecordFileKeepsTheNameUntilReleasedOrCleared) {
  OutputClaims claims;
  EXPECT_EQ(claims.Claim("/out/a/ST1.A27", "/in/a/x.r15"), "");
  EXPECT_EQ(claims.Claim("/out/a/ST1.A27", "/in/a/x.r15"), "") << "the same record file again";
  EXPECT_EQ(claims.Claim("/out/a/ST1.A27", "/in/a/y.r15"), "/in/a/x.r15");
  EXPECT_EQ(claims.Claim("/out//a/ST1.A27", "/in/a/y.r15"), "/in/a/x.r15") << "doubled separator";
  EXPECT_EQ(claims.Claim("/out/b/ST1.A27", "/in/b/y.r15"), "") << "another folder";

  claims.Release("/out/a/ST1.A27", "/in/a/y.r15");  // not its claim: nothing changes
  EXPECT_EQ(claims.Claim("/out/a/ST1.A27", "/in/a/z.r15"), "/in/a/x.r15");
  claims.Release("/out/a/ST1.A27", "/in/a/x.r15");
  // A refused claim leaves nothing behind: y asked before z, yet z gets the name once x gives it
  // up.
  EXPECT_EQ(claims.Claim("/out/a/ST1.A27", "/in/a/z.r15"), "");

  // Drops z's claim in folder a and y's in folder b, so x can take both names.
  claims.Clear();
  EXPECT_EQ(claims.Claim("/out/a/ST1.A27", "/in/a/x.r15"), "");
  EXPECT_EQ(claims.Claim("/out/b/ST1.A27", "/in/b/x.r15"), "");
}

TEST(OutputClaimsTest, FoldersAreKnownByWhatTheyAreNotByTheirPaths) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "out/a");
  // The target "a" is resolved from the link's own folder, so out/b leads to out/a.
  std::filesystem::create_directory_symlink("a", dir / "out/b");
  std::filesystem::create_directory_symlink(dir / "out/a", dir / "out/c");
  OutputClaims claims;
  // The test creates no ST1.A27: the folder and the name must settle a claim before the output
  // exists.
  EXPECT_EQ(claims.Claim(dir / "out/a/ST1.A27", "in/a/f.r15"), "");
  for (const char* other : {"out/b/ST1.A27", "out/c/ST1.A27", "out/b/../a/ST1.A27"}) {
    EXPECT_EQ(claims.Claim(dir / other, "in/b/g.r15"), "in/a/f.r15") << other;
  }
  EXPECT_EQ(claims.Claim(dir / "out/b/ST2.A27", "in/b/g.r15"), "") << "another name";

  // Given up through one of its paths, the claim is free through every other.
  claims.Release(dir / "out/b/ST1.A27", "in/a/f.r15");
  EXPECT_EQ(claims.Claim(dir / "out/c/ST1.A27", "in/b/g.r15"), "");
  EXPECT_EQ(claims.Claim(dir / "out/a/ST1.A27", "in/a/f.r15"), "in/b/g.r15");
}

TEST(OutputClaimsTest, ManyClaimsKeepTheirOwnersThroughReleasesAroundThem) {
  // Enough claims to make the record grow several times; names repeat across folders, and a
  // released claim sits among others that must still be found.
  OutputClaims claims;
  constexpr int kCount = 6000;
  // Each i has a path of its own: 14 gives f0/ST2 and 15 gives f1/ST2.
  const auto output = [](int i) {
    return "/out/f" + std::to_string(i % 7) + "/ST" + std::to_string(i / 7) + ".A27";
  };
  const auto record = [](int i) {
    return "/in/f" + std::to_string(i % 7) + "/" + std::to_string(i) + ".r15";
  };
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(claims.Claim(output(i), record(i)), "") << i;
  for (int i = 0; i < kCount; i += 3) claims.Release(output(i), record(i));
  for (int i = 0; i < kCount; ++i) {
    // This claim takes each released name for other.r15, so names are claimed anew while later
    // owners are still to be found.
    const std::string held = claims.Claim(output(i), "/in/other.r15");
    EXPECT_EQ(held, i % 3 == 0 ? "" : record(i)) << i;
  }
  EXPECT_EQ(claims.Claim("ST1.A27", "x.r15"), "") << "no folder at all";
  EXPECT_EQ(claims.Claim("ST1.A27", "y.r15"), "x.r15");
}

TEST(OutputClaimsTest, OfManyThreadsClaimingOneNameExactlyOneGetsIt) {
  OutputClaims claims;
  constexpr int kThreads = 8;
  for (int round = 0; round < 50; ++round) {
    claims.Clear();
    std::atomic<int> granted{0};
    // Holds the threads back until all are started, so that their claims overlap.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        // Each thread needs its own record file: a repeated claim by the holder also returns an
        // empty string and would be counted as a second grant.
        if (claims.Claim("/out/ST1.A27", "/in/" + std::to_string(i) + ".r15").empty()) ++granted;
      });
    }
    go.store(true);
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(granted.load(), 1) << "round " << round;
  }
}

}  // namespace
}  // namespace tidewell
