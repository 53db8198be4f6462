#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/record_file.h"

namespace tidewell {

// What a run of the command line gave: its exit status and what it wrote on its two streams.
struct CliRun {
  int status;
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string workingDir = ".";
  std::string program = TIDEWELL_CLI;
  bool unprivileged = false;  // when run as root, run the program as the user nobody
  std::string output = {};    // where standard output goes instead of being kept (/dev/full)
  // The most address space the program may take, in bytes; 0 for no limit of the test's own.
  // Builds with a sanitizer, which reserves far more at start, take no limit.
  std::size_t addressSpace = 0;
};

inline std::vector<char*> Argv(const std::vector<std::string>& args,
                               const char* program = TIDEWELL_CLI) {
  std::vector<char*> argv = {const_cast<char*>(program)};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Runs tidewell-cli with standard input from /dev/null, as in a script, or with the given bytes;
// any bytes may be in args.
inline CliRun RunCli(const std::vector<std::string>& args, const RunOptions& options = {},
                     const std::string& input = {}) {
  test::TempDir capture;
  const std::string outPath = options.output.empty() ? capture / "out" : options.output;
  const int outFd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int errFd =
      ::open((capture / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  auto argv = Argv(args, options.program.c_str());
  std::string inputPath = "/dev/null";
  if (!input.empty()) {
    inputPath = capture / "in";
    test::WriteFileText(inputPath, input);
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open(inputPath.c_str(), O_RDONLY);
    ::dup2(null, STDIN_FILENO);
    ::dup2(outFd, STDOUT_FILENO);
    ::dup2(errFd, STDERR_FILENO);
    if (::chdir(options.workingDir.c_str()) != 0) ::_exit(126);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    if (options.addressSpace > 0) {
      const rlimit limit{options.addressSpace, options.addressSpace};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(124);
    }
#endif
    if (options.unprivileged && ::geteuid() == 0) {
      constexpr uid_t kNobody = 65534;
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
          ::setresuid(kNobody, kNobody, kNobody) != 0) {
        ::_exit(125);
      }
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(outFd);
  ::close(errFd);
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, test::ReadFileText(capture / "out"),
          test::ReadFileText(capture / "err")};
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The count of converted files in an output that ends with "N of total file(s) converted";
// -1 when it does not end so.
inline int ConvertedOf(const std::string& output, int total) {
  const auto lines = Lines(output);
  if (lines.empty()) return -1;
  const int converted = std::atoi(lines.back().c_str());
  const bool closing = lines.back() == std::to_string(converted) + " of " + std::to_string(total) +
                                           " file(s) converted";
  return closing ? converted : -1;
}

// A running tidewell-cli whose standard output is read line by line; standard error goes to a
// file.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    int pipeFds[2];
    EXPECT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    // A small pipe holds the child back once a few lines wait in it unread.
    ::fcntl(pipeFds[1], F_SETPIPE_SZ, 4096);
    const int errFd =
        ::open((m_capture / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    m_pid = ::fork();
    if (m_pid == 0) {
      ::dup2(pipeFds[1], STDOUT_FILENO);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, STDIN_FILENO);
      ::dup2(errFd, STDERR_FILENO);
      auto argv = Argv(args);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(pipeFds[1]);
    ::close(errFd);
    m_out = pipeFds[0];
  }
  ~Child() {
    if (m_out >= 0) ::close(m_out);
  }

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

  // Stops reading, as `| head -1` does.
  void CloseOutput() {
    ::close(m_out);
    m_out = -1;
  }

  // Waits for the end; gives the exit status and the rest of the output.
  int Wait() {
    char buffer[4096];
    for (ssize_t got; (got = ::read(m_out, buffer, sizeof buffer)) > 0;)
      m_text.append(buffer, static_cast<std::size_t>(got));
    int raw = 0;
    ::waitpid(m_pid, &raw, 0);
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }

  const std::string& Text() const { return m_text; }
  // Standard error so far.
  std::string Err() const { return test::ReadFileText(m_capture / "err"); }

 private:
  test::TempDir m_capture;
  pid_t m_pid = -1;
  int m_out = -1;
  std::string m_text;
};

}  // namespace tidewell
