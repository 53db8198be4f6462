/*
 * Checks which files a folder scan lists, in what order, and how it gets past links and folders it
 * cannot read. Tests of names, links and failures build real folders, and sort the lists where the
 * file system's order could differ. Tests of order and path spelling use ScriptedFolders, which
 * answers from a map instead of the disk. FaultySystem makes chosen calls fail, to show that one
 * bad folder costs only its own files.
 */
#include "batch/scan_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "tests/support/faulty_system.h"
#include "tests/support/record_file.h"

namespace tidewell {
namespace {

// Takes its list by value, so the caller's list keeps the order the scan gave it.
std::vector<std::string> Sorted(std::vector<std::string> list) {
  std::sort(list.begin(), list.end());
  return list;
}

TEST(ScanFolder, ListsNamesByTheTextAfterTheLastPoint) {
  test::TempDir dir;
  // After the last point, or from the start of a name without one, come r or R and two digits;
  // whatever follows is ignored, so "data.R123" and "R07log" count.
  const std::vector<std::string> listed = {"data.r15",  "DATA.R00",  "x.r99",
                                           "data.r15x", "data.R123", "r42",
                                           "R07log",    "a.bak.r15", "old.r15/inner.r01"};
  // These miss a digit, have another ending after the last point as "a.r15.bak" does, or begin
  // with a point, which also shuts out all of .hidden.
  const std::vector<std::string> passedOver = {"data.r1",  "data.r",        "data.",    "r4",
                                               "data.rx5", "data.txt",      "data.s15", "a.r15.bak",
                                               ".r15",     ".hidden/x.r15", "data.r 5", "data.r5"};
  for (const auto& name : listed) test::WriteFileText(dir / name, "x");
  for (const auto& name : passedOver) test::WriteFileText(dir / name, "x");

  std::vector<std::string> list;
  ScanFolder(list, dir.Path(), true);
  std::vector<std::string> expected;
  for (const auto& name : listed) expected.push_back(dir / name);
  EXPECT_EQ(Sorted(list), Sorted(expected));  // the folder old.r15 is entered, never listed
}

TEST(ScanFolder, EveryFileIsAllNamesButThoseBeginningWithAPoint) {
  test::TempDir dir;
  const std::vector<std::string> listed = {"data.r15", "XX.ST001..HHZ.D.2024.138", "a/b/notes",
                                           "old.r15/inner.txt"};
  for (const auto& name : listed) test::WriteFileText(dir / name, "x");
  // A leading point hides a name at any depth, whether it is a file or a folder.
  for (const auto& name : {".r15", ".hidden/x.mseed", "a/.b"}) test::WriteFileText(dir / name, "x");
  std::vector<std::string> list;
  ScanEveryFile(list, dir.Path());
  std::vector<std::string> expected;
  for (const auto& name : listed) expected.push_back(dir / name);
  EXPECT_EQ(Sorted(list), Sorted(expected));
}

TEST(ScanFolder, LeavesSubfoldersAloneWithoutRecursion) {
  test::TempDir dir;
  test::WriteFileText(dir / "a.r01", "x");
  test::WriteFileText(dir / "sub/b.r02", "x");
  std::vector<std::string> list;
  ScanFolder(list, dir.Path(), false);
  EXPECT_EQ(list, std::vector<std::string>{dir / "a.r01"});
}

// A folder tree that lists its entries in a fixed order of its own.
class ScriptedFolders : public platform::System {
 public:
  std::map<std::string, std::vector<std::string>> folders;  // a trailing '/' marks a folder

  int Identify(const std::string& path, platform::FileId& id) override {
    id.isFolder = folders.count(path) > 0;
    // The same path gets the same inode at each call, and different paths get different ones
    // barring a hash collision, so no folder here passes for a link back to another.
    id.inode = std::hash<std::string>{}(path);
    return 0;
  }
  int ListFolder(const std::string& path,
                 const std::function<void(const platform::FolderEntry&)>& visit) override {
    const auto it = folders.find(path);
    if (it == folders.end()) return -ENOENT;
    // Copied, not referenced, because the trailing '/' is cut off below and the script must stay
    // as it was for another listing.
    for (std::string name : it->second) {
      const bool folder = name.back() == '/';
      if (folder) name.pop_back();
      visit({name.c_str(), folder ? platform::EntryKind::Folder : platform::EntryKind::File});
    }
    return 0;
  }
};

TEST(ScanFolder, KeepsTheFileSystemsOrderDepthFirst) {
  ScriptedFolders system;
  using test::Native;
  // Folders are looked up by exact text, so each key must be spelt as the scan joins its paths. A
  // subfolder is entered where it is met: "sub/" comes before "a.r01", so its files do too.
  system.folders = {{Native("/in"), {"b.r02", "sub/", "a.r01"}},
                    {Native("/in/sub"), {"d.r04", "deeper/", "c.r03"}},
                    {Native("/in/sub/deeper"), {"e.r05"}}};
  std::vector<std::string> list = {"/earlier.r00"};  // appended to, never cleared
  ScanFolder(list, Native("/in"), true, system);
  EXPECT_EQ(list, (std::vector<std::string>{"/earlier.r00", Native("/in/b.r02"),
                                            Native("/in/sub/d.r04"), Native("/in/sub/deeper/e.r05"),
                                            Native("/in/sub/c.r03"), Native("/in/a.r01")}));
}

TEST(ScanFolder, TrailingSeparatorIsKeptDoubled) {
  ScriptedFolders system;
  using test::Native;
  // The scan adds its own separator after the one given. Were the two merged, "/in/sub" would not
  // be in the map and a.r01 would be lost.
  system.folders = {{Native("/in/"), {"sub/"}}, {Native("/in//sub"), {"a.r01"}}};
  std::vector<std::string> list;
  ScanFolder(list, Native("/in/"), true, system);
  EXPECT_EQ(list, std::vector<std::string>{Native("/in//sub/a.r01")});
}

#ifndef _WIN32  // symbolic links made by a test: POSIX (Windows needs a privilege)
TEST(ScanFolder, FollowsLinksButEndsALinkCycle) {
  test::TempDir dir;
  test::WriteFileText(dir / "in/a/x.r15", "x");
  ASSERT_EQ(::symlink("..", (dir / "in/a/up").c_str()), 0);           // back to in: a cycle
  ASSERT_EQ(::symlink("a", (dir / "in/also-a").c_str()), 0);          // a second way to a
  ASSERT_EQ(::symlink("a/x.r15", (dir / "in/link.r16").c_str()), 0);  // a link to a file
  // Listed all the same, since the name fits and a missing target does not rule it out.
  ASSERT_EQ(::symlink("nowhere", (dir / "in/broken.r17").c_str()), 0);
  std::vector<std::string> list;
  ScanFolder(list, dir / "in", true);
  // x.r15 is expected by both ways, so a folder may be entered again by another path; only a link
  // back to a folder still being scanned ends the descent.
  EXPECT_EQ(Sorted(list), Sorted({dir / "in/a/x.r15", dir / "in/also-a/x.r15", dir / "in/link.r16",
                                  dir / "in/broken.r17"}));
}
#endif

TEST(ScanFolder, PassesOverFoldersThatCannotBeRead) {
  test::TempDir dir;
  test::WriteFileText(dir / "in/locked/x.r01", "x");
  test::WriteFileText(dir / "in/open/y.r02", "x");
  test::FaultySystem system;
  // An injected error works for every user, whereas permission bits would not stop a test run as
  // root.
  system.Fail(test::Call::ListFolder, EACCES, "/locked");
  std::vector<std::string> list = {"/earlier.r00"};
  ScanFolder(list, dir / "in", true, system);
  EXPECT_EQ(list, (std::vector<std::string>{"/earlier.r00", dir / "in/open/y.r02"}));

  // A folder that is not there adds nothing, and leaves what the list held.
  ScanFolder(list, dir / "missing", true);
  EXPECT_EQ(list, (std::vector<std::string>{"/earlier.r00", dir / "in/open/y.r02"}));
}

TEST(ScanFolder, NotesTheFoldersItCannotSearchWhenAsked) {
  test::TempDir dir;
  test::WriteFileText(dir / "in/locked/x.r01", "x");
  test::WriteFileText(dir / "in/far/deep/y.r02", "x");
  test::WriteFileText(dir / "in/open/z.r03", "x");
  test::FaultySystem system;
  system.Fail(test::Call::ListFolder, EACCES, "/locked");
  // Fails one step earlier than the fault above: the folder cannot even be identified, yet it must
  // be noted with its path and error.
  system.Fail(test::Call::Identify, ENAMETOOLONG, "/deep");
  std::vector<std::string> list;
  std::vector<UnsearchedFolder> unsearched;
  ScanFolder(list, dir / "in", true, system, unsearched);
  EXPECT_EQ(list, std::vector<std::string>{dir / "in/open/z.r03"});
  // Pairs can be sorted and compared as they are; sorting is needed because the folders are met in
  // the file system's order. Errors are negative errno values.
  std::vector<std::pair<std::string, int>> told;
  for (const auto& folder : unsearched) told.emplace_back(folder.path, folder.error);
  std::sort(told.begin(), told.end());
  EXPECT_EQ(told, (std::vector<std::pair<std::string, int>>{{dir / "in/far/deep", -ENAMETOOLONG},
                                                            {dir / "in/locked", -EACCES}}));
  // Asked or not, the scan finds the same files.
  std::vector<std::string> silent;
  // The same faults are still in force, so this differs from the first scan only in not asking for
  // the unsearched folders.
  ScanFolder(silent, dir / "in", true, system);
  EXPECT_EQ(silent, list);
}

}  // namespace
}  // namespace tidewell
