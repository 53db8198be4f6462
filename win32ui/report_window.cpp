/*
 * Shows the results of a batch in a modeless dialog that is created once and then hidden and shown
 * again. The results go into m_model, which sorts and filters them; Refill tells the list how many
 * rows there are, and the list asks back for the texts it draws through WM_NOTIFY, which CellText
 * answers. A click on a column header or on the problems box changes the model first and then
 * refills. OnInitDialog notes each anchored control's distances from the window's edges, and
 * Layout works from those at each new size, so it does nothing until they are noted.
 */
#include "win32ui/report_window.h"

#include <array>

#include "win32ui/resource.h"
#include "win32ui/tidewelldlg.h"

// After windows.h, which they need.
#include <commctrl.h>
#include <commdlg.h>

namespace tidewell::win32ui {

namespace {

using platform::win32::ToUtf8;
using platform::win32::ToWide;

// Where each control was as the window opened, and how it follows the window's edges.
struct Anchor {
  int id;
  // A move flag keeps the control's size and its distance from the right or bottom edge; a grow
  // flag keeps its left or top and stretches the opposite side. With neither flag the control
  // stays where it was on that axis.
  bool moveX, moveY, growX, growY;
};
constexpr std::array kAnchors = {
    Anchor{IDC_REPORT_TOTALS, false, false, true, false},
    Anchor{IDC_REPORT_PROBLEMS, true, false, false, false},
    Anchor{IDC_REPORT_LIST, false, false, true, true},
    Anchor{IDC_REPORT_SAVE, false, true, false, false},
    Anchor{IDC_REPORT_OPEN, false, true, false, false},
    Anchor{IDCANCEL, true, true, false, false},
};

// GetWindowRect answers in screen coordinates; mapping the two corners from the screen (null) to
// the parent gives the place in the parent's client area, which SetWindowPos wants for a child.
RECT ChildRect(HWND parent, HWND child) {
  RECT rect{};
  ::GetWindowRect(child, &rect);
  ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// The room a list leaves for a cell's text: its column less the margins it draws around it.
constexpr int kCellMargins = 16;

}  // namespace

// WM_INITDIALOG runs inside this call and DialogProc stores the handle in m_hwnd, so the returned
// handle is not needed here.
ReportWindow::ReportWindow(HWND owner, MainDialog& core) : m_core(core) {
  ::CreateDialogParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_REPORT), owner, DialogProc,
                       reinterpret_cast<LPARAM>(this));
}

// The handle is already null when the owner's end has taken this window with it, and then there is
// nothing left to destroy.
ReportWindow::~ReportWindow() {
  if (m_hwnd != nullptr) ::DestroyWindow(m_hwnd);
}

void ReportWindow::Show(const BatchResults* results) {
  SetResults(results);
  ::ShowWindow(m_hwnd, ::IsIconic(m_hwnd) ? SW_RESTORE : SW_SHOW);
  ::SetForegroundWindow(m_hwnd);
}

// Null results are allowed: the totals are still set from the model, and Save is disabled.
void ReportWindow::SetResults(const BatchResults* results) {
  m_model.SetResults(results);
  ::SetDlgItemTextW(m_hwnd, IDC_REPORT_TOTALS, ShownText(m_model.Totals()).c_str());
  ::EnableWindow(::GetDlgItem(m_hwnd, IDC_REPORT_SAVE), results != nullptr);
  Refill();
}

// The object arrives as the creation parameter and is kept in DWLP_USER. Messages sent before
// WM_INITDIALOG find a null pointer there and get the default handling. m_hwnd is set before
// OnMessage runs because OnInitDialog already works through it.
INT_PTR CALLBACK ReportWindow::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    ::SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    reinterpret_cast<ReportWindow*>(lParam)->m_hwnd = hwnd;
  }
  auto* window = reinterpret_cast<ReportWindow*>(::GetWindowLongPtrW(hwnd, DWLP_USER));
  return window != nullptr ? window->OnMessage(message, wParam, lParam) : FALSE;
}

INT_PTR ReportWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      OnInitDialog();
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        // Hiding keeps the window, its sort order and its results, so Show can bring them back.
        case IDCANCEL:  // Close, Escape and the close box
          ::ShowWindow(m_hwnd, SW_HIDE);
          return TRUE;
        case IDC_REPORT_PROBLEMS:
          Refill();
          return TRUE;
        case IDC_REPORT_SAVE:
          OnSave();
          return TRUE;
        case IDC_REPORT_OPEN:
          m_core.OnOpenOutputFolder();
          return TRUE;
        default:
          return FALSE;
      }
    case WM_DESTROY:
      // Keeps the destructor from destroying the window a second time.
      m_hwnd = nullptr;
      return FALSE;
    case WM_SIZE:
      Layout();
      return TRUE;
    case WM_GETMINMAXINFO:
      // m_minimum is zero until OnInitDialog has measured the window; until then the system's own
      // limit stands.
      if (m_minimum.cx > 0) {
        reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize = {m_minimum.cx, m_minimum.cy};
      }
      return TRUE;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header->idFrom != IDC_REPORT_LIST) return FALSE;
      if (header->code == LVN_GETDISPINFOW) {
        auto* info = reinterpret_cast<NMLVDISPINFOW*>(lParam);
        const auto row = static_cast<std::size_t>(info->item.iItem);
        // The list may ask for other things than text, and a row past the end is left unanswered.
        // A negative item number becomes a huge unsigned one and fails the same test.
        if ((info->item.mask & LVIF_TEXT) != 0 && row < m_model.Shown().size()) {
          // The list reads the text through the pointer after this handler has returned, so the
          // string must live in a member and not on the stack. The next request overwrites it.
          m_cell = CellText(row, static_cast<ReportModel::Column>(info->item.iSubItem));
          info->item.pszText = m_cell.data();
        }
        return TRUE;
      }
      if (header->code == LVN_COLUMNCLICK) {
        OnColumnClick(reinterpret_cast<const NMLISTVIEW*>(lParam)->iSubItem);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

void ReportWindow::OnInitDialog() {
  m_list = ::GetDlgItem(m_hwnd, IDC_REPORT_LIST);
  ListView_SetExtendedListViewStyle(m_list, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
  RECT list{};
  ::GetClientRect(m_list, &list);
  // The reason and the paths are wide, the numbers narrow.
  constexpr std::array<int, ReportModel::kColumnCount> kShares = {5, 22, 16, 22, 21, 7, 7};
  // The shares are percentages of the list's client width and add up to 100: in a list 1000 pixels
  // wide the first column gets 50 and the second 220.
  for (int column = 0; column < ReportModel::kColumnCount; ++column) {
    std::wstring header = ShownText(ReportModel::Header(static_cast<ReportModel::Column>(column)));
    LVCOLUMNW info{};
    info.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
    // The list control draws its first column left-aligned whatever is asked, so column 0 is left
    // out of the right-aligned numbers.
    info.fmt = ReportModel::IsNumber(static_cast<ReportModel::Column>(column)) && column > 0
                   ? LVCFMT_RIGHT
                   : LVCFMT_LEFT;
    info.cx = (list.right - list.left) * kShares[static_cast<std::size_t>(column)] / 100;
    info.pszText = header.data();
    info.iSubItem = column;
    ListView_InsertColumn(m_list, column, &info);
  }
  RECT frame{};
  ::GetWindowRect(m_hwnd, &frame);
  // The window may shrink to half the size it opened with, on both axes.
  m_minimum = {(frame.right - frame.left) / 2, (frame.bottom - frame.top) / 2};
  // The controls' places as the window opens, from which they follow its edges.
  RECT client{};
  ::GetClientRect(m_hwnd, &client);
  // The distances are kept as window properties on the controls themselves, with the integers
  // carried in the handle values. Left and top count from the client area's origin, right and
  // bottom from its far edges.
  for (const Anchor& anchor : kAnchors) {
    const HWND control = ::GetDlgItem(m_hwnd, anchor.id);
    const RECT at = ChildRect(m_hwnd, control);
    ::SetPropW(control, L"tidewell.left", reinterpret_cast<HANDLE>(static_cast<INT_PTR>(at.left)));
    ::SetPropW(control, L"tidewell.top", reinterpret_cast<HANDLE>(static_cast<INT_PTR>(at.top)));
    ::SetPropW(control, L"tidewell.right",
               reinterpret_cast<HANDLE>(static_cast<INT_PTR>(client.right - at.right)));
    ::SetPropW(control, L"tidewell.bottom",
               reinterpret_cast<HANDLE>(static_cast<INT_PTR>(client.bottom - at.bottom)));
  }
  // Set last, so that a WM_SIZE arriving earlier cannot place controls by distances that are not
  // there yet.
  m_laidOut = true;
}

void ReportWindow::Layout() {
  if (!m_laidOut) return;
  RECT client{};
  ::GetClientRect(m_hwnd, &client);
  const auto prop = [](HWND control, const wchar_t* name) {
    return static_cast<int>(reinterpret_cast<INT_PTR>(::GetPropW(control, name)));
  };
  for (const Anchor& anchor : kAnchors) {
    const HWND control = ::GetDlgItem(m_hwnd, anchor.id);
    const RECT at = ChildRect(m_hwnd, control);
    const int width = at.right - at.left, height = at.bottom - at.top;
    // Example: a control 100 wide ended at 580 in a client area 600 wide, so its right distance is
    // 20. At 800 wide, right is 780; with moveX its left becomes 680, while with growX and a noted
    // left of 10 its width becomes 770.
    const int right = client.right - prop(control, L"tidewell.right");
    const int bottom = client.bottom - prop(control, L"tidewell.bottom");
    const int left = anchor.moveX ? right - width : prop(control, L"tidewell.left");
    const int top = anchor.moveY ? bottom - height : prop(control, L"tidewell.top");
    ::SetWindowPos(control, nullptr, left, top, anchor.growX ? right - left : width,
                   anchor.growY ? bottom - top : height, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ::InvalidateRect(m_hwnd, nullptr, TRUE);
}

void ReportWindow::Refill() {
  // The box's state is read anew at each refill, so the model follows the control and no copy of
  // the state is kept here.
  m_model.SetProblemsOnly(::IsDlgButtonChecked(m_hwnd, IDC_REPORT_PROBLEMS) == BST_CHECKED);
  // The list is told just the number of rows. The count can stay the same while the order or the
  // contents change, which is why the whole list is also invalidated.
  ListView_SetItemCountEx(m_list, static_cast<int>(m_model.Shown().size()), 0);
  ::InvalidateRect(m_list, nullptr, TRUE);
}

// The model decides what the click does to the sort column and direction; the header arrows are
// then set from its answer, and the rows are refilled last.
void ReportWindow::OnColumnClick(int column) {
  m_model.ClickHeader(static_cast<ReportModel::Column>(column));
  const HWND header = ListView_GetHeader(m_list);
  for (int i = 0; i < ReportModel::kColumnCount; ++i) {
    HDITEMW item{};
    item.mask = HDI_FORMAT;
    // The format is read first so that clearing the arrow bits leaves the column's alignment as it
    // was.
    Header_GetItem(header, i, &item);
    item.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
    if (i == m_model.SortColumn()) item.fmt |= m_model.Ascending() ? HDF_SORTUP : HDF_SORTDOWN;
    Header_SetItem(header, i, &item);
  }
  Refill();
}

std::wstring ReportWindow::CellText(std::size_t row, ReportModel::Column column) {
  std::wstring text = ShownText(m_model.Cell(m_model.Shown()[row], column));
  // The list itself cuts a text at its end; a path loses its middle, keeping its file name.
  if (ReportModel::CutOf(column) == ReportModel::Cut::End || text.empty()) return text;
  // The text is measured in the list's own font, since a fresh device context has another one
  // selected and would give other widths. The old font goes back before the context is released.
  const HDC dc = ::GetDC(m_list);
  const HGDIOBJ before =
      ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(m_list, WM_GETFONT, 0, 0)));
  // A column 200 pixels wide leaves 184 for the text.
  RECT room{0, 0, ListView_GetColumnWidth(m_list, column) - kCellMargins, 1000};
  SIZE size{};
  ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  if (size.cx > room.right) {
    // Room for the ellipsis that replaces what is left out.
    text.append(4, L'\0');
    ::DrawTextExW(dc, text.data(), -1, &room,
                  DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT | DT_PATH_ELLIPSIS | DT_MODIFYSTRING,
                  nullptr);
    // DrawTextExW has shortened the text in place, with DT_CALCRECT keeping it from drawing, so
    // the string is cut at the first terminator to drop the unused tail.
    text.resize(text.find(L'\0'));
  }
  ::SelectObject(dc, before);
  ::ReleaseDC(m_list, dc);
  return text;
}

void ReportWindow::OnSave() {
  if (m_model.Results() == nullptr) return;
  std::wstring file;
  if (!ToWide(m_model.SuggestedPath(), file)) file.clear();
  // The dialog reads the suggested path from this buffer and writes the chosen one back into it,
  // so it has room for the suggestion with its terminator and for a long path: a suggestion of 40
  // characters still gets 32768.
  file.resize(std::max<std::size_t>(file.size() + 1, 32768), L'\0');
  OPENFILENAMEW save{};
  save.lStructSize = sizeof save;
  save.hwndOwner = m_hwnd;
  save.lpstrFilter = L"JSON Lines (*.jsonl)\0*.jsonl\0CSV (*.csv)\0*.csv\0";
  save.nFilterIndex = 1;
  save.lpstrFile = file.data();
  save.nMaxFile = static_cast<DWORD>(file.size());
  save.lpstrTitle = L"Save Report";
  save.lpstrDefExt = L"jsonl";
  save.Flags =
      OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
  // False covers a cancelled dialog as well as a failed one; both end without a message.
  if (!::GetSaveFileNameW(&save)) return;
  // Must come before an extension is added, or the extension would land behind the padding zeros.
  file.resize(file.find(L'\0'));
  // A name typed without an extension takes the one of the format chosen.
  if (save.nFilterIndex == 2 && save.nFileExtension == 0) file += L".csv";
  // The rows shown, in the order shown.
  const std::string message = m_model.Save(ToUtf8(file));
  // An empty answer from the model means there is nothing to tell the user.
  if (!message.empty()) {
    ::MessageBoxW(m_hwnd, ShownText(message).c_str(), L"Tidewell",
                  static_cast<UINT>(BoxType::Hand));
  }
}

}  // namespace tidewell::win32ui
