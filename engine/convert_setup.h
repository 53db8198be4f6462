#pragma once

// What every conversion of a batch shares and reads, and what a file's turn brings to it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/output_claims.h"
#include "engine/overwrite_policy.h"

namespace tidewell {

// The paths, the claims on output names and the rules for existing outputs of one batch: the
// converter reads these and nothing else of the batch.
struct ConvertSetup {
  std::string source;       // the batch's source folder (szSourcePath)
  std::string destination;  // its destination folder (szDestinationPath)
  // Shared by the converters of a batch running side by side; cleared when a batch starts.
  std::shared_ptr<OutputClaims> claims = std::make_shared<OutputClaims>();
  bool keepExisting = false;  // an existing output is kept, without a question
  bool sync = false;          // each output reaches stable storage before its rename
  unsigned lanes = 2;         // at most this many lanes of the pool share one file's text
  // An output written ahead of its turn gets its name at once where nothing stands under it and
  // no other file of the batch has to do with it; the turn keeps it, or the batch's end takes it
  // back.
  bool nameAhead = false;
};

// A file's turn in its batch: its place in the batch's list, and the reply to the overwrite
// question that stands when it begins.
struct FileTurn {
  std::size_t index = 0;
  OverwriteAnswer answer = OverwriteAnswer::NotAsked;
  // The host gives this converter another file right after this one, of the same station and
  // time where the format can tell (an SDS archive keeps its day files locked for it).
  bool moreFollow = false;
};

// What the conversion of one file tells its host, and asks it. Every call but ReportProgress comes
// from the thread that called the converter.
class ConversionEvents {
 public:
  virtual ~ConversionEvents() = default;
  // The output folder of the file at hand, made or not; told before the file's output is asked
  // about or written, for a window to show at once.
  virtual void OutputFolder(const std::string& folder) = 0;
  // recordsDone of the file's recordsTotal records are written; called after every piece, from
  // whichever thread of the conversion wrote it, one call at a time, with recordsDone rising.
  virtual void ReportProgress(std::uint64_t recordsDone, std::uint64_t recordsTotal) {
    static_cast<void>(recordsDone);
    static_cast<void>(recordsTotal);
  }
  // The output at outputPath exists and may be written: true replaces it, and every existing
  // output after it for the rest of the program's life; false keeps it and stops the batch.
  virtual bool AskOverwrite(const std::string& outputPath) = 0;
};

// The events of a conversion made ahead of its turn, which shows nothing and is never asked.
class SilentEvents : public ConversionEvents {
 public:
  void OutputFolder(const std::string&) override {}
  bool AskOverwrite(const std::string&) override { return false; }
};

}  // namespace tidewell
