#pragma once

// The main dialog's behaviour, whatever toolkit shows it: Start's checks and scan, the steps of a
// batch with Stop between files, the progress bar (within a big file too) and the progress line,
// the overwrite question, Keep existing and the window's menu, the closing count, the last batch's
// report and the preview. A toolkit shows it through a DialogView and hands it the user's presses.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "batch/convert_ahead.h"
#include "batch/file_selection.h"
#include "batch/formats.h"
#include "batch/sds_ahead.h"
#include "batch/turns_ahead.h"
#include "dialog/control_ids.h"
#include "dialog/dialog_view.h"
#include "dialog/progress_bar.h"
#include "dialog/progress_line.h"
#include "dialog/report_model.h"
#include "dialog/slice_scheduler.h"
#include "dialog/window_texts.h"
#include "engine/converter.h"
#include "engine/converter_state.h"
#include "platform/system.h"
#include "platform/work_pool.h"

namespace tidewell {

// The name of a pool thread while it writes a file's text for the dialog.
inline constexpr char kConvertThreadName[] = "tw-convert";

// What a press of Start led to.
enum class StartResult {
  Rejected,        // a path box is empty or invalid; the message was shown
  NotAFolder,      // the source is not a folder: "0 file(s) found!"
  NothingFound,    // the source folder holds no record file
  Started,         // the batch runs
  AlreadyRunning,  // a batch was running already and goes on
};

// The states of Start, Stop and View Report through a batch.
enum class ButtonState {
  Opened,   // the window has opened: Start alone
  Ready,    // a Browse button was pressed, or the source folder was scanned: Start, View Report
  Running,  // a batch runs: Stop alone
  Ended,    // the batch has ended: View Report alone
};

// Start, Stop and View Report in a state: on or off.
struct Buttons {
  bool start, stop, viewReport;
  bool operator==(const Buttons&) const = default;
};
Buttons ButtonsOf(ButtonState state);

// The box a conversion's problem is shown in: with the hand icon when a read or a write failed.
BoxType ProblemBoxType(Cause cause);

class MainDialog {
 public:
  // `state` and `view` outlive the dialog; `clock` times the slices and the progress line.
  MainDialog(ConverterState& state, DialogView& view,
             platform::System& system = platform::RealSystem(),
             SteadyClock clock = std::chrono::steady_clock::now);
  MainDialog(const MainDialog&) = delete;
  MainDialog& operator=(const MainDialog&) = delete;
  // Gives up a batch that runs, leaving no temporary behind; no thread of the dialog's outlives it.
  ~MainDialog();

  // The window opens: empty status and file lines, Start on, Stop and View Report off, the
  // output formats listed with Text files chosen.
  void OnInitDialog();
  // Another output format was chosen: the miniSEED settings are on for a timed one. The choice
  // holds for the next batches.
  void OnFormatChosen();
  StartResult OnStart();
  void OnStop();
  // A Browse button: the picker starts in the folder its box names and fills the box when a
  // folder is picked; Start is enabled either way.
  void OnBrowse(int editId);
  // A folder dropped onto a path box or its Browse button, taken as if Browse had picked it.
  void TakeFolder(int editId, const std::string& folder);
  // A folder dropped onto control `controlId`: taken when the control is a drop target.
  bool OnDrop(int controlId, const std::string& folder);
  void OnViewReport();
  // Opens the destination of the last batch, or the one in the box before any batch.
  void OnOpenOutputFolder();
  // Picks a record file, starting in the source folder, and opens its preview, or says why not.
  void OnPreview();
  // Exit: a file under way is given up at once, and the window closes once the press is handled.
  void OnExit();
  // The window ends, however it was closed: the batch takes no further step and shows no count,
  // and the file under way is given up, leaving no temporary behind.
  void OnClose();

  // The window's menu as it stands (see WindowMenu).
  std::vector<MenuItem> Menu(bool standsInForSystemMenu) const {
    return WindowMenu(m_keepExisting, standsInForSystemMenu);
  }
  // A command of the window's menu; false for those the view carries out itself (Close, About).
  bool OnMenu(MenuCommand command);

  // Keeps existing outputs without a question, from the next batch on.
  void SetKeepExisting(bool keep) { m_keepExisting = keep; }
  bool KeepExisting() const { return m_keepExisting; }
  // Deals with small files ahead of their turn on threads of the pool (see ConvertAhead).
  void SetConvertAhead(bool on) { m_aheadOn = on; }
  // Where Start takes its files from; by default the scan of the source folder.
  void SetSelection(FileSelection selection) { m_selection = std::move(selection); }

  // A control's text as the dialog last set it, or as the user left it.
  std::string Text(int id);
  // Sets a control's text; within a slice of steps it reaches the control at the slice's end.
  void SetText(int id, const std::string& text);

  // The last batch that has ended (a batch that runs is not there until it ends); null before.
  const BatchResults* LastBatch() const { return m_lastBatch ? &*m_lastBatch : nullptr; }
  bool IsRunning() const { return m_running; }
  // A file is converting: its step has begun and not yet ended.
  bool IsConverting() const { return m_converting; }
  // Work of the batch goes on off the window's thread and comes back through the view's Post: a
  // file converting, or what the format writes at the batch's end.
  bool AwaitsWork() const { return m_converting; }

 private:
  // What a conversion tells the dialog and asks it.
  class Events : public ConversionEvents {
   public:
    explicit Events(MainDialog& dialog) : m_dialog(dialog) {}
    void OutputFolder(const std::string& folder) override;
    bool AskOverwrite(const std::string& outputPath) override;
    void ReportProgress(std::uint64_t recordsDone, std::uint64_t recordsTotal) override;

   private:
    MainDialog& m_dialog;
  };

  // Start's first half: checks the paths and the settings of the format and finds the files,
  // and shows how many.
  StartResult Find();
  // The format chosen; its miniSEED settings read into `mseed` when it is timed. False, with the
  // message shown, when a setting is wrong.
  bool ChosenFormat(FormatChoice& choice);
  void StartConversion(const FormatChoice& choice);
  // One step: the next file of the list, or the end of the batch when Stop was pressed.
  void ProcessNextFile();
  // The file's turn: what was done ahead for it taken when it is ready, else its conversion
  // begun; when a task has it in hand, its turn goes on once it is ready (OnReady).
  void TakeTurn();
  // Called by a task of the work ahead, on its thread: the file a turn waits for is ready.
  std::function<void()> ReadyCall();
  void OnReady(unsigned batch);
  // The step that handles a file's result: its message shown, the state's counts, answer and
  // stop written from it, the next step asked for.
  void FileConverted(FileResult result);
  void EndBatch();
  // Puts an archive's files in the order they are merged in; for each, the file it follows in its
  // station's days (SIZE_MAX for none).
  std::vector<std::size_t> OrderForArchive();
  // Once no file converts: the files packed ahead go.
  void DropPacked();
  // A file new to the archive: the next files of its station's days are packed ahead.
  void PackNextAhead(std::size_t index, const FileResult& result);
  // Notes the files from the next one to take to the end as not reached, and makes the batch's
  // results the last batch's.
  void CloseResults();
  void SetStop(bool stop);
  // The files before this one have been converted ahead, or are under way: a batch stopped ends
  // after them (a format that is not mirrored).
  std::size_t TurnsBegun();
  // After Browse or a dropped folder: Start on, Stop off, View Report on, no stop asked.
  void Browsed();
  void SetButtons(ButtonState state);
  BoxAnswer Box(const std::string& text, BoxType type);
  // Moves the progress line of a file under way, when it is due.
  void FileProgress(std::uint64_t recordsDone, std::uint64_t recordsTotal);
  void ShowProgressLine(bool now);

  // The steps in their slices.
  class Slices final : public SliceScheduler::Steps {
   public:
    explicit Slices(MainDialog& dialog) : m_dialog(dialog) {}
    void RunStep() override { m_dialog.RunStep(); }
    void SliceBegins() override { m_dialog.m_deferTexts = true; }
    void SliceEnds() override { m_dialog.SliceEnds(); }

   private:
    MainDialog& m_dialog;
  };
  void RunStep();
  void SliceEnds();
  void EndStep();
  void ShowTexts();
  // The batch stops where it is: no further step, the file under way given up.
  void GiveUpBatch();
  void Halt();
  // Has the text of the file begun written by a task of the pool; its turn ends on this thread.
  void WriteOnPool();
  void OnWritten(unsigned write);
  // The text of the file under way is written, or given up: its turn ends.
  void FinishConversion();

  ConverterState& m_state;
  DialogView& m_view;
  platform::System& m_system;
  const std::thread::id m_windowThread = std::this_thread::get_id();
  Events m_events;
  Converter m_converter;
  // The claims on output names of the batch that runs.
  std::shared_ptr<OutputClaims> m_claims = std::make_shared<OutputClaims>();
  ConvertAhead m_ahead;
  TurnsAhead m_turns;  // for a format that is not mirrored
  // An archive's files packed ahead of their merges on idle threads, and the file after each in
  // its station's days.
  std::unique_ptr<SdsAhead> m_packed;
  std::vector<std::size_t> m_nextInUnit;
  // Its units, each a task's at a time: a task takes the next file of the unit it has just
  // ended, more often than not, and finds that unit's day files as it left them.
  unsigned m_units = 0;
  FileSelection m_selection;
  bool m_aheadOn = false;
  BatchFormat m_format;              // of the batch that runs, or ran last
  bool m_turnsOn = false;            // its files are converted ahead by m_turns
  std::atomic<unsigned> m_batch{0};  // changes with every batch and every halt
  bool m_awaiting = false;           // the file under way is in a task's hands ahead of its turn
  bool m_keepExisting = false;
  BatchResults m_results;  // of the batch that runs
  std::optional<BatchResults> m_lastBatch;
  bool m_running = false;
  // While a file converts, the conversion owns the state; a Stop or Browse press meanwhile takes
  // effect when it is done, as it would once a step has returned.
  bool m_converting = false;
  std::optional<bool> m_stopAfterFile;

  // Texts set during a slice, not yet in their controls.
  std::map<int, std::string> m_pendingTexts;
  bool m_deferTexts = false;
  Slices m_steps{*this};
  SliceScheduler m_slices;

  ProgressBar m_bar;
  ProgressLine m_line;
  std::uint64_t m_fileLength = 0;  // of the file under way, once known

  std::function<void()> m_written;  // the end of the file whose text a task writes
  // Which write of the pool is the current one; a task's report of an earlier one is stale.
  std::atomic<unsigned> m_write{0};
  // The task that writes a file's text. Last, so that it ends first: it uses the converter.
  platform::TaskGroup m_writes;
};

}  // namespace tidewell
