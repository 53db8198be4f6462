#pragma once

#include <csignal>
#include <cstdint>
#include <string>

#include "batch/run_controller.h"
#include "engine/converter_state.h"

namespace tidewell::cli {

struct TerminalOptions {
  std::string source;
  std::string destination;
  bool quiet = false;
  bool interactive = false;  // the overwrite question can be asked on the terminal
  bool progressBar = false;  // standard error is a terminal to draw the bar on
};

// Counts Ctrl-C presses; set by the signal handler.
extern volatile std::sig_atomic_t g_interrupts;

// The run controller's window on a terminal: the status and file lines go to standard output,
// messages to standard error, and the step message and timer to a loop of its own.
class TerminalHost : public RunWindow {
 public:
  // state is the batch's: a file whose turn comes after a stop is not announced.
  TerminalHost(TerminalOptions options, const ConverterState& state);
  TerminalHost(const TerminalHost&) = delete;
  TerminalHost& operator=(const TerminalHost&) = delete;

  // Runs the steps of the batch until it ends; the first Ctrl-C stops it between two files.
  void RunBatch(RunController& controller);

  void SetDlgItemText(int id, const std::string& text) override;
  void UpdateWindow() override {}
  int AfxMessageBox(const std::string& text, unsigned type) override;
  // The fixed text, then the output's path and the system's reason on a line of its own.
  void ShowCannotOpen(const std::string& outputPath, int error) override;
  std::string GetDlgItemText(int id) override;
  void EnableDlgItem(int, bool) override {}
  void SetProgressRange(int lower, int upper) override;
  void SetProgressPos(int position) override;
  void PostConvertNext() override { m_stepPending = true; }
  void SetTimer(int, unsigned) override { m_timerArmed = true; }
  void KillTimer(int) override { m_timerArmed = false; }
  // Moves the bar through the current file's share; called by the conversion's lanes, one at a
  // time, while the batch waits for them.
  void ReportProgress(std::uint64_t recordsDone, std::uint64_t recordsTotal) override;

 private:
  int AskYesNo(const std::string& question);
  void ClearBar();
  void DrawBar();

  TerminalOptions m_options;
  const ConverterState& m_state;
  bool m_stepPending = false;
  bool m_timerArmed = false;
  bool m_barShown = false;
  int m_total = 0;
  int m_done = 0;
  int m_filePermille = 0;  // of the file under way, while it converts
  std::string m_lastBar;
  std::string m_currentFile;
  std::string m_status;
};

// Makes the first Ctrl-C ask for a stop (and say so at once on standard error), and the second, a
// SIGTERM or a SIGHUP end the program at once, leaving no partial file behind; a closed output pipe
// is ignored.
void InstallSignalHandlers();

}  // namespace tidewell::cli
