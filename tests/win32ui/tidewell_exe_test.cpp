// tidewell.exe driven from a program of its own as a user drives it, through the identifiers of
// its controls: a batch over a tree, the overwrite question, Stop, closing during a big file and
// the report window. Its message boxes are answered by pressing their buttons.
#include <gtest/gtest.h>
#include <windows.h>

// After windows.h, which it needs.
#include <commctrl.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "batch/messages.h"
#include "dialog/control_ids.h"
#include "dialog/report_model.h"
#include "dialog/window_texts.h"
#include "platform/win32.h"
#include "plot/plot_scene.h"
#include "tests/support/big_text.h"
#include "tests/support/record_file.h"

namespace tidewell {
namespace {

namespace fs = std::filesystem;
using platform::win32::ToUtf8;
using platform::win32::ToWide;

// How long a step of the program may take before the test gives up on it as hung.
constexpr ULONGLONG kPatienceMs = 120000;
constexpr UINT kAnswerTimeoutMs = 30000;

constexpr char kOldText[] = "old text\r\n";

// Looks at `ready` every few milliseconds until it holds; false once the patience is spent.
bool WaitUntil(const std::function<bool()>& ready) {
  const ULONGLONG end = ::GetTickCount64() + kPatienceMs;
  while (!ready()) {
    if (::GetTickCount64() > end) return false;
    ::Sleep(5);
  }
  return true;
}

std::wstring Wide(const std::string& text) {
  std::wstring wide;
  EXPECT_TRUE(ToWide(text, wide)) << text;
  return wide;
}

// The text of a window of another process, through the message the system carries across.
std::string TextOf(HWND window) {
  DWORD_PTR length = 0;
  if (!::SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kAnswerTimeoutMs,
                             &length)) {
    return "<no answer>";
  }
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  ::SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                        SMTO_ABORTIFHUNG, kAnswerTimeoutMs, &copied);
  text.resize(copied);
  return ToUtf8(text);
}

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  ::GetClassNameW(window, name, 64);
  return name;
}

// The visible top-level windows of a process.
std::vector<HWND> WindowsOf(DWORD process) {
  struct Search {
    DWORD process;
    std::vector<HWND> found;
  } search{process, {}};
  ::EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* of = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        if (owner == of->process && ::IsWindowVisible(window)) of->found.push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// A message box as the program showed it: its text, and its type as its buttons and icon say.
struct Box {
  std::string text;
  unsigned type;  // MB_OK, MB_ICONHAND or MB_YESNO | MB_ICONEXCLAMATION
};

// Whether a window shows an icon among its children.
bool ShowsIcon(HWND window) {
  bool found = false;
  ::EnumChildWindows(
      window,
      [](HWND child, LPARAM data) -> BOOL {
        const auto style = static_cast<DWORD>(::GetWindowLongW(child, GWL_STYLE));
        if (::IsWindowVisible(child) && (style & SS_TYPEMASK) == SS_ICON &&
            ::SendMessageW(child, STM_GETICON, 0, 0) != 0) {
          *reinterpret_cast<bool*>(data) = true;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// tidewell.exe, started for a test and ended with it.
class Program {
 public:
  Program() {
    const std::wstring exe = Wide(TIDEWELL_EXE);
    std::wstring line = L"\"" + exe + L"\"";
    STARTUPINFOW start{};
    start.cb = sizeof start;
    if (!::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &start, &m_process)) {
      ADD_FAILURE() << "cannot start " << TIDEWELL_EXE << ": " << ::GetLastError();
      return;
    }
    ::CloseHandle(m_process.hThread);
    EXPECT_TRUE(WaitUntil([this] {
      for (const HWND window : WindowsOf(m_process.dwProcessId)) {
        if (TextOf(window) == "Tidewell (v.Beta)") m_dialog = window;
      }
      return m_dialog != nullptr;
    })) << "the dialog did not open";
  }

  ~Program() {
    if (m_process.hProcess == nullptr) return;
    if (Running()) {
      ::PostMessageW(m_dialog, WM_CLOSE, 0, 0);
      if (::WaitForSingleObject(m_process.hProcess, kAnswerTimeoutMs) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "tidewell.exe did not end when closed";
        ::TerminateProcess(m_process.hProcess, 1);
        ::WaitForSingleObject(m_process.hProcess, INFINITE);
      }
    }
    ::CloseHandle(m_process.hProcess);
  }

  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool Opened() const { return m_dialog != nullptr; }
  HWND Dialog() const { return m_dialog; }
  DWORD Process() const { return m_process.dwProcessId; }
  HWND Item(int id) const { return ::GetDlgItem(m_dialog, id); }
  bool Running() const { return ::WaitForSingleObject(m_process.hProcess, 0) == WAIT_TIMEOUT; }
  // Waits for the process to end; its exit status.
  DWORD WaitForEnd() const {
    EXPECT_TRUE(WaitUntil([this] { return !Running(); })) << "tidewell.exe did not end";
    DWORD status = 0xFFFF;
    ::GetExitCodeProcess(m_process.hProcess, &status);
    return status;
  }

  void Type(int id, const std::string& text) {
    const std::wstring wide = Wide(text);
    DWORD_PTR result = 0;
    ::SendMessageTimeoutW(Item(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()),
                          SMTO_ABORTIFHUNG, kAnswerTimeoutMs, &result);
  }
  std::string Text(int id) const { return TextOf(Item(id)); }
  // Chooses an item of a drop-down list as a user's click does: the list's selection, then the
  // notice its parent gets.
  void Choose(int id, int item) {
    DWORD_PTR result = 0;
    ::SendMessageTimeoutW(Item(id), CB_SETCURSEL, static_cast<WPARAM>(item), 0, SMTO_ABORTIFHUNG,
                          kAnswerTimeoutMs, &result);
    ::SendMessageTimeoutW(m_dialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE),
                          reinterpret_cast<LPARAM>(Item(id)), SMTO_ABORTIFHUNG, kAnswerTimeoutMs,
                          &result);
  }
  // The items of a drop-down list, and the one chosen.
  std::vector<std::string> Items(int id) const {
    std::vector<std::string> items;
    DWORD_PTR count = 0;
    ::SendMessageTimeoutW(Item(id), CB_GETCOUNT, 0, 0, SMTO_ABORTIFHUNG, kAnswerTimeoutMs, &count);
    for (DWORD_PTR i = 0; i < count; ++i) {
      wchar_t item[256] = {};
      DWORD_PTR copied = 0;
      ::SendMessageTimeoutW(Item(id), CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item),
                            SMTO_ABORTIFHUNG, kAnswerTimeoutMs, &copied);
      items.push_back(ToUtf8(item));
    }
    return items;
  }
  int Chosen(int id) const {
    DWORD_PTR chosen = 0;
    ::SendMessageTimeoutW(Item(id), CB_GETCURSEL, 0, 0, SMTO_ABORTIFHUNG, kAnswerTimeoutMs,
                          &chosen);
    return static_cast<int>(chosen);
  }
  // The texts of the dialog's labels.
  std::vector<std::string> Labels() const {
    std::vector<HWND> statics;
    ::EnumChildWindows(
        m_dialog,
        [](HWND child, LPARAM data) -> BOOL {
          if (ClassOf(child) == L"Static")
            reinterpret_cast<std::vector<HWND>*>(data)->push_back(child);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&statics));
    std::vector<std::string> labels;
    for (const HWND label : statics) labels.push_back(TextOf(label));
    return labels;
  }
  bool Enabled(int id) const { return ::IsWindowEnabled(Item(id)) != FALSE; }
  // Presses a button without waiting for what the press does.
  void Click(int id) { ::PostMessageW(Item(id), BM_CLICK, 0, 0); }
  // The bar has moved within a file: its range counts steps of the file, and it is past the start.
  bool BarWithinAFile() const {
    DWORD_PTR low = 0, high = 0, position = 0;
    const HWND bar = Item(IDC_PROGRESS);
    ::SendMessageTimeoutW(bar, PBM_GETRANGE, TRUE, 0, SMTO_ABORTIFHUNG, kAnswerTimeoutMs, &low);
    ::SendMessageTimeoutW(bar, PBM_GETRANGE, FALSE, 0, SMTO_ABORTIFHUNG, kAnswerTimeoutMs, &high);
    ::SendMessageTimeoutW(bar, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, kAnswerTimeoutMs, &position);
    const auto value = [](DWORD_PTR result) { return static_cast<int>(result); };
    return value(high) - value(low) >= 1000 && value(position) > value(low);
  }

  // A window of the program other than its dialog, with that title, or null.
  HWND WindowUp(const std::string& title) const {
    for (const HWND window : WindowsOf(m_process.dwProcessId)) {
      if (window != m_dialog && TextOf(window) == title) return window;
    }
    return nullptr;
  }

  // Presses a Browse button and cancels the folder picker that comes up; the picker's title.
  std::string Browse(int browseId) {
    Click(browseId);
    HWND picker = nullptr;
    EXPECT_TRUE(WaitUntil([&] { return (picker = WindowUp("Select Folder")) != nullptr; }))
        << "no picker came up";
    if (picker == nullptr) return {};
    const std::string title = TextOf(picker);
    ::PostMessageW(picker, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    EXPECT_TRUE(WaitUntil([picker] { return !::IsWindow(picker); })) << "the picker stayed up";
    // The press ends by turning Start on.
    EXPECT_TRUE(WaitUntil([this] { return Enabled(IDC_START); }));
    return title;
  }

  // The message box the program shows over its dialog, or null.
  HWND MessageBoxUp() const {
    for (const HWND window : WindowsOf(m_process.dwProcessId)) {
      if (ClassOf(window) == L"#32770" && ::GetWindow(window, GW_OWNER) == m_dialog &&
          TextOf(window) == "Tidewell") {
        return window;
      }
    }
    return nullptr;
  }

  // Answers every message box that comes up with what `answer` says until `done` holds; the
  // boxes, in order.
  std::vector<Box> AnswerUntil(const std::function<bool()>& done,
                               const std::function<int(const Box&)>& answer) {
    std::vector<Box> boxes;
    const bool ended = WaitUntil([&] {
      if (done()) return true;
      const HWND up = MessageBoxUp();
      if (up == nullptr) return false;
      const bool question = ::GetDlgItem(up, IDYES) != nullptr;
      const bool icon = ShowsIcon(up);
      Box box{TextOf(::GetDlgItem(up, 0xFFFF)),
              question ? (icon ? 0x34u : 0x04u) : (icon ? 0x10u : 0x00u)};
      boxes.push_back(box);
      ::PostMessageW(::GetDlgItem(up, answer(box)), BM_CLICK, 0, 0);
      EXPECT_TRUE(WaitUntil([up] { return !::IsWindow(up); })) << "the box stayed up";
      return false;
    });
    EXPECT_TRUE(ended) << "the program did not get there";
    return boxes;
  }

  // Presses Start and answers each box (Yes or OK, unless `answer` says otherwise) until the
  // status says how many files were converted; the boxes, in order.
  std::vector<Box> RunBatch(const std::function<int(const Box&)>& answer = nullptr) {
    Type(IDC_STATUS, "");
    Click(IDC_START);
    return AnswerUntil(
        [this] {
          const std::string status = Text(IDC_STATUS);
          return status.ends_with(" file(s) converted");
        },
        [&answer](const Box& box) {
          if (answer) return answer(box);
          return box.type == 0x34u ? IDYES : IDOK;
        });
  }

 private:
  PROCESS_INFORMATION m_process{};
  HWND m_dialog = nullptr;
};

class TidewellExeTest : public ::testing::Test {
 protected:
  // The text of every file below a folder, by relative path.
  static std::vector<std::pair<std::string, std::string>> Texts(const std::string& folder) {
    std::vector<std::pair<std::string, std::string>> texts;
    for (const std::string& file : test::ListTree(folder)) {
      texts.emplace_back(file, test::ReadFileText(folder + "\\" + test::Native(file)));
    }
    return texts;
  }

  const std::string golden = TIDEWELL_DATA "/golden";
  test::TempDir dir;
};

TEST_F(TidewellExeTest, ConvertsATreeAsTheLinuxBuildWithTheSameCountAndControls) {
  fs::copy(fs::path(golden) / "in", fs::path(dir.Path()) / "in", fs::copy_options::recursive);
  const auto accented = test::RecordFile().Station("ST\xC3\x89").Samples({1, 2, 3, 16777215});
  const std::string year =
      "ann\xC3\xA9"
      "e \xC3\xA9t\xC3\xA9";  // "année été"
  test::WriteFileBytes(dir / ("in/" + year + "/caf\xC3\xA9.r02"), accented.Data());
  // Two files of one station and time: one output name.
  const auto twin = test::RecordFile().Station("TWIN").Samples({7, 8, 9});
  test::WriteFileBytes(dir / "in/twins/a.r03", twin.Data());
  test::WriteFileBytes(dir / "in/twins/b.r03", twin.Data());

  Program tidewell;
  ASSERT_TRUE(tidewell.Opened());
  EXPECT_EQ(tidewell.Text(IDC_STATUS), "");
  EXPECT_TRUE(tidewell.Enabled(IDC_START));
  EXPECT_FALSE(tidewell.Enabled(IDC_STOP));
  EXPECT_FALSE(tidewell.Enabled(IDC_VIEW_REPORT));
  tidewell.Type(IDC_SOURCE_PATH, dir / "in");
  tidewell.Type(IDC_DEST_PATH, dir / "out");
  const std::vector<Box> boxes = tidewell.RunBatch();

  EXPECT_EQ(tidewell.Text(IDC_STATUS), "4 of 6 file(s) converted");
  EXPECT_TRUE(tidewell.Text(IDC_PROGRESS_TEXT).starts_with("6 of 6 file(s) done"))
      << tidewell.Text(IDC_PROGRESS_TEXT);
  EXPECT_FALSE(tidewell.Enabled(IDC_START));
  EXPECT_FALSE(tidewell.Enabled(IDC_STOP));
  EXPECT_TRUE(tidewell.Enabled(IDC_VIEW_REPORT));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].type, 0x00u);
  const std::string output = dir / "out/twins/TWIN_150327_080509.A27";
  const std::string a = dir / "in/twins/a.r03", b = dir / "in/twins/b.r03";
  EXPECT_TRUE(boxes[0].text == SameOutputText(output, a, b) ||
              boxes[0].text == SameOutputText(output, b, a))
      << boxes[0].text;

  // The golden tree's texts as the Linux build writes them, and the others as the reference.
  auto expected = Texts(golden + "/out");
  expected.emplace_back(year + "/ST\xC3\x89_150327_080509.A27",
                        test::ReferenceText(accented.Data()));
  expected.emplace_back("twins/TWIN_150327_080509.A27", test::ReferenceText(twin.Data()));
  std::sort(expected.begin(), expected.end());
  const auto produced = Texts(dir / "out");
  ASSERT_EQ(produced.size(), expected.size());
  for (std::size_t i = 0; i < produced.size(); ++i) {
    EXPECT_EQ(produced[i].first, expected[i].first);
    EXPECT_SAME_TEXT(produced[i].second, expected[i].second) << produced[i].first;
  }
}

TEST_F(TidewellExeTest, TheFormatListAndItsSettingsAreTheCoresWithTheirLabels) {
  Program tidewell;
  ASSERT_TRUE(tidewell.Opened());
  EXPECT_EQ(tidewell.Items(IDC_FORMAT),
            (std::vector<std::string>{"Text files", "miniSEED files", "SDS archive"}));
  EXPECT_EQ(tidewell.Chosen(IDC_FORMAT), 0);
  EXPECT_EQ(tidewell.Text(IDC_NETWORK), "XX");
  const std::vector<std::string> labels = tidewell.Labels();
  for (const char* label :
       {kFormatLabel, kSampleRateLabel, kNetworkLabel, kLocationLabel, kChannelsLabel}) {
    EXPECT_NE(std::find(labels.begin(), labels.end(), label), labels.end()) << label;
  }
  for (const int choice : {1, 2, 0}) {
    tidewell.Choose(IDC_FORMAT, choice);
    EXPECT_EQ(tidewell.Chosen(IDC_FORMAT), choice);
    for (const int box : {IDC_SAMPLE_RATE, IDC_NETWORK, IDC_LOCATION, IDC_CHANNELS}) {
      EXPECT_EQ(tidewell.Enabled(box), choice != 0) << choice << " " << box;
    }
  }
  // A setting the rules refuse is told in a stop box with its label, before anything is scanned.
  test::WriteFileBytes(dir / "in/a.r01", test::RecordFile().Data());
  tidewell.Type(IDC_SOURCE_PATH, dir / "in");
  tidewell.Type(IDC_DEST_PATH, dir / "out");
  tidewell.Choose(IDC_FORMAT, 1);
  tidewell.Type(IDC_SAMPLE_RATE, "100");
  tidewell.Type(IDC_NETWORK, "XYZ");
  tidewell.Type(IDC_STATUS, "");
  tidewell.Click(IDC_START);
  bool answered = false;
  const std::vector<Box> boxes = tidewell.AnswerUntil([&] { return answered; },
                                                      [&](const Box&) {
                                                        answered = true;
                                                        return IDOK;
                                                      });
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Network must be 1 or 2 ASCII letters or digits: XYZ");
  EXPECT_EQ(boxes[0].type, 0x10u);
  EXPECT_EQ(tidewell.Text(IDC_STATUS), "");
  EXPECT_FALSE(test::FileExists(dir / "out"));
}

TEST_F(TidewellExeTest, ACancelledBrowseLeavesTheBoxAndTurnsStartAndViewReportOn) {
  Program tidewell;
  ASSERT_TRUE(tidewell.Opened());
  tidewell.Type(IDC_DEST_PATH, "kept");
  EXPECT_FALSE(tidewell.Enabled(IDC_VIEW_REPORT));
  EXPECT_EQ(tidewell.Browse(IDC_BROWSE_DEST), "Select Folder");
  EXPECT_EQ(tidewell.Text(IDC_DEST_PATH), "kept");
  EXPECT_TRUE(tidewell.Enabled(IDC_START));
  EXPECT_TRUE(tidewell.Enabled(IDC_VIEW_REPORT));
  EXPECT_FALSE(tidewell.Enabled(IDC_STOP));
}

// A text as a JSON string holds it, without the quotes.
std::string JsonEscaped(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '\\' || c == '"') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// Runs tidewell-cli.exe with arguments that need no quoting; its exit status.
DWORD RunCli(const std::vector<std::string>& args) {
  const std::wstring program = Wide(TIDEWELL_CLI);
  std::wstring line = L"\"" + program + L"\"";
  for (const std::string& arg : args) line += L" \"" + Wide(arg) + L"\"";
  STARTUPINFOW start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &start, &process)) {
    ADD_FAILURE() << "cannot start " << TIDEWELL_CLI;
    return 0xFFFF;
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0xFFFF;
  ::GetExitCodeProcess(process.hProcess, &status);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  return status;
}

std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::size_t ListRows(HWND list) {
  DWORD_PTR rows = 0;
  ::SendMessageTimeoutW(list, LVM_GETITEMCOUNT, 0, 0, SMTO_ABORTIFHUNG, kAnswerTimeoutMs, &rows);
  return rows;
}

// The visible edit box of a window, or null.
HWND EditOf(HWND window) {
  HWND edit = nullptr;
  ::EnumChildWindows(
      window,
      [](HWND child, LPARAM data) -> BOOL {
        if (ClassOf(child) != L"Edit" || !::IsWindowVisible(child)) return TRUE;
        *reinterpret_cast<HWND*>(data) = child;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&edit));
  return edit;
}

// Types a file's path into the file dialog of that title, which a press has opened, and presses
// its OK, answering Yes to its question whether to replace a file; false when the dialog does not
// come up or does not close.
bool TypeIntoFileDialog(const Program& program, const std::string& title, const std::string& path) {
  HWND dialog = nullptr;
  if (!WaitUntil([&] { return (dialog = program.WindowUp(title)) != nullptr; })) return false;
  const HWND name = EditOf(dialog);
  if (name == nullptr) return false;
  const std::wstring wide = Wide(path);
  ::SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()));
  ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  return WaitUntil([&] {
    for (const HWND window : WindowsOf(program.Process())) {
      if (::GetWindow(window, GW_OWNER) == dialog && ::GetDlgItem(window, IDYES) != nullptr) {
        ::PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED), 0);
      }
    }
    return !::IsWindow(dialog);
  });
}

// The report window of a batch that has run: its list, and Save through the save dialog.
class Report {
 public:
  explicit Report(Program& program) : m_program(program) {
    program.Click(IDC_VIEW_REPORT);
    EXPECT_TRUE(
        WaitUntil([&] { return (m_window = program.WindowUp("Tidewell - Report")) != nullptr; }));
  }

  bool Opened() const { return m_window != nullptr; }
  HWND Window() const { return m_window; }
  HWND List() const { return ::GetDlgItem(m_window, 1102); }
  std::size_t Rows() const { return ListRows(List()); }

  // Ticks or unticks Problems only, and waits for the rows to follow.
  void ClickProblemsOnly(std::size_t rowsAfter) {
    ::PostMessageW(::GetDlgItem(m_window, 1101), BM_CLICK, 0, 0);
    EXPECT_TRUE(WaitUntil([&] { return Rows() == rowsAfter; }));
  }

  // Clicks the header of a column with the mouse, in its middle: near its edges the mouse takes
  // the divider instead.
  void ClickHeader(int column) {
    const HWND header = reinterpret_cast<HWND>(::SendMessageW(List(), LVM_GETHEADER, 0, 0));
    const auto width = [&](int of) {
      return static_cast<int>(
          ::SendMessageW(List(), LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(of), 0));
    };
    int x = width(column) / 2;
    for (int before = 0; before < column; ++before) x += width(before);
    ::PostMessageW(header, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, 5));
    ::PostMessageW(header, WM_LBUTTONUP, 0, MAKELPARAM(x, 5));
  }

  // Presses Save and types path into the save dialog.
  bool Save(const std::string& path) {
    ::PostMessageW(::GetDlgItem(m_window, 1103), BM_CLICK, 0, 0);
    return TypeIntoFileDialog(m_program, "Save Report", path);
  }

 private:
  Program& m_program;
  HWND m_window = nullptr;
};

// The record files a saved report names, in its order.
std::vector<std::string> SourcesOf(const std::string& report) {
  std::vector<std::string> sources;
  const std::string key = "{\"source\":\"";
  for (std::size_t at = 0; (at = report.find(key, at)) != std::string::npos;) {
    at += key.size();
    const std::size_t end = report.find('"', at);
    std::string source = report.substr(at, end - at);
    // JSON's doubled backslashes.
    for (std::size_t slash = 0; (slash = source.find("\\\\", slash)) != std::string::npos;
         ++slash) {
      source.erase(slash, 1);
    }
    sources.push_back(source);
  }
  return sources;
}

TEST_F(TidewellExeTest, AnArchiveChosenInTheListIsTheOneTheCommandLineWrites) {
  fs::copy(fs::path(golden) / "in", fs::path(dir.Path()) / "in", fs::copy_options::recursive);
  test::WriteFileBytes(
      dir / "in/late/c.r02",
      test::RecordFile().Station("ST009").Stamps("150327235959").VariedSamples(900).Data());
  Program tidewell;
  ASSERT_TRUE(tidewell.Opened());
  tidewell.Type(IDC_SOURCE_PATH, dir / "in");
  tidewell.Type(IDC_DEST_PATH, dir / "out");
  tidewell.Choose(IDC_FORMAT, 2);
  tidewell.Type(IDC_SAMPLE_RATE, "100");
  tidewell.Type(IDC_NETWORK, "xy");
  tidewell.Type(IDC_LOCATION, "00");
  tidewell.Type(IDC_CHANNELS, "");
  const std::vector<Box> boxes = tidewell.RunBatch();
  EXPECT_TRUE(boxes.empty()) << boxes.front().text;
  EXPECT_EQ(tidewell.Text(IDC_STATUS), "3 of 4 file(s) converted");
  EXPECT_EQ(RunCli({"-q", "--format", "mseed", "--sample-rate", "100", "--network", "xy",
                    "--location", "00", "--layout", "sds", dir / "in", dir / "cli"}),
            1u);
  const auto archive = Texts(dir / "out");
  EXPECT_FALSE(archive.empty());
  EXPECT_TRUE(archive == Texts(dir / "cli"));
}

TEST_F(TidewellExeTest, ViewReportShowsTheBatchAndSavesTheCommandLinesReport) {
  fs::copy(fs::path(golden) / "in", fs::path(dir.Path()) / "in", fs::copy_options::recursive);
  Program tidewell;
  ASSERT_TRUE(tidewell.Opened());
  tidewell.Type(IDC_SOURCE_PATH, dir / "in");
  tidewell.Type(IDC_DEST_PATH, dir / "out");
  tidewell.RunBatch();
  ASSERT_EQ(tidewell.Text(IDC_STATUS), "2 of 3 file(s) converted");
  Report report(tidewell);
  ASSERT_TRUE(report.Opened());
  EXPECT_EQ(report.Rows(), 3u);
  EXPECT_EQ(TextOf(::GetDlgItem(report.Window(), 1100)),
            "From " + (dir / "in") + " to " + (dir / "out") +
                "\n3 file(s): 2 converted, 1 passed over; 5 records, 139 bytes written")
      << "the totals";
  // Problems only: the file without the signature, and what Save writes then.
  report.ClickProblemsOnly(1);
  ASSERT_TRUE(report.Save(dir / "problems.jsonl"));
  ASSERT_TRUE(WaitUntil([&] { return test::FileExists(dir / "problems.jsonl"); }));
  EXPECT_EQ(SourcesOf(test::ReadFileText(dir / "problems.jsonl")),
            std::vector<std::string>{dir / "in/notes.r01"});
  report.ClickProblemsOnly(3);

  // Save, typed into the save dialog as a user types the name.
  ASSERT_TRUE(report.Save(dir / "dialog.jsonl"));
  ASSERT_TRUE(WaitUntil([&] { return test::FileExists(dir / "dialog.jsonl"); }));

  // The command line's report of the same tree, into a folder of another name.
  EXPECT_EQ(RunCli({"-q", "--report", dir / "cli.jsonl", dir / "in", dir / "out2"}), 1u);
  std::string expected = test::ReadFileText(dir / "cli.jsonl");
  const std::string other = JsonEscaped(dir / "out2"), ours = JsonEscaped(dir / "out");
  for (std::size_t at = 0; (at = expected.find(other, at)) != std::string::npos;
       at += ours.size()) {
    expected.replace(at, other.size(), ours);
  }
  // The same lines; the command line writes its files' lines as they end, the dialog in order.
  EXPECT_EQ(SortedLines(test::ReadFileText(dir / "dialog.jsonl")), SortedLines(expected));
}

TEST_F(TidewellExeTest, ReportSavesItsRowsInTheOrderAHeaderClickGivesThem) {
  fs::copy(fs::path(golden) / "in", fs::path(dir.Path()) / "in", fs::copy_options::recursive);
  Program tidewell;
  ASSERT_TRUE(tidewell.Opened());
  tidewell.Type(IDC_SOURCE_PATH, dir / "in");
  tidewell.Type(IDC_DEST_PATH, dir / "out");
  tidewell.RunBatch();
  Report report(tidewell);
  ASSERT_TRUE(report.Opened());
  const std::vector<std::string> fewest = {dir / "in/notes.r01", dir / "in/c0000001.r00",
                                           dir / "in/site4/c0001143.r15"};
  // Records: the fewest first, and clicked again the most.
  for (const bool ascending : {true, false}) {
    report.ClickHeader(5);
    const std::string saved = dir / (ascending ? "ascending.jsonl" : "descending.jsonl");
    ASSERT_TRUE(report.Save(saved));
    ASSERT_TRUE(WaitUntil([&] { return test::FileExists(saved); }));
    EXPECT_EQ(SourcesOf(test::ReadFileText(saved)),
              ascending ? fewest : std::vector<std::string>(fewest.rbegin(), fewest.rend()));
  }
}

TEST_F(TidewellExeTest, AFailedSaveOfTheReportSaysWhatTheLinuxDialogSays) {
  test::WriteFileBytes(dir / "in/a.r01", test::RecordFile().Data());
  Program tidewell;
  ASSERT_TRUE(tidewell.Opened());
  tidewell.Type(IDC_SOURCE_PATH, dir / "in");
  tidewell.Type(IDC_DEST_PATH, dir / "out");
  tidewell.RunBatch();
  Report report(tidewell);
  ASSERT_TRUE(report.Opened());
  // A report open in another program that shares it with nobody, as a spreadsheet holds one: the
  // save dialog asks whether to replace it, and the write then fails.
  const std::string locked = dir / "locked.jsonl";
  test::WriteFileText(locked, "kept\n");
  const HANDLE held = ::CreateFileW(Wide(locked).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  ::PostMessageW(::GetDlgItem(report.Window(), 1103), BM_CLICK, 0, 0);
  ASSERT_TRUE(TypeIntoFileDialog(tidewell, "Save Report", locked)) << "the save dialog";
  std::string said;
  EXPECT_TRUE(WaitUntil([&] {
    for (const HWND window : WindowsOf(tidewell.Process())) {
      if (ClassOf(window) != L"#32770" || ::GetWindow(window, GW_OWNER) != report.Window() ||
          TextOf(window) != "Tidewell") {
        continue;
      }
      said = TextOf(::GetDlgItem(window, 0xFFFF));
      ::PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      return true;
    }
    return false;
  })) << "no message box";
  ::CloseHandle(held);
  // The message of the Linux dialog, with the system's reason.
  const std::string prefix = CannotWriteReportText(locked, "");
  EXPECT_TRUE(said.starts_with(prefix.substr(0, prefix.size() - 1)) && said.ends_with(".") &&
              said.size() > prefix.size())
      << said;
  EXPECT_EQ(test::ReadFileText(locked), "kept\n");
}

// Pixels of each channel's trace colour in a window's client area, as the screen shows it.
std::vector<int> TracePixels(HWND window) {
  RECT client{};
  ::GetClientRect(window, &client);
  POINT corner{0, 0};
  ::ClientToScreen(window, &corner);
  const int width = client.right, height = client.bottom;
  std::vector<int> counts(3);
  if (width <= 0 || height <= 0) return counts;
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = width;
  format.bmiHeader.biHeight = -height;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  const HDC screen = ::GetDC(nullptr);
  const HDC copy = ::CreateCompatibleDC(screen);
  const HBITMAP image = ::CreateDIBSection(screen, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
  const HGDIOBJ before = ::SelectObject(copy, image);
  ::BitBlt(copy, 0, 0, width, height, screen, corner.x, corner.y, SRCCOPY);
  ::GdiFlush();
  const auto* pixels = static_cast<const std::uint32_t*>(bits);
  for (int i = 0; i < width * height; ++i) {
    for (int c = 0; c < 3; ++c) {
      const plot::Rgb trace = plot::TraceRgb(c);
      const std::uint32_t bgr = static_cast<std::uint32_t>(trace.red) << 16 |
                                static_cast<std::uint32_t>(trace.green) << 8 | trace.blue;
      counts[static_cast<std::size_t>(c)] += (pixels[i] & 0xFFFFFF) == bgr;
    }
  }
  ::SelectObject(copy, before);
  ::DeleteObject(image);
  ::DeleteDC(copy);
  ::ReleaseDC(nullptr, screen);
  return counts;
}

TEST_F(TidewellExeTest, PreviewFromTheMenuDrawsTheEnvelopeOfARecordFile) {
  // Two channels: a ramp up and a ramp down.
  std::vector<std::uint8_t> bytes = test::RecordFile().Channels(2).Data();
  for (std::uint32_t r = 0; r < 5000; ++r) {
    for (const std::uint32_t v : {r * 100, 8'000'000 - r}) {
      bytes.insert(bytes.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                 static_cast<std::uint8_t>(v >> 16)});
    }
  }
  test::WriteFileBytes(dir / "in/wave.r15", bytes);
  Program tidewell;
  ASSERT_TRUE(tidewell.Opened());
  tidewell.Type(IDC_SOURCE_PATH, dir / "in");
  // The right-click menu, and its item by its key.
  RECT frame{};
  ::GetWindowRect(tidewell.Dialog(), &frame);
  ::PostMessageW(tidewell.Dialog(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(tidewell.Dialog()),
                 MAKELPARAM(frame.left + 20, frame.bottom - 20));
  HWND menu = nullptr;
  ASSERT_TRUE(WaitUntil([&] {
    menu = ::FindWindowW(L"#32768", nullptr);
    return menu != nullptr && ::IsWindowVisible(menu);
  }));
  ::PostMessageW(menu, WM_CHAR, L'p', 0);
  // The picker opens in the source folder: the file's name alone is enough there.
  ASSERT_TRUE(TypeIntoFileDialog(tidewell, "Preview a Record File", "wave.r15"));
  HWND preview = nullptr;
  ASSERT_TRUE(
      WaitUntil([&] { return (preview = tidewell.WindowUp("Preview - wave.r15")) != nullptr; }));
  std::vector<int> traces;
  EXPECT_TRUE(WaitUntil([&] {
    traces = TracePixels(preview);
    return traces[0] > 0 && traces[1] > 0;
  })) << "no trace drawn";
  EXPECT_EQ(traces[2], 0) << "two channels, two panels";
  RECT client{};
  ::GetClientRect(preview, &client);
  // A column of each trace in every pixel column of its panel, at least.
  EXPECT_GT(traces[0], client.right / 2);
  // Escape closes it; the dialog stays.
  ::PostMessageW(preview, WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_TRUE(WaitUntil([&] { return !::IsWindow(preview); }));
  EXPECT_TRUE(tidewell.Running());
}

// Converts the golden tree once, then puts old texts in place of its outputs.
class OverwriteTest : public TidewellExeTest {
 protected:
  OverwriteTest() {
    fs::copy(fs::path(golden) / "in", fs::path(dir.Path()) / "in", fs::copy_options::recursive);
  }

  void OldTexts() {
    for (const std::string& file : test::ListTree(dir / "out")) {
      test::WriteFileText(dir / ("out/" + file), kOldText);
    }
  }
  // Converts the tree, puts the old text into every output and readies Start for the next batch
  // into the same folder.
  void ConvertOnceAndKeepOldTexts(Program& tidewell) {
    tidewell.Type(IDC_SOURCE_PATH, dir / "in");
    tidewell.Type(IDC_DEST_PATH, dir / "out");
    EXPECT_TRUE(tidewell.RunBatch().empty());
    OldTexts();
    tidewell.Browse(IDC_BROWSE_DEST);
    tidewell.Type(IDC_DEST_PATH, dir / "out");
  }
  // The outputs that no longer hold the old text.
  std::vector<std::string> Rewritten() {
    std::vector<std::string> files;
    for (const auto& [file, text] : Texts(dir / "out")) {
      if (text != kOldText) files.push_back(file);
    }
    return files;
  }

  const std::vector<std::string> outputs = {"ST002_160110_235959.A10",
                                            "site4/ST001_150327_080509.A27"};
};

TEST_F(OverwriteTest, YesHoldsForTheProgramsLifeAndNoEndsTheBatch) {
  {
    Program tidewell;
    ASSERT_TRUE(tidewell.Opened());
    tidewell.Type(IDC_SOURCE_PATH, dir / "in");
    tidewell.Type(IDC_DEST_PATH, dir / "out");
    EXPECT_TRUE(tidewell.RunBatch().empty());
    EXPECT_EQ(tidewell.Text(IDC_STATUS), "2 of 3 file(s) converted");
    ASSERT_EQ(test::ListTree(dir / "out"), outputs);

    OldTexts();
    // Start is off after a batch; a Browse, even cancelled, turns it on again.
    EXPECT_FALSE(tidewell.Enabled(IDC_START));
    EXPECT_EQ(tidewell.Browse(IDC_BROWSE_DEST), "Select Folder");
    EXPECT_TRUE(tidewell.Enabled(IDC_START));
    // A batch leaves the last output folder in the destination box.
    tidewell.Type(IDC_DEST_PATH, dir / "out");
    const std::vector<Box> asked = tidewell.RunBatch();
    EXPECT_EQ(tidewell.Text(IDC_STATUS), "2 of 3 file(s) converted");
    ASSERT_EQ(asked.size(), 1u) << "Yes holds for the rest of the batch";
    EXPECT_EQ(asked[0].type, 0x34u);
    // A file directly in the destination has an empty subfolder in its path, as on Linux.
    EXPECT_TRUE(asked[0].text == OverwriteQuestion(dir / ("out//" + outputs[0])) ||
                asked[0].text == OverwriteQuestion(dir / ("out/" + outputs[1])))
        << asked[0].text;
    EXPECT_EQ(Rewritten(), outputs);

    OldTexts();
    tidewell.Browse(IDC_BROWSE_SOURCE);
    tidewell.Type(IDC_DEST_PATH, dir / "out");
    EXPECT_TRUE(tidewell.RunBatch().empty()) << "and for the next batches";
    EXPECT_EQ(Rewritten(), outputs);
  }
  OldTexts();
  Program again;
  ASSERT_TRUE(again.Opened());
  again.Type(IDC_SOURCE_PATH, dir / "in");
  again.Type(IDC_DEST_PATH, dir / "out");
  const std::vector<Box> asked = again.RunBatch([](const Box&) { return IDNO; });
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].type, 0x34u);
  EXPECT_EQ(again.Text(IDC_STATUS), "0 of 3 file(s) converted");
  EXPECT_TRUE(Rewritten().empty());
  EXPECT_FALSE(again.Enabled(IDC_START));
  EXPECT_FALSE(again.Enabled(IDC_STOP));
  EXPECT_TRUE(again.Enabled(IDC_VIEW_REPORT));
}

TEST_F(OverwriteTest, KeepExistingFromTheRightClickMenuKeepsTheOldTextsWithoutAQuestion) {
  Program tidewell;
  ASSERT_TRUE(tidewell.Opened());
  ConvertOnceAndKeepOldTexts(tidewell);
  // The right-click menu, and its item by its key.
  RECT frame{};
  ::GetWindowRect(tidewell.Dialog(), &frame);
  ::PostMessageW(tidewell.Dialog(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(tidewell.Dialog()),
                 MAKELPARAM(frame.left + 20, frame.bottom - 20));
  HWND menu = nullptr;
  ASSERT_TRUE(WaitUntil([&] {
    menu = ::FindWindowW(L"#32768", nullptr);
    return menu != nullptr && ::IsWindowVisible(menu);
  }));
  ::PostMessageW(menu, WM_CHAR, L'k', 0);
  EXPECT_TRUE(WaitUntil([&] { return !::IsWindowVisible(menu); }));
  EXPECT_TRUE(tidewell.RunBatch().empty());
  EXPECT_EQ(tidewell.Text(IDC_STATUS), "0 of 3 file(s) converted");
  EXPECT_TRUE(Rewritten().empty());
}

TEST_F(OverwriteTest, StopPressedWhileTheQuestionIsUpEndsTheBatchAfterThatFile) {
  Program tidewell;
  ASSERT_TRUE(tidewell.Opened());
  ConvertOnceAndKeepOldTexts(tidewell);
  // The question holds the batch inside its first file, whichever that is: Stop comes then.
  const std::vector<Box> asked = tidewell.RunBatch([&tidewell](const Box&) {
    EXPECT_TRUE(tidewell.Enabled(IDC_STOP));
    DWORD_PTR result = 0;
    ::SendMessageTimeoutW(tidewell.Item(IDC_STOP), BM_CLICK, 0, 0, SMTO_ABORTIFHUNG,
                          kAnswerTimeoutMs, &result);
    return IDYES;
  });
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(tidewell.Text(IDC_STATUS), "1 of 3 file(s) converted");
  EXPECT_EQ(Rewritten().size(), 1u);
  // The file line names the file the batch stopped before.
  const std::string next = tidewell.Text(IDC_CURRENT_FILE);
  EXPECT_TRUE(next.starts_with(dir / "in\\")) << next;
}

// A one-channel record file whose text takes long to write: its bar moves after a hundredth of it,
// and the rest takes seconds more than a close needs.
std::vector<std::uint8_t> BigRecordFile() {
  auto bytes = test::RecordFile().Station("BIG").Channels(1).Data();
  const std::uint32_t records = 300u << 16;
  bytes.reserve(bytes.size() + 3u * records);
  for (std::uint32_t i = 0; i < records; ++i) {
    const std::uint32_t value = (i * 2654435761u) & 0xFFFFFFu;
    bytes.insert(bytes.end(),
                 {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                  static_cast<std::uint8_t>(value >> 16)});
  }
  return bytes;
}

TEST_F(TidewellExeTest, ClosingDuringABigFileLeavesNoTemporary) {
  test::WriteFileBytes(dir / "in/big.r15", BigRecordFile());
  // Whatever way the window is closed: its close box, Exit, Escape.
  const std::vector<std::pair<const char*, std::function<void(Program&)>>> closes = {
      {"close box", [](Program& p) { ::PostMessageW(p.Dialog(), WM_CLOSE, 0, 0); }},
      {"Exit", [](Program& p) { p.Click(IDC_EXIT); }},
      {"Escape",
       [](Program& p) { ::PostMessageW(p.Dialog(), WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0); }},
  };
  for (const auto& [how, close] : closes) {
    test::TempDir out;
    Program tidewell;
    ASSERT_TRUE(tidewell.Opened());
    tidewell.Type(IDC_SOURCE_PATH, dir / "in");
    tidewell.Type(IDC_DEST_PATH, out.Path());
    tidewell.Click(IDC_START);
    // The bar moves within the file while its text is written.
    ASSERT_TRUE(WaitUntil([&] { return tidewell.BarWithinAFile() || !tidewell.Running(); }));
    close(tidewell);
    EXPECT_EQ(tidewell.WaitForEnd(), 0u) << how;
    EXPECT_EQ(test::ListTree(out.Path()), std::vector<std::string>{}) << how;
  }
}

}  // namespace
}  // namespace tidewell
