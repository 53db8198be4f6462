#pragma once

// The listing of the record files below a folder, with what each header says.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "batch/file_selection.h"
#include "platform/system.h"

namespace tidewell {

// What the header and the length of a file named like a record file tell about it.
enum class InventoryStatus {
  Ok,           // a record file: its header is read
  NoSignature,  // it does not begin with the signature
  Short,        // it has the signature but is shorter than the header
  Unreadable,   // it cannot be opened or read; the message says why
  SameOutput,   // a record file whose output name an earlier file of the batch has already
};

// The name of a status as the listing prints it: "ok", "no-signature", "short", "unreadable",
// "same-output".
const char* StatusName(InventoryStatus status);

// One line of a listing: a file found below the source folder, described without converting it.
// Filled from the file's RecordFileFacts.
struct InventoryEntry {
  std::string path;       // relative to the source folder
  std::size_t place = 0;  // in the batch's order, from 1
  InventoryStatus status = InventoryStatus::Unreadable;
  std::string message;  // why the file is not ok; empty when it is
  // The rest is known only when the status is ok.
  std::string station;  // as the output name spells it
  std::array<std::uint8_t, 6> stamps = {};
  std::string start;  // the stamps as an ISO 8601 time in UTC; empty when they are no time
  int samples = 0;
  std::uint64_t records = 0;  // a last record cut short counts
  std::string output;         // the text file's path relative to the destination
  // The earlier file of the batch that has the same output name, which the conversion writes
  // from it alone; empty for the others.
  std::string sameOutputAs;

  bool HasHeader() const {
    return status == InventoryStatus::Ok || status == InventoryStatus::SameOutput;
  }
};

// Describes one record file from its header and its length alone. `relativePath` is its path
// below the source folder; `fullPath` the path to open.
InventoryEntry DescribeRecordFile(const std::string& fullPath, const std::string& relativePath,
                                  platform::System& system = platform::RealSystem());

// Lists every file below the source folder named like a record file, in the order a conversion
// takes them, and describes each; a selection gives the files instead of the scan, or keeps some
// of them, as for a conversion. Of the files with one output name (as the system compares names)
// the first in that order keeps it, and each later one is SameOutput. False when the source is
// not a folder.
bool ListRecordFiles(const std::string& sourcePath, std::vector<InventoryEntry>& entries,
                     platform::System& system = platform::RealSystem(),
                     const FileSelection& selection = {});

}  // namespace tidewell
