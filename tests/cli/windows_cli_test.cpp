// tidewell-cli.exe as a Windows user runs it: the same texts as the Linux build, with '\' between
// folders, UTF-8 names through the wide command line, and the same counts and exit status.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tests/support/big_text.h"
#include "tests/support/record_file.h"

namespace tidewell {
namespace {

namespace fs = std::filesystem;
using platform::win32::ToWide;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// One argument as CommandLineToArgvW takes it back.
std::wstring Quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

HANDLE Inheritable(const std::wstring& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Runs tidewell-cli.exe in folder with UTF-8 arguments, standard input from NUL.
Outcome RunCli(const std::vector<std::string>& args, const std::string& folder) {
  test::TempDir capture;
  std::wstring program, wideFolder, out, err;
  EXPECT_TRUE(ToWide(TIDEWELL_CLI, program) && ToWide(folder, wideFolder));
  EXPECT_TRUE(ToWide(capture.Path() + "\\out", out) && ToWide(capture.Path() + "\\err", err));
  std::wstring line = Quoted(program);
  for (const std::string& arg : args) {
    std::wstring wide;
    EXPECT_TRUE(ToWide(arg, wide)) << arg;
    line += L" " + Quoted(wide);
  }
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = Inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
  start.hStdOutput = Inheritable(out, GENERIC_WRITE, CREATE_ALWAYS);
  start.hStdError = Inheritable(err, GENERIC_WRITE, CREATE_ALWAYS);
  PROCESS_INFORMATION process{};
  const bool started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, wideFolder.c_str(), &start, &process);
  for (const HANDLE handle : {start.hStdInput, start.hStdOutput, start.hStdError}) {
    ::CloseHandle(handle);
  }
  EXPECT_TRUE(started) << ::GetLastError();
  DWORD status = 0xFFFF;
  if (started) {
    ::WaitForSingleObject(process.hProcess, INFINITE);
    ::GetExitCodeProcess(process.hProcess, &status);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
  }
  return {static_cast<int>(status), test::ReadFileText(capture.Path() + "\\out"),
          test::ReadFileText(capture.Path() + "\\err")};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

class WindowsCliTest : public ::testing::Test {
 protected:
  WindowsCliTest() {
    fs::copy(fs::path(golden) / "in", fs::path(dir.Path()) / "in", fs::copy_options::recursive);
  }

  const std::string golden = TIDEWELL_DATA "/golden";
  test::TempDir dir;
};

TEST_F(WindowsCliTest, ConvertsTheGoldenTreeByteForByteAsTheLinuxBuildDoes) {
  const Outcome run = RunCli({"in", "out"}, dir.Path());
  EXPECT_EQ(run.status, 1) << "notes.r01 carries no signature";
  auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 5u) << run.out;
  EXPECT_EQ(lines.front(), "3 file(s) found!");
  EXPECT_EQ(lines.back(), "2 of 3 file(s) converted");
  std::vector<std::string> files(lines.begin() + 1, lines.end() - 1);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{".\\in\\c0000001.r00", ".\\in\\notes.r01",
                                             ".\\in\\site4\\c0001143.r15"}));
  EXPECT_EQ(run.err, "");
  const auto produced = test::ListTree(dir.Path() + "\\out");
  EXPECT_EQ(produced, test::ListTree(golden + "/out"));
  for (const auto& file : produced) {
    EXPECT_SAME_TEXT(test::ReadFileText(dir.Path() + "\\out\\" + file),
                     test::ReadFileText(golden + "/out/" + file))
        << file;
  }
}

TEST_F(WindowsCliTest, WritesTheMiniSeedOfTheLinuxBuildByteForByte) {
  const Outcome run = RunCli(
      {"-q", "--format", "mseed", "--sample-rate", "100", "--record-length", "512", "in", "out"},
      dir.Path());
  EXPECT_EQ(run.status, 1) << "notes.r01 carries no signature";
  EXPECT_EQ(run.out, "3 file(s) found!\n2 of 3 file(s) converted\n");
  const auto produced = test::ListTree(dir.Path() + "\\out");
  EXPECT_EQ(produced, test::ListTree(golden + "/mseed"));
  for (const auto& file : produced) {
    EXPECT_TRUE(test::ReadFileText(dir.Path() + "\\out\\" + file) ==
                test::ReadFileText(golden + "/mseed/" + file))
        << file;
  }
  // The day files of the SDS layout, in their folders.
  const Outcome sds =
      RunCli({"-q", "--format", "mseed", "--sample-rate", "100", "--layout", "sds", "in", "sds"},
             dir.Path());
  EXPECT_EQ(sds.status, 1);
  EXPECT_EQ(test::ListTree(dir.Path() + "\\sds"),
            (std::vector<std::string>{
                "2015/XX/ST001/HHE.D/XX.ST001..HHE.D.2015.086",
                "2015/XX/ST001/HHN.D/XX.ST001..HHN.D.2015.086",
                "2015/XX/ST001/HHZ.D/XX.ST001..HHZ.D.2015.086",
                "2016/XX/ST002/HHZ.D/XX.ST002..HHZ.D.2016.010",
            }));
}

TEST_F(WindowsCliTest, AccentedNamesShortFilesAndFilesWithoutTheSignature) {
  const auto record = test::RecordFile().Station("ST\xC3\x89").Samples({1, 2, 3, 16777215});
  const std::string accented =
      "ann\xC3\xA9"
      "e \xC3\xA9t\xC3\xA9";  // "année été"
  test::WriteFileBytes(dir.Path() + "\\src\\" + accented + "\\caf\xC3\xA9.r02", record.Data());
  test::WriteFileText(dir.Path() + "\\src\\short.r03", "HEADER1 too short");
  test::WriteFileText(dir.Path() + "\\src\\deep\\er\\notes.r04", "field notes");
  const Outcome run = RunCli({"src", "d\xC3\xA9st"}, dir.Path());
  EXPECT_EQ(run.status, 1);
  const auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 5u) << run.out;
  EXPECT_EQ(lines.front(), "3 file(s) found!");
  EXPECT_NE(std::find(lines.begin(), lines.end(), ".\\src\\" + accented + "\\caf\xC3\xA9.r02"),
            lines.end())
      << run.out;
  EXPECT_EQ(lines.back(), "1 of 3 file(s) converted");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(test::ListTree(dir.Path() + "\\d\xC3\xA9st"),
            std::vector<std::string>{accented + "/ST\xC3\x89_150327_080509.A27"});
  EXPECT_SAME_TEXT(test::ReadFileText(dir.Path() + "\\d\xC3\xA9st\\" + accented +
                                      "\\ST\xC3\x89_150327_080509.A27"),
                   test::ReferenceText(record.Data()));
}

TEST_F(WindowsCliTest, ErrorsSayWhatTheLinuxBuildSays) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"missing", "out"}, 2, "tidewell-cli: missing: No such file or directory\n"},
      {{"in\\notes.r01", "out"}, 2, "tidewell-cli: in\\notes.r01 is not a folder\n"},
      {{"plot", "in\\site4\\c0001143.r15", "-o", "p.png"},
       2,
       "tidewell-cli: the plot is not available on this build (Windows)\n"},
  };
  for (const auto& c : cases) {
    const Outcome run = RunCli(c.args, dir.Path());
    EXPECT_EQ(run.status, c.status) << c.args[0];
    EXPECT_EQ(run.err, c.err) << c.args[0];
  }
}

TEST_F(WindowsCliTest, AStationWithBytesWindowsForbidsGivesUnderscoresInTheName) {
  const auto record = test::RecordFile().Station("A:B?|").Samples({7, 8, 9});
  test::WriteFileBytes(dir.Path() + "\\odd\\x.r01", record.Data());
  const Outcome run = RunCli({"-q", "odd", "out"}, dir.Path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(test::ListTree(dir.Path() + "\\out"),
            std::vector<std::string>{"A_B___150327_080509.A27"});
}

TEST_F(WindowsCliTest, ListShowsWindowsPathsWithTheirSeparators) {
  const Outcome run = RunCli({"list", "in"}, dir.Path());
  EXPECT_EQ(run.status, 1) << "notes.r01 carries no signature";
  const auto lines = Lines(run.out);
  const auto row = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("site4\\c0001143.r15 ");
  });
  ASSERT_NE(row, lines.end()) << run.out;
  EXPECT_NE(row->find(" site4\\ST001_150327_080509.A27 "), std::string::npos) << *row;
}

TEST_F(WindowsCliTest, AListWithWindowsLineEndsAndAReport) {
  test::WriteFileText(dir.Path() + "\\list.txt", "site4\\c0001143.r15\r\nc0000001.r00\r\n");
  const Outcome run = RunCli(
      {"-q", "--files-from", "list.txt", "--report", "report.jsonl", "in", "out"}, dir.Path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "2 file(s) found!\n2 of 2 file(s) converted\n");
  EXPECT_EQ(test::ListTree(dir.Path() + "\\out"), test::ListTree(golden + "/out"));
  const std::string report = test::ReadFileText(dir.Path() + "\\report.jsonl");
  EXPECT_NE(report.find(R"("source":".\\in\\site4\\c0001143.r15")"), std::string::npos) << report;
}

TEST_F(WindowsCliTest, NamesThatDifferInCaseAloneAreOneFileAndTheFirstKeepsIt) {
  const auto upper = test::RecordFile().Station("ABC").Samples({1, 2, 3});
  const auto lower = test::RecordFile().Station("abc").Samples({4, 5, 6});
  test::WriteFileBytes(dir.Path() + "\\case\\a.r01", upper.Data());
  test::WriteFileBytes(dir.Path() + "\\case\\b.r01", lower.Data());
  const Outcome run = RunCli({"-q", "-j", "1", "--overwrite", "case", "out"}, dir.Path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Lines(run.out).back(), "1 of 2 file(s) converted");
  EXPECT_NE(run.err.find("gives the same name and is not converted"), std::string::npos) << run.err;
  const auto written = test::ListTree(dir.Path() + "\\out");
  ASSERT_EQ(written.size(), 1u);
  // Whichever the folder listed first wrote it, and the other did not replace it.
  const std::string text = test::ReadFileText(dir.Path() + "\\out\\" + written[0]);
  EXPECT_TRUE(text == test::ReferenceText(upper.Data()) ||
              text == test::ReferenceText(lower.Data()));
  EXPECT_EQ(text == test::ReferenceText(upper.Data()), written[0].starts_with("ABC")) << written[0];
}

}  // namespace
}  // namespace tidewell
