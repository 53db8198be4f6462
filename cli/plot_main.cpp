// tidewell-plot: the commands of tidewell-cli that draw, which tidewell-cli hands to it: `plot`,
// and `coverage --plot`. The command's name comes as the first argument.
#include <string>

#include "cli/commands.h"
#include "cli/standard_output.h"

int main(int argc, char** argv) {
  const std::string command = argc > 0 ? argv[0] : "";
  return tidewell::cli::CloseStandardOutput(command == "coverage"
                                                ? tidewell::cli::RunCoverageWithPicture(argc, argv)
                                                : tidewell::cli::RunPlot(argc, argv));
}
