#include "dialog/main_dialog.h"

#include <algorithm>
#include <utility>

#include "batch/messages.h"
#include "batch/parallel_batch.h"
#include "platform/process.h"

namespace tidewell {

unsigned ProblemBoxType(Cause cause) {
  // A read or a write that failed is shown with the hand icon; every other problem plainly.
  return cause == Cause::ReadFailed || cause == Cause::WriteFailed ? MB_ICONHAND : MB_OK;
}

void MainDialog::Events::OutputFolder(const std::string& folder) {
  m_dialog.SetText(IDC_DEST_PATH, folder);
  // Inside a slice the texts wait for its end, and so does the painting: the loop comes soon.
  if (!m_dialog.m_deferTexts) m_dialog.m_view.Repaint();
}

bool MainDialog::Events::AskOverwrite(const std::string& outputPath) {
  return m_dialog.Box(OverwriteQuestion(outputPath), MB_YESNO_EXCLAMATION) == IDYES;
}

void MainDialog::Events::ReportProgress(std::uint64_t recordsDone, std::uint64_t recordsTotal) {
  // The end of a file shows as the step's own position.
  if (recordsTotal == 0 || recordsDone >= recordsTotal) return;
  if (std::this_thread::get_id() == m_dialog.m_windowThread) {
    return m_dialog.m_bar.FileProgress(recordsDone, recordsTotal);
  }
  // Every chunk's share shows, in order, and before the file's end: the task posts that last.
  MainDialog& dialog = m_dialog;
  const unsigned write = dialog.m_write.load();
  dialog.m_view.Post([&dialog, write, recordsDone, recordsTotal] {
    if (write == dialog.m_write.load() && dialog.IsConverting()) {
      dialog.m_bar.FileProgress(recordsDone, recordsTotal);
    }
  });
}

MainDialog::MainDialog(ConverterState& state, DialogView& view, platform::System& system)
    : m_state(state),
      m_view(view),
      m_system(system),
      m_events(*this),
      m_converter(m_events, system),
      m_ahead(system),
      m_bar(view) {}

MainDialog::~MainDialog() {
  Halt();
  m_writes.Wait();
  if (const std::function<void()> written = std::exchange(m_written, nullptr)) written();
}

void MainDialog::OnInitDialog() {
  SetText(IDC_STATUS, "");
  SetText(IDC_CURRENT_FILE, "");
  SetControls(true, false, false);
  SetStop(false);
}

StartResult MainDialog::OnStart() {
  if (m_running) {
    // A Browse press during the batch enabled Start; the running batch keeps its list.
    SetControls(false, true, false);
    return StartResult::AlreadyRunning;
  }
  const StartResult found = Find();
  if (found != StartResult::Started) return found;
  SetControls(false, true, false);
  StartConversion();
  return StartResult::Started;
}

StartResult MainDialog::Find() {
  const std::string source = Text(IDC_SOURCE_PATH);
  const std::string destination = Text(IDC_DEST_PATH);
  FoundFiles found = FindRecordFiles(source, destination, m_selection, m_system);
  if (found.result == FindResult::Rejected) {
    Box(found.rejection, MB_ICONHAND);
    return StartResult::Rejected;
  }
  m_state.szSourcePath = source;
  m_state.szDestinationPath = destination;
  m_state.vecFiles = std::move(found.files);
  if (found.result == FindResult::NotAFolder) {
    SetText(IDC_STATUS, FoundText(0));
    return StartResult::NotAFolder;
  }
  SetText(IDC_STATUS, FoundText(m_state.vecFiles.size()));
  SetControls(true, false, true);
  m_state.bStop = false;
  return found.result == FindResult::NothingFound ? StartResult::NothingFound
                                                  : StartResult::Started;
}

void MainDialog::StartConversion() {
  m_bar.SetFiles(0, static_cast<int>(m_state.vecFiles.size()) - 1);
  m_state.nFilesProcessed = 0;
  m_state.nFilesConverted = 0;
  m_state.itFile = 0;
  m_claims->Clear();
  m_running = true;
  m_converter.Resume();
  ConvertSetup setup;
  setup.source = m_state.szSourcePath;
  setup.destination = m_state.szDestinationPath;
  setup.claims = m_claims;
  setup.keepExisting = m_keepExisting;
  m_converter.SetBatch(setup);
  m_results = {m_state.szSourcePath, m_state.szDestinationPath, {}};
  m_results.files.reserve(m_state.vecFiles.size());
  // An output kept when it exists is decided on the disk at the file's turn, not ahead of it.
  if (m_aheadOn && !m_keepExisting) m_ahead.Start(m_state.vecFiles, 0, setup);
  PostStep();
}

void MainDialog::ProcessNextFile() {
  // A step left over from a batch that has ended, or one that came while a file converts.
  if (!m_running || m_converting) return;
  const std::string file = m_state.vecFiles[m_state.itFile];
  m_state.szCurrentFile = file;
  SetText(IDC_CURRENT_FILE, file);
  if (m_state.bStop) return EndBatch();

  m_converting = true;
  const FileTurn turn{m_state.itFile, m_state.nOverwriteAnswer};
  // Written ahead, most likely, and converted at once: what is left is quick.
  if (PreparedFile* prepared = m_aheadOn ? m_ahead.Take(m_state.itFile) : nullptr) {
    return FileConverted(m_converter.ConvertFile(*prepared, turn));
  }
  if (std::optional<FileResult> result = m_converter.BeginFile(file, turn)) {
    return FileConverted(std::move(*result));
  }
  WriteOnPool();
}

void MainDialog::FileConverted(FileResult result) {
  if (!m_converting) return;  // halted meanwhile
  if (result.problem) {
    Box(ProblemText(*result.problem), ProblemBoxType(result.problem->cause));
    if (!m_converting) return;  // halted while the box was open
  }
  m_converting = false;
  if (result.answer) m_state.nOverwriteAnswer = *result.answer;
  if (result.outcome == Outcome::Converted) ++m_state.nFilesConverted;
  if (result.cause == Cause::OverwriteRefused) m_state.bStop = true;
  const Outcome outcome = result.outcome;
  m_results.files.push_back(Described(std::move(result)));
  if (m_stopAfterFile) m_state.bStop = *std::exchange(m_stopAfterFile, std::nullopt);
  // A failing destination would fail every file after this one as well: the batch ends here.
  if (outcome == Outcome::WriteError) return EndBatch();
  m_bar.FileEnded(m_state.nFilesProcessed, m_deferTexts);
  ++m_state.nFilesProcessed;
  ++m_state.itFile;
  if (m_state.itFile < m_state.vecFiles.size()) {
    PostStep();
  } else {
    EndBatch();
  }
}

void MainDialog::EndBatch() {
  CloseResults();
  m_running = false;
  m_ahead.Stop();
  SetText(IDC_STATUS, ConvertedText(static_cast<std::size_t>(m_state.nFilesConverted),
                                    m_state.vecFiles.size()));
  SetControls(false, false, true);
  m_bar.BatchEnded(m_deferTexts);
  m_view.ReportChanged(LastBatch());
}

void MainDialog::CloseResults() {
  for (std::size_t i = m_results.files.size(); i < m_state.vecFiles.size(); ++i) {
    FileResult notReached;
    notReached.source = m_state.vecFiles[i];
    m_results.files.push_back(std::move(notReached));
  }
  m_lastBatch = std::move(m_results);
  m_results = {};
}

void MainDialog::OnStop() {
  SetStop(true);
}

void MainDialog::OnBrowse(int editId) {
  // The picker starts in the folder the box names, when there is one.
  if (const std::optional<std::string> folder = m_view.PickFolder(Text(editId))) {
    SetText(editId, *folder);
  }
  Browsed();
}

void MainDialog::TakeFolder(int editId, const std::string& folder) {
  SetText(editId, folder);
  Browsed();
}

void MainDialog::Browsed() {
  SetControls(true, false, true);
  SetStop(false);
}

void MainDialog::OnViewReport() {
  m_view.ShowReport(LastBatch());
}

void MainDialog::OnOpenOutputFolder() {
  const BatchResults* last = LastBatch();
  const std::string folder = last != nullptr ? last->destination : Text(IDC_DEST_PATH);
  const std::string error = m_view.OpenFolder(folder);
  if (!error.empty()) Box(CannotOpenFolderText(folder, error), MB_ICONHAND);
}

void MainDialog::OnExit() {
  // Closes once the press is handled, the way a posted close message does; a slice of steps
  // ends first.
  m_closeAsked = true;
  // A file under way is given up at once: the close does not wait for it.
  GiveUpBatch();
  m_view.Post([this] { m_view.Close(); });
}

void MainDialog::OnClose() {
  // Like a destroyed window, an ended dialog takes no more steps.
  m_sliceArmed = false;
  m_stepQueued = false;
  m_stepPosted = false;
  m_stepInSlice = false;
  m_closeAsked = false;
  GiveUpBatch();
}

std::string MainDialog::Text(int id) {
  const auto pending = m_pendingTexts.find(id);
  return pending != m_pendingTexts.end() ? pending->second : m_view.GetText(id);
}

void MainDialog::SetText(int id, const std::string& text) {
  // Within a slice nothing is painted: only the last text of the slice need reach the control.
  if (m_deferTexts) {
    m_pendingTexts[id] = text;
    return;
  }
  m_pendingTexts.erase(id);
  m_view.SetText(id, text);
}

void MainDialog::ShowTexts() {
  m_bar.ShowHeld();
  for (const auto& [id, text] : std::exchange(m_pendingTexts, {})) m_view.SetText(id, text);
}

void MainDialog::SetStop(bool stop) {
  if (m_converting) {
    m_stopAfterFile = stop;
  } else {
    m_state.bStop = stop;
  }
}

void MainDialog::SetControls(bool start, bool stop, bool viewReport) {
  m_view.Enable(IDC_START, start);
  m_view.Enable(IDC_STOP, stop);
  m_view.Enable(IDC_VIEW_REPORT, viewReport);
}

int MainDialog::Box(const std::string& text, unsigned type) {
  // The box shows the window as it stands.
  ShowTexts();
  ++m_away;
  const int answer = m_view.ShowMessage(text, type);
  --m_away;
  return answer;
}

void MainDialog::PostStep() {
  m_stepPosted = true;
  // The slice's own loop takes the next step itself, without a trip through the queue; inside a
  // message box that a step opened the step goes through the queue as before.
  if (m_inSlice && m_away == m_sliceAway) {
    m_stepInSlice = true;
    return;
  }
  QueueStep();
}

void MainDialog::QueueStep() {
  if (std::exchange(m_stepQueued, true)) return;
  const unsigned closings = m_closings;
  m_view.Post([this, closings] {
    if (closings == m_closings) OnQueuedStep();
  });
}

void MainDialog::OnQueuedStep() {
  if (!std::exchange(m_stepQueued, false)) return;
  m_stepPosted = false;
  // Inside a slice, or in a loop that a step opened (a message box, a listener's own).
  if (m_inSlice) {
    RunStep();
  } else {
    RunSlice();
  }
}

void MainDialog::ArmNextSlice() {
  if (std::exchange(m_sliceArmed, true)) return;
  const unsigned closings = m_closings;
  // A timer of no delay rather than the queue: while posted events wait, a toolkit's event loop
  // may run its timers at every other pass only, so that a slice posted after each slice would
  // keep the window's own timers waiting for two slices instead of one.
  m_view.After(0, [this, closings] {
    if (closings != m_closings || !std::exchange(m_sliceArmed, false)) return;
    m_stepPosted = false;
    RunSlice();
  });
}

void MainDialog::RunSlice() {
  m_inSlice = true;
  m_sliceAway = m_away;
  m_deferTexts = true;
  m_sliceEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSliceMs);
  RunStep();
  // The next step follows at once while the slice lasts.
  while (m_stepPosted && !m_closeAsked && std::chrono::steady_clock::now() < m_sliceEnd) {
    if (std::exchange(m_stepInSlice, false)) {
      m_stepPosted = false;
      RunStep();
    } else if (m_stepQueued) {
      OnQueuedStep();
    } else {
      break;
    }
  }
  m_deferTexts = false;
  m_inSlice = false;
  // A step left for the next slice waits behind whatever came meanwhile.
  if (std::exchange(m_stepInSlice, false)) ArmNextSlice();
  ShowTexts();
}

void MainDialog::RunStep() {
  const bool stepping = m_running && !m_converting;
  const unsigned closings = m_closings;
  ProcessNextFile();
  // A step during which the dialog closed has not ended: it was cut short.
  if (stepping && !m_converting && closings == m_closings) EndStep();
}

void MainDialog::EndStep() {
  // Nobody listening: the texts wait for the slice's end, as showing them costs more than a file.
  if (!m_view.HearsSteps()) return;
  // Whoever hears of the step's end sees the window as it stands, and may open a loop of its own,
  // which is to take the next step: it goes through the queue.
  ShowTexts();
  QueueStepOfSlice();
  const bool defer = std::exchange(m_deferTexts, false);
  ++m_away;
  m_view.StepEnded();
  --m_away;
  m_deferTexts = defer;
}

void MainDialog::QueueStepOfSlice() {
  if (std::exchange(m_stepInSlice, false)) QueueStep();
}

void MainDialog::GiveUpBatch() {
  ++m_closings;
  // The converter lets go of the state only once the task that used it has ended.
  Halt();
  // The text under way stops at its next chunk; its turn then ends with nothing written.
  m_writes.Wait();
  FinishConversion();
}

void MainDialog::Halt() {
  if (m_running) CloseResults();
  m_converter.Abandon();
  m_ahead.Stop();
  m_running = false;
  m_converting = false;
  m_stopAfterFile.reset();
}

void MainDialog::WriteOnPool() {
  m_written = [this] { FileConverted(m_converter.EndFile()); };
  const unsigned write = m_write.load() + 1;
  m_write.store(write);
  // It goes on while the loop runs, and comes back by the queue: this thread never waits for it.
  m_writes.Run([this, write] {
    // Named while it writes, so that it can be told apart in ps, a debugger or a test.
    platform::NameThisThread(kConvertThreadName);
    m_converter.WriteOutput();
    platform::NameThisThread(platform::kWorkerThreadName);
    m_view.Post([this, write] { OnWritten(write); });
  });
}

void MainDialog::OnWritten(unsigned write) {
  if (write != m_write.load() || !m_written) return;
  FinishConversion();
  EndStep();
}

void MainDialog::FinishConversion() {
  m_bar.Unscale();
  if (const std::function<void()> written = std::exchange(m_written, nullptr)) written();
}

}  // namespace tidewell
