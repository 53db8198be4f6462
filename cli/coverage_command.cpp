// tidewell-cli coverage: where the files below a folder have data, and where they have gaps and
// overlaps, from the record files' headers and the miniSEED records' headers.
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <tuple>

#include "batch/coverage.h"
#include "batch/mseed_settings.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/coverage_format.h"
#include "cli/escaped_name.h"
#include "cli/standard_output.h"
#include "engine/stamp_time.h"
#include "platform/console.h"
#include "platform/path.h"

namespace tidewell::cli {

namespace {

// Says a usage error and gives its status.
int Usage(const std::string& text) {
  std::fprintf(stderr, "tidewell-cli: %s\n", text.c_str());
  return kExitUsage;
}

// The command line of coverage as typed.
struct CoverageArguments {
  std::string rateText, toleranceText, startText, endText, format = "table", image, source;
};

// The command line of coverage on app, bound to the arguments it fills.
void DefineCoverage(CLI::App& app, CoverageArguments& a) {
  app.description(
      "Tells where the files below SOURCE have data, and where they have gaps and overlaps: a "
      "line per stream with its first start, last end, files, gaps, overlaps and availability "
      "(the time covered, overlapped time counted once, over its window), then its gaps and "
      "overlaps. Files named like record files (*.r00 to *.r99) are record files: the station "
      "is their stream, their stamps their start, and their whole records over --sample-rate "
      "their length. Any other file that begins with a miniSEED record is read as miniSEED, record "
      "headers only: its streams are NET.STA.LOC.CHA. Anything else is passed over and counted.");

  app.add_option("--sample-rate", a.rateText,
                 "The record files' samples per second (required when SOURCE holds record files)")
      ->type_name("HZ");
  app.add_option("--tolerance", a.toleranceText,
                 "The widest break between one span's end and the next one's start that is no "
                 "gap or overlap (default: half a sample period, and at least 1 for record "
                 "files, whose stamps count whole seconds)")
      ->type_name("SECONDS");
  app.add_option("--start", a.startText,
                 "The window's start (ISO 8601, UTC: 2024-05-17 or 2024-05-17T12:00:00): data "
                 "before it is cut, time missing after it is a gap")
      ->type_name("TIME");
  app.add_option("--end", a.endText,
                 "The window's end: data after it is cut, time missing before it is a gap")
      ->type_name("TIME");
  app.add_option("--format", a.format,
                 "table (for people; at most 20 gaps and overlaps a stream, longest first), csv "
                 "(RFC 4180) or json (JSON Lines)")
      ->type_name("table|csv|json")
      ->check(CLI::IsMember({"table", "csv", "json"}).description(""));
  app.add_option("--plot", a.image,
                 "Draw the coverage as a PNG image too: a row per stream, gaps in a colour that "
                 "deepens with their length, overlaps in one of their own")
      ->type_name("IMAGE.png");
  app.add_option("SOURCE", a.source, "Folder to search")->type_name("FOLDER")->required();
  app.footer(
      "Exit status: 0 when every file was read, 1 when some were problems (a record file's "
      "stamps that are no time, a miniSEED record cut short, a file that cannot be read) or the "
      "image was not written, 2 for a usage error or a source that is not a folder.");
}

}  // namespace

namespace {

// Reads the options into `options`: the usage error's status, or nothing when they are sound.
std::optional<int> CheckCoverage(const CoverageArguments& a, CoverageOptions& options) {
  if (!a.rateText.empty() &&
      (!ParseDecimal(a.rateText, options.recordFileRate) || options.recordFileRate <= 0)) {
    return Usage(
        "--sample-rate must be a positive number of samples per second (such as 100 or "
        "0.5): " +
        a.rateText);
  }
  double tolerance = 0;
  if (!a.toleranceText.empty()) {
    if (!ParseDecimal(a.toleranceText, tolerance) || tolerance > 1e9) {
      return Usage("--tolerance must be a number of seconds (such as 1 or 0.005): " +
                   a.toleranceText);
    }
    options.tolerance = std::llround(tolerance * static_cast<double>(kMicroseconds));
  }
  for (auto [text, into, name] : {std::tuple{&a.startText, &options.start, "--start"},
                                  std::tuple{&a.endText, &options.end, "--end"}}) {
    if (text->empty()) continue;
    std::int64_t micros = 0;
    if (!ParseIsoTime(*text, micros)) {
      return Usage(std::string(name) +
                   " must be a time in ISO 8601, UTC, such as 2024-05-17 or "
                   "2024-05-17T12:00:00: " +
                   *text);
    }
    *into = micros;
  }
  if (options.start && options.end && *options.end <= *options.start) {
    return Usage("--end must come after --start");
  }
  if (a.source.empty()) return Usage("The source path is empty.");
  return std::nullopt;
}

// Prints the coverage in the format asked for, its problems on standard error with the table;
// the exit status.
int PrintCoverage(const Coverage& coverage, const std::string& format) {
  if (format == "table") {
    const bool terminal = platform::IsTerminal(platform::Stream::Error);
    for (const CoverageProblem& problem : coverage.problems) {
      const std::string message = terminal ? EscapedName(problem.message) : problem.message;
      std::fprintf(stderr, "tidewell-cli: %s\n", message.c_str());
    }
  }
  // A write that does not get through is told at the end, by CloseStandardOutput.
  PrintOutput(format == "csv"    ? FormatCoverageCsv(coverage)
              : format == "json" ? FormatCoverageJson(coverage)
                                 : FormatCoverageTable(coverage));
  return coverage.problems.empty() ? kExitOk : kExitNotAllDone;
}

}  // namespace

int RunCoverage(int argc, char** argv, const CoveragePicture& picture) {
  CoverageArguments a;
  CLI::App app{"", "tidewell-cli coverage"};
  DefineCoverage(app, a);
  if (const std::optional<int> ended = ParseCommandLine(app, argc, argv)) return *ended;
  CoverageOptions options;
  if (const std::optional<int> refused = CheckCoverage(a, options)) return *refused;
  // Only the drawing program loads the toolkit, so it runs the whole command.
  if (!a.image.empty() && !picture.draw) return picture.handOver();
  // A path typed without any separator names a folder here; messages name it as it was typed.
  std::string source = a.source;
  if (!platform::HasSeparator(source)) source = platform::InCurrentFolder(source);

  Coverage coverage;
  if (!MeasureCoverage(source, options, coverage)) {
    SayWhyNotAFolder(a.source);
    return kExitUsage;
  }
  if (coverage.totals.recordFiles > 0 && options.recordFileRate <= 0) {
    return Usage(a.source + " holds record files: --sample-rate HZ gives their samples per second");
  }
  int status = PrintCoverage(coverage, a.format);
  if (!a.image.empty()) {
    const std::string error = picture.draw(coverage, a.source, a.image);
    if (!error.empty()) {
      std::fprintf(stderr, "tidewell-cli: %s\n", error.c_str());
      status = kExitNotAllDone;
    }
  }
  return status;
}

void DescribeCoverage(const std::function<void(const CLI::App&)>& look) {
  CoverageArguments a;
  CLI::App app{"", "tidewell-cli coverage"};
  DefineCoverage(app, a);
  look(app);
}

}  // namespace tidewell::cli
