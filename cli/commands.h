#pragma once

#include <string>

namespace tidewell::cli {

// Exit statuses of every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitNotAllDone = 1;
inline constexpr int kExitUsage = 2;

// Why a source that is not a folder gave no files: the system's reason, or that it is a file.
void SayWhyNotAFolder(const std::string& source);

// The whole of a file, or of standard input for "-"; false with the system's reason in error.
bool ReadAll(const std::string& path, std::string& text, std::string& error);

// The check of a --shard value, as CLI11 takes it: empty when it is K/N with 0 <= K < N.
std::string CheckShard(const std::string& text);

// The subcommands; each takes its own name as argv[0].
int RunConvert(int argc, char** argv);
int RunList(int argc, char** argv);
int RunPlot(int argc, char** argv);

}  // namespace tidewell::cli
