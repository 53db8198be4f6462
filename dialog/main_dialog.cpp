#include "dialog/main_dialog.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "batch/messages.h"
#include "batch/mseed_settings.h"
#include "batch/parallel_batch.h"
#include "batch/sds_archive.h"
#include "batch/sds_plan.h"
#include "platform/process.h"

namespace tidewell {

Buttons ButtonsOf(ButtonState state) {
  switch (state) {
    case ButtonState::Opened:
      return {true, false, false};
    case ButtonState::Ready:
      return {true, false, true};
    case ButtonState::Running:
      return {false, true, false};
    case ButtonState::Ended:
      return {false, false, true};
  }
  return {false, false, false};
}

BoxType ProblemBoxType(Cause cause) {
  // A read or a write that failed is shown with the hand icon; every other problem plainly.
  return cause == Cause::ReadFailed || cause == Cause::WriteFailed ? BoxType::Hand : BoxType::Plain;
}

void MainDialog::Events::OutputFolder(const std::string& folder) {
  m_dialog.SetText(IDC_DEST_PATH, folder);
  // Inside a slice the texts wait for its end, and so does the painting: the loop comes soon.
  if (!m_dialog.m_deferTexts) m_dialog.m_view.Repaint();
}

bool MainDialog::Events::AskOverwrite(const std::string& outputPath) {
  return m_dialog.Box(OverwriteQuestion(outputPath), BoxType::Question) == BoxAnswer::Yes;
}

void MainDialog::Events::ReportProgress(std::uint64_t recordsDone, std::uint64_t recordsTotal) {
  // The end of a file shows as the step's own position.
  if (recordsTotal == 0 || recordsDone >= recordsTotal) return;
  if (std::this_thread::get_id() == m_dialog.m_windowThread) {
    return m_dialog.FileProgress(recordsDone, recordsTotal);
  }
  // Every chunk's share shows, in order, and before the file's end: the task posts that last.
  MainDialog& dialog = m_dialog;
  const unsigned write = dialog.m_write.load();
  dialog.m_view.Post([&dialog, write, recordsDone, recordsTotal] {
    if (write == dialog.m_write.load() && dialog.IsConverting()) {
      dialog.FileProgress(recordsDone, recordsTotal);
    }
  });
}

MainDialog::MainDialog(ConverterState& state, DialogView& view, platform::System& system,
                       SteadyClock clock)
    : m_state(state),
      m_view(view),
      m_system(system),
      m_events(*this),
      m_converter(m_events, system),
      m_ahead(system),
      m_turns(system),
      m_slices(view, m_steps, clock),
      m_bar(view),
      m_line(clock) {
  // The window answers at once, whatever the work ahead keeps the cores busy with.
  platform::WorkPool::Shared().KeepBehind();
}

MainDialog::~MainDialog() {
  Halt();
  m_writes.Wait();
  m_turns.Stop();
  DropPacked();
  if (const std::function<void()> written = std::exchange(m_written, nullptr)) written();
}

void MainDialog::OnInitDialog() {
  SetText(IDC_STATUS, "");
  SetText(IDC_CURRENT_FILE, "");
  SetText(IDC_PROGRESS_TEXT, "");
  SetButtons(ButtonState::Opened);
  SetStop(false);
  std::vector<std::string> labels;
  for (const FormatEntry& format : Formats()) labels.emplace_back(format.label);
  m_view.SetItems(IDC_FORMAT, labels, 0);
  // The command line's defaults: no registered network, no location, the codes for the rate.
  SetText(IDC_SAMPLE_RATE, "");
  SetText(IDC_NETWORK, kNoNetwork);
  SetText(IDC_LOCATION, "");
  SetText(IDC_CHANNELS, "");
  OnFormatChosen();
}

void MainDialog::OnFormatChosen() {
  const std::span<const FormatEntry> formats = Formats();
  const int chosen = m_view.Selected(IDC_FORMAT);
  const bool timed = chosen >= 0 && static_cast<std::size_t>(chosen) < formats.size() &&
                     formats[static_cast<std::size_t>(chosen)].timed;
  for (const int box : kMseedSettingBoxes) m_view.Enable(box, timed);
}

StartResult MainDialog::OnStart() {
  if (m_running) {
    // A Browse press during the batch enabled Start; the running batch keeps its list.
    SetButtons(ButtonState::Running);
    return StartResult::AlreadyRunning;
  }
  FormatChoice choice;
  const std::string source = Text(IDC_SOURCE_PATH);
  const std::string destination = Text(IDC_DEST_PATH);
  // The paths first, then the format's settings, then the scan.
  if (const std::string rejected = PathsRejection(source, destination); !rejected.empty()) {
    Box(rejected, BoxType::Hand);
    return StartResult::Rejected;
  }
  if (!ChosenFormat(choice)) return StartResult::Rejected;
  const StartResult found = Find();
  if (found != StartResult::Started) return found;
  SetButtons(ButtonState::Running);
  StartConversion(choice);
  return StartResult::Started;
}

bool MainDialog::ChosenFormat(FormatChoice& choice) {
  const std::span<const FormatEntry> formats = Formats();
  const int chosen = m_view.Selected(IDC_FORMAT);
  const FormatEntry& format = chosen >= 0 && static_cast<std::size_t>(chosen) < formats.size()
                                  ? formats[static_cast<std::size_t>(chosen)]
                                  : formats.front();
  choice.id = format.id;
  if (!format.timed) return true;
  auto options = std::make_shared<MseedOptions>();
  const std::optional<MseedSettingsProblem> problem =
      CheckMseedSettings({.sampleRate = Text(IDC_SAMPLE_RATE),
                          .network = Text(IDC_NETWORK),
                          .location = Text(IDC_LOCATION),
                          .channels = Text(IDC_CHANNELS),
                          .layout = format.mirrored ? "mirror" : "sds"},
                         *options);
  if (problem) {
    const int box = problem->setting == MseedSetting::SampleRate ? IDC_SAMPLE_RATE
                    : problem->setting == MseedSetting::Network  ? IDC_NETWORK
                    : problem->setting == MseedSetting::Location ? IDC_LOCATION
                                                                 : IDC_CHANNELS;
    Box(SettingProblemText(box, problem->reason), BoxType::Hand);
    return false;
  }
  choice.mseed = std::move(options);
  return true;
}

StartResult MainDialog::Find() {
  const std::string source = Text(IDC_SOURCE_PATH);
  const std::string destination = Text(IDC_DEST_PATH);
  FoundFiles found = FindRecordFiles(source, destination, m_selection, m_system);
  if (found.result == FindResult::Rejected) {
    Box(found.rejection, BoxType::Hand);
    return StartResult::Rejected;
  }
  m_state.szSourcePath = source;
  m_state.szDestinationPath = destination;
  m_state.vecFiles = std::move(found.files);
  if (found.result == FindResult::NotAFolder) {
    SetText(IDC_STATUS, FoundText(0));
    SetText(IDC_PROGRESS_TEXT, NotAFolderText(source, found.folderError));
    return StartResult::NotAFolder;
  }
  SetText(IDC_STATUS, FoundText(m_state.vecFiles.size()));
  SetButtons(ButtonState::Ready);
  m_state.bStop = false;
  if (found.result == FindResult::NothingFound) {
    SetText(IDC_PROGRESS_TEXT, NothingFoundText(source));
    return StartResult::NothingFound;
  }
  return StartResult::Started;
}

void MainDialog::StartConversion(const FormatChoice& choice) {
  m_bar.SetFiles(0, static_cast<int>(m_state.vecFiles.size()) - 1);
  m_line.Begin(m_state.vecFiles.size());
  SetText(IDC_PROGRESS_TEXT, m_line.Text());
  m_state.nFilesProcessed = 0;
  m_state.nFilesConverted = 0;
  m_state.itFile = 0;
  m_claims->Clear();
  m_running = true;
  ++m_batch;
  m_converter.Resume();
  ConvertSetup setup;
  setup.source = m_state.szSourcePath;
  setup.destination = m_state.szDestinationPath;
  setup.claims = m_claims;
  setup.keepExisting = m_keepExisting;
  // A large file's text is written on every core, as are the files ahead of their turns.
  setup.lanes = platform::WorkPool::Shared().Threads();
  setup.nameAhead = m_aheadOn;
  m_turns.Stop();
  DropPacked();
  m_format = MakeBatchFormat(choice, setup.destination, /*sync=*/false, m_system);
  std::vector<std::size_t> after;
  if (m_format.archive != nullptr) after = OrderForArchive();
  m_converter.SetBatch(setup, m_format.factory);
  m_results = {m_state.szSourcePath, m_state.szDestinationPath, {}};
  m_results.files.reserve(m_state.vecFiles.size());
  m_turnsOn = m_aheadOn && !FormatOf(choice.id).mirrored;
  if (m_turnsOn) {
    // Nothing is asked and nothing named in the turns: the files are converted in the list's
    // order on every core, their results taken in order.
    std::function<void(std::size_t, const FileResult&)> ended;
    if (m_format.archive != nullptr) {
      m_packed = std::make_unique<SdsAhead>(*m_format.archive);
      m_format.archive->PackAhead(m_packed.get());
      ended = [this](std::size_t index, const FileResult& result) { PackNextAhead(index, result); };
    }
    m_turns.Start(m_state.vecFiles, 0, setup, m_format.factory, ReadyCall(), std::move(after),
                  std::move(ended), m_units);
  } else if (m_aheadOn && !m_keepExisting) {
    // An output kept when it exists is decided on the disk at the file's turn, not ahead of it.
    m_ahead.Start(m_state.vecFiles, 0, setup, m_format.factory, ReadyCall());
  }
  m_slices.PostFirst();
}

std::function<void()> MainDialog::ReadyCall() {
  const unsigned batch = m_batch.load();
  return [this, batch] { m_view.Post([this, batch] { OnReady(batch); }); };
}

void MainDialog::OnReady(unsigned batch) {
  if (batch != m_batch.load() || !m_converting || !m_awaiting) return;
  m_awaiting = false;
  TakeTurn();
  if (!m_converting) EndStep();
}

void MainDialog::ProcessNextFile() {
  // A step left over from a batch that has ended, or one that came while a file converts.
  if (!m_running || m_converting) return;
  const std::string& file = m_state.vecFiles[m_state.itFile];
  m_state.szCurrentFile = file;
  SetText(IDC_CURRENT_FILE, file);
  // The files whose turns ran ahead end first: what they wrote stands.
  if (m_state.bStop && m_state.itFile >= TurnsBegun()) return EndBatch();

  m_converting = true;
  m_fileLength = 0;
  TakeTurn();
}

void MainDialog::TakeTurn() {
  const std::string& file = m_state.vecFiles[m_state.itFile];
  const FileTurn turn{m_state.itFile, m_state.nOverwriteAnswer};
  if (m_turnsOn) {
    std::optional<TurnDone> done = m_turns.Poll(m_state.itFile);
    m_awaiting = !done;
    if (m_awaiting) return;
    m_fileLength = done->length;
    return FileConverted(std::move(done->result));
  }
  PreparedFile* prepared = nullptr;
  if (!m_ahead.Poll(m_state.itFile, prepared)) {
    m_awaiting = true;
    return;
  }

  // Written ahead, most likely, and converted at once: what is left is quick.
  if (prepared != nullptr && prepared->Settles()) {
    m_fileLength = prepared->facts.length;
    return FileConverted(m_converter.ConvertFile(*prepared, turn));
  }
  if (std::optional<FileResult> result = m_converter.BeginFile(file, turn)) {
    return FileConverted(std::move(*result));
  }
  m_fileLength =
      prepared != nullptr ? prepared->facts.length : platform::LengthOfFile(m_system, file);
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
  // A failing destination would fail every file after this one as well: the batch ends here,
  // once the files whose turns ran ahead have ended.
  if (outcome == Outcome::WriteError) {
    if (m_state.itFile + 1 >= TurnsBegun()) return EndBatch();
    m_state.bStop = true;
  }
  if (m_state.bStop && m_turnsOn) m_turns.SetBeginning(false);
  // The rate is that of the record files read whole: the others were looked at, not read.
  if (outcome == Outcome::Converted && m_fileLength == 0) {
    m_fileLength = platform::LengthOfFile(m_system, m_state.szCurrentFile);
  }
  m_line.FileEnded(outcome == Outcome::Converted ? m_fileLength : 0);
  m_bar.FileEnded(m_state.nFilesProcessed, m_deferTexts);
  ++m_state.nFilesProcessed;
  ++m_state.itFile;
  if (m_state.itFile < m_state.vecFiles.size()) {
    ShowProgressLine(false);
    m_slices.Post();
  } else {
    EndBatch();
  }
}

std::vector<std::size_t> MainDialog::OrderForArchive() {
  // The order the command line's jobs take them in: the stations' days side by side, each day's
  // files in time order, so that day files grow at their end; of two files at one time the one
  // found first is merged first.
  SdsTurns turns =
      InterleaveUnits(PlanSdsBatch(m_state.vecFiles, m_format.archive->Options(), m_system));
  std::vector<std::string> files;
  files.reserve(turns.order.size());
  for (const std::size_t i : turns.order) files.push_back(std::move(m_state.vecFiles[i]));
  m_state.vecFiles = std::move(files);
  m_units = static_cast<unsigned>(std::min<std::size_t>(turns.units, UINT_MAX));
  m_nextInUnit.assign(turns.after.size(), SIZE_MAX);
  for (std::size_t i = 0; i < turns.after.size(); ++i) {
    if (turns.after[i] != SIZE_MAX) m_nextInUnit[turns.after[i]] = i;
  }
  return std::move(turns.after);
}

void MainDialog::DropPacked() {
  if (m_packed == nullptr) return;
  m_format.archive->PackAhead(nullptr);
  m_packed.reset();
}

void MainDialog::PackNextAhead(std::size_t index, const FileResult& result) {
  // While its files are found in the archive already, packing them ahead is in vain.
  if (result.outcome != Outcome::Converted || result.bytes == 0) return;
  constexpr int kPackedAhead = 16;
  std::size_t next = m_nextInUnit[index];
  for (int i = 0; i < kPackedAhead && next != SIZE_MAX; ++i, next = m_nextInUnit[next]) {
    if (!m_packed->Offer(m_state.vecFiles[next])) break;
  }
}

void MainDialog::EndBatch() {
  m_ahead.Stop();
  m_turns.Stop();
  DropPacked();
  CloseResults();
  m_running = false;
  SetText(IDC_STATUS, ConvertedText(static_cast<std::size_t>(m_state.nFilesConverted),
                                    m_state.vecFiles.size()));
  const bool stopped = static_cast<std::size_t>(m_state.nFilesProcessed) < m_state.vecFiles.size();
  SetText(IDC_PROGRESS_TEXT, m_line.EndText(stopped));
  SetButtons(ButtonState::Ended);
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

bool MainDialog::OnDrop(int controlId, const std::string& folder) {
  const int box = DropTargetBox(controlId);
  if (box == 0) return false;
  TakeFolder(box, folder);
  return true;
}

void MainDialog::Browsed() {
  SetButtons(ButtonState::Ready);
  SetStop(false);
}

void MainDialog::OnViewReport() {
  m_view.ShowReport(LastBatch());
}

void MainDialog::OnOpenOutputFolder() {
  const BatchResults* last = LastBatch();
  const std::string folder = last != nullptr ? last->destination : Text(IDC_DEST_PATH);
  const std::string error = m_view.OpenFolder(folder);
  if (!error.empty()) Box(CannotOpenFolderText(folder, error), BoxType::Hand);
}

void MainDialog::OnPreview() {
  const std::optional<std::string> file = m_view.PickRecordFile(Text(IDC_SOURCE_PATH));
  if (!file) return;
  // A window of its own, not modal: the dialog and its batch go on beside it.
  const std::string error = m_view.ShowPreview(*file);
  if (!error.empty()) Box(*file + ": " + error, BoxType::Hand);
}

bool MainDialog::OnMenu(MenuCommand command) {
  switch (command) {
    case MenuCommand::Preview:
      OnPreview();
      return true;
    case MenuCommand::KeepExisting:
      m_keepExisting = !m_keepExisting;
      return true;
    case MenuCommand::OpenOutputFolder:
      OnOpenOutputFolder();
      return true;
    case MenuCommand::Separator:
    case MenuCommand::About:
    case MenuCommand::Close:
      break;
  }
  return false;
}

void MainDialog::OnExit() {
  // A file under way is given up at once: the close does not wait for it. The window closes
  // once the press is handled, the way a posted close message does.
  GiveUpBatch();
  m_view.Post([this] { m_view.Close(); });
}

void MainDialog::OnClose() {
  // Like a destroyed window, an ended dialog takes no more steps.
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

void MainDialog::FileProgress(std::uint64_t recordsDone, std::uint64_t recordsTotal) {
  m_bar.FileProgress(recordsDone, recordsTotal);
  const double share = static_cast<double>(recordsDone) / static_cast<double>(recordsTotal);
  m_line.FileProgress(share, static_cast<std::uint64_t>(static_cast<double>(m_fileLength) * share));
  ShowProgressLine(false);
}

void MainDialog::ShowProgressLine(bool now) {
  if (now || m_line.Due()) SetText(IDC_PROGRESS_TEXT, m_line.Text());
}

std::size_t MainDialog::TurnsBegun() {
  return m_turnsOn ? m_turns.Begun() : 0;
}

void MainDialog::SetStop(bool stop) {
  // No more files begin ahead at once; those begun end first.
  if (m_running && m_turnsOn) m_turns.SetBeginning(!stop);
  if (m_converting) {
    m_stopAfterFile = stop;
  } else {
    m_state.bStop = stop;
  }
}

void MainDialog::SetButtons(ButtonState state) {
  const Buttons buttons = ButtonsOf(state);
  m_view.Enable(IDC_START, buttons.start);
  m_view.Enable(IDC_STOP, buttons.stop);
  m_view.Enable(IDC_VIEW_REPORT, buttons.viewReport);
}

BoxAnswer MainDialog::Box(const std::string& text, BoxType type) {
  // The box shows the window as it stands.
  ShowTexts();
  m_slices.Leave();
  const BoxAnswer answer = m_view.ShowMessage(text, type);
  m_slices.Return();
  return answer;
}

void MainDialog::SliceEnds() {
  m_deferTexts = false;
  ShowTexts();
}

void MainDialog::RunStep() {
  const bool stepping = m_running && !m_converting;
  const unsigned generation = m_slices.Generation();
  ProcessNextFile();
  // A step during which the dialog closed has not ended: it was cut short.
  if (stepping && !m_converting && generation == m_slices.Generation()) EndStep();
}

void MainDialog::EndStep() {
  // Nobody listening: the texts wait for the slice's end, as showing them costs more than a file.
  if (!m_view.HearsSteps()) return;
  // Whoever hears of the step's end sees the window as it stands, and may open a loop of its own,
  // which is to take the next step: it goes through the queue.
  ShowTexts();
  m_slices.StepHeard();
  const bool defer = std::exchange(m_deferTexts, false);
  m_slices.Leave();
  m_view.StepEnded();
  m_slices.Return();
  m_deferTexts = defer;
}

void MainDialog::GiveUpBatch() {
  m_slices.Cancel();
  // The converter lets go of the state only once the task that used it has ended.
  Halt();
  // The text under way stops at its next chunk; its turn then ends with nothing written.
  m_writes.Wait();
  FinishConversion();
}

void MainDialog::Halt() {
  if (m_running) CloseResults();
  ++m_batch;
  m_converter.Abandon();
  m_ahead.Stop();
  // Files under way on the pool end without being waited for: nothing of theirs is taken.
  m_turns.Abandon();
  m_running = false;
  m_converting = false;
  m_awaiting = false;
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
  if (const std::function<void()> written = std::exchange(m_written, nullptr)) written();
  // Given up, or ended without its count: the bar counts files again. A file that ended has moved
  // it to its own end already, in one move.
  m_bar.Unscale();
}

}  // namespace tidewell
