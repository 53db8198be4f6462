/*
 * Checks the layer over the file system: folders made level by level, transfers that go on after a
 * short count, folder listings, file locks and error texts. Most tests use RealSystem on a
 * temporary folder; FaultySystem has the same interface and adds failures and held locks on
 * demand. Failures come back as negative error numbers, success as zero, a descriptor or a byte
 * count. The lock tests put their steps in order with threads in one process and with pipes
 * between two.
 */
#include "platform/system.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/faulty_system.h"
#include "tests/support/record_file.h"

namespace tidewell::platform {
namespace {

using test::Call;

TEST(MakeFolders, MakesEveryMissingLevel) {
  test::TempDir dir;
  // "e//f/" has a doubled and a trailing separator, and neither may count as a level. A folder
  // that is there already is a success, not an error.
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
  // The fault strikes at x, the first missing level, and its error is the result for the whole
  // path.
  system.Fail(Call::MakeFolder, EACCES, "/x");
  EXPECT_EQ(MakeFolders(system, dir / "x/y/z"), -EACCES);
}

// With "gone" as the floor, gone/f/g fails with -ENOENT: gone is missing and must not be made, so
// nothing below it can be. Without a floor the same path is made in three steps.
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
    // The maker gets the full path of a level and its result decides whether the work goes on. A
    // level is noted only when it was really made, with the temporary folder and the separator
    // after it cut off.
    const LevelMaker noting = [&](const std::string& level) {
      const int error = RealSystem().MakeFolder(level);
      if (error == 0) made.push_back(level.substr(dir.Path().size() + 1));
      return error;
    };
    // The floor is given as a length, the number of characters of the path that are taken as they
    // stand; 0 sets no floor.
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

  // The first transfer stops short at five bytes, and the attempt to write the rest meets the
  // error. The result is the error alone, without the count of bytes already written.
  system.Fail(Call::WriteAt, ENOSPC, "data", 5);  // five bytes, then the disk is full
  EXPECT_EQ(WriteFully(system, fd, text.data(), text.size(), 0), -ENOSPC);
  EXPECT_EQ(test::ReadFileText(path), "01234");

  // A system without faults writes all 16 bytes over the five left in the file.
  test::FaultySystem healthy;
  const int fd2 = healthy.Open(path, O_RDWR, 0);
  ASSERT_EQ(WriteFully(healthy, fd2, text.data(), text.size(), 0), 0);
  char buffer[32] = {};
  // 32 bytes are asked for from offset 4, but the file ends after 16, so 12 come back. The end of
  // the file is no error.
  EXPECT_EQ(ReadFully(healthy, fd2, buffer, sizeof buffer, 4), 12);  // short only at the end
  EXPECT_EQ(std::string(buffer, 12), "456789abcdef");
  // Three bytes arrive before the fault, yet ReadFully must report the error and not 3.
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
  // A folder is listed in no fixed order, so the entries are sorted before they are compared.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, EntryKind>>{{".hidden", EntryKind::File},
                                                                  {"file.r15", EntryKind::File},
                                                                  {"sub", EntryKind::Folder}}));
  EXPECT_EQ(RealSystem().ListFolder(dir / "missing", [](const FolderEntry&) {}), -ENOENT);
}

// The lock must belong to the open and not to the process. Plain POSIX record locks belong to the
// process, so the second open here would be granted one at once.
TEST(FileLock, TwoOpensOfOneFileExcludeEachOtherInOneProcess) {
  test::TempDir dir;
  System& system = RealSystem();
  const std::string path = dir / "day";
  const int first = system.Open(path, O_RDWR | O_CREAT, 0644);
  const int second = system.Open(path, O_RDWR);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  ASSERT_EQ(system.Lock(first), 0);
  EXPECT_EQ(system.TryLock(second), -EAGAIN);
  // Only locks are kept out: the other open still reads and writes.
  EXPECT_EQ(WriteFully(system, second, "abc", 3, 0), 0);
  char read[3] = {};
  EXPECT_EQ(ReadFully(system, second, read, 3, 0), 3);

  // The waiting form returns only once the holder lets go.
  std::atomic<bool> letGo{false};
  // A plain bool will do: the waiter writes it, and it is read only after the join.
  bool heldUntilLetGo = false;
  std::thread waiter([&] {
    EXPECT_EQ(system.Lock(second), 0);
    heldUntilLetGo = letGo.load();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // time for the waiter to wait
  // Set before the unlock, so a Lock that is granted by the release finds it true. One that
  // returned too soon would find it false.
  letGo = true;
  ASSERT_EQ(system.Unlock(first), 0);
  waiter.join();
  EXPECT_TRUE(heldUntilLetGo);
  // The waiter took the lock through second and did not give it back, so the roles are now
  // reversed.
  EXPECT_EQ(system.TryLock(first), -EAGAIN);
  // Closing the holder's descriptor lets go too.
  ASSERT_EQ(system.Close(second), 0);
  EXPECT_EQ(system.TryLock(first), 0);
  EXPECT_EQ(system.Unlock(first), 0);
  system.Close(first);
}

#ifndef _WIN32
// The child reports over one pipe that it has the lock and waits on the other for leave to end.
// The parent therefore tries the lock while it is surely held, without relying on pauses.
TEST(FileLock, ALockHeldByAnotherProcessKeepsTryLockOutUntilItEnds) {
  test::TempDir dir;
  System& system = RealSystem();
  const std::string path = dir / "day";
  test::WriteFileText(path, "");
  int locked[2], done[2];
  ASSERT_EQ(::pipe(locked), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = system.Open(path, O_RDWR);
    // A failure is reported as well, since the parent's read would otherwise wait for a byte that
    // does not come.
    const char result = fd >= 0 && system.Lock(fd) == 0 ? 'y' : 'n';
    (void)!::write(locked[1], &result, 1);
    char end = 0;
    (void)!::read(done[0], &end, 1);
    ::_exit(0);
  }
  char result = 0;
  ASSERT_EQ(::read(locked[0], &result, 1), 1);
  ASSERT_EQ(result, 'y');
  // Opened after the fork, so this is an open of the parent's own and not one shared with the
  // child.
  const int fd = system.Open(path, O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(system.TryLock(fd), -EAGAIN);
  // One byte lets the child go on to _exit, which closes its descriptor and so gives up the lock.
  ASSERT_EQ(::write(done[1], "x", 1), 1);
  EXPECT_EQ(system.Lock(fd), 0);  // granted once the other process has ended
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  system.Close(fd);
  for (const int end : {locked[0], locked[1], done[0], done[1]}) ::close(end);
}
#endif

// HoldLock plays another holder of the file, so waiting and refusal can be tested with one
// descriptor. OnLocked reports the path when a lock is granted.
TEST(FileLock, TheFakeHoldsALockFailsOneAndTellsWhenOneIsTaken) {
  test::TempDir dir;
  test::FaultySystem system;
  const std::string path = dir / "day";
  const int fd = system.Open(path, O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  std::vector<std::string> taken;
  system.OnLocked([&](const std::string& at) { taken.push_back(at); });

  system.HoldLock("day");
  EXPECT_EQ(system.TryLock(fd), -EAGAIN);
  std::atomic<bool> released{false};
  bool waitedForRelease = false;
  std::thread waiter([&] {
    EXPECT_EQ(system.Lock(fd), 0);
    waitedForRelease = released.load();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  released = true;
  system.ReleaseLock("day");
  waiter.join();
  EXPECT_TRUE(waitedForRelease);
  // One entry, although two calls were made: the refused TryLock is not reported.
  EXPECT_EQ(taken, std::vector<std::string>{path});
  ASSERT_EQ(system.Unlock(fd), 0);

  // Fail takes the error with its sign turned, so Lock returns kCannotLock itself. The fault is
  // good for one call, and the TryLock below is granted.
  system.Fail(Call::Lock, -kCannotLock, "day", 0, 1);
  EXPECT_EQ(system.Lock(fd), kCannotLock);
  EXPECT_EQ(ErrorText(kCannotLock), "The file system keeps no locks");
  EXPECT_EQ(system.TryLock(fd), 0);
  // The second entry is from that TryLock; the Lock that failed added none.
  EXPECT_EQ(taken.size(), 2u);
  system.Close(fd);
}

// The sign does not matter: an error number gives its text as it is or negated, the way the calls
// return it.
TEST(ErrorText, IsTheSystemsOwnText) {
  EXPECT_EQ(ErrorText(ENOSPC), "No space left on device");
  EXPECT_EQ(ErrorText(-EIO), "Input/output error");
}

}  // namespace
}  // namespace tidewell::platform
