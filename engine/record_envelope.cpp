#include "engine/record_envelope.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/record_header.h"

namespace tidewell {

namespace {

// Records read in one piece: 432 KiB for three samples per record.
constexpr std::uint64_t kChunkRecords = 1u << 14;

std::uint32_t Sample(const std::uint8_t* bytes) {
  return bytes[0] | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16;
}

// Folds `count` records into the bounds of one column, channel by channel.
template <int kSamples>
void Fold(const std::uint8_t* records, std::uint64_t count, std::uint32_t* low,
          std::uint32_t* high) {
  for (int c = 0; c < kSamples; ++c) {
    std::uint32_t least = low[c], greatest = high[c];
    const std::uint8_t* at = records + 3 * c;
    for (std::uint64_t r = 0; r < count; ++r, at += 3 * kSamples) {
      const std::uint32_t value = Sample(at);
      least = std::min(least, value);
      greatest = std::max(greatest, value);
    }
    low[c] = least;
    high[c] = greatest;
  }
}

void FoldRecords(int samples, const std::uint8_t* records, std::uint64_t count, std::uint32_t* low,
                 std::uint32_t* high) {
  switch (samples) {
    case 1:
      return Fold<1>(records, count, low, high);
    case 2:
      return Fold<2>(records, count, low, high);
    default:
      return Fold<3>(records, count, low, high);
  }
}

}  // namespace

std::uint64_t FirstRecordOfColumn(int column, std::uint64_t records, int columns) {
  // records * column / columns, without the product that could pass 2^64 for a huge file.
  const auto x = static_cast<std::uint64_t>(column);
  const auto n = static_cast<std::uint64_t>(columns);
  return records / n * x + records % n * x / n;
}

int ComputeEnvelope(const std::string& path, int samples, int width, RecordEnvelope& envelope,
                    platform::System& system) {
  envelope = RecordEnvelope{};
  envelope.samples = std::clamp(samples, 1, 3);
  const int fd = system.Open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fd;
  std::uint64_t size = 0;
  int error = system.FileSize(fd, size);
  const std::uint64_t recordBytes = 3u * static_cast<std::uint64_t>(envelope.samples);
  const std::uint64_t data = size > kHeaderSize ? size - kHeaderSize : 0;
  envelope.records = (data + recordBytes - 1) / recordBytes;
  envelope.columns = static_cast<int>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(width, 1)), envelope.records));
  const std::size_t cells =
      static_cast<std::size_t>(envelope.samples) * static_cast<std::size_t>(envelope.columns);
  envelope.low.assign(cells, std::numeric_limits<std::uint32_t>::max());
  envelope.high.assign(cells, 0);

  std::vector<std::uint8_t> chunk(static_cast<std::size_t>(kChunkRecords * recordBytes));
  std::uint32_t low[3], high[3];
  int column = 0;
  std::uint64_t columnEnd =
      envelope.columns > 0 ? FirstRecordOfColumn(1, envelope.records, envelope.columns) : 0;
  std::fill(low, low + 3, std::numeric_limits<std::uint32_t>::max());
  std::fill(high, high + 3, 0);
  for (std::uint64_t first = 0; error == 0 && first < envelope.records; first += kChunkRecords) {
    const std::uint64_t count = std::min(kChunkRecords, envelope.records - first);
    const std::size_t wanted = static_cast<std::size_t>(count * recordBytes);
    const ssize_t got =
        platform::ReadFully(system, fd, chunk.data(), wanted, kHeaderSize + first * recordBytes);
    if (got < 0) {
      error = static_cast<int>(got);
      break;
    }
    // Bytes the file does not have (a last record cut short) count as zero.
    std::memset(chunk.data() + got, 0, wanted - static_cast<std::size_t>(got));
    for (std::uint64_t record = first; record < first + count;) {
      const std::uint64_t end = std::min(first + count, columnEnd);
      FoldRecords(envelope.samples, chunk.data() + (record - first) * recordBytes, end - record,
                  low, high);
      record = end;
      if (record == columnEnd) {
        for (int c = 0; c < envelope.samples; ++c) {
          const std::size_t at =
              static_cast<std::size_t>(c) * static_cast<std::size_t>(envelope.columns) +
              static_cast<std::size_t>(column);
          envelope.low[at] = low[c];
          envelope.high[at] = high[c];
          envelope.channelLow[c] = column == 0 ? low[c] : std::min(envelope.channelLow[c], low[c]);
          envelope.channelHigh[c] = std::max(envelope.channelHigh[c], high[c]);
        }
        std::fill(low, low + 3, std::numeric_limits<std::uint32_t>::max());
        std::fill(high, high + 3, 0);
        ++column;
        columnEnd = FirstRecordOfColumn(column + 1, envelope.records, envelope.columns);
      }
    }
  }
  system.Close(fd);
  return error;
}

}  // namespace tidewell
