/*
 * Checks the text a batch shows while it runs and once it has ended. The first two tests call the
 * plain text functions with fixed numbers. The last one drives a ProgressLine through Begin,
 * FileProgress and FileEnded on a clock that the test moves by hand, so rates, estimates and the
 * quarter-second pace come out the same on each run.
 */
#include "dialog/progress_line.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace tidewell {
namespace {

using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

TEST(ProgressLineTest, SaysFilesDoneTheRateAndTheTimeLeft) {
  // The time left is the elapsed time times the files left over the files done, the share of the
  // current file counting as done: 1 of 100 in 5 s leaves 99 * 5 = 495 s, shown as 8:15.
  const struct {
    std::size_t done, files;
    double share;
    std::uint64_t bytes;
    Seconds elapsed;
    std::string text;
  } cases[] = {
      {0, 288, 0, 0, 0s, "0 of 288 file(s) done"},
      // Nothing read yet, or too soon to tell a rate.
      {3, 288, 0, 0, 2s, "3 of 288 file(s) done, about 3:10 left"},
      {1, 10, 0, 5'000'000, 5ms, "1 of 10 file(s) done"},
      // A fifth of the batch in 2 s: four fifths left, 8 s.
      {2, 10, 0, 20'000'000, 2s, "2 of 10 file(s) done, 10.0 MB/s, about 8 s left"},
      // Half of the third of four files done: 2.5 of 4 in 5 s.
      {2, 4, 0.5, 123'456'789, 5s, "2 of 4 file(s) done, 24.7 MB/s, about 3 s left"},
      // Under a second, no estimate yet.
      {1, 4, 0, 1'000'000, 500ms, "1 of 4 file(s) done, 2.0 MB/s"},
      {1, 100, 0, 1'000'000, 5s, "1 of 100 file(s) done, 0.20 MB/s, about 8:15 left"},
      {1, 10'000, 0, 1'000'000, 5s, "1 of 10000 file(s) done, 0.20 MB/s, about 13:53:15 left"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RunningText(c.done, c.files, c.share, c.bytes, c.elapsed), c.text);
  }
}

TEST(ProgressLineTest, SaysHowTheBatchEndedAndWhyStartFoundNothing) {
  EXPECT_EQ(EndedText(288, 288, false, 741'000'000, 2.44s),
            "288 of 288 file(s) done, 303.7 MB/s, in 2.4 s");
  EXPECT_EQ(EndedText(3, 3, false, 0, 125s), "3 of 3 file(s) done, in 2:05");
  EXPECT_EQ(EndedText(2, 5, true, 3'000'000, 2.5s), "Stopped after 2 of 5 file(s), 1.2 MB/s");
  // The error is a negated errno value; 0 means the path was found but is not a folder.
  EXPECT_EQ(NotAFolderText("/data/in", -ENOENT),
            "Nothing to convert: /data/in: No such file or directory");
  EXPECT_EQ(NotAFolderText("/data/in.r01", 0), "Nothing to convert: /data/in.r01 is not a folder");
  EXPECT_EQ(NothingFoundText("/data/in"),
            "Nothing to convert: no record file in /data/in or below it");
  EXPECT_EQ(DurationText(27ms), "27 ms");
  EXPECT_EQ(DurationText(59.94s), "59.9 s");
  EXPECT_EQ(DurationText(3723s), "1:02:03");
}

TEST(ProgressLineTest, FollowsTheBatchOnItsClockAndIsDueEveryQuarterSecond) {
  std::chrono::steady_clock::time_point now{};
  ProgressLine line([&] { return now; });
  line.Begin(4);
  EXPECT_EQ(line.Text(), "0 of 4 file(s) done");
  now += 200ms;
  line.FileEnded(2'000'000);
  EXPECT_FALSE(line.Due());
  now += 50ms;
  EXPECT_TRUE(line.Due());
  now += 750ms;
  line.FileProgress(0.5, 1'000'000);
  // 1.5 of 4 files took 1 s, so 2.5 / 1.5 = 1.7 s are left, shown as 2.
  EXPECT_EQ(line.Text(), "1 of 4 file(s) done, 3.0 MB/s, about 2 s left");
  EXPECT_FALSE(line.Due()) << "just shown";
  // The file's final 2 MB replace the 1 MB reported on the way: 2 + 2 = 4 MB in 1 s.
  line.FileEnded(2'000'000);
  EXPECT_EQ(line.EndText(true), "Stopped after 2 of 4 file(s), 4.0 MB/s");
}

}  // namespace
}  // namespace tidewell
