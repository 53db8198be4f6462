#include "cli/terminal_host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace tidewell::cli {
namespace {

// What `run` writes to standard error.
std::string StandardError(const std::function<void()>& run) {
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  std::FILE* file = std::tmpfile();
  ::dup2(::fileno(file), STDERR_FILENO);
  run();
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::string text;
  std::rewind(file);
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text += static_cast<char>(c);
  std::fclose(file);
  return text;
}

TEST(TerminalHostTest, BarMovesWithTheRecordsOfTheFileUnderWay) {
  TerminalOptions options;
  options.quiet = true;
  options.progressBar = true;
  const ConverterState state;
  TerminalHost host(options, state);
  const std::string bar = StandardError([&] {
    host.SetProgressRange(0, 1);
    host.SetDlgItemText(IDC_CURRENT_FILE, "/in/a.r01");
    host.ReportProgress(1, 4);
    host.ReportProgress(1, 4);  // the same bar again: not drawn twice
    host.ReportProgress(2, 4);
    host.ReportProgress(4, 4);  // the file's end: the step's position shows it
    host.SetProgressPos(0);
  });
  const std::string clear = "\r\033[K";
  EXPECT_EQ(bar, clear + "[------------------------] 0/2 a.r01" +          //
                     clear + "[###---------------------] 0/2 25% a.r01" +  //
                     clear + "[######------------------] 0/2 50% a.r01" +  //
                     clear + "[############------------] 1/2 a.r01");
}

TEST(TerminalHostTest, NoBarWithoutATerminalToDrawItOn) {
  const ConverterState state;
  TerminalHost host(TerminalOptions{"in", "out", true, false, false}, state);
  const std::string bar = StandardError([&] {
    host.SetProgressRange(0, 1);
    host.ReportProgress(1, 4);
    host.SetProgressPos(0);
  });
  EXPECT_EQ(bar, "");
}

}  // namespace
}  // namespace tidewell::cli
