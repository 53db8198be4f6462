#pragma once

// Where the files below a folder have data: each stream's spans of time, its gaps and overlaps
// and its availability, from the record files' headers and lengths and the miniSEED records'
// headers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/system.h"

namespace tidewell {

// A stretch of time in microseconds since 1970-01-01 UTC, from start up to end.
struct TimeSpan {
  std::int64_t start = 0;
  std::int64_t end = 0;

  std::int64_t Micros() const { return end - start; }
  bool operator==(const TimeSpan&) const = default;
};

// A stretch of a stream's samples that one file holds without a break wider than the tolerance.
struct DataSpan {
  std::int64_t start = 0;
  std::int64_t end = 0;     // the time the sample after the last would have
  double rate = 0;          // samples per second
  bool recordFile = false;  // from a record file, whose stamps count whole seconds
  std::uint32_t file = 0;   // the file's number, in the scan's order
};

// What a coverage is measured with.
struct CoverageOptions {
  double recordFileRate = 0;  // --sample-rate: the record files' rate; 0 when not given
  // The widest break between one span's end and the next one's start that is no gap or overlap,
  // in microseconds; without it, half a sample period, and at least a second for record files.
  std::optional<std::int64_t> tolerance;
  // The window: data outside it is cut, and time missing at its edges is a gap.
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> end;
};

// The tolerance after a span.
std::int64_t ToleranceAfter(const DataSpan& span, const CoverageOptions& options);

// One stream's coverage.
struct StreamCoverage {
  std::string id;  // NET.STA.LOC.CHA for miniSEED; the station for record files
  // Its first start (or --start) to its last end (or --end).
  TimeSpan window;
  // The first start and last end of its data within the window; none when it has none there.
  std::optional<TimeSpan> data;
  std::size_t files = 0;           // the files that hold its data within the window
  std::vector<TimeSpan> gaps;      // in time order
  std::vector<TimeSpan> overlaps;  // in time order; each the time held twice
  std::int64_t gapMicros = 0;
  std::int64_t overlapMicros = 0;
  // The window's time less its gaps, overlapped time counted once, over the window's time.
  std::int64_t coveredMicros = 0;

  // Percent of the window covered: 100 for a window of no length that has data.
  double Availability() const;
};

// Measures a stream from its spans, in any order: they are cut to the window, then taken in time
// order, each one's start against the latest end before it.
StreamCoverage MeasureStream(std::string id, std::vector<DataSpan> spans,
                             const CoverageOptions& options);

// What a file below the source is to the coverage.
enum class CoverageFileKind {
  RecordFile,  // named like a record file, with the signature and the whole header
  Mseed,       // begins with a miniSEED record
  PassedOver,  // anything else: no signature, a short header, not miniSEED, not a regular file
  Unreadable,  // it cannot be opened or read
};

// What one file gives: its kind, its spans by stream, and a problem's message (a record file's
// stamps that are no time, a miniSEED record cut short or no record where one should be, a file
// that cannot be read); the spans read before a problem are kept.
struct FileCoverage {
  CoverageFileKind kind = CoverageFileKind::PassedOver;
  std::vector<std::pair<std::string, DataSpan>> spans;
  std::string problem;
};

// Reads one file: a record file's header and length, or every record header of a miniSEED file;
// `file` numbers its spans. Without a record file rate, a record file gives no spans.
FileCoverage ReadCoverageFile(const std::string& path, std::uint32_t file,
                              const CoverageOptions& options,
                              platform::System& system = platform::RealSystem());

struct CoverageProblem {
  std::string path;
  std::string message;  // names the path
};

struct CoverageTotals {
  std::size_t files = 0;        // every file found
  std::size_t recordFiles = 0;  // read as record files, with a problem or not
  std::size_t mseedFiles = 0;   // read as miniSEED, with a problem or not
  std::size_t passedOver = 0;
  std::size_t problems = 0;
  std::size_t streams = 0;
};

struct Coverage {
  std::vector<StreamCoverage> streams;    // by id
  std::vector<CoverageProblem> problems;  // in the scan's order
  CoverageTotals totals;
};

// Measures the coverage of every file below the source folder, on the pool's threads. False when
// the source is not a folder.
bool MeasureCoverage(const std::string& source, const CoverageOptions& options, Coverage& coverage,
                     platform::System& system = platform::RealSystem());

}  // namespace tidewell
