// tidewell-cli convert: every record file below a source folder converted into a file below a
// destination folder, in the same layout; its options read, checked, then the batch run.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "batch/file_selection.h"
#include "batch/messages.h"
#include "batch/parallel_batch.h"
#include "batch/report.h"
#include "batch/scan_folder.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/mseed_arguments.h"
#include "cli/terminal_host.h"
#include "platform/console.h"
#include "platform/output_file.h"
#include "platform/path.h"
#include "platform/system.h"
#include "platform/work_pool.h"

namespace tidewell::cli {

namespace {

// At most this many conversions at once: each holds a temporary file in the making.
constexpr unsigned kMaxJobs = 64;

// A path typed without any separator names a folder here; "./" makes that explicit.
std::string WithSeparator(const std::string& path) {
  return path.empty() || platform::HasSeparator(path) ? path : platform::InCurrentFolder(path);
}

// The command line of convert as typed.
struct ConvertArguments {
  TerminalOptions terminal;
  bool overwrite = false;
  bool skipExisting = false;
  bool sync = false;
  bool nullSeparated = false;
  unsigned jobs = std::clamp(platform::WorkPool::Shared().Threads(), 1u, kMaxJobs);
  std::string shardText;
  std::string filesFrom;
  std::string reportPath;
  MseedArguments mseed;
};

// A batch the checks found nothing wrong with, ready to run.
struct ConvertPlan {
  ConvertArguments arguments;
  std::string typedSource;  // SOURCE as typed, for the messages about it
  FormatId format = FormatId::Text;
  std::shared_ptr<MseedOptions> mseed = std::make_shared<MseedOptions>();
  Shard shard;
  std::vector<std::string> listed;    // the paths of --files-from
  std::string singleFile;             // a record file given as SOURCE, whose folder is the source
  std::FILE* reportStream = nullptr;  // standard output's own stream, for --report -
};

void DefineOutputOptions(CLI::App& app, ConvertArguments& a) {
  auto* overwrite =
      app.add_flag("--overwrite", a.overwrite, "Replace existing text files without asking");
  app.add_flag("--skip-existing", a.skipExisting,
               "Keep existing text files without asking and go on; they count as done")
      ->excludes(overwrite);
  app.add_flag("-q,--quiet", a.terminal.quiet,
               "Print only the counts and messages: no file names and no progress bar");
  app.add_option("-j,--jobs", a.jobs,
                 "Convert N files at once, 1 to " + std::to_string(kMaxJobs) +
                     " (default: the number of cores; 1 keeps the order)")
      ->transform(PlainDecimal())
      ->check(CLI::Range(1u, kMaxJobs).description(""))
      ->type_name("N");
  app.add_option("--shard", a.shardText,
                 "Convert only share K of N: the files whose path below SOURCE hashes to K "
                 "(64-bit FNV-1a, modulo N)")
      ->type_name("K/N")
      ->check(CheckShard, "");
  app.add_option("--files-from", a.filesFrom,
                 "Convert the files listed in FILE ('-': standard input), one path a line, "
                 "absolute or relative to SOURCE, instead of searching SOURCE")
      ->type_name("FILE");
  app.add_flag("-0,--null", a.nullSeparated, "The paths of --files-from end with NUL, not newline");
  app.add_option("--report", a.reportPath,
                 "Write a JSON Lines report of every file and the totals to FILE ('-': standard "
                 "output, the other lines then going to standard error)")
      ->type_name("FILE");
  app.add_flag("--sync", a.sync,
               "Flush each text file and its folder to stable storage before going on");
}

// The miniSEED options; the sample rate's is returned, the others' added to `others`.
CLI::Option* DefineMseedOptions(CLI::App& app, MseedArguments& m,
                                std::vector<CLI::Option*>& others) {
  std::string formats, names;
  for (const FormatEntry& entry : Formats()) {
    formats += std::string(formats.empty() ? "" : "; ") + entry.name + ": " + entry.help;
    names += std::string(names.empty() ? "" : "|") + entry.name;
  }
  app.add_option("--format", m.format, "What the record files become: " + formats)
      ->type_name(names);
  auto* rate = app.add_option("--sample-rate", m.sampleRate,
                              "mseed: samples per second of every channel (required)")
                   ->type_name("HZ");
  others = {
      app.add_option("--network", m.network,
                     "mseed: the network code, upper-cased (default XX: no registered network)")
          ->type_name("NN"),
      app.add_option("--location", m.location,
                     "mseed: the location code, upper-cased (default empty)")
          ->type_name("LL"),
      app.add_option("--channels", m.channels,
                     "mseed: a channel code per channel in the record's sample order, no two "
                     "alike, upper-cased (default: the FDSN band code for the rate, H, then "
                     "Z, N, E)")
          ->type_name("C1[,C2[,C3]]"),
      app.add_option("--record-length", m.recordLength,
                     "mseed: bytes per miniSEED record, 512 or 4096 (default)")
          ->type_name("512|4096"),
      app.add_option("--layout", m.layout,
                     "mseed: mirror (a NAME.mseed where the text would be; the default) or sds "
                     "(day files of an SDS archive below DESTINATION)")
          ->type_name("mirror|sds")};
  return rate;
}

// The command line of convert: its options, bound to the arguments they fill.
struct ConvertCommandLine {
  ConvertArguments arguments;
  CLI::App app{
      "Converts the record files below SOURCE into text files below DESTINATION, in the\n"
      "same folder layout.\n\n"
      "Record files are named with r or R and two digits first after the last point of\n"
      "the name (or at its start, when it has no point): a.r150, c.R07x and r15 are\n"
      "record files; a.r1 and a.r15.bak are not. Names beginning with a point are\n"
      "passed over, and so is a file without the signature HEADER1. A record file as\n"
      "SOURCE is converted alone, into DESTINATION.\n\n"
      "Exit status: 0 all converted (or kept by --skip-existing), 1 some not, 2 usage or\n"
      "path error, 130 a second Ctrl-C, 143 terminated.",
      "tidewell-cli"};
  CLI::Option* rate = nullptr;
  std::vector<CLI::Option*> mseedOptions;

  ConvertCommandLine() {
    app.footer(OtherCommands());
    app.set_version_flag("--version", "tidewell-cli " TIDEWELL_VERSION);
    DefineOutputOptions(app, arguments);
    rate = DefineMseedOptions(app, arguments.mseed, mseedOptions);
    app.add_option("SOURCE", arguments.terminal.source, "Folder to search for record files")
        ->type_name("FOLDER")
        ->required();
    app.add_option("DESTINATION", arguments.terminal.destination,
                   "Folder to write the text files into")
        ->type_name("FOLDER")
        ->required();
  }
};

// Reads the command line into a; an exit status when the command ends here (help, version or a
// usage error).
std::optional<int> ParseConvert(int argc, char** argv, ConvertArguments& a) {
  ConvertCommandLine line;
  if (const std::optional<int> ended = ParseCommandLine(line.app, argc, argv)) return *ended;
  a = line.arguments;
  a.mseed.rateGiven = line.rate->count() > 0;
  for (const CLI::Option* given : line.mseedOptions) a.mseed.otherGiven |= given->count() > 0;
  return std::nullopt;
}

// Says a usage error on standard error; its status.
int UsageError(const std::string& text) {
  std::fprintf(stderr, "tidewell-cli: %s\n", text.c_str());
  return kExitUsage;
}

// A record file as SOURCE is converted alone, as if its folder were the source: its output goes
// straight into DESTINATION. A status when it cannot be.
std::optional<int> TakeSingleFile(ConvertPlan& plan) {
  std::string& source = plan.arguments.terminal.source;
  const std::size_t cut = platform::LastSeparator(source);
  platform::FileId id;
  if (cut == std::string::npos || !IsRecordFileName(source.substr(cut + 1)) ||
      platform::RealSystem().Identify(source, id) != 0 || id.isFolder) {
    return std::nullopt;
  }
  if (!plan.arguments.filesFrom.empty()) {
    return UsageError("--files-from lists the files of a folder, and SOURCE is the record file " +
                      plan.typedSource);
  }
  // The scan's form of a path below a folder: the folder, one separator, the name; below the
  // root "/", "//" and the name, as the scan of "/" has it.
  plan.singleFile = cut == 0 ? source.substr(0, 1) + source : source;
  source = cut == 0 ? source.substr(0, 1) : source.substr(0, cut);
  return std::nullopt;
}

// Checks what the options ask for together, and reads the list of --files-from: a plan, or the
// status of a usage error when nothing is to be written.
std::optional<int> CheckConvert(ConvertArguments arguments, ConvertPlan& plan) {
  plan.arguments = std::move(arguments);
  ConvertArguments& a = plan.arguments;
  if (FindFormat(a.mseed.format) == nullptr) {
    return UsageError("--format must be " + FormatNames(" or ") + ": " + a.mseed.format);
  }
  if (const std::string problem = MakeMseedOptions(a.mseed, plan.format, *plan.mseed);
      !problem.empty()) {
    return UsageError(problem);
  }
  if (a.nullSeparated && a.filesFrom.empty()) {
    return UsageError("-0 applies to --files-from only");
  }
  if (!a.shardText.empty()) ParseShard(a.shardText, plan.shard);

  // The list is read before anything is written, so that a list that cannot be read costs nothing.
  if (!a.filesFrom.empty()) {
    const std::string problem = ReadList(a.filesFrom, a.nullSeparated, plan.listed, "converted");
    if (!problem.empty()) return UsageError(problem);
  }

  // With --report -, the report takes standard output and the lines printed there go to standard
  // error instead.
  using platform::IsTerminal;
  using platform::Stream;
  TerminalOptions& options = a.terminal;
  options.reportOnTerminal = a.reportPath == "-" && IsTerminal(Stream::Output);
  if (a.reportPath == "-") {
    int error = 0;
    plan.reportStream = platform::SeparateStandardOutput(error);
    if (plan.reportStream == nullptr) {
      return UsageError("cannot write the report to standard output: " +
                        platform::ErrorText(error));
    }
  }

  plan.typedSource = options.source;
  options.source = WithSeparator(options.source);
  options.destination = WithSeparator(options.destination);
  if (const std::optional<int> status = TakeSingleFile(plan)) return *status;
  options.interactive =
      IsTerminal(Stream::Input) && IsTerminal(Stream::Error) && a.filesFrom != "-";
  options.progressBar = !options.quiet && IsTerminal(Stream::Error);
  options.outputIsTerminal = IsTerminal(Stream::Output);
  options.errorIsTerminal = IsTerminal(Stream::Error);
  return std::nullopt;
}

// A batch run from its plan: the files found, converted, told and reported.
class ConvertRun {
 public:
  explicit ConvertRun(ConvertPlan& plan)
      : m_plan(plan), m_options(plan.arguments.terminal), m_host(m_options) {}

  int Run() {
    InstallSignalHandlers();
    if (const std::optional<int> status = OpenReport()) return *status;
    return Convert(Find());
  }

 private:
  // The selection of the batch's files: the listed ones, or the scan's; this run's share.
  FileSelection Selection() {
    FileSelection selection;
    if (!m_plan.arguments.filesFrom.empty()) {
      selection.list = [&](const std::string& source) {
        ListedFiles files = ResolveListedFiles(m_plan.listed, source);
        m_refused = std::move(files.refused);
        // Each share says only its own refused paths, so that N runs say each once.
        KeepShard(m_refused, m_plan.shard);
        for (const auto& path : m_refused) {
          // A terminal gets the name escaped by the host.
          const std::string given = m_options.errorIsTerminal ? path.given : ShownPath(path.given);
          m_host.Message("tidewell-cli: " + given + ": " + path.reason + ", not converted");
        }
        return std::move(files.files);
      };
    }
    selection.keep = [&](std::vector<std::string>& files, const std::string& source) {
      KeepShard(files, source, m_plan.shard);
    };
    selection.unsearched = &m_unsearched;
    return selection;
  }

  // Opens the report, checked before anything is converted: a run is not spent on a report that
  // cannot be written, nor does its rename replace a file of the batch. A status when it cannot.
  std::optional<int> OpenReport() {
    const std::string& path = m_plan.arguments.reportPath;
    if (m_plan.reportStream != nullptr) {
      m_report.OpenStream(m_plan.reportStream);
      m_host.SetReport(&m_report);
    } else if (!path.empty()) {
      std::string refusal =
          ReportClash(path, m_options.source, m_options.destination, m_plan.format);
      if (refusal.empty()) refusal = platform::WhyNotReplaceable(platform::RealSystem(), path);
      const int error = refusal.empty() ? m_report.Open(path) : 0;
      if (error < 0) refusal = platform::ErrorText(error);
      if (!refusal.empty()) return UsageError("cannot write the report " + path + ": " + refusal);
      m_host.SetReport(&m_report);
    }
    return std::nullopt;
  }

  // The refused paths and the totals, and the report renamed into place; false when it failed.
  bool FinishReport() {
    const std::string& path = m_plan.arguments.reportPath;
    if (path.empty()) return true;
    for (const auto& refused : m_refused) {
      m_report.Add({refused.given, {}, Outcome::Refused, 0, 0, refused.reason});
    }
    const Shard& shard = m_plan.shard;
    const int error =
        m_report.Finish(m_options.source, m_options.destination,
                        std::to_string(shard.index) + "/" + std::to_string(shard.count));
    if (error == 0) return true;
    m_host.Message("tidewell-cli: cannot write the report " + path + ": " +
                   platform::ErrorText(error));
    return false;
  }

  // The record file given as SOURCE, of this run's share.
  FoundFiles FindSingleFile() {
    FoundFiles found;
    if (m_options.destination.empty()) {
      found.rejection = "The destination path is empty.";
      return found;
    }
    found.files = {m_plan.singleFile};
    KeepShard(found.files, m_options.source, m_plan.shard);
    found.result = found.files.empty() ? FindResult::NothingFound : FindResult::Found;
    return found;
  }

  FoundFiles Find() {
    if (!m_plan.singleFile.empty()) return FindSingleFile();
    FoundFiles found = FindRecordFiles(m_options.source, m_options.destination, Selection());
    // Every share says the folders it could not search: any of them may hold files of its share.
    for (const UnsearchedFolder& folder : m_unsearched) {
      const std::string reason = platform::ErrorText(folder.error);
      m_host.Message(UnsearchedText(folder.path, reason, "converted"));
      if (!m_plan.arguments.reportPath.empty()) m_report.AddUnsearched(folder.path, reason);
    }
    return found;
  }

  // Whether every file of the batch, and the files around it, went as asked.
  bool AllWell(bool reportWritten) const {
    return m_refused.empty() && m_unsearched.empty() && reportWritten;
  }

  int Convert(FoundFiles found) {
    switch (found.result) {
      case FindResult::Rejected:
        m_host.Message(found.rejection);
        return kExitUsage;
      case FindResult::NotAFolder:
        m_host.Status(FoundText(0));
        SayWhyNotAFolder(m_plan.typedSource);
        return kExitUsage;
      case FindResult::NothingFound:
        m_host.Status(FoundText(0));
        return AllWell(FinishReport()) ? kExitOk : kExitNotAllDone;
      case FindResult::Found:
        break;
    }
    ConverterState state;
    if (m_plan.arguments.overwrite) state.nOverwriteAnswer = OverwriteAnswer::Yes;
    state.szSourcePath = m_options.source;
    state.szDestinationPath = m_options.destination;
    state.vecFiles = std::move(found.files);
    m_host.Status(FoundText(state.vecFiles.size()));
    const BatchCounts counts = RunBatch(state);
    if (counts.kept > 0) m_host.Status(std::to_string(counts.kept) + " existing text file(s) kept");
    m_host.Status(ConvertedText(counts.converted, state.vecFiles.size()));
    const bool reportWritten = FinishReport();
    const bool allDone = counts.converted + counts.kept == state.vecFiles.size();
    return allDone && AllWell(reportWritten) ? kExitOk : kExitNotAllDone;
  }

  BatchCounts RunBatch(ConverterState& state) {
    BatchOptions batch;
    batch.jobs = m_plan.arguments.jobs;
    batch.keepExisting = m_plan.arguments.skipExisting;
    batch.sync = m_plan.arguments.sync;
    batch.format = {m_plan.format, m_plan.mseed};
    m_host.SetFiles(state.vecFiles.size());
    return RunParallelBatch(state, m_host, batch);
  }

  ConvertPlan& m_plan;
  const TerminalOptions& m_options;
  TerminalHost m_host;
  Report m_report;
  std::vector<RefusedPath> m_refused;
  std::vector<UnsearchedFolder> m_unsearched;
};

}  // namespace

void DescribeConvert(const std::function<void(const CLI::App&)>& look) {
  const ConvertCommandLine line;
  look(line.app);
}

int RunConvert(int argc, char** argv) {
  ConvertArguments arguments;
  if (const std::optional<int> status = ParseConvert(argc, argv, arguments)) return *status;
  ConvertPlan plan;
  if (const std::optional<int> status = CheckConvert(std::move(arguments), plan)) return *status;
  return ConvertRun(plan).Run();
}

}  // namespace tidewell::cli
