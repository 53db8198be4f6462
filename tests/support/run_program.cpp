/*
 * Runs a program as a child process with its standard streams on the null device and waits for its
 * exit status. On Windows the arguments are joined into one command line, which QuotedArgument
 * keeps divisible again; elsewhere fork and execv take them as a list. TreeBytes reads a folder
 * back into memory, so that trees can be compared as plain values.
 */
#include "tests/support/run_program.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32.h"
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "tests/support/record_file.h"

namespace tidewell::test {

#ifdef _WIN32
std::wstring QuotedArgument(const std::wstring& arg) {
  // An empty argument needs quotes as well, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a quote: there a run is doubled and one more escapes the
    // quote, so \" becomes \\\". Before any other character the run is written as it was.
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  // A run at the end stands before the closing quote, so it is doubled to keep that quote from
  // being escaped.
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

int RunProgram(const std::string& program, const std::vector<std::string>& args) {
  std::wstring wideProgram;
  if (!platform::win32::ToWide(program, wideProgram)) return -1;
  std::wstring line = QuotedArgument(wideProgram);
  for (const std::string& arg : args) {
    std::wstring wide;
    if (!platform::win32::ToWide(arg, wide)) return -1;
    line += L" " + QuotedArgument(wide);
  }
  // TRUE makes the null handle inheritable; the child could not use it as a standard stream
  // otherwise.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE null =
      ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = start.hStdOutput = start.hStdError = null;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, hence the mutable line.data().
  const bool started = ::CreateProcessW(wideProgram.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &start, &process);
  ::CloseHandle(null);
  if (!started) return -1;
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  ::GetExitCodeProcess(process.hProcess, &status);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  return static_cast<int>(status);
}
#else
int RunProgram(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  // execv finds the end of the list by this null pointer.
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int raw = 0;
  if (::waitpid(pid, &raw, 0) != pid) return -1;
  // A child ended by a signal has no exit status and gives -1.
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}
#endif

std::vector<std::pair<std::string, std::string>> TreeBytes(const std::string& root) {
  std::vector<std::pair<std::string, std::string>> tree;
  for (const std::string& file : ListTree(root)) {
    tree.emplace_back(file, ReadFileText(Native(root + "/" + file)));
  }
  return tree;
}

}  // namespace tidewell::test
