#include "platform/system.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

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
    ASSERT_EQ(RealSystem().Identify(dir / relative, id), 0) << relative;
    EXPECT_TRUE(id.isFolder) << relative;
  }
}

TEST(MakeFolders, ReportsALevelThatCannotBeMade) {
  test::TempDir dir;
  test::WriteFileText(dir / "file", "x");
  EXPECT_EQ(MakeFolders(RealSystem(), dir / "file/sub"), -ENOTDIR);

  test::FaultySystem system;
  system.Fail(Call::MakeFolder, EACCES, "/x");
  EXPECT_EQ(MakeFolders(system, dir / "x/y/z"), -EACCES);
}

TEST(ReadAndWriteFully, GoOnAfterShortTransfersAndStopAtTheFirstError) {
  test::TempDir dir;
  test::FaultySystem system;
  const std::string path = dir / "data";
  const int fd = system.Open(path, O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  const std::string text = "0123456789abcdef";

  system.Fail(Call::WriteAt, ENOSPC, "data", 5);  // five bytes, then the disk is full
  EXPECT_EQ(WriteFully(system, fd, text.data(), text.size(), 0), -ENOSPC);
  EXPECT_EQ(test::ReadFileText(path), "01234");

  test::FaultySystem healthy;
  const int fd2 = healthy.Open(path, O_RDWR, 0);
  ASSERT_EQ(WriteFully(healthy, fd2, text.data(), text.size(), 0), 0);
  char buffer[32] = {};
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
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, EntryKind>>{{".hidden", EntryKind::File},
                                                                  {"file.r15", EntryKind::File},
                                                                  {"sub", EntryKind::Folder}}));
  EXPECT_EQ(RealSystem().ListFolder(dir / "missing", [](const FolderEntry&) {}), -ENOENT);
}

TEST(ErrorText, IsTheSystemsOwnText) {
  EXPECT_EQ(ErrorText(ENOSPC), "No space left on device");
  EXPECT_EQ(ErrorText(-EIO), "Input/output error");
}

}  // namespace
}  // namespace tidewell::platform
