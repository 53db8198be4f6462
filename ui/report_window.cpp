#include "ui/report_window.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>
#include <array>
#include <cerrno>

#include "batch/csv_text.h"
#include "batch/report.h"
#include "platform/output_file.h"
#include "platform/path.h"
#include "ui/modal_boxes.h"
#include "ui/readable_text.h"
#include "ui/screen_fit.h"

namespace tidewell::ui {

namespace {

// Gives each row "1" when its file is a problem, for the filter to match.
constexpr int kProblemRole = Qt::UserRole + 1;
constexpr int kSortRole = Qt::UserRole;
constexpr QSize kInitialSize(1180, 480);
// The widest a path column starts, so that the reason has room beside it.
constexpr int kPathWidth = 240;

constexpr std::array<const char*, ReportWindow::kColumnCount> kHeaders = {
    "#", "File", "What happened", "Reason", "Output", "Records", "Bytes"};

// The name of an outcome in the totals.
const char* OutcomeText(Outcome outcome) {
  switch (outcome) {
    case Outcome::Converted:
      return "converted";
    case Outcome::NotARecordFile:
      return "passed over";
    case Outcome::Kept:
      return "kept";
    case Outcome::NotWritten:
      return "not written";
    case Outcome::ReadError:
      return "read error";
    case Outcome::WriteError:
      return "write error";
    case Outcome::NotReached:
      return "not reached";
    case Outcome::Refused:
      return "refused";
    case Outcome::InvalidTime:
      return "invalid time";
  }
  return "";
}

bool IsProblem(const FileResult& result) {
  return result.outcome != Outcome::Converted && result.outcome != Outcome::Kept;
}

// A path below a folder, or the whole path when it is not below it.
std::string Below(const std::string& folder, const std::string& path) {
  const std::string prefix = folder + platform::kSeparator;
  if (path.compare(0, prefix.size(), prefix) != 0) return path;
  // A file directly in the destination folder has an empty subfolder before its name.
  const std::size_t name = path.find_first_not_of(platform::kSeparator, prefix.size());
  return name == std::string::npos ? path : path.substr(name);
}

// The same fields as a report's lines, one row a file, CR LF after each.
std::string FormatCsv(const BatchResults& results) {
  std::string out = "source,output,outcome,records,bytes,message\r\n";
  for (const FileResult& file : results.files) {
    out += CsvText(file.source) + ',' + CsvText(file.output) + ',' + OutcomeName(file.outcome) +
           ',' + std::to_string(file.records) + ',' + std::to_string(file.bytes) + ',' +
           CsvText(file.message) + "\r\n";
  }
  return out;
}

// Writes text under a temporary name and renames it into place; 0 or a negative errno value.
int WriteWhole(const std::string& path, const std::string& text) {
  const std::size_t cut = platform::LastSeparator(path);
  const std::string folder = platform::FolderOf(path);
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  if (name.empty()) return -EISDIR;
  platform::AtomicFile file(platform::RealSystem());
  int error = file.Create(folder, name);
  if (error == 0) error = file.WriteAt(text.data(), text.size(), 0);
  if (error < 0) {
    file.Discard();
    return error;
  }
  return file.Commit();
}

bool EndsWithCsv(const std::string& path) {
  return QString::fromStdString(path).endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive);
}

}  // namespace

// The files of a batch, a row each, in the order of its list.
class ReportModel : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;

  void SetResults(const BatchResults* results) {
    beginResetModel();
    m_results = results;
    endResetModel();
  }

  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() || m_results == nullptr ? 0 : static_cast<int>(m_results->files.size());
  }
  int columnCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : ReportWindow::kColumnCount;
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
      return QAbstractTableModel::headerData(section, orientation, role);
    }
    return QString::fromLatin1(kHeaders[static_cast<std::size_t>(section)]);
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || m_results == nullptr) return {};
    const FileResult& file = m_results->files[static_cast<std::size_t>(index.row())];
    const auto column = static_cast<ReportWindow::Column>(index.column());
    switch (role) {
      case kProblemRole:
        return IsProblem(file) ? QStringLiteral("1") : QStringLiteral("0");
      case Qt::TextAlignmentRole:
        if (column == ReportWindow::kNumber || column == ReportWindow::kRecords ||
            column == ReportWindow::kBytes) {
          return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        }
        return {};
      case Qt::DisplayRole:
      case Qt::ToolTipRole:
      case kSortRole:
        break;
      default:
        return {};
    }
    switch (column) {
      case ReportWindow::kNumber:
        return static_cast<qulonglong>(index.row()) + 1;
      case ReportWindow::kFile:
        return ReadableText(Below(m_results->source, file.source));
      case ReportWindow::kHappened:
        return WhatHappened(file);
      case ReportWindow::kReason:
        return ReasonOf(file);
      case ReportWindow::kOutput:
        return ReadableText(role == Qt::ToolTipRole ? file.output
                                                    : Below(m_results->destination, file.output));
      case ReportWindow::kRecords:
        return static_cast<qulonglong>(file.records);
      case ReportWindow::kBytes:
        return static_cast<qulonglong>(file.bytes);
      case ReportWindow::kColumnCount:
        break;
    }
    return {};
  }

 private:
  const BatchResults* m_results = nullptr;
};

QString WhatHappened(const FileResult& result) {
  switch (result.outcome) {
    case Outcome::NotARecordFile:
      switch (result.cause) {
        case Cause::NoSignature:
          return QStringLiteral("passed over: no signature");
        case Cause::ShorterThanHeader:
          return QStringLiteral("passed over: shorter than the header");
        case Cause::CannotOpen:
          return QStringLiteral("passed over: cannot be opened");
        default:
          return QStringLiteral("passed over");
      }
    case Outcome::NotWritten:
      switch (result.cause) {
        case Cause::OverwriteRefused:
          return QStringLiteral("not written: overwrite refused");
        case Cause::OutputCannotOpen:
          return QStringLiteral("not written: output cannot be opened");
        case Cause::SameOutput:
          return QStringLiteral("not written: same output name as an earlier file");
        case Cause::OutOfMemory:
          return QStringLiteral("not written: out of memory");
        default:
          return QStringLiteral("not written");
      }
    default:
      return QString::fromLatin1(OutcomeText(result.outcome));
  }
}

QString ReasonOf(const FileResult& result) {
  switch (result.outcome) {
    case Outcome::Kept:
      return QStringLiteral("its text file exists and was kept as it is");
    case Outcome::NotReached:
      return QStringLiteral("the batch ended before its turn");
    case Outcome::NotWritten:
      if (result.cause == Cause::OverwriteRefused) {
        return QStringLiteral("its text file exists, and the answer to replacing it was No");
      }
      break;
    default:
      break;
  }
  // A message box's lines, on one line.
  QString reason = ReadableText(result.message);
  reason.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
  return reason;
}

std::string SaveReport(const BatchResults& results, const std::string& path) {
  if (EndsWithCsv(path)) {
    const int error = WriteWhole(path, FormatCsv(results));
    return error < 0 ? platform::ErrorText(error) : std::string();
  }
  Report report;
  int error = report.Open(path);
  if (error < 0) return platform::ErrorText(error);
  for (const FileResult& file : results.files) report.Add(file);
  // The dialog converts the whole tree: the one share of one.
  error = report.Finish(results.source, results.destination, "0/1");
  return error < 0 ? platform::ErrorText(error) : std::string();
}

void OpenFolder(QWidget* parent, const std::string& folder) {
  const std::string error = FileManager::Open(folder);
  if (!error.empty()) {
    MessageBox::Show(parent, "Cannot open the folder " + folder + ": " + error + ".", MB_ICONHAND);
  }
}

ReportWindow::ReportWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  setWindowTitle(QStringLiteral("Tidewell - Report"));
  m_model = new ReportModel(this);
  m_rows = new QSortFilterProxyModel(this);
  m_rows->setSourceModel(m_model);
  m_rows->setSortRole(kSortRole);
  m_rows->setFilterRole(kProblemRole);
  m_rows->setFilterKeyColumn(kNumber);

  m_totals = new QLabel(this);
  m_totals->setTextFormat(Qt::PlainText);
  m_totals->setWordWrap(true);
  m_totals->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_problemsOnly = new QCheckBox(QStringLiteral("&Problems only"), this);
  connect(m_problemsOnly, &QCheckBox::toggled, this, [this](bool on) { SetProblemsOnly(on); });

  m_table = new QTableView(this);
  m_table->setAccessibleName(QStringLiteral("Files of the batch"));
  m_table->setModel(m_rows);
  m_table->setSortingEnabled(true);
  // In the order of the list until a column is chosen.
  m_table->sortByColumn(kNumber, Qt::AscendingOrder);
  m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_table->setWordWrap(false);
  m_table->setTextElideMode(Qt::ElideMiddle);
  m_table->verticalHeader()->hide();
  m_table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  // The reason takes the room that is left.
  m_table->horizontalHeader()->setSectionResizeMode(kReason, QHeaderView::Stretch);

  m_save = new QPushButton(QStringLiteral("&Save..."), this);
  m_openFolder = new QPushButton(QStringLiteral("&Open Output Folder"), this);
  auto* close = new QPushButton(QStringLiteral("&Close"), this);
  for (QPushButton* button : {m_save, m_openFolder, close}) button->setAutoDefault(false);
  connect(m_save, &QPushButton::clicked, this, &ReportWindow::OnSave);
  connect(m_openFolder, &QPushButton::clicked, this, &ReportWindow::OnOpenFolder);
  connect(close, &QPushButton::clicked, this, &QWidget::close);

  auto* top = new QHBoxLayout;
  top->addWidget(m_totals, 1);
  top->addWidget(m_problemsOnly, 0, Qt::AlignBottom);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_save);
  buttons->addWidget(m_openFolder);
  buttons->addStretch(1);
  buttons->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(m_table, 1);
  layout->addLayout(buttons);

  FitOnScreen(this, kInitialSize);
  SetResults(nullptr);
}

ReportWindow::~ReportWindow() = default;

void ReportWindow::SetResults(const BatchResults* results) {
  // The window keeps its own copy: the next batch fills the controller's while this one shows.
  m_model->SetResults(nullptr);
  m_results.reset();
  if (results != nullptr) m_results = *results;
  m_model->SetResults(m_results ? &*m_results : nullptr);
  m_save->setEnabled(m_results.has_value());
  m_openFolder->setEnabled(m_results.has_value());
  if (!m_results) {
    m_totals->setText(QStringLiteral("No batch has run yet."));
    return;
  }

  std::size_t counts[kOutcomeCount] = {};
  std::uint64_t records = 0, bytes = 0;
  for (const FileResult& file : m_results->files) {
    ++counts[static_cast<std::size_t>(file.outcome)];
    records += file.records;
    bytes += file.bytes;
  }
  QStringList parts;
  for (std::size_t i = 0; i < kOutcomeCount; ++i) {
    if (counts[i] > 0) {
      parts << QStringLiteral("%1 %2").arg(counts[i]).arg(OutcomeText(static_cast<Outcome>(i)));
    }
  }
  QString totals = QStringLiteral("From %1 to %2\n%3 file(s)")
                       .arg(ReadableText(m_results->source), ReadableText(m_results->destination))
                       .arg(m_results->files.size());
  if (!parts.isEmpty()) totals += QStringLiteral(": ") + parts.join(QStringLiteral(", "));
  totals += QStringLiteral("; %1 records, %2 bytes written").arg(records).arg(bytes);
  m_totals->setText(totals);
  m_table->resizeColumnsToContents();
  // A long path is cut in the middle rather than widening the window out of sight.
  for (const Column column : {kFile, kOutput}) {
    m_table->setColumnWidth(column, std::min(m_table->columnWidth(column), kPathWidth));
  }
}

void ReportWindow::SetProblemsOnly(bool problemsOnly) {
  if (m_problemsOnly->isChecked() != problemsOnly) m_problemsOnly->setChecked(problemsOnly);
  m_rows->setFilterFixedString(problemsOnly ? QStringLiteral("1") : QString());
}

QString ReportWindow::Cell(int row, Column column) const {
  return m_rows->data(m_rows->index(row, column), Qt::DisplayRole).toString();
}

int ReportWindow::Rows() const {
  return m_rows->rowCount();
}

QString ReportWindow::Totals() const {
  return m_totals->text();
}

void ReportWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void ReportWindow::OnSave() {
  if (!m_results) return;
  const std::optional<std::string> path =
      SaveReportDialog::Pick(this, m_results->destination + "/tidewell-report.jsonl");
  if (!path) return;
  const std::string error = SaveReport(*m_results, *path);
  if (!error.empty()) {
    MessageBox::Show(this, "Cannot write the report " + *path + ": " + error + ".", MB_ICONHAND);
  }
}

void ReportWindow::OnOpenFolder() {
  if (m_results) OpenFolder(this, m_results->destination);
}

}  // namespace tidewell::ui
