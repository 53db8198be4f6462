/*
 * Plots record files into images and checks the pixels, the title, the error messages and the
 * saved PNG. The fixture writes one large file whose three channels have known shapes, and the
 * tests find each trace by its exact colour inside the panels that LayOut gives for the same size.
 * FaultySystem is passed in where a read, write or open has to fail. The last test needs no record
 * file and checks the PNG encoder by decoding what it wrote.
 */
#include "plot/record_plot.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cerrno>
#include <map>
#include <set>
#include <vector>

#include "batch/record_inventory.h"
#include "engine/record_reader.h"
#include "plot/png_writer.h"
#include "tests/support/faulty_system.h"
#include "tests/support/record_file.h"

namespace tidewell {
namespace {

// Far more records than pixel columns: even 1200 columns would hold over 333 records each. The
// single spike is therefore seen only if a column keeps its extremes.
constexpr std::uint64_t kRecords = 400'009;
constexpr std::uint64_t kSpike = 271'828;
constexpr std::uint32_t kBase = 2'000'000;
constexpr std::uint32_t kConstant = 8'388'608;

// Three channels: a flat base with one spike, a constant, and a slow ramp.
std::vector<std::uint8_t> SpikeFile() {
  std::vector<std::uint8_t> bytes = test::RecordFile().Station("SP/K").Data();
  // Nine bytes a record, three for each channel, come to about 3.6 million bytes, so the space is
  // reserved once.
  bytes.reserve(bytes.size() + 9 * kRecords);
  for (std::uint64_t r = 0; r < kRecords; ++r) {
    // All values must fit in 24 bits, since only three bytes are written. The ramp ends at
    // 4,000,080.
    const std::uint32_t values[3] = {r == kSpike ? 15'000'000u : kBase, kConstant,
                                     static_cast<std::uint32_t>(r * 10)};
    for (std::uint32_t v : values) {
      bytes.insert(bytes.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                 static_cast<std::uint8_t>(v >> 16)});
    }
  }
  return bytes;
}

// The pixels of a channel's trace colour inside a panel: column -> rows.
std::map<int, std::set<int>> TracePixels(const QImage& image, const QRect& panel, int channel) {
  // Both containers are sorted: begin() is the leftmost column or the topmost row, rbegin() the
  // rightmost or the lowest.
  std::map<int, std::set<int>> pixels;
  const QRgb trace = plot::TraceColor(channel).rgb();
  for (int y = panel.top(); y <= panel.bottom(); ++y) {
    for (int x = panel.left(); x <= panel.right(); ++x) {
      // Only the exact trace colour counts, so a pixel blended with the background would be
      // missing from the result.
      if (image.pixel(x, y) == trace) pixels[x].insert(y);
    }
  }
  return pixels;
}

class RecordPlotTest : public ::testing::Test {
 protected:
  // The directory member is constructed before this body runs. Each test has its own fixture, so
  // the file is written afresh for each one and no test sees another's files.
  RecordPlotTest() { test::WriteFileBytes(dir / "spike.r15", SpikeFile()); }
  test::TempDir dir;
};

TEST_F(RecordPlotTest, ShowsASpikeAtItsColumnAndAConstantAsAFlatLine) {
  const QSize size(1200, 700);
  const plot::PlotResult plotted = plot::PlotRecordFile(dir / "spike.r15", size);
  ASSERT_EQ(plotted.error, "");
  ASSERT_EQ(plotted.image.size(), size);
  const plot::PlotLayout layout = plot::LayOut(size, 3);
  ASSERT_EQ(layout.panels.size(), 3u);
  const int columns = layout.Columns();
  // Column x holds the records from x * records / columns on: the spike's is the last column
  // that begins at or before it.
  const int spikeColumn = static_cast<int>(
      ((kSpike + 1) * static_cast<std::uint64_t>(columns) + kRecords - 1) / kRecords - 1);
  // The expression above rounds (kSpike + 1) * columns / kRecords up and takes one off. With 1000
  // columns, 271,829,000 / 400,009 is about 679.6, which gives column 679. That column begins at
  // record 271,606 and the next at 272,006, past the spike.
  ASSERT_NEAR(spikeColumn, static_cast<double>(kSpike) * columns / kRecords, 1.0);

  // Channel 1: a flat line at the base in every column, and above it the spike's column alone.
  const QRect& first = layout.panels[0];
  const auto spike = TracePixels(plotted.image, first, 0);
  ASSERT_EQ(spike.size(), static_cast<std::size_t>(columns)) << "a trace in every column";
  // The leftmost column is far from the spike, so its row is the base's.
  const int baseRow = *spike.at(first.left()).begin();
  // Rows are counted downwards, so a larger y is lower in the panel.
  EXPECT_GT(baseRow, first.center().y()) << "the base lies low in its panel";
  for (const auto& [x, rows] : spike) {
    if (x == first.left() + spikeColumn) {
      EXPECT_LT(*rows.begin(), first.top() + first.height() / 10) << "the spike reaches the top";
      // The spike's column also holds ordinary records, so its line must reach down to the base.
      EXPECT_EQ(*rows.rbegin(), baseRow);
    } else {
      EXPECT_EQ(rows, std::set<int>{baseRow}) << "column " << x - first.left();
    }
  }

  // Channel 2: one row across the whole panel, in its middle.
  const QRect& second = layout.panels[1];
  const auto flat = TracePixels(plotted.image, second, 1);
  EXPECT_EQ(flat.size(), static_cast<std::size_t>(columns));
  // Rows from all columns are merged, so a single step anywhere in the line would add a second
  // row.
  std::set<int> flatRows;
  for (const auto& [x, rows] : flat) flatRows.insert(rows.begin(), rows.end());
  ASSERT_EQ(flatRows.size(), 1u);
  // A constant has no range to scale by. It must still be drawn, at mid-height to within a row.
  EXPECT_NEAR(*flatRows.begin(), second.center().y(), 1);

  // Channel 3: a ramp climbs from the bottom left to the top right.
  const QRect& third = layout.panels[2];
  const auto ramp = TracePixels(plotted.image, third, 2);
  ASSERT_FALSE(ramp.empty());
  // The topmost trace pixel is compared in the first and last columns: below the centre on the
  // left, above it on the right.
  EXPECT_GT(*ramp.begin()->second.begin(), third.center().y());
  EXPECT_LT(*ramp.rbegin()->second.begin(), third.center().y());
}

TEST_F(RecordPlotTest, ShortFilesDrawALineThroughTheirRecords) {
  // Five records are far fewer than the panel's columns, so the trace has to be stretched between
  // them, with the first and last records on the panel's edges.
  test::WriteFileBytes(dir / "short.r01",
                       test::RecordFile().Channels(1).Samples({10, 20, 10, 20, 10}).Data());
  const QSize size(640, 400);
  const plot::PlotResult plotted = plot::PlotRecordFile(dir / "short.r01", size);
  ASSERT_EQ(plotted.error, "");
  const plot::PlotLayout layout = plot::LayOut(size, 1);
  ASSERT_EQ(layout.panels.size(), 1u);
  const auto pixels = TracePixels(plotted.image, layout.panels[0], 0);
  // The line runs from the panel's left edge to its right edge.
  ASSERT_FALSE(pixels.empty());
  EXPECT_EQ(pixels.begin()->first, layout.panels[0].left());
  EXPECT_EQ(pixels.rbegin()->first, layout.panels[0].right());
}

TEST_F(RecordPlotTest, TitleNamesStationStampsSamplesAndRecords) {
  RecordFileFacts facts;
  ASSERT_EQ(ReadRecordFile(dir / "spike.r15", facts), 0);
  // The station was written as SP/K, and the title shows the slash as an underscore.
  EXPECT_EQ(plot::PlotTitle(dir / "spike.r15", facts),
            "spike.r15    station SP_K    150327_080509    3 samples per record    400009 records");
  // A changed copy of the facts is enough here, since the title is made from the name and the
  // facts alone. One sample and one record must read in the singular.
  RecordFileFacts one = facts;
  one.samples = 1;
  one.records = 1;
  // Each number is padded to at least two digits and longer ones are kept whole: 9, 255, 0 becomes
  // 0925500 and 7, 0, 0 becomes 070000.
  one.stamps = {9, 255, 0, 7, 0, 0};
  EXPECT_EQ(plot::PlotTitle("f.r01", one),
            "f.r01    station SP_K    0925500_070000    1 sample per record    1 record");
}

TEST_F(RecordPlotTest, FilesThatAreNoRecordFilesGetTheListingsMessage) {
  std::vector<std::uint8_t> shortFile = test::RecordFile().Data();
  shortFile.resize(60);
  test::WriteFileBytes(dir / "short.r01", shortFile);
  test::WriteFileBytes(dir / "plain.r02", test::RecordFile().Signature("NOTREC1").Data());
  // The third name is never written, which covers a file that cannot be opened.
  for (const char* name : {"short.r01", "plain.r02", "missing.r03"}) {
    const plot::PlotResult plotted = plot::PlotRecordFile(dir / name, QSize(800, 600));
    // The expected text comes from the inventory's own function, so the plot and the listing
    // cannot drift apart. The next check matters too, because two empty messages would also be
    // equal.
    EXPECT_EQ(plotted.error, DescribeRecordFile(dir / name, name).message) << name;
    EXPECT_FALSE(plotted.error.empty());
    EXPECT_TRUE(plotted.image.isNull());
  }
  test::FaultySystem faulty;
  // The header reads; the records do not.
  faulty.Fail(test::Call::ReadAt, EIO, "spike.r15", 128, 1000);
  const plot::PlotResult failed = plot::PlotRecordFile(dir / "spike.r15", QSize(800, 600), faulty);
  // A failure after the header gives the system's error text alone, without the file's name.
  EXPECT_EQ(failed.error, "Input/output error");
}

TEST_F(RecordPlotTest, SavesAWholePngOrNothing) {
  const QImage image = plot::PlotRecordFile(dir / "spike.r15", QSize(400, 300)).image;
  // An empty string means success.
  EXPECT_EQ(plot::SaveImage(image, dir / "plot.png"), "");
  EXPECT_EQ(QImage(QString::fromStdString(dir / "plot.png")).size(), QSize(400, 300));

  // A missing directory is reported, not created.
  EXPECT_EQ(plot::SaveImage(image, dir / "no/such/plot.png"),
            "Cannot write " + dir / "no/such/plot.png" + ": No such file or directory.");
  // A write fails as on a full disk. The listing at the end shows that no part of full.png
  // remains.
  test::FaultySystem full;
  full.Fail(test::Call::WriteAt, ENOSPC, "", 1000);
  EXPECT_EQ(plot::SaveImage(image, dir / "full.png", full),
            "Cannot write " + dir / "full.png" + ": No space left on device.");
  // An image the system will not let be written stays as it is, whoever runs the plot.
  test::WriteFileText(dir / "kept.png", "old");
  test::FaultySystem readOnly;
  readOnly.Fail(test::Call::Open, EROFS, "/kept.png");
  EXPECT_EQ(plot::SaveImage(image, dir / "kept.png", readOnly),
            "Cannot write " + dir / "kept.png" + ": Read-only file system.");
  // The old content must survive, so the existing file may not be emptied before the new one can
  // be written.
  EXPECT_EQ(test::ReadFileText(dir / "kept.png"), "old");
  // The exact list also rules out leftover temporary files. spike.r15 comes from the fixture.
  EXPECT_EQ(test::ListTree(dir.Path()),
            (std::vector<std::string>{"kept.png", "plot.png", "spike.r15"}));
}

TEST(PngWriter, ImagesReadBackPixelForPixel) {
  // A plot's few colours go into a palette; a photograph's many into RGB.
  QImage few(37, 23, QImage::Format_RGB32);
  QImage many(300, 200, QImage::Format_RGB32);
  // The small image has 3 * 5 = 15 colours, which fit a palette of 256. The large one has over
  // 50,000: qRgb keeps the low eight bits of each part, so red takes 256 values and green 200.
  for (int y = 0; y < few.height(); ++y) {
    for (int x = 0; x < few.width(); ++x) few.setPixel(x, y, qRgb(x % 3 * 100, y % 5 * 50, 7));
  }
  for (int y = 0; y < many.height(); ++y) {
    for (int x = 0; x < many.width(); ++x) many.setPixel(x, y, qRgb(x, y, (x * y) & 0xFF));
  }
  const std::pair<const QImage*, char> cases[] = {{&few, 3}, {&many, 2}};
  for (const auto& [imageOf, colourType] : cases) {
    const QImage& image = *imageOf;
    const std::string png = plot::EncodePng(image);
    ASSERT_FALSE(png.empty());
    const QImage decoded = QImage::fromData(reinterpret_cast<const uchar*>(png.data()),
                                            static_cast<int>(png.size()), "PNG");
    ASSERT_EQ(decoded.size(), image.size());
    // Colour type at byte 25: 3 for a palette, 2 for RGB.
    EXPECT_EQ(png[25], colourType);
    const QImage same = decoded.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        // An assertion stops at the first wrong pixel, where an expectation could report up to
        // 60,000.
        ASSERT_EQ(same.pixel(x, y), image.pixel(x, y)) << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace tidewell
