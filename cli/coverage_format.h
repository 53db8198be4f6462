#pragma once

// The coverage as `tidewell-cli coverage` prints it: a table for people, CSV or JSON Lines for
// programs.

#include <cstddef>
#include <cstdint>
#include <string>

#include "batch/coverage.h"

namespace tidewell::cli {

// Gaps and overlaps the table shows per stream, longest first; CSV and JSON show them all.
inline constexpr std::size_t kTableBreaks = 20;

// The columns of the CSV, in order: kind, then every field of the stream, gap, overlap, problem
// and totals lines.
inline constexpr const char* kCoverageColumns[] = {
    "kind",        "id",           "start",           "end",          "files",    "gaps",
    "gap_seconds", "overlaps",     "overlap_seconds", "availability", "seconds",  "path",
    "message",     "record_files", "mseed_files",     "passed_over",  "problems", "streams"};

// A time as the CSV and JSON write it: ISO 8601 in UTC with microseconds and Z.
std::string MicrosecondTime(std::int64_t micros);
// Microseconds as seconds in decimal, with no more digits than they need: "7200", "0.000001".
std::string SecondsText(std::int64_t micros);
// An availability in percent, cut (not rounded) to `decimals` places, so that only a whole
// coverage shows 100.
std::string PercentText(double percent, int decimals);
// A length of time for people: "02:00:00", "1d 00:00:00", "00:00:00.25".
std::string DurationText(std::int64_t micros);

// One object a line: the streams, each followed by its gaps and overlaps in time order, then the
// problems, then the totals. Availability is cut to four places, lengths are in seconds.
std::string FormatCoverageJson(const Coverage& coverage);
// The header row, then the lines of the JSON in the same order, CR LF after each.
std::string FormatCoverageCsv(const Coverage& coverage);
// A line per stream, then each stream's gaps and overlaps, longest first and at most
// kTableBreaks of them, then a line of totals. Problems are not in it: they are messages.
std::string FormatCoverageTable(const Coverage& coverage);

}  // namespace tidewell::cli
