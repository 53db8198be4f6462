/*
 * Builds coverage streams with known gaps and overlaps, then checks how they are laid out and
 * painted. LayOutCoverage turns a coverage into geometry and DrawCoverage paints it, and the tests
 * find the pixels to look at through the layout's X and Bar. The two calls must therefore be given
 * the same coverage, width and scale, or the columns would not match the image. Times are whole
 * microseconds, and nearly all are offsets from one midnight, kBase.
 */
#include "plot/coverage_plot.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>
#include <set>

#include "engine/stamp_time.h"

namespace tidewell {
namespace {

constexpr std::int64_t kHour = 3600 * kMicroseconds;
constexpr std::int64_t kDay = 24 * kHour;
// A midnight, so that whole-day offsets fall on day boundaries and the tick test can name its
// expected labels and dates.
const std::int64_t kBase = MidnightOf(2024, 5, 17);

// The gaps are simply added up, so they must lie inside the window and not overlap each other, or
// coveredMicros comes out too small. Overlaps leave coveredMicros as it is. A window of 14 days
// with one gap of 2 days gives 12 days covered.
StreamCoverage Stream(const std::string& id, TimeSpan window, std::vector<TimeSpan> gaps = {},
                      std::vector<TimeSpan> overlaps = {}) {
  StreamCoverage stream;
  stream.id = id;
  stream.window = window;
  stream.data = window;
  stream.gaps = std::move(gaps);
  stream.overlaps = std::move(overlaps);
  for (const TimeSpan& gap : stream.gaps) stream.gapMicros += gap.Micros();
  stream.coveredMicros = window.Micros() - stream.gapMicros;
  return stream;
}

TimeSpan Days(double from, double to) {
  return {kBase + static_cast<std::int64_t>(from * kDay),
          kBase + static_cast<std::int64_t>(to * kDay)};
}

// The colours of a bar's pixels in the columns from `from` to `to`.
std::set<QRgb> Colours(const QImage& image, const QRect& bar, int from, int to) {
  // A set drops how often and where a colour occurs. Comparing it with a set of one colour
  // therefore demands that the whole area has that colour, while count() asks only for one such
  // pixel. Both end columns are included, and `from` beyond `to` gives an empty set.
  std::set<QRgb> colours;
  for (int x = from; x <= to; ++x) {
    for (int y = bar.top(); y <= bar.bottom(); ++y) colours.insert(image.pixel(x, y));
  }
  return colours;
}

TEST(CoveragePlotTest, GapsDeepenWithTheirLengthAndShowHoweverShort) {
  // Ascending order matters: each length is compared with the one before it and must be strictly
  // darker.
  const std::int64_t lengths[] = {
      kMicroseconds / 2, 10 * kMicroseconds, 60 * kMicroseconds, kHour, kDay, 7 * kDay};
  for (std::size_t i = 1; i < std::size(lengths); ++i) {
    EXPECT_LT(plot::GapColor(lengths[i]).lightness(), plot::GapColor(lengths[i - 1]).lightness())
        << lengths[i];
  }
  // The colour stops deepening by seven days, so 30 days looks the same.
  EXPECT_EQ(plot::GapColor(30 * kDay), plot::GapColor(7 * kDay));

  // One second of a 14-day axis is 1/1,209,600 of its width, far less than a pixel. It stays
  // visible only if the drawing widens it.
  const TimeSpan second{kBase + 3 * kDay, kBase + 3 * kDay + kMicroseconds};
  const TimeSpan hour{kBase + 5 * kDay, kBase + 5 * kDay + kHour};
  const TimeSpan twoDays = Days(8, 10);
  const TimeSpan overlap{kBase + 12 * kDay, kBase + 12 * kDay + 600 * kMicroseconds};
  Coverage coverage;
  coverage.streams = {Stream("XX.A..HHZ", Days(0, 14), {second, hour, twoDays}, {overlap}),
                      Stream("XX.B..HHZ", Days(0, 14)), Stream("XX.C..HHZ", Days(2, 14))};
  const plot::CoverageLayout layout = plot::LayOutCoverage(coverage);
  const QImage image = plot::DrawCoverage(coverage, "title");
  ASSERT_EQ(image.size(), layout.size);
  const QRect a = layout.Bar(0);
  const QRgb data = plot::DataColor().rgb();
  // Two columns are searched because rounding may put a narrow gap in the column at X or in the
  // one after it.
  for (const TimeSpan& gap : {second, hour, twoDays}) {
    const int x = layout.X(gap.start);
    EXPECT_TRUE(Colours(image, a, x, x + 1).count(plot::GapColor(gap.Micros()).rgb()))
        << gap.Micros();
  }
  // Halfway through the two-day gap, at day 9, the column must be gap colour from top to bottom,
  // with no data colour left in it.
  const int middle = layout.X(twoDays.start + twoDays.Micros() / 2);
  EXPECT_EQ(Colours(image, a, middle, middle),
            (std::set<QRgb>{plot::GapColor(twoDays.Micros()).rgb()}));
  // An overlap stands out of the bar, above and below it.
  const int twice = layout.X(overlap.start);
  EXPECT_EQ(Colours(image, a.adjusted(0, -1, 0, 1), twice, twice),
            (std::set<QRgb>{plot::OverlapColor().rgb()}));
  // Days 1 to 2 lie before the first gap, at day 3, so only the data colour may appear.
  EXPECT_EQ(Colours(image, a, layout.X(kBase + kDay), layout.X(kBase + 2 * kDay)),
            (std::set<QRgb>{data}));

  const QRect b = layout.Bar(1);
  EXPECT_EQ(Colours(image, b, b.left(), b.right()), (std::set<QRgb>{data}));
  // Before its first start a stream has no bar.
  const QRect c = layout.Bar(2);
  // The column at day 2 itself is left out here and in the next check, since the bar's edge falls
  // there.
  EXPECT_FALSE(Colours(image, c, c.left(), layout.X(kBase + 2 * kDay) - 1).count(data));
  EXPECT_EQ(Colours(image, c, layout.X(kBase + 2 * kDay) + 1, c.right()), (std::set<QRgb>{data}));
}

TEST(CoveragePlotTest, TheImageGrowsWithItsStreamsAndKeepsItsTextApart) {
  for (const std::size_t count :
       {std::size_t{1}, std::size_t{8}, std::size_t{40}, std::size_t{300}}) {
    Coverage coverage;
    for (std::size_t i = 0; i < count; ++i) {
      coverage.streams.push_back(Stream("XX.S" + std::to_string(i) + "..HHZ", Days(0, 14)));
    }
    SCOPED_TRACE(count);
    const plot::CoverageLayout layout = plot::LayOutCoverage(coverage);
    EXPECT_EQ(layout.size.width(), plot::kCoverageWidth);
    EXPECT_EQ(layout.rows.height(), static_cast<int>(count) * layout.rowHeight);
    EXPECT_GT(layout.size.height(), layout.rows.height());
    // With 300 streams this bounds the row height too: 300 rows of 27 pixels would already take
    // 8100, so a row can have 26 at most.
    EXPECT_LT(layout.size.height(), 8000);
    // Of the four counts, 1 and 8 keep the axis below the rows, while 40 and 300 put it on top.
    EXPECT_EQ(layout.axisAtTop, count >= 40);
    // A row holds a line of its text, and the axis's labels do not touch.
    QFont font;
    font.setPixelSize(layout.fontPixels);
    EXPECT_LE(QFontMetrics(font).height(), layout.rowHeight);
    const QImage image = plot::DrawCoverage(coverage, "title");
    EXPECT_EQ(image.height(), layout.size.height());
    ASSERT_GE(layout.ticks.size(), 2u);
    // Neighbouring ticks must be at least 80 pixels apart, which takes two ticks to measure, hence
    // the assertion before the loop.
    for (std::size_t i = 1; i < layout.ticks.size(); ++i) {
      EXPECT_GE(layout.X(layout.ticks[i].micros) - layout.X(layout.ticks[i - 1].micros), 80);
    }
  }
}

TEST(CoveragePlotTest, TheAxisTicksAtRoundTimesWithDates) {
  const struct {
    TimeSpan range;
    const char* label;  // the first tick's
    const char* date;   // under it: the date, where the labels are times of day
    bool months;        // the ticks are the first days of months
  } cases[] = {
      {Days(0, 14), "2024-05-17", "", false},
      {{kBase - 2 * kHour, kBase + 2 * kHour}, "22:00", "2024-05-16", false},
      {{kBase + 61 * kMicroseconds, kBase + 300 * kMicroseconds}, "00:01:", "2024-05-17", false},
      {Days(0, 365), "2024-06", "", true},
  };
  // A tick may sit exactly on the range's start, as 22:00 does in the second case. The year's
  // range begins on 17 May, so its first month tick is 1 June.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Coverage coverage;
    coverage.streams = {Stream("S", c.range)};
    const plot::CoverageLayout layout = plot::LayOutCoverage(coverage);
    ASSERT_GE(layout.ticks.size(), 3u);
    // Only the beginning is compared, so the third case fixes the minute and leaves the seconds to
    // the step the layout chooses.
    EXPECT_TRUE(layout.ticks[0].label.startsWith(QString::fromLatin1(c.label)))
        << layout.ticks[0].label.toStdString();
    EXPECT_EQ(layout.ticks[0].date.toStdString(), c.date);
    // Taken from the first two ticks and then required of all the others. The month case does not
    // use it, because months differ in length.
    const std::int64_t step = layout.ticks[1].micros - layout.ticks[0].micros;
    for (std::size_t i = 0; i < layout.ticks.size(); ++i) {
      const plot::TimeTick& tick = layout.ticks[i];
      EXPECT_GE(tick.micros, c.range.start);
      EXPECT_LE(tick.micros, c.range.end);
      const CivilDate date = DateOf(tick.micros);
      if (c.months) {
        EXPECT_EQ(tick.micros, MidnightOf(date.year, date.month, 1)) << i;
        continue;
      }
      // Ticks are multiples of the step on the time scale itself, not counted from the range's
      // start, which is what makes them round times.
      EXPECT_EQ(tick.micros % step, 0) << i;
      if (i > 0) {
        EXPECT_EQ(tick.micros - layout.ticks[i - 1].micros, step) << i;
      }
      // A date under a time of day where the day changes.
      const bool newDay = i == 0 || DateOf(layout.ticks[i - 1].micros).day != date.day;
      // With steps of a day or more no tick has a date below its label. With shorter steps, the
      // first tick has one and so does the first tick of each new day. In the range around
      // midnight that means 22:00 on the 16th and the first tick on the 17th.
      EXPECT_EQ(!tick.date.isEmpty(), step < kDay && newDay) << i;
    }
  }
}

TEST(CoveragePlotTest, TwiceTheScaleIsTheSamePictureInTwiceThePixels) {
  Coverage coverage;
  coverage.streams = {Stream("XX.A..HHZ", Days(0, 14), {Days(3, 4)}), Stream("B", Days(1, 14))};
  // Both layouts are asked for a width of 800. The scale alone doubles the pixels, so callers pass
  // the unscaled width.
  const plot::CoverageLayout one = plot::LayOutCoverage(coverage, 800, 1.0);
  const plot::CoverageLayout two = plot::LayOutCoverage(coverage, 800, 2.0);
  EXPECT_EQ(two.size.width(), 2 * one.size.width());
  EXPECT_EQ(two.rowHeight, 2 * one.rowHeight);
  // The few pixels of tolerance allow for parts that are rounded separately at each scale.
  EXPECT_NEAR(two.size.height(), 2 * one.size.height(), 4);
  EXPECT_NEAR(two.X(kBase + 3 * kDay), 2 * one.X(kBase + 3 * kDay), 4);
  const QImage image = plot::DrawCoverage(coverage, "title", 800, 2.0);
  EXPECT_EQ(image.size(), two.size);
  const QRect bar = two.Bar(0);
  // Day 3.5 is the middle of the one-day gap, away from edges that rounding could shift.
  EXPECT_EQ(image.pixel(two.X(kBase + 3 * kDay + kDay / 2), bar.center().y()),
            plot::GapColor(kDay).rgb());
}

}  // namespace
}  // namespace tidewell
