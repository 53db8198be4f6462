/*
 * Turns a coverage into an image in two steps: LayOutCoverage fixes the rectangles, the time range
 * and the ticks, and DrawCoverage then paints into them from back to front. CoverageLayout::X is
 * the shared map from time to pixel column, so grid lines, bars and axis ticks line up. Both steps
 * build their own Metrics from the same scale and number of streams and must keep doing so, or
 * text and bars would no longer fit the places laid out for them. Gap colours come from the
 * logarithm of the gap's length, for the bars and the key alike. CoverageTitle builds its text
 * apart from the drawing.
 */
#include "plot/coverage_plot.h"

#include <QFont>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/stamp_time.h"

namespace tidewell::plot {

namespace {

// Lengths of time in microseconds, the unit of the times here. kWeek is also the length at which
// the scale of gap colours ends.
constexpr std::int64_t kSecond = kMicroseconds;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;
constexpr std::int64_t kWeek = 7 * kDay;
// Rows of the tall form: from this many streams on, the rows are lower and the axis is drawn
// above them as well as below.
constexpr std::size_t kManyStreams = 40;

const QColor kBackground(Qt::white);
const QColor kText(Qt::black);
const QColor kGrid(218, 218, 218);
const QColor kStripe(244, 244, 246);

// A scale below 1 counts as 1, and the result is at least one pixel, so no part vanishes. 13
// pixels at a scale of 1.5 are 19.5, rounded to 20.
int Scaled(int pixels, qreal scale) {
  return std::max(1, static_cast<int>(std::lround(pixels * std::max<qreal>(scale, 1.0))));
}

// The sizes that follow from the scale and the number of streams. With few streams a row of 22
// pixels less an inset of 4 on both sides leaves a bar of 14; from kManyStreams on it is 15 less 2
// on both sides, a bar of 11.
struct Metrics {
  Metrics(qreal scale, std::size_t streams)
      : fontPixels(Scaled(streams < kManyStreams ? 13 : 11, scale)),
        rowHeight(Scaled(streams < kManyStreams ? 22 : 15, scale)),
        barInset(Scaled(streams < kManyStreams ? 4 : 2, scale)),
        pad(Scaled(10, scale)),
        tick(Scaled(4, scale)),
        titleHeight(Scaled(34, scale)),
        keyHeight(Scaled(40, scale)),
        keyRamp(Scaled(440, scale)),
        least(Scaled(2, scale)) {}

  int fontPixels, rowHeight, barInset, pad, tick, titleHeight, keyHeight, keyRamp;
  int least;  // the narrowest a gap or an overlap is drawn, so that a short one still shows
};

// Sized in pixels, not points, so that the text follows the scale and not the screen's resolution.
// The layout measures with this same font, which is why the drawn labels fit.
QFont PictureFont(const Metrics& m) {
  QFont font;
  font.setPixelSize(m.fontPixels);
  return font;
}

QString Text(const std::string& bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QString DateText(std::int64_t micros, bool monthOnly = false) {
  const CivilDate date = DateOf(micros);
  char text[16];
  if (monthOnly) {
    std::snprintf(text, sizeof text, "%04d-%02d", date.year, date.month);
  } else {
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
  }
  return QString::fromLatin1(text);
}

QString ClockText(std::int64_t micros, bool seconds) {
  // The division is rounded down to the start of the day, also for times before 1970: -1 second
  // gives day -1 and so 23:59:59, where plain division would give day 0 and a negative clock.
  const std::int64_t inDay = micros - (micros / kDay - (micros % kDay < 0)) * kDay;
  const auto s = static_cast<int>(inDay / kSecond);
  char text[16];
  if (seconds) {
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%02d:%02d", s / 3600, s / 60 % 60);
  }
  return QString::fromLatin1(text);
}

QString PercentText(double percent) {
  // Cut, not rounded, so that only a whole coverage shows 100.
  double cut = 10000;
  // The 1e-6 lifts a product that floating point left a hair below a whole hundredth, and the
  // limit of 9999 keeps that lift from making 100 of a smaller value: 99.999 gives 9999.9, cut to
  // 9999, shown as 99.99.
  if (percent < 100) cut = std::min(std::floor(std::max(percent, 0.0) * 100 + 1e-6), 9999.0);
  char text[16];
  std::snprintf(text, sizeof text, "%.2f %%", cut / 100);
  return QString::fromLatin1(text);
}

// The ticks of the axis: the finest step of a second to ten years whose labels fit `fit` times
// across the range, at round times of UTC (weeks from Mondays, months from their firsts).
std::vector<TimeTick> Ticks(const TimeSpan& range, int fit) {
  // In ascending order, since the first step that fits is taken. An hour with a fit of 10 passes
  // over 5 minutes (12 steps) and takes 10 minutes (6 steps).
  constexpr std::int64_t kFixed[] = {
      kSecond,     2 * kSecond, 5 * kSecond,  10 * kSecond, 15 * kSecond, 30 * kSecond, kMinute,
      2 * kMinute, 5 * kMinute, 10 * kMinute, 15 * kMinute, 30 * kMinute, kHour,        2 * kHour,
      3 * kHour,   6 * kHour,   12 * kHour,   kDay,         2 * kDay,     kWeek,        2 * kWeek};
  constexpr int kMonths[] = {1, 2, 3, 6, 12, 24, 60, 120};
  const std::int64_t span = std::max<std::int64_t>(range.Micros(), 1);
  std::vector<TimeTick> ticks;
  for (const std::int64_t step : kFixed) {
    if (span / step > fit) continue;
    // A week's ticks fall on Mondays: 1970-01-05 was one.
    const std::int64_t origin = step >= kWeek ? 4 * kDay : 0;
    const std::int64_t from = range.start - origin;
    // The first multiple of the step at or after the start: rounded down first, also for a
    // negative `from`, then moved up if it fell short. For weeks from 1970-01-01, `from` is -4
    // days, which rounds down to -7 and moves up to 0; adding the origin gives Monday 1970-01-05.
    std::int64_t at = (from / step - (from % step < 0)) * step;
    if (at < from) at += step;
    at += origin;
    for (; at <= range.end; at += step) {
      TimeTick tick{at, {}, {}};
      if (step >= kDay) {
        tick.label = DateText(at);
      } else {
        tick.label = ClockText(at, step < kMinute);
        // The day of the month is enough to compare: ticks with a clock are at most 12 hours
        // apart, so two neighbours cannot share a day number across months. The first tick gets a
        // date in any case.
        const bool newDay = ticks.empty() || DateOf(ticks.back().micros).day != DateOf(at).day;
        if (newDay) tick.date = DateText(at);
      }
      ticks.push_back(tick);
    }
    return ticks;
  }
  // Reached when even two weeks are too fine. Months differ in length, so 30 days serve to
  // estimate the fit, while the ticks themselves fall on real firsts. The last step, ten years, is
  // taken whether it fits or not, so a very long range still gets an axis.
  for (const int months : kMonths) {
    if (span / (months * 30 * kDay) > fit && months != kMonths[std::size(kMonths) - 1]) continue;
    const CivilDate first = DateOf(range.start);
    // Months counted from year 0, rounded up to a multiple of the step, so that quarters start in
    // January, April, July and October. From May 2024 in steps of 3: 24292 becomes 24294, which is
    // July 2024. If the range starts after the first of its month, the loop below skips that tick.
    int index = first.year * 12 + first.month - 1;
    index = (index + months - 1) / months * months;
    for (;; index += months) {
      const std::int64_t at = MidnightOf(index / 12, index % 12 + 1, 1);
      if (at < range.start) continue;
      if (at > range.end) break;
      ticks.push_back({at, DateText(at, true), {}});
    }
    break;
  }
  return ticks;
}

// Gap colours from a second to a week, on a scale of the length's logarithm.
struct ColourStop {
  // The place on the scale from 0 to 1. Stops must ascend from 0.0 to 1.0, as GapColorAt takes the
  // first one not below its share and mixes it with the one before.
  double at;
  QColor colour;
};
const ColourStop kGapStops[] = {{0.0, QColor(255, 222, 120)},
                                {0.35, QColor(247, 150, 50)},
                                {0.7, QColor(205, 60, 25)},
                                {1.0, QColor(95, 20, 15)}};

// Mixes the two stops around the share in proportion. A share of 0.175 lies halfway between the
// first two stops and gives (251, 186, 85).
QColor GapColorAt(double share) {
  share = std::clamp(share, 0.0, 1.0);
  for (std::size_t i = 1; i < std::size(kGapStops); ++i) {
    if (share > kGapStops[i].at) continue;
    const ColourStop& a = kGapStops[i - 1];
    const ColourStop& b = kGapStops[i];
    const double t = (share - a.at) / (b.at - a.at);
    const auto mix = [t](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * t)); };
    return QColor(mix(a.colour.red(), b.colour.red()), mix(a.colour.green(), b.colour.green()),
                  mix(a.colour.blue(), b.colour.blue()));
  }
  return kGapStops[std::size(kGapStops) - 1].colour;
}

// The logarithm to the base of a week's seconds: a minute gives about 0.31, an hour 0.62, a day
// 0.85, a week 1. Lengths up to a second give 0, which also keeps zero away from the logarithm.
// More than a week gives more than 1, which GapColorAt clamps.
double GapShare(std::int64_t micros) {
  const double seconds = static_cast<double>(micros) / static_cast<double>(kSecond);
  if (seconds <= 1) return 0;
  return std::log(seconds) / std::log(static_cast<double>(kWeek / kSecond));
}

void DrawAxis(QPainter& painter, const CoverageLayout& layout, const Metrics& m, bool atTop) {
  const QFontMetrics metrics(painter.font());
  const int line = metrics.height();
  painter.setPen(kText);
  // The line runs one pixel outside the rows, so that it covers no part of a bar.
  const int edge = atTop ? layout.rows.top() - 1 : layout.rows.bottom() + 1;
  painter.drawLine(layout.rows.left(), edge, layout.rows.right(), edge);
  for (const TimeTick& tick : layout.ticks) {
    const int x = layout.X(tick.micros);
    const int tickEnd = atTop ? edge - m.tick : edge + m.tick;
    painter.drawLine(x, edge, x, tickEnd);
    const int width =
        std::max(metrics.horizontalAdvance(tick.label), metrics.horizontalAdvance(tick.date)) +
        m.pad;
    // The first and last labels stay within the image.
    const int left = std::clamp(x - width / 2, 0, layout.size.width() - width);
    // Two lines of text fit between the tick's end and the space LayOutCoverage set aside. Above
    // the rows the box starts two lines up, so the label comes first and its date under it there
    // too.
    const QRect first(left, atTop ? tickEnd - 2 * line : tickEnd, width, line);
    const QRect second = first.translated(0, line);
    painter.drawText(first, Qt::AlignCenter, tick.label);
    if (!tick.date.isEmpty()) painter.drawText(second, Qt::AlignCenter, tick.date);
  }
}

void DrawKey(QPainter& painter, const CoverageLayout& layout, const Metrics& m) {
  const QFontMetrics metrics(painter.font());
  const QRect& key = layout.key;
  const int swatch = metrics.height();
  // The key is two lines high, the colours and under them the lengths, centred together in its
  // rectangle.
  const int top = key.top() + (key.height() - 2 * swatch) / 2;
  int x = key.left();
  painter.setPen(kText);
  const QString gapText = QStringLiteral("gap, by its length:");
  painter.drawText(QRect(x, top, metrics.horizontalAdvance(gapText), swatch), Qt::AlignVCenter,
                   gapText);
  x += metrics.horizontalAdvance(gapText) + m.pad;
  QLinearGradient ramp(x, 0, x + m.keyRamp, 0);
  // Colours are taken at steps of 0.05, which meet the inner stops at 0.35 and 0.7 exactly, so the
  // ramp shows the same colours as the bars.
  for (int i = 0; i <= 20; ++i) ramp.setColorAt(i / 20.0, GapColorAt(i / 20.0));
  const QRect rampRect(x, top, m.keyRamp, swatch);
  painter.fillRect(rampRect, ramp);
  const struct {
    std::int64_t micros;
    const char* label;
  } marks[] = {
      {kSecond, "1 s"}, {kMinute, "1 min"}, {kHour, "1 h"}, {kDay, "1 day"}, {kWeek, "1 week"}};
  for (const auto& mark : marks) {
    // Placed by the same logarithm as the colours: on a ramp of 440 pixels the hour stands at
    // column 270 and the week at 439, the last one.
    const int at = x + static_cast<int>(std::lround(GapShare(mark.micros) * (m.keyRamp - 1)));
    painter.drawLine(at, rampRect.bottom() + 1, at, rampRect.bottom() + m.tick);
    const QString label = QString::fromLatin1(mark.label);
    const int width = metrics.horizontalAdvance(label);
    painter.drawText(QRect(std::clamp(at - width / 2, x - width / 2, x + m.keyRamp - width / 2),
                           rampRect.bottom() + m.tick, width, swatch),
                     Qt::AlignCenter, label);
  }
  x += m.keyRamp + 3 * m.pad;
  for (const auto& [colour, text] : {std::pair{OverlapColor(), QStringLiteral("overlap")},
                                     std::pair{DataColor(), QStringLiteral("data")}}) {
    painter.fillRect(QRect(x, top, 2 * swatch, swatch), colour);
    x += 2 * swatch + m.pad / 2;
    painter.drawText(QRect(x, top, metrics.horizontalAdvance(text), swatch), Qt::AlignVCenter,
                     text);
    x += metrics.horizontalAdvance(text) + 3 * m.pad;
  }
}

}  // namespace

QColor DataColor() {
  return QColor(70, 125, 195);
}

QColor OverlapColor() {
  return QColor(165, 85, 215);
}

QColor GapColor(std::int64_t micros) {
  return GapColorAt(GapShare(micros));
}

// The start of the range falls on rows.left() and its end on one column past rows.right(), so a
// span's end column is exclusive. Times outside the range give columns outside the rows;
// DrawCoverage cuts those off.
int CoverageLayout::X(std::int64_t micros) const {
  const double share = static_cast<double>(micros - range.start) /
                       static_cast<double>(std::max<std::int64_t>(range.Micros(), 1));
  return rows.left() + static_cast<int>(std::floor(share * rows.width()));
}

QRect CoverageLayout::Bar(std::size_t stream) const {
  const int top = rows.top() + static_cast<int>(stream) * rowHeight;
  return QRect(rows.left(), top + barInset, rows.width(), rowHeight - 2 * barInset);
}

CoverageLayout LayOutCoverage(const Coverage& coverage, int width, qreal scale) {
  const std::size_t streams = coverage.streams.size();
  const Metrics m(scale, streams);
  const QFontMetrics metrics(PictureFont(m));
  CoverageLayout layout;
  const int imageWidth = Scaled(width, scale);
  int labels = metrics.horizontalAdvance(QStringLiteral("stream"));
  for (const StreamCoverage& stream : coverage.streams) {
    labels = std::max(labels, metrics.horizontalAdvance(Text(stream.id)));
  }
  // Long ids may take at most a third of the image; DrawCoverage shortens the ones that do not
  // fit.
  const int left = std::min(labels + 2 * m.pad, imageWidth / 3);
  const int right = metrics.horizontalAdvance(QStringLiteral("100.00 %")) + 2 * m.pad;
  const int axis = m.tick + 2 * metrics.height() + m.pad / 2;
  layout.axisAtTop = streams >= kManyStreams;
  layout.rowHeight = m.rowHeight;
  layout.fontPixels = m.fontPixels;
  layout.barInset = m.barInset;
  layout.title = QRect(m.pad, 0, imageWidth - 2 * m.pad, m.titleHeight);
  const int rowsTop = m.titleHeight + (layout.axisAtTop ? axis : 0);
  // Without streams there is still one row, where DrawCoverage writes that there is no data.
  const int rowsHeight = static_cast<int>(std::max<std::size_t>(streams, 1)) * m.rowHeight;
  layout.rows = QRect(left, rowsTop, std::max(1, imageWidth - left - right), rowsHeight);
  layout.key = QRect(m.pad, layout.rows.bottom() + 1 + axis, imageWidth - 2 * m.pad, m.keyHeight);
  layout.size = QSize(imageWidth, layout.key.bottom() + 1 + m.pad / 2);

  bool any = false;
  for (const StreamCoverage& stream : coverage.streams) {
    // A stream with neither a window nor data has no time to add. One with a window but no data
    // still widens the axis.
    if (stream.window.Micros() <= 0 && !stream.data) continue;
    layout.range.start =
        any ? std::min(layout.range.start, stream.window.start) : stream.window.start;
    layout.range.end = any ? std::max(layout.range.end, stream.window.end) : stream.window.end;
    any = true;
  }
  // A range without length, such as that of a single instant, becomes one second, so that the axis
  // has a width to divide.
  if (layout.range.Micros() <= 0) layout.range.end = layout.range.start + kSecond;
  // A full date is the widest label, so its width plus the padding decides how many ticks may
  // stand side by side, whatever step is then chosen.
  const int labelWidth = metrics.horizontalAdvance(QStringLiteral("0000-00-00")) + 2 * m.pad;
  layout.ticks = Ticks(layout.range, std::max(1, layout.rows.width() / labelWidth));
  return layout;
}

QImage DrawCoverage(const Coverage& coverage, const std::string& title, int width, qreal scale) {
  const Metrics m(scale, coverage.streams.size());
  const CoverageLayout layout = LayOutCoverage(coverage, width, scale);
  QImage image(layout.size, QImage::Format_RGB32);
  image.fill(kBackground);
  QPainter painter(&image);
  painter.setFont(PictureFont(m));
  const QFontMetrics metrics(painter.font());
  painter.setPen(kText);
  QFont titleFont = painter.font();
  titleFont.setBold(true);
  // The bold font is for the title alone. The ids further down are shortened with `metrics`, which
  // measures the plain font, so that font must be back before they are drawn.
  painter.save();
  painter.setFont(titleFont);
  painter.drawText(layout.title, Qt::AlignLeft | Qt::AlignVCenter, Text(title));
  painter.restore();

  // Stripes on every other row and the ticks' lines behind the bars, to follow a row or a time.
  for (std::size_t i = 1; i < coverage.streams.size(); i += 2) {
    const QRect row(0, layout.rows.top() + static_cast<int>(i) * layout.rowHeight,
                    layout.size.width(), layout.rowHeight);
    painter.fillRect(row, kStripe);
  }
  painter.setPen(kGrid);
  for (const TimeTick& tick : layout.ticks) {
    const int x = layout.X(tick.micros);
    painter.drawLine(x, layout.rows.top(), x, layout.rows.bottom());
  }

  // Cuts a span to its bar and widens it to `least` columns. With a least of 2, a gap that starts
  // and ends in column 500 fills 500 and 501; at the bar's right end it may get less, but still
  // one column.
  const auto fill = [&](const QRect& bar, const TimeSpan& span, const QColor& colour, int least) {
    const int from = std::max(layout.X(span.start), bar.left());
    const int to = std::min(std::max(layout.X(span.end), from + least), bar.right() + 1);
    painter.fillRect(QRect(from, bar.top(), std::max(to - from, 1), bar.height()), colour);
  };
  for (std::size_t i = 0; i < coverage.streams.size(); ++i) {
    const StreamCoverage& stream = coverage.streams[i];
    const QRect bar = layout.Bar(i);
    // The whole window is filled as data first, and gaps and overlaps are then painted over it, so
    // this order must stay.
    if (stream.data) fill(bar, stream.window, DataColor(), 1);
    // The longest gaps last, so that a short one beside a long one shows by its own colour only
    // where the long one leaves room.
    std::vector<TimeSpan> gaps = stream.gaps;
    // Sorted in a copy, as the coverage is the caller's and stays in its own order.
    std::sort(gaps.begin(), gaps.end(),
              [](const TimeSpan& a, const TimeSpan& b) { return a.Micros() < b.Micros(); });
    for (const TimeSpan& gap : gaps) fill(bar, gap, GapColor(gap.Micros()), m.least);
    // Overlaps stand out of the bar: the time is there twice.
    const QRect tall = bar.adjusted(0, 1 - layout.barInset, 0, layout.barInset - 1);
    // The taller bar stops one pixel short of the row's edges: an inset of 4 grows by 3 both ways,
    // so overlaps in neighbouring rows do not touch.
    for (const TimeSpan& overlap : stream.overlaps) fill(tall, overlap, OverlapColor(), m.least);

    const QRect row(0, layout.rows.top() + static_cast<int>(i) * layout.rowHeight,
                    layout.size.width(), layout.rowHeight);
    painter.setPen(kText);
    // The width is that of the label column less its padding on both sides, as LayOutCoverage
    // reckoned it. An id cut in the middle keeps its start and end, where similar ids may differ.
    painter.drawText(
        QRect(m.pad, row.top(), layout.rows.left() - 2 * m.pad, row.height()),
        Qt::AlignRight | Qt::AlignVCenter,
        metrics.elidedText(Text(stream.id), Qt::ElideMiddle, layout.rows.left() - 2 * m.pad));
    painter.drawText(QRect(layout.rows.right() + 1 + m.pad, row.top(),
                           layout.size.width() - layout.rows.right() - 1 - m.pad, row.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, PercentText(stream.Availability()));
  }
  if (coverage.streams.empty()) {
    painter.setPen(kText);
    painter.drawText(layout.rows, Qt::AlignCenter, QStringLiteral("no data"));
  }
  DrawAxis(painter, layout, m, false);
  if (layout.axisAtTop) DrawAxis(painter, layout, m, true);
  DrawKey(painter, layout, m);
  return image;
}

// The times span the streams with data alone, so they can be narrower than the drawn axis, which
// also counts windows without data. With no data at all the title ends after the number of
// streams.
std::string CoverageTitle(const std::string& source, const Coverage& coverage) {
  std::string title = "Coverage of " + source + ": " + std::to_string(coverage.streams.size()) +
                      (coverage.streams.size() == 1 ? " stream" : " streams");
  bool any = false;
  TimeSpan range;
  for (const StreamCoverage& stream : coverage.streams) {
    if (!stream.data) continue;
    range.start = any ? std::min(range.start, stream.window.start) : stream.window.start;
    range.end = any ? std::max(range.end, stream.window.end) : stream.window.end;
    any = true;
  }
  if (any) title += ", " + IsoTime(range.start) + " to " + IsoTime(range.end);
  return title;
}

}  // namespace tidewell::plot
