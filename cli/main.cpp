// tidewell-cli: converts every record file below a source folder into text files below a
// destination folder, on a terminal or in a script; lists and plots record files too.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "cli/standard_output.h"
#include "platform/console.h"
#include "platform/process.h"

namespace {

// The plot lives in a program of its own, tidewell-plot, so that only `plot` loads Qt: every other
// command starts as fast and as small as before. It is looked for beside this program (in the
// build), then where it is installed (../libexec/tidewell).
int StartPlotProgram(int argc, char** argv) {
#ifdef TIDEWELL_HAVE_PLOT
  const std::string folder = tidewell::platform::ProgramFolder();
  std::vector<char*> args(argv, argv + argc);
  args.push_back(nullptr);
  for (const char* place : {"tidewell-plot", TIDEWELL_INSTALLED_PLOT}) {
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

// The commands, each run with its own name as argv[0]; convert is also the default.
struct Command {
  std::string_view name;
  int (*run)(int argc, char** argv);
};
constexpr Command kCommands[] = {
    {"convert", tidewell::cli::RunConvert},
    {"list", tidewell::cli::RunList},
    {"plot", StartPlotProgram},
};

const Command* FindCommand(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// help: the help of the program (convert's, which names the other commands), or of a command.
int RunHelp(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr,
                 "tidewell-cli: help takes one command at most (see tidewell-cli --help)\n");
    return tidewell::cli::kExitUsage;
  }
  const Command* command = argc == 2 ? FindCommand(argv[1]) : &kCommands[0];
  if (command == nullptr) {
    std::fprintf(stderr,
                 "tidewell-cli: help: no command %s; the commands are convert, list, plot and "
                 "help\n",
                 argv[1]);
    return tidewell::cli::kExitUsage;
  }
  std::string name(command->name), help = "--help";
  char* args[] = {name.data(), help.data(), nullptr};
  return command->run(2, args);
}

}  // namespace

int main(int argc, char** argv) {
  // UTF-8 arguments and console text, whatever the system's code page.
  tidewell::platform::ProgramArguments arguments(argc, argv);
  argc = arguments.Count();
  argv = arguments.Values();
  tidewell::platform::PrepareConsole();
  // The first word may name a command; without one, the arguments are a conversion's.
  const std::string_view first = argc > 1 ? argv[1] : "";
  const Command* command = FindCommand(first);
  const int status = first == "help"      ? RunHelp(argc - 1, argv + 1)
                     : command != nullptr ? command->run(argc - 1, argv + 1)
                                          : tidewell::cli::RunConvert(argc, argv);
  return tidewell::cli::CloseStandardOutput(status);
}
