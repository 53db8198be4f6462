// The commands of tidewell-cli, listed once, and the two that need no command line of their own
// here: help, and plot, which runs as a program of its own.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/plot_options.h"
#include "platform/process.h"

namespace tidewell::cli {

namespace {

constexpr Command kCommands[] = {
    {"convert", RunConvert, "[convert] [OPTIONS] SOURCE DESTINATION",
     "record files to text or miniSEED", DescribeConvert},
    {"list", RunList, "list [--format table|csv|json] SOURCE", "what each record file holds",
     DescribeList},
    {"plot", StartPlot, "plot RECORDFILE -o IMAGE.png", "a quick-look plot of one file",
     DescribePlot},
    {"coverage", StartCoverage, "coverage [OPTIONS] SOURCE",
     "where the files have data, gaps and overlaps", DescribeCoverage},
    {"help", RunHelp, "help [COMMAND]", "this help, or a command's", nullptr},
};

// The names of the commands: "convert, list, plot or help".
std::string Names(const char* last) {
  std::string names;
  for (std::size_t i = 0; i < std::size(kCommands); ++i) {
    if (i > 0) names += i + 1 == std::size(kCommands) ? last : ", ";
    names += kCommands[i].name;
  }
  return names;
}

}  // namespace

std::span<const Command> Commands() {
  return kCommands;
}

const Command* FindCommand(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

std::string OtherCommands() {
  std::size_t width = 0;
  for (const Command& command : Commands().subspan(1)) {
    width = std::max(width, std::string_view(command.use).size());
  }
  std::string footer = "Other commands:\n";
  for (const Command& command : Commands().subspan(1)) {
    const std::string use = command.use;
    footer +=
        "  tidewell-cli " + use + std::string(width - use.size() + 3, ' ') + command.summary + "\n";
  }
  return footer + "Each has its own --help.\nA source folder named " + Names(" or ") +
         " is written ./list.\n";
}

int RunHelp(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr,
                 "tidewell-cli: help takes one command at most (see tidewell-cli --help)\n");
    return kExitUsage;
  }
  const Command* command = argc == 2 ? FindCommand(argv[1]) : &kCommands[0];
  // The help of help is the program's.
  if (command != nullptr && command->run == RunHelp) command = &kCommands[0];
  if (command == nullptr) {
    std::fprintf(stderr, "tidewell-cli: help: no command %s; the commands are %s\n", argv[1],
                 Names(" and ").c_str());
    return kExitUsage;
  }
  std::string name(command->name), help = "--help";
  char* args[] = {name.data(), help.data(), nullptr};
  return command->run(2, args);
}

void DescribePlot(const std::function<void(const CLI::App&)>& look) {
  PlotArguments a;
  CLI::App app{"", "tidewell-cli plot"};
  DefinePlot(app, a);
  look(app);
}

// The plot lives in a program of its own, tidewell-plot, so that only `plot` and `coverage --plot`
// load Qt: every other command starts as fast and as small as before. It is looked for beside
// this program (in the build), then where it is installed (../libexec/tidewell).
int StartDrawing(int argc, char** argv, bool coverage) {
#ifdef TIDEWELL_HAVE_PLOT
  const std::string folder = platform::ProgramFolder();
  std::vector<char*> args(argv, argv + argc);
  args.push_back(nullptr);
  for (const char* place : {"tidewell-plot", TIDEWELL_INSTALLED_PLOT}) {
    platform::RunInstead(folder + place, args.data());
  }
  std::fprintf(stderr, coverage ? "tidewell-cli: coverage --plot is not installed (tidewell-plot "
                                  "is missing)\n"
                                : "tidewell-cli: the plot command is not installed (tidewell-plot "
                                  "is missing)\n");
#elif defined(_WIN32)
  (void)argc;
  (void)argv;
  std::fprintf(stderr, coverage ? "tidewell-cli: the picture of coverage --plot is not available "
                                  "on this build (Windows); the table, csv and json are\n"
                                : "tidewell-cli: the plot is not available on this build "
                                  "(Windows)\n");
#else
  (void)argc;
  (void)argv;
  std::fprintf(stderr, coverage ? "tidewell-cli: this build has no picture for coverage --plot (it "
                                  "was built without QtGui)\n"
                                : "tidewell-cli: this build has no plot command (it was built "
                                  "without QtGui)\n");
#endif
  return kExitUsage;
}

int StartPlot(int argc, char** argv) {
  return StartDrawing(argc, argv, false);
}

int StartCoverage(int argc, char** argv) {
  CoveragePicture picture;
  picture.handOver = [&] { return StartDrawing(argc, argv, true); };
  return RunCoverage(argc, argv, picture);
}

}  // namespace tidewell::cli
