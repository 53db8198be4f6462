#pragma once

#include <string>

namespace tidewell::cli {

// Exit statuses of every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitNotAllDone = 1;
inline constexpr int kExitUsage = 2;

// Why a source that is not a folder gave no files: the system's reason, or that it is a file.
void SayWhyNotAFolder(const std::string& source);

// The subcommands; each takes its own name as argv[0].
int RunConvert(int argc, char** argv);
int RunList(int argc, char** argv);
int RunPlot(int argc, char** argv);

}  // namespace tidewell::cli
