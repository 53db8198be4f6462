// tidewell-cli on a real pseudo-terminal, as a user at a keyboard meets it: the overwrite
// question, the progress bar and Ctrl-C.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/cli/cli_runner.h"
#include "tests/support/record_file.h"

namespace tidewell {
namespace {

namespace fs = std::filesystem;

// Long enough for a loaded machine, short enough that a hang fails the test.
constexpr int kPatienceMs = 30000;

// tidewell-cli with standard input and standard error on a pseudo-terminal of 80 columns (or as
// many as given), and standard output there too or in a file of its own.
class TerminalRun {
 public:
  TerminalRun(const std::vector<std::string>& args, bool outputToFile,
              unsigned short columns = 80) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    int slave = -1;
    EXPECT_EQ(::openpty(&m_master, &slave, nullptr, nullptr, &size), 0) << "no pseudo-terminal";
    const int outFd = outputToFile ? ::open((m_capture / "out").c_str(),
                                            O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                                   : slave;
    auto argv = Argv(args);
    m_pid = ::fork();
    if (m_pid == 0) {
      // A session of its own with the terminal as its controlling one, so that Ctrl-C typed
      // on it reaches the program as SIGINT.
      ::setsid();
      ::ioctl(slave, TIOCSCTTY, 0);
      ::dup2(slave, STDIN_FILENO);
      ::dup2(outFd, STDOUT_FILENO);
      ::dup2(slave, STDERR_FILENO);
      ::close(m_master);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(slave);
    if (outputToFile) ::close(outFd);
  }

  ~TerminalRun() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    if (m_master >= 0) ::close(m_master);
  }

  // Reads the terminal until its bytes hold `part`; false at its end or after kPatienceMs.
  bool WaitFor(const std::string& part) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (m_raw.find(part) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0 || !ReadSome(static_cast<int>(left))) return false;
    }
    return true;
  }

  // Keys typed on the terminal.
  void Type(const std::string& keys) {
    ASSERT_EQ(::write(m_master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // Reads the terminal to its end and gives the exit status (-1 after a hang or a crash).
  int Wait() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (std::chrono::steady_clock::now() < deadline && ReadSome(100)) {
    }
    do {
      int raw = 0;
      if (::waitpid(m_pid, &raw, WNOHANG) == m_pid) {
        m_pid = -1;
        while (ReadSome(0)) {
        }
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
      }
      ::usleep(10000);
    } while (std::chrono::steady_clock::now() < deadline);
    ADD_FAILURE() << "tidewell-cli did not end; terminal so far:\n" << m_raw;
    return -1;
  }

  // Every byte written to the terminal, escape sequences and echo included.
  const std::string& Raw() const { return m_raw; }
  // Standard output, when it went to a file.
  std::string Output() const { return test::ReadFileText(m_capture / "out"); }

  // The lines as the terminal shows them: CR returns to the start of the line, ESC [ K clears
  // to its end, LF moves down; trailing blanks dropped.
  std::vector<std::string> Screen() const {
    std::vector<std::string> lines(1);
    std::size_t column = 0;
    for (std::size_t i = 0; i < m_raw.size(); ++i) {
      const char c = m_raw[i];
      std::string& line = lines.back();
      if (c == '\r') {
        column = 0;
      } else if (c == '\n') {
        lines.emplace_back();
        column = 0;
      } else if (m_raw.compare(i, 3, "\033[K") == 0) {
        line.resize(std::min(line.size(), column));
        i += 2;
      } else {
        if (line.size() <= column) line.resize(column + 1, ' ');
        line[column++] = c;
      }
    }
    for (auto& line : lines) line.erase(line.find_last_not_of(' ') + 1);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  }

 private:
  // Reads what the terminal has within timeoutMs; false at its end (the program has gone).
  bool ReadSome(int timeoutMs) {
    pollfd ready{m_master, POLLIN, 0};
    if (::poll(&ready, 1, timeoutMs) <= 0) return timeoutMs == 0 ? false : true;
    char buffer[4096];
    const ssize_t got = ::read(m_master, buffer, sizeof buffer);
    if (got <= 0) return false;  // EIO: every end of the terminal is closed
    m_raw.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  test::TempDir m_capture;
  int m_master = -1;
  pid_t m_pid = -1;
  std::string m_raw;
};

class TerminalTest : public ::testing::Test {
 protected:
  // Record files f1.r15 .. fN.r15, each with a station of its own.
  void MakeFiles(int count) {
    for (int i = 1; i <= count; ++i) {
      test::WriteFileBytes(
          dir / ("in/f" + std::to_string(i) + ".r15"),
          test::RecordFile().Station("ST" + std::to_string(i)).Samples({1, 2, 3}).Data());
    }
  }

  std::vector<std::string> SortedPaths(int count) const {
    std::vector<std::string> paths;
    for (int i = 1; i <= count; ++i) paths.push_back(dir / ("in/f" + std::to_string(i) + ".r15"));
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  test::TempDir dir;
};

TEST_F(TerminalTest, BarIsClearedBeforeEachPrintedLine) {
  MakeFiles(6);
  TerminalRun run({dir / "in", dir / "out"}, false);
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_NE(run.Raw().find("] 6/6 f"), std::string::npos) << "the bar ran:\n" << run.Raw();
  // The screen holds the lines and nothing of the bar: it was cleared before each of them.
  auto screen = run.Screen();
  ASSERT_EQ(screen.size(), 8u) << run.Raw();
  EXPECT_EQ(screen.front(), "6 file(s) found!");
  EXPECT_EQ(screen.back(), "6 of 6 file(s) converted");
  std::vector<std::string> paths(screen.begin() + 1, screen.end() - 1);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, SortedPaths(6));
}

TEST_F(TerminalTest, BarGoesToStandardErrorOnly) {
  MakeFiles(3);
  TerminalRun run({dir / "in", dir / "out"}, true);
  EXPECT_EQ(run.Wait(), 0);
  const std::string output = run.Output();
  EXPECT_EQ(output.find_first_of("\033\r#"), std::string::npos) << output;
  EXPECT_EQ(Lines(output).size(), 5u) << output;
  EXPECT_NE(run.Raw().find("\r\033[K[########################] 3/3 f"), std::string::npos)
      << run.Raw();
  EXPECT_TRUE(run.Screen().empty()) << "the bar is gone at the end:\n" << run.Raw();
}

TEST_F(TerminalTest, BarFitsANarrowTerminalAndNeverWraps) {
  MakeFiles(6);
  for (const unsigned short columns : std::vector<unsigned short>{12, 30}) {
    TerminalRun run({"--overwrite", dir / "in", dir / "out"}, true, columns);
    EXPECT_EQ(run.Wait(), 0) << run.Raw();
    int bars = 0;
    const std::string clear = "\r\033[K";
    for (std::size_t at = 0; (at = run.Raw().find(clear, at)) != std::string::npos;) {
      at += clear.size();
      const std::size_t end = std::min(run.Raw().find_first_of("\r\n", at), run.Raw().size());
      if (end == at) continue;
      ++bars;
      EXPECT_LT(end - at, columns) << columns << ": " << run.Raw().substr(at, end - at);
    }
    EXPECT_GT(bars, 0) << run.Raw();
    EXPECT_NE(run.Raw().find("6/6"), std::string::npos) << columns << "\n" << run.Raw();
  }
}

TEST_F(TerminalTest, ReportOnTheTerminalBeginsEachLineWhereTheBarWas) {
  MakeFiles(3);
  TerminalRun run({"--report", "-", dir / "in", dir / "out"}, false);
  EXPECT_EQ(run.Wait(), 0) << run.Raw();
  int reported = 0;
  for (const std::string& line : run.Screen()) {
    if (line.find("{\"source\"") == std::string::npos) continue;
    ++reported;
    EXPECT_EQ(line.front(), '{') << line;
  }
  EXPECT_EQ(reported, 3) << run.Raw();
}

TEST_F(TerminalTest, NamesAreEscapedOnTheTerminalAndKeptForAScript) {
  // ESC ] ... BEL retitles the window; C2 9B is CSI, which clears the screen with "2J".
  const std::string name =
      "evil\033]0;owned\a\xC2\x9B"
      "2J.r15";
  const std::string shown = "evil\\e]0;owned\\a\\u009b2J.r15";
  test::WriteFileBytes(dir / ("in/" + name), test::RecordFile().Samples({1, 2, 3}).Data());
  for (const bool outputToFile : {false, true}) {
    TerminalRun run({"--overwrite", dir / "in", dir / "out"}, outputToFile);
    EXPECT_EQ(run.Wait(), 0) << run.Raw();
    EXPECT_EQ(run.Raw().find("\033]"), std::string::npos) << run.Raw();
    EXPECT_EQ(run.Raw().find("\xC2\x9B"), std::string::npos) << run.Raw();
    EXPECT_NE(run.Raw().find("] 1/1 " + shown), std::string::npos) << "the bar:\n" << run.Raw();
    if (outputToFile) {
      // A script reading the lines gets the name's bytes.
      EXPECT_EQ(Lines(run.Output()).at(1), dir / ("in/" + name)) << run.Output();
    } else {
      EXPECT_EQ(run.Screen().at(1), dir / ("in/" + shown)) << run.Raw();
    }
  }
}

TEST_F(TerminalTest, BarShowsTheShareOfABigFile) {
  test::RecordFile file;
  file.Channels(1);
  auto bytes = file.Data();
  bytes.resize(128 + 3 * 4 * 65536, 0x42);  // four chunks of records: three shares before its end
  test::WriteFileBytes(dir / "in/zbig.r15", bytes);
  MakeFiles(1);
  const std::regex share(R"(\] [01]/2 ([0-9]+)% zbig\.r15)");
  for (const auto& jobs : std::vector<std::vector<std::string>>{{"-j", "1"}, {}}) {
    std::vector<std::string> args = jobs;
    args.insert(args.end(), {"--overwrite", dir / "in", dir / "out"});
    TerminalRun run(args, true);
    EXPECT_EQ(run.Wait(), 0) << run.Raw();
    std::smatch found;
    ASSERT_TRUE(std::regex_search(run.Raw(), found, share)) << jobs.size() << "\n" << run.Raw();
    const int percent = std::stoi(found[1]);
    EXPECT_GT(percent, 0);
    EXPECT_LT(percent, 100);
    EXPECT_TRUE(run.Screen().empty()) << "the bar is gone at the end:\n" << run.Raw();
  }
}

TEST_F(TerminalTest, ListTableFitsTheTerminalAndCutsLongPathsInTheMiddle) {
  const std::string folder(90, 'f');
  for (int i = 1; i <= 3; ++i) {
    test::WriteFileBytes(
        dir / ("in/" + folder + "/n" + std::to_string(i) + ".r15"),
        test::RecordFile().Station("ST" + std::to_string(i)).Samples({1, 2, 3}).Data());
  }
  test::WriteFileText(dir / "in/notes.r01", "not a record file, with a long message to cut");
  const unsigned short widths[] = {120, 80, 60};
  for (const unsigned short columns : widths) {
    TerminalRun run({"list", dir / "in"}, false, columns);
    EXPECT_EQ(run.Wait(), 1) << run.Raw();
    const std::vector<std::string> lines = run.Screen();
    ASSERT_EQ(lines.size(), 6u) << run.Raw();
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
      EXPECT_LE(lines[i].size(), columns) << columns << ": " << lines[i];
    }
    // The path keeps its beginning and its end.
    const std::size_t pathAt = lines.front().find("path");
    const std::string& row = lines[2];
    EXPECT_EQ(row.compare(pathAt, 4, "ffff"), 0) << row;
    EXPECT_TRUE(Contains(row, "...")) << row;
    EXPECT_TRUE(Contains(row, "/n2.r15")) << row;
    EXPECT_TRUE(Contains(lines.front(), "status")) << "the status always shows: " << lines.front();
  }
  // Not on a terminal, the table is whole, and CSV has every column in full.
  const CliRun whole = RunCli({"list", dir / "in"});
  EXPECT_TRUE(Contains(whole.out, folder + "/n2.r15")) << whole.out;
  EXPECT_TRUE(Contains(whole.out, "samples")) << whole.out;
  const CliRun csv = RunCli({"list", "--format", "csv", dir / "in"});
  EXPECT_TRUE(Contains(csv.out, folder + "/n2.r15,ST2,15,3,27,8,5,9,")) << csv.out;
}

TEST_F(TerminalTest, OverwriteQuestionIsAnsweredOnTheTerminal) {
  const struct {
    const char* what;
    std::string keys;
    int status;
    std::string closing;
    bool replaced;
    int questions;
  } cases[] = {
      {"y", "y\n", 0, "2 of 2 file(s) converted", true, 1},
      {"yes", "yes\n", 0, "2 of 2 file(s) converted", true, 1},
      {"Y after an answer not understood", "maybe\nY\n", 0, "2 of 2 file(s) converted", true, 2},
      {"n", "n\n", 1, "0 of 2 file(s) converted", false, 1},
      {"end of input", "\x04", 1, "0 of 2 file(s) converted", false, 1},
      {"Ctrl-C", "\x03", 1, "0 of 2 file(s) converted", false, 1},
  };
  MakeFiles(2);
  for (const auto& c : cases) {
    for (int i = 1; i <= 2; ++i) {
      test::WriteFileText(dir / ("out/ST" + std::to_string(i) + "_150327_080509.A27"), "old");
    }
    // One job, so that the second file's turn comes after the answer.
    TerminalRun run({"-j", "1", dir / "in", dir / "out"}, true);
    ASSERT_TRUE(run.WaitFor("[y/n] ")) << c.what << "\n" << run.Raw();
    run.Type(c.keys);
    EXPECT_EQ(run.Wait(), c.status) << c.what << "\n" << run.Raw();
    const auto out = Lines(run.Output());
    ASSERT_FALSE(out.empty()) << c.what;
    EXPECT_EQ(out.back(), c.closing) << c.what;
    // A file whose turn comes after the refusal is not announced.
    EXPECT_EQ(out.size(), c.replaced ? 4u : 3u) << c.what << "\n" << run.Output();

    const std::string question =
        "already exists.\r\ntidewell-cli: Do you want to ovewrite the existing file "
        "every time? [y/n] ";
    int asked = 0;
    for (std::size_t at = 0; (at = run.Raw().find(question, at)) != std::string::npos; ++at) {
      ++asked;
    }
    EXPECT_EQ(asked, c.questions) << c.what << "\n" << run.Raw();
    for (int i = 1; i <= 2; ++i) {
      const std::string text =
          test::ReadFileText(dir / ("out/ST" + std::to_string(i) + "_150327_080509.A27"));
      EXPECT_EQ(text == "old", !c.replaced) << c.what << ": " << text;
    }
  }
}

TEST_F(TerminalTest, FirstCtrlCSaysAtOnceWhatHappensAndTheSecondStopsNow) {
  test::RecordFile file;
  file.Channels(1);
  auto bytes = file.Data();
  bytes.resize(128 + 3 * 20'000'000, 0x42);  // about 340 MB of text: long enough to interrupt
  test::WriteFileBytes(dir / "in/big.r15", bytes);
  TerminalRun run({dir / "in", dir / "out"}, false);
  ASSERT_TRUE(run.WaitFor("big.r15\r\n")) << run.Raw();
  run.Type("\x03");
  const std::string said =
      "tidewell-cli: stopping after the files under way; press Ctrl-C again to stop now";
  ASSERT_TRUE(run.WaitFor(said + "\r\n")) << run.Raw();
  run.Type("\x03");
  EXPECT_EQ(run.Wait(), 128 + SIGINT) << run.Raw();
  EXPECT_NE(run.Raw().find("tidewell-cli: interrupted"), std::string::npos) << run.Raw();
  // The message stands on a line of its own, the bar cleared away.
  const auto screen = run.Screen();
  EXPECT_NE(std::find(screen.begin(), screen.end(), said), screen.end()) << run.Raw();
  EXPECT_EQ(test::ListTree(dir / "out"), std::vector<std::string>{}) << "no partial file";
}

}  // namespace
}  // namespace tidewell
