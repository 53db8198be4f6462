// A record file's facts from its first bytes and its length, or from its header read alone.

#include "engine/record_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/path.h"

namespace tidewell {

namespace {

constexpr std::size_t kStationOffset = 8;
constexpr std::size_t kStationSize = 5;
constexpr std::size_t kChannelsOffset = 65;
constexpr std::size_t kStampOffsets[6] = {27, 29, 31, 34, 36, 38};

}  // namespace

std::string RecordFileFacts::WhyNotRecordFile() const {
  if (!signature) return length == 0 ? "is empty" : "does not begin with the signature HEADER1";
  // The signature alone is seven bytes: never a single one.
  if (!WholeHeader()) {
    return "shorter than the 128-byte header (" + std::to_string(headerBytes) + " bytes)";
  }
  return {};
}

RecordFileFacts ExamineRecordFile(std::span<const std::uint8_t> firstBytes, std::uint64_t length) {
  RecordFileFacts facts;
  facts.length = length;
  facts.headerBytes = std::min(firstBytes.size(), kHeaderSize);
  facts.signature = firstBytes.size() >= kSignatureSize &&
                    std::memcmp(firstBytes.data(), kSignature, kSignatureSize) == 0;
  if (!facts.IsRecordFile()) return facts;

  for (std::size_t i = 0; i < facts.stamps.size(); ++i) {
    const char field[3] = {static_cast<char>(firstBytes[kStampOffsets[i]]),
                           static_cast<char>(firstBytes[kStampOffsets[i] + 1]), '\0'};
    // atoi's own rules (spaces, one sign, stop at a non-digit); the low eight bits are kept.
    facts.stamps[i] = static_cast<std::uint8_t>(std::atoi(field));
  }
  const std::uint8_t channels = firstBytes[kChannelsOffset];
  facts.samples = channels == 1 ? 1 : channels == 2 ? 2 : 3;
  facts.records = RecordCount(length, facts.samples);
  const std::uint64_t data = length > kHeaderSize ? length - kHeaderSize : 0;
  facts.wholeRecords = data / static_cast<std::uint64_t>(facts.RecordBytes());
  facts.tailBytes = static_cast<int>(data % static_cast<std::uint64_t>(facts.RecordBytes()));

  // The station ends early at a zero byte.
  const auto station = firstBytes.subspan(kStationOffset, kStationSize);
  facts.station.assign(station.begin(), std::find(station.begin(), station.end(), 0));
  // The station comes from the file: a separator in it must not lead out of the folder, nor a
  // byte the system forbids in names keep the text from being written.
  platform::MakeNameSafe(facts.station);
  char extension[8];
  std::snprintf(extension, sizeof extension, ".A%02d", facts.stamps[2]);
  facts.outputName = facts.station + "_" + StampText(facts.stamps) + extension;
  return facts;
}

std::string CannotReadText(int error) {
  return error == -ESPIPE ? "not a regular file" : platform::ErrorText(error);
}

std::uint64_t RecordCount(std::uint64_t length, int samples) {
  const std::uint64_t recordBytes = 3u * static_cast<std::uint64_t>(samples);
  const std::uint64_t data = length > kHeaderSize ? length - kHeaderSize : 0;
  return (data + recordBytes - 1) / recordBytes;
}

std::string StampText(const Stamps& stamps) {
  const auto& s = stamps;
  char text[32];
  std::snprintf(text, sizeof text, "%02d%02d%02d_%02d%02d%02d", s[0], s[1], s[2], s[3], s[4], s[5]);
  return text;
}

}  // namespace tidewell
