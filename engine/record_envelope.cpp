// The envelope of a record file's samples, folded column by column on one or more lanes.

#include "engine/record_envelope.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "engine/record_file.h"
#include "engine/record_reader.h"
#include "platform/work_pool.h"

namespace tidewell {

namespace {

// Records read in one piece: 432 KiB for three samples per record.
constexpr std::uint64_t kChunkRecords = 1u << 14;
// From this many records on, two lanes share the work.
constexpr std::uint64_t kTwoLaneRecords = 1u << 18;

// Folds `count` records into the bounds of one column, record after record.
template <std::size_t kSamples>
void Fold(const std::uint8_t* records, std::uint64_t count, std::uint32_t* low,
          std::uint32_t* high) {
  std::uint32_t least[kSamples], greatest[kSamples];
  for (std::size_t c = 0; c < kSamples; ++c) {
    least[c] = low[c];
    greatest[c] = high[c];
  }
  for (std::uint64_t r = 0; r < count; ++r, records += 3 * kSamples) {
    for (std::size_t c = 0; c < kSamples; ++c) {
      const std::uint32_t value = Sample24(records + 3 * c);
      least[c] = std::min(least[c], value);
      greatest[c] = std::max(greatest[c], value);
    }
  }
  for (std::size_t c = 0; c < kSamples; ++c) {
    low[c] = least[c];
    high[c] = greatest[c];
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

namespace {

// One lane's share of a file: the columns from `first` up to `end`, and its bounds per channel.
struct Lane {
  int first = 0;
  int end = 0;
  std::uint32_t low[3] = {};
  std::uint32_t high[3] = {};
  int error = 0;
};

// Reads the records of a lane's columns chunk by chunk and folds each column's records.
void FoldLane(const RecordReader& reader, RecordEnvelope& envelope, Lane& lane) {
  const std::uint64_t recordBytes = 3u * static_cast<std::uint64_t>(envelope.samples);
  const std::uint64_t begin = FirstRecordOfColumn(lane.first, envelope.records, envelope.columns);
  const std::uint64_t stop = FirstRecordOfColumn(lane.end, envelope.records, envelope.columns);
  std::fill(lane.low, lane.low + 3, std::numeric_limits<std::uint32_t>::max());
  std::fill(lane.high, lane.high + 3, 0);
  std::vector<std::uint8_t> chunk(reader.InMemory() ? 0 : reader.BufferBytes(kChunkRecords));
  std::uint32_t low[3], high[3];
  std::fill(low, low + 3, std::numeric_limits<std::uint32_t>::max());
  std::fill(high, high + 3, 0);
  int column = lane.first;
  std::uint64_t columnEnd = FirstRecordOfColumn(column + 1, envelope.records, envelope.columns);
  for (std::uint64_t first = begin; first < stop; first += kChunkRecords) {
    const std::uint64_t count = std::min(kChunkRecords, stop - first);
    const std::uint8_t* records = nullptr;
    if (const int error = reader.Read(first, count, chunk.data(), &records); error < 0) {
      lane.error = error;
      return;
    }
    for (std::uint64_t record = first; record < first + count;) {
      const std::uint64_t end = std::min(first + count, columnEnd);
      FoldRecords(envelope.samples, records + (record - first) * recordBytes, end - record, low,
                  high);
      record = end;
      if (record < columnEnd) continue;
      for (int c = 0; c < envelope.samples; ++c) {
        const std::size_t at =
            static_cast<std::size_t>(c) * static_cast<std::size_t>(envelope.columns) +
            static_cast<std::size_t>(column);
        envelope.low[at] = low[c];
        envelope.high[at] = high[c];
        lane.low[c] = std::min(lane.low[c], low[c]);
        lane.high[c] = std::max(lane.high[c], high[c]);
      }
      std::fill(low, low + 3, std::numeric_limits<std::uint32_t>::max());
      std::fill(high, high + 3, 0);
      ++column;
      columnEnd = FirstRecordOfColumn(column + 1, envelope.records, envelope.columns);
    }
  }
}

}  // namespace

int ComputeEnvelope(const std::string& path, int samples, int width, RecordEnvelope& envelope,
                    platform::System& system) {
  envelope = RecordEnvelope{};
  std::uint8_t head[kHeaderSize + kRecordSlack];
  OpenedRecordFile opened = OpenRecordFile(system, path, head);
  if (opened.cause == Cause::CannotOpen || opened.cause == Cause::ReadFailed) {
    return opened.error < 0 ? opened.error : -ENOENT;
  }
  // Drawn as the header says, whatever the caller took it for.
  RecordFileFacts& facts = opened.facts;
  if (facts.IsRecordFile()) {
    facts.samples = std::clamp(samples, 1, 3);
    facts.records = RecordCount(facts.length, facts.samples);
  } else {
    facts.samples = std::clamp(samples, 1, 3);
    facts.records = 0;
  }
  envelope.samples = facts.samples;
  envelope.records = facts.records;
  envelope.columns = static_cast<int>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(width, 1)), envelope.records));
  const std::size_t cells =
      static_cast<std::size_t>(envelope.samples) * static_cast<std::size_t>(envelope.columns);
  envelope.low.assign(cells, 0);
  envelope.high.assign(cells, 0);
  struct Closer {
    platform::System& system;
    int fd;
    ~Closer() {
      if (fd >= 0) system.Close(fd);
    }
  } closer{system, opened.fd};
  if (envelope.records == 0) return 0;
  const RecordReader reader =
      opened.whole ? RecordReader(head, facts) : RecordReader(system, opened.fd, facts);

  // A big file is shared by two lanes, each with columns of its own to fill.
  const bool twoLanes = envelope.records >= kTwoLaneRecords && envelope.columns >= 2 &&
                        platform::WorkPool::Shared().Threads() > 1;
  Lane lanes[2];
  lanes[0].end = twoLanes ? envelope.columns / 2 : envelope.columns;
  lanes[1].first = lanes[0].end;
  lanes[1].end = envelope.columns;
  platform::RunLanes(twoLanes ? 2 : 1,
                     [&](unsigned lane) { FoldLane(reader, envelope, lanes[lane]); });

  for (const Lane& lane : lanes) {
    if (lane.error < 0) return lane.error;
  }
  if (envelope.records > 0) {
    for (int c = 0; c < envelope.samples; ++c) {
      const bool second = lanes[1].first < lanes[1].end;
      envelope.channelLow[c] =
          second ? std::min(lanes[0].low[c], lanes[1].low[c]) : lanes[0].low[c];
      envelope.channelHigh[c] =
          second ? std::max(lanes[0].high[c], lanes[1].high[c]) : lanes[0].high[c];
    }
  }
  return 0;
}

}  // namespace tidewell
