#pragma once

// How every command of tidewell-cli reads its command line and says what is wrong with it.

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "cli/standard_output.h"

namespace tidewell::cli {

// The option of app whose name is nearest to `given` (an option the app does not know, such as
// "--formt"), or empty when none is near enough to be meant.
std::string NearestOption(const CLI::App& app, const std::string& given);

// Ends a command whose parse failed: help or the version on standard output (status 0), or the
// error on standard error with the prefix (status 2). An option the command does not know is
// named as such, with the nearest one it knows.
int ParseFailed(const CLI::App& app, const CLI::ParseError& error);

// Parses a command's command line into what app is bound to: the exit status when the command
// ends here (its help, its version or a usage error), else nothing.
std::optional<int> ParseCommandLine(CLI::App& app, int argc, char** argv);

}  // namespace tidewell::cli
