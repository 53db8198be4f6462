// tidewell-cli: converts every record file below a source folder into text files below a
// destination folder, on a terminal or in a script; lists and plots record files too.
#include <string_view>

#include "cli/commands.h"
#include "cli/standard_output.h"
#include "platform/console.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  // UTF-8 arguments and console text, whatever the system's code page.
  tidewell::platform::ProgramArguments arguments(argc, argv);
  argc = arguments.Count();
  argv = arguments.Values();
  tidewell::platform::PrepareConsole();
  // The first word may name a command; without one, the arguments are a conversion's.
  const tidewell::cli::Command* command =
      tidewell::cli::FindCommand(argc > 1 ? std::string_view(argv[1]) : std::string_view());
  const int status =
      command != nullptr ? command->run(argc - 1, argv + 1) : tidewell::cli::RunConvert(argc, argv);
  return tidewell::cli::CloseStandardOutput(status);
}
