#include "plot/plot_scene.h"

#include <algorithm>
#include <cmath>

#include "engine/record_reader.h"
#include "platform/path.h"
#include "platform/work_pool.h"

namespace tidewell::plot {

namespace {

// The sizes of a plot's parts, in the image's pixels at a scale (the device pixel ratio of a
// screen that shows it: 2 draws everything twice as large, the trace in twice as many columns).
struct Metrics {
  explicit Metrics(double scale)
      : fontPixels(Scaled(12, scale)),
        leftMargin(Scaled(96, scale)),  // the channel's name, an eight-digit count and its tick
        rightMargin(Scaled(16, scale)),
        titleHeight(Scaled(30, scale)),
        bottomMargin(Scaled(34, scale)),  // the record axis labels and its name
        panelGap(Scaled(10, scale)),
        tickLength(Scaled(4, scale)),
        labelGap(Scaled(4, scale)) {}

  static int Scaled(int pixels, double scale) {
    return std::max(1, static_cast<int>(std::lround(pixels * std::max(scale, 1.0))));
  }

  int fontPixels, leftMargin, rightMargin, titleHeight, bottomMargin, panelGap, tickLength,
      labelGap;
};

constexpr Rgb kBackground{255, 255, 255};
constexpr Rgb kFrame{0, 0, 0};
constexpr Rgb kGrid{225, 225, 225};

// A step of 1, 2 or 5 times a power of ten that cuts span into about `parts` pieces.
double NiceStep(double span, int parts) {
  const double rough = span / std::max(parts, 1);
  const double power = std::pow(10.0, std::floor(std::log10(std::max(rough, 1e-9))));
  const double scaled = rough / power;
  const double nice = scaled <= 1 ? 1 : scaled <= 2 ? 2 : scaled <= 5 ? 5 : 10;
  return std::max(1.0, nice * power);
}

std::string WholeNumber(double value) {
  return std::to_string(static_cast<unsigned long long>(std::llround(value)));
}

// Maps counts to the rows of a panel, top row for the greatest.
class ValueAxis {
 public:
  ValueAxis(std::uint32_t least, std::uint32_t greatest, const Box& area) : m_area(area) {
    m_low = least;
    m_high = greatest;
    if (m_high <= m_low) {
      // A constant channel sits in the middle of its panel.
      m_low -= 1;
      m_high += 1;
    } else {
      const double margin = (m_high - m_low) * 0.05;
      m_low -= margin;
      m_high += margin;
    }
  }

  int Row(double value) const {
    const double share = (value - m_low) / (m_high - m_low);
    return m_area.Bottom() - static_cast<int>(std::lround(share * (m_area.height - 1)));
  }
  double Low() const { return m_low; }
  double High() const { return m_high; }

 private:
  Box m_area;
  double m_low;
  double m_high;
};

void AddValueAxis(Scene& scene, const Box& area, const ValueAxis& axis, const Metrics& m) {
  const int parts = std::max(2, area.height / (3 * m.fontPixels));
  const double step = NiceStep(axis.High() - axis.Low(), parts);
  for (double tick = std::ceil(axis.Low() / step) * step; tick <= axis.High(); tick += step) {
    if (tick < 0) continue;
    const int y = axis.Row(tick);
    scene.marks.push_back(Line{{area.x, y}, {area.Right(), y}, kGrid});
    scene.marks.push_back(Line{{area.x - 1 - m.tickLength, y}, {area.x - 1, y}, kFrame});
    scene.marks.push_back(
        Text{{0, y - m.fontPixels, area.x - m.tickLength - m.labelGap, 2 * m.fontPixels},
             WholeNumber(tick),
             Across::Right,
             Down::Center,
             false,
             kFrame});
  }
}

// The channel's name, turned upright in the left margin beside its panel, so that it hides no
// part of the trace; shortened where the panel is too low for the whole name.
void AddChannelName(Scene& scene, const Box& area, int channel, const Metrics& m,
                    const TextWidth& textWidth) {
  std::string name = "channel " + std::to_string(channel + 1) + " (counts)";
  if (textWidth(name) > area.height) name = "ch " + std::to_string(channel + 1);
  scene.marks.push_back(
      Text{{m.labelGap / 2, area.Bottom() - area.height, m.fontPixels + m.labelGap, area.height},
           name,
           Across::Center,
           Down::Center,
           true,
           kFrame});
}

void AddRecordAxis(Scene& scene, const Layout& layout, std::uint64_t records, const Metrics& m,
                   const TextWidth& textWidth) {
  const Box& bottom = layout.panels.back();
  const int width = bottom.width;
  if (records > 0) {
    const int parts = std::max(2, width / (textWidth("00000000") * 2));
    const double step = NiceStep(static_cast<double>(records), parts);
    for (double tick = 0; tick <= static_cast<double>(records); tick += step) {
      const int x =
          bottom.x + static_cast<int>(std::lround(
                         tick * (width - 1) / std::max(1.0, static_cast<double>(records) - 1.0)));
      if (x > bottom.Right()) break;
      for (const Box& panel : layout.panels) {
        scene.marks.push_back(Line{{x, panel.y}, {x, panel.Bottom()}, kGrid});
      }
      scene.marks.push_back(
          Line{{x, bottom.Bottom() + 1}, {x, bottom.Bottom() + m.tickLength}, kFrame});
      const std::string label = WholeNumber(tick);
      const int labelWidth = textWidth(label);
      scene.marks.push_back(Text{{x - labelWidth, bottom.Bottom() + m.tickLength + 1,
                                  2 * labelWidth, m.fontPixels + m.labelGap},
                                 label,
                                 Across::Center,
                                 Down::Top,
                                 false,
                                 kFrame});
    }
  }
  scene.marks.push_back(Text{{bottom.x, bottom.Bottom() + m.tickLength + m.fontPixels + m.labelGap,
                              width, m.fontPixels + m.labelGap},
                             "record",
                             Across::Center,
                             Down::Top,
                             false,
                             kFrame});
}

// One channel's envelope. Each pixel column spans the least to the greatest sample of its
// records; a column that does not overlap the one before reaches out to it, so that the trace is
// unbroken without drawing into a neighbour's column.
void AddTrace(Scene& scene, const Box& area, const ValueAxis& axis, const RecordEnvelope& envelope,
              int channel) {
  const Rgb color = TraceRgb(channel);
  const int columns = envelope.columns;
  if (columns == 0) return;
  if (columns < area.width) {
    // Fewer records than pixel columns: a line through the records.
    Polyline line{{}, color};
    for (int x = 0; x < columns; ++x) {
      const int px = area.x + static_cast<int>(std::lround(
                                  columns == 1 ? 0.0 : x * (area.width - 1.0) / (columns - 1)));
      line.points.push_back({px, axis.Row(envelope.Low(channel, x))});
    }
    if (columns == 1) {
      scene.marks.push_back(Dot{line.points.front(), color});
    } else {
      scene.marks.push_back(std::move(line));
    }
    return;
  }
  for (int x = 0; x < columns; ++x) {
    std::uint32_t low = envelope.Low(channel, x);
    std::uint32_t high = envelope.High(channel, x);
    if (x > 0) {
      const std::uint32_t lowBefore = envelope.Low(channel, x - 1);
      const std::uint32_t highBefore = envelope.High(channel, x - 1);
      if (low > highBefore) low = highBefore;
      if (high < lowBefore) high = lowBefore;
    }
    scene.marks.push_back(Line{{area.x + x, axis.Row(low)}, {area.x + x, axis.Row(high)}, color});
  }
}

}  // namespace

Rgb TraceRgb(int channel) {
  static constexpr Rgb colors[3] = {{31, 90, 180}, {190, 50, 40}, {30, 130, 60}};
  return colors[std::clamp(channel, 0, 2)];
}

int FontPixels(double scale) {
  return Metrics(scale).fontPixels;
}

Layout LayOut(int width, int height, int samples, double scale) {
  const Metrics m(scale);
  Layout layout;
  samples = std::clamp(samples, 1, 3);
  layout.title = {m.leftMargin, 0, width - m.leftMargin - m.rightMargin, m.titleHeight};
  const int panelWidth = std::max(1, width - m.leftMargin - m.rightMargin);
  const int room = height - m.titleHeight - m.bottomMargin - (samples - 1) * m.panelGap;
  const int panelHeight = std::max(1, room / samples);
  for (int c = 0; c < samples; ++c) {
    layout.panels.push_back(
        {m.leftMargin, m.titleHeight + c * (panelHeight + m.panelGap), panelWidth, panelHeight});
  }
  return layout;
}

Scene MakeScene(const std::string& title, const RecordEnvelope& envelope, int width, int height,
                double scale, const TextWidth& textWidth) {
  const Metrics m(scale);
  Scene scene;
  scene.width = width;
  scene.height = height;
  scene.background = kBackground;
  scene.fontPixels = m.fontPixels;
  const Layout layout = LayOut(width, height, envelope.samples, scale);
  scene.marks.push_back(Text{layout.title, title, Across::Left, Down::Center, false, kFrame});

  std::vector<ValueAxis> axes;
  for (int c = 0; c < envelope.samples; ++c) {
    const Box& panel = layout.panels[static_cast<std::size_t>(c)];
    axes.emplace_back(envelope.channelLow[c], envelope.channelHigh[c], panel);
    AddValueAxis(scene, panel, axes.back(), m);
  }
  AddRecordAxis(scene, layout, envelope.records, m, textWidth);
  for (int c = 0; c < envelope.samples; ++c) {
    const Box& panel = layout.panels[static_cast<std::size_t>(c)];
    AddTrace(scene, panel, axes[static_cast<std::size_t>(c)], envelope, c);
    AddChannelName(scene, panel, c, m, textWidth);
    // The frame sits just outside the data area, which keeps every pixel column for the trace.
    scene.marks.push_back(
        Frame{{panel.x - 1, panel.y - 1, panel.width + 1, panel.height + 1}, kFrame});
  }
  return scene;
}

std::string PlotTitle(const std::string& path, const RecordFileFacts& facts) {
  const std::size_t cut = platform::LastSeparator(path);
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  return name + "    station " + facts.station + "    " + StampText(facts.stamps) + "    " +
         std::to_string(facts.samples) + (facts.samples == 1 ? " sample" : " samples") +
         " per record    " + std::to_string(facts.records) +
         (facts.records == 1 ? " record" : " records");
}

PlotData ReadPlotData(const std::string& path, int width, int height, double scale,
                      platform::System& system, const std::function<void()>& meanwhile) {
  PlotData data;
  RecordFileFacts facts;
  const int readError = ReadRecordFile(path, facts, system);
  if (readError < 0 || !facts.IsRecordFile()) {
    data.error = readError < 0 ? CannotReadText(readError) : facts.WhyNotRecordFile();
    return data;
  }
  const Layout layout = LayOut(width, height, facts.samples, scale);
  int error = 0;
  const auto compute = [&] {
    error = ComputeEnvelope(path, facts.samples, layout.Columns(), data.envelope, system);
  };
  if (meanwhile) {
    platform::TaskGroup reader;
    reader.Run(compute);
    meanwhile();
    reader.Wait();
  } else {
    compute();
  }
  if (error < 0) {
    data.error = platform::ErrorText(error);
    return data;
  }
  // The records as read: the file may have grown or shrunk since its header was read.
  facts.records = data.envelope.records;
  data.title = PlotTitle(path, facts);
  return data;
}

}  // namespace tidewell::plot
