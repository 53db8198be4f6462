#include "plot/record_plot.h"

#include <QBuffer>
#include <QByteArray>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPolygon>
#include <algorithm>
#include <cmath>

#include "engine/record_reader.h"
#include "platform/output_file.h"
#include "platform/path.h"
#include "platform/work_pool.h"
#include "plot/png_writer.h"

namespace tidewell::plot {

namespace {

// The sizes of a plot's parts, in the image's pixels at a scale (the device pixel ratio of a
// screen that shows it: 2 draws everything twice as large, the trace in twice as many columns).
struct Metrics {
  explicit Metrics(qreal scale)
      : fontPixels(Scaled(12, scale)),
        leftMargin(Scaled(96, scale)),  // the channel's name, an eight-digit count and its tick
        rightMargin(Scaled(16, scale)),
        titleHeight(Scaled(30, scale)),
        bottomMargin(Scaled(34, scale)),  // the record axis labels and its name
        panelGap(Scaled(10, scale)),
        tickLength(Scaled(4, scale)),
        labelGap(Scaled(4, scale)) {}

  static int Scaled(int pixels, qreal scale) {
    return std::max(1, static_cast<int>(std::lround(pixels * std::max<qreal>(scale, 1.0))));
  }

  int fontPixels, leftMargin, rightMargin, titleHeight, bottomMargin, panelGap, tickLength,
      labelGap;
};

const QColor kBackground(Qt::white);
const QColor kFrame(Qt::black);
const QColor kGrid(225, 225, 225);

QFont PlotFont(const Metrics& metrics) {
  QFont font;
  font.setPixelSize(metrics.fontPixels);
  return font;
}

// A step of 1, 2 or 5 times a power of ten that cuts span into about `parts` pieces.
double NiceStep(double span, int parts) {
  const double rough = span / std::max(parts, 1);
  const double power = std::pow(10.0, std::floor(std::log10(std::max(rough, 1e-9))));
  const double scaled = rough / power;
  const double nice = scaled <= 1 ? 1 : scaled <= 2 ? 2 : scaled <= 5 ? 5 : 10;
  return std::max(1.0, nice * power);
}

// Maps counts to the rows of a panel, top row for the greatest.
class ValueAxis {
 public:
  ValueAxis(std::uint32_t least, std::uint32_t greatest, const QRect& area) : m_area(area) {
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
    return m_area.bottom() - static_cast<int>(std::lround(share * (m_area.height() - 1)));
  }
  double Low() const { return m_low; }
  double High() const { return m_high; }

 private:
  QRect m_area;
  double m_low;
  double m_high;
};

void DrawValueAxis(QPainter& painter, const QRect& area, const ValueAxis& axis, const Metrics& m) {
  const int parts = std::max(2, area.height() / (3 * m.fontPixels));
  const double step = NiceStep(axis.High() - axis.Low(), parts);
  for (double tick = std::ceil(axis.Low() / step) * step; tick <= axis.High(); tick += step) {
    if (tick < 0) continue;
    const int y = axis.Row(tick);
    painter.setPen(kGrid);
    painter.drawLine(area.left(), y, area.right(), y);
    painter.setPen(kFrame);
    painter.drawLine(area.left() - 1 - m.tickLength, y, area.left() - 1, y);
    const QString label = QString::number(static_cast<qulonglong>(std::llround(tick)));
    const QRect box(0, y - m.fontPixels, area.left() - m.tickLength - m.labelGap, 2 * m.fontPixels);
    painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter, label);
  }
}

// The channel's name, turned upright in the left margin beside its panel, so that it hides no
// part of the trace; shortened where the panel is too low for the whole name.
void DrawChannelName(QPainter& painter, const QRect& area, int channel, const Metrics& m) {
  QString name = QStringLiteral("channel %1 (counts)").arg(channel + 1);
  if (painter.fontMetrics().horizontalAdvance(name) > area.height()) {
    name = QStringLiteral("ch %1").arg(channel + 1);
  }
  painter.save();
  painter.setPen(kFrame);
  painter.translate(m.labelGap / 2, area.bottom());
  painter.rotate(-90);
  painter.drawText(QRect(0, 0, area.height(), m.fontPixels + m.labelGap), Qt::AlignCenter, name);
  painter.restore();
}

void DrawRecordAxis(QPainter& painter, const PlotLayout& layout, std::uint64_t records,
                    const Metrics& m) {
  const QRect& bottom = layout.panels.back();
  const int width = bottom.width();
  painter.setPen(kFrame);
  if (records > 0) {
    const QFontMetrics metrics(painter.font());
    const int parts =
        std::max(2, width / (metrics.horizontalAdvance(QStringLiteral("00000000")) * 2));
    const double step = NiceStep(static_cast<double>(records), parts);
    for (double tick = 0; tick <= static_cast<double>(records); tick += step) {
      const int x = bottom.left() +
                    static_cast<int>(std::lround(
                        tick * (width - 1) / std::max(1.0, static_cast<double>(records) - 1.0)));
      if (x > bottom.right()) break;
      for (const QRect& panel : layout.panels) {
        painter.setPen(kGrid);
        painter.drawLine(x, panel.top(), x, panel.bottom());
      }
      painter.setPen(kFrame);
      painter.drawLine(x, bottom.bottom() + 1, x, bottom.bottom() + m.tickLength);
      const QString label = QString::number(static_cast<qulonglong>(std::llround(tick)));
      const int labelWidth = metrics.horizontalAdvance(label);
      painter.drawText(QRect(x - labelWidth, bottom.bottom() + m.tickLength + 1, 2 * labelWidth,
                             m.fontPixels + m.labelGap),
                       Qt::AlignHCenter | Qt::AlignTop, label);
    }
  }
  painter.drawText(QRect(bottom.left(), bottom.bottom() + m.tickLength + m.fontPixels + m.labelGap,
                         width, m.fontPixels + m.labelGap),
                   Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("record"));
}

// Draws one channel's envelope. Each pixel column spans the least to the greatest sample of its
// records; a column that does not overlap the one before reaches out to it, so that the trace
// is unbroken without drawing into a neighbour's column.
void DrawTrace(QPainter& painter, const QRect& area, const ValueAxis& axis,
               const RecordEnvelope& envelope, int channel) {
  painter.setPen(TraceColor(channel));
  const int columns = envelope.columns;
  if (columns == 0) return;
  if (columns < area.width()) {
    // Fewer records than pixel columns: a line through the records.
    QPolygon line;
    for (int x = 0; x < columns; ++x) {
      const int px =
          area.left() + static_cast<int>(std::lround(
                            columns == 1 ? 0.0 : x * (area.width() - 1.0) / (columns - 1)));
      line << QPoint(px, axis.Row(envelope.Low(channel, x)));
    }
    if (columns == 1) {
      painter.drawPoint(line.front());
    } else {
      painter.drawPolyline(line);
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
    painter.drawLine(area.left() + x, axis.Row(low), area.left() + x, axis.Row(high));
  }
}

}  // namespace

QColor TraceColor(int channel) {
  static const QColor colors[3] = {QColor(31, 90, 180), QColor(190, 50, 40), QColor(30, 130, 60)};
  return colors[std::clamp(channel, 0, 2)];
}

PlotLayout LayOut(QSize size, int samples, qreal scale) {
  const Metrics m(scale);
  PlotLayout layout;
  samples = std::clamp(samples, 1, 3);
  layout.title = QRect(m.leftMargin, 0, size.width() - m.leftMargin - m.rightMargin, m.titleHeight);
  const int width = std::max(1, size.width() - m.leftMargin - m.rightMargin);
  const int room = size.height() - m.titleHeight - m.bottomMargin - (samples - 1) * m.panelGap;
  const int height = std::max(1, room / samples);
  for (int c = 0; c < samples; ++c) {
    layout.panels.emplace_back(m.leftMargin, m.titleHeight + c * (height + m.panelGap), width,
                               height);
  }
  return layout;
}

std::string PlotTitle(const std::string& path, const RecordFileFacts& facts) {
  const std::size_t cut = platform::LastSeparator(path);
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  return name + "    station " + facts.station + "    " + StampText(facts.stamps) + "    " +
         std::to_string(facts.samples) + (facts.samples == 1 ? " sample" : " samples") +
         " per record    " + std::to_string(facts.records) +
         (facts.records == 1 ? " record" : " records");
}

QImage DrawPlot(const std::string& title, const RecordEnvelope& envelope, QSize size, qreal scale) {
  const Metrics m(scale);
  QImage image(size, QImage::Format_RGB32);
  image.fill(kBackground);
  const PlotLayout layout = LayOut(size, envelope.samples, scale);
  QPainter painter(&image);
  painter.setFont(PlotFont(m));
  painter.setPen(kFrame);
  // Bytes that are not UTF-8 (a station is any five bytes) show as replacement characters.
  painter.drawText(layout.title, Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(title));

  std::vector<ValueAxis> axes;
  for (int c = 0; c < envelope.samples; ++c) {
    const QRect& panel = layout.panels[static_cast<std::size_t>(c)];
    axes.emplace_back(envelope.channelLow[c], envelope.channelHigh[c], panel);
    DrawValueAxis(painter, panel, axes.back(), m);
  }
  DrawRecordAxis(painter, layout, envelope.records, m);
  for (int c = 0; c < envelope.samples; ++c) {
    const QRect& panel = layout.panels[static_cast<std::size_t>(c)];
    DrawTrace(painter, panel, axes[static_cast<std::size_t>(c)], envelope, c);
    DrawChannelName(painter, panel, c, m);
    painter.setPen(kFrame);
    painter.setBrush(Qt::NoBrush);
    // The frame sits just outside the data area, which keeps every pixel column for the trace.
    painter.drawRect(panel.adjusted(-1, -1, 0, 0));
  }
  return image;
}

PlotResult PlotRecordFile(const std::string& path, QSize size, platform::System& system,
                          qreal scale) {
  PlotResult result;
  RecordFileFacts facts;
  const int readError = ReadRecordFile(path, facts, system);
  if (readError < 0 || !facts.IsRecordFile()) {
    result.error = readError < 0 ? CannotReadText(readError) : facts.WhyNotRecordFile();
    return result;
  }
  const PlotLayout layout = LayOut(size, facts.samples, scale);
  RecordEnvelope envelope;
  int error = 0;
  const auto compute = [&] {
    error = ComputeEnvelope(path, facts.samples, layout.Columns(), envelope, system);
  };
  // The records are read while the font database wakes up, which takes a while the first time.
  platform::TaskGroup reader;
  reader.Run(compute);
  QFontMetrics(PlotFont(Metrics(scale))).horizontalAdvance(QStringLiteral("0123456789 record"));
  reader.Wait();
  if (error < 0) {
    result.error = platform::ErrorText(error);
    return result;
  }
  RecordFileFacts shown = facts;
  // The records as read: the file may have grown or shrunk since its header was read.
  shown.records = envelope.records;
  result.image = DrawPlot(PlotTitle(path, shown), envelope, size, scale);
  return result;
}

ImageFormat ImageFormatOf(const std::string& path) {
  const std::size_t point = path.rfind('.');
  if (point == std::string::npos || point < platform::LastSeparator(path) + 1) {
    return ImageFormat::None;
  }
  std::string ending = path.substr(point + 1);
  std::transform(ending.begin(), ending.end(), ending.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  if (ending == "png") return ImageFormat::Png;
  if (ending == "jpg" || ending == "jpeg") return ImageFormat::Jpeg;
  return ImageFormat::None;
}

std::string SaveImage(const QImage& image, const std::string& path, platform::System& system) {
  std::string bytes;
  switch (ImageFormatOf(path)) {
    case ImageFormat::Png:
      bytes = EncodePng(image);
      break;
    case ImageFormat::Jpeg: {
      QByteArray encoded;
      QBuffer buffer(&encoded);
      buffer.open(QIODevice::WriteOnly);
      // Quality 90: the thin traces stay sharp.
      if (image.save(&buffer, "JPEG", 90)) {
        bytes.assign(encoded.constData(), static_cast<std::size_t>(encoded.size()));
      }
      break;
    }
    case ImageFormat::None:
      return "Cannot write " + path + ": the name must end in .png, .jpg or .jpeg.";
  }
  if (bytes.empty()) return "Cannot encode the image.";

  // What stands under the name is replaced only when it is a file the user may write.
  const std::string refusal = platform::WhyNotReplaceable(system, path);
  if (!refusal.empty()) return "Cannot write " + path + ": " + refusal + ".";
  const int error = platform::WriteFileAtomically(system, path, bytes);
  if (error < 0) return "Cannot write " + path + ": " + platform::ErrorText(error) + ".";
  return {};
}

}  // namespace tidewell::plot
