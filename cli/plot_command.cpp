// tidewell-cli plot: a quick look at a record file, one panel per channel, as a PNG or JPEG image.
// It runs as the program tidewell-plot, which tidewell-cli starts in its place.
#include <CLI/CLI.hpp>
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "plot/record_plot.h"

namespace tidewell::cli {

namespace {

// Qt's own notes (such as a missing runtime folder) mean nothing to the user of a command that
// draws on an image: only its fatal errors are let through.
void QuietQtMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtCriticalMsg || type == QtFatalMsg) {
    std::fprintf(stderr, "tidewell-cli: %s\n", message.toLocal8Bit().constData());
  }
}

}  // namespace

int RunPlot(int argc, char** argv) {
  CLI::App app{
      "Draws a record file as a PNG or JPEG image: one panel per channel, each pixel column "
      "spanning the least to the greatest sample of the records it covers.",
      "tidewell-cli plot"};
  std::string recordFile;
  std::string image;
  int width = plot::kDefaultWidth;
  int height = plot::kDefaultHeight;
  app.add_option("RECORDFILE", recordFile, "The record file to draw")->required();
  app.add_option("-o,--output", image, "The image to write: IMAGE.png, or .jpg or .jpeg for JPEG")
      ->type_name("IMAGE")
      ->required();
  app.add_option("--width", width, "Image width in pixels")
      ->capture_default_str()
      ->transform(PlainDecimal())
      ->check(CLI::Range(plot::kMinimumSize.width(), plot::kMaximumSize.width()));
  app.add_option("--height", height, "Image height in pixels")
      ->capture_default_str()
      ->transform(PlainDecimal())
      ->check(CLI::Range(plot::kMinimumSize.height(), plot::kMaximumSize.height()));
  app.footer("Exit status: 0 when the image is written, 1 when it is not, 2 for a usage error.");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return ParseFailed(app, error);
  }

  if (plot::ImageFormatOf(image) == plot::ImageFormat::None) {
    std::fprintf(stderr, "tidewell-cli: -o %s: the image's name must end in .png, .jpg or .jpeg\n",
                 image.c_str());
    return kExitUsage;
  }

  // Text needs Qt's font database, which needs an application object; no display is used.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  qInstallMessageHandler(QuietQtMessages);
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QGuiApplication qt(qtArgc, qtArgv);

  const plot::PlotResult plotted = plot::PlotRecordFile(recordFile, QSize(width, height));
  if (!plotted.error.empty()) {
    std::fprintf(stderr, "tidewell-cli: %s: %s\n", recordFile.c_str(), plotted.error.c_str());
    return kExitNotAllDone;
  }
  const std::string error = plot::SaveImage(plotted.image, image);
  if (!error.empty()) {
    std::fprintf(stderr, "tidewell-cli: %s\n", error.c_str());
    return kExitNotAllDone;
  }
  return kExitOk;
}

}  // namespace tidewell::cli
