#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dialog/main_dialog.h"
#include "dialog/shown_text.h"
#include "engine/converter_state.h"
#include "platform/win32.h"

// After windows.h, which it needs.
#include <shellapi.h>

namespace tidewell::win32ui {

class PreviewWindow;
class ReportWindow;

// The program's main window on Windows: the dialog of its resource template, run modally, with
// the system menu's About box, a right-click menu, folders dropped onto the path boxes, the report
// window and the previews. What the window does is the dialog core's (MainDialog); this class shows
// it and hands it the user's presses.
class CTidewellDlg : public DialogView {
 public:
  // `state` outlives the dialog.
  explicit CTidewellDlg(ConverterState& state);
  ~CTidewellDlg() override;
  CTidewellDlg(const CTidewellDlg&) = delete;
  CTidewellDlg& operator=(const CTidewellDlg&) = delete;

  // Shows the window and returns once it has closed.
  void DoModal();

  // The view of the dialog's core.
  void SetText(int id, const std::string& text) override;
  std::string GetText(int id) override;
  void Enable(int id, bool enable) override;
  void SetItems(int id, const std::vector<std::string>& items, int selected) override;
  int Selected(int id) override;
  void SetProgress(int lower, int upper, int position) override;
  void Repaint() override;
  BoxAnswer ShowMessage(const std::string& text, BoxType type) override;
  std::optional<std::string> PickFolder(const std::string& startIn) override;
  std::optional<std::string> PickRecordFile(const std::string& startIn) override;
  std::string OpenFolder(const std::string& folder) override;
  void Post(std::function<void()> task) override;
  void After(unsigned milliseconds, std::function<void()> task) override;
  void Close() override;
  void ShowReport(const BatchResults* results) override;
  void ReportChanged(const BatchResults* results) override;
  std::string ShowPreview(const std::string& recordFile) override;

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void OnInitDialog();
  void OnCommand(int id);
  // The window ends, however it was closed.
  void OnClose();
  void OnDestroy();
  void OnContextMenu(LPARAM where);
  void OnDropFiles(HDROP drop);
  void RunPosted();
  void RunTimer(UINT_PTR timer);

  HWND m_hwnd = nullptr;  // null until the window is made and once it is gone
  HICON m_hIcon = nullptr;
  HICON m_hSmallIcon = nullptr;
  SIZE m_minimum{};  // the window's size as it opens, the least it can be made
  std::unique_ptr<ReportWindow> m_report;
  std::vector<std::unique_ptr<PreviewWindow>> m_previews;

  // Tasks posted from any thread, one window message each; m_open says the window takes them.
  std::mutex m_postLock;
  std::deque<std::function<void()>> m_posted;
  bool m_open = false;

  std::map<UINT_PTR, std::function<void()>> m_timers;
  UINT_PTR m_nextTimer = 1;

  ShownTexts m_shown;
  // Last: it gives up its batch while the rest is still there.
  MainDialog m_core;
};

// Bytes as the text a control shows (see ReadableText).
std::wstring ShownText(const std::string& bytes);

}  // namespace tidewell::win32ui
