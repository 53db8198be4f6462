// Files packed ahead on the pool: read once, every channel's day parts packed as a merge packs
// parts whose samples are all new, within a budget of memory for the whole batch.

#include "batch/sds_ahead.h"

#include <libmseed.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "batch/sds_archive.h"
#include "engine/converter.h"
#include "engine/mseed_output.h"
#include "engine/record_reader.h"
#include "engine/trace_packer.h"

namespace tidewell {

namespace {

// Records read and packed at once.
constexpr std::uint64_t kAheadPiece = 16384;
// The least bytes of a record file packed ahead.
constexpr std::uint64_t kAheadLeast = 256 * 1024;

}  // namespace

// What one packing reads and packs with, kept for the next.
struct SdsAhead::Buffers {
  Buffers() = default;
  Buffers(const Buffers&) = delete;
  Buffers& operator=(const Buffers&) = delete;
  ~Buffers() {
    if (record != nullptr) msr_free(&record);
  }

  std::vector<std::uint8_t> head = std::vector<std::uint8_t>(kHeadBytes + kRecordSlack);
  std::vector<std::uint8_t> raw;
  std::vector<std::unique_ptr<TracePacker>> packers;
  std::string out;
  MSRecord* record = nullptr;
};

SdsAhead::SdsAhead(const SdsArchive& archive) : m_archive(archive) {}

SdsAhead::~SdsAhead() {
  m_tasks.Wait();
}

bool SdsAhead::Offer(const std::string& path) {
  // A packing is held in memory until its merge: one larger than a share of the budget is left
  // to the merge, which packs in pieces.
  platform::FileId id;
  if (m_archive.System().Identify(path, id) != 0 || !id.isRegular) return true;
  // Steim-2 takes about half the bytes of the samples of a recording (more for random samples:
  // what a packing holds counts once it is packed).
  const std::size_t reserve = static_cast<std::size_t>(id.size / 2);
  {
    std::lock_guard lock(m_mutex);
    // A small file takes less to pack than to hand to another thread and back.
    if (m_slots.count(path) != 0 || reserve > kAheadBudget / 8 || id.size < kAheadLeast) {
      return true;
    }
    if (m_reserved + reserve > kAheadBudget) return false;
    m_slots[path].reserved = reserve;
    m_reserved += reserve;
  }
  m_tasks.Run([this, path] { Pack(path); });
  return true;
}

void SdsAhead::Pack(const std::string& path) {
  std::unique_ptr<Buffers> buffers;
  {
    std::lock_guard lock(m_mutex);
    Slot& slot = m_slots[path];
    // Packed already, by the merge that came to it before any thread of the pool.
    if (slot.state != State::Queued) return;
    slot.state = State::Packing;
    if (!m_idle.empty()) {
      buffers = std::move(m_idle.back());
      m_idle.pop_back();
    }
  }
  std::unique_ptr<PackedAhead> packed;
  try {
    if (buffers == nullptr) buffers = std::make_unique<Buffers>();
    packed = PackFile(path, *buffers);
  } catch (const std::bad_alloc&) {
    packed.reset();
  }
  std::lock_guard lock(m_mutex);
  Slot& slot = m_slots[path];
  // Packed, it holds what it packed of the budget in place of its reservation.
  const std::size_t holds = packed != nullptr ? packed->bytes : 0;
  m_reserved = m_reserved - slot.reserved + holds;
  slot.reserved = holds;
  slot.packed = std::move(packed);
  slot.state = State::Done;
  if (buffers != nullptr) m_idle.push_back(std::move(buffers));
  m_done.notify_all();
}

std::unique_ptr<PackedAhead> SdsAhead::Take(const std::string& path) {
  std::unique_lock lock(m_mutex);
  const auto it = m_slots.find(path);
  if (it == m_slots.end()) return nullptr;
  // Where no thread has come to it yet it is packed here; while another packs it, this thread
  // packs a file offered later rather than wait.
  while (it->second.state == State::Queued || it->second.state == State::Packing) {
    std::string next = path;
    if (it->second.state == State::Packing) {
      const auto queued = std::find_if(m_slots.begin(), m_slots.end(), [](const auto& slot) {
        return slot.second.state == State::Queued;
      });
      if (queued == m_slots.end()) {
        m_done.wait(lock);
        continue;
      }
      next = queued->first;
    }
    lock.unlock();
    Pack(next);
    lock.lock();
  }
  std::unique_ptr<PackedAhead> packed = std::move(it->second.packed);
  m_reserved -= it->second.reserved;
  it->second.reserved = 0;
  it->second.state = State::Taken;
  return packed;
}

std::unique_ptr<PackedAhead> SdsAhead::PackFile(const std::string& path, Buffers& buffers) {
  platform::System& system = m_archive.System();
  const MseedOptions& options = m_archive.Options();
  auto packed = std::make_unique<PackedAhead>();
  OpenedRecordFile opened = OpenRecordFile(system, path, buffers.head);
  if (opened.cause != Cause::None) return nullptr;
  struct Closing {
    platform::System& system;
    int fd;
    ~Closing() { system.Close(fd); }
  } closing{system, opened.fd};
  if (system.IdentifyOpen(opened.fd, packed->id) != 0) return nullptr;
  packed->facts = opened.facts;
  MseedTimeline timeline;
  if (AdmitMseed(options, packed->facts, timeline)) return nullptr;
  for (DayPart& day : DayParts(m_archive.Root(), timeline.traces, timeline.start,
                               options.sampleRate, packed->facts.wholeRecords)) {
    packed->parts.push_back({std::move(day.path), day.channel, day.first, day.count, {}, {}});
  }
  const RecordFileFacts& facts = packed->facts;
  const RecordReader reader = opened.whole ? RecordReader(buffers.head.data(), facts)
                                           : RecordReader(system, opened.fd, facts);
  if (!reader.InMemory() && buffers.raw.size() < reader.BufferBytes(kAheadPiece)) {
    buffers.raw.resize(reader.BufferBytes(kAheadPiece));
  }
  const auto channels = static_cast<std::size_t>(facts.samples);
  while (buffers.packers.size() < channels) {
    buffers.packers.push_back(std::make_unique<TracePacker>());
  }
  const auto length = static_cast<std::size_t>(options.recordLength);
  // Day after day, every channel of a piece from one read.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> days;
  for (const PackedAhead::Part& part : packed->parts) {
    if (std::find(days.begin(), days.end(), std::pair(part.first, part.count)) == days.end()) {
      days.emplace_back(part.first, part.count);
    }
  }
  for (const auto& [first, count] : days) {
    std::vector<PackedAhead::Part*> parts(channels, nullptr);
    for (PackedAhead::Part& part : packed->parts) {
      if (part.first == first) parts[part.channel] = &part;
    }
    for (std::size_t channel = 0; channel < channels; ++channel) {
      buffers.packers[channel]->Begin(
          timeline.traces[channel], options.sampleRate,
          timeline.start + std::llround(static_cast<double>(first) * 1e6 / options.sampleRate),
          options.recordLength);
    }
    for (std::uint64_t from = first; from < first + count; from += kAheadPiece) {
      const std::uint64_t n = std::min(kAheadPiece, first + count - from);
      const std::uint8_t* records = nullptr;
      if (reader.Read(from, n, buffers.raw.data(), &records) != 0) return nullptr;
      for (std::size_t channel = 0; channel < channels; ++channel) {
        PackedAhead::Part& part = *parts[channel];
        TracePacker& packer = *buffers.packers[channel];
        std::int32_t* room = packer.Room(static_cast<std::size_t>(n));
        if (room == nullptr) return nullptr;
        DecodeChannel(records, static_cast<std::size_t>(n), facts.samples,
                      static_cast<int>(channel), room);
        buffers.out.clear();
        if (packer.Pack(static_cast<std::size_t>(n), buffers.out, from + n == first + count) != 0) {
          return nullptr;
        }
        for (std::size_t at = 0; at < buffers.out.size(); at += length) {
          if (msr_parse(buffers.out.data() + at, options.recordLength, &buffers.record,
                        options.recordLength, 0, 0) != MS_NOERROR) {
            return nullptr;
          }
          part.records.push_back(HeldRecordOf(*buffers.record, part.bytes.size() + at));
        }
        part.bytes += buffers.out;
        packed->bytes += buffers.out.size();
      }
    }
  }
  return packed;
}

}  // namespace tidewell
