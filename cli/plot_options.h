#pragma once

// The command line of plot, without Qt: tidewell-plot reads it, and tidewell-cli describes it.

#include <CLI/CLI.hpp>
#include <string>

#include "plot/plot_scene.h"

namespace tidewell::cli {

// The command line of plot as typed.
struct PlotArguments {
  std::string recordFile;
  std::string image;
  int width = plot::kDefaultWidth;
  int height = plot::kDefaultHeight;
};

// The command line of plot on app, bound to the arguments it fills.
void DefinePlot(CLI::App& app, PlotArguments& a);

}  // namespace tidewell::cli
