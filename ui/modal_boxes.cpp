/*
 * Runs the application's message boxes, its folder, record file and report pickers, and the
 * desktop's file manager, through static functions over static state. A request for a box or
 * picker takes the oldest queued answer first, then a fixed reply if its class is unattended, and
 * only then builds a Qt dialog and blocks in exec(). The state lasts as long as the process and
 * has no lock, so calls belong on the GUI thread, and an answer left in a queue goes to the next
 * request of that class.
 */
#include "ui/modal_boxes.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>
#include <cerrno>
#include <utility>

#include "platform/system.h"

namespace tidewell::ui {

namespace {

// The filter list and the filterSelected handler both use this text, and the handler compares it
// exactly: a second spelling that differed would leave the suffix at jsonl.
constexpr char kCsvFilter[] = "CSV (*.csv)";

QMessageBox::Icon IconOf(BoxType type) {
  switch (type) {
    case BoxType::Hand:
      return QMessageBox::Critical;
    case BoxType::Question:
      return QMessageBox::Warning;
    case BoxType::Plain:
      break;
  }
  // Reached by Plain through its break, and by a value outside the enumerators, so every path
  // returns an icon.
  return QMessageBox::NoIcon;
}

// The folder a picker starts in: the one given, when it is a folder; else where it starts by
// default (empty).
std::string StartFolder(const std::string& startIn) {
  // A path to a file, such as /data/a.r15, gives the empty default too, not the folder that holds
  // it.
  const QString start = QFile::decodeName(QByteArray::fromStdString(startIn));
  return !startIn.empty() && QFileInfo(start).isDir() ? startIn : std::string();
}

}  // namespace

std::deque<BoxAnswer> MessageBox::s_answers;
bool MessageBox::s_unattended = false;
std::vector<MessageBox::Asked> MessageBox::s_asked;

BoxAnswer MessageBox::Show(QWidget* parent, const std::string& text, BoxType type) {
  // Noted before the early returns, so that TakeAsked also reports boxes that were never shown.
  s_asked.push_back({text, type});
  const bool question = type == BoxType::Question;
  // The queue comes before the unattended flag, and its answer is not matched to the type: a
  // queued Yes is returned even for a Hand box.
  if (!s_answers.empty()) {
    const BoxAnswer answer = s_answers.front();
    s_answers.pop_front();
    return answer;
  }
  if (s_unattended) return question ? BoxAnswer::No : BoxAnswer::Ok;

  const std::unique_ptr<QMessageBox> box = Build(parent, QString::fromStdString(text), type);
  const int pressed = box->exec();
  if (!question) return BoxAnswer::Ok;
  // Anything but Yes counts as No, so dismissing a question with Escape never agrees to it.
  return pressed == QMessageBox::Yes ? BoxAnswer::Yes : BoxAnswer::No;
}

// The returned pointer owns the box even though it also has a Qt parent: it must be released
// before the parent is destroyed, or both would delete it.
std::unique_ptr<QMessageBox> MessageBox::Build(QWidget* parent, const QString& text, BoxType type) {
  const bool question = type == BoxType::Question;
  auto box = std::make_unique<QMessageBox>(
      IconOf(type), QCoreApplication::applicationName(), text,
      question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, parent);
  // Without this Qt guesses the format, and a message holding something like <b> could be shown as
  // markup instead of literally.
  box->setTextFormat(Qt::PlainText);
  // Enter therefore answers Yes to a question, while an unattended question gets No.
  box->setDefaultButton(question ? QMessageBox::Yes : QMessageBox::Ok);
  return box;
}

void MessageBox::SetNextAnswer(BoxAnswer answer) {
  s_answers.push_back(answer);
}

// Each class has a flag of its own: silencing the message boxes leaves the pickers and the file
// manager live.
void MessageBox::SetUnattended(bool unattended) {
  s_unattended = unattended;
}

std::vector<MessageBox::Asked> MessageBox::TakeAsked() {
  return std::exchange(s_asked, {});
}

std::deque<std::optional<std::string>> FolderDialog::s_folders;
bool FolderDialog::s_unattended = false;
int FolderDialog::s_asked = 0;
std::string FolderDialog::s_lastStart;

std::optional<std::string> FolderDialog::Pick(QWidget* parent, const std::string& startIn) {
  // The count and the start folder are set before the queue is looked at, so both also hold for a
  // picker that is not shown.
  ++s_asked;
  s_lastStart = StartFolder(startIn);
  if (!s_folders.empty()) {
    // A queued nullopt is a result in itself, a cancelled picker, and differs from an empty queue,
    // which falls through to the flag.
    std::optional<std::string> folder = std::move(s_folders.front());
    s_folders.pop_front();
    return folder;
  }
  if (s_unattended) return std::nullopt;

  QFileDialog m_dlg(parent, QStringLiteral("Select Folder"));
  // Folders only: a file filter or a default extension has no meaning when picking a folder.
  m_dlg.setFileMode(QFileDialog::Directory);
  m_dlg.setOption(QFileDialog::ShowDirsOnly);
  if (!s_lastStart.empty())
    m_dlg.setDirectory(QFile::decodeName(QByteArray::fromStdString(s_lastStart)));
  // Accepting with nothing selected counts as cancelling, which keeps constFirst() from running on
  // an empty list.
  if (m_dlg.exec() != QDialog::Accepted || m_dlg.selectedFiles().isEmpty()) return std::nullopt;
  return m_dlg.selectedFiles().constFirst().toStdString();
}

void FolderDialog::SetNextFolder(std::optional<std::string> folder) {
  s_folders.push_back(std::move(folder));
}

void FolderDialog::SetUnattended(bool unattended) {
  s_unattended = unattended;
}

int FolderDialog::TakeAskedCount() {
  return std::exchange(s_asked, 0);
}

std::deque<std::optional<std::string>> RecordFileDialog::s_files;
bool RecordFileDialog::s_unattended = false;
int RecordFileDialog::s_asked = 0;
std::string RecordFileDialog::s_lastStart;

std::optional<std::string> RecordFileDialog::Pick(QWidget* parent, const std::string& startIn) {
  ++s_asked;
  s_lastStart = StartFolder(startIn);
  if (!s_files.empty()) {
    std::optional<std::string> file = std::move(s_files.front());
    s_files.pop_front();
    return file;
  }
  if (s_unattended) return std::nullopt;

  QFileDialog dialog(parent, QStringLiteral("Preview a Record File"));
  dialog.setFileMode(QFileDialog::ExistingFile);
  // The pattern wants an r and at least two digits: c0001143.r15 and c0001143.r155 match,
  // c0001143.r1 does not. Both cases are listed because name matching can be case-sensitive.
  dialog.setNameFilters({QStringLiteral("Record files (*.r[0-9][0-9]* *.R[0-9][0-9]*)"),
                         QStringLiteral("All files (*)")});
  if (!s_lastStart.empty()) {
    dialog.setDirectory(QFile::decodeName(QByteArray::fromStdString(s_lastStart)));
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return QFile::encodeName(dialog.selectedFiles().constFirst()).toStdString();
}

void RecordFileDialog::SetNextFile(std::optional<std::string> file) {
  s_files.push_back(std::move(file));
}

void RecordFileDialog::SetUnattended(bool unattended) {
  s_unattended = unattended;
}

int RecordFileDialog::TakeAskedCount() {
  return std::exchange(s_asked, 0);
}

std::deque<std::optional<std::string>> SaveReportDialog::s_files;
bool SaveReportDialog::s_unattended = false;

std::optional<std::string> SaveReportDialog::Pick(QWidget* parent, const std::string& suggested) {
  if (!s_files.empty()) {
    std::optional<std::string> file = std::move(s_files.front());
    s_files.pop_front();
    return file;
  }
  if (s_unattended) return std::nullopt;

  QFileDialog dialog(parent, QStringLiteral("Save Report"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilters({QStringLiteral("JSON Lines (*.jsonl)"), QString::fromLatin1(kCsvFilter)});
  // The handler below runs only when a filter is selected, so the suffix has to start out matching
  // the first filter in the list.
  dialog.setDefaultSuffix(QStringLiteral("jsonl"));
  // A name typed without an extension takes the one of the format chosen.
  QObject::connect(
      &dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
        // With the CSV filter "north" becomes north.csv, while "north.jsonl" keeps its extension.
        // The captured reference stays valid because the connection ends with the dialog that
        // sends the signal.
        dialog.setDefaultSuffix(filter == QLatin1String(kCsvFilter) ? QStringLiteral("csv")
                                                                    : QStringLiteral("jsonl"));
      });
  dialog.selectFile(QFile::decodeName(QByteArray::fromStdString(suggested)));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return QFile::encodeName(dialog.selectedFiles().constFirst()).toStdString();
}

void SaveReportDialog::SetNextFile(std::optional<std::string> file) {
  s_files.push_back(std::move(file));
}

void SaveReportDialog::SetUnattended(bool unattended) {
  s_unattended = unattended;
}

bool FileManager::s_unattended = false;
std::vector<std::string> FileManager::s_opened;

std::string FileManager::Open(const std::string& folder) {
  // Noted before the checks, so TakeOpened also lists folders that were refused.
  s_opened.push_back(folder);
  const QString path = QFile::decodeName(QByteArray::fromStdString(folder));
  if (folder.empty() || !QFileInfo(path).isDir()) {
    // Something that exists but is no folder gives ENOTDIR; a missing or empty path gives ENOENT.
    // Unattended calls get these errors too, since the flag is tested afterwards.
    return platform::ErrorText(QFileInfo::exists(path) ? -ENOTDIR : -ENOENT);
  }
  if (s_unattended) return {};
  // A true result means only that the request was handed to the desktop, not that a window
  // appeared.
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) return "no file manager opened it";
  return {};
}

void FileManager::SetUnattended(bool unattended) {
  s_unattended = unattended;
}

std::vector<std::string> FileManager::TakeOpened() {
  return std::exchange(s_opened, {});
}

}  // namespace tidewell::ui
