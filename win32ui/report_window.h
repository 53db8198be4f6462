#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "dialog/main_dialog.h"
#include "dialog/report_model.h"
#include "platform/win32.h"

namespace tidewell::win32ui {

// The report of the last batch in a window of its own beside the dialog: the totals, a list of
// the files (all, or the problems only, sorted by any column), Save as JSON Lines or CSV, and
// Open Output Folder. Resizable; Escape closes it.
class ReportWindow {
 public:
  // The window is made at once, hidden; `core` opens the output folder.
  ReportWindow(HWND owner, MainDialog& core);
  ~ReportWindow();
  ReportWindow(const ReportWindow&) = delete;
  ReportWindow& operator=(const ReportWindow&) = delete;

  // Shows results (null: no batch has run yet) and brings the window up.
  void Show(const BatchResults* results);
  void SetResults(const BatchResults* results);
  HWND Handle() const { return m_hwnd; }

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void OnInitDialog();
  void Layout();
  // Fills the list anew from the model's rows.
  void Refill();
  void OnSave();
  void OnColumnClick(int column);
  // A cell's text as it fits its column: cut where the model says, or at its end by the list.
  std::wstring CellText(std::size_t row, ReportModel::Column column);

  HWND m_hwnd = nullptr;
  HWND m_list = nullptr;
  MainDialog& m_core;
  ReportModel m_model;
  std::wstring m_cell;     // the text of the cell the list asked for last
  bool m_laidOut = false;  // the controls' places as the window opened are noted
  SIZE m_minimum{};
};

}  // namespace tidewell::win32ui
