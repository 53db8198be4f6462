// tidewell-cli.exe as a Windows user runs it: the same texts as the Linux build, with '\' between
// folders, UTF-8 names through the wide command line, and the same counts and exit status.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/stamp_time.h"
#include "platform/win32.h"
#include "tests/support/big_text.h"
#include "tests/support/mseed_pack.h"
#include "tests/support/record_file.h"
#include "tests/support/run_program.h"

namespace tidewell {
namespace {

namespace fs = std::filesystem;
using platform::win32::ToWide;

// What one run of the program left: its exit status and the text of both output streams. RunCli
// fills it by position, so a change in the order of the fields has to be made there too.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Opens or creates a file whose handle a child process can inherit. The TRUE in the security
// attributes marks it so; without it the child would get a number that is no handle in its own
// process, although CreateProcessW is told to pass handles on.
HANDLE Inheritable(const std::wstring& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Runs tidewell-cli.exe in folder with UTF-8 arguments, standard input from NUL.
Outcome RunCli(const std::vector<std::string>& args, const std::string& folder) {
  // The captured streams go to a temporary folder of their own, not to the folder the program
  // works in, so they do not show up when a test lists its tree.
  test::TempDir capture;
  std::wstring program, wideFolder, out, err;
  EXPECT_TRUE(ToWide(TIDEWELL_CLI, program) && ToWide(folder, wideFolder));
  EXPECT_TRUE(ToWide(capture.Path() + "\\out", out) && ToWide(capture.Path() + "\\err", err));
  // The command line starts with the program itself, since the C runtime takes the first word as
  // argv[0]; without it the first real argument would be lost.
  std::wstring line = test::QuotedArgument(program);
  for (const std::string& arg : args) {
    std::wstring wide;
    EXPECT_TRUE(ToWide(arg, wide)) << arg;
    line += L" " + test::QuotedArgument(wide);
  }
  STARTUPINFOW start{};
  start.cb = sizeof start;
  // Without this flag CreateProcessW ignores the three handles set below.
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = Inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
  start.hStdOutput = Inheritable(out, GENERIC_WRITE, CREATE_ALWAYS);
  start.hStdError = Inheritable(err, GENERIC_WRITE, CREATE_ALWAYS);
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line it is given, so it gets the string's own buffer
  // and not c_str(). TRUE passes the inheritable handles on, and wideFolder becomes the child's
  // current folder, against which arguments such as "in" and "out" are resolved.
  const bool started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, wideFolder.c_str(), &start, &process);
  for (const HANDLE handle : {start.hStdInput, start.hStdOutput, start.hStdError}) {
    ::CloseHandle(handle);
  }
  EXPECT_TRUE(started) << ::GetLastError();
  // If the process does not start, the status stays 65535, which no test expects, so a check
  // against 0, 1 or 2 fails.
  DWORD status = 0xFFFF;
  // The wait comes first: until the process ends, GetExitCodeProcess gives STILL_ACTIVE and the
  // captured output may be incomplete. Both handles in PROCESS_INFORMATION belong to the caller
  // and are closed here.
  if (started) {
    ::WaitForSingleObject(process.hProcess, INFINITE);
    ::GetExitCodeProcess(process.hProcess, &status);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
  }
  // The result is built before capture goes out of scope, so both files still exist when they are
  // read.
  return {static_cast<int>(status), test::ReadFileText(capture.Path() + "\\out"),
          test::ReadFileText(capture.Path() + "\\err")};
}

// Splits at '\n' and drops what follows the last one: "a\nb\n" gives a and b, "a\nb" gives only a,
// and an empty text gives no lines. A '\r' would stay on its line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// The "\\?\" form of an absolute path, which the system takes name by name as written.
std::wstring Verbatim(const std::string& path) {
  // With the prefix the system no longer takes '/' for '\', nor drops trailing dots and spaces,
  // nor treats names such as con as devices. Callers therefore have to pass an absolute path with
  // '\' throughout.
  std::wstring wide;
  EXPECT_TRUE(ToWide(path, wide)) << path;
  return L"\\\\?\\" + wide;
}

// Writes a file under names Windows' own parsing would rewrite, making its folders.
void WriteVerbatim(const std::string& path, const std::string& bytes) {
  // The search starts behind the drive: for "C:\t\tree\a.r01" the '\' at index 2 is passed over,
  // and the folders made are "C:\t" and "C:\t\tree". The result is not looked at, since the call
  // also fails for a folder that exists; if one is really lacking, opening the file below fails.
  for (std::size_t cut = path.find('\\', 3); cut != std::string::npos;
       cut = path.find('\\', cut + 1)) {
    ::CreateDirectoryW(Verbatim(path.substr(0, cut)).c_str(), nullptr);
  }
  const HANDLE file = ::CreateFileW(Verbatim(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A failed ASSERT leaves only this function; the test that called it goes on.
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  DWORD written = 0;
  EXPECT_TRUE(::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  ::CloseHandle(file);
}

// A file that cannot be opened gives "<missing>", so a comparison can tell it from a file that is
// there but empty.
std::string ReadVerbatim(const std::string& path) {
  const HANDLE file = ::CreateFileW(Verbatim(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<missing>";
  std::string text;
  char buffer[65536];
  DWORD got = 0;
  // At the end of the file ReadFile succeeds with 0 bytes, so success alone would not end the
  // loop.
  while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
    text.append(buffer, got);
  ::CloseHandle(file);
  return text;
}

// Every file below root, by its path with '/', as the disk holds the names.
std::vector<std::string> ListVerbatim(const std::string& root, const std::string& below = "") {
  std::vector<std::string> files;
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW((Verbatim(root) + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return files;
  do {
    const std::string name = platform::win32::ToUtf8(found.cFileName);
    // These entries stand for the folder itself and its parent, so they must not be gone into. The
    // continue jumps to the loop's condition, so FindNextFileW still moves on.
    if (name == "." || name == "..") continue;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      const auto inner = ListVerbatim(root + "\\" + name, below + name + "/");
      files.insert(files.end(), inner.begin(), inner.end());
    } else {
      files.push_back(below + name);
    }
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  std::sort(files.begin(), files.end());
  return files;
}

// Gives each test a temporary folder with its own copy of the golden input as "in", so a test can
// add files there and leave the reference data as it is. The tests run the program with this
// folder as the current one, which lets them use short relative names.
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
  // The lines between the two counts name the files in an order the test does not rely on, so they
  // are sorted before the comparison.
  std::vector<std::string> files(lines.begin() + 1, lines.end() - 1);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{".\\in\\c0000001.r00", ".\\in\\notes.r01",
                                             ".\\in\\site4\\c0001143.r15"}));
  EXPECT_EQ(run.err, "");
  // The lists of names are compared first, because the loop below goes over the produced files
  // only and would not notice one that is lacking.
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
  // With -q the line for each file is left out: only the two counts remain of the five lines seen
  // without it.
  EXPECT_EQ(run.out, "3 file(s) found!\n2 of 3 file(s) converted\n");
  const auto produced = test::ListTree(dir.Path() + "\\out");
  EXPECT_EQ(produced, test::ListTree(golden + "/mseed"));
  for (const auto& file : produced) {
    // Compared with == inside EXPECT_TRUE, so a mismatch names the file and does not print binary
    // data.
    EXPECT_TRUE(test::ReadFileText(dir.Path() + "\\out\\" + file) ==
                test::ReadFileText(golden + "/mseed/" + file))
        << file;
  }
  // The day files of the SDS layout, in their folders, each beside its lock file.
  const Outcome sds =
      RunCli({"-q", "--format", "mseed", "--sample-rate", "100", "--layout", "sds", "in", "sds"},
             dir.Path());
  EXPECT_EQ(sds.status, 1);
  // The last number is the day of the year: 27 March 2015 is 31 + 28 + 27 = 86, and 10 January
  // 2016 is 010. ST001 has three channels and ST002 one, which makes four day files and four lock
  // files.
  EXPECT_EQ(test::ListTree(dir.Path() + "\\sds"),
            (std::vector<std::string>{
                "2015/XX/ST001/HHE.D/.XX.ST001..HHE.D.2015.086.lock",
                "2015/XX/ST001/HHE.D/XX.ST001..HHE.D.2015.086",
                "2015/XX/ST001/HHN.D/.XX.ST001..HHN.D.2015.086.lock",
                "2015/XX/ST001/HHN.D/XX.ST001..HHN.D.2015.086",
                "2015/XX/ST001/HHZ.D/.XX.ST001..HHZ.D.2015.086.lock",
                "2015/XX/ST001/HHZ.D/XX.ST001..HHZ.D.2015.086",
                "2016/XX/ST002/HHZ.D/.XX.ST002..HHZ.D.2016.010.lock",
                "2016/XX/ST002/HHZ.D/XX.ST002..HHZ.D.2016.010",
            }));
}

TEST_F(WindowsCliTest, AccentedNamesShortFilesAndFilesWithoutTheSignature) {
  const auto record = test::RecordFile().Station("ST\xC3\x89").Samples({1, 2, 3, 16777215});
  // The literal is cut after \xA9 because a hex escape takes in all the hex digits that follow:
  // the next "e" would otherwise become part of it.
  const std::string accented =
      "ann\xC3\xA9"
      "e \xC3\xA9t\xC3\xA9";  // "année été"
  test::WriteFileBytes(dir.Path() + "\\src\\" + accented + "\\caf\xC3\xA9.r02", record.Data());
  // This one has the signature but ends after 17 characters, so it is found and counted, yet not
  // converted.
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

// The cases here end with status 2, for a run that cannot do what was asked, against 1 for a
// conversion that leaves some file out. A missing folder is told in the POSIX words, not in those
// of Windows.
TEST_F(WindowsCliTest, ErrorsSayWhatTheLinuxBuildSays) {
  test::WriteFileText(dir.Path() + "\\in\\notes.txt", "x");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"missing", "out"}, 2, "tidewell-cli: missing: No such file or directory\n"},
      // A file not named like a record file (one that is, is converted alone).
      {{"in\\notes.txt", "out"}, 2, "tidewell-cli: in\\notes.txt is not a folder\n"},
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

TEST_F(WindowsCliTest, CoverageReadsRecordFilesAndMiniSeedAsOnLinuxAndLeavesThePictureToIt) {
  // 17 May 2024 is day 31 + 29 + 31 + 30 + 17 = 138, the number in the file name below.
  const std::int64_t midnight = MidnightOf(2024, 5, 17);
  // Two stretches of 1000 samples, each 10 seconds long at 100 Hz. They cover 0 to 10 s and 15 to
  // 25 s, which leaves the gap of 5 s expected below.
  test::WriteFileText(
      dir.Path() + "\\in\\sds\\XX.ST003..HHZ.D.2024.138",
      test::PackWithLibmseed({.station = "ST003", .start = midnight, .samples = 1000}) +
          test::PackWithLibmseed(
              {.station = "ST003", .start = midnight + 15 * kMicroseconds, .samples = 1000}));
  // The stamp says 31 April, a day that does not exist. The file is a record file otherwise, so it
  // has to be told as a problem and not just passed over.
  test::WriteFileBytes(dir.Path() + "\\in\\bad.r02",
                       test::RecordFile().Stamps("150431080509").Data());
  const Outcome table = RunCli({"coverage", "--sample-rate", "100", "in"}, dir.Path());
  EXPECT_EQ(table.status, 1);
  EXPECT_EQ(table.err,
            "tidewell-cli: .\\in\\bad.r02 is not converted: its stamps 150431_080509 are no valid "
            "time (day 31 of April 2015).\n");
  const auto lines = Lines(table.out);
  ASSERT_GE(lines.size(), 4u) << table.out;
  EXPECT_TRUE(lines[1].starts_with("ST001          2015-03-27T08:05:09Z")) << table.out;
  EXPECT_TRUE(lines[2].starts_with("ST002          2016-01-10T23:59:59Z")) << table.out;
  EXPECT_TRUE(lines[3].starts_with("XX.ST003..HHZ  2024-05-17T00:00:00Z  2024-05-17T00:00:25Z"))
      << table.out;
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "  gap      2024-05-17T00:00:10Z  2024-05-17T00:00:15Z  00:00:05"),
            lines.end())
      << table.out;
  // The five are two good record files, bad.r02, the miniSEED file and notes.r01, which is passed
  // over. bad.r02 counts both as a record file and as the problem, and adds no stream.
  EXPECT_EQ(lines.back(),
            "5 files: 3 record files, 1 miniSEED file, 1 passed over, 1 problem; 3 streams");

  // This folder holds only the miniSEED file, so nothing is passed over and the status is 0.
  // Availability is the part of the span that has samples: 20 of 25 seconds, or 80.
  const Outcome json =
      RunCli({"coverage", "--sample-rate", "100", "--format", "json", "in\\sds"}, dir.Path());
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(
      json.out,
      "{\"kind\":\"stream\",\"id\":\"XX.ST003..HHZ\",\"start\":\"2024-05-17T00:00:00.000000Z\","
      "\"end\":\"2024-05-17T00:00:25.000000Z\",\"files\":1,\"gaps\":1,\"gap_seconds\":5,"
      "\"overlaps\":0,\"overlap_seconds\":0,\"availability\":80}\n"
      "{\"kind\":\"gap\",\"id\":\"XX.ST003..HHZ\",\"start\":\"2024-05-17T00:00:10.000000Z\","
      "\"end\":\"2024-05-17T00:00:15.000000Z\",\"seconds\":5}\n"
      "{\"kind\":\"totals\",\"files\":1,\"record_files\":0,\"mseed_files\":1,\"passed_over\":0,"
      "\"problems\":0,\"streams\":1}\n");

  const Outcome picture =
      RunCli({"coverage", "--sample-rate", "100", "--plot", "c.png", "in"}, dir.Path());
  EXPECT_EQ(picture.status, 2);
  EXPECT_EQ(picture.err,
            "tidewell-cli: the picture of coverage --plot is not available on this build "
            "(Windows); the table, csv and json are\n");
  EXPECT_EQ(picture.out, "");
}

// Each forbidden byte becomes one '_': "A:B?|" turns into "A_B__", and the '_' before the date
// makes the third in a row.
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
  // Its row, after the column of its place in the batch.
  const auto row = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    // Paths in the table are relative to the source, with no ".\in\" before them. The blanks on
    // both sides make the match a whole column and not the tail of a longer path.
    return line.find("  site4\\c0001143.r15 ") != std::string::npos;
  });
  ASSERT_NE(row, lines.end()) << run.out;
  EXPECT_NE(row->find(" site4\\ST001_150327_080509.A27 "), std::string::npos) << *row;
}

TEST_F(WindowsCliTest, AListWithWindowsLineEndsAndAReport) {
  // The list leaves out notes.r01, so two files are found and the status is 0. A '\r' kept at the
  // end of a line would make its name match no file.
  test::WriteFileText(dir.Path() + "\\list.txt", "site4\\c0001143.r15\r\nc0000001.r00\r\n");
  const Outcome run = RunCli(
      {"-q", "--files-from", "list.txt", "--report", "report.jsonl", "in", "out"}, dir.Path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "2 file(s) found!\n2 of 2 file(s) converted\n");
  EXPECT_EQ(test::ListTree(dir.Path() + "\\out"), test::ListTree(golden + "/out"));
  const std::string report = test::ReadFileText(dir.Path() + "\\report.jsonl");
  // JSON writes each '\' twice, and the raw string holds it that way.
  EXPECT_NE(report.find(R"("source":".\\in\\site4\\c0001143.r15")"), std::string::npos) << report;
}

TEST_F(WindowsCliTest, NamesThatDifferInCaseAloneAreOneFileAndTheFirstKeepsIt) {
  const auto upper = test::RecordFile().Station("ABC").Samples({1, 2, 3});
  const auto lower = test::RecordFile().Station("abc").Samples({4, 5, 6});
  test::WriteFileBytes(dir.Path() + "\\case\\a.r01", upper.Data());
  test::WriteFileBytes(dir.Path() + "\\case\\b.r01", lower.Data());
  // Even with --overwrite, which lets a run replace existing texts, one file of a batch must not
  // replace the output of another.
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
  // Name and content must come from the same file: the name begins with ABC exactly when the text
  // is that of upper.
  EXPECT_EQ(text == test::ReferenceText(upper.Data()), written[0].starts_with("ABC")) << written[0];
}

TEST_F(WindowsCliTest, DeviceNamesTrailingDotsAndSpacesBelowTheSourceAreConvertedAsOnLinux) {
  const std::string site = test::ReadFileText(golden + "/in/site4/c0001143.r15");
  const std::string site4Text = test::ReadFileText(golden + "/out/site4/ST001_150327_080509.A27");
  // The two lists go together by index: files[i] lies in folders[i], and its output is expected in
  // the same folder below "out". The six files hold the same record, so their outputs share one
  // name and differ by folder alone.
  const std::vector<std::string> folders = {"con", "dot.", "sp ", "n", "ok", "sp /dot."};
  const std::vector<std::string> files = {"con\\a.r01", "dot.\\b.r01",    "sp \\c.r01",
                                          "n\\nul.r02", "ok\\lpt1.x.r01", "sp \\dot.\\con.r03"};
  for (const auto& file : files) WriteVerbatim(dir.Path() + "\\tree\\" + file, site);
  // aux.r01 lies at the top of the tree and holds the other station's record, so its output stands
  // directly in "out".
  WriteVerbatim(dir.Path() + "\\tree\\aux.r01", test::ReadFileText(golden + "/in/c0000001.r00"));
  const Outcome run = RunCli({"tree", "out"}, dir.Path());
  EXPECT_EQ(run.status, 0) << run.err;
  const auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 9u) << run.out;
  EXPECT_EQ(lines.front(), "7 file(s) found!");
  EXPECT_NE(std::find(lines.begin(), lines.end(), ".\\tree\\dot.\\b.r01"), lines.end()) << run.out;
  EXPECT_NE(std::find(lines.begin(), lines.end(), ".\\tree\\sp \\dot.\\con.r03"), lines.end());
  EXPECT_EQ(lines.back(), "7 of 7 file(s) converted");
  EXPECT_EQ(run.err, "");
  std::vector<std::string> expected = {"ST002_160110_235959.A10"};
  for (const auto& folder : folders) expected.push_back(folder + "/ST001_150327_080509.A27");
  std::sort(expected.begin(), expected.end());
  // Listed through verbatim paths, since ordinary ones would lose the end of names such as "dot."
  // and "sp ".
  EXPECT_EQ(ListVerbatim(dir.Path() + "\\out"), expected);
  for (const auto& folder : folders) {
    std::string path = dir.Path() + "\\out\\" + folder + "\\ST001_150327_080509.A27";
    // "sp /dot." has a '/', which a verbatim path would not take as a separator.
    std::replace(path.begin(), path.end(), '/', '\\');
    EXPECT_SAME_TEXT(ReadVerbatim(path), site4Text) << folder;
  }
  EXPECT_SAME_TEXT(ReadVerbatim(dir.Path() + "\\out\\ST002_160110_235959.A10"),
                   test::ReadFileText(golden + "/out/ST002_160110_235959.A10"));
  // The source and the destination themselves may bear such names too.
  const Outcome inner = RunCli({"-q", "tree\\sp \\dot.", "out\\con\\dot."}, dir.Path());
  EXPECT_EQ(inner.status, 0) << inner.err;
  EXPECT_EQ(inner.out, "1 file(s) found!\n1 of 1 file(s) converted\n");
  EXPECT_SAME_TEXT(ReadVerbatim(dir.Path() + "\\out\\con\\dot.\\ST001_150327_080509.A27"),
                   site4Text);
}

TEST_F(WindowsCliTest, AListComparesPathsInEitherCaseAsTheDiskDoes) {
  // The source's absolute path with its drive letter and every other letter in the other case.
  std::string absolute = dir.Path() + "\\in";
  for (char& c : absolute) {
    c = static_cast<char>(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c)
                                                                      : std::toupper(c));
  }
  // A twin of site4's file, giving its output name.
  fs::copy_file(fs::path(golden) / "in/site4/c0001143.r15",
                fs::path(dir.Path()) / "in/site4/twin.r16");
  // Five lines name three files: c0001143.r15 twice, once by its absolute path, c0000001.r00
  // twice, and the twin once. Spellings that differ in case alone count as one file, so 3 are
  // found. The twin's output name is taken by then, so 2 are converted.
  test::WriteFileText(
      dir.Path() + "\\list.txt",
      "SITE4\\C0001143.R15\r\n" + absolute +
          "\\site4\\c0001143.r15\r\nc0000001.r00\r\nC0000001.R00\r\nSite4\\TWIN.R16\r\n");
  const Outcome run =
      RunCli({"-q", "-j", "1", "--files-from", "list.txt", "in", "out"}, dir.Path());
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out, "3 file(s) found!\n2 of 3 file(s) converted\n");
  // Files are named as the disk spells them, as the scan would name them.
  EXPECT_NE(run.err.find(" is written from .\\in\\site4\\c0001143.r15 in this batch.\n"
                         "tidewell-cli: .\\in\\site4\\twin.r16 gives the same name and is not "
                         "converted."),
            std::string::npos)
      << run.err;
  EXPECT_EQ(test::ListTree(dir.Path() + "\\out"), test::ListTree(golden + "/out"));
}

}  // namespace
}  // namespace tidewell
