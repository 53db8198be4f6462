#pragma once

#include <functional>
#include <string>
#include <vector>

#include "batch/file_selection.h"
#include "engine/converter.h"
#include "engine/converter_state.h"
#include "platform/system.h"

namespace tidewell {

// The timer that paces a batch, and its delay between two files.
inline constexpr int TIMER_NEXT_FILE = 1;
inline constexpr unsigned kNextFileDelayMs = 10;

// The window operations a batch needs from the main dialog, besides those of a conversion.
class RunWindow : public ConversionWindow {
 public:
  virtual std::string GetDlgItemText(int id) = 0;
  virtual void EnableDlgItem(int id, bool enable) = 0;
  virtual void SetProgressRange(int lower, int upper) = 0;
  virtual void SetProgressPos(int position) = 0;
  // Posts the step message to the window itself; it comes back as a call of ProcessNextFile.
  virtual void PostConvertNext() = 0;
  // Arms a one-shot timer; it comes back as a call of OnTimer(id).
  virtual void SetTimer(int id, unsigned milliseconds) = 0;
  virtual void KillTimer(int id) = 0;
};

// What a press of Start led to.
enum class StartResult {
  Rejected,        // a path box is empty or invalid; the message was shown
  NotAFolder,      // the source is not a folder: "0 file(s) found!"
  NothingFound,    // the source folder holds no record file
  Started,         // the batch runs
  AlreadyRunning,  // a batch was running already and goes on
};

// Turns a press of Start into a batch over the record files of the source folder, one file
// per step, with progress, Stop between files and a closing count.
class RunController {
 public:
  RunController(ConverterState& state, RunWindow& window,
                platform::System& system = platform::RealSystem());

  // When the dialog opens: Start on, Stop and View Report off, no stop asked.
  void OnInitControls();
  StartResult OnStart();
  // The first half of Start: checks the paths and finds the files, and shows how many, but
  // starts no batch; Started means files were found.
  StartResult Find();
  void SetSelection(FileSelection selection) { m_selection = std::move(selection); }
  void StartConversion();
  void ProcessNextFile();
  void OnTimer(int nIDEvent);
  void OnStop();
  // After either Browse button, whether a folder was picked or not.
  void OnBrowse();

  bool IsRunning() const { return m_running; }

 private:
  StartResult Reject(const char* message);
  void SetControls(bool start, bool stop, bool viewReport);
  void EndBatch();

  ConverterState& m_state;
  RunWindow& m_window;
  platform::System& m_system;
  Converter m_converter;
  FileSelection m_selection;
  bool m_running = false;
};

}  // namespace tidewell
