// tidewell-cli: converts every record file below a source folder into text files below a
// destination folder, on a terminal or in a script; lists and plots record files too.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "batch/file_selection.h"
#include "batch/messages.h"
#include "batch/parallel_batch.h"
#include "batch/report.h"
#include "batch/sds_plan.h"
#include "cli/commands.h"
#include "cli/mseed_arguments.h"
#include "cli/standard_output.h"
#include "cli/terminal_host.h"
#include "platform/console.h"
#include "platform/output_file.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/work_pool.h"

namespace {

constexpr int kAllConverted = 0;
// Also the status when every found file was converted but a path of --files-from was refused or
// the report could not be finished.
constexpr int kSomeNotConverted = 1;
constexpr int kUsageOrPathError = 2;
// At most this many conversions at once: each holds a temporary file in the making.
constexpr unsigned kMaxJobs = 64;

// A path typed without any separator names a folder here; "./" makes that explicit.
std::string WithSeparator(const std::string& path) {
  // An empty path stays empty and does not become the current folder. "a/b" has a separator and is
  // kept as typed, while "data" goes through InCurrentFolder.
  return path.empty() || tidewell::platform::HasSeparator(path)
             ? path
             : tidewell::platform::InCurrentFolder(path);
}

}  // namespace

// The whole of a file, or of standard input for "-"; false with errno's text in error.
bool tidewell::cli::ReadAll(const std::string& path, std::string& text, std::string& error) {
  // A negative result is an error that ErrorText can put into words; on success error is left as
  // the caller had it.
  const int result = tidewell::platform::ReadToEnd(path, text);
  if (result < 0) error = tidewell::platform::ErrorText(result);
  return result == 0;
}

// Why a source that is not a folder gave no files: the system's reason, or that it is a file.
std::string tidewell::cli::CheckShard(const std::string& text) {
  // Works as a CLI11 validator: an empty string accepts the value, any other text is the refusal
  // shown to the user. "0/4" to "3/4" pass and "4/4" does not. The parsed shard is dropped here,
  // and RunConvert parses the same text again once the command line is accepted.
  tidewell::Shard shard;
  return tidewell::ParseShard(text, shard) ? std::string() : "must be K/N with 0 <= K < N";
}

// Asks for the identity of source only to learn the reason: an error is printed as the system
// words it, and success means that something exists there which is not a folder. RunConvert passes
// the source as it was typed, so the message does not show a "./" the user never wrote.
void tidewell::cli::SayWhyNotAFolder(const std::string& source) {
  tidewell::platform::FileId id;
  const int error = tidewell::platform::RealSystem().Identify(source, id);
  if (error != 0) {
    std::fprintf(stderr, "tidewell-cli: %s: %s\n", source.c_str(),
                 tidewell::platform::ErrorText(error).c_str());
  } else {
    std::fprintf(stderr, "tidewell-cli: %s is not a folder\n", source.c_str());
  }
}

// Goes from the cheap checks to the costly work: parse and check the options, read the list, set
// up the report, find the files, convert them, finish the report. The returns of kUsageOrPathError
// all come before RunParallelBatch, so that status means no conversion was begun. Keep new usage
// checks above that call.
int tidewell::cli::RunConvert(int argc, char** argv) {
  CLI::App app{
      "Converts the record files below SOURCE into text files below DESTINATION, in the\n"
      "same folder layout.\n\n"
      "Record files are named with r or R and two digits first after the last point of\n"
      "the name (or at its start, when it has no point): a.r150, c.R07x and r15 are\n"
      "record files; a.r1 and a.r15.bak are not. Names beginning with a point are\n"
      "passed over, and so is a file without the signature HEADER1.\n\n"
      "Exit status: 0 all converted (or kept by --skip-existing), 1 some not, 2 usage or\n"
      "path error, 130 a second Ctrl-C, 143 terminated.",
      "tidewell-cli"};
  app.footer(
      "Other commands:\n"
      "  tidewell-cli list [--format table|csv|json] SOURCE   what each record file holds\n"
      "  tidewell-cli plot RECORDFILE -o IMAGE.png           a quick-look plot of one file\n"
      "Each has its own --help. A source folder named list, plot or convert is written ./list.\n");
  app.set_version_flag("--version", "tidewell-cli " TIDEWELL_VERSION);
  tidewell::cli::TerminalOptions options;
  bool overwrite = false;
  bool skipExisting = false;
  bool sync = false;
  bool nullSeparated = false;
  // The default is clamped by hand because CLI11 runs the Range check below only on a typed value.
  // With 128 threads the default is 64, and a count of 0 would become 1.
  unsigned jobs = std::clamp(tidewell::platform::WorkPool::Shared().Threads(), 1u, kMaxJobs);
  std::string shardText;
  std::string filesFrom;
  std::string reportPath;
  auto* overwriteFlag =
      app.add_flag("--overwrite", overwrite, "Replace existing text files without asking");
  app.add_flag("--skip-existing", skipExisting,
               "Keep existing text files without asking and go on; they count as done")
      ->excludes(overwriteFlag);
  app.add_flag("-q,--quiet", options.quiet, "Print only the counts and messages, no file names");
  app.add_option("-j,--jobs", jobs,
                 "Convert N files at once (default: the number of cores; 1 keeps the order)")
      ->transform(tidewell::cli::PlainDecimal())
      ->check(CLI::Range(1u, kMaxJobs))
      ->type_name("N");
  // A path whose hash is 10 belongs to share 2/4, as 10 modulo 4 is 2. Runs with the same N and
  // each K from 0 to N - 1 therefore divide the files among them without overlap.
  app.add_option("--shard", shardText,
                 "Convert only share K of N: the files whose path below SOURCE hashes to K "
                 "(64-bit FNV-1a, modulo N); with --layout sds, whose station code does, so "
                 "that each station's day files are one share's (shares beyond the number of "
                 "stations have nothing to do)")
      ->type_name("K/N")
      ->check(tidewell::cli::CheckShard, "");
  app.add_option("--files-from", filesFrom,
                 "Convert the files listed in FILE ('-': standard input), one path a line, "
                 "absolute or relative to SOURCE, instead of searching SOURCE")
      ->type_name("FILE");
  app.add_flag("-0,--null", nullSeparated, "The paths of --files-from end with NUL, not newline");
  app.add_option("--report", reportPath,
                 "Write a JSON Lines report of every file and the totals to FILE ('-': standard "
                 "output, the other lines then going to standard error)")
      ->type_name("FILE");
  app.add_flag("--sync", sync,
               "Flush each text file and its folder to stable storage before going on (with "
               "--layout sds, each day file before its record file counts as converted)");
  tidewell::cli::MseedArguments mseedArguments;
  // Taken as free text here; the accepted names are checked after parsing, so that the refusal has
  // the program's own wording.
  app.add_option("--format", mseedArguments.format,
                 "text (the default) or mseed: miniSEED 2.4, one trace per channel, with the "
                 "start from the header's stamps")
      ->type_name("FORMAT");
  // Not marked as required for CLI11, since only mseed needs it. The option's pointer is kept to
  // ask later whether it was typed.
  auto* rateOption = app.add_option("--sample-rate", mseedArguments.sampleRate,
                                    "mseed: samples per second of every channel (required)")
                         ->type_name("HZ");
  // These have defaults, so their values cannot tell whether they were typed: "--network XX"
  // leaves the same text as no option at all. The pointers are kept to count the uses instead.
  std::vector<CLI::Option*> mseedOptions = {
      app.add_option("--network", mseedArguments.network,
                     "mseed: the network code, upper-cased (default XX: no registered network)")
          ->type_name("NN"),
      app.add_option("--location", mseedArguments.location,
                     "mseed: the location code, upper-cased (default empty)")
          ->type_name("LL"),
      app.add_option("--channels", mseedArguments.channels,
                     "mseed: a channel code per channel in the record's sample order, no two "
                     "alike, upper-cased (default: the FDSN band code for the rate, H, then "
                     "Z, N, E)")
          ->type_name("C1[,C2[,C3]]"),
      app.add_option("--record-length", mseedArguments.recordLength,
                     "mseed: bytes per miniSEED record, 512 or 4096 (default)")
          ->type_name("BYTES"),
      app.add_option("--layout", mseedArguments.layout,
                     "mseed: mirror (a NAME.mseed where the text would be; the default) or sds "
                     "(day files of an SDS archive below DESTINATION)")
          ->type_name("LAYOUT")};
  app.add_option("SOURCE", options.source, "Folder to search for record files")->required();
  app.add_option("DESTINATION", options.destination, "Folder to write the text files into")
      ->required();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11 reports --help and --version as a ParseError too. Its exit prints the text and returns
    // 0 for those; its other codes are all turned into the one status for usage errors.
    const int status = app.exit(error);
    return status == 0 ? 0 : kUsageOrPathError;
  }
  // Has to come before MakeMseedOptions, which takes a name it does not find for text and returns
  // no problem. The SDS archive is not a name of its own here: it is reached by --format mseed
  // --layout sds.
  if (mseedArguments.format != "text" && mseedArguments.format != "mseed") {
    std::fprintf(stderr, "tidewell-cli: --format must be text or mseed: %s\n",
                 mseedArguments.format.c_str());
    return kUsageOrPathError;
  }
  mseedArguments.rateGiven = rateOption->count() > 0;
  // One typed option is enough, even with its default value, for MakeMseedOptions to refuse it
  // beside --format text.
  for (const CLI::Option* given : mseedOptions) mseedArguments.otherGiven |= given->count() > 0;
  tidewell::FormatId outputFormat = tidewell::FormatId::Text;
  auto mseed = std::make_shared<tidewell::MseedOptions>();
  // Sets outputFormat as well as the options: with --layout sds it becomes SdsArchive, which later
  // decides how the shares are formed.
  const std::string mseedProblem =
      tidewell::cli::MakeMseedOptions(mseedArguments, outputFormat, *mseed);
  if (!mseedProblem.empty()) {
    std::fprintf(stderr, "tidewell-cli: %s\n", mseedProblem.c_str());
    return kUsageOrPathError;
  }
  if (nullSeparated && filesFrom.empty()) {
    std::fprintf(stderr, "tidewell-cli: -0 applies to --files-from only\n");
    return kUsageOrPathError;
  }
  tidewell::Shard shard;
  // The result needs no check, as CheckShard accepted this same text during parsing. Without
  // --shard, the default Shard stays in use for the selection and the report.
  if (!shardText.empty()) tidewell::ParseShard(shardText, shard);

  // The list is read before anything is written, so that a list that cannot be read costs nothing.
  std::vector<std::string> listed;
  if (!filesFrom.empty()) {
    std::string text, error;
    if (!ReadAll(filesFrom, text, error)) {
      std::fprintf(stderr, "tidewell-cli: cannot read %s: %s\n", filesFrom.c_str(), error.c_str());
      return kUsageOrPathError;
    }
    listed = tidewell::SplitList(text, nullSeparated ? '\0' : '\n');
  }

  // With --report -, the report takes standard output and the lines printed there go to standard
  // error instead.
  std::FILE* reportStream = nullptr;
  using tidewell::platform::IsTerminal;
  using tidewell::platform::Stream;
  // Must be asked before SeparateStandardOutput, because afterwards standard output no longer
  // leads to where the report goes.
  options.reportOnTerminal = reportPath == "-" && IsTerminal(Stream::Output);
  if (reportPath == "-") {
    int error = 0;
    reportStream = tidewell::platform::SeparateStandardOutput(error);
    if (reportStream == nullptr) {
      std::fprintf(stderr, "tidewell-cli: cannot write the report to standard output: %s\n",
                   tidewell::platform::ErrorText(error).c_str());
      return kUsageOrPathError;
    }
  }

  // Kept for SayWhyNotAFolder, before WithSeparator changes the source.
  const std::string typedSource = options.source;
  options.source = WithSeparator(options.source);
  options.destination = WithSeparator(options.destination);
  // A question needs a terminal to be shown on and one to be answered from. With --files-from -
  // standard input has already been read to its end as the list, so no answer could come from it.
  options.interactive = IsTerminal(Stream::Input) && IsTerminal(Stream::Error) && filesFrom != "-";
  options.progressBar = !options.quiet && IsTerminal(Stream::Error);
  // Asked after the report has taken standard output, so this tells where the ordinary lines go
  // now, not where the report goes.
  options.outputIsTerminal = IsTerminal(Stream::Output);
  options.errorIsTerminal = IsTerminal(Stream::Error);

  tidewell::ConverterState state;
  // Gives the answer in advance, so that the conversion starts with Yes already chosen for
  // existing files.
  if (overwrite) state.nOverwriteAnswer = tidewell::OverwriteAnswer::Yes;
  tidewell::cli::TerminalHost host(options);
  // Filled by selection.list during the search, then read by finishReport and by the exit status.
  // The lambdas hold it by reference, so it must outlive the search.
  std::vector<tidewell::RefusedPath> refused;
  tidewell::FileSelection selection;
  if (!filesFrom.empty()) {
    // Set only with --files-from; otherwise list stays unset and the source folder is searched.
    selection.list = [&](const std::string& source) {
      tidewell::ListedFiles files = tidewell::ResolveListedFiles(listed, source);
      refused = std::move(files.refused);
      // Each share says only its own refused paths, so that N runs say each once.
      tidewell::KeepShard(refused, shard);
      for (const auto& path : refused) {
        // A terminal gets the name escaped by the host.
        const std::string given =
            options.errorIsTerminal ? path.given : tidewell::cli::ShownPath(path.given);
        host.Message("tidewell-cli: " + given + ": " + path.reason + ", not converted");
      }
      return std::move(files.files);
    };
  }
  // Chosen by the final output format: an SDS day file may take data from several record files, so
  // sharing by path could let two runs write the same day file.
  selection.keep = [&](std::vector<std::string>& files, const std::string& source) {
    if (outputFormat == tidewell::FormatId::SdsArchive) {
      tidewell::KeepSdsShard(files, source, shard);
    } else {
      tidewell::KeepShard(files, source, shard);
    }
  };
  tidewell::cli::InstallSignalHandlers();

  tidewell::Report report;
  if (reportStream != nullptr) {
    report.OpenStream(reportStream);
    host.SetReport(&report);
  } else if (!reportPath.empty()) {
    // Checked before anything is converted: a run is not spent on a report that cannot be written.
    std::string refusal =
        tidewell::platform::WhyNotReplaceable(tidewell::platform::RealSystem(), reportPath);
    // The report is opened only if the first check found nothing. Either failure ends up in
    // refusal, so both give the same message and status.
    const int error = refusal.empty() ? report.Open(reportPath) : 0;
    if (error < 0) refusal = tidewell::platform::ErrorText(error);
    if (!refusal.empty()) {
      std::fprintf(stderr, "tidewell-cli: cannot write the report %s: %s\n", reportPath.c_str(),
                   refusal.c_str());
      return kUsageOrPathError;
    }
    host.SetReport(&report);
  }
  // Adds the refused paths, which never reach the conversion, and then closes the report with the
  // totals and the share, such as "2/4" for index 2 and count 4. True also when no report was
  // asked for, so callers can treat it as success.
  const auto finishReport = [&]() {
    if (reportPath.empty()) return true;
    for (const auto& path : refused) {
      report.Add({path.given, {}, tidewell::Outcome::Refused, 0, 0, path.reason});
    }
    const int error =
        report.Finish(options.source, options.destination,
                      std::to_string(shard.index) + "/" + std::to_string(shard.count));
    if (error == 0) return true;
    host.Message("tidewell-cli: cannot write the report " + reportPath + ": " +
                 tidewell::platform::ErrorText(error));
    return false;
  };

  // Runs selection.list and selection.keep, so refused has its final content only after this call.
  tidewell::FoundFiles found =
      tidewell::FindRecordFiles(options.source, options.destination, selection);
  switch (found.result) {
    case tidewell::FindResult::Rejected:
      host.Message(found.rejection);
      return kUsageOrPathError;
    case tidewell::FindResult::NotAFolder:
      host.Status(tidewell::FoundText(0));
      SayWhyNotAFolder(typedSource);
      return kUsageOrPathError;
    case tidewell::FindResult::NothingFound:
      host.Status(tidewell::FoundText(0));
      // finishReport stands first in the condition so that it runs even when refused paths already
      // decide the status. An empty folder or share counts as success.
      return finishReport() && refused.empty() ? kAllConverted : kSomeNotConverted;
    case tidewell::FindResult::Found:
      break;
  }
  state.szSourcePath = options.source;
  state.szDestinationPath = options.destination;
  state.vecFiles = std::move(found.files);
  host.Status(tidewell::FoundText(state.vecFiles.size()));

  tidewell::BatchOptions batch;
  batch.jobs = jobs;
  batch.keepExisting = skipExisting;
  batch.sync = sync;
  batch.format = {outputFormat, mseed};
  host.SetFiles(state.vecFiles.size());
  const tidewell::BatchCounts counts = tidewell::RunParallelBatch(state, host, batch);
  if (counts.kept > 0) {
    host.Status(std::to_string(counts.kept) + " existing text file(s) kept");
  }
  host.Status(tidewell::ConvertedText(counts.converted, state.vecFiles.size()));
  // Called on its own line, not inside the condition below, where an earlier false would skip it
  // and leave the report unfinished.
  const bool reportWritten = finishReport();
  // Kept files count as done: 7 converted and 3 kept of 10 is complete, while 6 and 3 gives
  // kSomeNotConverted.
  const bool allDone = counts.converted + counts.kept == state.vecFiles.size();
  return allDone && refused.empty() && reportWritten ? kAllConverted : kSomeNotConverted;
}

namespace {

// The plot lives in a program of its own, tidewell-plot, so that only `plot` loads Qt: every other
// command starts as fast and as small as before. It is looked for beside this program (in the
// build), then where it is installed (../libexec/tidewell).
int StartPlotProgram(int argc, char** argv) {
#ifdef TIDEWELL_HAVE_PLOT
  const std::string folder = tidewell::platform::ProgramFolder();
  // The argument list must end with a null pointer, which a copy of the argc words alone would
  // lack.
  std::vector<char*> args(argv, argv + argc);
  args.push_back(nullptr);
  for (const char* place : {"tidewell-plot", TIDEWELL_INSTALLED_PLOT}) {
    // Returns only if the program could not be started, so the loop goes on to the next place and,
    // after the last, to the message below.
    tidewell::platform::RunInstead(folder + place, args.data());
  }
  std::fprintf(stderr,
               "tidewell-cli: the plot command is not installed (tidewell-plot is missing)\n");
#elif defined(_WIN32)
  (void)argc;
  (void)argv;
  std::fprintf(stderr, "tidewell-cli: the plot is not available on this build (Windows)\n");
#else
  (void)argc;
  (void)argv;
  std::fprintf(stderr,
               "tidewell-cli: this build has no plot command (it was built without QtGui)\n");
#endif
  return tidewell::cli::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  // UTF-8 arguments and console text, whatever the system's code page.
  tidewell::platform::ProgramArguments arguments(argc, argv);
  // From here on the converted arguments replace the system's. The object they come from lives
  // until main ends, as run reads them.
  argc = arguments.Count();
  argv = arguments.Values();
  tidewell::platform::PrepareConsole();
  // The first word may name a command; without one, the arguments are a conversion's.
  const std::string command = argc > 1 ? argv[1] : "";
  const auto run = [&] {
    // Dropping the program's name puts the command word in its place as argv[0], which the parser
    // skips. So "tidewell-cli convert list out" converts a folder named list, and does not run the
    // list command.
    if (command == "convert") return tidewell::cli::RunConvert(argc - 1, argv + 1);
    if (command == "list") return tidewell::cli::RunList(argc - 1, argv + 1);
    if (command == "plot") return StartPlotProgram(argc - 1, argv + 1);
    return tidewell::cli::RunConvert(argc, argv);
  };
  // The command's status passes through CloseStandardOutput, which has the last word on the exit
  // status.
  return tidewell::cli::CloseStandardOutput(run());
}
