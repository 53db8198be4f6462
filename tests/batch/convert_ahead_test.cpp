#include "batch/convert_ahead.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/output_file.h"
#include "platform/path.h"
#include "tests/support/record_file.h"

namespace tidewell {
namespace {

using test::RecordFile;

// Twelve folders in, of 25 record files each, in list order.
std::vector<std::string> TwelveFolders(const std::string& dir) {
  std::vector<std::string> files;
  for (int folder = 0; folder < 12; ++folder) {
    for (int i = 0; i < 25; ++i) {
      const std::string path =
          dir + "/in/f" + std::to_string(folder) + "/c" + std::to_string(i) + ".r15";
      test::WriteFileBytes(path,
                           RecordFile().Station(std::string("S").append(std::to_string(i))).Data());
      files.push_back(path);
    }
  }
  return files;
}

ConvertSetup Paths(const std::string& source, const std::string& destination) {
  return {.source = source, .destination = destination};
}

// What a turn does with an output written ahead that it does not name.
void Discard(PreparedFile& prepared) {
  if (prepared.ahead != nullptr) prepared.ahead->Discard();
}

// Files in several folders whose output folders do not exist yet: each file's turn makes its
// folder when the file could not be written ahead, as a conversion in its turn would.
TEST(ConvertAheadTest, EveryFileComesInItsTurnAndNothingIsLeftBehind) {
  test::TempDir dir;
  const std::vector<std::string> files = TwelveFolders(dir.Path());
  ConvertAhead ahead;
  for (int round = 0; round < 5; ++round) {
    std::filesystem::remove_all(dir / "out");
    ahead.Start(files, 0, Paths(dir / "in", dir / "out"));
    int written = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
      PreparedFile* prepared = ahead.Take(i);
      ASSERT_NE(prepared, nullptr) << i;
      // The threads go on meanwhile, and must leave the file being taken alone.
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      ASSERT_EQ(prepared->path, files[i]);
      if (prepared->Written()) {
        ++written;
        EXPECT_TRUE(test::FileExists(dir / ("out/" + prepared->relativeFolder)));
      } else {
        EXPECT_TRUE(prepared->FolderMissing()) << i;
        std::filesystem::create_directories(dir / ("out/f" + std::to_string(i / 25)));
      }
      Discard(*prepared);  // as its turn does with a text it does not name
    }
    ahead.Stop();
    // The folder's first file at least found no folder; most of the rest were written ahead.
    EXPECT_GE(written, static_cast<int>(files.size()) / 2) << round;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "out")) {
      EXPECT_TRUE(entry.is_directory()) << entry.path() << ": left behind";
    }
  }
}

// The tasks make the output folders of the files they write ahead. A batch stopped before those
// files' turns leaves none of them behind: only the folders its turns reached.
TEST(ConvertAheadTest, FoldersMadeAheadGoWhenNoTurnReachesThem) {
  test::TempDir dir;
  const std::vector<std::string> files = TwelveFolders(dir.Path());
  ConvertAhead ahead;
  ahead.Start(files, 0, Paths(dir / "in", dir / "out"));
  for (std::size_t i = 0; i < 30; ++i) {  // the first folder, and the second begun
    PreparedFile* prepared = ahead.Take(i);
    ASSERT_NE(prepared, nullptr) << i;
    if (!prepared->Written())
      std::filesystem::create_directories(dir / ("out/f" + std::to_string(i / 25)));
    Discard(*prepared);
  }
  // The last folder is in the window now: the tasks get there.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!test::FileExists(dir / "out/f11") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(test::FileExists(dir / "out/f11")) << "no folder made ahead";
  ahead.Stop();
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "out")) {
    left.push_back(entry.path().lexically_relative(dir / "out").string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"f0", "f1"}));
}

#ifndef _WIN32  // POSIX signals; Windows ends a program through its console handler instead
// The program ended by a signal in the middle of a batch (logging out, kill): the folders made
// ahead for files whose turn has not come go with the temporaries, as at the batch's own end.
TEST(ConvertAheadTest, TerminationLeavesNoFolderMadeAhead) {
  // In a process of its own, started afresh: the pool's threads do not survive a fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The process started for the death test finds the folder by the name this one gives it.
  test::TempDir made;
  if (std::getenv("TIDEWELL_AHEAD_TEST_DIR") == nullptr) {
    ::setenv("TIDEWELL_AHEAD_TEST_DIR", made.Path().c_str(), 1);
  }
  const std::string root = std::getenv("TIDEWELL_AHEAD_TEST_DIR");
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    const std::string dir = root + "/" + std::to_string(signal);
    const std::vector<std::string> files = TwelveFolders(dir);
    const auto terminated = [&] {
      platform::RemoveTempFilesOnTermination();
      ConvertAhead ahead;
      ahead.Start(files, 0, Paths(dir + "/in", dir + "/out"));
      for (std::size_t i = 0; i < 30; ++i) {
        PreparedFile* prepared = ahead.Take(i);
        if (prepared == nullptr) ::_exit(2);
        if (!prepared->Written())
          std::filesystem::create_directories(dir + "/out/f" + std::to_string(i / 25));
        Discard(*prepared);
      }
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!test::FileExists(dir + "/out/f11") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (!test::FileExists(dir + "/out/f11")) ::_exit(3);
      ::raise(signal);
      ::_exit(4);  // not reached
    };
    EXPECT_EXIT(terminated(), ::testing::KilledBySignal(signal), "") << signal;
    // The two folders the turns reached stay; the rest, with their temporaries, are gone.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir + "/out")) {
      left.push_back(entry.path().lexically_relative(dir + "/out").string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"f0", "f1"})) << signal;
  }
}
#endif

}  // namespace
}  // namespace tidewell
