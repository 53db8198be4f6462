#pragma once

#include <QString>
#include <QWidget>
#include <optional>
#include <string>

#include "batch/run_controller.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;

namespace tidewell::ui {

class ReportModel;

// What happened to a file, as the report window says it: "converted", "passed over: no
// signature", "not written: overwrite refused", ...
QString WhatHappened(const FileResult& result);

// Why, in the system's words where there are some: the message shown for the file, or why it
// was passed over; empty for a file converted.
QString ReasonOf(const FileResult& result);

// Writes the report of a batch to path: JSON Lines as `tidewell-cli --report` writes them, or CSV
// when the name ends in .csv. Returns an empty text, or why the report could not be written.
std::string SaveReport(const BatchResults& results, const std::string& path);

// Opens folder in the desktop's file manager; says why in a message box when it cannot.
void OpenFolder(QWidget* parent, const std::string& folder);

// A window of its own, not modal, with a row for every record file of the last batch: what
// happened to it and why, its output, records and bytes, with the totals above. Its rows can be
// sorted and cut to the problems; the report can be saved and the output folder opened.
class ReportWindow : public QWidget {
  Q_OBJECT

 public:
  // The columns of the table.
  enum Column { kNumber, kFile, kHappened, kReason, kOutput, kRecords, kBytes, kColumnCount };

  explicit ReportWindow(QWidget* parent = nullptr);
  ~ReportWindow() override;

  // Shows the results of a batch; null: that no batch has run yet.
  void SetResults(const BatchResults* results);
  // Shows only the files that were neither converted nor kept, or every file.
  void SetProblemsOnly(bool problemsOnly);

  QTableView* Table() const { return m_table; }
  // The text of a cell of the table as it is sorted and filtered now.
  QString Cell(int row, Column column) const;
  int Rows() const;
  QString Totals() const;

 protected:
  // Escape closes the window.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void OnSave();
  void OnOpenFolder();

  std::optional<BatchResults> m_results;
  ReportModel* m_model = nullptr;
  QSortFilterProxyModel* m_rows = nullptr;
  QTableView* m_table = nullptr;
  QLabel* m_totals = nullptr;
  QCheckBox* m_problemsOnly = nullptr;
  QPushButton* m_save = nullptr;
  QPushButton* m_openFolder = nullptr;
};

}  // namespace tidewell::ui
