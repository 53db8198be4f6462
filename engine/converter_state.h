#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/overwrite_policy.h"

namespace tidewell {

// Everything a batch shares between the dialog and the run controller: its paths, its list and
// place in it, its counts, the stop and the remembered answer. The program keeps exactly one for
// its whole life. The host's step that handles a file writes the counts, the stop and the answer
// from the file's result; a converter is given the paths (ConvertSetup) and reads nothing else.
struct ConverterState {
  std::string szSourcePath;
  std::string szDestinationPath;
  std::vector<std::string> vecFiles;
  std::size_t itFile = 0;     // index into vecFiles while a batch runs
  std::string szCurrentFile;  // the file the dialog shows under way; a converter is given its own
  int nFilesProcessed = 0;
  int nFilesConverted = 0;
  bool bStop = false;
  OverwriteAnswer nOverwriteAnswer = OverwriteAnswer::NotAsked;
};

}  // namespace tidewell
