// What the commands of tidewell-cli share.
#include "cli/commands.h"

#include <cstdio>

#include "batch/file_selection.h"
#include "platform/console.h"
#include "platform/system.h"

namespace tidewell::cli {

std::string ReadList(const std::string& path, bool nullSeparated, std::vector<std::string>& entries,
                     const char* undone) {
  ListReader reader(nullSeparated ? '\0' : '\n');
  const int error =
      platform::ReadInPieces(path, [&](std::string_view piece) { return reader.Take(piece); });
  // Only a negative result counts as a failed read; what the reader itself refuses comes out of
  // Finish below.
  if (error < 0) return "cannot read " + path + ": " + platform::ErrorText(error);
  if (!reader.Finish()) {
    return "--files-from " + path + ": " + reader.Refusal() + "; nothing is " + undone;
  }
  // Reached only once the whole list is accepted, so on either error the caller's entries stay as
  // they were.
  entries = std::move(reader.Entries());
  return {};
}

std::string CheckShard(const std::string& text) {
  Shard shard;
  // The parsed shard is dropped here; CheckConvert parses the same text again into its plan.
  return ParseShard(text, shard) ? std::string() : "must be K/N with 0 <= K < N";
}

void SayWhyNotAFolder(const std::string& source) {
  platform::FileId id;
  // Callers come here after source was refused as a folder, so when Identify succeeds, id need not
  // be looked at.
  const int error = platform::RealSystem().Identify(source, id);
  if (error != 0) {
    std::fprintf(stderr, "tidewell-cli: %s: %s\n", source.c_str(),
                 platform::ErrorText(error).c_str());
  } else {
    std::fprintf(stderr, "tidewell-cli: %s is not a folder\n", source.c_str());
  }
}

}  // namespace tidewell::cli
