#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "engine/output_claims.h"
#include "engine/overwrite_policy.h"

namespace tidewell {

// Everything a batch shares between the dialog, the run controller and the conversion.
// The program keeps exactly one for its whole life.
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
  // The outputs of the batch and the record file each comes from; cleared when a batch starts.
  // Shared by copies of the state, so that converters running side by side see one record.
  std::shared_ptr<OutputClaims> outputClaims = std::make_shared<OutputClaims>();
};

}  // namespace tidewell
