/*
 * Checks what the terminal host writes to standard error, the progress bar and problem messages,
 * and how control characters in names are made visible. The host tests pass their calls to a
 * helper that points descriptor 2 at a temporary file while they run, then compare every byte with
 * the expected text. The bar tests therefore pin the order and number of redraws as well as the
 * final state. The name tests call the escaping function directly and need no capture.
 */
#include "cli/terminal_host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

#include "cli/escaped_name.h"

namespace tidewell::cli {
namespace {

// What `run` writes to standard error.
std::string StandardError(const std::function<void()>& run) {
  // Text still buffered from earlier goes to the real standard error; otherwise it would be
  // flushed into the captured text.
  std::fflush(stderr);
  // Redirecting the descriptor, not the stream, also catches output that bypasses stdio.
  const int saved = ::dup(STDERR_FILENO);
  std::FILE* file = std::tmpfile();
  ::dup2(::fileno(file), STDERR_FILENO);
  run();
  // This must come before the descriptor is restored, or text still buffered would miss the file.
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::string text;
  std::rewind(file);
  // An int keeps a 0xFF byte distinct from EOF.
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text += static_cast<char>(c);
  std::fclose(file);
  return text;
}

TEST(TerminalHostTest, BarMovesWithTheRecordsOfTheFileUnderWay) {
  TerminalOptions options;
  options.quiet = true;
  options.progressBar = true;
  TerminalHost host(options);
  const std::string bar = StandardError([&] {
    host.SetFiles(2);
    host.FileStarted("/in/a.r01");
    host.FileProgress("/in/a.r01", 1, 4);
    host.FileProgress("/in/a.r01", 1, 4);  // the same bar again: not drawn twice
    host.FileProgress("/in/a.r01", 2, 4);
    host.FileProgress("/in/a.r01", 4, 4);  // the file's end: its count shows it
    host.FileEnded({"/in/a.r01", "", Outcome::Converted, 0, 0, ""});
  });
  const std::string clear = "\r\033[K";
  // The bar has 24 cells shared by both files: 1/4 of one file is 1/8 of the batch, so 3 cells;
  // 2/4 gives 6, and one finished file gives 12.
  EXPECT_EQ(bar, clear + "[------------------------] 0/2 a.r01" +          //
                     clear + "[###---------------------] 0/2 25% a.r01" +  //
                     clear + "[######------------------] 0/2 50% a.r01" +  //
                     clear + "[############------------] 1/2 a.r01");
}

TEST(TerminalHostTest, BarFollowsOneFileAndShowsEachFilesFirstShare) {
  TerminalOptions options;
  options.quiet = true;
  options.progressBar = true;
  TerminalHost host(options);
  const std::string bar = StandardError([&] {
    host.SetFiles(2);
    host.FileStarted("/in/a.r01");
    host.FileStarted("/in/b.r01");
    host.FileProgress("/in/a.r01", 1, 4);  // a's first share: the bar turns to a
    host.FileProgress("/in/b.r01", 1, 2);  // b's first share: back to b
    host.FileProgress("/in/a.r01", 2, 4);  // not the file the bar follows: not drawn
    host.FileEnded(
        {"/in/b.r01", "", Outcome::Converted, 0, 0, ""});  // a, under way, is followed again
  });
  const std::string clear = "\r\033[K";
  // Shares of all files under way add up: a at 1/4 and b at 1/2 make 0.75 of 2 files, so 9 cells.
  // After b ends, 1 + 0.5 of 2 gives 18, which shows that a's undrawn step to 2/4 was still
  // recorded.
  EXPECT_EQ(bar, clear + "[------------------------] 0/2 a.r01" +          //
                     clear + "[------------------------] 0/2 b.r01" +      //
                     clear + "[###---------------------] 0/2 25% a.r01" +  //
                     clear + "[#########---------------] 0/2 50% b.r01" +  //
                     clear + "[##################------] 1/2 50% a.r01");
}

// The same kinds of calls as in the bar tests must leave standard error empty, a converted file's
// end included.
TEST(TerminalHostTest, NoBarWithoutATerminalToDrawItOn) {
  TerminalHost host(TerminalOptions{"in", "out", true, false, false});
  const std::string bar = StandardError([&] {
    host.SetFiles(2);
    host.FileStarted("/in/a.r01");
    host.FileProgress("/in/a.r01", 1, 4);
    host.FileEnded({"/in/a.r01", "", Outcome::Converted, 0, 0, ""});
  });
  EXPECT_EQ(bar, "");
}

TEST(TerminalHostTest, ProblemsAreLinesOnStandardError) {
  // Errors are negated errno values, and the expected reasons are the system's own English wording
  // for them.
  const struct {
    Problem problem;
    std::string lines;
  } cases[] = {
      {{.cause = Cause::ReadFailed, .recordFile = "/in/a.r15", .error = -EIO},
       "tidewell-cli: Cannot read /in/a.r15: Input/output error.\n"},
      {{.cause = Cause::OutOfMemory}, "tidewell-cli: Out of memory!\n"},
      {{.cause = Cause::SameOutput,
        .recordFile = "/in/b.r15",
        .outputPath = "/out/A.A27",
        .firstRecordFile = "/in/a.r15"},
       "tidewell-cli: The filename: /out/A.A27 is written from /in/a.r15 in this batch.\n"
       "tidewell-cli: /in/b.r15 gives the same name and is not converted.\n"},
      // The dialog's text, then which output and why; each line begins with the program's name.
      {{.cause = Cause::OutputCannotOpen, .outputPath = "/out/A.A27", .error = -EACCES},
       "tidewell-cli: File cannot be opened!\ntidewell-cli: /out/A.A27: Permission denied\n"},
  };
  // One host serves every case, so a report must not depend on those before it.
  TerminalHost host(TerminalOptions{"in", "out"});
  for (const auto& c : cases) {
    EXPECT_EQ(StandardError([&] { host.ReportProblem(c.problem); }), c.lines);
  }
}

TEST(EscapedNameTest, ControlsAreEscapedAndTheRestStays) {
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"plain/caf\xC3\xA9 \xE6\x97\xA5.r01", "plain/caf\xC3\xA9 \xE6\x97\xA5.r01"},
      {"evil\033]0;owned\a.r01", "evil\\e]0;owned\\a.r01"},
      {"\b\t\n\v\f\r", "\\b\\t\\n\\v\\f\\r"},
      {std::string("\0\x01\x1f\x7f", 4), "\\x00\\x01\\x1f\\x7f"},
      {"back\\slash", "back\\\\slash"},  // so that an escape in a name is told from one made here
      {"\xC2\x80\xC2\x9B[2J\xC2\x9F", "\\u0080\\u009b[2J\\u009f"},  // C1, CSI among them
      {"\xC2\xA0\xC2\xBF", "\xC2\xA0\xC2\xBF"},                     // past C1: printable
      {"a\xE2\x80\xA8"
       "b\xE2\x80\xA9"
       "c\xE2\x80\xA7",
       "a\\u2028b\\u2029c\xE2\x80\xA7"},
      {"latin1 caf\xE9, lone \x9B, cut \xE2\x80", "latin1 caf\\xe9, lone \\x9b, cut \\xe2\\x80"},
      {"\xC0\xAF\xED\xA0\x80", "\\xc0\\xaf\\xed\\xa0\\x80"},  // overlong, surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(EscapedName(c.name), c.shown) << c.shown;
}

}  // namespace
}  // namespace tidewell::cli
