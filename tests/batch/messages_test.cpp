/*
 * Pins the exact wording of the batch's messages. A Problem goes through ProblemText for the text
 * and through ReportMessage for the report; in these cases the two differ only where the text
 * names neither the path nor the system's error.
 */
#include "batch/messages.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace tidewell {
namespace {

TEST(MessagesTest, EachProblemHasItsTextAndItsReportMessage) {
  const struct {
    // The error is a negated errno value, and its system text goes into the message: -EACCES gives
    // "Permission denied".
    Problem problem;
    std::string text;
    std::string reported;  // when it differs from text
  } cases[] = {
      {{.cause = Cause::ReadFailed, .recordFile = "/in/a.r15", .error = -EIO},
       "Cannot read /in/a.r15: Input/output error.",
       ""},
      {{.cause = Cause::WriteFailed,
        .recordFile = "/in/a.r15",
        .outputPath = "/out/A.A27",
        .error = -ENOSPC},
       "Cannot write /out/A.A27: No space left on device.",
       ""},
      {{.cause = Cause::OutOfMemory, .recordFile = "/in/a.r15"}, "Out of memory!", ""},
      {{.cause = Cause::SameOutput,
        .recordFile = "/in/b.r15",
        .outputPath = "/out/A.A27",
        .firstRecordFile = "/in/a.r15"},
       "The filename: /out/A.A27 is written from /in/a.r15 in this batch.\r\n"
       "/in/b.r15 gives the same name and is not converted.",
       ""},
      {{.cause = Cause::OutputCannotOpen,
        .recordFile = "/in/a.r15",
        .outputPath = "/out/A.A27",
        .error = -EACCES},
       "File cannot be opened!",
       "File cannot be opened! /out/A.A27: Permission denied"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProblemText(c.problem), c.text);
    EXPECT_EQ(ReportMessage(c.problem), c.reported.empty() ? c.text : c.reported);
  }
  // The first source comes before the later one in the arguments. The index 3 means the SameOutput
  // case, so the order of the table matters.
  EXPECT_EQ(SameOutputText("/out/A.A27", "/in/a.r15", "/in/b.r15"), ProblemText(cases[3].problem));
}

TEST(MessagesTest, OverwriteQuestionKeepsItsWordsToTheLetter) {
  // Compared byte for byte, CR LF included.
  EXPECT_EQ(OverwriteQuestion("/out/site4/ST001_150327_080509.A27"),
            "The filename: /out/site4/ST001_150327_080509.A27 already exists.\r\n"
            "Do you want to ovewrite the existing file every time?");
}

}  // namespace
}  // namespace tidewell
