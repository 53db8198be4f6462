#pragma once

// The conversion of one record file into its text or miniSEED file, and what it tells and asks
// the window that hosts it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/converter_state.h"
#include "engine/mseed_writer.h"
#include "engine/outcome.h"
#include "engine/record_file.h"
#include "platform/output_file.h"
#include "platform/system.h"

namespace tidewell {

// What kept a file from being converted, as its conversion tells the host.
enum class ProblemKind {
  ReadFailed,        // the record file failed while it was read
  WriteFailed,       // the destination failed while the text was written or named
  OutOfMemory,       // no memory for the file's buffers
  SameOutput,        // an earlier record file of the batch writes the same output name
  OutputCannotOpen,  // the output cannot be opened for writing
  InvalidTime,       // miniSEED: the stamps are no valid time
  NotMseed,          // miniSEED: the station or the channels give no valid codes
  DayFileConflict,   // SDS: a day file holds other samples at a time of this file's
};

// Every member has an initializer, so that a problem is made with the members it has alone.
struct Problem {
  ProblemKind kind = ProblemKind::ReadFailed;
  std::string recordFile{};       // the record file being converted
  std::string outputPath{};       // WriteFailed, SameOutput, OutputCannotOpen: the output
  std::string firstRecordFile{};  // SameOutput: the record file of the batch that writes the output
  bool firstKept = false;         // SameOutput: the output was there and is kept for that file
  int error = 0;      // ReadFailed, WriteFailed, OutputCannotOpen: a negative errno value
  std::string why{};  // InvalidTime, NotMseed, DayFileConflict: which field, code or sample
};

// What the conversion of one file tells its host, and asks it. Every call but ReportProgress comes
// from the thread that called the converter.
class ConversionEvents {
 public:
  virtual ~ConversionEvents() = default;
  // The output folder of the file at hand, made or not; told before the file's output is asked
  // about or written, for a window to show at once.
  virtual void OutputFolder(const std::string& folder) = 0;
  // recordsDone of the file's recordsTotal records are written; called after every chunk, from
  // whichever thread of the conversion wrote it, one call at a time, with recordsDone rising.
  virtual void ReportProgress(std::uint64_t recordsDone, std::uint64_t recordsTotal) {
    static_cast<void>(recordsDone);
    static_cast<void>(recordsTotal);
  }
  // The file at hand is not converted, or not wholly: why.
  virtual void ReportProblem(const Problem& problem) = 0;
  // The output at outputPath exists and may be written: true replaces it, and every existing
  // output after it for the rest of the program's life; false keeps it and stops the batch.
  virtual bool AskOverwrite(const std::string& outputPath) = 0;
};

// How a converter treats existing outputs and the disk; the defaults are the dialog's.
struct ConvertOptions {
  bool keepExisting = false;  // an existing output is kept, without a question
  bool sync = false;          // each text reaches stable storage before its rename
  OutputFormat format = OutputFormat::Text;
  std::shared_ptr<const MseedOptions> mseed{};  // with OutputFormat::Mseed
};

// What the last conversion wrote, or why it wrote nothing.
struct FileFacts {
  std::string outputPath;  // empty when no output name was formed
  std::uint64_t records = 0;
  std::uint64_t bytes = 0;
  Cause cause = Cause::None;
  std::string passedOver;  // why a file was passed over, which no message tells
};

// The bytes of a record file's first read: its header, and the whole of a smaller file.
inline constexpr std::size_t kHeadBytes = 64 * 1024;

// The folder of a record file relative to szSourcePath, without leading or trailing separator.
std::string RelativeFolder(const std::string& szSourcePath, const std::string& recordFile);

// A small record file dealt with ahead of its turn, out of sight: read whole and, when its output
// folder is there, converted into a temporary text. Only the file's turn shows, asks, names and
// counts anything (Converter::ConvertFile(PreparedFile&)); unused, it leaves nothing behind.
struct PreparedFile {
  explicit PreparedFile(platform::System& files) : system(files), output(files) {}
  PreparedFile(const PreparedFile&) = delete;
  PreparedFile& operator=(const PreparedFile&) = delete;
  ~PreparedFile();

  platform::System& system;
  std::string path;                   // the record file
  int fd = -1;                        // the record file, still open: its turn sees a deletion
  std::vector<std::uint8_t> content;  // all of it, unless the text is written
  bool written = false;               // the text is complete in output's temporary
  bool folderMissing = false;         // not written: the output folder is not made yet
  // What was under the output's name when the text was written.
  platform::OutputAccess access = platform::OutputAccess::Missing;
  int deniedError = 0;
  RecordFileFacts facts;
  std::uint64_t records = 0;
  std::uint64_t bytes = 0;
  platform::AtomicFile output;
};

// Turns one record file into its text file. A file's conversion ends in one of the outcomes
// Converted, NotARecordFile, Kept, NotWritten, ReadError, WriteError, InvalidTime, or NotReached
// when it is given up at the host's request, with nothing written and nothing counted.
class Converter {
 public:
  Converter(ConverterState& state, ConversionEvents& events,
            platform::System& system = platform::RealSystem());
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  ~Converter();

  void SetOptions(const ConvertOptions& options) { m_options = options; }

  // Converts the record file at path: BeginFile, then WriteText and EndFile when there is a text
  // to write, on this thread.
  Outcome ConvertFile(const std::string& path);
  // The same in three phases, for a host that has the text written on another thread while its
  // own goes on. BeginFile does on the host's thread whatever comes before the text: it reads the
  // header, makes the output folder, claims the output's name, asks the overwrite question and
  // opens the temporary. It returns how the file ended when that is all, and nothing when the
  // text is to be written: then WriteText, on any thread, writes it, telling nothing but
  // ReportProgress; and EndFile, on the host's thread again once WriteText has returned, names
  // and counts the text, or tells why it could not be written.
  std::optional<Outcome> BeginFile(const std::string& path);
  void WriteText();
  Outcome EndFile();
  // Reads the record file at path ahead of its turn and, when one read takes all of it and its
  // output folder exists, writes its text into a temporary file. Shows nothing and changes
  // nothing of the batch; null when the file is larger or cannot be read, and its turn reads it.
  // Uses szSourcePath and szDestinationPath of the state alone.
  std::unique_ptr<PreparedFile> Prepare(const std::string& path);
  // Tries again to write the text of a file prepared while its output folder was missing.
  void PrepareAgain(PreparedFile& prepared);
  // The turn of a file prepared ahead: everything ConvertFile(prepared.path) shows, asks, names
  // and counts, in the same order, with the same outcome.
  Outcome ConvertFile(PreparedFile& prepared);

  const FileFacts& LastFile() const { return m_last; }
  // Asks the conversion under way, and every later one, to give up at its next chunk: its
  // temporary file is removed and nothing is counted, even when its text is whole. Safe to call
  // from any thread.
  void Abandon() { m_abandon.store(true); }
  // Lets conversions run again after Abandon; only while none is under way.
  void Resume() { m_abandon.store(false); }

 private:
  struct Writing;
  class ClaimHolder;

  // The phases after BeginFile, if any.
  Outcome Finish(std::optional<Outcome> begun);
  // ConvertFile for a file read ahead: `content` is all of it, shorter than one read
  // (kHeadBytes), and nothing is read again. Anything longer is read from the file.
  Outcome ConvertContent(const std::string& path, std::span<const std::uint8_t> content);
  // The rest of BeginFile once the first `got` bytes are in m_head; fd is the open file, or -1
  // when those bytes are all of it.
  std::optional<Outcome> ConvertHead(int fd, std::size_t got);
  // Writes the text of a prepared file, whose bytes are in m_head, into its temporary.
  void WriteAhead(PreparedFile& prepared);

  // Everything before the text of `writing` is written: makes the output folder, claims the
  // output's name, settles what stands under it and opens the temporary. For a text written
  // ahead (`prepared`), gives it its name instead. How the file ends, or nothing when its text
  // is to be written.
  std::optional<Outcome> PrepareOutput(const std::string& relativeFolder,
                                       const RecordFileFacts& facts,
                                       std::unique_ptr<Writing> writing, PreparedFile* prepared);
  // What stands under folder/name at the turn's beginning, found out here (access, deniedError)
  // unless the text was written ahead: how the file ends when that is the text of another record
  // file of the batch, kept, or not to be replaced; nothing when the output is to be written.
  std::optional<Outcome> MeetExisting(const std::string& folder, const std::string& name,
                                      ClaimHolder& claim, const PreparedFile* prepared,
                                      platform::OutputAccess& access, int& deniedError);
  // Opens the temporary of folder/name for `writing`, making the folder again when it has gone;
  // the outcome when it cannot be opened.
  std::optional<Outcome> OpenTemporary(const std::string& folder, const std::string& name,
                                       platform::OutputAccess access, int deniedError,
                                       bool freshFolder, int folderError, Writing& writing);
  // Gives the complete text in output its name, and counts it.
  Outcome Commit(platform::AtomicFile& output, const std::string& outputPath, std::uint64_t records,
                 std::uint64_t bytes, ClaimHolder& claim);
  // The output's name was taken while its text was written: how the file ends, or nothing when
  // the text is to replace what stands there (agreed, or a file that cannot be read).
  std::optional<Outcome> NameTaken(const std::string& outputPath, ClaimHolder& claim);
  // Asks whether an existing output is to be replaced, where the overwrite policy asks: how the
  // file ends (a No, or the host closing), or nothing when it goes on.
  std::optional<Outcome> AskAboutExisting(const std::string& outputPath,
                                          platform::OutputAccess access);
  // The output of another record file of the batch that the disk takes for outputPath, its name
  // differing in case alone; null where the disk tells the two apart.
  std::optional<OutputClaims::Twin> TwinOnDisk(const std::string& outputPath);
  // Tells that an earlier record file of the batch writes the output, and returns NotWritten.
  Outcome SameOutput(const std::string& outputPath, const std::string& firstRecordFile,
                     bool firstKept);
  // Keeps the text under the output's name for the file at hand, without a question.
  Outcome KeepExisting(ClaimHolder& claim);
  // Makes an output folder and every missing level above it; returns 0 or a negative errno.
  int MakeOutputFolder(const std::string& folder);
  // Tells the host of a problem with the file at hand and returns outcome.
  Outcome Tell(Problem problem, Outcome outcome);
  // Notes why a file is passed over, without a message.
  Outcome PassOver(Cause cause, std::string why);
  void RemoveStaleTemporaries(const std::string& folder, const std::string& name);
  // miniSEED: checks the codes and the start of a record file and names its output; the result
  // when it cannot be converted.
  std::optional<Outcome> BeginMseed(RecordFileFacts& facts);
  // miniSEED: writes the traces of the file begun in place of its text.
  void WriteMseedText(Writing& writing);

  ConverterState& m_state;
  ConversionEvents& m_events;
  platform::System& m_system;
  std::string m_file;        // the record file at hand
  std::string m_madeFolder;  // the output folder made last, so that it is made once per folder
  std::vector<std::uint8_t> m_head;
  ConvertOptions m_options;
  FileFacts m_last;
  std::string m_listedFolder;                   // the output folder whose temporaries are known
  std::vector<std::string> m_staleTemporaries;  // their names, left by a run that died
  std::atomic<bool> m_abandon{false};
  std::unique_ptr<Writing> m_writing;     // the file begun whose text is to be written
  std::int64_t m_mseedStart = 0;          // miniSEED: the start of the file begun
  std::vector<TraceCodes> m_mseedTraces;  // miniSEED: its traces
};

}  // namespace tidewell
