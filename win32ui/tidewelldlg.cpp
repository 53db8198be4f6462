/*
 * Runs the program's main dialog and gives its logic, m_core, the Windows side it works through:
 * controls, message boxes, pickers, timers, previews and the report. Window messages come in
 * through DialogProc and OnMessage and go on to m_core, which calls back into the methods in the
 * second half to read and change what is shown. Work handed to Post waits in a queue under
 * m_postLock and is run by the window's thread on a posted message; After does the like with
 * one-shot timers. The window counts as open from OnInitDialog to OnDestroy, and clearing m_hwnd
 * there ends the loop in DoModal.
 */
#include "win32ui/tidewelldlg.h"

#include <cstdio>
#include <utility>

#include "win32ui/preview_window.h"
#include "win32ui/report_window.h"
#include "win32ui/resource.h"

// After windows.h, which they need.
#include <commctrl.h>
#include <commdlg.h>
#include <objbase.h>
#include <shobjidl.h>
#include <windowsx.h>

namespace tidewell::win32ui {

namespace {

using platform::win32::ToUtf8;
using platform::win32::ToWide;

// The message that runs the next posted task.
constexpr UINT kRunPosted = WM_APP + 1;

constexpr wchar_t kCaption[] = L"Tidewell";

// The text of a control as the system has it.
std::wstring WindowText(HWND control) {
  // The reported length leaves out the terminator and may be larger than the real one, so the
  // string is cut afterwards to the count actually copied.
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      ::GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  return text;
}

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  // The failure value has all bits set, the directory bit among them, so it must be ruled out
  // first or a missing path would pass for a folder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The system's message for an error code, on one line.
std::string ErrorText(DWORD error) {
  wchar_t* text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
  // through the pointer passed as the buffer; LocalFree gives it back. On failure the length is 0
  // and the pointer stays null, which LocalFree accepts.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = length > 0 ? std::wstring(text, length) : std::wstring();
  ::LocalFree(text);
  // System messages end in a full stop and a line break: "Access is denied." with its line break
  // becomes "Access is denied", ready to stand inside another sentence.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L' ' || message.back() == L'.')) {
    message.pop_back();
  }
  // A code the system has no text for is still shown by its number, such as "error 1234".
  if (message.empty()) return "error " + std::to_string(error);
  return ToUtf8(message);
}

// The answer to WM_INITDIALOG leaves the first focus to the system. OK, Escape and the close box
// end the box alike.
INT_PTR CALLBACK AboutProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) return TRUE;
  if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
    ::EndDialog(hwnd, LOWORD(wParam));
    return TRUE;
  }
  return FALSE;
}

// The full form of a path, as the system's pickers want it.
std::wstring FullPath(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  DWORD length =
      ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  // When the buffer is too small the call returns the size needed with the terminator, otherwise
  // the length without it. A path of 300 characters returns 301 at first, and the second call into
  // 301 places returns 300. A failed call returns 0 and gives an empty string.
  if (length >= full.size()) {
    full.resize(length);
    length = ::GetFullPathNameW(path.c_str(), length, full.data(), nullptr);
  }
  full.resize(length);
  return full;
}

// A separator takes no check mark or text, so its other fields are passed over.
UINT MenuFlags(const MenuItem& item) {
  if (item.command == MenuCommand::Separator) return MF_SEPARATOR;
  return static_cast<UINT>(MF_STRING | (item.checked ? MF_CHECKED : MF_UNCHECKED));
}

}  // namespace

std::wstring ShownText(const std::string& bytes) {
  std::wstring shown;
  // Always Unicode: every byte that is not is written out.
  ToWide(ReadableText(bytes), shown);
  return shown;
}

CTidewellDlg::CTidewellDlg(ConverterState& state) : m_core(state, *this) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  // Loaded without LR_SHARED, so both icons belong to this object and the destructor destroys
  // them. They are loaded before the window exists because OnInitDialog hands them to it.
  m_hIcon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON,
                                            ::GetSystemMetrics(SM_CXICON),
                                            ::GetSystemMetrics(SM_CYICON), 0));
  m_hSmallIcon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME),
                                                 IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                                 ::GetSystemMetrics(SM_CYSMICON), 0));
  // Small files are converted ahead of their turn, which then has only to ask, name and count.
  m_core.SetConvertAhead(true);
}

// The core is closed first, while the rest still stands. The report goes before the members are
// torn down because it holds a reference to m_core. The core's OnClose may already have run for
// WM_CLOSE or WM_ENDSESSION, so it has to bear being called again.
CTidewellDlg::~CTidewellDlg() {
  m_core.OnClose();
  m_report.reset();
  m_previews.clear();
  if (m_hIcon != nullptr) ::DestroyIcon(m_hIcon);
  if (m_hSmallIcon != nullptr) ::DestroyIcon(m_hSmallIcon);
}

void CTidewellDlg::DoModal() {
  if (::CreateDialogParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_MAIN_DIALOG), nullptr,
                           DialogProc, reinterpret_cast<LPARAM>(this)) == nullptr) {
    return;
  }
  // The dialog's own loop, which gives the keys of the report window to it as well.
  MSG message{};
  // The handle is tested before waiting, since no quit message is posted when the dialog is
  // destroyed and GetMessageW would otherwise block. Zero (quit) and -1 (failure) end the loop
  // too.
  while (m_hwnd != nullptr && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
    // A report window that is already destroyed has a null handle, which matches no message, and
    // the message goes on to the dialog.
    if (m_report && ::IsDialogMessageW(m_report->Handle(), &message)) continue;
    if (::IsDialogMessageW(m_hwnd, &message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

INT_PTR CALLBACK CTidewellDlg::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* dialog = reinterpret_cast<CTidewellDlg*>(lParam);
    ::SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    // Set before OnMessage is called, because OnInitDialog works on the window through m_hwnd.
    dialog->m_hwnd = hwnd;
  }
  auto* dialog = reinterpret_cast<CTidewellDlg*>(::GetWindowLongPtrW(hwnd, DWLP_USER));
  return dialog != nullptr ? dialog->OnMessage(message, wParam, lParam) : FALSE;
}

INT_PTR CTidewellDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      OnInitDialog();
      return TRUE;
    case WM_COMMAND:
      // The format box reports opening, closing and focus as well; a changed selection is the one
      // that counts, and the rest must not reach OnCommand.
      if (LOWORD(wParam) == IDC_FORMAT) {
        if (HIWORD(wParam) == CBN_SELCHANGE) m_core.OnFormatChosen();
        return TRUE;
      }
      // lParam is zero when no control sent the command. Other notifications, such as an edit box
      // telling of a change, are not commands and stop here.
      if (HIWORD(wParam) == BN_CLICKED || lParam == 0) OnCommand(LOWORD(wParam));
      return TRUE;
    case WM_SYSCOMMAND:
      // The system uses the low four bits of a system command for itself, so they are masked off
      // before comparing. The value of MenuCommand::About must therefore have those bits clear.
      if ((wParam & 0xFFF0) == static_cast<WPARAM>(MenuCommand::About)) {
        ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_ABOUTBOX), m_hwnd,
                          AboutProc, 0);
        return TRUE;
      }
      return FALSE;
    case WM_CLOSE:
      OnClose();
      return TRUE;
    case WM_ENDSESSION:
      // Logging off or shutting down ends the process after this: the file under way goes first.
      if (wParam != FALSE) m_core.OnClose();
      return TRUE;
    case WM_DESTROY:
      OnDestroy();
      return FALSE;
    case WM_TIMER:
      RunTimer(wParam);
      return TRUE;
    case kRunPosted:
      RunPosted();
      return TRUE;
    case WM_CONTEXTMENU:
      OnContextMenu(lParam);
      return TRUE;
    case WM_DROPFILES:
      OnDropFiles(reinterpret_cast<HDROP>(wParam));
      return TRUE;
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
      // The controls keep their places, so the window is never smaller than it opened.
      if (m_minimum.cx > 0) limits->ptMinTrackSize = {m_minimum.cx, m_minimum.cy};
      return TRUE;
    }
    default:
      return FALSE;
  }
}

void CTidewellDlg::OnInitDialog() {
  if (const HMENU systemMenu = ::GetSystemMenu(m_hwnd, FALSE)) {
    const std::wstring strAboutMenu = ShownText(kAboutMenuText);
    ::AppendMenuW(systemMenu, MF_SEPARATOR, 0, nullptr);
    ::AppendMenuW(systemMenu, MF_STRING, static_cast<UINT_PTR>(MenuCommand::About),
                  strAboutMenu.c_str());
  }
  ::SendMessageW(m_hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  ::SendMessageW(m_hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hSmallIcon));
  ::SetWindowTextW(m_hwnd, ShownText(kWindowTitle).c_str());
  RECT frame{};
  ::GetWindowRect(m_hwnd, &frame);
  // The whole frame, title bar and borders included, since the minimum tracking size is measured
  // that way.
  m_minimum = {frame.right - frame.left, frame.bottom - frame.top};
  {
    // Opened before the core starts: Post drops tasks while m_open is false, so one posted from
    // the core's OnInitDialog would be lost. m_hwnd is already set by now, which Post relies on.
    const std::lock_guard lock(m_postLock);
    m_open = true;
  }
  m_core.OnInitDialog();
}

// The Exit button is left to the core, while Enter and Escape close the dialog directly.
void CTidewellDlg::OnCommand(int id) {
  switch (id) {
    case IDC_BROWSE_SOURCE:
      return m_core.OnBrowse(IDC_SOURCE_PATH);
    case IDC_BROWSE_DEST:
      return m_core.OnBrowse(IDC_DEST_PATH);
    case IDC_START:
      m_core.OnStart();
      return;
    case IDC_STOP:
      return m_core.OnStop();
    case IDC_VIEW_REPORT:
      return m_core.OnViewReport();
    case IDC_EXIT:
      return m_core.OnExit();
    case IDOK:      // Enter, away from a push button
    case IDCANCEL:  // Escape
      return OnClose();
    default:
      return;
  }
}

void CTidewellDlg::OnClose() {
  // The core finishes while the window and its controls still exist. DestroyWindow then sends
  // WM_DESTROY, so OnDestroy has run by the time it returns.
  m_core.OnClose();
  ::DestroyWindow(m_hwnd);
}

void CTidewellDlg::OnDestroy() {
  {
    // Closing the queue and emptying it happen under one lock, so no task can slip in between.
    // Tasks still waiting are dropped without being run. Since m_open falls before m_hwnd is
    // cleared, a thread inside Post does not meet a null handle.
    const std::lock_guard lock(m_postLock);
    m_open = false;
    m_posted.clear();
  }
  // The timers are killed while m_hwnd still names their window.
  for (const auto& timer : m_timers) ::KillTimer(m_hwnd, timer.first);
  m_timers.clear();
  // The report and the previews go with the window; they are deleted once the loops that may
  // still run in them (a report's save dialog) have returned.
  m_hwnd = nullptr;
}

void CTidewellDlg::OnContextMenu(LPARAM where) {
  const HMENU menu = ::CreatePopupMenu();
  for (const MenuItem& item : m_core.Menu(false)) {
    const std::wstring text = ShownText(item.text);
    ::AppendMenuW(menu, MenuFlags(item), static_cast<UINT_PTR>(item.command),
                  item.text.empty() ? nullptr : text.c_str());
  }
  // The coordinates are signed: on a monitor to the left of or above the main one they are
  // negative, which LOWORD and HIWORD would turn into large positive numbers.
  POINT at{GET_X_LPARAM(where), GET_Y_LPARAM(where)};
  if (where == -1) {  // from the keyboard: at the window's corner
    at = {0, 0};
    ::ClientToScreen(m_hwnd, &at);
  }
  const UINT chosen = static_cast<UINT>(::TrackPopupMenu(
      menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0, m_hwnd, nullptr));
  ::DestroyMenu(menu);
  // TPM_RETURNCMD makes the menu return the chosen command instead of sending it as a message.
  // Zero means that it was dismissed, so no command may have the value zero.
  if (chosen != 0) m_core.OnMenu(static_cast<MenuCommand>(chosen));
}

void CTidewellDlg::OnDropFiles(HDROP drop) {
  POINT at{};
  ::DragQueryPoint(drop, &at);
  std::wstring folder;
  // Index 0xFFFFFFFF asks for the number of items dropped. With more than one, the folder stays
  // empty and the drop is ignored. The name is asked for twice, first for its length without the
  // terminator and then for its text, and must be read before DragFinish frees the drop.
  if (::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) == 1) {
    folder.resize(::DragQueryFileW(drop, 0, nullptr, 0) + 1);
    folder.resize(::DragQueryFileW(drop, 0, folder.data(), static_cast<UINT>(folder.size())));
  }
  ::DragFinish(drop);
  // A path box or its Browse button takes a folder, as if Browse had picked it.
  const HWND target = ::ChildWindowFromPointEx(m_hwnd, at, CWP_SKIPINVISIBLE);
  const int id = target != nullptr ? ::GetDlgCtrlID(target) : 0;
  if (!folder.empty() && IsFolder(folder)) m_core.OnDrop(id, ToUtf8(folder));
}

// The text passes through m_shown under the control's id, and GetText hands the control's text
// back to m_shown under the same id. What the control shows may differ from the bytes given, so
// code that wants the bytes must read them with GetText and not from the control.
void CTidewellDlg::SetText(int id, const std::string& text) {
  std::wstring shown;
  ToWide(m_shown.Put(id, text), shown);
  ::SetDlgItemTextW(m_hwnd, id, shown.c_str());
}

std::string CTidewellDlg::GetText(int id) {
  return m_shown.Bytes(id, ToUtf8(WindowText(::GetDlgItem(m_hwnd, id))));
}

void CTidewellDlg::Enable(int id, bool enable) {
  ::EnableWindow(::GetDlgItem(m_hwnd, id), enable ? TRUE : FALSE);
}

// `selected` counts in the order of `items`, so the box must not sort them. Setting the selection
// this way sends no CBN_SELCHANGE, so the core is not told of its own choice as if the user had
// made it.
void CTidewellDlg::SetItems(int id, const std::vector<std::string>& items, int selected) {
  const HWND list = ::GetDlgItem(m_hwnd, id);
  ::SendMessageW(list, CB_RESETCONTENT, 0, 0);
  for (const std::string& item : items) {
    const std::wstring shown = ShownText(item);
    ::SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(shown.c_str()));
  }
  ::SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

// Gives -1 (CB_ERR) when nothing is selected.
int CTidewellDlg::Selected(int id) {
  return static_cast<int>(::SendMessageW(::GetDlgItem(m_hwnd, id), CB_GETCURSEL, 0, 0));
}

// The range is set before the position because the bar holds a position to the range in force. A
// position below `lower` is raised here: -1 with a range from 0 is shown as 0. One above `upper`
// is left to the bar.
void CTidewellDlg::SetProgress(int lower, int upper, int position) {
  const HWND bar = ::GetDlgItem(m_hwnd, IDC_PROGRESS);
  ::SendMessageW(bar, PBM_SETRANGE32, static_cast<WPARAM>(lower), upper);
  // The range's lower end shows an empty bar.
  ::SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(position < lower ? lower : position), 0);
}

// Paints the window and its controls before returning, so a change is visible even if the caller
// keeps the thread from its message loop for a while.
void CTidewellDlg::Repaint() {
  ::RedrawWindow(m_hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

// The types and answers are cast straight to and from the system's numbers, so the values of
// BoxType and BoxAnswer must stay equal to the MB_ flags and ID results. The box runs a message
// loop of its own, in which posted tasks and timers go on being run.
BoxAnswer CTidewellDlg::ShowMessage(const std::string& text, BoxType type) {
  return static_cast<BoxAnswer>(
      ::MessageBoxW(m_hwnd, ShownText(text).c_str(), kCaption, static_cast<UINT>(type)));
}

std::optional<std::string> CTidewellDlg::PickFolder(const std::string& startIn) {
  IFileOpenDialog* picker = nullptr;
  if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&picker)))) {
    return std::nullopt;
  }
  DWORD options = 0;
  picker->GetOptions(&options);
  // Added to the options the picker already has. FOS_FORCEFILESYSTEM keeps out places without a
  // path, for which the path asked for below would not exist.
  picker->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  picker->SetTitle(L"Select Folder");
  std::wstring start;
  if (ToWide(startIn, start) && !start.empty()) {
    const std::wstring full = FullPath(start);
    IShellItem* folder = nullptr;
    // A start folder that is missing or cannot be opened is no error; the picker then begins where
    // the system chooses. The picker keeps its own reference, so ours is released at once.
    if (IsFolder(full) &&
        SUCCEEDED(::SHCreateItemFromParsingName(full.c_str(), nullptr, IID_PPV_ARGS(&folder)))) {
      picker->SetFolder(folder);
      folder->Release();
    }
  }
  std::optional<std::string> picked;
  IShellItem* result = nullptr;
  // Show reports a cancelled dialog as a failure, so cancelling and real errors both give no
  // value.
  if (SUCCEEDED(picker->Show(m_hwnd)) && SUCCEEDED(picker->GetResult(&result))) {
    wchar_t* path = nullptr;
    if (SUCCEEDED(result->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
      picked = ToUtf8(path);
      ::CoTaskMemFree(path);
    }
    result->Release();
  }
  picker->Release();
  return picked;
}

std::optional<std::string> CTidewellDlg::PickRecordFile(const std::string& startIn) {
  std::wstring start;
  if (ToWide(startIn, start) && !start.empty()) start = FullPath(start);
  // Room for the longest path Windows allows. The buffer starts as zeros, which the dialog reads
  // as no suggested name.
  std::wstring file(32768, L'\0');
  OPENFILENAMEW open{};
  open.lStructSize = sizeof open;
  open.hwndOwner = m_hwnd;
  // Pairs of a label and a pattern, each ended by a zero. The list must end in two zeros, and the
  // literal's own terminator is the second.
  open.lpstrFilter = L"Record files (*.r##*)\0*.r??*\0All files (*.*)\0*.*\0";
  open.nFilterIndex = 1;
  open.lpstrFile = file.data();
  open.nMaxFile = static_cast<DWORD>(file.size());
  open.lpstrTitle = L"Preview a Record File";
  // In the source folder when there is one; elsewhere where the system starts.
  if (!start.empty() && IsFolder(start)) open.lpstrInitialDir = start.c_str();
  open.Flags =
      OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
  if (!::GetOpenFileNameW(&open)) return std::nullopt;
  // The rest of the buffer is still zeros, which would otherwise be converted as part of the name.
  file.resize(file.find(L'\0'));
  return ToUtf8(file);
}

std::string CTidewellDlg::ShowPreview(const std::string& recordFile) {
  // Those the user closed go; the others stay open beside the dialog and its batch.
  std::erase_if(m_previews, [](const auto& preview) { return preview->Closed(); });
  // The file is drawn in the constructor, so a failure is known here. Returning the error then
  // deletes the window without its having been shown; an empty answer means that the preview is
  // open.
  auto preview = std::make_unique<PreviewWindow>(m_hwnd, recordFile);
  if (!preview->Error().empty()) return preview->Error();
  preview->Show();
  m_previews.push_back(std::move(preview));
  return {};
}

std::string CTidewellDlg::OpenFolder(const std::string& folder) {
  std::wstring wide;
  if (!ToWide(folder, wide)) return "the name is not Unicode";
  SHELLEXECUTEINFOW open{};
  open.cbSize = sizeof open;
  // NOASYNC makes the call finish its work before returning, and NO_UI keeps the system from
  // showing an error box of its own, since the error is returned to the caller.
  open.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  open.hwnd = m_hwnd;
  open.lpVerb = L"open";
  open.lpFile = wide.c_str();
  open.nShow = SW_SHOWNORMAL;
  // Checked first because the same call given the path of a file would open or run that file.
  if (!IsFolder(wide)) return ErrorText(ERROR_PATH_NOT_FOUND);
  if (!::ShellExecuteExW(&open)) return ErrorText(::GetLastError());
  return {};
}

// Callable from other threads. Once the window is closed the task is dropped without a word, so
// nothing may depend on its being run. One message is posted for each task, and RunPosted takes
// one task for each message, oldest first.
void CTidewellDlg::Post(std::function<void()> task) {
  const std::lock_guard lock(m_postLock);
  if (!m_open) return;
  m_posted.push_back(std::move(task));
  ::PostMessageW(m_hwnd, kRunPosted, 0, 0);
}

void CTidewellDlg::RunPosted() {
  std::function<void()> task;
  {
    const std::lock_guard lock(m_postLock);
    // A message can outlast its task when the queue has been emptied in the meantime.
    if (m_posted.empty()) return;
    task = std::move(m_posted.front());
    m_posted.pop_front();
  }
  // Run after the lock is released, so the task can itself call Post and other threads are not
  // held up while it works.
  task();
}

void CTidewellDlg::After(unsigned milliseconds, std::function<void()> task) {
  // A timer also for no delay: its message waits behind the input as a timer's does.
  const UINT_PTR timer = m_nextTimer++;
  // m_timers has no lock, so After belongs to the window's thread. Each timer gets a fresh number,
  // so a late message of an old timer cannot set off a newer task.
  m_timers[timer] = std::move(task);
  ::SetTimer(m_hwnd, timer, milliseconds, nullptr);
}

void CTidewellDlg::RunTimer(UINT_PTR timer) {
  ::KillTimer(m_hwnd, timer);
  const auto found = m_timers.find(timer);
  // KillTimer does not take back a WM_TIMER already in the queue, so a message may come for a
  // timer that has run or been cleared.
  if (found == m_timers.end()) return;
  const std::function<void()> task = std::move(found->second);
  // The entry goes before the task runs. The task may start timers or close the window, which
  // clears m_timers, and by then it must no longer live in the map.
  m_timers.erase(found);
  task();
}

// Sent, not posted: called on the window's thread, OnClose has run and the window is gone when
// this returns.
void CTidewellDlg::Close() {
  ::SendMessageW(m_hwnd, WM_CLOSE, 0, 0);
}

void CTidewellDlg::ShowReport(const BatchResults* results) {
  // Made at the first request and kept from then on; closing the report merely hides it.
  if (!m_report) m_report = std::make_unique<ReportWindow>(m_hwnd, m_core);
  m_report->Show(results);
}

void CTidewellDlg::ReportChanged(const BatchResults* results) {
  // Without a report window there is nothing to update, as ShowReport passes the results when it
  // makes one.
  if (m_report) m_report->SetResults(results);
}

}  // namespace tidewell::win32ui
