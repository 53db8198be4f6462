// A record file's merge: its parts (a channel on a day each), their day files locked in path
// order, every one checked, then the new records appended or spliced in, and only then unlocked.

#include "batch/sds_merge.h"

#include <libmseed.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <functional>
#include <mutex>
#include <new>
#include <optional>

#include "batch/sds_ahead.h"
#include "engine/stamp_time.h"
#include "engine/steim2.h"
#include "platform/path.h"
#include "platform/work_pool.h"

namespace tidewell {

MergeLane::~MergeLane() {
  if (record != nullptr) msr_free(&record);
}

SdsFormat::Kept::~Kept() {
  Release();
}

void SdsFormat::Kept::Release() {
  for (HeldDayFile& day : held) {
    day.file.reset();
    indexes.Give(day.path, std::move(day.index));
  }
  held.clear();
}

DayIndex IndexCache::Take(const std::string& path) {
  for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
    if (it->first != path) continue;
    DayIndex index = std::move(it->second);
    m_records -= index.records.size();
    m_kept.erase(it);
    return index;
  }
  return {};
}

void IndexCache::Give(const std::string& path, DayIndex index) {
  // A day file too large to keep is read again when next met.
  if (index.records.size() > kIndexBudget) return;
  m_records += index.records.size();
  m_kept.emplace_front(path, std::move(index));
  constexpr std::size_t kMostKept = 64;
  while (m_records > kIndexBudget || m_kept.size() > kMostKept) {
    m_records -= m_kept.back().second.records.size();
    m_kept.pop_back();
  }
}

namespace {

std::int64_t TimeOf(std::int64_t start, double rate, std::uint64_t index) {
  return start + std::llround(static_cast<double>(index) * 1e6 / rate);
}

// Samples of a part that go into its day file together, and where.
struct Fresh {
  std::uint64_t from = 0, to = 0;  // the part's samples [from, to)
  std::uint64_t offset = 0;        // the byte of the day file they go before
};

// One channel's samples of the record file that fall on one day, and their day file.
struct Part {
  enum class Mode { Nothing, Append, Create, Splice };

  std::size_t channel = 0;
  std::uint64_t first = 0, count = 0;  // the record file's records [first, first + count)
  std::string path;
  std::unique_ptr<DayFile> file;
  DayIndex index;
  // What one attempt found and did.
  std::vector<std::pair<std::int64_t, std::size_t>> meeting;  // held records met, by sample
  std::int64_t longest = 0;  // the most samples of a held record met
  std::optional<PartCheck> check;
  std::int64_t conflict = -1;  // the part's first sample that differs from a held one
  Mode mode = Mode::Nothing;
  std::vector<Fresh> fresh;
  std::optional<Problem> problem;
  bool changed = false;                      // another program changed the day file meanwhile
  const PackedAhead::Part* ahead = nullptr;  // its records packed ahead, if they were
  std::vector<HeldRecord> after;             // the records of the day file once written anew
  std::size_t held = 0;                      // the records the index had before an append
  std::uint64_t bytes = 0;                   // written into it
};

// The merge of one record file.
class Merge {
 public:
  Merge(const SdsArchive& archive, const RecordInHand& file, const MseedTimeline& timeline,
        SdsFormat::Kept& kept, ConversionEvents& events, const std::atomic<bool>& abandon)
      : m_archive(archive),
        m_system(archive.System()),
        m_options(archive.Options()),
        m_file(file),
        m_timeline(timeline),
        m_kept(kept),
        m_events(events),
        m_abandon(abandon) {}

  FileResult Run();

 private:
  enum class Attempt { Done, Failed, Again };

  // A file that falls on more days than a merge keeps the day files of.
  bool Many() const { return m_parts.size() > kMostHeld; }

  void MakeParts();
  // Takes the file's records packed ahead, where they were packed from the file as it is.
  void TakeAhead();
  std::optional<Problem> LockAll();
  void Keep();
  Attempt Try();
  Attempt CommitAll();
  void Examine(Part& part, MergeLane& lane);
  // Compares the held records that meet the records [from, to) of the file's day `day` (a span
  // of the parts of all its channels), read and decoded once, with their samples.
  void Check(std::size_t day, std::uint64_t from, std::uint64_t to, MergeLane& lane);
  // Examines and checks the parts of one day, and plans their writing.
  void CheckDay(std::size_t day);
  void Plan(Part& part);
  void Write(Part& part, MergeLane& lane);
  void WriteAppend(Part& part, MergeLane& lane);
  void WriteAnew(Part& part, MergeLane& lane);
  // Packs the fresh samples into records and hands them to `sink` piece by piece, noting them in
  // `records` from byte `base` of the day file on: 0, or a negative errno value (1: abandoned).
  int Pack(Part& part, MergeLane& lane, const Fresh& fresh, std::uint64_t base,
           std::vector<HeldRecord>& records,
           const std::function<int(const std::string& bytes)>& sink);
  // The part's samples [from, from + count) into `into`; 0 or a negative errno value.
  int ReadChannel(const Part& part, MergeLane& lane, std::uint64_t from, std::uint64_t count,
                  std::int32_t* into);
  // The samples of a held record, decoded; none when it is no record of integers.
  std::span<const std::int32_t> Decode(Part& part, MergeLane& lane, const HeldRecord& held);
  void Undo();
  // Runs step for the parts given (all of them by default), on lanes of the pool for a large file.
  void ForEachPart(const std::function<void(Part&, MergeLane&)>& step,
                   const std::vector<std::size_t>* which = nullptr);
  void Progress(std::uint64_t samples);
  const Problem* FirstProblem() const;
  FileResult Ended(Problem problem);

  const SdsArchive& m_archive;
  platform::System& m_system;
  const MseedOptions& m_options;
  const RecordInHand& m_file;
  const MseedTimeline& m_timeline;
  SdsFormat::Kept& m_kept;
  ConversionEvents& m_events;
  const std::atomic<bool>& m_abandon;
  std::vector<Part> m_parts;                     // in the order of their day files' paths
  std::vector<std::vector<std::size_t>> m_days;  // the parts of each day the file falls on
  std::mutex m_checkMutex;
  std::vector<std::string> m_outputs;
  std::mutex m_progressMutex;
  std::uint64_t m_samplesDone = 0;
  std::uint64_t m_recordsTold = 0;
  std::string m_changed;  // the day file that changed meanwhile last
  std::unique_ptr<PackedAhead> m_ahead;
};

void Merge::MakeParts() {
  std::vector<std::uint64_t> dayFirsts;
  for (DayPart& day : DayParts(m_archive.Root(), m_timeline.traces, m_timeline.start,
                               m_options.sampleRate, m_file.facts.wholeRecords)) {
    Part part;
    part.channel = day.channel;
    part.first = day.first;
    part.count = day.count;
    part.path = std::move(day.path);
    m_outputs.push_back(part.path);
    // The parts of one day, each channel's.
    const auto known = std::find(dayFirsts.begin(), dayFirsts.end(), part.first);
    const auto index = static_cast<std::size_t>(known - dayFirsts.begin());
    if (known == dayFirsts.end()) {
      dayFirsts.push_back(part.first);
      m_days.emplace_back();
    }
    m_days[index].push_back(m_parts.size());
    m_parts.push_back(std::move(part));
  }
}

void Merge::TakeAhead() {
  if (m_archive.Ahead() == nullptr) return;
  m_ahead = m_archive.Ahead()->Take(m_file.path);
  if (m_ahead == nullptr) return;
  platform::FileId id;
  const RecordFileFacts& facts = m_ahead->facts;
  bool same = m_system.Identify(m_file.path, id) == 0 && id.device == m_ahead->id.device &&
              id.inode == m_ahead->id.inode && id.size == m_ahead->id.size &&
              id.modified == m_ahead->id.modified && facts.length == m_file.facts.length &&
              facts.stamps == m_file.facts.stamps && facts.station == m_file.facts.station &&
              facts.samples == m_file.facts.samples && m_ahead->parts.size() == m_parts.size();
  for (std::size_t i = 0; same && i < m_parts.size(); ++i) {
    const PackedAhead::Part& ahead = m_ahead->parts[i];
    same = ahead.path == m_parts[i].path && ahead.first == m_parts[i].first &&
           ahead.count == m_parts[i].count;
  }
  if (!same) {
    m_ahead.reset();
    return;
  }
  for (std::size_t i = 0; i < m_parts.size(); ++i) m_parts[i].ahead = &m_ahead->parts[i];
}

std::optional<Problem> Merge::LockAll() {
  // The day files held since the file before are this one's already; the others are locked
  // without waiting, since one held may come after them in path order. Where another writer has
  // one, everything goes back and each is locked in path order, waiting.
  std::vector<HeldDayFile>& held = m_kept.held;
  bool taken = false;
  for (Part& part : m_parts) {
    const auto it = std::lower_bound(
        held.begin(), held.end(), part.path,
        [](const HeldDayFile& day, const std::string& path) { return day.path < path; });
    if (it != held.end() && it->path == part.path && it->file != nullptr) {
      part.file = std::move(it->file);
      part.index = std::move(it->index);
      continue;
    }
    part.index = m_kept.indexes.Take(part.path);
    part.file = std::make_unique<DayFile>(m_system, part.path);
    const int error = part.file->Lock(/*wait=*/held.empty());
    if (error == -EAGAIN && !held.empty()) {
      taken = true;
      break;
    }
    if (error < 0) {
      return Problem{.cause = Cause::WriteFailed, .outputPath = part.path, .error = error};
    }
  }
  std::erase_if(held, [](const HeldDayFile& day) { return day.file == nullptr; });
  if (!taken) return std::nullopt;
  for (Part& part : m_parts) {
    if (part.file == nullptr) continue;
    part.file.reset();
    m_kept.indexes.Give(part.path, std::move(part.index));
  }
  m_kept.Release();
  for (Part& part : m_parts) {
    part.index = m_kept.indexes.Take(part.path);
    part.file = std::make_unique<DayFile>(m_system, part.path);
    if (const int error = part.file->Lock(); error < 0) {
      return Problem{.cause = Cause::WriteFailed, .outputPath = part.path, .error = error};
    }
  }
  return std::nullopt;
}

void Merge::Keep() {
  // Held for the next file, with those the file before held, or unlocked now, their indexes kept.
  std::vector<HeldDayFile>& held = m_kept.held;
  if (held.size() + m_parts.size() > kMostHeld) m_kept.Release();
  for (Part& part : m_parts) {
    if (part.file == nullptr) continue;
    if (Many()) {
      // Read whole when next met.
      const bool swept = part.index.swept;
      part.index = DayIndex();
      part.index.swept = swept;
    }
    held.push_back({part.path, std::move(part.file), std::move(part.index)});
  }
  std::sort(held.begin(), held.end(),
            [](const HeldDayFile& a, const HeldDayFile& b) { return a.path < b.path; });
  if (!m_file.turn.moreFollow) m_kept.Release();
}

void Merge::ForEachPart(const std::function<void(Part&, MergeLane&)>& step,
                        const std::vector<std::size_t>* which) {
  const std::size_t count = which != nullptr ? which->size() : m_parts.size();
  // A small file's parts take less than handing them to other threads would.
  const bool small = m_file.facts.wholeRecords < kMergePiece;
  const unsigned lanes = small ? 1u
                               : static_cast<unsigned>(std::min<std::size_t>(
                                     {count, m_timeline.traces.size(),
                                      std::max(1u, platform::WorkPool::Shared().Threads())}));
  while (m_kept.lanes.size() < lanes) m_kept.lanes.push_back(std::make_unique<MergeLane>());
  std::atomic<std::size_t> next{0};
  platform::RunLanes(lanes, [&](unsigned lane) {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) {
      Part& part = m_parts[which != nullptr ? (*which)[i] : i];
      try {
        step(part, *m_kept.lanes[lane]);
      } catch (const std::bad_alloc&) {
        part.problem = Problem{.cause = Cause::OutOfMemory};
      }
    }
  });
}

void Merge::Progress(std::uint64_t samples) {
  std::lock_guard lock(m_progressMutex);
  m_samplesDone += samples;
  const std::uint64_t records = m_samplesDone / m_timeline.traces.size();
  if (records <= m_recordsTold) return;
  m_recordsTold = records;
  m_events.ReportProgress(records, m_file.facts.wholeRecords);
}

int Merge::ReadChannel(const Part& part, MergeLane& lane, std::uint64_t from, std::uint64_t count,
                       std::int32_t* into) {
  const RecordReader& reader = m_file.reader;
  if (!reader.InMemory() && lane.raw.size() < reader.BufferBytes(kMergePiece)) {
    lane.raw.resize(reader.BufferBytes(kMergePiece));
  }
  const std::uint8_t* records = nullptr;
  if (const int error = reader.Read(part.first + from, count, lane.raw.data(), &records)) {
    return error;
  }
  DecodeChannel(records, static_cast<std::size_t>(count), m_file.facts.samples,
                static_cast<int>(part.channel), into);
  return 0;
}

std::span<const std::int32_t> Merge::Decode(Part& part, MergeLane& lane, const HeldRecord& held) {
  std::vector<std::uint8_t>& chunk = lane.day.chunk;
  const bool inChunk = held.offset >= lane.chunkOffset &&
                       held.offset + held.length <= lane.chunkOffset + lane.chunkBytes;
  if (!inChunk) {
    // The held records that meet a part lie one after another: read a chunk of them at once.
    const std::uint64_t left = std::max(lane.chunkLimit, held.offset + held.length) - held.offset;
    const std::size_t size = static_cast<std::size_t>(
        std::max<std::uint64_t>(held.length, std::min<std::uint64_t>(kDayChunk, left)));
    if (chunk.size() < size) chunk.resize(size);
    lane.chunkBytes = 0;
    if (part.file->ReadBytes(held.offset, size, chunk.data()) < 0) return {};
    lane.chunkOffset = held.offset;
    lane.chunkBytes = size;
  }
  std::uint8_t* bytes = chunk.data() + (held.offset - lane.chunkOffset);
  if (held.encoding == DE_STEIM2 && held.bigEndian && held.dataOffset >= 48 &&
      held.dataOffset < held.length) {
    // Steim-2, as most day files are written: decoded here, at several times libmseed's speed.
    if (lane.held.size() < held.samples + kSteim2DecodeSlack) {
      lane.held.resize(held.samples + kSteim2DecodeSlack);
    }
    if (DecodeSteim2(bytes + held.dataOffset, held.length - held.dataOffset, held.samples,
                     lane.held.data())) {
      return {lane.held.data(), held.samples};
    }
  }
  const int parsed = msr_parse(reinterpret_cast<char*>(bytes), static_cast<int>(held.length),
                               &lane.record, static_cast<int>(held.length), /*dataflag=*/1, 0);
  if (parsed != MS_NOERROR || lane.record->sampletype != 'i' ||
      lane.record->numsamples != static_cast<std::int64_t>(held.samples)) {
    return {};
  }
  return {static_cast<const std::int32_t*>(lane.record->datasamples), held.samples};
}

void Merge::Check(std::size_t day, std::uint64_t from, std::uint64_t to, MergeLane& lane) {
  const std::vector<std::size_t>& parts = m_days[day];
  const Part& any = m_parts[parts.front()];
  const RecordReader& reader = m_file.reader;
  if (!reader.InMemory() && lane.raw.size() < reader.BufferBytes(kMergePiece)) {
    lane.raw.resize(reader.BufferBytes(kMergePiece));
  }
  if (lane.mine.size() < kMergePiece) lane.mine.resize(kMergePiece);
  const std::uint8_t* records = nullptr;
  bool read = false;
  for (const std::size_t index : parts) {
    Part& part = m_parts[index];
    // The held records met here, by their first sample: from those that may reach `from` on.
    const auto first =
        std::partition_point(part.meeting.begin(), part.meeting.end(), [&](const auto& meets) {
          return meets.first + part.longest <= static_cast<std::int64_t>(from);
        });
    const auto end = std::partition_point(first, part.meeting.end(), [&](const auto& meets) {
      return meets.first < static_cast<std::int64_t>(to);
    });
    if (first == end) continue;
    if (!read) {
      if (const int error = reader.Read(any.first + from, to - from, lane.raw.data(), &records)) {
        std::lock_guard lock(m_checkMutex);
        part.problem = Problem{.cause = Cause::ReadFailed, .error = error};
        return;
      }
      read = true;
    }
    DecodeChannel(records, static_cast<std::size_t>(to - from), m_file.facts.samples,
                  static_cast<int>(part.channel), lane.mine.data());
    const std::span<const std::int32_t> mine(lane.mine.data(), static_cast<std::size_t>(to - from));
    PartCheck check(m_timeline.start, m_options.sampleRate, part.first, part.count);
    std::int64_t conflict = -1;
    lane.chunkBytes = 0;
    lane.chunkLimit = 0;
    for (auto it = first; it != end; ++it) {
      const HeldRecord& held = part.index.records[it->second];
      lane.chunkLimit = std::max(lane.chunkLimit, held.offset + held.length);
    }
    for (auto it = first; it != end && conflict < 0; ++it) {
      const HeldRecord& held = part.index.records[it->second];
      const std::span<const std::int32_t> samples = Decode(part, lane, held);
      if (samples.size() != held.samples) {
        std::lock_guard lock(m_checkMutex);
        part.problem = Problem{
            .cause = Cause::DayFileConflict,
            .why = part.path + " is no miniSEED from byte " + std::to_string(held.offset) + " on"};
        return;
      }
      std::int64_t time = 0;
      if (!check.Meet(held.start, samples, from, mine, time)) conflict = check.IndexOf(time);
    }
    std::lock_guard lock(m_checkMutex);
    part.check->Absorb(check);
    if (conflict >= 0 && (part.conflict < 0 || conflict < part.conflict)) part.conflict = conflict;
  }
}

void Merge::CheckDay(std::size_t day) {
  ForEachPart([&](Part& part, MergeLane& lane) { Examine(part, lane); }, &m_days[day]);
  for (const std::size_t index : m_days[day]) {
    if (m_parts[index].problem) return;
  }
  // Windows of the day in which some part meets a held record, taken by the lanes in turn.
  struct Window {
    std::size_t day;
    std::uint64_t from, to;
  };
  std::vector<Window> windows;
  {
    const std::uint64_t count = m_parts[m_days[day].front()].count;
    std::vector<char> met((count + kMergePiece - 1) / kMergePiece, 0);
    for (const std::size_t index : m_days[day]) {
      const Part& part = m_parts[index];
      for (const auto& [at, record] : part.meeting) {
        const auto samples = static_cast<std::int64_t>(part.index.records[record].samples);
        const auto from = static_cast<std::uint64_t>(std::max<std::int64_t>(at, 0));
        const auto to = static_cast<std::uint64_t>(
            std::min<std::int64_t>(at + samples, static_cast<std::int64_t>(count)));
        for (std::uint64_t w = from / kMergePiece; w * kMergePiece < to; ++w) met[w] = 1;
      }
    }
    for (std::size_t w = 0; w < met.size(); ++w) {
      if (met[w]) windows.push_back({day, w * kMergePiece, std::min(count, (w + 1) * kMergePiece)});
    }
  }
  const unsigned lanes = static_cast<unsigned>(
      std::min<std::size_t>(windows.size(), std::max(1u, platform::WorkPool::Shared().Threads())));
  while (m_kept.lanes.size() < lanes) m_kept.lanes.push_back(std::make_unique<MergeLane>());
  std::atomic<std::size_t> next{0};
  platform::RunLanes(lanes, [&](unsigned lane) {
    for (std::size_t i; (i = next.fetch_add(1)) < windows.size() && !m_abandon.load();) {
      try {
        Check(windows[i].day, windows[i].from, windows[i].to, *m_kept.lanes[lane]);
      } catch (const std::bad_alloc&) {
        std::lock_guard lock(m_checkMutex);
        m_parts[m_days[windows[i].day].front()].problem = Problem{.cause = Cause::OutOfMemory};
      }
    }
  });
  for (const std::size_t index : m_days[day]) {
    Part& part = m_parts[index];
    if (part.problem) continue;
    if (part.conflict >= 0) {
      part.problem = Problem{.cause = Cause::DayFileConflict,
                             .why = "its sample of " + m_timeline.traces[part.channel].channel +
                                    " at " + IsoTime(part.check->TimeOf(part.conflict)) +
                                    " differs from the one in " + part.path};
      continue;
    }
    Plan(part);
    // What the check found is in the plan now. A file of many days keeps no index of its day
    // files either: its parts' would outgrow memory.
    std::vector<std::pair<std::int64_t, std::size_t>>().swap(part.meeting);
    part.check.reset();
    if (Many()) part.index.records = std::vector<HeldRecord>();
  }
}

void Merge::Plan(Part& part) {
  const PartCheck& check = *part.check;
  const std::vector<HeldRecord>& records = part.index.records;
  const std::uint64_t end = part.index.state.size;
  bool atEnd = true;
  for (const auto& [from, to] : check.Fresh()) {
    // Before the first held record that begins later, so that the day file stays in time order.
    const std::size_t later = part.index.FirstAfter(check.TimeOf(static_cast<std::int64_t>(from)));
    const std::uint64_t offset = later == records.size() ? end : records[later].offset;
    atEnd = atEnd && offset == end;
    part.fresh.push_back({from, to, offset});
  }
  std::stable_sort(part.fresh.begin(), part.fresh.end(),
                   [](const Fresh& a, const Fresh& b) { return a.offset < b.offset; });
  if (part.fresh.empty()) {
    part.mode = Part::Mode::Nothing;
  } else if (!part.index.state.exists) {
    part.mode = Part::Mode::Create;
  } else {
    part.mode = atEnd ? Part::Mode::Append : Part::Mode::Splice;
  }
}

void Merge::Examine(Part& part, MergeLane& lane) {
  part.mode = Part::Mode::Nothing;
  part.meeting.clear();
  part.longest = 0;
  part.check.reset();
  part.conflict = -1;
  part.fresh.clear();
  part.problem.reset();
  part.changed = false;
  part.after.clear();
  part.bytes = 0;
  if (const int error = part.file->Repair(part.index); error < 0) {
    part.problem = Problem{.cause = Cause::WriteFailed, .outputPath = part.path, .error = error};
    return;
  }
  DayFileRefusal refusal;
  const int read = part.file->Read(part.index, m_timeline.traces[part.channel],
                                   m_options.sampleRate, lane.day, refusal);
  if (read == platform::kNotRegularFile || read == -EISDIR) {
    part.problem =
        Problem{.cause = Cause::OutputCannotOpen, .outputPath = part.path, .error = read};
    return;
  }
  if (read < 0) {
    part.problem = Problem{.cause = Cause::ReadFailed, .outputPath = part.path, .error = read};
    return;
  }
  if (read > 0) {
    part.problem = Problem{.cause = Cause::DayFileConflict, .why = part.path + " " + refusal.why};
    return;
  }
  // The held records that meet the part, by their first sample among the part's.
  PartCheck& check =
      part.check.emplace(m_timeline.start, m_options.sampleRate, part.first, part.count);
  const std::vector<HeldRecord>& records = part.index.records;
  const auto count = static_cast<std::int64_t>(part.count);
  const auto [first, end] =
      part.index.Meeting(check.TimeOf(0), check.TimeOf(count - 1), m_options.sampleRate);
  for (std::size_t i = first; i < end; ++i) {
    const std::int64_t at = check.IndexOf(records[i].start);
    if (records[i].samples == 0 || at >= count || at + records[i].samples <= 0) continue;
    part.meeting.emplace_back(at, i);
    part.longest = std::max<std::int64_t>(part.longest, records[i].samples);
  }
  std::stable_sort(part.meeting.begin(), part.meeting.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

int Merge::Pack(Part& part, MergeLane& lane, const Fresh& fresh, std::uint64_t base,
                std::vector<HeldRecord>& records,
                const std::function<int(const std::string& bytes)>& sink) {
  if (part.ahead != nullptr && fresh.from == 0 && fresh.to == part.count) {
    // Packed ahead from all of the part's samples: as this would pack them.
    for (HeldRecord record : part.ahead->records) {
      record.offset += base;
      records.push_back(record);
    }
    if (Many()) records.clear();
    if (const int error = sink(part.ahead->bytes); error < 0) return error;
    part.bytes += part.ahead->bytes.size();
    Progress(part.count);
    return 0;
  }
  const double rate = m_options.sampleRate;
  lane.packer.Begin(m_timeline.traces[part.channel], rate,
                    TimeOf(m_timeline.start, rate, part.first + fresh.from),
                    m_options.recordLength);
  for (std::uint64_t from = fresh.from; from < fresh.to;) {
    if (m_abandon.load()) return 1;
    const std::uint64_t count = std::min(kMergePiece, fresh.to - from);
    std::int32_t* room = lane.packer.Room(static_cast<std::size_t>(count));
    if (room == nullptr) return -ENOMEM;
    if (const int error = ReadChannel(part, lane, from, count, room)) return error;
    lane.out.clear();
    const bool last = from + count == fresh.to;
    if (const int error = lane.packer.Pack(static_cast<std::size_t>(count), lane.out, last)) {
      return error;
    }
    // Each record packed, for the day file's index.
    const auto length = static_cast<std::size_t>(m_options.recordLength);
    for (std::size_t at = 0; at < lane.out.size(); at += length) {
      if (msr_parse(lane.out.data() + at, m_options.recordLength, &lane.record,
                    m_options.recordLength, 0, 0) == MS_NOERROR) {
        records.push_back(HeldRecordOf(*lane.record, base + at));
      }
    }
    if (Many()) records.clear();
    if (const int error = sink(lane.out); error < 0) return error;
    base += lane.out.size();
    part.bytes += lane.out.size();
    Progress(count);
    from += count;
  }
  return 0;
}

void Merge::WriteAppend(Part& part, MergeLane& lane) {
  DayFile& file = *part.file;
  const int begun = file.BeginAppend(part.index, m_archive.Sync());
  if (begun != 0) {
    if (begun > 0) part.changed = true;
    if (begun < 0) {
      part.problem = Problem{.cause = Cause::WriteFailed, .outputPath = part.path, .error = begun};
    }
    return;
  }
  // The records appended join the index, which loses them again if the append is undone.
  part.held = part.index.records.size();
  const auto sink = [&](const std::string& bytes) {
    return file.Append(bytes.data(), bytes.size());
  };
  for (const Fresh& fresh : part.fresh) {
    const int error =
        Pack(part, lane, fresh, part.index.state.size + file.Appended(), part.index.records, sink);
    if (error == 1) return;  // abandoned: undone with the rest
    if (error < 0) {
      part.problem =
          error == -ENOMEM
              ? Problem{.cause = Cause::OutOfMemory}
              : Problem{.cause = Cause::WriteFailed, .outputPath = part.path, .error = error};
      return;
    }
  }
  if (const int error = file.EndAppend(part.index, m_archive.Sync()); error < 0) {
    part.problem = Problem{.cause = Cause::WriteFailed, .outputPath = part.path, .error = error};
  }
}

void Merge::WriteAnew(Part& part, MergeLane& lane) {
  DayFile& file = *part.file;
  int error = file.Create();
  const auto sink = [&](const std::string& bytes) {
    return file.Write(bytes.data(), bytes.size());
  };
  // The held records, each after as many new bytes as go before it.
  const std::vector<HeldRecord>& held = part.index.records;
  std::size_t next = 0;
  std::uint64_t copied = 0;
  const auto copyTo = [&](std::uint64_t offset) {
    for (; next < held.size() && held[next].offset < offset; ++next) {
      HeldRecord moved = held[next];
      moved.offset = moved.offset - copied + file.Written();
      part.after.push_back(moved);
    }
    const int copy = file.Copy(copied, offset, lane.day);
    copied = offset;
    return copy;
  };
  for (const Fresh& fresh : part.fresh) {
    if (error == 0) error = copyTo(fresh.offset);
    if (error == 0) error = Pack(part, lane, fresh, file.Written(), part.after, sink);
  }
  if (error == 0) error = copyTo(part.index.state.size);
  if (error == 1) return;
  if (error < 0) {
    part.problem =
        error == -ENOMEM
            ? Problem{.cause = Cause::OutOfMemory}
            : Problem{.cause = Cause::WriteFailed, .outputPath = part.path, .error = error};
  }
}

void Merge::Write(Part& part, MergeLane& lane) {
  if (part.mode == Part::Mode::Append) WriteAppend(part, lane);
  if (part.mode == Part::Mode::Create || part.mode == Part::Mode::Splice) WriteAnew(part, lane);
}

void Merge::Undo() {
  for (Part& part : m_parts) {
    if (part.mode == Part::Mode::Append) {
      part.file->UndoAppend();
      part.index.records.resize(std::min(part.index.records.size(), part.held));
    }
    part.file->Discard();
  }
}

const Problem* Merge::FirstProblem() const {
  for (const Part& part : m_parts) {
    if (part.problem) return &*part.problem;
  }
  return nullptr;
}

Merge::Attempt Merge::CommitAll() {
  for (Part& part : m_parts) {
    if (part.mode != Part::Mode::Create && part.mode != Part::Mode::Splice) continue;
    const int committed = part.file->Commit(part.index, m_archive.Sync());
    if (committed > 0) {
      m_changed = part.path;
      return Attempt::Again;
    }
    if (committed < 0) {
      part.problem =
          Problem{.cause = Cause::WriteFailed, .outputPath = part.path, .error = committed};
      return Attempt::Failed;
    }
    part.index.records = std::move(part.after);
    part.after.clear();
  }
  return Attempt::Done;
}

Merge::Attempt Merge::Try() {
  // Day by day, so that a file of many days holds one day's indexes at a time.
  for (std::size_t day = 0; day < m_days.size(); ++day) {
    CheckDay(day);
    if (FirstProblem() != nullptr || m_abandon.load()) return Attempt::Failed;
  }
  ForEachPart([&](Part& part, MergeLane& lane) { Write(part, lane); });
  Attempt attempt = Attempt::Done;
  if (FirstProblem() != nullptr || m_abandon.load()) {
    attempt = Attempt::Failed;
  } else {
    for (const Part& part : m_parts) {
      if (part.changed) m_changed = part.path;
      if (part.changed) attempt = Attempt::Again;
    }
  }
  if (attempt == Attempt::Done) attempt = CommitAll();
  if (attempt != Attempt::Done) Undo();
  return attempt;
}

FileResult Merge::Ended(Problem problem) {
  problem.recordFile = m_file.path;
  FileResult ended = tidewell::Ended(std::move(problem));
  ended.outputs = m_outputs;
  ended.output = m_outputs.empty() ? std::string() : m_outputs.front();
  return ended;
}

FileResult Merge::Run() {
  MakeParts();
  TakeAhead();
  FileResult result;
  result.outputs = m_outputs;
  result.output = m_outputs.empty() ? std::string() : m_outputs.front();
  if (std::optional<Problem> refused = LockAll()) {
    m_parts.clear();
    m_kept.Release();
    return Ended(std::move(*refused));
  }
  Attempt attempt = Attempt::Again;
  for (int i = 0; i < kMergeAttempts && attempt == Attempt::Again; ++i) attempt = Try();
  Keep();
  if (m_abandon.load()) return {};
  if (attempt == Attempt::Failed) return Ended(*FirstProblem());
  if (attempt == Attempt::Again) {
    return Ended(
        {.cause = Cause::DayFileConflict,
         .why = m_changed + " kept changing while it was merged (another program " + "writes it)"});
  }
  result.outcome = Outcome::Converted;
  result.records = m_file.facts.wholeRecords;
  for (const Part& part : m_parts) result.bytes += part.bytes;
  return result;
}

}  // namespace

FileResult MergeRecordFile(const SdsArchive& archive, const RecordInHand& file,
                           const MseedTimeline& timeline, SdsFormat::Kept& kept,
                           ConversionEvents& events, const std::atomic<bool>& abandon) {
  Merge merge(archive, file, timeline, kept, events, abandon);
  return merge.Run();
}

}  // namespace tidewell
