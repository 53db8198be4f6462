/*
 * Drives a ProgressBar against a fake view and checks the lower end, upper end and position it
 * leaves there. SetFiles comes first and gives the bar its range, then FileProgress and FileEnded
 * follow in the order of a batch.
 */
#include "dialog/progress_bar.h"

#include <gtest/gtest.h>

#include <tuple>

#include "tests/support/fake_view.h"

namespace tidewell {
namespace {

TEST(ProgressBarTest, MovesAHundredTimesAtMostThroughAFile) {
  test::FakeView view;
  ProgressBar bar(view);
  // One big file, written in a thousand chunks.
  bar.SetFiles(0, 0);
  view.bars.clear();
  for (std::uint64_t done = 1; done < 1000; ++done) bar.FileProgress(done, 1000);
  // Every move of the visible bar is a change a screen reader hears of.
  int moves = 0;
  for (const auto& [lower, upper, position] : view.bars) moves += position >= lower;
  EXPECT_GT(moves, 50);
  EXPECT_LE(moves, 101);
  const auto [lower, upper, position] = view.Bar();
  // The last call was 999 of 1000, and the bar may lag by a step of 1%, so a share from 0.988 up
  // passes.
  EXPECT_NEAR(static_cast<double>(position - lower) / (upper - lower), 0.999, 0.011);
}

TEST(ProgressBarTest, CountsFilesAgainOnceTheFileEndsAndStopsWhereTheBatchDid) {
  test::FakeView view;
  ProgressBar bar(view);
  bar.SetFiles(0, 299);
  EXPECT_EQ(view.Bar(), (std::tuple{0, 299, -1})) << "empty until a file ends";
  bar.FileEnded(0, false);
  EXPECT_EQ(view.Bar(), (std::tuple{0, 299, 0})) << "the bar's end is always shown";
  bar.FileProgress(1, 2);  // half of the second file: less than a hundredth of the bar
  // 299 files times 1000 gives 299000. Half a file is 500 of these, about 0.17%, so the position
  // stays at 0.
  EXPECT_EQ(view.Bar(), (std::tuple{0, 299000, 0})) << "in thousandths of a file";
  bar.Unscale();
  EXPECT_EQ(view.Bar(), (std::tuple{0, 299, 0}));
  bar.FileEnded(1, false);
  EXPECT_EQ(view.Bar(), (std::tuple{0, 299, 0})) << "a move of less than 1% waits";
  bar.FileEnded(2, true);
  bar.BatchEnded(true);
  EXPECT_EQ(view.Bar(), (std::tuple{0, 299, 0})) << "held";
  bar.ShowHeld();
  EXPECT_EQ(view.Bar(), (std::tuple{0, 299, 2})) << "where the batch ended, however small";
}

TEST(ProgressBarTest, AFileUnderWayMovesTheBarThroughItsShareFromThePositionBeforeIt) {
  test::FakeView view;
  ProgressBar bar(view);
  bar.SetFiles(0, 1);
  bar.FileEnded(0, false);
  bar.FileProgress(1, 2);
  // File 0 ended at position 0, so file 1 covers 0 to 1000 and its half is 500.
  EXPECT_EQ(view.Bar(), (std::tuple{0, 1000, 500}));
  bar.FileProgress(3, 4);
  EXPECT_EQ(view.Bar(), (std::tuple{0, 1000, 750}));
  bar.FileEnded(1, false);
  EXPECT_EQ(view.Bar(), (std::tuple{0, 1, 1}));
}

}  // namespace
}  // namespace tidewell
