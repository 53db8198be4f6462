// tidewell-cli plot: a quick look at a record file, one panel per channel, as a PNG or JPEG image.
// It runs as the program tidewell-plot, which tidewell-cli starts in its place.
#include <CLI/CLI.hpp>
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/plot_options.h"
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
  PlotArguments a;
  CLI::App app{"", "tidewell-cli plot"};
  DefinePlot(app, a);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return ParseFailed(app, error);
  }
  const std::string& image = a.image;
  const std::string& recordFile = a.recordFile;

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

  const plot::PlotResult plotted = plot::PlotRecordFile(recordFile, QSize(a.width, a.height));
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
