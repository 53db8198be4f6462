#include "ui/tidewelldlg.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <optional>

#include "ui/dialog_units.h"
#include "ui/modal_boxes.h"
#include "ui/preview_window.h"
#include "ui/resource.h"
#include "ui/tidewell_icon.h"

namespace tidewell::ui {

namespace {

// A dialog frame with a caption, a system menu and a close box, but no minimise or maximise box.
constexpr Qt::WindowFlags kDialogFrame = Qt::Dialog | Qt::CustomizeWindowHint |
                                         Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                         Qt::WindowCloseButtonHint;

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent, kDialogFrame) {
  const std::map<int, QWidget*> controls =
      CreateDialogControls(*this, *FindDialogTemplate(IDD_ABOUTBOX));
  connect(qobject_cast<QPushButton*>(controls.at(IDOK)), &QPushButton::clicked, this,
          &QDialog::accept);
}

CTidewellDlg::CTidewellDlg(ConverterState& state, QWidget* parent)
    : QDialog(parent, kDialogFrame), m_hIcon(LoadIcon(IDR_MAINFRAME)), m_controller(state, *this) {
  m_items = CreateDialogControls(*this, *FindDialogTemplate(IDD_MAIN_DIALOG));
  m_progress = qobject_cast<QProgressBar*>(GetDlgItem(IDC_PROGRESS));

  const auto onClicked = [this](int id, auto handler) {
    connect(qobject_cast<QPushButton*>(GetDlgItem(id)), &QPushButton::clicked, this, handler);
  };
  onClicked(IDC_BROWSE_SOURCE, [this] { OnBrowseSource(); });
  onClicked(IDC_BROWSE_DEST, [this] { OnBrowseDest(); });
  onClicked(IDC_START, [this] { m_controller.OnStart(); });
  onClicked(IDC_STOP, [this] { m_controller.OnStop(); });
  onClicked(IDC_EXIT, [this] { OnExit(); });

  OnInitDialog();
}

CTidewellDlg::~CTidewellDlg() = default;

QWidget* CTidewellDlg::GetDlgItem(int id) const {
  const auto item = m_items.find(id);
  return item == m_items.end() ? nullptr : item->second;
}

void CTidewellDlg::SetDlgItemText(int id, const std::string& text) {
  const QString qtext = QString::fromStdString(text);
  QWidget* item = GetDlgItem(id);
  if (auto* edit = qobject_cast<QLineEdit*>(item)) {
    edit->setText(qtext);
  } else if (auto* label = qobject_cast<QLabel*>(item)) {
    label->setText(qtext);
  } else if (auto* button = qobject_cast<QPushButton*>(item)) {
    button->setText(qtext);
  }
}

void CTidewellDlg::UpdateWindow() {
  repaint();
}

int CTidewellDlg::AfxMessageBox(const std::string& text, unsigned type) {
  return MessageBox::Show(this, text, type);
}

std::string CTidewellDlg::GetDlgItemText(int id) {
  QWidget* item = GetDlgItem(id);
  if (auto* edit = qobject_cast<QLineEdit*>(item)) return edit->text().toStdString();
  if (auto* label = qobject_cast<QLabel*>(item)) return label->text().toStdString();
  if (auto* button = qobject_cast<QPushButton*>(item)) return button->text().toStdString();
  return {};
}

void CTidewellDlg::EnableDlgItem(int id, bool enable) {
  if (QWidget* item = GetDlgItem(id)) item->setEnabled(enable);
}

void CTidewellDlg::SetProgressRange(int lower, int upper) {
  // Equal bounds would make a busy indicator of the bar: the one position is its top instead.
  m_progress->setRange(lower == upper ? lower - 1 : lower, upper);
}

void CTidewellDlg::SetProgressPos(int position) {
  m_progress->setValue(std::clamp(position, m_progress->minimum(), m_progress->maximum()));
}

void CTidewellDlg::PostConvertNext() {
  QCoreApplication::postEvent(this, new QEvent(WM_CONVERT_NEXT));
}

void CTidewellDlg::SetTimer(int id, unsigned milliseconds) {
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
  QCoreApplication::removePostedEvents(this, WM_CONVERT_NEXT);
  QDialog::done(result);
}

bool CTidewellDlg::event(QEvent* event) {
  if (event->type() == WM_CONVERT_NEXT) m_controller.ProcessNextFile();
  return QDialog::event(event);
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
  const std::optional<std::string> m_Folder = FolderDialog::Pick(this);
  if (m_Folder) SetDlgItemText(editId, *m_Folder);
  m_controller.OnBrowse();
}

void CTidewellDlg::OnExit() {
  // Closes once the handler has returned, the way a posted close message does.
  QMetaObject::invokeMethod(
      this, [this] { close(); }, Qt::QueuedConnection);
}

void CTidewellDlg::OnTimer(int nIDEvent) {
  m_controller.OnTimer(nIDEvent);
}

}  // namespace tidewell::ui
