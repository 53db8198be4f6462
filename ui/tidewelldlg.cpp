#include "ui/tidewelldlg.h"

#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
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
#include <QSignalBlocker>
#include <QTimer>
#include <optional>
#include <utility>

#include "ui/dialog_units.h"
#include "ui/modal_boxes.h"
#include "ui/preview_window.h"
#include "ui/report_window.h"
#include "ui/resource.h"
#include "ui/tidewell_icon.h"

namespace tidewell::ui {

namespace {

// A dialog frame with a caption, a system menu and a close box, but no minimise or maximise box.
constexpr Qt::WindowFlags kDialogFrame = Qt::Dialog | Qt::CustomizeWindowHint |
                                         Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                         Qt::WindowCloseButtonHint;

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

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent, kDialogFrame) {
  const std::map<int, QWidget*> controls =
      CreateDialogControls(*this, *FindDialogTemplate(IDD_ABOUTBOX));
  connect(qobject_cast<QPushButton*>(controls.at(IDOK)), &QPushButton::clicked, this,
          &QDialog::accept);
}

CTidewellDlg::CTidewellDlg(ConverterState& state, QWidget* parent)
    : QDialog(parent, kDialogFrame),
      m_items(CreateDialogControls(*this, *FindDialogTemplate(IDD_MAIN_DIALOG))),
      m_progress(qobject_cast<QProgressBar*>(m_items.at(IDC_PROGRESS))),
      m_hIcon(LoadIcon(IDR_MAINFRAME)),
      m_core(state, *this) {
  // The file line and the progress line are one line each: a long path loses its middle instead
  // of wrapping out of sight.
  for (const int id : {IDC_CURRENT_FILE, IDC_PROGRESS_TEXT}) {
    qobject_cast<QLabel*>(GetDlgItem(id))->setWordWrap(false);
  }
  // Small files are converted ahead of their turn, which then has only to ask, name and count.
  m_core.SetConvertAhead(true);

  const auto onClicked = [this](int id, auto handler) {
    connect(qobject_cast<QPushButton*>(GetDlgItem(id)), &QPushButton::clicked, this, handler);
  };
  onClicked(IDC_BROWSE_SOURCE, [this] { m_core.OnBrowse(IDC_SOURCE_PATH); });
  onClicked(IDC_BROWSE_DEST, [this] { m_core.OnBrowse(IDC_DEST_PATH); });
  onClicked(IDC_START, [this] { m_core.OnStart(); });
  onClicked(IDC_STOP, [this] { m_core.OnStop(); });
  onClicked(IDC_VIEW_REPORT, [this] { m_core.OnViewReport(); });
  onClicked(IDC_EXIT, [this] { m_core.OnExit(); });
  connect(qobject_cast<QComboBox*>(GetDlgItem(IDC_FORMAT)), &QComboBox::currentIndexChanged, this,
          [this] { m_core.OnFormatChosen(); });

  for (const int id : kDropTargets) {
    QWidget* target = GetDlgItem(id);
    target->setAcceptDrops(true);
    target->installEventFilter(this);
    m_dropTargets[target] = id;
  }
  // The texts of the buttons name them, but for the two Browse buttons, which say what they are
  // for.
  GetDlgItem(IDC_BROWSE_SOURCE)->setAccessibleName(QStringLiteral("Browse for the source path"));
  GetDlgItem(IDC_BROWSE_DEST)->setAccessibleName(QStringLiteral("Browse for the destination path"));
  m_progress->setAccessibleName(QStringLiteral("Progress"));
  GetDlgItem(IDC_STATUS)->setAccessibleDescription(QStringLiteral("Status"));
  GetDlgItem(IDC_CURRENT_FILE)->setAccessibleDescription(QStringLiteral("File being converted"));
  GetDlgItem(IDC_PROGRESS_TEXT)
      ->setAccessibleDescription(QStringLiteral("Files done, rate and time left"));

  OnInitDialog();
}

CTidewellDlg::~CTidewellDlg() {
  m_core.OnClose();
}

QWidget* CTidewellDlg::GetDlgItem(int id) const {
  const auto item = m_items.find(id);
  return item == m_items.end() ? nullptr : item->second;
}

void CTidewellDlg::SetText(int id, const std::string& text) {
  const QString shown = QString::fromStdString(m_shown.Put(id, text));
  QWidget* item = GetDlgItem(id);
  if (auto* edit = qobject_cast<QLineEdit*>(item)) {
    edit->setText(shown);
  } else if (auto* label = qobject_cast<QLabel*>(item)) {
    if (id == IDC_CURRENT_FILE || id == IDC_PROGRESS_TEXT) {
      label->setText(label->fontMetrics().elidedText(shown, Qt::ElideMiddle, label->width()));
      label->setToolTip(shown);
    } else {
      label->setText(shown);
    }
  } else if (auto* button = qobject_cast<QPushButton*>(item)) {
    button->setText(shown);
  }
}

std::string CTidewellDlg::GetText(int id) {
  QWidget* item = GetDlgItem(id);
  if (auto* label = qobject_cast<QLabel*>(item)) {
    // A label shows what the program put there, shortened perhaps.
    const std::string shown = m_shown.Shown(id);
    return shown.empty() ? label->text().toStdString() : m_shown.Bytes(id, shown);
  }
  QString text;
  if (auto* edit = qobject_cast<QLineEdit*>(item)) text = edit->text();
  if (auto* button = qobject_cast<QPushButton*>(item)) text = button->text();
  // A box may have been edited since.
  return m_shown.Bytes(id, text.toStdString());
}

void CTidewellDlg::Enable(int id, bool enable) {
  if (QWidget* item = GetDlgItem(id)) item->setEnabled(enable);
}

void CTidewellDlg::SetItems(int id, const std::vector<std::string>& items, int selected) {
  auto* list = qobject_cast<QComboBox*>(GetDlgItem(id));
  if (list == nullptr) return;
  // Filled by the core, which hears no choice of its own making.
  const QSignalBlocker quiet(list);
  list->clear();
  for (const std::string& item : items) list->addItem(QString::fromStdString(item));
  list->setCurrentIndex(selected);
}

int CTidewellDlg::Selected(int id) {
  auto* list = qobject_cast<QComboBox*>(GetDlgItem(id));
  return list != nullptr ? list->currentIndex() : -1;
}

void CTidewellDlg::SetProgress(int lower, int upper, int position) {
  // A bar paints itself at once when its range or value changes, and a range that leaves its old
  // value outside empties it first: painted only once both are set, it never shows that.
  m_progress->setUpdatesEnabled(false);
  m_progress->setRange(lower, upper);
  if (position < lower) {
    m_progress->reset();
  } else {
    m_progress->setValue(position);
  }
  m_progress->setUpdatesEnabled(true);
}

BoxAnswer CTidewellDlg::ShowMessage(const std::string& text, BoxType type) {
  return MessageBox::Show(this, text, type);
}

std::optional<std::string> CTidewellDlg::PickFolder(const std::string& startIn) {
  return FolderDialog::Pick(this, startIn);
}

std::optional<std::string> CTidewellDlg::PickRecordFile(const std::string& startIn) {
  return RecordFileDialog::Pick(this, startIn);
}

std::string CTidewellDlg::OpenFolder(const std::string& folder) {
  return FileManager::Open(folder);
}

void CTidewellDlg::Post(std::function<void()> task) {
  {
    std::lock_guard lock(m_postedMutex);
    m_posted.push_back(std::move(task));
  }
  // A call of RunPosted queued behind the events before it, one for each task; dropped with the
  // window.
  QMetaObject::invokeMethod(this, "RunPosted", Qt::QueuedConnection);
}

void CTidewellDlg::RunPosted() {
  std::function<void()> task;
  {
    std::lock_guard lock(m_postedMutex);
    if (m_posted.empty()) return;
    task = std::move(m_posted.front());
    m_posted.pop_front();
  }
  task();
}

void CTidewellDlg::After(unsigned milliseconds, std::function<void()> task) {
  // A timer object, also for no delay: it waits behind the input as a timer does.
  auto* timer = new QTimer(this);
  std::erase_if(m_timers, [](const QPointer<QTimer>& done) { return done.isNull(); });
  m_timers.emplace_back(timer);
  timer->setSingleShot(true);
  connect(timer, &QTimer::timeout, this, [timer, task = std::move(task)] {
    timer->deleteLater();
    task();
  });
  timer->start(static_cast<int>(milliseconds));
}

void CTidewellDlg::ShowReport(const BatchResults* results) {
  if (!m_report) {
    m_report = new ReportWindow(this, &m_core);
    m_report->SetResults(results);
  }
  m_report->show();
  m_report->raise();
  m_report->activateWindow();
}

void CTidewellDlg::ReportChanged(const BatchResults* results) {
  if (m_report) m_report->SetResults(results);
}

std::string CTidewellDlg::ShowPreview(const std::string& recordFile) {
  auto* preview = new PreviewWindow(recordFile, this);
  if (std::string error = preview->Error(); !error.empty()) {
    delete preview;
    return error;
  }
  preview->show();
  return {};
}

bool CTidewellDlg::HearsSteps() const {
  return isSignalConnected(QMetaMethod::fromSignal(&CTidewellDlg::stepEnded));
}

void CTidewellDlg::done(int result) {
  m_core.OnClose();
  for (const QPointer<QTimer>& timer : std::exchange(m_timers, {})) {
    if (!timer) continue;
    timer->stop();
    timer->deleteLater();
  }
  QDialog::done(result);
}

void CTidewellDlg::contextMenuEvent(QContextMenuEvent* event) {
  // The window manager owns the title bar's menu, so the dialog's own menu stands in for it.
  QMenu menu(this);
  for (const MenuItem& item : m_core.Menu(true)) {
    if (item.command == MenuCommand::Separator) {
      menu.addSeparator();
      continue;
    }
    QAction* action = menu.addAction(QString::fromStdString(item.text));
    action->setData(static_cast<unsigned>(item.command));
    action->setCheckable(item.command == MenuCommand::KeepExisting);
    action->setChecked(item.checked);
  }
  if (const QAction* chosen = menu.exec(event->globalPos())) {
    OnSysCommand(static_cast<MenuCommand>(chosen->data().toUInt()));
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

void CTidewellDlg::OnInitDialog() {
  setWindowIcon(m_hIcon);
  setWindowTitle(QString::fromUtf8(kWindowTitle));
  m_core.OnInitDialog();
}

void CTidewellDlg::OnSysCommand(MenuCommand command) {
  if (command == MenuCommand::About) {
    CAboutDlg dlgAbout(this);
    dlgAbout.exec();
  } else if (command == MenuCommand::Close) {
    close();
  } else {
    m_core.OnMenu(command);
  }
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
      m_core.OnDrop(target->second, folder);
      return true;
    }
    default:
      break;
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace tidewell::ui
