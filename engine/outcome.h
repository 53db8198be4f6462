#pragma once

// How the conversion of one record file ends: its outcome, the cause that kept it from being
// converted, and what its host counts and shows. One value per file, from the engine to the hosts.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/overwrite_policy.h"

namespace tidewell {

// What became of a record file. The order is the order of a report's totals.
enum class Outcome {
  Converted,       // the output is complete and counted
  NotARecordFile,  // no signature, too short, or it cannot be opened: passed over, nothing shown
  Kept,            // its output exists and was kept as it is, without a question
  NotWritten,      // refused, out of memory or the output cannot be opened: the message was shown
  ReadError,       // the record file failed while it was read
  WriteError,      // the destination failed while the output was written
  NotReached,      // the batch ended before its turn, or it was given up at the host's request
  Refused,         // a listed path that is outside the source folder, missing or misnamed
  InvalidTime,     // miniSEED: its stamps are no valid time
};
inline constexpr std::size_t kOutcomeCount = 9;

// What kept a file from being converted; each cause belongs to one outcome (OutcomeOf).
enum class Cause {
  None,
  NoSignature,        // passed over: it does not begin with the signature
  ShorterThanHeader,  // passed over: it has the signature but not the whole header
  CannotOpen,         // passed over: it cannot be opened, or it is not a regular file
  ReadFailed,         // the record file (or an SDS day file) failed while it was read
  WriteFailed,        // the destination failed while the output was written or named
  OutOfMemory,        // not written: no memory for its buffers
  OverwriteRefused,   // not written: No to the overwrite question
  OutputCannotOpen,   // not written: the output cannot be opened for writing
  SameOutput,         // not written: an earlier file of the batch writes the same output name
  InvalidTime,        // miniSEED: the stamps are no valid time
  NotMseed,           // not written: its station or channels give no miniSEED codes
  DayFileConflict,    // not written: a day file holds other samples at a time of this file's
};

// The outcome a cause ends a file with.
constexpr Outcome OutcomeOf(Cause cause) {
  switch (cause) {
    case Cause::None:
      return Outcome::Converted;
    case Cause::NoSignature:
    case Cause::ShorterThanHeader:
    case Cause::CannotOpen:
      return Outcome::NotARecordFile;
    case Cause::ReadFailed:
      return Outcome::ReadError;
    case Cause::WriteFailed:
      return Outcome::WriteError;
    case Cause::InvalidTime:
      return Outcome::InvalidTime;
    case Cause::OutOfMemory:
    case Cause::OverwriteRefused:
    case Cause::OutputCannotOpen:
    case Cause::SameOutput:
    case Cause::NotMseed:
    case Cause::DayFileConflict:
      return Outcome::NotWritten;
  }
  return Outcome::NotWritten;
}

// What a message about a file needs to say. Every member has an initializer, so that a problem is
// made with the members it has alone.
struct Problem {
  Cause cause = Cause::ReadFailed;
  std::string recordFile{};  // the record file being converted
  // WriteFailed, SameOutput, OutputCannotOpen: the output; ReadFailed: the day file that failed
  std::string outputPath{};
  std::string firstRecordFile{};  // SameOutput: the record file of the batch that writes the output
  bool firstKept = false;         // SameOutput: the output was there and is kept for that file
  int error = 0;      // ReadFailed, WriteFailed, OutputCannotOpen: a negative errno value
  std::string why{};  // InvalidTime, NotMseed, DayFileConflict: which field, code or sample
};

// How the conversion of one record file ended: what its host counts, shows and reports.
struct FileResult {
  std::string source;
  std::string output;  // empty when no output name was formed
  Outcome outcome = Outcome::NotReached;
  std::uint64_t records = 0;  // converted: the records written
  std::uint64_t bytes = 0;    // converted: the bytes written
  std::string message;        // the message shown for this file, or why it was passed over
  Cause cause = Cause::None;
  std::vector<std::string> outputs = {};       // SDS: the day files that hold its samples
  std::optional<Problem> problem = {};         // the message the host shows for it, if any
  std::string asked = {};                      // the output the overwrite question was about
  std::optional<OverwriteAnswer> answer = {};  // the reply to that question
  int tailBytes = 0;  // its last record was cut short and had this many bytes
};

// The result of a file that ends for `cause`, with the message's details in `problem`.
inline FileResult Ended(Problem problem) {
  FileResult result;
  result.outcome = OutcomeOf(problem.cause);
  result.cause = problem.cause;
  result.problem = std::move(problem);
  return result;
}

}  // namespace tidewell
