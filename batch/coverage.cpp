// The coverage of a folder's files: record file headers and miniSEED record headers read on the
// pool's threads, each stream's spans swept in time order.

#include "batch/coverage.h"

#include <libmseed.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

#include "batch/messages.h"
#include "batch/scan_folder.h"
#include "engine/record_file.h"
#include "engine/stamp_time.h"
#include "platform/path.h"
#include "platform/work_pool.h"

namespace tidewell {

namespace {

// A miniSEED file is read in pieces this long: libmseed's longest record fits in one.
constexpr std::size_t kReadBytes = MAXRECLEN;
// The bytes of a miniSEED record's fixed header, the least a record can be told by.
constexpr std::size_t kFixedHeader = 48;
// Files a lane takes from the list at a time.
constexpr std::size_t kFilesPerTake = 16;

void Quiet(char*) {}

// libmseed's settings, made once before any record is parsed: its messages go nowhere (every
// problem gets a message of the program's own), and its byte order and encoding are not taken
// from the environment, which libmseed would otherwise read on the first record of whichever
// thread came first.
void PrepareLibmseed() {
  static std::once_flag once;
  std::call_once(once, [] {
    ms_loginit(Quiet, nullptr, Quiet, nullptr);
    MS_UNPACKHEADERBYTEORDER(-1);
    MS_UNPACKDATABYTEORDER(-1);
    MS_UNPACKENCODINGFORMAT(-1);
    MS_UNPACKENCODINGFALLBACK(DE_STEIM1);
  });
}

std::int64_t Duration(std::uint64_t samples, double rate) {
  return std::llround(static_cast<double>(samples) * static_cast<double>(kMicroseconds) / rate);
}

bool IsPowerOfTwo(std::size_t value) {
  return value != 0 && (value & (value - 1)) == 0;
}

// The spans a file gives its streams, each grown while the next record continues it.
class SpanCollector {
 public:
  SpanCollector(const CoverageOptions& options, std::uint32_t file, FileCoverage& out)
      : m_options(options), m_file(file), m_out(out) {}
  ~SpanCollector() { Flush(); }

  // A record of the stream with these codes, from start to end.
  void Add(const MSRecord& record, std::int64_t start, std::int64_t end) {
    Open* open = Find(record);
    if (open != nullptr) {
      const std::int64_t tolerance = ToleranceAfter(open->span, m_options);
      if (start >= open->span.end - tolerance && start <= open->span.end + tolerance) {
        open->span.end = std::max(open->span.end, end);
        return;
      }
      m_out.spans.emplace_back(open->id, open->span);
    } else {
      m_open.push_back({});
      open = &m_open.back();
      std::memcpy(open->codes[0], record.network, sizeof open->codes[0]);
      std::memcpy(open->codes[1], record.station, sizeof open->codes[1]);
      std::memcpy(open->codes[2], record.location, sizeof open->codes[2]);
      std::memcpy(open->codes[3], record.channel, sizeof open->codes[3]);
      open->id = std::string(record.network) + "." + record.station + "." + record.location + "." +
                 record.channel;
      m_last = m_open.size() - 1;
    }
    open->span = {start, end, record.samprate, false, m_file};
  }

  void Flush() {
    for (const Open& open : m_open) m_out.spans.emplace_back(open.id, open.span);
    m_open.clear();
  }

 private:
  struct Open {
    char codes[4][11];
    std::string id;
    DataSpan span;
  };

  bool Same(const Open& open, const MSRecord& record) const {
    return std::strncmp(open.codes[0], record.network, sizeof open.codes[0]) == 0 &&
           std::strncmp(open.codes[1], record.station, sizeof open.codes[1]) == 0 &&
           std::strncmp(open.codes[2], record.location, sizeof open.codes[2]) == 0 &&
           std::strncmp(open.codes[3], record.channel, sizeof open.codes[3]) == 0;
  }

  // The stream's open span: a file mostly holds one stream, so the last one is asked first.
  Open* Find(const MSRecord& record) {
    if (m_last < m_open.size() && Same(m_open[m_last], record)) return &m_open[m_last];
    for (std::size_t i = 0; i < m_open.size(); ++i) {
      if (Same(m_open[i], record)) {
        m_last = i;
        return &m_open[i];
      }
    }
    return nullptr;
  }

  const CoverageOptions& m_options;
  std::uint32_t m_file;
  FileCoverage& m_out;
  std::vector<Open> m_open;
  std::size_t m_last = 0;
};

// Reads the records of a miniSEED file whose first `have` bytes are in buffer: their headers
// alone, never their samples.
void ReadMseedRecords(const std::string& path, int fd, std::vector<char>& buffer, std::size_t have,
                      std::uint32_t file, const CoverageOptions& options, FileCoverage& out,
                      platform::System& system) {
  SpanCollector spans(options, file, out);
  MSRecord* record = nullptr;
  std::uint64_t base = 0;  // the file's offset of buffer[0]
  std::size_t at = 0;
  bool atEnd = have < buffer.size();
  const auto problem = [&](const std::string& text) { out.problem = path + " " + text + "."; };
  for (;;) {
    if (at == have && atEnd) break;
    const std::size_t left = have - at;
    int result =
        left == 0 ? 1 : msr_parse(buffer.data() + at, static_cast<int>(left), &record, -1, 0, 0);
    if (result > 0 && atEnd && ms_detect(buffer.data() + at, static_cast<int>(left)) == 0 &&
        IsPowerOfTwo(left) && left >= MINRECLEN) {
      // A last record without blockette 1000, whose length nothing after it tells: the rest.
      result = msr_parse(buffer.data() + at, static_cast<int>(left), &record,
                         static_cast<int>(left), 0, 0);
    }
    if (result == MS_NOERROR) {
      if (record->samplecnt > 0 && record->samprate > 0) {
        spans.Add(*record, record->starttime,
                  record->starttime +
                      Duration(static_cast<std::uint64_t>(record->samplecnt), record->samprate));
      }
      at += static_cast<std::size_t>(record->reclen);
      continue;
    }
    if (result > 0 && !atEnd && at > 0) {
      // The record goes on past the buffer: its start moves to the front, and more is read.
      std::memmove(buffer.data(), buffer.data() + at, left);
      base += at;
      at = 0;
      have = left;
      const ssize_t got =
          platform::ReadFully(system, fd, buffer.data() + have, buffer.size() - have, base + have);
      if (got < 0) {
        out.problem = ProblemText(
            {.cause = Cause::ReadFailed, .recordFile = path, .error = static_cast<int>(got)});
        break;
      }
      have += static_cast<std::size_t>(got);
      atEnd = have < buffer.size();
      continue;
    }
    const std::uint64_t offset = base + at;
    if (result > 0 && atEnd) {
      const int length = ms_detect(buffer.data() + at, static_cast<int>(left));
      problem(length > 0 ? "ends within a miniSEED record: the one at byte " +
                               std::to_string(offset) + " has " + std::to_string(left) +
                               " of its " + std::to_string(length) + " bytes"
                         : "ends within a miniSEED record: the one at byte " +
                               std::to_string(offset) + " has " + std::to_string(left) + " bytes");
    } else {
      problem("holds no miniSEED record at byte " + std::to_string(offset) + " (" +
              (result > 0 ? "no record length" : ms_errorstr(result)) + ")");
    }
    break;
  }
  msr_free(&record);
}

// A file that is not named like a record file: miniSEED when it begins with a record, passed
// over otherwise.
void ReadOtherFile(const std::string& path, std::uint32_t file, const CoverageOptions& options,
                   FileCoverage& out, platform::System& system) {
  const int fd = system.Open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  const auto unreadable = [&](int error) {
    out.kind = CoverageFileKind::Unreadable;
    out.problem = ProblemText({.cause = Cause::ReadFailed, .recordFile = path, .error = error});
  };
  if (fd < 0) {
    unreadable(fd);
    return;
  }
  std::uint64_t length = 0;
  int error = system.FileSize(fd, length);
  std::vector<char> buffer;
  ssize_t got = 0;
  if (error == 0) {
    buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(length + 1, kReadBytes)));
    got = platform::ReadFully(system, fd, buffer.data(), buffer.size(), 0);
    if (got < 0) error = static_cast<int>(got);
  }
  if (error < 0) {
    system.Close(fd);
    // A FIFO or a device, which cannot be read at an offset, holds no archive.
    if (error != -ESPIPE) unreadable(error);
    return;
  }
  const auto have = static_cast<std::size_t>(got);
  if (have >= kFixedHeader && ms_detect(buffer.data(), static_cast<int>(have)) >= 0) {
    out.kind = CoverageFileKind::Mseed;
    if (have == buffer.size() && buffer.size() < kReadBytes) {
      // It has grown since its length was asked: room for the rest.
      buffer.resize(kReadBytes);
      const ssize_t more =
          platform::ReadFully(system, fd, buffer.data() + have, buffer.size() - have, have);
      ReadMseedRecords(path, fd, buffer,
                       have + static_cast<std::size_t>(std::max<ssize_t>(more, 0)), file, options,
                       out, system);
    } else {
      ReadMseedRecords(path, fd, buffer, have, file, options, out, system);
    }
  }
  system.Close(fd);
}

// What a lane gathers: the streams' spans, the problems by file number, the counts.
struct LaneResult {
  std::unordered_map<std::string, std::vector<DataSpan>> streams;
  std::vector<std::pair<std::size_t, CoverageProblem>> problems;
  CoverageTotals totals;
};

}  // namespace

std::int64_t ToleranceAfter(const DataSpan& span, const CoverageOptions& options) {
  if (options.tolerance) return *options.tolerance;
  const std::int64_t half = span.rate > 0 ? Duration(1, 2 * span.rate) : 0;
  return span.recordFile ? std::max(half, kMicroseconds) : half;
}

double StreamCoverage::Availability() const {
  const std::int64_t length = window.Micros();
  if (length <= 0) return data ? 100.0 : 0.0;
  if (coveredMicros == length) return 100.0;
  return 100.0 * static_cast<double>(coveredMicros) / static_cast<double>(length);
}

StreamCoverage MeasureStream(std::string id, std::vector<DataSpan> spans,
                             const CoverageOptions& options) {
  StreamCoverage stream;
  stream.id = std::move(id);
  // Cut to the window: what is left of a span must hold some time.
  std::erase_if(spans, [&](DataSpan& span) {
    if (options.start) span.start = std::max(span.start, *options.start);
    if (options.end) span.end = std::min(span.end, *options.end);
    return span.end <= span.start;
  });
  std::sort(spans.begin(), spans.end(), [](const DataSpan& a, const DataSpan& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  std::vector<std::uint32_t> files;
  for (const DataSpan& span : spans) files.push_back(span.file);
  std::sort(files.begin(), files.end());
  stream.files = static_cast<std::size_t>(std::unique(files.begin(), files.end()) - files.begin());

  const auto gap = [&](std::int64_t from, std::int64_t to) {
    stream.gaps.push_back({from, to});
    stream.gapMicros += to - from;
  };
  if (spans.empty()) {
    stream.window = {options.start.value_or(options.end.value_or(0)),
                     options.end.value_or(options.start.value_or(0))};
    if (options.start && options.end && stream.window.Micros() > 0) {
      gap(stream.window.start, stream.window.end);
    }
    return stream;
  }

  stream.window.start = options.start.value_or(spans.front().start);
  // The latest end so far, and the span it came with (whose tolerance the next start meets).
  std::int64_t reach = stream.window.start;
  const DataSpan* before = &spans.front();
  for (const DataSpan& span : spans) {
    const std::int64_t tolerance = ToleranceAfter(*before, options);
    if (span.start > reach + tolerance) {
      gap(reach, span.start);
    } else if (span.start < reach - tolerance) {
      const std::int64_t twice = std::min(span.end, reach);
      stream.overlaps.push_back({span.start, twice});
      stream.overlapMicros += twice - span.start;
    }
    if (span.end >= reach) {
      reach = span.end;
      before = &span;
    }
  }
  stream.data = TimeSpan{spans.front().start, reach};
  stream.window.end = options.end.value_or(reach);
  if (stream.window.end > reach + ToleranceAfter(*before, options)) {
    gap(reach, stream.window.end);
  }
  stream.coveredMicros = stream.window.Micros() - stream.gapMicros;
  return stream;
}

FileCoverage ReadCoverageFile(const std::string& path, std::uint32_t file,
                              const CoverageOptions& options, platform::System& system) {
  PrepareLibmseed();
  FileCoverage out;
  const std::size_t cut = platform::LastSeparator(path);
  if (!IsRecordFileName(cut == std::string::npos ? path : path.substr(cut + 1))) {
    ReadOtherFile(path, file, options, out, system);
    return out;
  }
  RecordFileFacts facts;
  const int error = ReadRecordFile(path, facts, system);
  if (error == -ESPIPE || (error == 0 && !facts.IsRecordFile())) return out;
  if (error < 0) {
    out.kind = CoverageFileKind::Unreadable;
    out.problem = ProblemText({.cause = Cause::ReadFailed, .recordFile = path, .error = error});
    return out;
  }
  out.kind = CoverageFileKind::RecordFile;
  const StartTime start = StampTime(facts.stamps);
  if (!start.valid) {
    out.problem = ProblemText({.cause = Cause::InvalidTime,
                               .recordFile = path,
                               .why = "its stamps " + StampText(facts.stamps) +
                                      " are no valid time (" + start.why + ")"});
    return out;
  }
  if (options.recordFileRate > 0 && facts.wholeRecords > 0) {
    const DataSpan span{start.micros,
                        start.micros + Duration(facts.wholeRecords, options.recordFileRate),
                        options.recordFileRate, true, file};
    out.spans.emplace_back(facts.station, span);
  }
  return out;
}

bool MeasureCoverage(const std::string& source, const CoverageOptions& options, Coverage& coverage,
                     platform::System& system) {
  coverage = Coverage();
  platform::FileId id;
  if (system.Identify(source, id) != 0 || !id.isFolder) return false;
  std::vector<std::string> files;
  ScanEveryFile(files, source, system);
  PrepareLibmseed();

  std::atomic<std::size_t> next{0};
  const unsigned lanes = static_cast<unsigned>(
      std::clamp<std::size_t>((files.size() + kFilesPerTake - 1) / kFilesPerTake, 1,
                              platform::WorkPool::Shared().Threads()));
  std::vector<LaneResult> results(lanes);
  platform::RunLanes(lanes, [&](unsigned lane) {
    LaneResult& result = results[lane];
    for (;;) {
      const std::size_t first = next.fetch_add(kFilesPerTake);
      if (first >= files.size()) break;
      const std::size_t last = std::min(files.size(), first + kFilesPerTake);
      for (std::size_t i = first; i < last; ++i) {
        FileCoverage read =
            ReadCoverageFile(files[i], static_cast<std::uint32_t>(i), options, system);
        switch (read.kind) {
          case CoverageFileKind::RecordFile:
            ++result.totals.recordFiles;
            break;
          case CoverageFileKind::Mseed:
            ++result.totals.mseedFiles;
            break;
          case CoverageFileKind::PassedOver:
            ++result.totals.passedOver;
            break;
          case CoverageFileKind::Unreadable:
            break;
        }
        for (auto& [stream, span] : read.spans) result.streams[stream].push_back(span);
        if (!read.problem.empty()) {
          result.problems.push_back({i, {files[i], std::move(read.problem)}});
        }
      }
    }
  });

  std::map<std::string, std::vector<DataSpan>> streams;
  std::vector<std::pair<std::size_t, CoverageProblem>> problems;
  CoverageTotals& totals = coverage.totals;
  for (LaneResult& result : results) {
    for (auto& [stream, spans] : result.streams) {
      std::vector<DataSpan>& into = streams[stream];
      into.insert(into.end(), spans.begin(), spans.end());
    }
    problems.insert(problems.end(), std::make_move_iterator(result.problems.begin()),
                    std::make_move_iterator(result.problems.end()));
    totals.recordFiles += result.totals.recordFiles;
    totals.mseedFiles += result.totals.mseedFiles;
    totals.passedOver += result.totals.passedOver;
  }
  std::sort(problems.begin(), problems.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [file, problem] : problems) coverage.problems.push_back(std::move(problem));
  for (auto& [stream, spans] : streams) {
    coverage.streams.push_back(MeasureStream(stream, std::move(spans), options));
  }
  totals.files = files.size();
  totals.problems = coverage.problems.size();
  totals.streams = coverage.streams.size();
  return true;
}

}  // namespace tidewell
