// tidewell-plot: the plot command of tidewell-cli, which hands `tidewell-cli plot ...` to it.
#include "cli/commands.h"
#include "cli/standard_output.h"

int main(int argc, char** argv) {
  return tidewell::cli::CloseStandardOutput(tidewell::cli::RunPlot(argc, argv));
}
