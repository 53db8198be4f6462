// The traces of a record file packed into miniSEED records through libmseed.

#include "engine/mseed_writer.h"

#include <libmseed.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "engine/seed_codes.h"
#include "platform/work_pool.h"

namespace tidewell {

namespace {

// Records read and packed in one piece: at most 1 MiB of samples per channel, and a file of
// fewer than 2,097,152 records in eight pieces, so that the buffers a job faults in for an
// hourly file are a sixth of the largest.
constexpr std::uint64_t kPieceRecords = 1u << 18;
constexpr std::uint64_t kLeastPieceRecords = 1u << 14;

std::uint64_t PieceRecords(std::uint64_t records) {
  return std::max<std::uint64_t>(
      1,
      std::min(records, std::min(kPieceRecords, std::max(kLeastPieceRecords, (records + 7) / 8))));
}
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
  // Upper case, as the FDSN writes codes: a station "abc" and a station "ABC" are one.
  for (int i = 0; i < facts.samples; ++i) {
    traces.push_back({UpperCaseCode(options.network), UpperCaseCode(facts.station),
                      UpperCaseCode(options.location),
                      UpperCaseCode(channels[static_cast<std::size_t>(i)])});
  }
  return true;
}

std::string MseedName(const RecordFileFacts& facts) {
  const std::size_t dot = facts.outputName.rfind('.');
  return facts.outputName.substr(0, dot) + ".mseed";
}

namespace {

// The rounds of one record file's miniSEED: pieces of records read into one of two input sets,
// packed channel by channel into the records of that set, and written in order.
class MseedRounds {
 public:
  MseedRounds(const RecordReader& reader, std::uint64_t records, platform::AtomicFile& output,
              MseedBuffers& buffers)
      : m_reader(reader),
        m_records(records),
        m_channels(reader.Facts().samples),
        m_width(static_cast<std::size_t>(m_channels)),
        m_piece(PieceRecords(records)),
        m_output(output),
        m_packers(buffers.packers),
        m_raw(buffers.raw),
        m_packedRecords(buffers.packed) {}

  // Takes the packers and buffers, those of the files before again; false when memory is short.
  bool Prepare(const std::vector<TraceCodes>& traces, const MseedOptions& options,
               std::int64_t start) {
    try {
      while (m_packers.size() < m_width) m_packers.push_back(std::make_unique<TracePacker>());
      for (std::size_t c = 0; c < m_width; ++c) {
        m_packers[c]->Begin(traces[c], options.sampleRate, start, options.recordLength);
      }
      m_raw.resize(2 * kRoundPieces);
      // Grown, never shrunk: a buffer already large enough is neither freed nor zeroed again.
      const std::size_t bytes = m_reader.InMemory() ? 0 : m_reader.BufferBytes(m_piece);
      for (std::vector<std::uint8_t>& raw : m_raw) {
        if (raw.size() < bytes) raw.resize(bytes);
      }
      if (m_packedRecords.size() < 2 * kRoundPieces * m_width) {
        m_packedRecords.resize(2 * kRoundPieces * m_width);
      }
      for (std::string& records : m_packedRecords) records.clear();
      m_packed.assign(m_width, 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  MseedWritten Run(const std::function<void(std::uint64_t records)>& progress,
                   const std::atomic<bool>& abandon);

 private:
  struct Round {
    std::uint64_t first = 0;
    int pieces = 0;
    const std::uint8_t* in[kRoundPieces] = {};
    std::uint64_t counts[kRoundPieces] = {};
  };
  // Task 0 writes the round before, task 1 reads the round after, the others pack a round's
  // pieces of every channel in turn.
  static constexpr int kOtherTasks = 2;

  // Reads the round from record `first` on into input set `set`: 0 or a negative errno value.
  int Read(std::uint64_t first, std::size_t set, Round& round);
  // Writes the records of set `set`: 0 or a negative errno value.
  int Write(std::size_t set, const Round& round);
  // Packs piece p of channel c of the round in set `set`, once the channel's piece before it is:
  // 0 or a negative errno value.
  int Pack(std::size_t set, const Round& round, int p, std::size_t c);

  const RecordReader& m_reader;
  const std::uint64_t m_records;
  const int m_channels;
  const std::size_t m_width;
  const std::uint64_t m_piece;
  platform::AtomicFile& m_output;
  std::vector<std::unique_ptr<TracePacker>>& m_packers;
  // Two rounds of input and of records: one round is packed while the round before is written
  // and the round after is read.
  std::vector<std::vector<std::uint8_t>>& m_raw;
  // A round's records, piece after piece, each piece channel after channel.
  std::vector<std::string>& m_packedRecords;
  // The pieces of this round each channel has packed: its next piece waits for them. A lock and
  // a condition rather than an atomic's wait, whose wakeups the Windows runtime can lose.
  std::vector<int> m_packed;
  std::mutex m_packedMutex;  // a leaf
  std::condition_variable m_packedChanged;
  std::uint64_t m_bytes = 0;
};

int MseedRounds::Read(std::uint64_t first, std::size_t set, Round& round) {
  round = Round{.first = first};
  for (std::uint64_t from = first; from < m_records && round.pieces < kRoundPieces;
       from += m_piece, ++round.pieces) {
    const std::uint64_t count = std::min(m_piece, m_records - from);
    std::vector<std::uint8_t>& bytes =
        m_raw[set * kRoundPieces + static_cast<std::size_t>(round.pieces)];
    round.counts[round.pieces] = count;
    const int error = m_reader.Read(from, count, bytes.data(), &round.in[round.pieces]);
    if (error < 0) return error;
  }
  return 0;
}

int MseedRounds::Write(std::size_t set, const Round& round) {
  for (std::size_t i = 0; i < static_cast<std::size_t>(round.pieces) * m_width; ++i) {
    std::string& block = m_packedRecords[set * kRoundPieces * m_width + i];
    if (!block.empty()) {
      const int error = m_output.WriteAt(block.data(), block.size(), m_bytes);
      if (error < 0) return error;
    }
    m_bytes += block.size();
    block.clear();
  }
  return 0;
}

int MseedRounds::Pack(std::size_t set, const Round& round, int p, std::size_t c) {
  {
    std::unique_lock lock(m_packedMutex);
    m_packedChanged.wait(lock, [&] { return m_packed[c] >= p; });
  }
  const auto count = static_cast<std::size_t>(round.counts[p]);
  int error = -ENOMEM;
  if (std::int32_t* room = m_packers[c]->Room(count); room != nullptr) {
    DecodeChannel(round.in[p], count, m_channels, static_cast<int>(c), room);
    const bool last = round.first + static_cast<std::uint64_t>(p) * m_piece + count == m_records;
    error = m_packers[c]->Pack(
        count,
        m_packedRecords[set * kRoundPieces * m_width + static_cast<std::size_t>(p) * m_width + c],
        last);
  }
  {
    std::lock_guard lock(m_packedMutex);
    m_packed[c] = p + 1;
  }
  m_packedChanged.notify_all();
  return error;
}

MseedWritten MseedRounds::Run(const std::function<void(std::uint64_t records)>& progress,
                              const std::atomic<bool>& abandon) {
  MseedWritten written;
  const unsigned lanes = std::min(static_cast<unsigned>(m_channels),
                                  std::max(1u, platform::WorkPool::Shared().Threads()));
  const std::uint64_t roundRecords = m_piece * kRoundPieces;
  Round rounds[2];
  Round previous;  // the round packed last, not yet written
  written.error = Read(0, 0, rounds[0]);
  if (written.error < 0) return written;
  std::size_t set = 0;
  for (std::uint64_t first = 0; first < m_records; first += roundRecords, set ^= 1) {
    if (abandon.load()) return written;
    const Round& now = rounds[set];
    const std::uint64_t after = first + roundRecords;
    // A lane that takes a channel's next piece before its last is packed waits for it, so three
    // channels keep two cores busy.
    std::fill(m_packed.begin(), m_packed.end(), 0);  // no lane runs yet
    std::atomic<int> nextTask{0};
    std::atomic<int> packError{0};
    int writeError = 0, readError = 0;
    platform::RunLanes(lanes, [&](unsigned) {
      for (int task; (task = nextTask.fetch_add(1)) < kOtherTasks + now.pieces * m_channels;) {
        if (task == 0) {
          if (previous.pieces > 0) writeError = Write(set ^ 1, previous);
        } else if (task == 1) {
          if (after < m_records) readError = Read(after, set ^ 1, rounds[set ^ 1]);
        } else {
          const int piece = (task - kOtherTasks) / m_channels;
          const auto channel = static_cast<std::size_t>((task - kOtherTasks) % m_channels);
          if (const int error = Pack(set, now, piece, channel); error < 0) packError.store(error);
        }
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
  written.error = Write(set ^ 1, previous);
  written.inWrite = written.error < 0;
  if (written.error == 0) {
    for (int p = 0; p < previous.pieces; ++p) progress(previous.counts[p]);
  }
  written.bytes = m_bytes;
  return written;
}

}  // namespace

MseedWritten WriteMseed(const RecordReader& reader, std::uint64_t records,
                        const std::vector<TraceCodes>& traces, const MseedOptions& options,
                        std::int64_t start, platform::AtomicFile& output,
                        const std::function<void(std::uint64_t records)>& progress,
                        const std::atomic<bool>& abandon, MseedBuffers& buffers) {
  MseedRounds rounds(reader, records, output, buffers);
  if (!rounds.Prepare(traces, options, start)) return {.error = -ENOMEM};
  return rounds.Run(progress, abandon);
}

}  // namespace tidewell
