#pragma once

// The formats whose output is one file per record file, at the record file's place in the
// mirrored tree (the text, miniSEED files): each output written into a temporary and named in its
// turn (OutputTurn).

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "engine/output_format.h"
#include "engine/output_turn.h"
#include "platform/output_file.h"

namespace tidewell {

// How writing a file's samples into its output went.
struct Encoded {
  int error = 0;          // 0, or a negative errno value
  bool inWrite = false;   // the error is the output's, not the record file's
  bool complete = false;  // every record is written: not given up half way
  std::uint64_t records = 0;
  std::uint64_t bytes = 0;
};

class MirrorFormat : public OutputFormat {
 public:
  MirrorFormat(platform::System& system, const ConvertSetup& setup)
      : m_system(system), m_setup(setup) {}

  std::unique_ptr<FileOutput> Output(const RecordInHand& file) override;
  std::unique_ptr<OutputAhead> WriteAhead(const RecordInHand& file,
                                          const std::atomic<bool>& abandon) override;
  void WriteAheadAgain(const RecordInHand& file, OutputAhead& ahead,
                       const std::atomic<bool>& abandon) override;
  std::unique_ptr<FileOutput> OutputWrittenAhead(const RecordInHand& file,
                                                 OutputAhead& ahead) override;

  // Takes the buffers that writing the file needs: false when memory is short.
  virtual bool Reserve(const RecordInHand& file) = 0;
  // Writes the samples of the file into output from the start, telling each piece to events;
  // given up at the next piece once abandon is set. One file at a time, after Reserve.
  virtual Encoded Encode(const RecordInHand& file, platform::AtomicFile& output,
                         ConversionEvents& events, const std::atomic<bool>& abandon) = 0;
  // Gives the buffers of the file back.
  virtual void Release() {}
  // A file whose output has nothing to hold ends without one: its result.
  virtual std::optional<FileResult> NothingToWrite(const RecordInHand& file) {
    static_cast<void>(file);
    return std::nullopt;
  }

  platform::System& System() { return m_system; }
  const ConvertSetup& Setup() const { return m_setup; }
  FolderMemory& Memory() { return m_memory; }

 private:
  platform::System& m_system;
  const ConvertSetup& m_setup;
  FolderMemory m_memory;
};

}  // namespace tidewell
