// A trace's records: headers through libmseed, frames through the Steim-2 encoder.

#include "engine/trace_packer.h"

#include <libmseed.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "engine/steim2.h"

namespace tidewell {

namespace {

void CopyCode(char (&field)[11], const std::string& code) {
  std::snprintf(field, sizeof field, "%s", code.c_str());
}

}  // namespace

struct TracePacker::Trace {
  MSRecord* record = nullptr;  // the template of the records' headers
  int recordLength = 4096;
  double rate = 0;
  hptime_t start = 0;            // the time of the trace's first sample
  std::int64_t packedTotal = 0;  // samples packed into records so far
  std::unique_ptr<std::int32_t[]> samples;
  std::size_t capacity = 0;
  std::size_t held = 0;  // samples kept for the next Pack, then those given to Room
  std::int32_t lastPacked = 0;
  bool history = false;  // a sample was packed: the next record's first difference is a real one
  bool begun = false;    // Begin gave it a trace
  std::vector<std::uint8_t> bytes;
};

namespace {

// As msr_pack reckons a record's start within one call over the whole trace: from the trace's
// start, never from the record before, so the rounding of one record's time is not carried on.
hptime_t RecordStart(hptime_t start, double rate, std::int64_t before) {
  return start + static_cast<hptime_t>(static_cast<double>(before) / rate * HPTMODULUS + 0.5);
}

}  // namespace

TracePacker::TracePacker() : m_trace(std::make_unique<Trace>()) {}

TracePacker::TracePacker(const TraceCodes& codes, double rate, std::int64_t start, int recordLength)
    : TracePacker() {
  Begin(codes, rate, start, recordLength);
}

void TracePacker::Begin(const TraceCodes& codes, double rate, std::int64_t start,
                        int recordLength) {
  Trace& trace = *m_trace;
  trace.recordLength = recordLength;
  trace.rate = rate;
  trace.start = start;
  trace.packedTotal = 0;
  trace.held = 0;
  trace.lastPacked = 0;
  trace.history = false;
  trace.begun = true;
  if (trace.record == nullptr) {
    MSRecord* record = trace.record = msr_init(nullptr);
    if (record == nullptr) return;
    // msr_pack adds the same blank blockette 1000, filled in as the header is packed.
    struct blkt_1000_s blockette {};
    if (msr_addblockette(record, reinterpret_cast<char*>(&blockette), sizeof blockette, 1000, 0) ==
        nullptr) {
      msr_free(&trace.record);
      return;
    }
  }
  MSRecord* record = trace.record;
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
  record->sequence_number = 0;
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
  if (!trace.begun) return -EINVAL;
  if (record == nullptr) return -ENOMEM;
  trace.held += count;
  if (trace.held == 0) return 0;
  const auto length = static_cast<std::size_t>(trace.recordLength);
  if (trace.bytes.size() != length) trace.bytes.assign(length, 0);
  std::uint8_t* bytes = trace.bytes.data();
  // As msr_pack: one header for the records of this call, its sequence and time updated.
  if (record->sequence_number <= 0 || record->sequence_number > 999999) record->sequence_number = 1;
  record->starttime = RecordStart(trace.start, trace.rate, trace.packedTotal);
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
      record->starttime = RecordStart(trace.start, trace.rate,
                                      trace.packedTotal + static_cast<std::int64_t>(packed));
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
    trace.packedTotal += static_cast<std::int64_t>(packed);
    trace.held -= packed;
    std::memmove(trace.samples.get(), samples + packed, trace.held * sizeof(std::int32_t));
  }
  return 0;
}

}  // namespace tidewell
