#include "batch/pipeline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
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
TEST(PipelineTest, EveryFileComesInItsTurnAndNothingIsLeftBehind) {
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
  Pipeline ahead;
  for (int round = 0; round < 5; ++round) {
    std::filesystem::remove_all(dir / "out");
    ahead.Start(files, 0, dir / "in", dir / "out");
    int written = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
      PreparedFile* prepared = ahead.Take(i);
      ASSERT_NE(prepared, nullptr) << i;
      // The threads go on meanwhile, and must leave the file being taken alone.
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
    // The folder's first file at least found no folder; most of the rest were written ahead.
    EXPECT_GE(written, static_cast<int>(files.size()) / 2) << round;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "out")) {
      EXPECT_TRUE(entry.is_directory()) << entry.path() << ": left behind";
    }
  }
}

// Large files are written by the workers only when their turn is near, so that their
// temporaries never pile up; one whose output exists waits for a Yes, and once a Yes stands it is
// written ahead as well.
TEST(PipelineTest, LargeFilesAreWrittenAheadOnlyNearTheirTurn) {
  test::TempDir dir;
  std::vector<std::string> files;
  RecordFile big;
  big.Channels(1);
  for (std::uint32_t i = 0; i < 30000; ++i) big.Samples({i});
  for (int i = 0; i < 6; ++i) {
    files.push_back(dir / ("in/c" + std::to_string(i) + ".r15"));
    test::WriteFileBytes(files.back(), big.Station("L" + std::to_string(i)).Data());
  }
  std::filesystem::create_directories(dir / "out");
  // The outputs of the last three are there already.
  for (int i = 3; i < 6; ++i) {
    test::WriteFileText(dir / ("out/L" + std::to_string(i) + "_150327_080509.A27"), "old\r\n");
  }
  const auto temporaries = [&] {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "out")) {
      count += entry.path().filename().string()[0] == '.';
    }
    return count;
  };

  Pipeline pipeline;
  PipelineOptions options;
  options.workers = 2;
  pipeline.Start(files, 0, dir / "in", dir / "out", options);
  for (std::size_t i = 0; i < files.size(); ++i) {
    PreparedFile* prepared = pipeline.Take(i);
    ASSERT_NE(prepared, nullptr) << i;
    EXPECT_TRUE(prepared->large) << i;
    EXPECT_LE(temporaries(), static_cast<int>(Pipeline::kLargeAhead)) << i;
    // Written ahead, but for the first whose output exists: it waits for the Yes given here.
    EXPECT_EQ(prepared->written, i != 3) << i;
    if (i == 3) pipeline.ReplaceExisting();
    prepared->output.Discard();  // as its turn does with a text it does not name
  }
  pipeline.Stop();
  EXPECT_EQ(temporaries(), 0);
}

}  // namespace
}  // namespace tidewell
