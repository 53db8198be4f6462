#pragma once

// The report window on Qt: a table over the rows of the dialog core's report model, cut and
// sorted by its rules.

#include <QString>
#include <QWidget>
#include <string>

#include "dialog/report_model.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTableView;

namespace tidewell {
class MainDialog;
}

namespace tidewell::ui {

class ReportTable;
class CutDelegate;

// A window of its own, not modal, with a row for every record file of the last batch: what
// happened to it and why, its output, records and bytes, with the totals above. Its rows can be
// sorted and cut to the problems; the report can be saved and the output folder opened.
class ReportWindow : public QWidget {
  Q_OBJECT

 public:
  // The columns of the table.
  using Column = ReportModel::Column;
  static constexpr Column kNumber = ReportModel::kNumber, kFile = ReportModel::kFile,
                          kHappened = ReportModel::kHappened, kReason = ReportModel::kReason,
                          kOutput = ReportModel::kOutput, kRecords = ReportModel::kRecords,
                          kBytes = ReportModel::kBytes;

  // `core`, when given, opens the output folder.
  explicit ReportWindow(QWidget* parent = nullptr, MainDialog* core = nullptr);
  ~ReportWindow() override;

  // Shows the results of a batch; null: that no batch has run yet.
  void SetResults(const BatchResults* results);
  // Shows only the files that were neither converted nor kept, or every file.
  void SetProblemsOnly(bool problemsOnly);

  QTableView* Table() const { return m_table; }
  // The text of a cell of the table as it is sorted and filtered now.
  QString Cell(int row, Column column) const;
  // The text that cell shows at its column's width now, cut where it is too long.
  QString ShownCell(int row, Column column) const;
  int Rows() const;
  QString Totals() const;

 protected:
  // Escape closes the window.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void OnSave();
  void OnOpenFolder();

  MainDialog* m_core;
  ReportModel m_results;
  ReportTable* m_model = nullptr;
  CutDelegate* m_cut = nullptr;
  QTableView* m_table = nullptr;
  QLabel* m_totals = nullptr;
  QCheckBox* m_problemsOnly = nullptr;
  QPushButton* m_save = nullptr;
  QPushButton* m_openFolder = nullptr;
};

}  // namespace tidewell::ui
