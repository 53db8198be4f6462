/*
 * Checks a plot as a list of marks (texts, lines and frames) without painting any pixels. A small
 * record file is written and ReadPlotData reduces it to a title and an envelope, from which
 * MakeScene makes the marks. LayOut, called with the same size and channel count, supplies the
 * positions they are compared with.
 */
#include "plot/plot_scene.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/record_file.h"

namespace tidewell {
namespace {

using plot::Frame;
using plot::Line;
using plot::Text;

// Three channels of 2000 records: a flat base with one spike, a constant, a ramp.
std::vector<std::uint8_t> ThreeChannels() {
  std::vector<std::uint8_t> bytes = test::RecordFile().Station("SCENE").Data();
  // Each record is three values of three bytes, lowest byte first. The largest, 9,000,000, fits in
  // 24 bits, and the ramp ends at 199,900.
  for (std::uint32_t r = 0; r < 2000; ++r) {
    for (const std::uint32_t v : {r == 1234 ? 9'000'000u : 1'000u, 8'388'608u, r * 100}) {
      bytes.insert(bytes.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                 static_cast<std::uint8_t>(v >> 16)});
    }
  }
  return bytes;
}

// Seven pixels a byte, as a toolkit's font might measure.
int SevenPixelsAByte(const std::string& text) {
  // A fixed measure keeps the result independent of installed fonts. "channel 1 (counts)" takes 18
  // * 7 = 126 pixels and "ch 1" takes 28. Three panels in a height of 200 have less than 67 each,
  // so only the short name fits there.
  return 7 * static_cast<int>(text.size());
}

TEST(PlotSceneTest, HoldsTheTitleEachChannelsTraceNameAndFrameAndTheRecordAxis) {
  test::TempDir dir;
  test::WriteFileBytes(dir / "scene.r15", ThreeChannels());
  for (const auto& [width, height, name] :
       {std::tuple{1200, 700, std::string("channel 1 (counts)")},
        {320, 200, std::string("ch 1")}}) {
    const plot::PlotData data = plot::ReadPlotData(dir / "scene.r15", width, height, 1.0);
    ASSERT_EQ(data.error, "");
    const plot::Scene scene =
        plot::MakeScene(data.title, data.envelope, width, height, 1.0, SevenPixelsAByte);
    const plot::Layout layout = plot::LayOut(width, height, 3);
    ASSERT_EQ(layout.panels.size(), 3u);
    EXPECT_EQ(scene.width, width);
    ASSERT_FALSE(scene.marks.empty());
    // The title must be the first mark of the scene.
    const auto* title = std::get_if<Text>(&scene.marks.front());
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text, data.title);
    EXPECT_EQ(title->box, layout.title);

    // spikeRows collects columns, counted from the panel's left edge, in which the first channel's
    // line spans more than one row.
    std::vector<int> traceLines(3), spikeRows;
    std::vector<plot::Box> frames;
    std::vector<std::string> upright;
    bool recordAxis = false;
    for (const plot::Mark& mark : scene.marks) {
      if (const auto* line = std::get_if<Line>(&mark)) {
        // The comparison adds 1 for each line in the channel's colour, so any other line drawn in
        // a trace colour would spoil the count.
        for (int c = 0; c < 3; ++c) traceLines[c] += line->color == plot::TraceRgb(c);
        if (line->color == plot::TraceRgb(0) && line->from.y != line->to.y) {
          spikeRows.push_back(line->from.x - layout.panels[0].x);
        }
      } else if (const auto* frame = std::get_if<Frame>(&mark)) {
        frames.push_back(frame->box);
      } else if (const auto* text = std::get_if<Text>(&mark)) {
        if (text->upright) upright.push_back(text->text);
        recordAxis |= text->text == "record";
      }
    }
    // A line a pixel column and channel; on the first channel only the spike's column spans
    // rows (its records reach from the base to the spike).
    const int columns = layout.Columns();
    EXPECT_EQ(traceLines, (std::vector<int>{columns, columns, columns})) << width;
    ASSERT_EQ(spikeRows.size(), 1u) << width;
    // Record 1234 of 2000 lies at 0.617 of the panel's width, give or take the column it is
    // rounded to.
    EXPECT_NEAR(spikeRows[0], 1234.0 * columns / 2000, 1.0);
    // Frames are expected in panel order. Each starts one pixel outside its panel, and the extra
    // width puts its far edge at x + width, just past the last column, so it covers no trace.
    for (std::size_t c = 0; c < 3; ++c) {
      const plot::Box& panel = layout.panels[c];
      EXPECT_EQ(frames.at(c),
                (plot::Box{panel.x - 1, panel.y - 1, panel.width + 1, panel.height + 1}));
    }
    ASSERT_EQ(upright.size(), 3u);
    EXPECT_EQ(upright[0], name) << "shortened where the panel is too low";
    EXPECT_TRUE(recordAxis);
  }
  // A file with another signature is reported through the error text.
  std::vector<std::uint8_t> unsignedFile = test::RecordFile().Signature("NOTREC1").Data();
  test::WriteFileBytes(dir / "plain.r01", unsignedFile);
  EXPECT_EQ(plot::ReadPlotData(dir / "plain.r01", 800, 600, 1.0).error,
            "does not begin with the signature HEADER1");
}

}  // namespace
}  // namespace tidewell
