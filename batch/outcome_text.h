#pragma once

// The words for what became of a file: the names a report writes, and those a window shows.

#include <string>

#include "engine/outcome.h"

namespace tidewell {

// The name of an outcome in a report (JSON and CSV): "converted", "not_record_file", ...
const char* OutcomeName(Outcome outcome);

// An outcome as a window's totals show it: "converted", "passed over", ...
const char* OutcomeLabel(Outcome outcome);

// What happened to a file, as its row shows it: the label with the cause where there is one,
// such as "passed over: no signature".
std::string OutcomeDetail(Outcome outcome, Cause cause);

// The reason a row shows where no message gives one (kept, not reached, No to the question);
// empty where the file's message is its reason.
std::string OutcomeReason(Outcome outcome, Cause cause);

}  // namespace tidewell
