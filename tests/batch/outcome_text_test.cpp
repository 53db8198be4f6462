/*
 * Checks the words that stand for an outcome: its name in the report, its label, and the detail
 * and reason worked out from outcome and cause together. Both tests walk a table, the first over
 * every outcome, the second over chosen pairs of outcome and cause.
 */
#include "batch/outcome_text.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

namespace tidewell {
namespace {

TEST(OutcomeText, EachOutcomeHasItsReportNameAndItsLabel) {
  const struct {
    Outcome outcome;
    std::string name;
    std::string label;
  } cases[] = {
      {Outcome::Converted, "converted", "converted"},
      {Outcome::NotARecordFile, "not_record_file", "passed over"},
      {Outcome::Kept, "kept_existing", "kept"},
      {Outcome::NotWritten, "not_written", "not written"},
      {Outcome::ReadError, "read_error", "read error"},
      {Outcome::WriteError, "write_error", "write error"},
      {Outcome::NotReached, "not_reached", "not reached"},
      {Outcome::Refused, "refused", "refused"},
      {Outcome::InvalidTime, "invalid_time", "invalid time"},
  };
  // An outcome added without a row here stops the build, so none can go without a tested name and
  // label.
  static_assert(std::size(cases) == kOutcomeCount);
  std::set<std::string> labels;
  for (const auto& c : cases) {
    EXPECT_EQ(OutcomeName(c.outcome), c.name);
    EXPECT_EQ(OutcomeLabel(c.outcome), c.label);
    labels.insert(OutcomeLabel(c.outcome));
  }
  // Labels must differ from each other, as two outcomes with one label could not be told apart by
  // a reader.
  EXPECT_EQ(labels.size(), kOutcomeCount);
}

// A detail is the label, followed by a colon and the cause where the cause has words of its own;
// NotMseed and DayFileConflict have none and leave the bare label. A reason comes back for a
// refused overwrite, a kept file and a file not reached; elsewhere it is empty.
TEST(OutcomeText, TheDetailAndTheReasonNameTheCauseWhereTheOutcomeHasSeveral) {
  const struct {
    Outcome outcome;
    Cause cause;
    std::string detail;
    std::string reason;  // empty: the file's message is its reason
  } cases[] = {
      {Outcome::NotARecordFile, Cause::NoSignature, "passed over: no signature", ""},
      {Outcome::NotARecordFile, Cause::ShorterThanHeader, "passed over: shorter than the header",
       ""},
      {Outcome::NotARecordFile, Cause::CannotOpen, "passed over: cannot be opened", ""},
      {Outcome::NotARecordFile, Cause::None, "passed over", ""},
      {Outcome::NotWritten, Cause::OverwriteRefused, "not written: overwrite refused",
       "its text file exists, and the answer to replacing it was No"},
      {Outcome::NotWritten, Cause::OutputCannotOpen, "not written: output cannot be opened", ""},
      {Outcome::NotWritten, Cause::SameOutput, "not written: same output name as an earlier file",
       ""},
      {Outcome::NotWritten, Cause::OutOfMemory, "not written: out of memory", ""},
      {Outcome::NotWritten, Cause::NotMseed, "not written", ""},
      {Outcome::NotWritten, Cause::DayFileConflict, "not written", ""},
      {Outcome::Kept, Cause::None, "kept", "its text file exists and was kept as it is"},
      {Outcome::NotReached, Cause::None, "not reached", "the batch ended before its turn"},
      {Outcome::Converted, Cause::None, "converted", ""},
      {Outcome::ReadError, Cause::None, "read error", ""},
      {Outcome::InvalidTime, Cause::None, "invalid time", ""},
  };
  for (const auto& c : cases) {
    // The detail is shown on failure to tell which row it was, though rows that share a detail,
    // such as the bare not written, look alike there.
    EXPECT_EQ(OutcomeDetail(c.outcome, c.cause), c.detail) << c.detail;
    EXPECT_EQ(OutcomeReason(c.outcome, c.cause), c.reason) << c.detail;
  }
}

}  // namespace
}  // namespace tidewell
