#pragma once

// What became of one record file of a batch, as its conversion ends it and its report tells it.

#include <cstddef>

namespace tidewell {

// What became of a record file. The order is the order of a report's totals.
enum class Outcome {
  Converted,       // the text file is complete and counted
  NotARecordFile,  // no signature, too short, or it cannot be opened: passed over, nothing shown
  Kept,            // its output exists and was kept as it is, without a question
  NotWritten,      // refused, out of memory or the output cannot be opened: the message was shown
  ReadError,       // the record file failed while it was read
  WriteError,      // the destination failed while the text was written
  NotReached,      // the batch ended before its turn, or it was given up at the host's request
  Refused,         // a listed path that is outside the source folder, missing or misnamed
  InvalidTime,     // miniSEED: its stamps are no valid time
};
inline constexpr std::size_t kOutcomeCount = 9;

// Which of its outcome's causes kept a file from being converted, where the outcome has several.
enum class Cause {
  None,
  NoSignature,        // passed over: it does not begin with the signature
  ShorterThanHeader,  // passed over: it has the signature but not the whole header
  CannotOpen,         // passed over: it cannot be opened, or it is not a regular file
  OverwriteRefused,   // not written: No to the overwrite question
  OutputCannotOpen,   // not written: the output cannot be opened for writing
  SameOutput,         // not written: an earlier file of the batch writes the same output name
  OutOfMemory,        // not written: no memory for its buffers
  NotMseed,           // not written: its station or channels give no miniSEED codes
  DayFileConflict,    // not written: a day file holds other samples at a time of this file's
};

}  // namespace tidewell
