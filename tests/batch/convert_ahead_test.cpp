#include "batch/convert_ahead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/path.h"
#include "tests/support/record_file.h"

namespace tidewell {
namespace {

using test::RecordFile;

// Files in several folders whose output folders do not exist yet: each file's turn makes its
// folder when the file could not be written ahead, as a conversion in its turn would.
TEST(ConvertAheadTest, EveryFileComesInItsTurnAndNothingIsLeftBehind) {
  test::TempDir dir;
  std::vector<std::string> files;
  for (int folder = 0; folder < 12; ++folder) {
    for (int i = 0; i < 25; ++i) {
      const std::string path =
          dir / ("in/f" + std::to_string(folder) + "/c" + std::to_string(i) + ".r15");
      test::WriteFileBytes(path,
                           RecordFile().Station(std::string("S").append(std::to_string(i))).Data());
      files.push_back(path);
    }
  }
  ConvertAhead ahead;
  for (int round = 0; round < 5; ++round) {
    std::filesystem::remove_all(dir / "out");
    ahead.Start(files, 0, dir / "in", dir / "out");
    int written = 0;
    int whole = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
      PreparedFile* prepared = ahead.Take(i);
      if (prepared == nullptr) {
        // A task had it in hand: the turn converts it whole, and makes its folder.
        ++whole;
        std::filesystem::create_directories(dir / ("out/f" + std::to_string(i / 25)));
        continue;
      }
      // The tasks go on meanwhile, and must leave the file being taken alone.
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      ASSERT_EQ(prepared->path, files[i]);
      if (prepared->written) {
        ++written;
        EXPECT_TRUE(test::FileExists(prepared->output.FinalPath().substr(
            0, platform::LastSeparator(prepared->output.FinalPath()))));
      } else {
        EXPECT_TRUE(prepared->folderMissing) << i;
        std::filesystem::create_directories(dir / ("out/f" + std::to_string(i / 25)));
      }
      prepared->output.Discard();  // as its turn does with a text it does not name
    }
    ahead.Stop();
    // The folder's first file at least found no folder; most of the rest were written ahead, and
    // few were taken while a task had them.
    EXPECT_GE(written, static_cast<int>(files.size()) / 2) << round;
    EXPECT_LT(whole, static_cast<int>(files.size()) / 2) << round;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "out")) {
      EXPECT_TRUE(entry.is_directory()) << entry.path() << ": left behind";
    }
  }
}

// Holds the opening of one file on any thread but the test's own until released.
class HoldingSystem : public platform::System {
 public:
  explicit HoldingSystem(std::string held) : m_held(std::move(held)) {}
  int Open(const std::string& path, int flags, mode_t mode) override {
    if (path == m_held && std::this_thread::get_id() != m_test) {
      m_holding.set_value();
      m_release.get_future().wait();
    }
    return platform::System::Open(path, flags, mode);
  }
  void WaitUntilHeld() { m_holding.get_future().wait(); }
  void Release() { m_release.set_value(); }

 private:
  const std::string m_held;
  const std::thread::id m_test = std::this_thread::get_id();
  std::promise<void> m_holding;
  std::promise<void> m_release;
};

// The window's thread takes files from here: it must never wait for a task, however slow the
// disk is with the file the task has in hand.
TEST(ConvertAheadTest, AFileATaskHasInHandIsLeftWholeToItsTurnWithoutWaiting) {
  test::TempDir dir;
  std::vector<std::string> files;
  for (int i = 0; i < 3; ++i) {
    files.push_back(dir / ("in/c" + std::to_string(i) + ".r15"));
    test::WriteFileBytes(files.back(), RecordFile().Station("S" + std::to_string(i)).Data());
  }
  std::filesystem::create_directories(dir / "out");
  HoldingSystem system(files[0]);
  ConvertAhead ahead(system);
  ahead.Start(files, 0, dir / "in", dir / "out");
  system.WaitUntilHeld();  // a task is opening the first file, and stays there

  EXPECT_EQ(ahead.Take(0), nullptr);
  // The next file comes as usual (prepared by the taker itself when the only task is held).
  if (PreparedFile* next = ahead.Take(1)) {
    EXPECT_EQ(next->path, files[1]);
    EXPECT_TRUE(next->written);
    next->output.Discard();
  }
  system.Release();
  ahead.Stop();
  EXPECT_EQ(test::ListTree(dir / "out"), std::vector<std::string>{}) << "nothing left behind";
}

}  // namespace
}  // namespace tidewell
