#pragma once

// One record file's way to its output: the front half every format shares (the file opened and
// examined, passed over or admitted by the format), then the format's output begun, written and
// ended. The converter reads the batch's paths and rules from its setup and nothing else of the
// batch: its host counts and shows the one result each file ends with.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/convert_setup.h"
#include "engine/outcome.h"
#include "engine/output_format.h"
#include "engine/record_file.h"
#include "engine/record_reader.h"
#include "platform/system.h"

namespace tidewell {

// The bytes of a record file's first read: its header, and the whole of a smaller file.
inline constexpr std::size_t kHeadBytes = 64 * 1024;

// The folder of a record file relative to szSourcePath, without leading or trailing separator.
std::string RelativeFolder(const std::string& szSourcePath, const std::string& recordFile);

// Makes a converter's own instance of the batch's format, over the converter's setup.
using FormatFactory =
    std::function<std::unique_ptr<OutputFormat>(platform::System&, const ConvertSetup&)>;
// The text, the format of every batch that names no other.
FormatFactory TextFormatFactory();

// A record file dealt with ahead of its turn, out of sight: a small one read whole and, when its
// output folder is there, its output written into a temporary, or under its own name where
// nothing stands there and no other file of the batch has to do with it; a larger one examined
// and, when asked for, its output written the same way. Only the file's turn shows, asks and
// counts anything (Converter::ConvertFile(PreparedFile&, ...)); unused, it leaves nothing
// behind.
struct PreparedFile {
  explicit PreparedFile(platform::System& files) : system(files) {}
  PreparedFile(const PreparedFile&) = delete;
  PreparedFile& operator=(const PreparedFile&) = delete;
  ~PreparedFile();

  platform::System& system;
  std::string path;                    // the record file
  std::string relativeFolder;          // its folder below the source
  std::size_t index = 0;               // its place in the batch's list
  platform::FileId identity;           // the file read: its turn sees a deletion or a new file
  bool whole = false;                  // one read took it all
  std::vector<std::uint8_t> content;   // all of a whole one, and kRecordSlack zero bytes after,
                                       // while its turn may have to convert it from them
  RecordFileFacts facts;               // its output named as the format names it
  std::unique_ptr<OutputAhead> ahead;  // its output written ahead, if it is

  bool Written() const { return ahead != nullptr && ahead->Written(); }
  bool NamedAhead() const { return ahead != nullptr && ahead->NamedAhead(); }
  bool FolderMissing() const { return ahead != nullptr && ahead->FolderMissing(); }
  // Its turn has nothing to write: it settles on the host's thread at once (ConvertFile).
  bool Settles() const { return whole || Written(); }
};

class Converter {
 public:
  Converter(ConversionEvents& events, platform::System& system = platform::RealSystem());
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  ~Converter();

  // The batch the files come from and the format they become, until the next SetBatch; only
  // while no file is under way.
  void SetBatch(ConvertSetup setup, const FormatFactory& format = TextFormatFactory());
  const ConvertSetup& Setup() const { return m_setup; }

  // Converts the record file at path in its turn: BeginFile, then WriteOutput and EndFile when
  // there is an output to write, on this thread.
  FileResult ConvertFile(const std::string& path, const FileTurn& turn = {});
  // The same in three phases, for a host that has the output written on another thread while its
  // own goes on. BeginFile does on the host's thread whatever comes before the samples: it reads
  // the header, makes the output folder, claims the output's name, asks the overwrite question
  // and opens the temporary. It returns the file's result when that is all, and nothing when the
  // output is to be written: then WriteOutput, on any thread, writes it, telling nothing but
  // ReportProgress; and EndFile, on the host's thread again once WriteOutput has returned, names
  // and settles the output, or tells why it could not be written.
  std::optional<FileResult> BeginFile(const std::string& path, const FileTurn& turn = {});
  void WriteOutput();
  FileResult EndFile();

  // Reads the record file at path, the index-th of the batch's list, ahead of its turn and, when
  // one read takes all of it (or `large` asks for a larger one too) and its output folder exists,
  // writes its output ahead (see PreparedFile). Shows nothing and changes nothing of the batch
  // but the names given ahead; null when the file cannot be read, or existing outputs are kept
  // (that is decided at the file's turn): its turn reads it.
  std::unique_ptr<PreparedFile> Prepare(const std::string& path, std::size_t index = 0,
                                        bool large = false);
  // Tries again to write the output of a file prepared while its output folder was missing.
  void PrepareAgain(PreparedFile& prepared);
  // The turn of a file prepared ahead whose turn Settles(): everything ConvertFile(prepared.path)
  // shows, asks, names and counts, in the same order, with the same result.
  FileResult ConvertFile(PreparedFile& prepared, const FileTurn& turn);

  // Asks the conversion under way, and every later one, to give up at its next piece: its
  // temporary file is removed and nothing is counted, even when its output is whole. Safe to
  // call from any thread.
  void Abandon() { m_abandon.store(true); }
  // Lets conversions run again after Abandon; only while none is under way.
  void Resume() { m_abandon.store(false); }

 private:
  struct InHand;

  // The rest of BeginFile once the file is open and examined: `whole` holds all of it, or null.
  std::optional<FileResult> Admit(const std::uint8_t* whole);
  FileResult Finish(FileResult result);
  // ConvertFile(prepared, turn) but for what was written ahead.
  FileResult Turn(PreparedFile& prepared, const FileTurn& turn);

  ConversionEvents& m_events;
  platform::System& m_system;
  ConvertSetup m_setup;
  std::unique_ptr<OutputFormat> m_format;
  std::vector<std::uint8_t> m_head;
  std::atomic<bool> m_abandon{false};
  std::unique_ptr<InHand> m_file;  // the file under way, from BeginFile to its result
};

}  // namespace tidewell
