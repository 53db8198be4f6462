// The traces of a record file packed into miniSEED records through libmseed.

#include "engine/mseed_writer.h"

#include <libmseed.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/seed_codes.h"
#include "platform/work_pool.h"

namespace tidewell {

namespace {

// Records read and packed in one piece: 1 MiB of samples per channel.
constexpr std::uint64_t kPieceRecords = 1u << 18;
// Bytes past the records of a piece that a last record cut short may need as zeros.
constexpr std::size_t kPieceSlack = 16;

void CopyCode(char (&field)[11], const std::string& code) {
  std::snprintf(field, sizeof field, "%s", code.c_str());
}

void AppendRecord(char* record, int length, void* out) {
  static_cast<std::string*>(out)->append(record, static_cast<std::size_t>(length));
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
  for (std::size_t i = 0; i < count; ++i, in += step) {
    out[i] = static_cast<std::int32_t>(in[0] | in[1] << 8 | in[2] << 16);
  }
}

struct TracePacker::Trace {
  MSTrace* trace = nullptr;
  MSRecord* record = nullptr;  // the template that keeps the sequence numbers from piece to piece
  int recordLength = 4096;
};

TracePacker::TracePacker(const TraceCodes& codes, double rate, std::int64_t start, int recordLength)
    : m_trace(std::make_unique<Trace>()) {
  m_trace->recordLength = recordLength;
  MSTrace* trace = m_trace->trace = mst_init(nullptr);
  m_trace->record = msr_init(nullptr);
  if (trace == nullptr || m_trace->record == nullptr) return;
  // The records carry the template's codes, not the trace's.
  MSRecord* record = m_trace->record;
  CopyCode(trace->network, codes.network);
  CopyCode(record->network, codes.network);
  CopyCode(trace->station, codes.station);
  CopyCode(record->station, codes.station);
  CopyCode(trace->location, codes.location);
  CopyCode(record->location, codes.location);
  CopyCode(trace->channel, codes.channel);
  CopyCode(record->channel, codes.channel);
  trace->dataquality = record->dataquality = 'D';
  trace->starttime = start;
  trace->endtime = start;
  trace->samprate = rate;
  trace->sampletype = 'i';
}

TracePacker::~TracePacker() {
  if (m_trace->trace != nullptr) mst_free(&m_trace->trace);
  if (m_trace->record != nullptr) {
    // The samples are the trace's, freed with it.
    m_trace->record->datasamples = nullptr;
    msr_free(&m_trace->record);
  }
}

int TracePacker::Add(std::span<const std::int32_t> samples, std::string& out, bool last) {
  MSTrace* trace = m_trace->trace;
  if (trace == nullptr || m_trace->record == nullptr) return -ENOMEM;
  if (!samples.empty()) {
    const auto held = static_cast<std::size_t>(trace->numsamples);
    // libmseed keeps the samples it could not pack yet in this block, and reallocates it itself.
    void* grown = std::realloc(trace->datasamples, (held + samples.size()) * sizeof(std::int32_t));
    if (grown == nullptr) return -ENOMEM;
    std::memcpy(static_cast<std::int32_t*>(grown) + held, samples.data(),
                samples.size() * sizeof(std::int32_t));
    trace->datasamples = grown;
    trace->numsamples = trace->samplecnt = static_cast<std::int64_t>(held + samples.size());
  }
  if (trace->numsamples == 0) return 0;
  std::int64_t packed = 0;
  const int records =
      mst_pack(trace, AppendRecord, &out, m_trace->recordLength, DE_STEIM2,
               /*byteorder=*/1, &packed, last ? 1 : 0, /*verbose=*/0, m_trace->record);
  m_trace->record->datasamples = nullptr;
  return records < 0 ? -EINVAL : 0;
}

MseedWritten WriteMseed(const MseedSource& source, const std::vector<TraceCodes>& traces,
                        const MseedOptions& options, std::int64_t start,
                        platform::AtomicFile& output,
                        const std::function<void(std::uint64_t records)>& progress,
                        const std::atomic<bool>& abandon) {
  MseedWritten written;
  const int channels = source.samples;
  const std::uint64_t recordBytes = 3u * static_cast<std::uint64_t>(channels);
  const std::uint64_t piece = std::max<std::uint64_t>(1, std::min(source.records, kPieceRecords));
  std::vector<std::unique_ptr<TracePacker>> packers;
  std::vector<std::vector<std::int32_t>> samples(static_cast<std::size_t>(channels));
  std::vector<std::string> records(static_cast<std::size_t>(channels));
  std::vector<std::uint8_t> raw;
  try {
    for (int c = 0; c < channels; ++c) {
      packers.push_back(std::make_unique<TracePacker>(
          traces[static_cast<std::size_t>(c)], options.sampleRate, start, options.recordLength));
      samples[static_cast<std::size_t>(c)].resize(static_cast<std::size_t>(piece));
    }
    if (source.whole == nullptr)
      raw.resize(static_cast<std::size_t>(piece * recordBytes) + kPieceSlack);
  } catch (const std::bad_alloc&) {
    written.error = -ENOMEM;
    return written;
  }
  const unsigned lanes = std::min(static_cast<unsigned>(channels),
                                  std::max(1u, platform::WorkPool::Shared().Threads()));
  for (std::uint64_t first = 0; first < source.records; first += piece) {
    if (abandon.load()) return written;
    const std::uint64_t count = std::min(piece, source.records - first);
    const std::uint64_t inOffset = kHeaderSize + first * recordBytes;
    const std::uint8_t* in = source.whole == nullptr ? raw.data() : source.whole + inOffset;
    if (source.whole == nullptr) {
      const std::size_t wanted = static_cast<std::size_t>(count * recordBytes);
      const std::size_t available =
          static_cast<std::size_t>(std::min<std::uint64_t>(wanted, source.fileSize - inOffset));
      const ssize_t got =
          platform::ReadFully(source.system, source.fd, raw.data(), available, inOffset);
      if (got < 0 || static_cast<std::size_t>(got) < available) {
        written.error = got < 0 ? static_cast<int>(got) : platform::kEndedEarly;
        return written;
      }
      // Bytes the file never had (a last record cut short) count as zero.
      std::memset(raw.data() + available, 0, wanted - available + kPieceSlack);
    }
    const bool last = first + count == source.records;
    std::atomic<int> nextChannel{0};
    std::atomic<int> packError{0};
    platform::RunLanes(lanes, [&](unsigned) {
      for (int c; (c = nextChannel.fetch_add(1)) < channels;) {
        const auto index = static_cast<std::size_t>(c);
        ChannelSamples(in, static_cast<std::size_t>(count), channels, c, samples[index].data());
        const int error = packers[index]->Add(
            {samples[index].data(), static_cast<std::size_t>(count)}, records[index], last);
        if (error < 0) packError.store(error);
      }
    });
    if (packError.load() < 0) {
      written.error = packError.load();
      written.inWrite = true;
      return written;
    }
    for (std::string& block : records) {
      if (!block.empty()) {
        const int error = output.WriteAt(block.data(), block.size(), written.bytes);
        if (error < 0) {
          written.error = error;
          written.inWrite = true;
          return written;
        }
      }
      written.bytes += block.size();
      block.clear();
    }
    progress(count);
  }
  return written;
}

}  // namespace tidewell
