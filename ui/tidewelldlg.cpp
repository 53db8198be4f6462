#include "ui/tidewelldlg.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMetaMethod>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <system_error>

#include "batch/messages.h"
#include "platform/process.h"
#include "ui/dialog_units.h"
#include "ui/modal_boxes.h"
#include "ui/preview_window.h"
#include "ui/readable_text.h"
#include "ui/report_window.h"
#include "ui/resource.h"
#include "ui/tidewell_icon.h"

namespace tidewell::ui {

namespace {

// The records a task has written of the file under way.
struct ProgressEvent : QEvent {
  ProgressEvent(std::uint64_t done, std::uint64_t total)
      : QEvent(WM_CONVERSION_PROGRESS), recordsDone(done), recordsTotal(total) {}
  std::uint64_t recordsDone;
  std::uint64_t recordsTotal;
};

// A dialog frame with a caption, a system menu and a close box, but no minimise or maximise box.
constexpr Qt::WindowFlags kDialogFrame = Qt::Dialog | Qt::CustomizeWindowHint |
                                         Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                         Qt::WindowCloseButtonHint;

// Steps of the bar within one file.
constexpr int kBarSteps = 1000;

// The folder that drag data holds, as a Browse button would pick it; empty when it holds anything
// else (a file, text, several items).
std::string DroppedFolder(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls() || data->urls().size() != 1) return {};
  const QUrl url = data->urls().constFirst();
  if (!url.isLocalFile()) return {};
  const QFileInfo folder(url.toLocalFile());
  if (!folder.isDir()) return {};
  return QFile::encodeName(QDir::cleanPath(folder.absoluteFilePath())).toStdString();
}

// The box a conversion's problem is shown in: with the hand icon when a read or a write failed.
unsigned BoxType(ProblemKind kind) {
  switch (kind) {
    case ProblemKind::ReadFailed:
    case ProblemKind::WriteFailed:
      return MB_ICONHAND;
    case ProblemKind::OutOfMemory:
    case ProblemKind::SameOutput:
    case ProblemKind::OutputCannotOpen:
    case ProblemKind::InvalidTime:
    case ProblemKind::NotMseed:
    case ProblemKind::DayFileConflict:
      return MB_OK;
  }
  return MB_OK;
}

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent, kDialogFrame) {
  const std::map<int, QWidget*> controls =
      CreateDialogControls(*this, *FindDialogTemplate(IDD_ABOUTBOX));
  connect(qobject_cast<QPushButton*>(controls.at(IDOK)), &QPushButton::clicked, this,
          &QDialog::accept);
}

CTidewellDlg::CTidewellDlg(ConverterState& state, QWidget* parent)
    : QDialog(parent, kDialogFrame),
      m_hIcon(LoadIcon(IDR_MAINFRAME)),
      m_state(state),
      m_controller(state, *this) {
  m_items = CreateDialogControls(*this, *FindDialogTemplate(IDD_MAIN_DIALOG));
  m_progress = qobject_cast<QProgressBar*>(GetDlgItem(IDC_PROGRESS));
  m_nextSlice = new QTimer(this);
  m_nextSlice->setSingleShot(true);
  m_nextSlice->setInterval(0);
  connect(m_nextSlice, &QTimer::timeout, this, [this] {
    m_stepPosted = false;
    RunSlice();
  });
  // The file line is one line: a long path loses its middle instead of wrapping out of sight.
  qobject_cast<QLabel*>(GetDlgItem(IDC_CURRENT_FILE))->setWordWrap(false);
  // Small files are converted ahead of their turn, which then has only to ask, name and count.
  m_controller.SetConvertAhead(true);

  const auto onClicked = [this](int id, auto handler) {
    connect(qobject_cast<QPushButton*>(GetDlgItem(id)), &QPushButton::clicked, this, handler);
  };
  onClicked(IDC_BROWSE_SOURCE, [this] { OnBrowseSource(); });
  onClicked(IDC_BROWSE_DEST, [this] { OnBrowseDest(); });
  onClicked(IDC_START, [this] { m_controller.OnStart(); });
  onClicked(IDC_STOP, [this] { m_controller.OnStop(); });
  onClicked(IDC_VIEW_REPORT, [this] { OnViewReport(); });
  onClicked(IDC_EXIT, [this] { OnExit(); });

  for (const auto& [id, editId] : {std::pair{IDC_SOURCE_PATH, IDC_SOURCE_PATH},
                                   {IDC_BROWSE_SOURCE, IDC_SOURCE_PATH},
                                   {IDC_DEST_PATH, IDC_DEST_PATH},
                                   {IDC_BROWSE_DEST, IDC_DEST_PATH}}) {
    QWidget* target = GetDlgItem(id);
    target->setAcceptDrops(true);
    target->installEventFilter(this);
    m_dropTargets[target] = editId;
  }
  // The texts of the buttons name them, but for the two Browse buttons, which say what they are
  // for.
  GetDlgItem(IDC_BROWSE_SOURCE)->setAccessibleName(QStringLiteral("Browse for the source path"));
  GetDlgItem(IDC_BROWSE_DEST)->setAccessibleName(QStringLiteral("Browse for the destination path"));
  m_progress->setAccessibleName(QStringLiteral("Progress"));
  GetDlgItem(IDC_STATUS)->setAccessibleDescription(QStringLiteral("Status"));
  GetDlgItem(IDC_CURRENT_FILE)->setAccessibleDescription(QStringLiteral("File being converted"));

  OnInitDialog();
}

CTidewellDlg::~CTidewellDlg() {
  m_controller.Halt();
  m_writes.Wait();
  if (const std::function<void()> written = std::exchange(m_written, nullptr)) written();
}

QWidget* CTidewellDlg::GetDlgItem(int id) const {
  const auto item = m_items.find(id);
  return item == m_items.end() ? nullptr : item->second;
}

void CTidewellDlg::SetDlgItemText(int id, const std::string& text) {
  m_shown[id] = {text, ReadableText(text)};
  // Within a slice nothing is painted: only the last text of the slice need reach the control.
  if (m_deferTexts) {
    m_textsToShow.insert(id);
  } else {
    m_textsToShow.erase(id);
    ShowText(id);
  }
}

void CTidewellDlg::ShowText(int id) {
  const QString& qtext = m_shown[id].text;
  QWidget* item = GetDlgItem(id);
  if (auto* edit = qobject_cast<QLineEdit*>(item)) {
    edit->setText(qtext);
  } else if (auto* label = qobject_cast<QLabel*>(item)) {
    if (id == IDC_CURRENT_FILE) {
      label->setText(label->fontMetrics().elidedText(qtext, Qt::ElideMiddle, label->width()));
      label->setToolTip(qtext);
    } else {
      label->setText(qtext);
    }
  } else if (auto* button = qobject_cast<QPushButton*>(item)) {
    button->setText(qtext);
  }
}

void CTidewellDlg::UpdateWindow() {
  // Inside a slice the texts wait for its end, and so does the painting: the loop comes soon.
  if (m_deferTexts) return update();
  repaint();
}

int CTidewellDlg::AfxMessageBox(const std::string& text, unsigned type) {
  ShowTexts();
  return MessageBox::Show(this, text, type);
}

void CTidewellDlg::PathRejected(const std::string& text) {
  AfxMessageBox(text, MB_ICONHAND);
}

void CTidewellDlg::OutputFolder(const std::string& folder) {
  SetDlgItemText(IDC_DEST_PATH, folder);
  UpdateWindow();
}

void CTidewellDlg::ReportProblem(const Problem& problem) {
  AfxMessageBox(ProblemText(problem), BoxType(problem.kind));
}

bool CTidewellDlg::AskOverwrite(const std::string& outputPath) {
  return AfxMessageBox(OverwriteQuestion(outputPath), MB_YESNO_EXCLAMATION) == IDYES;
}

std::string CTidewellDlg::GetDlgItemText(int id) {
  if (m_textsToShow.count(id) != 0) return m_shown[id].bytes;
  QWidget* item = GetDlgItem(id);
  QString text;
  if (auto* edit = qobject_cast<QLineEdit*>(item)) text = edit->text();
  if (auto* label = qobject_cast<QLabel*>(item)) text = label->text();
  if (auto* button = qobject_cast<QPushButton*>(item)) text = button->text();
  const auto shown = m_shown.find(id);
  // A label shows what the program put there, shortened perhaps; a box may have been edited since.
  const bool unchanged = shown != m_shown.end() &&
                         (qobject_cast<QLabel*>(item) != nullptr || shown->second.text == text);
  return unchanged ? shown->second.bytes : text.toStdString();
}

void CTidewellDlg::EnableDlgItem(int id, bool enable) {
  if (QWidget* item = GetDlgItem(id)) item->setEnabled(enable);
}

void CTidewellDlg::SetProgressRange(int lower, int upper) {
  ShowProgress();
  UnscaleProgress();
  // Equal bounds would make a busy indicator of the bar: the one position is its top instead.
  m_barLower = lower == upper ? lower - 1 : lower;
  m_barUpper = upper;
  m_nextPos = lower;
  m_progress->setRange(m_barLower, m_barUpper);
  m_barWanted = m_progress->value();
}

void CTidewellDlg::SetProgressPos(int position) {
  UnscaleProgress();
  m_nextPos = position + 1;
  const int value = std::clamp(position, m_progress->minimum(), m_progress->maximum());
  // Inside a slice the bar waits for its end, as the texts do: it repaints at once when it moves.
  if (m_deferTexts) {
    m_progressToShow = value;
    return;
  }
  m_progressToShow.reset();
  MoveBar(value);
}

void CTidewellDlg::ShowProgress() {
  if (const std::optional<int> value = std::exchange(m_progressToShow, std::nullopt)) {
    MoveBar(*value);
  }
}

void CTidewellDlg::MoveBar(int value) {
  m_barWanted = value;
  const long long length = static_cast<long long>(m_progress->maximum()) - m_progress->minimum();
  const long long moved = std::abs(static_cast<long long>(value) - m_progress->value());
  const bool end = value == m_progress->minimum() || value == m_progress->maximum();
  if (!std::exchange(m_barExact, false) && !end && moved * 100 < length) return;
  m_progress->setValue(value);
}

void CTidewellDlg::ReportProgress(std::uint64_t recordsDone, std::uint64_t recordsTotal) {
  // The end of a file shows as the step's own position.
  if (recordsTotal == 0 || recordsDone >= recordsTotal) return;
  if (!OffThread()) return ShowFileProgress(recordsDone, recordsTotal);
  // Every chunk's share shows, in order, and before the file's end: the task posts that last.
  QCoreApplication::postEvent(this, new ProgressEvent(recordsDone, recordsTotal));
}

void CTidewellDlg::ShowFileProgress(std::uint64_t recordsDone, std::uint64_t recordsTotal) {
  ShowProgress();
  // The file that ends at position m_nextPos takes the bar there from the position before it.
  if (m_barScale == 1) {
    const long long span = std::max(std::abs(static_cast<long long>(m_barLower)),
                                    std::abs(static_cast<long long>(m_barUpper))) +
                           1;
    const long long scale = std::min<long long>(kBarSteps, INT_MAX / span);
    if (scale < 2) return;
    m_valueBefore = m_progress->value();
    m_barScale = static_cast<int>(scale);
    m_progress->setRange(m_barLower * m_barScale, m_barUpper * m_barScale);
  }
  const long long value =
      static_cast<long long>(m_nextPos - 1) * m_barScale +
      static_cast<long long>(recordsDone * static_cast<std::uint64_t>(m_barScale) / recordsTotal);
  MoveBar(
      static_cast<int>(std::clamp<long long>(value, m_progress->minimum(), m_progress->maximum())));
}

void CTidewellDlg::BatchEnded() {
  // The bar stops where the batch did, however little it moved since it was last shown.
  if (!m_progressToShow) m_progressToShow = m_barWanted;
  m_barExact = true;
  if (!m_deferTexts) ShowProgress();
  if (m_report) m_report->SetResults(m_controller.LastBatch());
}

void CTidewellDlg::UnscaleProgress() {
  if (m_barScale == 1) return;
  ShowProgress();
  m_barScale = 1;
  m_progress->setRange(m_barLower, m_barUpper);
  if (m_valueBefore >= m_barLower && m_valueBefore <= m_barUpper) {
    m_progress->setValue(m_valueBefore);
  } else {
    m_progress->reset();
  }
  m_barWanted = m_progress->value();
}

void CTidewellDlg::PostConvertNext() {
  m_stepPosted = true;
  // The slice's own loop takes the next step itself, without a trip through the queue; inside a
  // loop that a step opened (a message box) the step message goes through it as before.
  if (m_inSlice && QThread::currentThread()->loopLevel() == m_sliceLoopLevel) {
    m_stepInSlice = true;
    return;
  }
  QCoreApplication::postEvent(this, new QEvent(WM_CONVERT_NEXT));
}

void CTidewellDlg::RunWrite(const std::function<void()>& write, const std::function<void()>& done) {
  m_written = done;
  m_conversionClosings = m_closings;
  // It goes on while the loop runs, and comes back by an event: this thread never waits for it.
  m_writes.Run([this, write] {
    // Named while it writes, so that it can be told apart in ps, a debugger or a test.
    platform::NameThisThread(kThreadName);
    write();
    platform::NameThisThread(platform::kWorkerThreadName);
    QCoreApplication::postEvent(this, new QEvent(WM_CONVERSION_WAKE));
  });
}

void CTidewellDlg::FinishConversion() {
  UnscaleProgress();
  if (const std::function<void()> written = std::exchange(m_written, nullptr)) written();
}

bool CTidewellDlg::OffThread() const {
  return QThread::currentThread() != thread();
}

void CTidewellDlg::SetTimer(int id, unsigned milliseconds) {
  // A timer that waits for no clock fires at once; what it posts still goes through the loop.
  if (milliseconds == 0) return OnTimer(id);
  QTimer*& timer = m_timers[id];
  if (timer == nullptr) {
    timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, id] { OnTimer(id); });
  }
  timer->start(static_cast<int>(milliseconds));
}

void CTidewellDlg::KillTimer(int id) {
  const auto timer = m_timers.find(id);
  if (timer != m_timers.end()) timer->second->stop();
}

void CTidewellDlg::done(int result) {
  // Like a destroyed window, an ended dialog gets no more step messages or timers.
  for (const auto& [id, timer] : m_timers) timer->stop();
  m_nextSlice->stop();
  QCoreApplication::removePostedEvents(this, WM_CONVERT_NEXT);
  m_stepPosted = false;
  m_stepInSlice = false;
  m_closeAsked = false;
  GiveUpBatch();
  QDialog::done(result);
}

void CTidewellDlg::GiveUpBatch() {
  ++m_closings;
  // The controller lets go of the state only once the thread that used it has ended.
  m_controller.Halt();
  // The text under way stops at its next chunk; its turn then ends with nothing written.
  m_writes.Wait();
  QCoreApplication::removePostedEvents(this, WM_CONVERSION_WAKE);
  QCoreApplication::removePostedEvents(this, WM_CONVERSION_PROGRESS);
  FinishConversion();
}

bool CTidewellDlg::event(QEvent* event) {
  if (event->type() == WM_CONVERT_NEXT) {
    m_stepPosted = false;
    // Inside a slice, or in a loop that a step opened (a message box, the About box).
    if (m_inSlice) {
      RunStep();
    } else {
      RunSlice();
    }
  }
  if (event->type() == WM_CONVERSION_WAKE && m_written) {
    FinishConversion();
    if (m_conversionClosings == m_closings) EndStep();
  }
  if (event->type() == WM_CONVERSION_PROGRESS && IsConverting()) {
    const auto* progress = static_cast<ProgressEvent*>(event);
    ShowFileProgress(progress->recordsDone, progress->recordsTotal);
  }
  return QDialog::event(event);
}

void CTidewellDlg::RunSlice() {
  m_inSlice = true;
  m_sliceLoopLevel = QThread::currentThread()->loopLevel();
  m_deferTexts = true;
  m_sliceEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSliceMs);
  RunStep();
  // The next step follows at once while the slice lasts.
  while (m_stepPosted && !m_closeAsked && std::chrono::steady_clock::now() < m_sliceEnd) {
    if (std::exchange(m_stepInSlice, false)) {
      m_stepPosted = false;
      RunStep();
    } else {
      QCoreApplication::sendPostedEvents(this, WM_CONVERT_NEXT);
    }
  }
  m_deferTexts = false;
  m_inSlice = false;
  // A step left for the next slice waits behind whatever came meanwhile. It comes by a timer of no
  // delay rather than through the queue: while posted events wait, Qt's event loop runs timers at
  // every other pass only, so that a slice posted after each slice would keep the window's own
  // timers waiting for two slices instead of one.
  if (std::exchange(m_stepInSlice, false)) m_nextSlice->start();
  ShowTexts();
}

void CTidewellDlg::RunStep() {
  const bool stepping = m_controller.IsRunning() && !IsConverting();
  const unsigned closings = m_closings;
  m_controller.ProcessNextFile();
  // A step during which the dialog closed has not ended: it was cut short.
  if (stepping && !IsConverting() && closings == m_closings) EndStep();
}

void CTidewellDlg::EndStep() {
  // Nobody listening: the texts wait for the slice's end, as shaping them costs more than a file.
  if (!isSignalConnected(QMetaMethod::fromSignal(&CTidewellDlg::stepEnded))) return;
  // Whoever hears of the step's end sees the window as it stands, and may open a loop of its own,
  // which is to take the next step: it goes through the queue.
  ShowTexts();
  QueueStepOfSlice();
  const bool defer = std::exchange(m_deferTexts, false);
  emit stepEnded();
  m_deferTexts = defer;
}

void CTidewellDlg::QueueStepOfSlice() {
  if (std::exchange(m_stepInSlice, false)) {
    QCoreApplication::postEvent(this, new QEvent(WM_CONVERT_NEXT));
  }
}

void CTidewellDlg::ShowTexts() {
  ShowProgress();
  for (const int id : std::exchange(m_textsToShow, {})) ShowText(id);
}

void CTidewellDlg::contextMenuEvent(QContextMenuEvent* event) {
  if (const QAction* chosen = m_systemMenu->exec(event->globalPos())) {
    OnSysCommand(chosen->data().toUInt());
  }
}

void CTidewellDlg::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (!enter || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
    QDialog::keyPressEvent(event);
    return;
  }
  // Enter presses the push button that has the focus; anywhere else it means OK.
  if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
    button->click();
  } else {
    accept();
  }
}

bool CTidewellDlg::OnInitDialog() {
  // The window manager owns the title bar's menu, so the dialog's own menu stands in for it.
  m_systemMenu = new QMenu(this);
  m_systemMenu->addAction(QStringLiteral("&Close"))->setData(SC_CLOSE);
  m_systemMenu->addAction(QStringLiteral("&Preview a record file..."))->setData(IDM_PREVIEW);
  m_systemMenu->addSeparator();
  // Off until chosen, and then on until chosen again or the program ends.
  m_keepExisting = m_systemMenu->addAction(QStringLiteral("&Keep existing text files"));
  m_keepExisting->setData(IDM_KEEP_EXISTING);
  m_keepExisting->setCheckable(true);
  m_systemMenu->addAction(QStringLiteral("&Open output folder"))->setData(IDM_OPEN_OUTPUT);
  const std::string strAboutMenu = LoadString(IDS_ABOUTBOX);
  if (!strAboutMenu.empty()) {
    m_systemMenu->addSeparator();
    m_systemMenu->addAction(QString::fromStdString(strAboutMenu))->setData(IDM_ABOUTBOX);
  }

  setWindowIcon(m_hIcon);
  setWindowTitle(QStringLiteral("Tidewell (v.Beta)"));
  SetDlgItemText(IDC_STATUS, "");
  SetDlgItemText(IDC_CURRENT_FILE, "");
  m_controller.OnInitControls();
  return true;
}

void CTidewellDlg::OnSysCommand(unsigned nID) {
  if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg dlgAbout(this);
    dlgAbout.exec();
  } else if ((nID & 0xFFF0) == IDM_PREVIEW) {
    OnPreview();
  } else if ((nID & 0xFFF0) == IDM_KEEP_EXISTING) {
    m_controller.SetKeepExisting(m_keepExisting->isChecked());
  } else if ((nID & 0xFFF0) == IDM_OPEN_OUTPUT) {
    OnOpenOutputFolder();
  } else if ((nID & 0xFFF0) == SC_CLOSE) {
    close();
  }
}

void CTidewellDlg::OnPreview() {
  const std::optional<std::string> file = RecordFileDialog::Pick(this);
  if (!file) return;
  // A window of its own, not modal: the dialog and its batch go on beside it.
  auto* preview = new PreviewWindow(*file, this);
  if (!preview->Error().empty()) {
    const std::string message = *file + ": " + preview->Error();
    delete preview;
    MessageBox::Show(this, message, MB_ICONHAND);
    return;
  }
  preview->show();
}

void CTidewellDlg::OnBrowseSource() {
  Browse(IDC_SOURCE_PATH);
}

void CTidewellDlg::OnBrowseDest() {
  Browse(IDC_DEST_PATH);
}

void CTidewellDlg::Browse(int editId) {
  // The picker starts in the folder the box names, when there is one.
  const std::optional<std::string> m_Folder = FolderDialog::Pick(this, GetDlgItemText(editId));
  if (m_Folder) SetDlgItemText(editId, *m_Folder);
  m_controller.OnBrowse();
}

void CTidewellDlg::TakeFolder(int editId, const std::string& folder) {
  SetDlgItemText(editId, folder);
  m_controller.OnBrowse();
}

bool CTidewellDlg::eventFilter(QObject* watched, QEvent* event) {
  const auto target = m_dropTargets.find(watched);
  if (target == m_dropTargets.end()) return QDialog::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDragMoveEvent*>(event);
      if (DroppedFolder(drag->mimeData()).empty()) break;  // a box takes dropped text as it did
      drag->acceptProposedAction();
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      const std::string folder = DroppedFolder(drop->mimeData());
      if (folder.empty()) break;
      drop->acceptProposedAction();
      TakeFolder(target->second, folder);
      return true;
    }
    default:
      break;
  }
  return QDialog::eventFilter(watched, event);
}

void CTidewellDlg::OnViewReport() {
  if (!m_report) {
    m_report = new ReportWindow(this);
    m_report->SetResults(m_controller.LastBatch());
  }
  m_report->show();
  m_report->raise();
  m_report->activateWindow();
}

void CTidewellDlg::OnOpenOutputFolder() {
  const BatchResults* last = m_controller.LastBatch();
  OpenFolder(this, last != nullptr ? last->destination : GetDlgItemText(IDC_DEST_PATH));
}

void CTidewellDlg::OnExit() {
  // Closes once the handler has returned, the way a posted close message does; a slice of steps
  // ends first.
  m_closeAsked = true;
  // A file under way is given up at once: the close does not wait for it.
  GiveUpBatch();
  QMetaObject::invokeMethod(
      this, [this] { close(); }, Qt::QueuedConnection);
}

void CTidewellDlg::OnTimer(int nIDEvent) {
  m_controller.OnTimer(nIDEvent);
}

}  // namespace tidewell::ui
