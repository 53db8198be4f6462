#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "engine/output_claims.h"

namespace tidewell {

// Message-box answers and types, with the values the program has always used.
inline constexpr int IDOK = 1;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
inline constexpr unsigned MB_OK = 0x00;
inline constexpr unsigned MB_ICONHAND = 0x10;
inline constexpr unsigned MB_YESNO_EXCLAMATION = 0x34;

// Identifiers of the main dialog's controls.
inline constexpr int IDC_SOURCE_PATH = 1000;
inline constexpr int IDC_BROWSE_SOURCE = 1001;
inline constexpr int IDC_DEST_PATH = 1002;
inline constexpr int IDC_BROWSE_DEST = 1003;
inline constexpr int IDC_STATUS = 1004;
inline constexpr int IDC_PROGRESS = 1005;
inline constexpr int IDC_CURRENT_FILE = 1006;
inline constexpr int IDC_START = 1007;
inline constexpr int IDC_STOP = 1008;
inline constexpr int IDC_VIEW_REPORT = 1009;
inline constexpr int IDC_EXIT = 1010;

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
  int nOverwriteAnswer = -1;  // IDYES holds for the rest of the program's life
  // The outputs of the batch and the record file each comes from; cleared when a batch starts.
  // Shared by copies of the state, so that converters running side by side see one record.
  std::shared_ptr<OutputClaims> outputClaims = std::make_shared<OutputClaims>();
};

}  // namespace tidewell
