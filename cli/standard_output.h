#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/system.h"

namespace tidewell::cli {

// What begins every line tidewell-cli writes on standard error.
inline constexpr char kPrefix[] = "tidewell-cli: ";

// A line of standard error with the prefix, which it gets only once.
inline std::string Prefixed(const std::string& line) {
  return line.starts_with(kPrefix) ? line : kPrefix + line;
}

// The errno value of the first write to standard output that did not get through; 0 while none.
inline std::atomic<int> g_outputError{0};

// Notes why a write to standard output did not get through, the first time.
inline void OutputFailed(int error) {
  int none = 0;
  g_outputError.compare_exchange_strong(none, error != 0 ? error : EIO);
}

// Sends what is printed on standard output on its way.
inline void FlushOutput() {
  if (std::fflush(stdout) != 0) OutputFailed(errno);
}

// Prints text on standard output and sends it on its way.
inline void PrintOutput(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) OutputFailed(errno);
  FlushOutput();
}

// Ends a command as coreutils' close_stdout does: when anything printed on standard output did
// not get through (a full disk, an I/O error), says so on standard error and gives status 1,
// unless status is worse already. A reader that went away (a pipe into head) chose to read no
// more: that changes nothing.
inline int CloseStandardOutput(int status) {
  FlushOutput();
  if (g_outputError == EPIPE) return status;
  if (g_outputError == 0 && std::ferror(stdout) == 0) return status;
  // A write failed where its reason was not kept, such as CLI11's help through std::cout.
  const std::string reason =
      g_outputError != 0 ? ": " + platform::ErrorText(g_outputError.load()) : std::string();
  std::fprintf(stderr, "tidewell-cli: write error%s\n", reason.c_str());
  return std::max(status, 1);
}

}  // namespace tidewell::cli
