// What the commands of tidewell-cli share, in both of its programs.
#include "cli/commands.h"

#include <cstdio>

#include "batch/file_selection.h"
#include "platform/console.h"
#include "platform/system.h"

namespace tidewell::cli {

bool ReadAll(const std::string& path, std::string& text, std::string& error) {
  const int result = platform::ReadToEnd(path, text);
  if (result < 0) error = platform::ErrorText(result);
  return result == 0;
}

std::string CheckShard(const std::string& text) {
  Shard shard;
  return ParseShard(text, shard) ? std::string() : "must be K/N with 0 <= K < N";
}

void SayWhyNotAFolder(const std::string& source) {
  platform::FileId id;
  const int error = platform::RealSystem().Identify(source, id);
  if (error != 0) {
    std::fprintf(stderr, "tidewell-cli: %s: %s\n", source.c_str(),
                 platform::ErrorText(error).c_str());
  } else {
    std::fprintf(stderr, "tidewell-cli: %s is not a folder\n", source.c_str());
  }
}

}  // namespace tidewell::cli
