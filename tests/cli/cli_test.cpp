#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/record_file.h"

namespace tidewell {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Runs tidewell-cli with standard input from /dev/null, as in a script.
Outcome RunCli(const std::vector<std::string>& args, const std::string& workingDir = ".") {
  test::TempDir capture;
  std::string command = "cd '" + workingDir + "' && '" TIDEWELL_CLI "'";
  for (const std::string& arg : args) command += " '" + arg + "'";
  command += " <" "/dev/null >'" + (capture / "out") + "' 2>'" + (capture / "err") + "'";
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, test::ReadFileText(capture / "out"),
          test::ReadFileText(capture / "err")};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class CliTest : public ::testing::Test {
 protected:
  CliTest() { fs::copy(golden + "/in", dir / "in", fs::copy_options::recursive); }

  const std::string golden = TIDEWELL_DATA "/golden";
  test::TempDir dir;
};

TEST_F(CliTest, ConvertsATreeByteForByte) {
  const Outcome run = RunCli({dir / "in", dir / "out"});
  EXPECT_EQ(run.status, 1) << "notes.r01 carries no signature";
  const auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 5u) << run.out;
  EXPECT_EQ(lines.front(), "3 file(s) found!");
  EXPECT_EQ(lines.back(), "2 of 3 file(s) converted");
  std::vector<std::string> files(lines.begin() + 1, lines.end() - 1);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{dir / "in/c0000001.r00", dir / "in/notes.r01",
                                             dir / "in/site4/c0001143.r15"}));
  EXPECT_EQ(run.err, "");

  const auto produced = test::ListTree(dir / "out");
  EXPECT_EQ(produced, test::ListTree(golden + "/out"));
  for (const auto& file : produced) {
    EXPECT_EQ(test::ReadFileText(dir / ("out/" + file)), test::ReadFileText(golden + "/out/" + file))
        << file;
  }
}

TEST_F(CliTest, ExitsWithZeroWhenEveryFileWasConverted) {
  fs::remove(dir / "in/notes.r01");
  const Outcome run = RunCli({"-q", "in", "out"}, dir.Path());  // relative paths, quiet
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "2 file(s) found!\n2 of 2 file(s) converted\n");
  EXPECT_EQ(test::ListTree(dir / "out"), test::ListTree(golden + "/out"));
}

TEST_F(CliTest, UsageAndPathErrorsExitWithTwo) {
  const struct {
    std::vector<std::string> args;
    std::string out, err;  // a part of each
  } cases[] = {
      {{}, "", "SOURCE is required"},
      {{"--no-such-option", "a", "b"}, "", "--no-such-option"},
      {{"", "/out"}, "", "The source path is empty.\n"},
      {{"/in", ""}, "", "The destination path is empty.\n"},
      {{dir / "missing", dir / "out"}, "0 file(s) found!\n", ""},
      {{dir / "in/notes.r01", dir / "out"}, "0 file(s) found!\n", ""},
  };
  for (const auto& c : cases) {
    const Outcome run = RunCli(c.args);
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, c.out)) << run.out;
    EXPECT_TRUE(Contains(run.err, c.err)) << run.err;
  }
  EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST_F(CliTest, EmptySourceFolderIsNotAnError) {
  fs::create_directory(dir / "empty");
  const Outcome run = RunCli({dir / "empty", dir / "out"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "0 file(s) found!\n");
}

TEST_F(CliTest, ExistingOutputIsKeptWithoutATerminalAndReplacedWithOverwrite) {
  fs::remove(dir / "in/notes.r01");
  const std::string output = dir / "out/ST002_160110_235959.A10";
  test::WriteFileText(output, "old");
  const Outcome refused = RunCli({dir / "in", dir / "out"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(Contains(refused.err, "The filename: " + (dir / "out/") + "/ST002_160110_235959.A10"
                                    " already exists.\nDo you want to ovewrite the existing file every time?"))
      << refused.err;
  EXPECT_TRUE(Contains(refused.err, "--overwrite")) << refused.err;
  EXPECT_TRUE(Contains(refused.out, " of 2 file(s) converted")) << refused.out;
  EXPECT_EQ(test::ReadFileText(output), "old");

  const Outcome replaced = RunCli({"--overwrite", dir / "in", dir / "out"});
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_EQ(replaced.err, "");
  EXPECT_EQ(test::ReadFileText(output), test::ReadFileText(golden + "/out/ST002_160110_235959.A10"));
}

TEST(Cli, HelpAndVersion) {
  const Outcome help = RunCli({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(Contains(help.out, "SOURCE")) << help.out;
  EXPECT_TRUE(Contains(help.out, "--overwrite")) << help.out;
  const Outcome version = RunCli({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tidewell-cli " TIDEWELL_VERSION "\n");
}

// A running tidewell-cli whose standard output is read line by line.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    int pipeFds[2];
    EXPECT_EQ(::pipe(pipeFds), 0);
    // A small pipe holds the child back once a few lines wait in it unread.
    ::fcntl(pipeFds[1], F_SETPIPE_SZ, 4096);
    m_pid = ::fork();
    if (m_pid == 0) {
      ::dup2(pipeFds[1], STDOUT_FILENO);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDERR_FILENO);
      std::vector<char*> argv = {const_cast<char*>(TIDEWELL_CLI)};
      for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(pipeFds[1]);
    m_out = pipeFds[0];
  }
  ~Child() { ::close(m_out); }

  // Reads until a line holding `part` has come; false at the end of the output.
  bool WaitFor(const std::string& part) {
    char c;
    std::string line;
    while (::read(m_out, &c, 1) == 1) {
      m_text += c;
      if (c != '\n') {
        line += c;
      } else if (Contains(line, part)) {
        return true;
      } else {
        line.clear();
      }
    }
    return false;
  }

  void Signal(int signal) const { ::kill(m_pid, signal); }

  // Waits for the end; gives the exit status and the rest of the output.
  int Wait() {
    char buffer[4096];
    for (ssize_t got; (got = ::read(m_out, buffer, sizeof buffer)) > 0;) m_text.append(buffer, static_cast<std::size_t>(got));
    int raw = 0;
    ::waitpid(m_pid, &raw, 0);
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }

  const std::string& Text() const { return m_text; }

 private:
  pid_t m_pid = -1;
  int m_out = -1;
  std::string m_text;
};

TEST(CliInterrupt, FirstCtrlCStopsBetweenFiles) {
  test::TempDir dir;
  const std::string longName(150, 'n');  // a few of its lines fill the pipe
  for (int i = 0; i < 200; ++i) {
    test::WriteFileBytes(dir / ("in/" + longName + std::to_string(i) + ".r15"),
                         test::RecordFile().Station(std::to_string(i)).Samples({1, 2, 3}).Data());
  }
  Child child({dir / "in", dir / "out"});
  ASSERT_TRUE(child.WaitFor("200 file(s) found!"));
  ASSERT_TRUE(child.WaitFor(".r15"));
  child.Signal(SIGINT);
  EXPECT_EQ(child.Wait(), 1);
  const auto lines = Lines(child.Text());
  ASSERT_FALSE(lines.empty());
  const int converted = std::stoi(lines.back());
  EXPECT_EQ(lines.back(), std::to_string(converted) + " of 200 file(s) converted");
  EXPECT_LT(converted, 200);
  EXPECT_EQ(test::ListTree(dir / "out").size(), static_cast<std::size_t>(converted));
}

TEST(CliInterrupt, SecondCtrlCEndsAtOnceAndLeavesNoPartialFile) {
  test::TempDir dir;
  test::RecordFile file;
  file.Channels(1);
  auto bytes = file.Data();
  bytes.resize(128 + 3 * 20'000'000, 0x42);  // about 340 MB of text: long enough to interrupt
  test::WriteFileBytes(dir / "in/big.r15", bytes);
  Child child({dir / "in", dir / "out"});
  ASSERT_TRUE(child.WaitFor("big.r15"));
  child.Signal(SIGINT);
  ::usleep(20000);  // two signals sent at once may arrive as one
  child.Signal(SIGINT);
  EXPECT_EQ(child.Wait(), 130);
  EXPECT_EQ(test::ListTree(dir / "out"), std::vector<std::string>{});
}

}  // namespace
}  // namespace tidewell
