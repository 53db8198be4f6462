/*
 * Checks folder making, full transfers, folder listing and error texts of the platform layer. A
 * helper's result is zero or a byte count when it works and a negated errno when it does not. Each
 * test that touches the disk makes its own TempDir, so none leans on what another left.
 * FaultySystem takes the place of RealSystem where an error must strike at a chosen call and path.
 */
#include "platform/system.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/faulty_system.h"
#include "tests/support/record_file.h"

namespace tidewell::platform {
namespace {

using test::Call;

TEST(MakeFolders, MakesEveryMissingLevel) {
  test::TempDir dir;
  const std::string cases[] = {"a", "b/c/d", "e//f/", "b/c/d"};  // the last one is there already
  for (const std::string& relative : cases) {
    EXPECT_EQ(MakeFolders(RealSystem(), dir / relative), 0) << relative;
    FileId id;
    // Identify asks the disk itself, since a zero from MakeFolders alone would not prove that the
    // folder exists.
    ASSERT_EQ(RealSystem().Identify(dir / relative, id), 0) << relative;
    EXPECT_TRUE(id.isFolder) << relative;
  }
}

TEST(MakeFolders, ReportsALevelThatCannotBeMade) {
  test::TempDir dir;
  test::WriteFileText(dir / "file", "x");
  // A regular file stands where a folder is needed, so the level below it fails with ENOTDIR.
  EXPECT_EQ(MakeFolders(RealSystem(), dir / "file/sub"), -ENOTDIR);

  test::FaultySystem system;
  // The fault strikes at the first missing level, and its error becomes the result of the whole
  // call.
  system.Fail(Call::MakeFolder, EACCES, "/x");
  EXPECT_EQ(MakeFolders(system, dir / "x/y/z"), -EACCES);
}

TEST(MakeFolders, MakesEachLevelWithTheMakerGivenAndNoneAtOrAboveTheFloor) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "top");
  const struct {
    std::string relative;
    std::string floor;  // the levels up to this one are not made
    int result;
    std::vector<std::string> made;
  } cases[] = {
      {"top/a/b", "top", 0, {"top/a", "top/a/b"}},
      {"top//c/d", "top", 0, {"top//c", "top//c/d"}},  // a doubled separator is one
      {"top/e", "top", 0, {"top/e"}},
      {"gone/f/g", "gone", -ENOENT, {}},  // the floor itself is never made
      {"gone/f/g", "", 0, {"gone", "gone/f", "gone/f/g"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> made;
    // Only levels this maker really made are noted, cut to the part after the temporary folder and
    // its one separator.
    const LevelMaker noting = [&](const std::string& level) {
      const int error = RealSystem().MakeFolder(level);
      if (error == 0) made.push_back(level.substr(dir.Path().size() + 1));
      return error;
    };
    // The floor is handed over as a length of the path, not as a path: for "top" it ends right
    // after that name, and 0 sets no floor.
    const std::size_t floor = c.floor.empty() ? 0 : (dir / c.floor).size();
    EXPECT_EQ(MakeFolders(RealSystem(), dir / c.relative, noting, floor), c.result) << c.relative;
    std::vector<std::string> expected;
    for (const std::string& level : c.made) expected.push_back(test::Native(level));
    EXPECT_EQ(made, expected) << c.relative;
  }
}

TEST(ReadAndWriteFully, GoOnAfterShortTransfersAndStopAtTheFirstError) {
  test::TempDir dir;
  test::FaultySystem system;
  const std::string path = dir / "data";
  const int fd = system.Open(path, O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  const std::string text = "0123456789abcdef";

  system.Fail(Call::WriteAt, ENOSPC, "data", 5);  // five bytes, then the disk is full
  // The error wins over the partial count: five of sixteen bytes are on the disk, yet the result
  // is -ENOSPC, not 5.
  EXPECT_EQ(WriteFully(system, fd, text.data(), text.size(), 0), -ENOSPC);
  EXPECT_EQ(test::ReadFileText(path), "01234");

  test::FaultySystem healthy;
  const int fd2 = healthy.Open(path, O_RDWR, 0);
  ASSERT_EQ(WriteFully(healthy, fd2, text.data(), text.size(), 0), 0);
  char buffer[32] = {};
  // Sixteen bytes less the offset of 4 leave 12, fewer than the 32 asked for.
  EXPECT_EQ(ReadFully(healthy, fd2, buffer, sizeof buffer, 4), 12);  // short only at the end
  EXPECT_EQ(std::string(buffer, 12), "456789abcdef");
  healthy.Fail(Call::ReadAt, EIO, "data", 3);
  EXPECT_EQ(ReadFully(healthy, fd2, buffer, 8, 0), -EIO);
  healthy.Close(fd2);
  system.Close(fd);
}

TEST(ListFolder, GivesEveryEntryButTheTwoDotEntries) {
  test::TempDir dir;
  test::WriteFileText(dir / "file.r15", "x");
  test::WriteFileText(dir / ".hidden", "x");
  MakeFolders(RealSystem(), dir / "sub");
  std::vector<std::pair<std::string, EntryKind>> seen;
  ASSERT_EQ(RealSystem().ListFolder(
                dir.Path(), [&](const FolderEntry& e) { seen.emplace_back(e.name, e.kind); }),
            0);
  // A folder is listed in no promised order, so the entries are sorted before comparing.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, EntryKind>>{{".hidden", EntryKind::File},
                                                                  {"file.r15", EntryKind::File},
                                                                  {"sub", EntryKind::Folder}}));
  EXPECT_EQ(RealSystem().ListFolder(dir / "missing", [](const FolderEntry&) {}), -ENOENT);
}

TEST(ErrorText, IsTheSystemsOwnText) {
  // The code is taken with either sign: positive here, negated as the layer returns it below.
  EXPECT_EQ(ErrorText(ENOSPC), "No space left on device");
  EXPECT_EQ(ErrorText(-EIO), "Input/output error");
}

}  // namespace
}  // namespace tidewell::platform
