// The parts of a record file checked against the records held, the day files' names, and the
// archive as an output format.

#include "batch/sds_archive.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "batch/sds_merge.h"
#include "engine/stamp_time.h"
#include "platform/path.h"

namespace tidewell {

// Cuts a recording into day-file parts and works out which samples of a part are held already.
// DayParts splits the samples at each midnight with SamplesBefore and names the files with
// SdsDayFile. A PartCheck counts samples from the first of its part: Meet compares held records
// and notes the ranges that agree, and Fresh returns the gaps between them. SdsFormat stores the
// timeline that Admit fills, so Admit must come before Output, whose writer hands the merging to
// MergeRecordFile.
PartCheck::PartCheck(std::int64_t start, double rate, std::uint64_t first, std::uint64_t count)
    : m_start(start), m_rate(rate), m_first(first), m_count(count) {}

// Rounds to the nearest sample and is negative for a time before the part. At 100 samples a second
// with m_first 500, a time 5,020,000 microseconds after m_start gives 502 - 500 = 2.
std::int64_t PartCheck::IndexOf(std::int64_t time) const {
  return std::llround(static_cast<double>(time - m_start) * m_rate / 1e6) -
         static_cast<std::int64_t>(m_first);
}

// Counts from m_start rather than from the part's own first sample, so rounding does not add up
// from part to part.
std::int64_t PartCheck::TimeOf(std::int64_t index) const {
  return m_start + std::llround(static_cast<double>(index + static_cast<std::int64_t>(m_first)) *
                                1e6 / m_rate);
}

// On a difference the range is not noted and conflictTime gets the time of the first differing
// sample; otherwise conflictTime is left as it was.
bool PartCheck::Meet(std::int64_t heldStart, std::span<const std::int32_t> held, std::uint64_t from,
                     std::span<const std::int32_t> mine, std::int64_t& conflictTime) {
  const std::int64_t at = IndexOf(heldStart);
  // The overlap is clipped to the held record, the samples in hand and the part. A record of 100
  // samples at -20, met with 50 samples from 0, leaves 0 to 50.
  const std::int64_t first = std::max<std::int64_t>({at, static_cast<std::int64_t>(from), 0});
  const std::int64_t end = std::min<std::int64_t>({at + static_cast<std::int64_t>(held.size()),
                                                   static_cast<std::int64_t>(from + mine.size()),
                                                   static_cast<std::int64_t>(m_count)});
  const std::size_t count = first < end ? static_cast<std::size_t>(end - first) : 0;
  const std::int32_t* theirs = held.data() + (first - at);
  const std::int32_t* ours = mine.data() + (static_cast<std::uint64_t>(first) - from);
  if (count > 0 && std::memcmp(theirs, ours, count * sizeof(std::int32_t)) != 0) {
    const std::size_t differs =
        static_cast<std::size_t>(std::mismatch(theirs, theirs + count, ours).first - theirs);
    conflictTime = TimeOf(first + static_cast<std::int64_t>(differs));
    return false;
  }
  if (first < end) {
    // Held records one after another make one range.
    if (!m_held.empty() && m_held.back().second == static_cast<std::uint64_t>(first)) {
      m_held.back().second = static_cast<std::uint64_t>(end);
    } else {
      m_held.emplace_back(first, end);
    }
  }
  return true;
}

// The indices are taken over unchanged, so both checks must count from the same first sample.
// Ranges may now overlap or be out of order, which Fresh allows for.
void PartCheck::Absorb(const PartCheck& other) {
  m_held.insert(m_held.end(), other.m_held.begin(), other.m_held.end());
}

// With 1000 samples and 0-100, 50-300 and 600-700 held, the result is 300-600 and 700-1000. With
// nothing held it is the whole part.
std::vector<std::pair<std::uint64_t, std::uint64_t>> PartCheck::Fresh() const {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> held = m_held;
  std::sort(held.begin(), held.end());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> fresh;
  std::uint64_t next = 0;  // the first sample not known to be held
  for (const auto& [from, to] : held) {
    if (from > next) fresh.emplace_back(next, from);
    // A range may lie inside an earlier one, so the end reached must not move back.
    next = std::max(next, to);
  }
  if (next < m_count) fresh.emplace_back(next, m_count);
  return fresh;
}

namespace {

std::int64_t TimeOf(std::int64_t start, double rate, std::size_t index) {
  return start + std::llround(static_cast<double>(index) * 1e6 / rate);
}

}  // namespace

// A sample exactly at limit is not counted: at 100 samples a second, a limit 20,000 microseconds
// after start gives 2, and one 25,000 after gives 3.
std::size_t SamplesBefore(std::int64_t start, double rate, std::int64_t limit, std::size_t count) {
  if (limit <= start) return 0;
  const double exact = static_cast<double>(limit - start) * rate / 1e6;
  // The minimum is taken before the cast, since a double too large for size_t has no defined
  // conversion.
  auto before = static_cast<std::size_t>(std::min(std::ceil(exact), static_cast<double>(count)));
  // The times as the records give them decide, not the floating-point estimate.
  while (before > 0 && TimeOf(start, rate, before - 1) >= limit) --before;
  while (before < count && TimeOf(start, rate, before) < limit) ++before;
  return before;
}

// The path is relative to the archive's root. An empty location code leaves two points in a row.
std::string SdsDayFile(const TraceCodes& codes, std::int64_t dayStart) {
  const CivilDate date = DateOf(dayStart);
  char day[16];
  std::snprintf(day, sizeof day, "%04d.%03d", date.year, date.dayOfYear);
  const std::string sep(1, platform::kSeparator);
  const std::string year = std::to_string(date.year);
  return year + sep + codes.network + sep + codes.station + sep + codes.channel + ".D" + sep +
         codes.network + "." + codes.station + "." + codes.location + "." + codes.channel + ".D." +
         day;
}

// At 100 samples a second, 3000 records starting 10 seconds before midnight give the spans 0-1000
// and 1000-3000, repeated for every channel.
std::vector<DayPart> DayParts(const std::string& root, const std::vector<TraceCodes>& traces,
                              std::int64_t start, double rate, std::uint64_t records) {
  struct Span {
    std::uint64_t first, count;
    std::int64_t day;
  };
  std::vector<Span> days;
  for (std::uint64_t first = 0; first < records;) {
    const std::int64_t time = TimeOf(start, rate, first);
    const std::int64_t midnight = NextMidnight(time);
    // The loop ends only because midnight lies after time: the span's first sample then counts, so
    // first moves on.
    const std::uint64_t count = SamplesBefore(time, rate, midnight, records - first);
    days.push_back({first, count, midnight - kDayMicroseconds});
    first += count;
  }
  std::vector<DayPart> parts;
  for (std::size_t channel = 0; channel < traces.size(); ++channel) {
    for (const Span& day : days) {
      parts.push_back({channel, day.first, day.count,
                       root + platform::kSeparator + SdsDayFile(traces[channel], day.day)});
    }
  }
  // After sorting, a part's position says nothing of its channel; callers go by its channel field.
  std::sort(parts.begin(), parts.end(),
            [](const DayPart& a, const DayPart& b) { return a.path < b.path; });
  return parts;
}

SdsArchive::SdsArchive(std::string root, std::shared_ptr<const MseedOptions> options, bool sync,
                       platform::System& system)
    : m_root(std::move(root)), m_options(std::move(options)), m_sync(sync), m_system(system) {}

namespace {

// The samples of a record file merged into the archive's day files, on whichever thread writes.
class SdsOutput final : public FileOutput {
 public:
  SdsOutput(const SdsArchive& archive, const RecordInHand& file, const MseedTimeline& timeline,
            SdsFormat::Kept& kept)
      : m_archive(archive), m_file(file), m_timeline(timeline), m_kept(kept) {}

  std::optional<FileResult> Begin(ConversionEvents&, const std::atomic<bool>&) override {
    return std::nullopt;
  }
  // When abandoned before it starts, m_result stays as constructed and End returns that.
  void Write(ConversionEvents& events, const std::atomic<bool>& abandon) override {
    if (!abandon.load())
      m_result = MergeRecordFile(m_archive, m_file, m_timeline, m_kept, events, abandon);
  }
  FileResult End(ConversionEvents&, const std::atomic<bool>&) override { return m_result; }

 private:
  const SdsArchive& m_archive;
  // Copies, so a later Admit on the same format does not change the timeline of this output.
  const RecordInHand m_file;
  const MseedTimeline m_timeline;
  // Owned by the SdsFormat, which must outlive this output.
  SdsFormat::Kept& m_kept;
  FileResult m_result;
};

}  // namespace

SdsFormat::SdsFormat(std::shared_ptr<SdsArchive> archive)
    : m_archive(std::move(archive)), m_kept(std::make_unique<Kept>()) {}

// Defined here because deleting m_kept needs Kept to be a complete type.
SdsFormat::~SdsFormat() = default;

std::optional<Problem> SdsFormat::Admit(RecordFileFacts& facts) {
  return AdmitMseed(m_archive->Options(), facts, m_timeline);
}

std::unique_ptr<FileOutput> SdsFormat::Output(const RecordInHand& file) {
  return std::make_unique<SdsOutput>(*m_archive, file, m_timeline, *m_kept);
}

// Every format made shares the one archive, kept alive by the captured pointer, but has its own
// timeline and Kept. The system passed in is ignored.
FormatFactory SdsFormat::Factory(std::shared_ptr<SdsArchive> archive) {
  return [archive](platform::System&, const ConvertSetup&) {
    return std::make_unique<SdsFormat>(archive);
  };
}

}  // namespace tidewell
