/*
 * Runs a batch of file conversions as short steps driven by the window's event loop. Start checks
 * the paths, fills the file list and posts the first step; each step converts the file at itFile,
 * from text written ahead if there is any, and FileConverted records the result and arms the timer
 * whose tick posts the next step. m_running and m_converting decide which calls may act, so a late
 * step message or completion is dropped. A batch finishes in EndBatch, or in Halt when the window
 * closes, and either way its results become the last batch's.
 */
#include "batch/run_controller.h"

#include <utility>

#include "batch/scan_folder.h"
#include "platform/path.h"

namespace tidewell {

namespace {

std::string FoundText(std::size_t count) {
  return std::to_string(count) + " file(s) found!";
}

}  // namespace

// The converter is given m_notingWindow rather than the window, so each problem or question passes
// through it and is noted for the file's result.
RunController::RunController(ConverterState& state, RunWindow& window, platform::System& system)
    : m_state(state),
      m_window(window),
      m_system(system),
      m_notingWindow(window),
      m_converter(state, m_notingWindow, system),
      m_ahead(system) {}

void RunController::OnInitControls() {
  SetControls(true, false, false);
  SetStop(false);
}

StartResult RunController::OnStart() {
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

StartResult RunController::Find() {
  m_state.szSourcePath = m_window.GetDlgItemText(IDC_SOURCE_PATH);
  if (m_state.szSourcePath.empty()) return Reject("The source path is empty.");
  m_state.szDestinationPath = m_window.GetDlgItemText(IDC_DEST_PATH);
  if (m_state.szDestinationPath.empty()) return Reject("The destination path is empty.");
  if (!platform::HasSeparator(m_state.szSourcePath)) {
    return Reject("The source path is invalid.");
  }
  if (!platform::HasSeparator(m_state.szDestinationPath)) {
    return Reject("The destination path is invalid.");
  }

  // Cleared only once both paths have passed, so a rejected press leaves the former list as it
  // was.
  m_state.vecFiles.clear();
  platform::FileId source;
  const bool isFolder = m_system.Identify(m_state.szSourcePath, source) == 0 && source.isFolder;
  if (isFolder) {
    if (m_selection.list) {
      m_state.vecFiles = m_selection.list(m_state.szSourcePath);
    } else {
      ScanFolder(m_state.vecFiles, m_state.szSourcePath, true, m_system);
    }
    if (m_selection.keep) m_selection.keep(m_state.vecFiles, m_state.szSourcePath);
    m_window.SetDlgItemText(IDC_STATUS, FoundText(m_state.vecFiles.size()));
    // Start stays on here; OnStart swaps it for Stop only when files were found, so an empty
    // folder can be tried again at once.
    SetControls(true, false, true);
    m_state.bStop = false;
  }
  if (m_state.vecFiles.empty()) {
    m_window.SetDlgItemText(IDC_STATUS, FoundText(0));
    return isFolder ? StartResult::NothingFound : StartResult::NotAFolder;
  }
  return StartResult::Started;
}

void RunController::StartConversion() {
  // The last position is the count less one, because FileConverted shows nFilesProcessed before
  // raising it: three files give the range 0 to 2 and the positions 0, 1, 2.
  m_window.SetProgressRange(0, static_cast<int>(m_state.vecFiles.size()) - 1);
  m_state.nFilesProcessed = 0;
  m_state.nFilesConverted = 0;
  m_state.itFile = 0;
  m_state.outputClaims->Clear();
  m_running = true;
  m_converter.Resume();
  ConvertOptions options;
  options.keepExisting = m_keepExisting;
  m_converter.SetOptions(options);
  m_results = {m_state.szSourcePath, m_state.szDestinationPath, {}};
  m_results.files.reserve(m_state.vecFiles.size());
  // A halted batch may have left a message that no result took; dropped here, it cannot end up
  // with the first file of this batch.
  m_notingWindow.TakeMessage();
  // An output kept when it exists is decided on the disk at the file's turn, not ahead of it.
  if (m_aheadOn && !m_keepExisting) {
    m_ahead.Start(m_state.vecFiles, 0, m_state.szSourcePath, m_state.szDestinationPath);
  }
  m_window.PostConvertNext();
}

void RunController::ProcessNextFile() {
  // A step message left over from a batch that has ended, or one that came while a file converts.
  if (!m_running || m_converting) return;
  const std::string filename_string = m_state.vecFiles[m_state.itFile];
  m_state.szCurrentFile = filename_string;
  m_window.SetDlgItemText(IDC_CURRENT_FILE, filename_string);
  // The stop is looked at before the file is begun, so the file just shown is not converted and
  // CloseResults lists it as not reached.
  if (m_state.bStop) return EndBatch();

  // From here until FileConverted, another step message is ignored and SetStop only notes the
  // press.
  m_converting = true;
  // Written ahead, most likely, and converted at once: what is left is quick.
  if (PreparedFile* prepared = m_aheadOn ? m_ahead.Take(m_state.itFile) : nullptr) {
    return FileConverted(m_converter.ConvertFile(*prepared));
  }
  // An outcome here means the file is settled without writing its text; otherwise WriteText and
  // then EndFile must follow.
  if (const std::optional<Outcome> result = m_converter.BeginFile(m_state.szCurrentFile)) {
    return FileConverted(*result);
  }
  m_window.RunWrite([this] { m_converter.WriteText(); },
                    [this] { FileConverted(m_converter.EndFile()); });
}

void RunController::FileConverted(Outcome result) {
  if (!m_converting) return;  // halted meanwhile
  m_converting = false;
  // Exactly one result is added per finished file, in list order; CloseResults relies on this to
  // find where the unreached files begin.
  m_results.files.push_back(MakeFileResult(m_state.szCurrentFile, result, m_converter.LastFile(),
                                           m_notingWindow.TakeMessage()));
  if (m_stopAfterFile) m_state.bStop = *std::exchange(m_stopAfterFile, std::nullopt);
  // A failing destination would fail every file after this one as well: the batch ends here.
  if (result == Outcome::WriteError) return EndBatch();
  m_window.SetProgressPos(m_state.nFilesProcessed);
  ++m_state.nFilesProcessed;
  ++m_state.itFile;
  if (m_state.itFile < m_state.vecFiles.size()) {
    m_window.SetTimer(TIMER_NEXT_FILE, kNextFileDelayMs);
  } else {
    EndBatch();
  }
}

void RunController::OnTimer(int nIDEvent) {
  if (nIDEvent != TIMER_NEXT_FILE) return;
  // Killed before the step is posted, so that one arming gives one step even if the window's timer
  // repeats.
  m_window.KillTimer(TIMER_NEXT_FILE);
  m_window.PostConvertNext();
}

void RunController::OnStop() {
  SetStop(true);
}

void RunController::OnBrowse() {
  SetControls(true, false, true);
  SetStop(false);
}

// The results are closed first, while m_running still tells whether there is a batch; a file under
// way has no result yet and counts as not reached. Clearing m_converting makes a completion that
// arrives later return at once.
void RunController::Halt() {
  if (m_running) CloseResults();
  m_converter.Abandon();
  m_ahead.Stop();
  m_running = false;
  m_converting = false;
  m_stopAfterFile.reset();
}

void RunController::SetStop(bool stop) {
  if (m_converting) {
    // A later press replaces an earlier one: Stop and then Browse during the same file leaves no
    // stop.
    m_stopAfterFile = stop;
  } else {
    m_state.bStop = stop;
  }
}

StartResult RunController::Reject(const char* message) {
  m_window.PathRejected(message);
  return StartResult::Rejected;
}

void RunController::SetControls(bool start, bool stop, bool viewReport) {
  m_window.EnableDlgItem(IDC_START, start);
  m_window.EnableDlgItem(IDC_STOP, stop);
  m_window.EnableDlgItem(IDC_VIEW_REPORT, viewReport);
}

void RunController::CloseResults() {
  // Gives each file of the list an entry: if five files were listed and two have results, entries
  // 2 to 4 are added with only their source set.
  for (std::size_t i = m_results.files.size(); i < m_state.vecFiles.size(); ++i) {
    FileResult notReached;
    notReached.source = m_state.vecFiles[i];
    m_results.files.push_back(std::move(notReached));
  }
  m_lastBatch = std::move(m_results);
  m_results = {};
}

void RunController::EndBatch() {
  CloseResults();
  m_running = false;
  m_ahead.Stop();
  m_window.SetDlgItemText(IDC_STATUS, std::to_string(m_state.nFilesConverted) + " of " +
                                          std::to_string(m_state.vecFiles.size()) +
                                          " file(s) converted");
  SetControls(false, false, true);
  // Comes last, when m_running is already false and the results are in place, so the window may
  // read LastBatch or start another batch from inside this call.
  m_window.BatchEnded();
}

}  // namespace tidewell
