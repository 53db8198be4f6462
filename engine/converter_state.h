#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "engine/output_claims.h"

namespace tidewell {

// The answer to the question about an existing output. A Yes holds for the rest of the program's
// life; a No keeps the file and stops the batch, and the next existing output is asked about again.
enum class OverwriteAnswer { NotAsked, Yes, No };

// Everything a batch shares between the dialog, the run controller and the conversion.
// The program keeps exactly one for its whole life.
struct ConverterState {
  std::string szSourcePath;
  std::string szDestinationPath;
  std::vector<std::string> vecFiles;
  std::size_t itFile = 0;  // index into vecFiles while a batch runs
  std::string szCurrentFile;
  int nFilesProcessed = 0;
  int nFilesConverted = 0;
  bool bStop = false;
  OverwriteAnswer nOverwriteAnswer = OverwriteAnswer::NotAsked;
  // The outputs of the batch and the record file each comes from; cleared when a batch starts.
  // Shared by copies of the state, so that converters running side by side see one record.
  std::shared_ptr<OutputClaims> outputClaims = std::make_shared<OutputClaims>();
};

}  // namespace tidewell
