#pragma once

// The rule for an output that exists already: a Yes holds for every later file for the program's
// life, a No keeps the file and ends the batch, and keep-existing keeps it without a question.

#include "platform/output_file.h"

namespace tidewell {

// The answer to the question about an existing output, as it stands for the files to come.
enum class OverwriteAnswer { NotAsked, Yes, No };

// What is done about what stands under an output's name.
enum class OverwriteStep {
  Write,  // nothing there, a Yes stands, or it cannot be read (written over, or found unwritable)
  Ask,    // the host is asked, and its reply given to Reply
  Keep,   // kept as it is, without a question
};

struct OverwritePolicy {
  bool keepExisting = false;

  // The step for an output whose name finds `access`, with `answer` standing.
  OverwriteStep StepFor(OverwriteAnswer answer, platform::OutputAccess access) const;
  // The answer that stands after the host's reply.
  static OverwriteAnswer Reply(bool yes) {
    return yes ? OverwriteAnswer::Yes : OverwriteAnswer::No;
  }
  // A No keeps the file and ends the batch.
  static bool EndsBatch(OverwriteAnswer answer) { return answer == OverwriteAnswer::No; }
  // Within a batch, the files under way that ask while a reply is given take that reply: true
  // while none is given and the host is to be asked.
  static bool BatchAsksHost(OverwriteAnswer answer) { return answer == OverwriteAnswer::NotAsked; }
};

}  // namespace tidewell
