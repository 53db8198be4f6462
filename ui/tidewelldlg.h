#pragma once

#include <QDialog>
#include <QEvent>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "batch/run_controller.h"
#include "engine/converter_state.h"
#include "platform/work_pool.h"
#include "ui/report_window.h"

class QAction;
class QMenu;
class QProgressBar;
class QTimer;

namespace tidewell::ui {

// The step message of a batch, posted by the dialog to itself.
inline constexpr QEvent::Type WM_CONVERT_NEXT = static_cast<QEvent::Type>(1100);
// Posted by the task that writes a file's text when it has ended.
inline constexpr QEvent::Type WM_CONVERSION_WAKE = static_cast<QEvent::Type>(1101);
// Posted by the writing task after every chunk: the records written of the file's records.
inline constexpr QEvent::Type WM_CONVERSION_PROGRESS = static_cast<QEvent::Type>(1102);

// The name of a pool thread while it writes a file's text for the dialog.
inline constexpr char kThreadName[] = "tw-convert";

// Steps follow one another back to back for this long, each waiting for its file, before the
// event loop runs again: a Stop press, repainting and moving the window wait at most this long.
inline constexpr int kSliceMs = 20;

// The About box: the icon, the program's name and version, and OK.
class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

// The program's main window: the two folder boxes with their Browse buttons, the status line,
// the progress bar, the file line, and Start, Stop and Exit. It is the run controller's window.
// Each file converts on a thread of the dialog's own; the window calls the conversion makes come
// back to the dialog's thread, so every message box is the dialog's, modal, as before.
class CTidewellDlg : public QDialog, public RunWindow {
  Q_OBJECT

 public:
  // Builds the window from its template and initialises it; `state` outlives the dialog.
  explicit CTidewellDlg(ConverterState& state, QWidget* parent = nullptr);
  ~CTidewellDlg() override;

  // The control of an identifier, or null.
  QWidget* GetDlgItem(int id) const;

  // The window operations of a batch.
  void SetDlgItemText(int id, const std::string& text) override;
  std::string GetDlgItemText(int id) override;
  void EnableDlgItem(int id, bool enable) override;
  void SetProgressRange(int lower, int upper) override;
  void SetProgressPos(int position) override;
  // A box with the path's message and the hand icon.
  void PathRejected(const std::string& text) override;
  // What a conversion tells: the destination box shows the output folder at once; a problem gets
  // a box with its message, with the hand icon for a failed read or write; the overwrite question
  // is a Yes/No box.
  void OutputFolder(const std::string& folder) override;
  void ReportProblem(const Problem& problem) override;
  bool AskOverwrite(const std::string& outputPath) override;
  void PostConvertNext() override;
  void SetTimer(int id, unsigned milliseconds) override;
  void KillTimer(int id) override;
  // Has the text written by a task of the pool, and calls `done` when the task has ended.
  void RunWrite(const std::function<void()>& write, const std::function<void()>& done) override;
  // Moves the bar through the current file's share as its records are written; from the writing
  // task, by an event.
  void ReportProgress(std::uint64_t recordsDone, std::uint64_t recordsTotal) override;
  // Puts the batch's report into the report window, when it is open.
  void BatchEnded() override;

  // The report window, once View Report has opened it; null before.
  ReportWindow* Report() const { return m_report; }

  // A file is converting: its step has begun and not yet ended.
  bool IsConverting() const { return m_controller.IsConverting(); }

  // Ends the dialog; a batch that runs takes no further step, and a file under way is given up,
  // leaving no temporary behind. No thread of the dialog's outlives this call.
  void done(int result) override;

 signals:
  // A step of a batch has ended: its file is converted, or it ended the batch.
  void stepEnded();

 protected:
  // Hands the step message to the batch; every event then gets its default processing.
  bool event(QEvent* event) override;
  // Opens the window's menu: Close, the preview of a record file, and the About box.
  void contextMenuEvent(QContextMenuEvent* event) override;
  // Enter ends the dialog as OK unless a push button has the focus, which it presses.
  void keyPressEvent(QKeyEvent* event) override;
  // A folder dragged onto a path box or its Browse button is taken as if Browse had picked it.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool OnInitDialog();
  // Repaints the window at once.
  void UpdateWindow();
  // Shows a message box of the given type over the dialog, modal; returns the button pressed
  // (IDOK, IDYES, IDNO).
  int AfxMessageBox(const std::string& text, unsigned type);
  void OnSysCommand(unsigned nID);
  // Picks a record file and shows its plot in a window of its own.
  void OnPreview();
  void OnBrowseSource();
  void OnBrowseDest();
  void OnViewReport();
  // Opens the destination of the last batch, or the one in the box before any batch.
  void OnOpenOutputFolder();
  void OnExit();
  void OnTimer(int nIDEvent);
  void Browse(int editId);
  // Sets a path box as a folder picked with its Browse button does.
  void TakeFolder(int editId, const std::string& folder);
  // Moves the bar, unless by less than a hundredth of its length: a screen reader hears of every
  // move. Its ends, and the position a batch ends at, are always shown.
  void MoveBar(int value);
  void GiveUpBatch();
  void RunSlice();
  void RunStep();
  void EndStep();
  void ShowText(int id);
  void ShowTexts();
  // A step that the slice's own loop was to take goes through the event queue instead.
  void QueueStepOfSlice();
  bool OffThread() const;
  // The text of the file under way is written, or given up: its turn ends.
  void FinishConversion();
  void ShowFileProgress(std::uint64_t recordsDone, std::uint64_t recordsTotal);
  void UnscaleProgress();
  // Puts a bar position held back during a slice on the bar.
  void ShowProgress();

  std::map<int, QWidget*> m_items;
  QProgressBar* m_progress = nullptr;
  QMenu* m_systemMenu = nullptr;
  QAction* m_keepExisting = nullptr;
  QPointer<ReportWindow> m_report;
  std::map<QObject*, int> m_dropTargets;  // the path boxes and Browse buttons, and their box
  bool m_barExact = false;                // the next move of the bar is shown whatever its size
  int m_barWanted = 0;                    // where the bar was last asked to be
  QIcon m_hIcon;
  std::map<int, QTimer*> m_timers;
  QTimer* m_nextSlice = nullptr;  // the slice after this one
  // The bytes the program put into a control, and the text shown for them: a box whose text is
  // still that text gives the bytes back, so that a folder name that is not UTF-8 survives.
  struct Shown {
    std::string bytes;
    QString text;
  };
  std::map<int, Shown> m_shown;
  std::set<int> m_textsToShow;  // set while a slice ran, not yet in their controls
  bool m_deferTexts = false;
  // The bar in files; while a file converts, in steps of 1/m_barScale of a file.
  int m_barLower = 0, m_barUpper = 0, m_nextPos = 0, m_barScale = 1, m_valueBefore = 0;
  const ConverterState& m_state;
  RunController m_controller;
  std::function<void()> m_written;      // the end of the file whose text a task writes
  std::optional<int> m_progressToShow;  // set while a slice ran, not yet on the bar
  bool m_stepPosted = false;
  bool m_stepInSlice = false;  // the next step is for the slice's own loop to take
  bool m_inSlice = false;
  int m_sliceLoopLevel = 0;  // the event loops open when the slice began
  bool m_closeAsked = false;
  unsigned m_closings = 0;            // how often the dialog began to close
  unsigned m_conversionClosings = 0;  // m_closings when the file under way began
  std::chrono::steady_clock::time_point m_sliceEnd;
  // The task that writes a file's text. Last, so that it ends first: it uses the controller's
  // converter and posts to the dialog.
  platform::TaskGroup m_writes;
};

}  // namespace tidewell::ui
