#pragma once

// A batch that converts several files at once, with one question at a time and a result for every
// file.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "batch/outcome_text.h"
#include "engine/converter.h"
#include "engine/converter_state.h"
#include "engine/outcome.h"
#include "platform/system.h"

namespace tidewell {

class SdsArchive;

struct FileResult {
  std::string source;
  std::string output;  // empty when no output name was formed
  Outcome outcome = Outcome::NotReached;
  std::uint64_t records = 0;
  std::uint64_t bytes = 0;
  std::string message;        // the message shown for this file, if any, or why it was passed over
  Cause cause = Cause::None;  // which of the outcome's causes, where it has several
  std::vector<std::string> outputs = {};  // SDS: the day files that hold its samples
};

// The result of the conversion of `source` that ended with `outcome`, from what its converter
// tells of it and the last message it showed.
FileResult MakeFileResult(const std::string& source, Outcome outcome, const FileFacts& facts,
                          std::string message);

// What a batch that converts several files at once tells its user, and asks.
class BatchHost {
 public:
  virtual ~BatchHost() = default;
  // Called from the conversion threads, one call at a time.
  virtual void FileStarted(const std::string& path) = 0;
  virtual void Message(const std::string& text) = 0;
  // A conversion's problem; by default its message (ProblemText).
  virtual void ReportProblem(const Problem& problem);
  virtual void FileEnded(const FileResult& result) = 0;
  // recordsDone of the recordsTotal records of the file at path are written, before its end;
  // called from the conversion threads, one call at a time, with recordsDone rising for a file.
  virtual void FileProgress(const std::string& path, std::uint64_t recordsDone,
                            std::uint64_t recordsTotal) {
    static_cast<void>(path);
    static_cast<void>(recordsDone);
    static_cast<void>(recordsTotal);
  }
  // The output at outputPath exists: true replaces it and every later one, false keeps it and
  // stops the batch. Called on the thread that runs the batch only, which receives the
  // terminal's signals.
  virtual bool AskOverwrite(const std::string& outputPath) = 0;
  // Called from any thread, before each file.
  virtual bool StopAsked() = 0;
};

struct BatchOptions {
  unsigned jobs = 1;  // files converted at once; 1 keeps the list's order strictly
  ConvertOptions convert;
  SdsArchive* sds = nullptr;  // miniSEED into this archive's day files instead of the converter
};

struct BatchCounts {
  std::size_t converted = 0;
  std::size_t kept = 0;
  std::size_t handled = 0;  // files whose conversion began and ended
};

// Converts the files of state.vecFiles with `jobs` conversions at once, each with a converter
// of its own. The overwrite question is asked once at a time, on the calling thread, while the
// conversions that need its answer wait. A No, a write error or a stop asked for lets the files
// under way finish and starts no new one. Every file gets its FileEnded, those not reached too.
// Updates nOverwriteAnswer, nFilesConverted, nFilesProcessed and bStop in state.
BatchCounts RunParallelBatch(ConverterState& state, BatchHost& host, const BatchOptions& options,
                             platform::System& system = platform::RealSystem());

}  // namespace tidewell
