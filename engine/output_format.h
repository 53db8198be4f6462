#pragma once

// An output format: what a record file's samples become, where they go, and how a finished output
// is named and settled. A batch chooses one; every converter of the batch has its own instance,
// which keeps its buffers from file to file. A new format is a class of its own and a line in the
// list of formats (batch/formats.h).

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/convert_setup.h"
#include "engine/outcome.h"
#include "engine/record_file.h"
#include "engine/record_reader.h"
#include "platform/system.h"

namespace tidewell {

// A record file in the hands of its conversion: what the front half found out.
struct RecordInHand {
  const std::string& path;            // the record file
  const std::string& relativeFolder;  // its folder below the source folder
  const FileTurn& turn;
  const RecordFileFacts& facts;  // with the output's name as the format gave it
  const RecordReader& reader;
};

// The output of one record file, from its turn's beginning to its end.
class FileOutput {
 public:
  virtual ~FileOutput() = default;
  // On the host's thread: whatever comes before the samples are written (the output's folder,
  // its name, the question). The file's result when that is all, nothing when it is to be written.
  virtual std::optional<FileResult> Begin(ConversionEvents& events,
                                          const std::atomic<bool>& abandon) = 0;
  // On any thread: writes the samples, telling nothing but ReportProgress.
  virtual void Write(ConversionEvents& events, const std::atomic<bool>& abandon) = 0;
  // On the host's thread once Write has returned: names and settles the output, or tells why not.
  virtual FileResult End(ConversionEvents& events, const std::atomic<bool>& abandon) = 0;
};

// A record file's output written ahead of its turn, out of sight; only its turn shows, asks and
// counts anything. Unused, it leaves nothing behind.
class OutputAhead {
 public:
  virtual ~OutputAhead() = default;
  // The output is written, whole, under its temporary name or, where nothing stood and no other
  // file of the batch has to do with the name, under its own (NamedAhead).
  virtual bool Written() const = 0;
  // The output has its name already: its turn keeps it, or the end of the batch takes it back.
  virtual bool NamedAhead() const { return false; }
  // The output could not be written because its folder is not there yet.
  virtual bool FolderMissing() const = 0;
  // Removes what was written, once its turn has ended without naming it.
  virtual void Discard() {}
  // Lets go at once of what is held for the turn's sake (a hidden second name of the file the
  // turn replaces), which otherwise goes with this object.
  virtual void LetGo() {}
};

class OutputFormat {
 public:
  virtual ~OutputFormat() = default;
  // Checks what this format needs of a record file (a valid time, codes) and names its output in
  // facts.outputName: the problem when the file cannot become this format.
  virtual std::optional<Problem> Admit(RecordFileFacts& facts) = 0;
  // The output of a record file admitted.
  virtual std::unique_ptr<FileOutput> Output(const RecordInHand& file) = 0;
  // The output of a record file written ahead of its turn (given up at its next piece once
  // abandon is set), or null where this format writes none ahead.
  virtual std::unique_ptr<OutputAhead> WriteAhead(const RecordInHand& file,
                                                  const std::atomic<bool>& abandon) {
    static_cast<void>(file);
    static_cast<void>(abandon);
    return nullptr;
  }
  // Writes an output written ahead again, once its folder may have been made, with this
  // instance's buffers whichever instance wrote it first.
  virtual void WriteAheadAgain(const RecordInHand& file, OutputAhead& ahead,
                               const std::atomic<bool>& abandon) {
    static_cast<void>(file);
    static_cast<void>(ahead);
    static_cast<void>(abandon);
  }
  // The output of a file written ahead, at its turn; null when this format wrote none.
  virtual std::unique_ptr<FileOutput> OutputWrittenAhead(const RecordInHand& file,
                                                         OutputAhead& ahead) {
    static_cast<void>(file);
    static_cast<void>(ahead);
    return nullptr;
  }
};

}  // namespace tidewell
