#pragma once

// A batch of `tidewell-cli convert` on a terminal or in a script: its lines, its bar, its
// question, its report lines, and Ctrl-C.

#include <atomic>
#include <csignal>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "batch/parallel_batch.h"
#include "batch/report.h"
#include "engine/converter_state.h"

namespace tidewell::cli {

struct TerminalOptions {
  std::string source;
  std::string destination;
  bool quiet = false;
  bool interactive = false;  // the overwrite question can be asked on the terminal
  bool progressBar = false;  // standard error is a terminal to draw the bar on
  // Names in the lines are escaped on a terminal (see EscapedName) and kept as they are for a
  // script, in each stream on its own.
  bool outputIsTerminal = false;
  bool errorIsTerminal = false;
  bool reportOnTerminal = false;  // the report goes to the terminal the bar is drawn on
};

// Counts Ctrl-C presses; set by the signal handler, read by the conversion threads as well.
extern std::atomic<int> g_interrupts;
static_assert(std::atomic<int>::is_always_lock_free, "g_interrupts is set in a signal handler");

// The host of a batch on a terminal: the status and file lines go to standard output, messages to
// standard error, each line whole, one at a time, with a progress bar on a terminal.
class TerminalHost : public BatchHost {
 public:
  explicit TerminalHost(TerminalOptions options);
  TerminalHost(const TerminalHost&) = delete;
  TerminalHost& operator=(const TerminalHost&) = delete;

  // Lines about each file also go to the report, when there is one.
  void SetReport(Report* report) { m_report = report; }
  // Prints a status line, such as the closing count.
  void Status(const std::string& text);
  // Prints a message on standard error.
  void Message(const std::string& text) override;

  void FileStarted(const std::string& path) override;
  void FileDone(const std::string& path) override;
  void FileEnded(const FileResult& result) override;
  // The bar follows one file at a time: the file begun last, or the one whose first share came
  // last. Another file's share shows in the fill at the next drawing, its percentage once, so
  // that several big files do not redraw the bar at every chunk.
  void FileProgress(const std::string& path, std::uint64_t recordsDone,
                    std::uint64_t recordsTotal) override;
  // Asked on the terminal when it is interactive; otherwise the answer is No, with a hint.
  bool AskOverwrite(const std::string& outputPath) override;
  // The first Ctrl-C asks for the stop: the files under way finish, no new one starts.
  bool StopAsked() override { return g_interrupts > 0; }
  // The problem's message; for an output that cannot be opened, the output's path and the
  // system's reason follow on a line of their own.
  void ReportProblem(const Problem& problem) override;

  // The files of the batch, for the bar's count.
  void SetFiles(std::size_t files);

 private:
  bool Ask(const std::string& question);
  void ClearBar();
  // The file at path is no longer under way: one more done on the bar.
  void Done(const std::string& path);
  void DrawBar();
  // The message's lines for standard error: CR LF between them becomes LF, each line begins with
  // the program's name, and on a terminal each line is escaped.
  std::string ErrorText(const std::string& text) const;

  // A file under way, and its share in thousandths; -1 until its first share is known.
  struct UnderWay {
    std::string path;
    int permille = -1;
  };

  TerminalOptions m_options;
  std::mutex m_mutex;  // the terminal's lines and bar, and the report
  Report* m_report = nullptr;
  bool m_barShown = false;
  int m_total = 0;
  int m_done = 0;
  // The files under way in the order they began, found by their path, and the sum of their
  // shares: with many jobs, many files are under way at once.
  std::list<UnderWay> m_underWay;
  std::unordered_map<std::string, std::list<UnderWay>::iterator> m_underWayByPath;
  long long m_underWayPermille = 0;
  std::string m_lastBar;
  std::string m_currentFile;  // the file the bar names
  // A question waits on the terminal: the shares of files under way are not drawn over it.
  std::atomic<bool> m_asking{false};
  std::string m_status;
};

// Makes the first Ctrl-C ask for a stop (and say so at once on standard error), and the second, a
// SIGTERM or a SIGHUP end the program at once, leaving no partial file behind; a closed output pipe
// is ignored.
void InstallSignalHandlers();

}  // namespace tidewell::cli
