// tidewell-cli plot: a quick look at a record file, one panel per channel, as a PNG or JPEG image;
// and coverage with its picture. They run as the program tidewell-plot, which tidewell-cli starts
// in its place.
#include <CLI/CLI.hpp>
#include <QGuiApplication>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "batch/coverage.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/plot_options.h"
#include "plot/coverage_plot.h"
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

// Text needs Qt's font database, which needs an application object; no display is used.
QGuiApplication* StartQt(char* program) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  qInstallMessageHandler(QuietQtMessages);
  static int qtArgc = 1;
  static char* qtArgv[] = {program, nullptr};
  return new QGuiApplication(qtArgc, qtArgv);
}

}  // namespace

int RunCoverageWithPicture(int argc, char** argv) {
  CoveragePicture picture;
  picture.draw = [&](const Coverage& coverage, const std::string& source,
                     const std::string& image) {
    const std::unique_ptr<QGuiApplication> qt(StartQt(argv[0]));
    // Qt takes the user's locale; the numbers of the picture's text are written as C writes them.
    std::setlocale(LC_NUMERIC, "C");
    return plot::SaveImage(plot::DrawCoverage(coverage, plot::CoverageTitle(source, coverage)),
                           image);
  };
  return RunCoverage(argc, argv, picture);
}

int RunPlot(int argc, char** argv) {
  PlotArguments a;
  CLI::App app{"", "tidewell-cli plot"};
  DefinePlot(app, a);
  if (const std::optional<int> ended = ParseCommandLine(app, argc, argv)) return *ended;
  const std::string& image = a.image;
  const std::string& recordFile = a.recordFile;

  if (plot::ImageFormatOf(image) == plot::ImageFormat::None) {
    std::fprintf(stderr, "tidewell-cli: -o %s: the image's name must end in .png, .jpg or .jpeg\n",
                 image.c_str());
    return kExitUsage;
  }

  const std::unique_ptr<QGuiApplication> qt(StartQt(argv[0]));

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
