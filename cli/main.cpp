// tidewell-cli: converts every record file below a source folder into text files below a
// destination folder, on a terminal or in a script; lists and plots record files too.
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "batch/run_controller.h"
#include "cli/commands.h"
#include "cli/terminal_host.h"

namespace {

constexpr int kAllConverted = 0;
constexpr int kSomeNotConverted = 1;
constexpr int kUsageOrPathError = 2;

// A path typed without any separator names a folder here; "./" makes that explicit.
std::string WithSeparator(const std::string& path) {
  return path.empty() || path.find('/') != std::string::npos ? path : "./" + path;
}

}  // namespace

// Why a source that is not a folder gave no files: the system's reason, or that it is a file.
void tidewell::cli::SayWhyNotAFolder(const std::string& source) {
  struct stat info {};
  if (::stat(source.c_str(), &info) != 0) {
    std::fprintf(stderr, "tidewell-cli: %s: %s\n", source.c_str(), std::strerror(errno));
  } else {
    std::fprintf(stderr, "tidewell-cli: %s is not a folder\n", source.c_str());
  }
}

int tidewell::cli::RunConvert(int argc, char** argv) {
  CLI::App app{
      "Converts the record files below SOURCE into text files below DESTINATION, in the\n"
      "same folder layout.\n\n"
      "Record files are named with r or R and two digits first after the last point of\n"
      "the name (or at its start, when it has no point): a.r150, c.R07x and r15 are\n"
      "record files; a.r1 and a.r15.bak are not. Names beginning with a point are\n"
      "passed over, and so is a file without the signature HEADER1.\n\n"
      "Exit status: 0 all converted, 1 some not, 2 usage or path error, 130 a second\n"
      "Ctrl-C, 143 terminated.",
      "tidewell-cli"};
  app.footer(
      "Other commands:\n"
      "  tidewell-cli list [--format table|csv|json] SOURCE   what each record file holds\n"
      "  tidewell-cli plot RECORDFILE -o IMAGE.png           a quick-look plot of one file\n"
      "Each has its own --help. A source folder named list, plot or convert is written ./list.\n");
  app.set_version_flag("--version", "tidewell-cli " TIDEWELL_VERSION);
  tidewell::cli::TerminalOptions options;
  bool overwrite = false;
  app.add_flag("--overwrite", overwrite, "Replace existing text files without asking");
  app.add_flag("-q,--quiet", options.quiet, "Print only the counts and messages, no file names");
  app.add_option("SOURCE", options.source, "Folder to search for record files")->required();
  app.add_option("DESTINATION", options.destination, "Folder to write the text files into")
      ->required();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error);
    return status == 0 ? 0 : kUsageOrPathError;
  }

  const std::string typedSource = options.source;
  options.source = WithSeparator(options.source);
  options.destination = WithSeparator(options.destination);
  options.interactive = ::isatty(STDIN_FILENO) && ::isatty(STDERR_FILENO);
  options.progressBar = !options.quiet && ::isatty(STDERR_FILENO);

  tidewell::ConverterState state;
  if (overwrite) state.nOverwriteAnswer = tidewell::IDYES;
  tidewell::cli::TerminalHost host(options, state);
  tidewell::RunController controller(state, host);
  tidewell::cli::InstallSignalHandlers();

  switch (controller.OnStart()) {
    case tidewell::StartResult::Rejected:
      return kUsageOrPathError;
    case tidewell::StartResult::NotAFolder:
      SayWhyNotAFolder(typedSource);
      return kUsageOrPathError;
    case tidewell::StartResult::NothingFound:
      return kAllConverted;
    default:
      break;
  }
  host.RunBatch(controller);
  const bool allConverted =
      static_cast<std::size_t>(state.nFilesConverted) == state.vecFiles.size();
  return allConverted ? kAllConverted : kSomeNotConverted;
}

namespace {

// The plot lives in a program of its own, tidewell-plot, so that only `plot` loads Qt: every other
// command starts as fast and as small as before. It is looked for beside this program (in the
// build), then where it is installed (../libexec/tidewell).
int StartPlotProgram(int argc, char** argv) {
#ifdef TIDEWELL_HAVE_PLOT
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string folder = length > 0 ? std::string(self, static_cast<std::size_t>(length)) : "";
  folder = folder.substr(0, folder.find_last_of('/') + 1);
  std::vector<char*> args(argv, argv + argc);
  args.push_back(nullptr);
  for (const char* place : {"tidewell-plot", TIDEWELL_INSTALLED_PLOT}) {
    const std::string helper = folder + place;
    ::execv(helper.c_str(), args.data());
  }
  std::fprintf(stderr,
               "tidewell-cli: the plot command is not installed (tidewell-plot is missing)\n");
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
  // The first word may name a command; without one, the arguments are a conversion's.
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "convert") return tidewell::cli::RunConvert(argc - 1, argv + 1);
  if (command == "list") return tidewell::cli::RunList(argc - 1, argv + 1);
  if (command == "plot") return StartPlotProgram(argc - 1, argv + 1);
  return tidewell::cli::RunConvert(argc, argv);
}
