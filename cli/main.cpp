// tidewell-cli: converts every record file below a source folder into text files below a
// destination folder, on a terminal or in a script; lists and plots record files too.
#include <cstdio>
#include <string>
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

}  // namespace

int main(int argc, char** argv) {
  // UTF-8 arguments and console text, whatever the system's code page.
  tidewell::platform::ProgramArguments arguments(argc, argv);
  argc = arguments.Count();
  argv = arguments.Values();
  tidewell::platform::PrepareConsole();
  // The first word may name a command; without one, the arguments are a conversion's.
  const std::string command = argc > 1 ? argv[1] : "";
  const auto run = [&] {
    if (command == "convert") return tidewell::cli::RunConvert(argc - 1, argv + 1);
    if (command == "list") return tidewell::cli::RunList(argc - 1, argv + 1);
    if (command == "plot") return StartPlotProgram(argc - 1, argv + 1);
    return tidewell::cli::RunConvert(argc, argv);
  };
  return tidewell::cli::CloseStandardOutput(run());
}
