#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "batch/control_ids.h"
#include "batch/convert_ahead.h"
#include "batch/file_selection.h"
#include "batch/messages.h"
#include "batch/parallel_batch.h"
#include "engine/converter.h"
#include "engine/converter_state.h"
#include "platform/system.h"

namespace tidewell {

// The timer that paces a batch, and its delay between two files: none, so that a batch runs at
// the engine's pace; the window's event loop still runs once between two files.
inline constexpr int TIMER_NEXT_FILE = 1;
inline constexpr unsigned kNextFileDelayMs = 0;

// The window operations a batch needs from the main dialog, besides what a conversion tells it.
class RunWindow : public ConversionEvents {
 public:
  virtual void SetDlgItemText(int id, const std::string& text) = 0;
  virtual std::string GetDlgItemText(int id) = 0;
  virtual void EnableDlgItem(int id, bool enable) = 0;
  virtual void SetProgressRange(int lower, int upper) = 0;
  virtual void SetProgressPos(int position) = 0;
  // Start finds a path box empty or invalid; text says which.
  virtual void PathRejected(const std::string& text) = 0;
  // Posts the step message to the window itself; it comes back as a call of ProcessNextFile.
  virtual void PostConvertNext() = 0;
  // Arms a one-shot timer; it comes back as a call of OnTimer(id).
  virtual void SetTimer(int id, unsigned milliseconds) = 0;
  virtual void KillTimer(int id) = 0;
  // Runs `write`, the writing of a file's text (which tells nothing but ReportProgress, from
  // whichever thread writes), then `done` on this thread. Here both run at once; a window that
  // must stay alive meanwhile may run `write` on a thread of the pool and call `done` from its
  // event loop once `write` has returned, also when the batch was given up meanwhile.
  virtual void RunWrite(const std::function<void()>& write, const std::function<void()>& done) {
    write();
    done();
  }
  // A batch has ended: the results of all its files are in.
  virtual void BatchEnded() {}
};

// What became of every file of a batch, in the order of its list.
struct BatchResults {
  std::string source;
  std::string destination;
  std::vector<FileResult> files;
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
  // The window closes: the batch takes no further step and shows no count, and the file under
  // way, if any, is given up. Safe while the conversion runs on another thread.
  void Halt();

  // Deals with small files ahead of their turn on threads of its own (see ConvertAhead).
  void SetConvertAhead(bool on) { m_aheadOn = on; }
  // Keeps existing outputs without a question, from the next batch on.
  void SetKeepExisting(bool keep) { m_keepExisting = keep; }

  // The last batch that has ended (a batch that runs is not there until it ends); null before.
  const BatchResults* LastBatch() const { return m_lastBatch ? &*m_lastBatch : nullptr; }

  bool IsRunning() const { return m_running; }
  bool IsConverting() const { return m_converting; }

 private:
  StartResult Reject(const char* message);
  void SetControls(bool start, bool stop, bool viewReport);
  void EndBatch();
  void FileConverted(Outcome result);
  void SetStop(bool stop);
  // Notes the files from the next one to take to the end as not reached, and makes the batch's
  // results the last batch's.
  void CloseResults();

  // The window of the conversion: the dialog's, with the last message of the file noted.
  class NotingWindow : public ConversionEvents {
   public:
    explicit NotingWindow(ConversionEvents& window) : m_window(window) {}
    void OutputFolder(const std::string& folder) override { m_window.OutputFolder(folder); }
    void ReportProblem(const Problem& problem) override {
      m_message = ReportMessage(problem);
      m_window.ReportProblem(problem);
    }
    bool AskOverwrite(const std::string& outputPath) override {
      m_message = OverwriteQuestion(outputPath);
      return m_window.AskOverwrite(outputPath);
    }
    void ReportProgress(std::uint64_t recordsDone, std::uint64_t recordsTotal) override {
      m_window.ReportProgress(recordsDone, recordsTotal);
    }
    std::string TakeMessage() { return std::exchange(m_message, std::string()); }

   private:
    ConversionEvents& m_window;
    std::string m_message;  // written on the conversion's thread, read once it has ended
  };

  ConverterState& m_state;
  RunWindow& m_window;
  platform::System& m_system;
  NotingWindow m_notingWindow;
  Converter m_converter;
  bool m_aheadOn = false;
  bool m_keepExisting = false;
  BatchResults m_results;  // of the batch that runs
  std::optional<BatchResults> m_lastBatch;
  ConvertAhead m_ahead;
  FileSelection m_selection;
  bool m_running = false;
  // While a file converts, the conversion owns the state; a Stop or Browse press meanwhile takes
  // effect when it is done, as it would once a step has returned.
  bool m_converting = false;
  std::optional<bool> m_stopAfterFile;
};

}  // namespace tidewell
