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

// Bytes past a record file's end that a last record cut short reads as zeros.
constexpr std::size_t kRecordSlack = 16;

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
  std::vector<SampleRun> runs;  // the day file's, with the part merged in
  bool changed = false;
};

}  // namespace

MergeResult MergeRuns(std::vector<SampleRun>& runs, SampleRun added, double rate,
                      std::int64_t& conflictTime) {
  std::size_t before = 0;
  for (const SampleRun& run : runs) before += run.samples.size();
  std::vector<SampleRun> all = runs;
  all.push_back(std::move(added));
  std::stable_sort(all.begin(), all.end(),
                   [](const SampleRun& a, const SampleRun& b) { return a.start < b.start; });
  std::vector<SampleRun> merged;
  std::size_t after = 0;
  for (SampleRun& run : all) {
    if (run.samples.empty()) continue;
    if (!merged.empty()) {
      SampleRun& last = merged.back();
      const double offset = static_cast<double>(run.start - last.start) * rate / 1e6;
      const auto first = static_cast<std::size_t>(std::llround(offset));
      if (first <= last.samples.size()) {
        for (std::size_t i = 0; i < run.samples.size(); ++i) {
          const std::size_t at = first + i;
          if (at < last.samples.size()) {
            if (last.samples[at] != run.samples[i]) {
              conflictTime = TimeOf(run.start, rate, i);
              return MergeResult::Conflict;
            }
          } else {
            last.samples.push_back(run.samples[i]);
            ++after;
          }
        }
        continue;
      }
    }
    after += run.samples.size();
    merged.push_back(std::move(run));
  }
  if (after == before) return MergeResult::Nothing;
  runs = std::move(merged);
  return MergeResult::Added;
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

SdsArchive::SdsArchive(std::string root, std::shared_ptr<const MseedOptions> options,
                       platform::System& system)
    : m_root(std::move(root)), m_options(std::move(options)), m_system(system) {}

std::mutex& SdsArchive::DayFileLock(const std::string& path) {
  std::lock_guard lock(m_locksMutex);
  std::unique_ptr<std::mutex>& entry = m_locks[path];
  if (!entry) entry = std::make_unique<std::mutex>();
  return *entry;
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

ConvertResult SdsArchive::ConvertFile(const std::string& path, ConversionEvents& events,
                                      FileFacts& facts, std::vector<std::string>& outputs,
                                      bool sync) {
  facts = FileFacts();
  outputs.clear();
  const auto tell = [&](Problem problem, ConvertResult result) {
    problem.recordFile = path;
    events.ReportProblem(problem);
    return result;
  };
  const auto passOver = [&](Cause cause, std::string why) {
    facts.cause = cause;
    facts.passedOver = std::move(why);
    return ConvertResult::Skipped;
  };

  // The record file, whole.
  const int fd = m_system.Open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return passOver(Cause::CannotOpen, CannotReadText(fd));
  std::uint64_t size = 0;
  int error = m_system.FileSize(fd, size);
  std::vector<std::uint8_t> bytes;
  if (error == 0) {
    bytes.resize(static_cast<std::size_t>(size) + kRecordSlack);
    const ssize_t got = platform::ReadFully(m_system, fd, bytes.data(), size, 0);
    if (got < 0) error = static_cast<int>(got);
    if (got >= 0 && static_cast<std::uint64_t>(got) < size) error = platform::kEndedEarly;
  }
  m_system.Close(fd);
  if (error == -ESPIPE) return passOver(Cause::CannotOpen, CannotReadText(error));
  if (error < 0)
    return tell({.kind = ProblemKind::ReadFailed, .error = error}, ConvertResult::ReadError);
  const RecordFileFacts header =
      ExamineRecordFile({bytes.data(), static_cast<std::size_t>(size)}, size);
  if (!header.IsRecordFile()) {
    return passOver(header.signature ? Cause::ShorterThanHeader : Cause::NoSignature,
                    header.WhyNotRecordFile());
  }
  const StartTime start = StampTime(header.stamps);
  if (!start.valid) {
    facts.cause = Cause::InvalidTime;
    return tell({.kind = ProblemKind::InvalidTime,
                 .why = "its stamps " + StampText(header.stamps) + " are no valid time (" +
                        start.why + ")"},
                ConvertResult::NotWritten);
  }
  std::vector<TraceCodes> traces;
  std::string why;
  if (!MseedTraces(*m_options, header, traces, why)) {
    facts.cause = Cause::NotMseed;
    return tell({.kind = ProblemKind::NotMseed, .why = why}, ConvertResult::NotWritten);
  }

  // Each channel cut at midnight.
  const double rate = m_options->sampleRate;
  const auto records = static_cast<std::size_t>(header.records);
  std::vector<DayPart> parts;
  std::vector<std::int32_t> samples(records);
  for (std::size_t trace = 0; trace < traces.size(); ++trace) {
    ChannelSamples(bytes.data() + kHeaderSize, records, header.samples, static_cast<int>(trace),
                   samples.data());
    for (std::size_t first = 0; first < records;) {
      const std::int64_t time = TimeOf(start.micros, rate, first);
      const std::int64_t midnight = NextMidnight(time);
      const std::size_t count = SamplesBefore(time, rate, midnight, records - first);
      DayPart part;
      part.file =
          m_root + platform::kSeparator + SdsDayFile(traces[trace], midnight - kDayMicroseconds);
      part.trace = trace;
      part.run.start = time;
      part.run.samples.assign(samples.begin() + static_cast<std::ptrdiff_t>(first),
                              samples.begin() + static_cast<std::ptrdiff_t>(first + count));
      parts.push_back(std::move(part));
      first += count;
    }
  }
  std::sort(parts.begin(), parts.end(),
            [](const DayPart& a, const DayPart& b) { return a.file < b.file; });
  for (const DayPart& part : parts) outputs.push_back(part.file);
  facts.outputPath = outputs.empty() ? std::string() : outputs.front();

  // Every day file in hand, in one order for every job, while it is read, merged and rewritten.
  std::vector<std::unique_lock<std::mutex>> locks;
  for (const DayPart& part : parts) locks.emplace_back(DayFileLock(part.file));
  for (DayPart& part : parts) {
    const TraceCodes& codes = traces[part.trace];
    const int read = ReadDayFile(m_system, part.file, codes, rate, part.runs, why);
    if (read < 0) {
      return tell({.kind = ProblemKind::WriteFailed, .outputPath = part.file, .error = read},
                  ConvertResult::WriteError);
    }
    if (read > 0) {
      facts.cause = Cause::DayFileConflict;
      return tell({.kind = ProblemKind::DayFileConflict, .why = part.file + " " + why},
                  ConvertResult::NotWritten);
    }
    std::int64_t conflict = 0;
    const MergeResult merged = MergeRuns(part.runs, std::move(part.run), rate, conflict);
    if (merged == MergeResult::Conflict) {
      facts.cause = Cause::DayFileConflict;
      return tell({.kind = ProblemKind::DayFileConflict,
                   .why = "its sample of " + codes.channel + " at " + IsoTime(conflict) +
                          " differs from the one in " + part.file},
                  ConvertResult::NotWritten);
    }
    part.changed = merged == MergeResult::Added;
  }

  // Written under temporary names first, and named only once every one is whole.
  std::vector<std::unique_ptr<platform::AtomicFile>> written;
  std::uint64_t bytesWritten = 0;
  for (const DayPart& part : parts) {
    if (!part.changed) continue;
    const TraceCodes& codes = traces[part.trace];
    std::string out;
    for (const SampleRun& run : part.runs) {
      TracePacker packer(codes, rate, run.start, m_options->recordLength);
      const int packed = packer.Add(run.samples, out, true);
      if (packed < 0) {
        return tell({.kind = ProblemKind::WriteFailed, .outputPath = part.file, .error = packed},
                    ConvertResult::WriteError);
      }
    }
    const std::string folder = platform::FolderOf(part.file);
    auto file = std::make_unique<platform::AtomicFile>(m_system);
    error = platform::MakeFolders(m_system, folder);
    if (error == 0) {
      const std::string name = part.file.substr(folder.size() + 1);
      error = file->Create(folder, name);
    }
    if (error == 0) error = file->WriteAt(out.data(), out.size(), 0);
    if (error < 0) {
      return tell({.kind = ProblemKind::WriteFailed, .outputPath = part.file, .error = error},
                  ConvertResult::WriteError);
    }
    bytesWritten += out.size();
    written.push_back(std::move(file));
  }
  for (const auto& file : written) {
    error = file->Commit(sync);
    if (error < 0) {
      return tell(
          {.kind = ProblemKind::WriteFailed, .outputPath = file->FinalPath(), .error = error},
          ConvertResult::WriteError);
    }
  }
  facts.records = header.records;
  facts.bytes = bytesWritten;
  return ConvertResult::Converted;
}

}  // namespace tidewell
