/*
 * Tests how a batch chooses its files: sharing a scan by a hash of the relative path, splitting a
 * list of files into entries, and resolving those entries against the source folder. The sharing
 * tests scan a tree on disk in scrambled orders, to show that a file's share depends on its path
 * alone. The list tests follow the data: ListReader cuts text into entries, ResolveListedFiles
 * parts them into files and refused paths, and KeepShard leaves each refused path to one share.
 */
#include "batch/file_selection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>

#include "batch/scan_folder.h"
#include "tests/support/faulty_system.h"
#include "tests/support/record_file.h"

namespace tidewell {
namespace {

// Machines that share a batch don't talk to each other, so they must compute equal hashes. A
// change to the hash would move files between shares, which is why fixed values are compared here.
TEST(Shard, HashIsTheStandardFnv1a64) {
  EXPECT_EQ(Fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(Fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(Fnv1a64("foobar"), 0x85944171f73967e8ull);
  // The length is passed because a plain conversion from the literal would stop at the NUL. Two
  // bytes, ff 00, must hash differently from ff alone, so a NUL counts like another byte.
  EXPECT_EQ(Fnv1a64(std::string_view("\xff\x00", 2)), Fnv1a64(std::string_view("\xff\x00", 2)));
  EXPECT_NE(Fnv1a64(std::string_view("\xff\x00", 2)), Fnv1a64("\xff"));
}

TEST(Shard, ParsesKOfN) {
  // The index counts from 0, so 3/4 is the last of four shares and 4/4 is out of range. Numbers
  // are decimal even with a leading zero: 07/10 is share 7.
  const struct {
    const char* text;
    bool valid;
    std::uint64_t index, count;
  } cases[] = {
      {"0/1", true, 0, 1},  {"3/4", true, 3, 4},   {"07/10", true, 7, 10}, {"4/4", false, 0, 1},
      {"1/0", false, 0, 1}, {"-1/4", false, 0, 1}, {"1", false, 0, 1},     {"1/2/3", false, 0, 1},
      {"a/b", false, 0, 1}, {"/4", false, 0, 1},   {"1/", false, 0, 1},    {" 1/4", false, 0, 1},
  };
  for (const auto& c : cases) {
    // A new Shard for each case shows what a refused text leaves behind: 0 of 1, the single share
    // that holds every file, and not half-parsed numbers.
    Shard shard;
    EXPECT_EQ(ParseShard(c.text, shard), c.valid) << c.text;
    EXPECT_EQ(shard.index, c.index) << c.text;
    EXPECT_EQ(shard.count, c.count) << c.text;
  }
}

// A tree whose files a scan finds in another order each time.
class ShardTree : public ::testing::Test {
 protected:
  // Makes 6 * 12 = 72 files, spread over three day folders in each site; file 4 of site 0 is
  // site0/day1/c4.r14. Their full paths go into all, against which the shares are later compared.
  ShardTree() {
    for (int folder = 0; folder < 6; ++folder) {
      for (int file = 0; file < 12; ++file) {
        const std::string name = "site" + std::to_string(folder) + "/day" +
                                 std::to_string(file % 3) + "/c" + std::to_string(file) + ".r" +
                                 std::to_string(10 + file);
        test::WriteFileText(dir / ("in/" + name), "x");
        all.insert(dir / ("in/" + name));
      }
    }
  }

  // The seed sets the order in which folders list their entries, so two seeds play two machines
  // with the same files.
  std::vector<std::string> Scan(unsigned seed) {
    test::FaultySystem system;
    system.ScrambleListings(seed);
    std::vector<std::string> files;
    ScanFolder(files, dir / "in", true, system);
    return files;
  }

  test::TempDir dir;
  std::set<std::string> all;
};

TEST_F(ShardTree, SharesAreDisjointAndCompleteWhateverTheListingOrder) {
  const auto first = Scan(1), second = Scan(2);
  // Guards the test itself: if both seeds gave one order, the checks below would say nothing about
  // order.
  ASSERT_NE(first, second) << "the listings should come in different orders";
  for (const std::uint64_t count : {1u, 2u, 3u, 5u, 16u}) {
    // A multiset keeps duplicates, so a file that falls into two shares raises the size above 72.
    // The size alone would miss one file lost and another doubled; the comparison as a set catches
    // that.
    std::multiset<std::string> together;
    for (std::uint64_t index = 0; index < count; ++index) {
      std::vector<std::string> share = Scan(static_cast<unsigned>(10 * count + index));
      KeepShard(share, dir / "in", {index, count});
      // The second scan has a seed of its own: share 1 of 3 is scanned with seeds 31 and 131.
      std::vector<std::string> again = Scan(static_cast<unsigned>(100 + 10 * count + index));
      KeepShard(again, dir / "in", {index, count});
      // The same share on another machine, whose folders list in another order.
      EXPECT_EQ(std::set<std::string>(share.begin(), share.end()),
                std::set<std::string>(again.begin(), again.end()));
      together.insert(share.begin(), share.end());
    }
    EXPECT_EQ(together.size(), all.size()) << count << " shares overlap or miss files";
    EXPECT_EQ(std::set<std::string>(together.begin(), together.end()), all) << count;
  }
}

// A share cut by position in the list would shift when files are added. A share by hash doesn't,
// so a batch can be run again after new files arrive and each old file stays where it was.
TEST_F(ShardTree, NewFilesLeaveOldOnesInTheirShare) {
  constexpr Shard kShare{1, 4};
  std::vector<std::string> before = Scan(1);
  KeepShard(before, dir / "in", kShare);
  for (int i = 0; i < 20; ++i)
    test::WriteFileText(dir / ("in/new/n" + std::to_string(i) + ".r01"), "x");
  std::vector<std::string> after = Scan(2);
  KeepShard(after, dir / "in", kShare);
  // Some of the 20 new files may fall into this share too. They are taken out, so that only the
  // old files are compared.
  std::erase_if(after, [](const std::string& file) {
    return file.find(test::Native("/new/")) != std::string::npos;
  });
  EXPECT_EQ(std::set<std::string>(before.begin(), before.end()),
            std::set<std::string>(after.begin(), after.end()));
}

#ifdef _WIN32
TEST(Shard, HashesWindowsPathsWithSlashesSoThatLinuxSharesTheSame) {
  // All eight indexes are tried, so both the one share that has the file and the seven that don't
  // are checked against the hash of the spelling with slashes.
  for (std::uint64_t index = 0; index < 8; ++index) {
    EXPECT_EQ(InShard("site4\\deep\\c0001200.r01", {index, 8}),
              Fnv1a64("site4/deep/c0001200.r01") % 8 == index)
        << index;
  }
}
#endif

TEST(Shard, UsesThePathBelowTheSourceFolderAsItsBytes) {
  // However the source folder is written, a file's share is that of its relative path.
  const std::string relative = "site\xff/c1.r01";
  for (const std::string source : {"/data/in", "./in", "/data/in/"}) {
    // The source that ends in a slash gives "/data/in//site...", and neither slash may stay in
    // front of the result. The byte ff is not valid UTF-8 and must come through unchanged, or the
    // hash would differ.
    EXPECT_EQ(RelativePath(source, source + "/" + relative), relative) << source;
  }
  for (std::uint64_t index = 0; index < 7; ++index) {
    EXPECT_EQ(InShard(relative, {index, 7}), Fnv1a64(relative) % 7 == index);
  }
}

TEST(FilesFrom, SplitsLinesOrNulSeparatedEntries) {
  using List = std::vector<std::string>;
  // Empty lines are skipped. In a NUL-separated list a newline belongs to the name. Just one CR is
  // dropped before an LF, so the line "\r\r" leaves the name "\r". Texts that hold a NUL are given
  // with their length, which would otherwise end at it.
  const struct {
    std::string text;
    char separator;
    List entries;
  } cases[] = {
      {"a\nb c\n\nd", '\n', {"a", "b c", "d"}},
      {std::string("a\nb\0c\0", 6), '\0', {"a\nb", "c"}},
      {"", '\n', {}},
      // CR LF line ends, as made on Windows, and a last line without its LF.
      {"a.r01\r\nsub/b.r02\r\n\r\nc.r03\r", '\n', {"a.r01", "sub/b.r02", "c.r03"}},
      // A CR elsewhere is part of the name; so is any CR in a NUL-separated list.
      {"a\rb.r01\n\r\r\n", '\n', {"a\rb.r01", "\r"}},
      {std::string("a.r01\r\0", 7), '\0', {"a.r01\r"}},
  };
  for (const auto& c : cases) {
    // Whole, and a byte at a time: a piece may end anywhere, in a CR LF too.
    for (const std::size_t piece : {c.text.size() + 1, std::size_t{1}}) {
      ListReader reader(c.separator);
      // An empty text makes no call of Take, so Finish by itself must give an empty list.
      for (std::size_t at = 0; at < c.text.size(); at += piece) {
        EXPECT_TRUE(reader.Take(std::string_view(c.text).substr(at, piece))) << c.text;
      }
      // Finish closes an entry that has no separator after it. For "c.r03\r" it must also drop the
      // CR, which until then could have been the start of a CR LF.
      EXPECT_TRUE(reader.Finish()) << reader.Refusal();
      EXPECT_EQ(reader.Entries(), c.entries) << c.text;
    }
  }
}

TEST(FilesFrom, RefusesTheWholeListForAnEntryThatNoPathCanBe) {
  // A limit of 8 bytes keeps the cases short; this name just fits.
  const std::string longest(8, 'a');
  const struct {
    std::string text;
    char separator;
    std::string refusal;  // empty for a list that is taken
  } cases[] = {
      {longest + "\n" + longest + "\r\n" + longest, '\n', ""},
      {"a\n\n" + longest + "b\nc\n", '\n', "line 3 is longer than a path can be (8 bytes)"},
      {"a\n" + longest + "\r\r\n", '\n', "line 2 is longer than a path can be (8 bytes)"},
      {"a\n" + longest + "b", '\n', "line 2 is longer than a path can be (8 bytes)"},
      {longest + '\0' + longest + '\0', '\0', ""},
      {longest + "\r" + '\0', '\0', "entry 1 is longer than a path can be (8 bytes)"},
      {std::string("a\0\0b\0", 5), '\0', "entry 2 is empty"},
      {std::string("\0", 1), '\0', "entry 1 is empty"},
  };
  for (const auto& c : cases) {
    for (const std::size_t piece : {c.text.size() + 1, std::size_t{1}}) {
      ListReader reader(c.separator, longest.size());
      bool taken = true;
      // Reading stops at the first refusal, so the message must be that of the first bad entry.
      for (std::size_t at = 0; at < c.text.size() && taken; at += piece) {
        taken = reader.Take(std::string_view(c.text).substr(at, piece));
      }
      // Finish is called only when every piece was taken. A bad last entry without a separator may
      // thus be refused by either call.
      EXPECT_EQ(taken && reader.Finish(), c.refusal.empty()) << c.text;
      EXPECT_EQ(reader.Refusal(), c.refusal) << c.text;
    }
  }
  // An endless line is refused once it is too long, whatever follows.
  ListReader reader('\n', longest.size());
  // No LF ever comes, and in a list of lines a NUL is an ordinary byte. Take must refuse by
  // itself, without waiting for the end of the line.
  const std::string zeros(4096, '\0');
  EXPECT_FALSE(reader.Take(zeros));
  EXPECT_EQ(reader.Refusal(), "line 1 is longer than a path can be (8 bytes)");
}

TEST(FilesFrom, TakesPathsBelowTheSourceAndRefusesTheOthers) {
  test::TempDir dir;
  test::WriteFileText(dir / "in/a.r01", "x");
  test::WriteFileText(dir / "in/sub/b.r02", "x");
  test::WriteFileText(dir / "in/c.r06", "x");
  test::WriteFileText(dir / "in/notes.txt", "x");
  test::WriteFileText(dir / "outside.r03", "x");
  std::filesystem::create_directories(dir / "in/folder.r04");
  const std::string source = dir / "in";
  // The order of the cases matters: they form one list, and the first entry that names a file
  // takes it. Later spellings of that file are neither taken again nor refused, so their file and
  // reason are both empty.
  const struct {
    std::string given;
    std::string file;    // as converted; empty when refused
    std::string reason;  // a part of the reason when refused
  } cases[] = {
      {"a.r01", source + "/a.r01", ""},
      {"sub/b.r02", source + "/sub/b.r02", ""},
      {dir / "in/sub/b.r02", "", ""},  // the same file again: taken once
      {"./sub/../a.r01", "", ""},      // and again
      {dir / "in/./sub//../sub/b.r02", "", ""},
      {"../outside.r03", "", "not below the source folder"},
      // "." and ".." resolve alike in both forms: these name in/c.r06, once.
      {"../in/c.r06", source + "/c.r06", ""},
      {dir / "in/../in/c.r06", "", ""},
      {"sub/../../in/./c.r06", "", ""},
      {"sub/../../outside.r03", "", "not below the source folder"},
      {dir / "in/sub/../../outside.r03", "", "not below the source folder"},
      // A line that holds a NUL is refused whole, not cut at the NUL.
      {std::string("notes.txt\0x.r01", 15), "", "holds a NUL byte"},
      {std::string("a.r01\0", 6), "", "holds a NUL byte"},
      {dir / "outside.r03", "", "not below the source folder"},
      {dir / "in", "", "not below the source folder"},
      {".", "", "not below the source folder"},
      {dir / "inside.r01", "", "not below the source folder"},  // a prefix, not a folder
      {"missing.r05", "", "No such file or directory"},
      {"notes.txt", "", "not named like a record file"},
      {"folder.r04", "", "is a folder"},
      {"sub", "", "is a folder"},
  };
  std::vector<std::string> given;
  for (const auto& c : cases) given.push_back(c.given);
  const ListedFiles listed = ResolveListedFiles(given, source);
  // The files keep the order of the list: sub/b.r02 was given before c.r06, though sorting would
  // turn them round.
  EXPECT_EQ(listed.files, (std::vector<std::string>{source + test::Native("/a.r01"),
                                                    source + test::Native("/sub/b.r02"),
                                                    source + test::Native("/c.r06")}));
  std::vector<std::string> refusedGiven;
  for (const auto& refused : listed.refused) refusedGiven.push_back(refused.given);
  for (const auto& c : cases) {
    const auto it = std::find(refusedGiven.begin(), refusedGiven.end(), c.given);
    // An entry must be refused exactly when its case has a reason; a repeated file must not show
    // up here.
    EXPECT_EQ(it != refusedGiven.end(), !c.reason.empty()) << c.given;
    if (it == refusedGiven.end() || c.reason.empty()) continue;
    // refusedGiven was filled in the order of listed.refused, so a position in one is valid in the
    // other.
    const std::string& reason =
        listed.refused[static_cast<std::size_t>(it - refusedGiven.begin())].reason;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << c.given << ": " << reason;
  }
}

TEST(FilesFrom, PathsInAnotherCaseAreTheSameFileOnWindowsAndOthersElsewhere) {
  test::TempDir dir;
  test::WriteFileText(dir / "in/Sub/a.r01", "x");
  test::WriteFileText(dir / "in/Sub/A.R01", "x");  // the same file on Windows, another elsewhere
  test::WriteFileText(dir / "in/b.r02", "x");
  const std::string source = dir / "in";
  std::string other = source;  // the source with every letter, the drive's too, in the other case
  for (char& c : other) {
    c = static_cast<char>(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c)
                                                                      : std::toupper(c));
  }
  // Mixes wrong case in the folder, in the name and in the source itself, relative and absolute,
  // with the exact spellings of the files.
  const std::vector<std::string> given = {
      "sub/A.R01", other + test::Native("/Sub/a.r01"),  "Sub/A.R01", "Sub/a.r01", "B.R02",
      "b.r02",     other + test::Native("/../in/b.r02")};
  const ListedFiles listed = ResolveListedFiles(given, source);
  std::vector<std::string> refused;
  for (const auto& path : listed.refused) refused.push_back(path.given);
#ifdef _WIN32
  // One file each, named as the disk spells it, as the scan would name it.
  EXPECT_EQ(listed.files, (std::vector<std::string>{source + "\\Sub\\a.r01", source + "\\b.r02"}));
  EXPECT_EQ(refused, std::vector<std::string>{});
#else
  // Where case counts, A.R01 and a.r01 are two files, and both are taken.
  EXPECT_EQ(listed.files, (std::vector<std::string>{source + "/Sub/A.R01", source + "/Sub/a.r01",
                                                    source + "/b.r02"}));
  // These four need a folder or file in a spelling that isn't on the disk, or start from a folder
  // that is not the source.
  EXPECT_EQ(refused, (std::vector<std::string>{given[0], given[1], given[4], given[6]}));
#endif
}

TEST(FilesFrom, ARefusedPathFallsToOneShareByThePathAFileWouldBeHashedBy) {
  test::TempDir dir;
  test::WriteFileText(dir / "in/notes.txt", "x");
  const std::string outside = dir / "outside.r03";
  // The first path resolves to missing.r05 although neither that file nor the folder sub exists,
  // so the resolving can't depend on finding them.
  const ListedFiles listed =
      ResolveListedFiles({"./sub/../missing.r05", "notes.txt", outside}, dir / "in");
  ASSERT_EQ(listed.refused.size(), 3u);
  // Below the source: the path below it, as resolved; elsewhere: the path as given.
  const std::string hashed[] = {"missing.r05", "notes.txt", outside};
  constexpr std::uint64_t kShares = 7;
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::uint64_t k = 0; k < kShares; ++k) {
      // KeepShard removes paths from the vector it is given, so each share starts from a copy of
      // the full list.
      std::vector<RefusedPath> share = listed.refused;
      KeepShard(share, Shard{k, kShares});
      const bool kept = std::any_of(share.begin(), share.end(), [&](const RefusedPath& path) {
        return path.given == listed.refused[i].given;
      });
      // The hash modulo 7 equals just one k, so over all shares each refused path is reported
      // once: not seven times, and not left out.
      EXPECT_EQ(kept, InShard(hashed[i], Shard{k, kShares})) << hashed[i] << " in share " << k;
    }
  }
}

TEST(FilesFrom, RelativeSourceTakesAbsolutePathsBelowIt) {
  test::TempDir dir;
  test::WriteFileText(dir / "in/a.r01", "x");
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  // The working folder belongs to the whole process. It is put back straight after the one call
  // that needs it, before the results are checked.
  ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
  const ListedFiles listed = ResolveListedFiles({dir / "in/a.r01", "a.r01"}, "./in");
  ASSERT_EQ(::chdir(previous), 0);
  // Both entries name one file, which is taken once and named with the source as it was written,
  // "./in", not as an absolute path.
  EXPECT_EQ(listed.files, std::vector<std::string>{"./in" + test::Native("/a.r01")});
  EXPECT_TRUE(listed.refused.empty());
}

}  // namespace
}  // namespace tidewell
