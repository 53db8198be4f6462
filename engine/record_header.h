#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tidewell {

inline constexpr char kSignature[] = "HEADER1";
inline constexpr std::size_t kSignatureSize = 7;
inline constexpr std::size_t kHeaderSize = 128;

// The header values that name and shape a record file's text output.
struct RecordHeader {
  char szStation[6] = {};
  std::array<std::uint8_t, 6> abStamp = {};
  std::uint8_t bChannels = 0;
};

// True when the bytes begin with the signature "HEADER1".
bool HasSignature(std::span<const std::uint8_t> bytes);

// Parses the header of a record file; takes at least the first 66 bytes.
RecordHeader ParseHeader(std::span<const std::uint8_t> bytes);

// Samples per record: 1 and 2 stand for themselves, every other channel byte means 3.
inline int SamplesPerRecord(std::uint8_t bChannels) {
  return bChannels == 1 ? 1 : bChannels == 2 ? 2 : 3;
}

}  // namespace tidewell
