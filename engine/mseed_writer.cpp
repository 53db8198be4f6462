// The traces of a record file packed into miniSEED records through libmseed.

#include "engine/mseed_writer.h"

#include <libmseed.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/seed_codes.h"
#include "platform/work_pool.h"

namespace tidewell {

namespace {

// Records read and packed in one piece: 1 MiB of samples per channel.
constexpr std::uint64_t kPieceRecords = 1u << 18;
// Pieces read, packed and written together: a channel's next piece can be packed beside
// another's last.
constexpr int kRoundPieces = 2;

}  // namespace

bool MseedRateFits(double rate) {
  std::int16_t factor = 0, multiplier = 0;
  return rate > 0 && ms_genfactmult(rate, &factor, &multiplier) == 0;
}

bool MseedTraces(const MseedOptions& options, const RecordFileFacts& facts,
                 std::vector<TraceCodes>& traces, std::string& why) {
  traces.clear();
  if (!IsSeedCode(facts.station, kStationCodeLength)) {
    why =
        "its station \"" + facts.station + "\" is no station code (1 to 5 ASCII letters or digits)";
    return false;
  }
  const std::vector<std::string> channels =
      options.channels.empty() ? DefaultChannelCodes(options.sampleRate, facts.samples)
                               : options.channels;
  if (channels.size() < static_cast<std::size_t>(facts.samples)) {
    why = "it has " + std::to_string(facts.samples) + " channels and --channels gives " +
          std::to_string(channels.size());
    return false;
  }
  for (int i = 0; i < facts.samples; ++i) {
    traces.push_back(
        {options.network, facts.station, options.location, channels[static_cast<std::size_t>(i)]});
  }
  return true;
}

std::string MseedName(const RecordFileFacts& facts) {
  const std::size_t dot = facts.outputName.rfind('.');
  return facts.outputName.substr(0, dot) + ".mseed";
}

MseedWritten WriteMseed(const RecordReader& reader, std::uint64_t records,
                        const std::vector<TraceCodes>& traces, const MseedOptions& options,
                        std::int64_t start, platform::AtomicFile& output,
                        const std::function<void(std::uint64_t records)>& progress,
                        const std::atomic<bool>& abandon) {
  MseedWritten written;
  const int channels = reader.Facts().samples;
  const auto width = static_cast<std::size_t>(channels);
  const std::uint64_t piece = std::max<std::uint64_t>(1, std::min(records, kPieceRecords));
  const std::uint64_t roundRecords = piece * kRoundPieces;
  std::vector<std::unique_ptr<TracePacker>> packers;
  // Two rounds of input and of records: one round is packed while the round before is written
  // and the round after is read.
  std::vector<std::vector<std::uint8_t>> raw(2 * kRoundPieces);
  // A round's records, piece after piece, each piece channel after channel.
  std::vector<std::string> packedRecords(2 * kRoundPieces * width);
  // The pieces of this round each channel has packed: its next piece waits for them.
  std::unique_ptr<std::atomic<int>[]> packed;
  try {
    for (int c = 0; c < channels; ++c) {
      packers.push_back(std::make_unique<TracePacker>(
          traces[static_cast<std::size_t>(c)], options.sampleRate, start, options.recordLength));
    }
    for (std::vector<std::uint8_t>& bytes : raw) {
      if (!reader.InMemory()) bytes.resize(reader.BufferBytes(piece));
    }
    packed = std::make_unique<std::atomic<int>[]>(width);
  } catch (const std::bad_alloc&) {
    written.error = -ENOMEM;
    return written;
  }

  struct Round {
    std::uint64_t first = 0;
    int pieces = 0;
    const std::uint8_t* in[kRoundPieces] = {};
    std::uint64_t counts[kRoundPieces] = {};
  };
  // Reads the round from record `first` on into input set `set`: 0 or a negative errno value.
  const auto read = [&](std::uint64_t first, std::size_t set, Round& round) {
    round = Round{.first = first};
    for (std::uint64_t from = first; from < records && round.pieces < kRoundPieces;
         from += piece, ++round.pieces) {
      const std::uint64_t count = std::min(piece, records - from);
      std::vector<std::uint8_t>& bytes =
          raw[set * kRoundPieces + static_cast<std::size_t>(round.pieces)];
      round.counts[round.pieces] = count;
      const int error = reader.Read(from, count, bytes.data(), &round.in[round.pieces]);
      if (error < 0) return error;
    }
    return 0;
  };
  // Writes the records of set `set`: 0 or a negative errno value.
  const auto write = [&](std::size_t set, const Round& round) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(round.pieces) * width; ++i) {
      std::string& block = packedRecords[set * kRoundPieces * width + i];
      if (!block.empty()) {
        const int error = output.WriteAt(block.data(), block.size(), written.bytes);
        if (error < 0) return error;
      }
      written.bytes += block.size();
      block.clear();
    }
    return 0;
  };

  const unsigned lanes = std::min(static_cast<unsigned>(channels),
                                  std::max(1u, platform::WorkPool::Shared().Threads()));
  Round rounds[2];
  Round previous;  // the round packed last, not yet written
  written.error = read(0, 0, rounds[0]);
  if (written.error < 0) return written;
  std::size_t set = 0;
  for (std::uint64_t first = 0; first < records; first += roundRecords, set ^= 1) {
    if (abandon.load()) return written;
    const Round& now = rounds[set];
    const std::uint64_t after = first + roundRecords;
    // Task 0 writes the round before, task 1 reads the round after, the others pack this round's
    // pieces of every channel in turn: a lane that takes a channel's next piece before its last
    // is packed waits for it, so three channels keep two cores busy.
    constexpr int kOtherTasks = 2;
    for (std::size_t c = 0; c < width; ++c) packed[c].store(0);
    std::atomic<int> nextTask{0};
    std::atomic<int> packError{0};
    int writeError = 0, readError = 0;
    platform::RunLanes(lanes, [&](unsigned) {
      for (int task; (task = nextTask.fetch_add(1)) < kOtherTasks + now.pieces * channels;) {
        if (task == 0) {
          if (previous.pieces > 0) writeError = write(set ^ 1, previous);
          continue;
        }
        if (task == 1) {
          if (after < records) readError = read(after, set ^ 1, rounds[set ^ 1]);
          continue;
        }
        const int p = (task - kOtherTasks) / channels;
        const auto c = static_cast<std::size_t>((task - kOtherTasks) % channels);
        for (int done = packed[c].load(); done < p; done = packed[c].load()) packed[c].wait(done);
        const auto count = static_cast<std::size_t>(now.counts[p]);
        std::int32_t* room = packers[c]->Room(count);
        if (room == nullptr) {
          packError.store(-ENOMEM);
        } else {
          DecodeChannel(now.in[p], count, channels, static_cast<int>(c), room);
          const bool last = first + static_cast<std::uint64_t>(p) * piece + count == records;
          const int error = packers[c]->Pack(
              count,
              packedRecords[set * kRoundPieces * width + static_cast<std::size_t>(p) * width + c],
              last);
          if (error < 0) packError.store(error);
        }
        packed[c].store(p + 1);
        packed[c].notify_all();
      }
    });
    if (writeError < 0 || packError.load() < 0) {
      written.error = writeError < 0 ? writeError : packError.load();
      written.inWrite = true;
      return written;
    }
    for (int p = 0; p < previous.pieces; ++p) progress(previous.counts[p]);
    if (readError < 0) {
      written.error = readError;
      return written;
    }
    previous = now;
  }
  written.error = write(set ^ 1, previous);
  written.inWrite = written.error < 0;
  if (written.error == 0) {
    for (int p = 0; p < previous.pieces; ++p) progress(previous.counts[p]);
  }
  return written;
}

}  // namespace tidewell
