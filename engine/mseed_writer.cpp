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
// Bytes past the records of a piece that a last record cut short may need as zeros.
constexpr std::size_t kPieceSlack = 16;

void CopyCode(char (&field)[11], const std::string& code) {
  std::snprintf(field, sizeof field, "%s", code.c_str());
}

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

void ChannelSamples(const std::uint8_t* records, std::size_t count, int samples, int channel,
                    std::int32_t* out) {
  const std::size_t step = 3 * static_cast<std::size_t>(samples);
  const std::uint8_t* in = records + 3 * channel;
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Four bytes a load but for the last sample: a record's sample is never the file's end.
    for (; i + 1 < count; ++i, in += step) {
      std::uint32_t word = 0;
      std::memcpy(&word, in, sizeof word);
      out[i] = static_cast<std::int32_t>(word & 0xFFFFFFu);
    }
  }
  for (; i < count; ++i, in += step) {
    out[i] = static_cast<std::int32_t>(in[0] | in[1] << 8 | in[2] << 16);
  }
}

namespace {

// The most samples a Steim-2 frame of 64 bytes holds.
constexpr std::size_t kSteim2FrameSamples = 105;

void PutBig16(std::uint8_t* at, unsigned value) {
  at[0] = static_cast<std::uint8_t>(value >> 8);
  at[1] = static_cast<std::uint8_t>(value);
}

void PutBig32(std::uint8_t* at, std::uint32_t value) {
  if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap32(value);
  std::memcpy(at, &value, sizeof value);
}

// The bits a two's-complement field needs to hold value.
int SignedBits(std::int32_t value) {
  const auto magnitude = static_cast<std::uint32_t>(value ^ (value >> 31));
  return 33 - std::countl_zero(magnitude);
}

// The ways to pack differences into a word, by how many: field width, the word's own two-bit
// code (Steim-2's dnib) and its two-bit code among the frame's nibbles.
struct WordShape {
  int bits;
  std::uint32_t dnib;
  std::uint32_t nibble;
};
constexpr WordShape kShapes[8] = {{0, 0, 0}, {30, 1, 2}, {15, 2, 2}, {10, 3, 2},
                                  {8, 0, 1}, {6, 0, 3},  {5, 1, 3},  {4, 2, 3}};

}  // namespace

int EncodeSteim2(const std::int32_t* samples, std::size_t count, std::uint8_t* out, int bytes,
                 std::int32_t first) {
  if (count == 0) return 0;
  const int frames = bytes / 64;
  // Differences wrap as libmseed's int32_t arithmetic does.
  const auto difference = [&](std::size_t i) {
    return i == 0 ? first
                  : static_cast<std::int32_t>(static_cast<std::uint32_t>(samples[i]) -
                                              static_cast<std::uint32_t>(samples[i - 1]));
  };
  std::size_t done = 0;
  int frame = 0;
  for (; frame < frames && done < count; ++frame) {
    std::uint8_t* words = out + 64 * frame;
    std::uint32_t nibbles = 0;
    int word = 1;
    if (frame == 0) {
      PutBig32(words + 4, static_cast<std::uint32_t>(samples[0]));
      word = 3;
    }
    for (; word < 16 && done < count; ++word) {
      if (done > 0) {
        // Runs of single differences of 30 bits, the words of samples that wander widely, in a
        // tight loop: each takes one sample and the nibble 2.
        const int from = word;
        const int stop = static_cast<int>(
            std::min<std::size_t>(16, static_cast<std::size_t>(word) + (count - done)));
        for (; word < stop; ++word, ++done) {
          const std::uint32_t wide = static_cast<std::uint32_t>(samples[done]) -
                                     static_cast<std::uint32_t>(samples[done - 1]);
          if (wide + 0x4000u < 0x8000u || wide + 0x20000000u >= 0x40000000u) break;
          PutBig32(words + 4 * word, 1u << 30 | (wide & 0x3FFFFFFFu));
        }
        nibbles |= 0xAAAAAAAAu & ((1u << (32 - 2 * from)) - 1) &
                   ~(word == 16 ? 0u : (1u << (32 - 2 * word)) - 1);
        if (word == 16 || done == count) break;
      }
      // Greedy as libmseed: the most differences, up to 7, whose widest fits their field.
      std::int32_t diffs[7];
      diffs[0] = difference(done);
      if (static_cast<std::uint32_t>(diffs[0]) + 0x4000u >= 0x8000u) {
        // One difference of 30 bits: the usual word of samples that wander widely.
        if (static_cast<std::uint32_t>(diffs[0]) + 0x20000000u >= 0x40000000u) return -1;
        PutBig32(words + 4 * word, 1u << 30 | (static_cast<std::uint32_t>(diffs[0]) & 0x3FFFFFFFu));
        nibbles |= 2u << (30 - 2 * word);
        ++done;
        continue;
      }
      int widest = SignedBits(diffs[0]);
      const std::size_t ahead = std::min<std::size_t>(7, count - done);
      std::size_t take = 1;
      static constexpr int kLimit[8] = {0, 30, 15, 10, 8, 6, 5, 4};
      // The limits fall as the run grows: the first run too wide ends the search.
      for (std::size_t k = 2; k <= ahead; ++k) {
        diffs[k - 1] = difference(done + k - 1);
        widest = std::max(widest, SignedBits(diffs[k - 1]));
        if (widest > kLimit[k]) break;
        take = k;
      }
      const WordShape shape = kShapes[take];
      const std::uint32_t mask = (1u << shape.bits) - 1;
      std::uint32_t value = shape.dnib << 30;
      for (std::size_t i = 0; i < take; ++i) {
        value |= (static_cast<std::uint32_t>(diffs[i]) & mask)
                 << (shape.bits * static_cast<int>(take - 1 - i));
      }
      PutBig32(words + 4 * word, value);
      nibbles |= shape.nibble << (30 - 2 * word);
      done += take;
    }
    // Words the samples did not reach stay zero.
    std::memset(words + 4 * word, 0, static_cast<std::size_t>(64 - 4 * word));
    PutBig32(words, nibbles);
  }
  PutBig32(out + 8, static_cast<std::uint32_t>(samples[done - 1]));
  std::memset(out + 64 * frame, 0, static_cast<std::size_t>(bytes - 64 * frame));
  return static_cast<int>(done);
}

struct TracePacker::Trace {
  MSRecord* record = nullptr;  // the template of the records' headers
  int recordLength = 4096;
  double rate = 0;
  hptime_t start = 0;  // the time of samples[0]
  std::unique_ptr<std::int32_t[]> samples;
  std::size_t capacity = 0;
  std::size_t held = 0;  // samples kept for the next Pack, then those given to Room
  std::int32_t lastPacked = 0;
  bool history = false;  // a sample was packed: the next record's first difference is a real one
  std::vector<std::uint8_t> bytes;
};

TracePacker::TracePacker(const TraceCodes& codes, double rate, std::int64_t start, int recordLength)
    : m_trace(std::make_unique<Trace>()) {
  m_trace->recordLength = recordLength;
  m_trace->rate = rate;
  m_trace->start = start;
  MSRecord* record = m_trace->record = msr_init(nullptr);
  if (record == nullptr) return;
  CopyCode(record->network, codes.network);
  CopyCode(record->station, codes.station);
  CopyCode(record->location, codes.location);
  CopyCode(record->channel, codes.channel);
  record->dataquality = 'D';
  record->reclen = recordLength;
  record->encoding = DE_STEIM2;
  record->byteorder = 1;
  record->sampletype = 'i';
  record->samprate = rate;
  // msr_pack adds the same blank blockette 1000, filled in as the header is packed.
  struct blkt_1000_s blockette {};
  if (msr_addblockette(record, reinterpret_cast<char*>(&blockette), sizeof blockette, 1000, 0) ==
      nullptr) {
    msr_free(&m_trace->record);
  }
}

TracePacker::~TracePacker() {
  if (m_trace->record != nullptr) msr_free(&m_trace->record);
}

std::int32_t* TracePacker::Room(std::size_t count) {
  Trace& trace = *m_trace;
  if (trace.held + count > trace.capacity) {
    const std::size_t capacity = std::max(trace.held + count, 2 * trace.capacity);
    std::unique_ptr<std::int32_t[]> grown(new (std::nothrow) std::int32_t[capacity]);
    if (grown == nullptr) return nullptr;
    if (trace.held > 0) std::memcpy(grown.get(), trace.samples.get(), trace.held * 4);
    trace.samples = std::move(grown);
    trace.capacity = capacity;
  }
  return trace.samples.get() + trace.held;
}

int TracePacker::Add(std::span<const std::int32_t> samples, std::string& out, bool last) {
  std::int32_t* room = Room(samples.size());
  if (room == nullptr) return -ENOMEM;
  if (!samples.empty()) std::memcpy(room, samples.data(), samples.size() * sizeof(std::int32_t));
  return Pack(samples.size(), out, last);
}

int TracePacker::Pack(std::size_t count, std::string& out, bool last) {
  Trace& trace = *m_trace;
  MSRecord* record = trace.record;
  if (record == nullptr) return -ENOMEM;
  trace.held += count;
  if (trace.held == 0) return 0;
  const auto length = static_cast<std::size_t>(trace.recordLength);
  if (trace.bytes.size() != length) trace.bytes.assign(length, 0);
  std::uint8_t* bytes = trace.bytes.data();
  // As msr_pack: one header for the records of this call, its sequence and time updated.
  if (record->sequence_number <= 0 || record->sequence_number > 999999) record->sequence_number = 1;
  record->starttime = trace.start;
  record->record = reinterpret_cast<char*>(bytes);
  const int header = msr_pack_header(record, 1, 0);
  record->record = nullptr;
  if (header < 0) return -EINVAL;
  int dataOffset = 64;
  while (dataOffset < header) dataOffset += 64;
  std::memset(bytes + header, 0, static_cast<std::size_t>(dataOffset - header));
  PutBig16(bytes + 44, static_cast<unsigned>(dataOffset));
  const int dataBytes = trace.recordLength - dataOffset;
  const std::size_t most = static_cast<std::size_t>(dataBytes / 64) * kSteim2FrameSamples;
  const std::int32_t* samples = trace.samples.get();
  std::size_t packed = 0;
  try {
    while (trace.held - packed > most || last) {
      const std::int32_t first =
          trace.history ? static_cast<std::int32_t>(static_cast<std::uint32_t>(samples[packed]) -
                                                    static_cast<std::uint32_t>(trace.lastPacked))
                        : 0;
      const int encoded =
          EncodeSteim2(samples + packed, trace.held - packed, bytes + dataOffset, dataBytes, first);
      if (encoded < 0) return -EINVAL;
      PutBig16(bytes + 30, static_cast<unsigned>(encoded));
      out.append(reinterpret_cast<const char*>(bytes), length);
      packed += static_cast<std::size_t>(encoded);
      trace.lastPacked = samples[packed - 1];
      trace.history = true;
      record->sequence_number = record->sequence_number >= 999999 ? 1 : record->sequence_number + 1;
      record->starttime =
          trace.start +
          static_cast<hptime_t>(static_cast<double>(packed) / trace.rate * HPTMODULUS + 0.5);
      // As msr_update_header: the next record's sequence number and start time.
      char sequence[16];
      std::snprintf(sequence, sizeof sequence, "%06d", record->sequence_number);
      std::memcpy(bytes, sequence, 6);
      hptime_t tenths = 0;
      std::int8_t micros = 0;
      BTime time{};
      ms_hptime2tomsusecoffset(record->starttime, &tenths, &micros);
      if (ms_hptime2btime(tenths, &time) < 0) return -EINVAL;
      PutBig16(bytes + 20, time.year);
      PutBig16(bytes + 22, time.day);
      bytes[24] = time.hour;
      bytes[25] = time.min;
      bytes[26] = time.sec;
      bytes[27] = time.unused;
      PutBig16(bytes + 28, time.fract);
      if (packed >= trace.held) break;
    }
  } catch (const std::bad_alloc&) {
    return -ENOMEM;
  }
  if (packed > 0) {
    trace.start = record->starttime;
    trace.held -= packed;
    std::memmove(trace.samples.get(), samples + packed, trace.held * sizeof(std::int32_t));
  }
  return 0;
}

MseedWritten WriteMseed(const MseedSource& source, const std::vector<TraceCodes>& traces,
                        const MseedOptions& options, std::int64_t start,
                        platform::AtomicFile& output,
                        const std::function<void(std::uint64_t records)>& progress,
                        const std::atomic<bool>& abandon) {
  MseedWritten written;
  const int channels = source.samples;
  const auto width = static_cast<std::size_t>(channels);
  const std::uint64_t recordBytes = 3u * static_cast<std::uint64_t>(channels);
  const std::uint64_t piece = std::max<std::uint64_t>(1, std::min(source.records, kPieceRecords));
  const std::uint64_t roundRecords = piece * kRoundPieces;
  std::vector<std::unique_ptr<TracePacker>> packers;
  // Two rounds of input and of records: one round is packed while the round before is written
  // and the round after is read.
  std::vector<std::vector<std::uint8_t>> raw(2 * kRoundPieces);
  // A round's records, piece after piece, each piece channel after channel.
  std::vector<std::string> records(2 * kRoundPieces * width);
  // The pieces of this round each channel has packed: its next piece waits for them.
  std::unique_ptr<std::atomic<int>[]> packed;
  try {
    for (int c = 0; c < channels; ++c) {
      packers.push_back(std::make_unique<TracePacker>(
          traces[static_cast<std::size_t>(c)], options.sampleRate, start, options.recordLength));
    }
    for (std::vector<std::uint8_t>& bytes : raw) {
      if (source.whole == nullptr) {
        bytes.resize(static_cast<std::size_t>(piece * recordBytes) + kPieceSlack);
      }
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
    for (std::uint64_t from = first; from < source.records && round.pieces < kRoundPieces;
         from += piece, ++round.pieces) {
      const std::uint64_t count = std::min(piece, source.records - from);
      const std::uint64_t inOffset = kHeaderSize + from * recordBytes;
      std::vector<std::uint8_t>& bytes =
          raw[set * kRoundPieces + static_cast<std::size_t>(round.pieces)];
      round.counts[round.pieces] = count;
      round.in[round.pieces] = source.whole == nullptr ? bytes.data() : source.whole + inOffset;
      if (source.whole != nullptr) continue;
      const std::size_t wanted = static_cast<std::size_t>(count * recordBytes);
      const std::size_t available =
          static_cast<std::size_t>(std::min<std::uint64_t>(wanted, source.fileSize - inOffset));
      const ssize_t got =
          platform::ReadFully(source.system, source.fd, bytes.data(), available, inOffset);
      if (got < 0 || static_cast<std::size_t>(got) < available) {
        return got < 0 ? static_cast<int>(got) : platform::kEndedEarly;
      }
      // Bytes the file never had (a last record cut short) count as zero.
      std::memset(bytes.data() + available, 0, wanted - available + kPieceSlack);
    }
    return 0;
  };
  // Writes the records of set `set`: 0 or a negative errno value.
  const auto write = [&](std::size_t set, const Round& round) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(round.pieces) * width; ++i) {
      std::string& block = records[set * kRoundPieces * width + i];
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
  for (std::uint64_t first = 0; first < source.records; first += roundRecords, set ^= 1) {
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
          if (after < source.records) readError = read(after, set ^ 1, rounds[set ^ 1]);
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
          ChannelSamples(now.in[p], count, channels, static_cast<int>(c), room);
          const bool last = first + static_cast<std::uint64_t>(p) * piece + count == source.records;
          const int error = packers[c]->Pack(
              count, records[set * kRoundPieces * width + static_cast<std::size_t>(p) * width + c],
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
