/*
 * Checks how an output path is probed, how text reaches its final name in one step, and that no
 * temporary outlives a failure or the end of the process. An AtomicFile goes through Create,
 * WriteAt and Commit: the text gathers in a hidden temporary beside the target, and Commit renames
 * it; an object destroyed before that takes its temporary with it. FaultySystem makes chosen calls
 * fail, and a listing of the folder then shows what is left. Tests that end the process run their
 * bodies in a child through EXPECT_EXIT, and the parent looks at the folder afterwards.
 */
#include "platform/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "tests/support/faulty_system.h"
#include "tests/support/record_file.h"

namespace tidewell::platform {
namespace {

using test::Call;
using test::ListTree;
using test::ReadFileText;

// Whether a file removed while it is open leaves its folder at once: on Windows it goes when its
// last handle does, at the latest when the process ends (checked after each child below).
#ifdef _WIN32
constexpr bool kGoneWhileOpen = false;
#else
constexpr bool kGoneWhileOpen = true;
#endif

// A missing parent folder still counts as Missing, while a path that leads through a regular file
// is Denied. The reason is a negative error number or kNotRegularFile, and 0 when nothing is
// denied.
TEST(ProbeOutput, TellsMissingWritableAndDeniedApart) {
  test::TempDir dir;
  for (const char* name : {"existing", "locked", "writeonly"}) test::WriteFileText(dir / name, "x");
  MakeFolders(RealSystem(), dir / "folder");
#ifndef _WIN32  // FIFOs and device nodes are POSIX's
  // Opening a FIFO for writing alone waits until a reader comes, so a probe that did so would hang
  // here. The device is reached through a link, so what counts is the kind of the link's target.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0666), 0);
  ASSERT_EQ(::symlink("/dev/null", (dir / "device").c_str()), 0);
#endif
  test::FaultySystem system;
  system.Fail(Call::Open, EACCES, "/locked");           // read-only
  // The last argument limits the fault to one call: the first open is refused and the next one
  // passes, which is what makes the access WriteOnly. The fault on "/locked" has no such limit, so
  // that file ends as Denied.
  system.Fail(Call::Open, EACCES, "/writeonly", 0, 1);  // opens for writing alone
  const struct {
    std::string name;
    OutputAccess access;
    int reason;  // when denied
  } cases[] = {{"missing", OutputAccess::Missing, 0},
               {"existing", OutputAccess::ReadWrite, 0},
               {"writeonly", OutputAccess::WriteOnly, 0},
               {"locked", OutputAccess::Denied, -EACCES},
               {"folder", OutputAccess::Denied, -EISDIR},
#ifndef _WIN32
               {"fifo", OutputAccess::Denied, kNotRegularFile},
               {"device", OutputAccess::Denied, kNotRegularFile},
#endif
               {"no/such/folder/file", OutputAccess::Missing, 0},
               {"existing/below-a-file", OutputAccess::Denied, -ENOTDIR}};
  for (const auto& c : cases) {
    // Starts at 0 for each case, so a reason left by an earlier case cannot pass for this one's.
    int reason = 0;
    EXPECT_EQ(ProbeOutput(system, dir / c.name, &reason), c.access) << c.name;
    EXPECT_EQ(reason, c.reason) << c.name;
  }
  // Probing must not truncate a file that it could open for writing.
  EXPECT_EQ(ReadFileText(dir / "existing"), "x");
#ifndef _WIN32
  struct stat fifo {};
  EXPECT_TRUE(::stat((dir / "fifo").c_str(), &fifo) == 0 && S_ISFIFO(fifo.st_mode));
  char target[32] = {};
  // "/dev/null" has 9 characters. readlink writes no ending zero, so one byte of the zeroed array
  // is held back for it.
  EXPECT_EQ(::readlink((dir / "device").c_str(), target, sizeof target - 1), 9);
  EXPECT_STREQ(target, "/dev/null");
  ::unlink((dir / "device").c_str());
  // "missing" is not in the list: the probe creates nothing. The empty folder does not show
  // either, as ListTree leaves it out.
  EXPECT_EQ(ListTree(dir.Path()),
            (std::vector<std::string>{"existing", "fifo", "locked", "writeonly"}));
#else
  EXPECT_EQ(ListTree(dir.Path()), (std::vector<std::string>{"existing", "locked", "writeonly"}));
#endif
}

// GoogleTest makes a new fixture for each test, so faults set and calls counted in one test do not
// reach the next.
class AtomicFileTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::FaultySystem system;
};

TEST_F(AtomicFileTest, NothingStandsUnderTheNameUntilCommit) {
  AtomicFile file(system);
  ASSERT_EQ(file.Create(dir.Path(), "out.A27"), 0);
  // The arguments are text, size and offset: these 7 bytes go to offset 6, behind the 6 bytes of
  // "hello " that are written after them.
  ASSERT_EQ(file.WriteAt("world\r\n", 7, 6), 0);
  ASSERT_EQ(file.WriteAt("hello ", 6, 0), 0);  // pieces may arrive in any order
  const auto pending = ListTree(dir.Path());
  ASSERT_EQ(pending.size(), 1u);
  // rfind with position 0 looks at the start alone, so this asks whether the name begins with the
  // prefix. What follows it is left open.
  EXPECT_EQ(pending[0].rfind(".out.A27.tmp", 0), 0u) << pending[0];  // hidden from any scan
  EXPECT_FALSE(test::FileExists(dir / "out.A27"));

  ASSERT_EQ(file.Commit(), 0);
  EXPECT_EQ(ListTree(dir.Path()), std::vector<std::string>{"out.A27"});
  EXPECT_EQ(ReadFileText(dir / "out.A27"), "hello world\r\n");
  EXPECT_EQ(file.FinalPath(), dir / "out.A27");
}

#ifndef _WIN32  // POSIX permission bits and the umask: Windows has neither
// A temporary's name is a dot, the output's name, ".tmp", the process number, "-" and a counter.
// Reading it back must give the process number, and nothing for a name that departs from this form
// or belongs to another output.
TEST(TemporaryName, IsReadBackAsItIsFormed) {
  const std::string stem = TemporaryStem("out.A27", 4321);
  EXPECT_EQ(stem, ".out.A27.tmp4321-");
  const struct {
    std::string entry;
    std::optional<unsigned long> owner;
  } cases[] = {
      {stem + "0", 4321},
      {stem + "17", 4321},
      {".out.A27.tmp1-2", 1},
      {stem, std::nullopt},                         // no counter
      {stem + "1a", std::nullopt},                  // a counter that is no number
      {".out.A27.tmp-1", std::nullopt},             // no process
      {".out.A27.tmp12345678901-1", std::nullopt},  // more digits than any process has
      {".out.A27.tmpx-1", std::nullopt},
      {".other.A27.tmp4321-0", std::nullopt},  // another output's
      {".out.A27.tmp4321-0.csv", std::nullopt},
      {"out.A27", std::nullopt},
      {".4321-a", std::nullopt},  // the short form names no output
  };
  for (const auto& c : cases) EXPECT_EQ(TemporaryOwner(c.entry, "out.A27"), c.owner) << c.entry;
  // MayBeTemporary is the coarser check: it accepts the bare stem, which TemporaryOwner turns down
  // for want of a counter.
  EXPECT_TRUE(MayBeTemporary(stem.c_str()));
  EXPECT_FALSE(MayBeTemporary("out.A27"));
  EXPECT_FALSE(MayBeTemporary(".out.A27"));
}

// Ties the name that Create really uses to the form tested above. If the two drifted apart, the
// temporaries of a process could no longer be traced to it.
TEST_F(AtomicFileTest, TheTemporaryIsNamedAsTemporaryOwnerReadsIt) {
  AtomicFile file(system);
  ASSERT_EQ(file.Create(dir.Path(), "out.A27"), 0);
  const auto pending = ListTree(dir.Path());
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_TRUE(MayBeTemporary(pending[0].c_str())) << pending[0];
  EXPECT_EQ(TemporaryOwner(pending[0], "out.A27"), ThisProcess()) << pending[0];
}

TEST_F(AtomicFileTest, ReplacesAnExistingFileWithTheUsualPermissions) {
  test::WriteFileText(dir / "out.A27", "old");
  AtomicFile file(system);
  ASSERT_EQ(file.Create(dir.Path(), "out.A27"), 0);
  ASSERT_EQ(file.WriteAt("new", 3, 0), 0);
  ASSERT_EQ(file.Commit(), 0);
  EXPECT_EQ(ReadFileText(dir / "out.A27"), "new");
  struct stat info {};
  ASSERT_EQ(::stat((dir / "out.A27").c_str(), &info), 0);
  // The umask can be read only by setting it, so it is set to 0 and put back at once. With a mask
  // of 022 the file must have 0666 & ~022, which is 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}
#endif

// The counter runs on across both files: the first commit brings it to 2, and the second, made
// without the argument, must leave it there.
TEST_F(AtomicFileTest, SyncFlushesTheTextBeforeTheRenameAndTheFolderAfter) {
  AtomicFile file(system);
  ASSERT_EQ(file.Create(dir.Path(), "out.A27"), 0);
  ASSERT_EQ(file.WriteAt("text", 4, 0), 0);
  ASSERT_EQ(file.Commit(true), 0);
  EXPECT_EQ(system.Count(Call::Sync), 2) << "the text, then its folder";
  EXPECT_EQ(ReadFileText(dir / "out.A27"), "text");

  AtomicFile unsynced(system);
  ASSERT_EQ(unsynced.Create(dir.Path(), "plain.A27"), 0);
  ASSERT_EQ(unsynced.Commit(), 0);
  EXPECT_EQ(system.Count(Call::Sync), 2) << "no flush unless asked for";
}

TEST_F(AtomicFileTest, FailingSyncOfTheTextKeepsTheOldFileAndLeavesNoTemporary) {
  test::WriteFileText(dir / "out.A27", "old");
  // The path limits the fault to the temporary. Its flush comes before the rename, so a failure
  // there leaves the old file untouched.
  system.Fail(Call::Sync, EIO, ".out.A27.tmp");
  AtomicFile file(system);
  ASSERT_EQ(file.Create(dir.Path(), "out.A27"), 0);
  ASSERT_EQ(file.WriteAt("new", 3, 0), 0);
  EXPECT_EQ(file.Commit(true), -EIO);
  // file is still alive here, so it is Commit that removed the temporary and not the destructor.
  EXPECT_EQ(ListTree(dir.Path()), std::vector<std::string>{"out.A27"});
  EXPECT_EQ(ReadFileText(dir / "out.A27"), "old");
}

TEST_F(AtomicFileTest, AnyFailureRemovesTheTemporaryAndKeepsTheOldFile) {
  test::WriteFileText(dir / "out.A27", "old");
  {
    AtomicFile abandoned(system);  // never committed: gone with the object
    ASSERT_EQ(abandoned.Create(dir.Path(), "out.A27"), 0);
    ASSERT_EQ(abandoned.WriteAt("partial", 7, 0), 0);
  }
  EXPECT_EQ(ListTree(dir.Path()), std::vector<std::string>{"out.A27"});

  // From here on the rename fails, after all the text has been written: the last point at which
  // the old file can still be kept.
  system.Fail(Call::Rename, EXDEV);
  AtomicFile file(system);
  ASSERT_EQ(file.Create(dir.Path(), "out.A27"), 0);
  ASSERT_EQ(file.WriteAt("new", 3, 0), 0);
  EXPECT_EQ(file.Commit(), -EXDEV);
  EXPECT_EQ(ListTree(dir.Path()), std::vector<std::string>{"out.A27"});
  EXPECT_EQ(ReadFileText(dir / "out.A27"), "old");
}

// WriteFileAtomically takes the whole path and does all the steps in one call. A path that ends in
// a separator names no file and gives -EISDIR.
TEST_F(AtomicFileTest, AWholeFileIsWrittenCompleteOrNotAtAll) {
  const struct {
    const char* what;
    std::function<void(test::FaultySystem&)> arrange;
    std::string path;
    int result;
    std::string after;  // what report.csv holds then
  } cases[] = {
      {"written", [](test::FaultySystem&) {}, dir / "report.csv", 0, "a,b\r\n"},
      {"disk full", [](test::FaultySystem& s) { s.Fail(Call::WriteAt, ENOSPC, ".report.csv", 2); },
       dir / "report.csv", -ENOSPC, "old"},
      {"rename refused", [](test::FaultySystem& s) { s.Fail(Call::Rename, EXDEV); },
       dir / "report.csv", -EXDEV, "old"},
      {"no name", [](test::FaultySystem&) {}, dir.Path() + "/", -EISDIR, "old"},
  };
  for (const auto& c : cases) {
    test::WriteFileText(dir / "report.csv", "old");
    // A new system for each case, so that no fault carries over. In the disk-full case two of the
    // five bytes are written before the error, into the temporary, whose name ".report.csv"
    // matches.
    test::FaultySystem faulty;
    c.arrange(faulty);
    EXPECT_EQ(WriteFileAtomically(faulty, c.path, "a,b\r\n"), c.result) << c.what;
    EXPECT_EQ(ListTree(dir.Path()), std::vector<std::string>{"report.csv"}) << c.what;
    EXPECT_EQ(ReadFileText(dir / "report.csv"), c.after) << c.what;
  }
}

// Create does not make the folder; that is left to the caller.
TEST_F(AtomicFileTest, CreateFailsInAFolderThatIsNotThere) {
  AtomicFile file(system);
  EXPECT_EQ(file.Create(dir / "missing", "out.A27"), -ENOENT);
  EXPECT_EQ(ListTree(dir.Path()), std::vector<std::string>{});
}

// Opens slowly, the way a busy disk does, and says when an open has begun.
class SlowOpenSystem : public test::FaultySystem {
 public:
  // begun is set before the pause, so a thread that waits for it goes on while the open is still
  // under way and the file does not yet exist.
  int Open(const std::string& path, int flags, mode_t mode) override {
    begun.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return FaultySystem::Open(path, flags, mode);
  }
  std::atomic<bool> begun{false};
};

// Runs in a child process: the removal is for a process about to end.
TEST_F(AtomicFileTest, PendingTemporariesCanBeRemovedFromASignalHandler) {
  // The exit code tells which step failed: 2 a Create, 3 the number of temporaries, 4 a Create
  // that returned after the removal, 5 a file left over. _exit runs no destructors, so an empty
  // folder is the work of RemovePendingTempFiles alone.
  const auto removeAll = [&] {
    AtomicFile first(system), second(system);
    if (first.Create(dir.Path(), "a.A27") != 0 || second.Create(dir.Path(), "b.A27") != 0) {
      ::_exit(2);
    }
    if (ListTree(dir.Path()).size() != 2) ::_exit(3);

    // One more is coming into being on another thread when the handler runs.
    SlowOpenSystem slow;
    std::thread creating([&] {
      // third must stay in scope: if the thread returned, the destructor would remove the
      // temporary and hide a miss by the removal.
      AtomicFile third(slow);
      third.Create(dir.Path(), "c.A27");
      // The handler's process ends before this one would.
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    });
    while (!slow.begun.load()) std::this_thread::yield();
    RemovePendingTempFiles();

    // Nor is one made after it, while the process is on its way out.
    std::thread late([&] {
      // This Create must not return. If it did, the thread would end the process with code 4
      // instead of the expected 0.
      AtomicFile fourth(system);
      fourth.Create(dir.Path(), "d.A27");
      ::_exit(4);
    });
    // Longer than the 50 milliseconds of the slow open, so both threads have time to leave a file
    // behind if they can.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::_exit(!kGoneWhileOpen || ListTree(dir.Path()).empty() ? 0 : 5);
  };
  EXPECT_EXIT(removeAll(), ::testing::ExitedWithCode(0), "");
  // Checked once the child has ended, which covers systems where an open file keeps its name until
  // then.
  EXPECT_EQ(ListTree(dir.Path()), std::vector<std::string>{});
}

TEST_F(AtomicFileTest, EveryTemporaryIsRemovedHoweverManyArePendingAtOnce) {
  const auto removeAll = [&] {
    constexpr int kCount = 300;  // more conversions and reports than ever run at once
    std::vector<std::unique_ptr<AtomicFile>> files;
    for (int i = 0; i < kCount; ++i) {
      files.push_back(std::make_unique<AtomicFile>(system));
      if (files.back()->Create(dir.Path(), std::to_string(i) + ".A27") != 0) ::_exit(2);
    }
    // Destroying ten objects removes their temporaries and leaves 290. The ten made next bring the
    // number back to 300, under a new extension so that no output name occurs twice.
    files.erase(files.begin() + 10, files.begin() + 20);  // slots given back are taken again
    for (int i = 0; i < 10; ++i) {
      files.push_back(std::make_unique<AtomicFile>(system));
      if (files.back()->Create(dir.Path(), std::to_string(i) + ".A28") != 0) ::_exit(2);
    }
    if (ListTree(dir.Path()).size() != kCount) ::_exit(3);
    RemovePendingTempFiles();
    ::_exit(!kGoneWhileOpen || ListTree(dir.Path()).empty() ? 0 : 4);
  };
  EXPECT_EXIT(removeAll(), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(ListTree(dir.Path()), std::vector<std::string>{});
}

// The main thread sleeps without end and file is never destroyed, so both the exit with code 0 and
// the removal of the temporary must come from EndProcessWithin.
TEST_F(AtomicFileTest, AProcessGivenAnEndEndsThenWhatEverItWaitsFor) {
  const auto stuck = [&] {
    AtomicFile file(system);
    if (file.Create(dir.Path(), "a.A27") != 0 || ListTree(dir.Path()).size() != 1) ::_exit(2);
    EndProcessWithin(std::chrono::milliseconds(20));
    // A thread that never lets go, as a write held up by the disk.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  };
  EXPECT_EXIT(stuck(), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(ListTree(dir.Path()), std::vector<std::string>{});
}

#ifndef _WIN32  // POSIX signals; Windows ends a program through its console handler instead
TEST_F(AtomicFileTest, TerminationLeavesNoTemporaryAndEndsByItsSignal) {
  // Each signal gets a child of its own, as the first one ends the process.
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    const auto terminated = [&] {
      // Must come before the signal is raised; without it the default action would end the process
      // and leave the temporary behind.
      RemoveTempFilesOnTermination();
      AtomicFile file(system);
      if (file.Create(dir.Path(), "a.A27") != 0 || ListTree(dir.Path()).size() != 1) ::_exit(2);
      ::raise(signal);
      ::_exit(3);  // not reached
    };
    // An exit with a code would not do: the parent must see the process as killed by this very
    // signal.
    EXPECT_EXIT(terminated(), ::testing::KilledBySignal(signal), "") << signal;
    EXPECT_EQ(ListTree(dir.Path()), std::vector<std::string>{}) << signal;
  }
}
#endif

}  // namespace
}  // namespace tidewell::platform
