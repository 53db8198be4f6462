#include "ui/report_window.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include "dialog/main_dialog.h"
#include "dialog/shown_text.h"
#include "ui/modal_boxes.h"
#include "ui/screen_fit.h"

namespace tidewell::ui {

namespace {

constexpr QSize kInitialSize(1180, 480);
// The widest a path column starts, so that the reason has room beside it.
constexpr int kPathWidth = 240;

QString Readable(const std::string& bytes) {
  return QString::fromStdString(ReadableText(bytes));
}

}  // namespace

// The rows of the report model, in the order it shows them.
class ReportTable : public QAbstractTableModel {
 public:
  ReportTable(ReportModel& model, QObject* parent) : QAbstractTableModel(parent), m_model(model) {}

  // The model's rows changed: the view takes them anew.
  void Refill(const std::function<void()>& change) {
    beginResetModel();
    change();
    endResetModel();
  }

  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(m_model.Shown().size());
  }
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

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rowCount({})) return {};
    const std::size_t file = m_model.Shown()[static_cast<std::size_t>(index.row())];
    const auto column = static_cast<ReportModel::Column>(index.column());
    switch (role) {
      case Qt::TextAlignmentRole:
        if (ReportModel::IsNumber(column)) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        return {};
      case Qt::DisplayRole:
      case Qt::ToolTipRole:
        return Readable(m_model.Cell(file, column, role == Qt::ToolTipRole));
      default:
        return {};
    }
  }

  // A click on a header sorts by the model's rules.
  void sort(int column, Qt::SortOrder order) override {
    Refill([&] {
      m_model.SortBy(static_cast<ReportModel::Column>(column), order == Qt::AscendingOrder);
    });
  }

 private:
  ReportModel& m_model;
};

// Cuts each column's cells where the report model says: a reason keeps its start, the output
// its file name.
class CutDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // The text a cell shows at its column's width.
  QString Shown(const QTableView& table, const QModelIndex& index) const {
    QStyleOptionViewItem option;
    option.initFrom(table.viewport());
    option.font = table.font();
    option.fontMetrics = QFontMetrics(option.font);
    initStyleOption(&option, index);
    // The room the style leaves for the text, as it draws it.
    const QStyle* style = table.style();
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &table) + 1;
    const int width = table.columnWidth(index.column()) - 2 * margin;
    return option.fontMetrics.elidedText(option.text, option.textElideMode, width);
  }

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    switch (ReportModel::CutOf(static_cast<ReportModel::Column>(index.column()))) {
      case ReportModel::Cut::End:
        option->textElideMode = Qt::ElideRight;
        break;
      case ReportModel::Cut::Middle:
        option->textElideMode = Qt::ElideMiddle;
        break;
      case ReportModel::Cut::Start:
        option->textElideMode = Qt::ElideLeft;
        break;
    }
  }
};

ReportWindow::ReportWindow(QWidget* parent, MainDialog* core)
    : QWidget(parent, Qt::Window), m_core(core) {
  setWindowTitle(QStringLiteral("Tidewell - Report"));
  m_model = new ReportTable(m_results, this);
  m_cut = new CutDelegate(this);

  m_totals = new QLabel(this);
  m_totals->setTextFormat(Qt::PlainText);
  m_totals->setWordWrap(true);
  m_totals->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_problemsOnly = new QCheckBox(QStringLiteral("&Problems only"), this);
  connect(m_problemsOnly, &QCheckBox::toggled, this, [this](bool on) { SetProblemsOnly(on); });

  m_table = new QTableView(this);
  m_table->setAccessibleName(QStringLiteral("Files of the batch"));
  m_table->setModel(m_model);
  m_table->setItemDelegate(m_cut);
  m_table->setSortingEnabled(true);
  // In the order of the list until a column is chosen.
  m_table->sortByColumn(kNumber, Qt::AscendingOrder);
  m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_table->setWordWrap(false);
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
  // The window keeps its own copy: the next batch fills the dialog's while this one shows.
  m_model->Refill([&] { m_results.SetResults(results); });
  const bool shown = results != nullptr;
  m_save->setEnabled(shown);
  m_openFolder->setEnabled(shown && m_core != nullptr);
  m_totals->setText(Readable(m_results.Totals()));
  if (!shown) return;
  m_table->resizeColumnsToContents();
  // A long path is cut in the middle rather than widening the window out of sight.
  for (const Column column : {kFile, kOutput}) {
    m_table->setColumnWidth(column, std::min(m_table->columnWidth(column), kPathWidth));
  }
}

void ReportWindow::SetProblemsOnly(bool problemsOnly) {
  if (m_problemsOnly->isChecked() != problemsOnly) m_problemsOnly->setChecked(problemsOnly);
  if (m_results.ProblemsOnly() != problemsOnly) {
    m_model->Refill([&] { m_results.SetProblemsOnly(problemsOnly); });
  }
}

QString ReportWindow::Cell(int row, Column column) const {
  return m_model->data(m_model->index(row, column), Qt::DisplayRole).toString();
}

QString ReportWindow::ShownCell(int row, Column column) const {
  return m_cut->Shown(*m_table, m_model->index(row, column));
}

int ReportWindow::Rows() const {
  return m_model->rowCount({});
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
  if (m_results.Results() == nullptr) return;
  const std::optional<std::string> path = SaveReportDialog::Pick(this, m_results.SuggestedPath());
  if (!path) return;
  // The rows shown, in the order shown.
  const std::string message = m_results.Save(*path);
  if (!message.empty()) MessageBox::Show(this, message, BoxType::Hand);
}

void ReportWindow::OnOpenFolder() {
  if (m_core != nullptr && m_results.Results() != nullptr) m_core->OnOpenOutputFolder();
}

}  // namespace tidewell::ui
