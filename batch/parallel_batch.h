#pragma once

// A batch that converts several files at once, with one question at a time and a result for every
// file.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "batch/formats.h"
#include "batch/outcome_text.h"
#include "engine/converter.h"
#include "engine/converter_state.h"
#include "engine/outcome.h"
#include "platform/system.h"

namespace tidewell {

// What a batch that converts several files at once tells its user, and asks.
class BatchHost {
 public:
  virtual ~BatchHost() = default;
  // Called from the conversion threads, one call at a time.
  virtual void FileStarted(const std::string& path) = 0;
  virtual void Message(const std::string& text) = 0;
  // A conversion's problem; by default its message (ProblemText).
  virtual void ReportProblem(const Problem& problem);
  // The conversion of the file at path has ended; its result follows, at once or once the files
  // before it in the list that may write its output's name have claimed it.
  virtual void FileDone(const std::string& path) { static_cast<void>(path); }
  // A file's result, which no later file changes: once for every file of the list, those not
  // reached too.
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
  // Files converted at once; 1 keeps the list's order strictly, but for an SDS archive, whose
  // files go by station and day (the same archive whatever the jobs: sds_plan.h).
  unsigned jobs = 1;
  bool keepExisting = false;  // an existing output is kept, without a question
  bool sync = false;          // each output reaches stable storage before its rename
  FormatChoice format;        // what the files become: text by default
};

struct BatchCounts {
  std::size_t converted = 0;
  std::size_t kept = 0;
  std::size_t handled = 0;  // files whose conversion began and ended
};

// Converts the files of state.vecFiles with `jobs` conversions at once, each with a converter
// of its own. The overwrite question is asked once at a time, on the calling thread, while the
// conversions that need its answer wait. A No, a write error or a stop asked for lets the files
// under way finish and starts no new one. Of two files that give one output name the first in the
// list has it, whatever the number of jobs. Every file gets its FileEnded, those not reached too.
// Writes nOverwriteAnswer, nFilesConverted, nFilesProcessed and bStop of state from the results.
BatchCounts RunParallelBatch(ConverterState& state, BatchHost& host, const BatchOptions& options,
                             platform::System& system = platform::RealSystem());

}  // namespace tidewell
