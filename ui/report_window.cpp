/*
 * Presents the results of a batch as a table that can be sorted and filtered, with totals above it
 * and buttons to save the report or open its folder. SetResults puts the batch into the window's
 * own report model; ReportTable reads cells from that model, a proxy sorts and filters them, and
 * the view shows what the proxy lets through. Sorting and filtering change only the proxy, so
 * saving and opening the folder work from the whole batch whatever the table shows. Each change of
 * results must go through a reset of ReportTable, or the proxy and the view would keep rows of the
 * old batch.
 */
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

// Opens folder in the desktop's file manager; says why in a message box when it cannot.
void OpenFolder(QWidget* parent, const std::string& folder) {
  // An empty string means that the folder was opened.
  const std::string error = FileManager::Open(folder);
  if (!error.empty()) MessageBox::Show(parent, CannotOpenFolderText(folder, error), MB_ICONHAND);
}

}  // namespace

// The files of a batch, a row each, in the order of its list.
class ReportTable : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;

  // The pointer is swapped inside a model reset, which makes the proxy and the view forget their
  // indexes and ask for everything again. Null is allowed and gives a table without rows.
  void SetResults(const ReportModel* model) {
    beginResetModel();
    m_model = model;
    endResetModel();
  }

  // The table is flat: a valid parent is a cell, and cells have no children.
  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() || m_model == nullptr ? 0 : static_cast<int>(m_model->Files());
  }
  // The columns are there even without a model, so the header stays in place before the first
  // batch.
  int columnCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : ReportModel::kColumnCount;
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    // A header view being torn down asks for section -1.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= ReportModel::kColumnCount) {
      return QAbstractTableModel::headerData(section, orientation, role);
    }
    return QString::fromLatin1(ReportModel::Header(static_cast<ReportModel::Column>(section)));
  }

  // Answers for the view and the proxy alike. Display, tool tip and sorting share the code after
  // the switch; a role not handled here gets an empty value, which leaves the view to its
  // defaults.
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || m_model == nullptr) return {};
    const auto file = static_cast<std::size_t>(index.row());
    const auto column = static_cast<ReportModel::Column>(index.column());
    switch (role) {
      case kProblemRole:
        // The same answer in every column, as it depends on the row alone. It is text because the
        // proxy's filter compares strings.
        return IsProblem(m_model->Results()->files[file]) ? QStringLiteral("1")
                                                          : QStringLiteral("0");
      case Qt::TextAlignmentRole:
        if (ReportModel::IsNumber(column)) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        return {};
      case Qt::DisplayRole:
      case Qt::ToolTipRole:
      case kSortRole:
        break;
      default:
        return {};
    }
    // Numbers are handed over as integers, so that 9 sorts before 10; as text, "10" would come
    // first.
    if (ReportModel::IsNumber(column)) {
      return static_cast<qulonglong>(m_model->Number(file, column));
    }
    return ReadableText(m_model->Cell(file, column, role == Qt::ToolTipRole));
  }

 private:
  const ReportModel* m_model = nullptr;
};

ReportWindow::ReportWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  setWindowTitle(QStringLiteral("Tidewell - Report"));
  m_model = new ReportTable(this);
  m_rows = new QSortFilterProxyModel(this);
  m_rows->setSourceModel(m_model);
  m_rows->setSortRole(kSortRole);
  m_rows->setFilterRole(kProblemRole);
  // One column is enough for the filter, since the problem role does not depend on the column.
  m_rows->setFilterKeyColumn(kNumber);

  m_totals = new QLabel(this);
  // Keeps characters such as < in the totals from being taken for markup.
  m_totals->setTextFormat(Qt::PlainText);
  m_totals->setWordWrap(true);
  m_totals->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_problemsOnly = new QCheckBox(QStringLiteral("&Problems only"), this);
  connect(m_problemsOnly, &QCheckBox::toggled, this, [this](bool on) { SetProblemsOnly(on); });

  m_table = new QTableView(this);
  m_table->setAccessibleName(QStringLiteral("Files of the batch"));
  // The model has to be set before the resize mode of a single column, because the header has no
  // sections until then.
  m_table->setModel(m_rows);
  // Turning this on sorts at once by the header's current indicator, so the order wanted at the
  // start is set after it.
  m_table->setSortingEnabled(true);
  // In the order of the list until a column is chosen.
  m_table->sortByColumn(kNumber, Qt::AscendingOrder);
  m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_table->setWordWrap(false);
  // Cutting the middle keeps both the start of a path and the file name at its end in sight.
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
  // Comes last because it uses the buttons, the totals label and the table made above. It puts the
  // window in its state for no batch, with both result buttons disabled.
  SetResults(nullptr);
}

ReportWindow::~ReportWindow() = default;

void ReportWindow::SetResults(const BatchResults* results) {
  // The window keeps its own copy: the next batch fills the dialog's while this one shows.
  m_model->SetResults(nullptr);
  // The table has no model while this runs, so nothing can read the results half replaced.
  // Attaching it again below is what brings in the new rows. The sort column and the filter belong
  // to the proxy and carry over from batch to batch.
  m_results.SetResults(results);
  m_model->SetResults(&m_results);
  const bool shown = results != nullptr;
  m_save->setEnabled(shown);
  m_openFolder->setEnabled(shown);
  m_totals->setText(ReadableText(m_results.Totals()));
  if (!shown) return;
  m_table->resizeColumnsToContents();
  // A long path is cut in the middle rather than widening the window out of sight.
  for (const Column column : {kFile, kOutput}) {
    // This only narrows: a column fitted at 600 starts at 240, one fitted at 120 stays as it is,
    // and the user can still drag either wider.
    m_table->setColumnWidth(column, std::min(m_table->columnWidth(column), kPathWidth));
  }
}

void ReportWindow::SetProblemsOnly(bool problemsOnly) {
  // Setting the box emits toggled, which calls this method again; by then the box agrees with the
  // argument, so the nested call only sets the filter and the recursion ends.
  if (m_problemsOnly->isChecked() != problemsOnly) m_problemsOnly->setChecked(problemsOnly);
  // An empty pattern matches every row, those marked "0" included.
  m_rows->setFilterFixedString(problemsOnly ? QStringLiteral("1") : QString());
}

// The row counts from the top of the table as shown, not in list order. A row or column out of
// range gives an empty string.
QString ReportWindow::Cell(int row, Column column) const {
  return m_rows->data(m_rows->index(row, column), Qt::DisplayRole).toString();
}

// Counts the rows that pass the filter, so it can be less than the number of files.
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
  const BatchResults* results = m_results.Results();
  if (results == nullptr) return;
  // Cancelling the dialog gives no path and ends the save without a message.
  const std::optional<std::string> path = SaveReportDialog::Pick(this, m_results.SuggestedPath());
  if (!path) return;
  const std::string error = SaveReport(*results, *path);
  if (!error.empty()) {
    MessageBox::Show(this, "Cannot write the report " + *path + ": " + error + ".", MB_ICONHAND);
  }
}

void ReportWindow::OnOpenFolder() {
  // The folder comes from the batch shown here, not from what the main dialog's destination box
  // holds now.
  if (const BatchResults* results = m_results.Results()) OpenFolder(this, results->destination);
}

}  // namespace tidewell::ui
