#pragma once

// The record files below a folder, found by their names.

#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"

namespace tidewell {

// True when a file name marks a record file: the text after its last point (or the whole name)
// begins with "r" or "R" and two decimal digits.
bool IsRecordFileName(std::string_view name);

// Appends to list the path of every record file in strFolder, and with bRecurse in every folder
// below it, depth first in the file system's own order. Names beginning with a point are passed
// over; a folder already being walked is not entered again. Returns 0.
int ScanFolder(std::vector<std::string>& list, const std::string& strFolder, bool bRecurse,
               platform::System& system = platform::RealSystem());

// A folder whose entries the scan could not read, and the system's reason (a negative errno
// value): the record files below it, if any, are not in the list.
struct UnsearchedFolder {
  std::string path;
  int error = 0;
};

// ScanFolder, which also appends to unsearched every folder it met but could not search: one
// that cannot be listed, or whose path is too long to be looked at. ScanFolder itself says
// nothing of them, as the dialog's scan never has.
int ScanFolder(std::vector<std::string>& list, const std::string& strFolder, bool bRecurse,
               platform::System& system, std::vector<UnsearchedFolder>& unsearched);

// Appends the path of every file below folder, whatever its name, walked as ScanFolder walks:
// names beginning with a point passed over, links followed, no folder entered twice on one way
// down.
void ScanEveryFile(std::vector<std::string>& list, const std::string& folder,
                   platform::System& system = platform::RealSystem());

}  // namespace tidewell
