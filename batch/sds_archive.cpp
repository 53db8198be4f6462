// The day files read, merged and written again, with the samples of a file all in or none.

#include "batch/sds_archive.h"

#include <libmseed.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/stamp_time.h"
#include "platform/output_file.h"
#include "platform/path.h"

namespace tidewell {

namespace {

std::int64_t TimeOf(std::int64_t start, double rate, std::size_t index) {
  return start + std::llround(static_cast<double>(index) * 1e6 / rate);
}

bool SameRate(double a, double b) {
  return std::abs(1.0 - a / b) < 0.0001;  // libmseed's own tolerance
}

// The samples of one channel of a record file that fall on one day, and its day file.
struct DayPart {
  std::string file;
  std::size_t trace = 0;
  SampleRun run;
};

// Samples held by the day files in hand before they are written: 64 MiB.
constexpr std::size_t kSampleBudget = 16u << 20;

}  // namespace

namespace {

// The index in `run`'s time line of the sample at `time`, to the nearest sample.
std::int64_t IndexIn(const SampleRun& run, std::int64_t time, double rate) {
  return std::llround(static_cast<double>(time - run.start) * rate / 1e6);
}

// The first run that may meet `added`: the first that does not end more than one sample before it.
std::size_t FirstMeeting(const std::vector<SampleRun>& runs, const SampleRun& added, double rate) {
  const auto it = std::partition_point(runs.begin(), runs.end(), [&](const SampleRun& run) {
    return IndexIn(added, run.start, rate) + static_cast<std::int64_t>(run.samples.size()) < 0;
  });
  return static_cast<std::size_t>(it - runs.begin());
}

// Whether `run`, from `first` on, starts no later than one past the end of `added`.
bool StartsWithin(const SampleRun& run, const SampleRun& added, double rate) {
  return IndexIn(added, run.start, rate) <= static_cast<std::int64_t>(added.samples.size());
}

// Appends to `base` the samples of `run` past its end; the rest are equal (CheckRun).
void Absorb(SampleRun& base, const SampleRun& run, double rate) {
  const std::int64_t offset = IndexIn(base, run.start, rate);
  for (std::size_t i = 0; i < run.samples.size(); ++i) {
    if (offset + static_cast<std::int64_t>(i) >= static_cast<std::int64_t>(base.samples.size())) {
      base.samples.push_back(run.samples[i]);
    }
  }
}

}  // namespace

MergeResult CheckRun(const std::vector<SampleRun>& runs, const SampleRun& added, double rate,
                     std::int64_t& conflictTime) {
  if (added.samples.empty()) return MergeResult::Nothing;
  const auto count = static_cast<std::int64_t>(added.samples.size());
  std::int64_t covered = 0;
  for (std::size_t r = FirstMeeting(runs, added, rate);
       r < runs.size() && StartsWithin(runs[r], added, rate); ++r) {
    const SampleRun& run = runs[r];
    const std::int64_t first = IndexIn(added, run.start, rate);  // of run's first sample
    const std::int64_t from = std::max<std::int64_t>(0, first);
    const std::int64_t to =
        std::min<std::int64_t>(count, first + static_cast<std::int64_t>(run.samples.size()));
    for (std::int64_t k = from; k < to; ++k) {
      if (added.samples[static_cast<std::size_t>(k)] !=
          run.samples[static_cast<std::size_t>(k - first)]) {
        conflictTime = TimeOf(added.start, rate, static_cast<std::size_t>(k));
        return MergeResult::Conflict;
      }
    }
    covered += std::max<std::int64_t>(0, to - from);
  }
  return covered == count ? MergeResult::Nothing : MergeResult::Added;
}

std::size_t InsertRun(std::vector<SampleRun>& runs, SampleRun added, double rate) {
  const std::size_t first = FirstMeeting(runs, added, rate);
  std::size_t last = first;  // one past the runs that meet it
  while (last < runs.size() && StartsWithin(runs[last], added, rate)) ++last;
  std::size_t before = 0;
  for (std::size_t r = first; r < last; ++r) before += runs[r].samples.size();
  if (first == last) {
    const std::size_t count = added.samples.size();
    runs.insert(runs.begin() + static_cast<std::ptrdiff_t>(first), std::move(added));
    return count;
  }
  // Joined into the earliest: the run already there, grown at its end, unless this one is earlier.
  if (added.start < runs[first].start) {
    SampleRun base = std::move(added);
    for (std::size_t r = first; r < last; ++r) Absorb(base, runs[r], rate);
    runs[first] = std::move(base);
  } else {
    Absorb(runs[first], added, rate);
    for (std::size_t r = first + 1; r < last; ++r) Absorb(runs[first], runs[r], rate);
  }
  runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(first + 1),
             runs.begin() + static_cast<std::ptrdiff_t>(last));
  return runs[first].samples.size() - before;
}

MergeResult MergeRuns(std::vector<SampleRun>& runs, SampleRun added, double rate,
                      std::int64_t& conflictTime) {
  const MergeResult result = CheckRun(runs, added, rate, conflictTime);
  if (result == MergeResult::Added) InsertRun(runs, std::move(added), rate);
  return result;
}

std::size_t SamplesBefore(std::int64_t start, double rate, std::int64_t limit, std::size_t count) {
  if (limit <= start) return 0;
  const double exact = static_cast<double>(limit - start) * rate / 1e6;
  auto before = static_cast<std::size_t>(std::min(std::ceil(exact), static_cast<double>(count)));
  // The times as the records give them decide, not the floating-point estimate.
  while (before > 0 && TimeOf(start, rate, before - 1) >= limit) --before;
  while (before < count && TimeOf(start, rate, before) < limit) ++before;
  return before;
}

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

// A day file in hand: its runs as read and merged since, and whether they changed.
struct SdsArchive::Day {
  std::mutex mutex;
  bool loaded = false;
  bool changed = false;
  TraceCodes codes;
  std::vector<SampleRun> runs;
};

SdsArchive::SdsArchive(std::string root, std::shared_ptr<const MseedOptions> options, bool sync,
                       platform::System& system)
    : m_root(std::move(root)),
      m_options(std::move(options)),
      m_sync(sync),
      m_system(system),
      m_budget(kSampleBudget) {}

std::shared_ptr<SdsArchive::Day> SdsArchive::DayOf(const std::string& path) {
  std::lock_guard lock(m_daysMutex);
  std::shared_ptr<Day>& day = m_days[path];
  if (!day) day = std::make_shared<Day>();
  return day;
}

int SdsArchive::WriteError(const std::string& dayFile) const {
  std::lock_guard lock(m_daysMutex);
  const auto it = m_failed.find(dayFile);
  return it == m_failed.end() ? 0 : it->second;
}

namespace {

// Reads the runs of a day file; 0, a negative errno value, or 1 with why when it holds something
// other than this trace at this rate.
int ReadDayFile(platform::System& system, const std::string& path, const TraceCodes& codes,
                double rate, std::vector<SampleRun>& runs, std::string& why) {
  runs.clear();
  const int fd = system.Open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (fd == -ENOENT) return 0;
  if (fd < 0) return fd;
  std::uint64_t size = 0;
  int error = system.FileSize(fd, size);
  std::string bytes;
  if (error == 0) {
    bytes.resize(static_cast<std::size_t>(size));
    const ssize_t got = platform::ReadFully(system, fd, bytes.data(), bytes.size(), 0);
    if (got < 0) error = static_cast<int>(got);
    if (got >= 0 && static_cast<std::size_t>(got) < bytes.size()) error = platform::kEndedEarly;
  }
  system.Close(fd);
  if (error < 0) return error;

  MSRecord* record = nullptr;
  std::vector<SampleRun> read;
  std::size_t offset = 0;
  int result = 0;
  while (offset < bytes.size()) {
    const int parsed =
        msr_parse(bytes.data() + offset, static_cast<int>(bytes.size() - offset), &record, 0, 1, 0);
    if (parsed != MS_NOERROR || record->reclen <= 0) {
      why = "is no miniSEED from byte " + std::to_string(offset) + " on";
      result = 1;
      break;
    }
    if (codes.network != record->network || codes.station != record->station ||
        codes.location != record->location || codes.channel != record->channel ||
        !SameRate(record->samprate, rate) || record->sampletype != 'i') {
      why = "holds a trace other than " + codes.network + "." + codes.station + "." +
            codes.location + "." + codes.channel + " at " + std::to_string(rate) + " Hz";
      result = 1;
      break;
    }
    const auto* samples = static_cast<const std::int32_t*>(record->datasamples);
    // A record that goes on where the last ended continues its run.
    SampleRun* run = read.empty() ? nullptr : &read.back();
    if (run == nullptr || std::abs(TimeOf(run->start, rate, run->samples.size()) -
                                   record->starttime) > std::llround(0.5e6 / rate)) {
      read.push_back({record->starttime, {}});
      run = &read.back();
    }
    run->samples.insert(run->samples.end(), samples, samples + record->numsamples);
    offset += static_cast<std::size_t>(record->reclen);
  }
  msr_free(&record);
  if (result != 0) return result;
  for (SampleRun& run : read) {
    std::int64_t conflict = 0;
    if (MergeRuns(runs, std::move(run), rate, conflict) == MergeResult::Conflict) {
      why = "holds two different samples at " + IsoTime(conflict);
      return 1;
    }
  }
  return 0;
}

}  // namespace

FileResult SdsArchive::Merge(const RecordInHand& file, const MseedTimeline& timeline) {
  FileResult result;
  const auto tell = [&](Problem problem) {
    problem.recordFile = file.path;
    FileResult ended = Ended(std::move(problem));
    ended.outputs = std::move(result.outputs);
    ended.output = std::move(result.output);
    return ended;
  };
  const std::vector<TraceCodes>& traces = timeline.traces;

  // Each channel cut at midnight; miniSEED takes the whole records alone.
  const double rate = m_options->sampleRate;
  const RecordFileFacts& header = file.facts;
  const auto records = static_cast<std::size_t>(header.wholeRecords);
  std::vector<DayPart> parts;
  std::vector<std::vector<std::int32_t>> samples(traces.size());
  for (auto& channel : samples) channel.resize(records);
  {
    constexpr std::uint64_t kPiece = 1u << 16;
    std::vector<std::uint8_t> buffer(file.reader.InMemory() ? 0 : file.reader.BufferBytes(kPiece));
    for (std::uint64_t first = 0; first < records; first += kPiece) {
      const std::uint64_t count = std::min<std::uint64_t>(kPiece, records - first);
      const std::uint8_t* bytes = nullptr;
      const int error = file.reader.Read(first, count, buffer.data(), &bytes);
      if (error < 0) return tell({.cause = Cause::ReadFailed, .error = error});
      for (std::size_t trace = 0; trace < traces.size(); ++trace) {
        DecodeChannel(bytes, static_cast<std::size_t>(count), header.samples,
                      static_cast<int>(trace), samples[trace].data() + first);
      }
    }
  }
  for (std::size_t trace = 0; trace < traces.size(); ++trace) {
    for (std::size_t first = 0; first < records;) {
      const std::int64_t time = TimeOf(timeline.start, rate, first);
      const std::int64_t midnight = NextMidnight(time);
      const std::size_t count = SamplesBefore(time, rate, midnight, records - first);
      DayPart part;
      part.file =
          m_root + platform::kSeparator + SdsDayFile(traces[trace], midnight - kDayMicroseconds);
      part.trace = trace;
      part.run.start = time;
      part.run.samples.assign(samples[trace].begin() + static_cast<std::ptrdiff_t>(first),
                              samples[trace].begin() + static_cast<std::ptrdiff_t>(first + count));
      parts.push_back(std::move(part));
      first += count;
    }
  }
  samples = {};
  std::sort(parts.begin(), parts.end(),
            [](const DayPart& a, const DayPart& b) { return a.file < b.file; });
  for (const DayPart& part : parts) result.outputs.push_back(part.file);
  result.output = result.outputs.empty() ? std::string() : result.outputs.front();

  {
    // Every day file in hand, in one order for every job, while it is read and merged.
    std::shared_lock merging(m_flushing);
    std::vector<std::shared_ptr<Day>> days;
    std::vector<std::unique_lock<std::mutex>> locks;
    for (const DayPart& part : parts) {
      days.push_back(DayOf(part.file));
      locks.emplace_back(days.back()->mutex);
    }
    std::string why;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      Day& day = *days[i];
      const TraceCodes& codes = traces[parts[i].trace];
      if (!day.loaded) {
        std::vector<SampleRun> runs;
        const int read = ReadDayFile(m_system, parts[i].file, codes, rate, runs, why);
        if (read < 0) {
          return tell({.cause = Cause::WriteFailed, .outputPath = parts[i].file, .error = read});
        }
        if (read > 0)
          return tell({.cause = Cause::DayFileConflict, .why = parts[i].file + " " + why});
        day.runs = std::move(runs);
        day.loaded = true;
        day.codes = codes;
        std::size_t held = 0;
        for (const SampleRun& run : day.runs) held += run.samples.size();
        m_held += held;
      }
      std::int64_t conflict = 0;
      if (CheckRun(day.runs, parts[i].run, rate, conflict) == MergeResult::Conflict) {
        return tell({.cause = Cause::DayFileConflict,
                     .why = "its sample of " + codes.channel + " at " + IsoTime(conflict) +
                            " differs from the one in " + parts[i].file});
      }
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const std::size_t added = InsertRun(days[i]->runs, std::move(parts[i].run), rate);
      days[i]->changed |= added > 0;
      m_held += added;
    }
  }
  result.outcome = Outcome::Converted;
  result.records = header.wholeRecords;
  if (m_held.load() > m_budget) Flush();
  return result;
}

namespace {

// The samples of a record file merged into the archive's day files: on whichever thread writes.
class SdsOutput final : public FileOutput {
 public:
  SdsOutput(SdsArchive& archive, const RecordInHand& file, const MseedTimeline& timeline)
      : m_archive(archive), m_file(file), m_timeline(timeline) {}

  std::optional<FileResult> Begin(ConversionEvents&, const std::atomic<bool>&) override {
    return std::nullopt;
  }
  void Write(ConversionEvents&, const std::atomic<bool>& abandon) override {
    if (!abandon.load()) m_result = m_archive.Merge(m_file, m_timeline);
  }
  FileResult End(ConversionEvents&, const std::atomic<bool>&) override { return m_result; }

 private:
  SdsArchive& m_archive;
  const RecordInHand m_file;
  const MseedTimeline m_timeline;
  FileResult m_result;
};

}  // namespace

std::optional<Problem> SdsFormat::Admit(RecordFileFacts& facts) {
  return AdmitMseed(m_archive->Options(), facts, m_timeline);
}

std::unique_ptr<FileOutput> SdsFormat::Output(const RecordInHand& file) {
  return std::make_unique<SdsOutput>(*m_archive, file, m_timeline);
}

FormatFactory SdsFormat::Factory(std::shared_ptr<SdsArchive> archive) {
  return [archive](platform::System&, const ConvertSetup&) {
    return std::make_unique<SdsFormat>(archive);
  };
}

int SdsArchive::Write(const std::string& path, const Day& day, std::uint64_t& bytes) {
  std::string out;
  for (const SampleRun& run : day.runs) {
    TracePacker packer(day.codes, m_options->sampleRate, run.start, m_options->recordLength);
    const int packed = packer.Add(run.samples, out, true);
    if (packed < 0) return packed;
  }
  // Written under a temporary name and renamed: a failure leaves the day file as it was.
  const std::string folder = platform::FolderOf(path);
  platform::AtomicFile file(m_system);
  int error = platform::MakeFolders(m_system, folder);
  if (error == 0) error = file.Create(folder, path.substr(folder.size() + 1));
  if (error == 0) error = file.WriteAt(out.data(), out.size(), 0);
  if (error == 0) error = file.Commit(m_sync);
  if (error == 0) bytes += out.size();
  return error;
}

DayFilesWritten SdsArchive::Flush() {
  std::unique_lock writing(m_flushing);
  std::map<std::string, std::shared_ptr<Day>> days;
  {
    std::lock_guard lock(m_daysMutex);
    days.swap(m_days);
  }
  DayFilesWritten result;
  for (const auto& [path, day] : days) {
    if (!day->changed) continue;
    const int error = Write(path, *day, result.bytes);
    if (error == 0) {
      result.written.push_back(path);
      continue;
    }
    result.failed.emplace_back(path, error);
    std::lock_guard lock(m_daysMutex);
    m_failed.emplace(path, error);
  }
  m_held = 0;
  return result;
}

}  // namespace tidewell
