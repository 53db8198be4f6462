#pragma once

// The record file's layout: its signature, its header and records, and the facts they give.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/system.h"

namespace tidewell {

inline constexpr char kSignature[] = "HEADER1";
inline constexpr std::size_t kSignatureSize = 7;
inline constexpr std::size_t kHeaderSize = 128;

// The six stamp numbers of a header.
using Stamps = std::array<std::uint8_t, 6>;

// What a file named like a record file is, from its first bytes and its length. The conversion,
// the listing, the plot and the report all take a record file's facts from here.
struct RecordFileFacts {
  bool signature = false;       // it begins with "HEADER1"
  std::size_t headerBytes = 0;  // how much of the 128-byte header it has
  std::uint64_t length = 0;     // its length in bytes
  // The rest is known only for a record file; empty or zero otherwise.
  std::string station;  // as the output name spells it: a '/' becomes '_', and so on
  Stamps stamps = {};   // each read as C's atoi reads two bytes, low eight bits kept
  int samples = 0;      // per record: 1 and 2 from the channel byte, 3 for any other
  // The layout of its records: they begin at kHeaderSize, 3 bytes a sample, one after another.
  std::uint64_t records = 0;       // as the text has them: a last record cut short counts
  std::uint64_t wholeRecords = 0;  // the records that have all their bytes
  int tailBytes = 0;               // the bytes of a last record cut short; 0 when there is none
  std::string outputName;          // the text file's name: station, stamps and extension

  int RecordBytes() const { return 3 * samples; }
  bool WholeHeader() const { return headerBytes == kHeaderSize; }
  bool IsRecordFile() const { return signature && WholeHeader(); }
  // Why a file is not a record file: "does not begin with the signature HEADER1" or "shorter
  // than the 128-byte header (N bytes)"; empty for a record file.
  std::string WhyNotRecordFile() const;
};

// The facts of a file from its first bytes (the header, or all of a shorter file) and its length.
RecordFileFacts ExamineRecordFile(std::span<const std::uint8_t> firstBytes, std::uint64_t length);

// Why a file that cannot be opened or read is passed over: the system's reason for the negative
// errno value `error`, or "not a regular file" for a pipe or a device.
std::string CannotReadText(int error);

// The records of a file of `length` bytes with `samples` samples per record; a last record cut
// short counts.
std::uint64_t RecordCount(std::uint64_t length, int samples);

// Where record `record` of a file of `samples` samples per record begins.
inline std::uint64_t RecordOffset(std::uint64_t record, int samples) {
  return kHeaderSize + record * 3u * static_cast<std::uint64_t>(samples);
}

// The stamps as the output name shows them, each as at least two digits: "150327_080509".
std::string StampText(const Stamps& stamps);

}  // namespace tidewell
