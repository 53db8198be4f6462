/*
 * Turns an outcome, and where it matters its cause, into fixed wording. OutcomeName and
 * OutcomeLabel look at the outcome alone; OutcomeDetail refines two outcomes by cause and takes
 * the label for the rest, and OutcomeReason explains only a few. A new outcome needs a case in
 * both the name and the label switch, or a report says "unknown" and a window shows an empty
 * label.
 */
#include "batch/outcome_text.h"

namespace tidewell {

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Converted:
      return "converted";
    case Outcome::NotARecordFile:
      return "not_record_file";
    case Outcome::Kept:
      return "kept_existing";
    case Outcome::NotWritten:
      return "not_written";
    case Outcome::ReadError:
      return "read_error";
    case Outcome::WriteError:
      return "write_error";
    case Outcome::NotReached:
      return "not_reached";
    case Outcome::Refused:
      return "refused";
    case Outcome::InvalidTime:
      return "invalid_time";
  }
  // The switch has no default, which lets a compiler warn about an outcome without a case; this
  // line still gives such a value a name.
  return "unknown";
}

const char* OutcomeLabel(Outcome outcome) {
  switch (outcome) {
    case Outcome::Converted:
      return "converted";
    case Outcome::NotARecordFile:
      return "passed over";
    case Outcome::Kept:
      return "kept";
    case Outcome::NotWritten:
      return "not written";
    case Outcome::ReadError:
      return "read error";
    case Outcome::WriteError:
      return "write error";
    case Outcome::NotReached:
      return "not reached";
    case Outcome::Refused:
      return "refused";
    case Outcome::InvalidTime:
      return "invalid time";
  }
  return "";
}

std::string OutcomeDetail(Outcome outcome, Cause cause) {
  switch (outcome) {
    case Outcome::NotARecordFile:
      switch (cause) {
        case Cause::NoSignature:
          return "passed over: no signature";
        case Cause::ShorterThanHeader:
          return "passed over: shorter than the header";
        case Cause::CannotOpen:
          return "passed over: cannot be opened";
        // A cause that belongs to another outcome, or none at all, leaves the bare words. They
        // repeat OutcomeLabel's, so the two change together.
        default:
          return "passed over";
      }
    case Outcome::NotWritten:
      switch (cause) {
        case Cause::OverwriteRefused:
          return "not written: overwrite refused";
        case Cause::OutputCannotOpen:
          return "not written: output cannot be opened";
        case Cause::SameOutput:
          return "not written: same output name as an earlier file";
        case Cause::OutOfMemory:
          return "not written: out of memory";
        default:
          return "not written";
      }
    default:
      // The cause is ignored here: a ReadError is "read error" whatever came with it.
      return OutcomeLabel(outcome);
  }
}

std::string OutcomeReason(Outcome outcome, Cause cause) {
  switch (outcome) {
    case Outcome::Kept:
      return "its text file exists and was kept as it is";
    case Outcome::NotReached:
      return "the batch ended before its turn";
    case Outcome::NotWritten:
      // Of the causes of NotWritten only the refusal has a reason here; SameOutput, for one, gives
      // an empty string.
      if (cause == Cause::OverwriteRefused) {
        return "its text file exists, and the answer to replacing it was No";
      }
      return {};
    default:
      return {};
  }
}

}  // namespace tidewell
