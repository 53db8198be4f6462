#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/converter_state.h"
#include "engine/record_header.h"
#include "platform/system.h"

namespace tidewell {

// The window operations the conversion of one file needs from the main dialog.
class ConversionWindow {
 public:
  virtual ~ConversionWindow() = default;
  virtual void SetDlgItemText(int id, const std::string& text) = 0;
  // Repaints the window at once.
  virtual void UpdateWindow() = 0;
  // Shows a message box of the given type; returns the button pressed (IDOK, IDYES, IDNO).
  virtual int AfxMessageBox(const std::string& text, unsigned type) = 0;
  // Tells that the output at outputPath cannot be opened for writing, for the reason error (a
  // negative errno value). The dialog shows its fixed text alone; a terminal adds path and reason.
  virtual void ShowCannotOpen(const std::string& outputPath, int error);
  // recordsDone of the file's recordsTotal records are written; called after every chunk, from
  // whichever thread of the conversion wrote it, one call at a time, with recordsDone rising.
  virtual void ReportProgress(std::uint64_t recordsDone, std::uint64_t recordsTotal) {
    static_cast<void>(recordsDone);
    static_cast<void>(recordsTotal);
  }
};

// The text of every output that cannot be opened for writing.
inline constexpr char kCannotOpenText[] = "File cannot be opened!";

// The message for a record file whose output another record file of the batch writes.
std::string SameOutputText(const std::string& outputPath, const std::string& firstRecordFile,
                           const std::string& recordFile);

// How the conversion of one file ended.
enum class ConvertResult {
  Converted,   // the text file is complete and counted
  Skipped,     // not a record file, or it cannot be opened: nothing shown
  NotWritten,  // refused, out of memory or the output cannot be opened: the message was shown
  ReadError,   // the record file failed while it was read
  WriteError,  // the destination failed while the text was written
  Abandoned,   // given up at the host's request: nothing written, not counted
};

// The bytes of a record file's first read: its header, and the whole of a smaller file.
inline constexpr std::size_t kHeadBytes = 64 * 1024;

// The output name of a record file, in the folder szNewFolder: station, stamps and extension.
std::string OutputFileName(const RecordHeader& header);

// The folder of szCurrentFile relative to szSourcePath, without leading or trailing separator.
std::string RelativeFolder(const std::string& szSourcePath, const std::string& szCurrentFile);

// Turns one record file into its text file.
class Converter {
 public:
  Converter(ConverterState& state, ConversionWindow& window,
            platform::System& system = platform::RealSystem());

  // Converts the record file named by szCurrentFile.
  ConvertResult ConvertFile();

  // Asks the conversion under way, and every later one, to give up at its next chunk: its
  // temporary file is removed and nothing is counted. Safe to call from any thread.
  void Abandon() { m_abandon.store(true); }
  // Lets conversions run again after Abandon; only while none is under way.
  void Resume() { m_abandon.store(false); }

 private:
  struct Input;

  ConvertResult WriteAsciiFile(const std::string& szAddFolder, const RecordHeader& header,
                               const Input& input);
  ConvertResult ShowError(const char* what, const std::string& path, int error,
                          ConvertResult result);

  ConverterState& m_state;
  ConversionWindow& m_window;
  platform::System& m_system;
  std::string m_madeFolder;  // the output folder made last, so that it is made once per folder
  std::vector<std::uint8_t> m_head;
  std::atomic<bool> m_abandon{false};
};

}  // namespace tidewell
