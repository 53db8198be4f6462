/*
 * Compares the leading signature only when enough bytes are there, and copies the header's fields
 * from fixed offsets; ParseHeader indexes without a length check, so its span must already reach
 * the channel byte at offset 65.
 */
#include "engine/record_header.h"

#include <cstdlib>
#include <cstring>

namespace tidewell {

namespace {

constexpr std::size_t kStationOffset = 8;
constexpr std::size_t kStationSize = 5;
constexpr std::size_t kChannelsOffset = 65;
constexpr std::size_t kStampOffsets[6] = {27, 29, 31, 34, 36, 38};

}  // namespace

bool HasSignature(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= kSignatureSize &&
         std::memcmp(bytes.data(), kSignature, kSignatureSize) == 0;
}

RecordHeader ParseHeader(std::span<const std::uint8_t> bytes) {
  RecordHeader header;
  header.bChannels = bytes[kChannelsOffset];
  for (std::size_t i = 0; i < header.abStamp.size(); ++i) {
    // The added zero ends the text for atoi: "07" gives 7, while "-1" gives -1, kept as 255.
    char abTemp[3] = {static_cast<char>(bytes[kStampOffsets[i]]),
                      static_cast<char>(bytes[kStampOffsets[i] + 1]), '\0'};
    // atoi's own rules (spaces, one sign, stop at a non-digit); the low eight bits are kept.
    header.abStamp[i] = static_cast<std::uint8_t>(std::atoi(abTemp));
  }
  // A zero among the five bytes ends the string early.
  std::memcpy(header.szStation, bytes.data() + kStationOffset, kStationSize);
  header.szStation[kStationSize] = '\0';
  return header;
}

}  // namespace tidewell
