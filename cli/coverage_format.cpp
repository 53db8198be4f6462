/*
 * Turns a measured coverage into the text of the coverage command: JSON Lines, CSV or a table for
 * people. JSON and CSV share one path: Lines flattens streams, breaks, problems and totals into
 * keyed, typed fields, and each writer then applies its own syntax. The table reads the coverage
 * directly, with shorter figures and its breaks longest first. The functions return strings and
 * keep no state between calls, so printing and exit statuses are left to the caller.
 */
#include "cli/coverage_format.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "batch/csv_text.h"
#include "batch/json_text.h"
#include "cli/escaped_name.h"
#include "engine/stamp_time.h"

namespace tidewell::cli {

namespace {

// One field of a line of the JSON or the CSV.
struct Field {
  // Text is quoted or escaped by the writers, Number is copied as it stands, and Null becomes null
  // in JSON and an empty field in CSV.
  enum class Type { Text, Number, Null };
  // Not owned: the lines built here point it at string literals, which outlive them.
  const char* key;
  std::string value;
  Type type = Type::Text;
};
using Line = std::vector<Field>;

Field Number(const char* key, std::size_t value) {
  return {key, std::to_string(value), Field::Type::Number};
}

// A decimal number without the zeros at the end of its fraction: "100", "99.5".
std::string Trimmed(std::string number) {
  // Without this return a whole number would lose its own zeros, "100" becoming "1". With a point,
  // "99.5000" becomes "99.5", and "100.0000" first "100." and then "100".
  if (number.find('.') == std::string::npos) return number;
  number.erase(number.find_last_not_of('0') + 1);
  if (number.back() == '.') number.pop_back();
  return number;
}

Line StreamLine(const StreamCoverage& stream) {
  // A stream without data keeps its start and end fields, typed Null, so that a missing time is
  // not taken for an empty text.
  const bool data = stream.data.has_value();
  return {{"kind", "stream"},
          {"id", stream.id},
          {"start", data ? MicrosecondTime(stream.data->start) : "",
           data ? Field::Type::Text : Field::Type::Null},
          {"end", data ? MicrosecondTime(stream.data->end) : "",
           data ? Field::Type::Text : Field::Type::Null},
          Number("files", stream.files),
          Number("gaps", stream.gaps.size()),
          {"gap_seconds", SecondsText(stream.gapMicros), Field::Type::Number},
          Number("overlaps", stream.overlaps.size()),
          {"overlap_seconds", SecondsText(stream.overlapMicros), Field::Type::Number},
          {"availability", Trimmed(PercentText(stream.Availability(), 4)), Field::Type::Number}};
}

Line BreakLine(const char* kind, const std::string& id, const TimeSpan& span) {
  return {{"kind", kind},
          {"id", id},
          {"start", MicrosecondTime(span.start)},
          {"end", MicrosecondTime(span.end)},
          {"seconds", SecondsText(span.Micros()), Field::Type::Number}};
}

// A stream's gaps and overlaps: in time order, or longest first (the earlier of two alike first).
struct Break {
  bool gap;
  TimeSpan span;
};
std::vector<Break> Breaks(const StreamCoverage& stream, bool longestFirst) {
  std::vector<Break> breaks;
  for (const TimeSpan& gap : stream.gaps) breaks.push_back({true, gap});
  for (const TimeSpan& overlap : stream.overlaps) breaks.push_back({false, overlap});
  // Gaps are pushed first and the sort is stable, so a gap comes before an overlap that compares
  // equal to it. Longest first, lengths of 5, 9 and 5 seconds come out as 9, then the two fives by
  // their start.
  std::stable_sort(breaks.begin(), breaks.end(), [&](const Break& a, const Break& b) {
    if (longestFirst && a.span.Micros() != b.span.Micros()) {
      return a.span.Micros() > b.span.Micros();
    }
    return a.span.start < b.span.start;
  });
  return breaks;
}

// The order is the order of the output: each stream followed at once by its breaks in time order,
// then the problems, then one totals line, which is there even when nothing was found.
std::vector<Line> Lines(const Coverage& coverage) {
  std::vector<Line> lines;
  for (const StreamCoverage& stream : coverage.streams) {
    lines.push_back(StreamLine(stream));
    for (const Break& item : Breaks(stream, false)) {
      lines.push_back(BreakLine(item.gap ? "gap" : "overlap", stream.id, item.span));
    }
  }
  for (const CoverageProblem& problem : coverage.problems) {
    lines.push_back({{"kind", "problem"}, {"path", problem.path}, {"message", problem.message}});
  }
  const CoverageTotals& totals = coverage.totals;
  lines.push_back({{"kind", "totals"},
                   Number("files", totals.files),
                   Number("record_files", totals.recordFiles),
                   Number("mseed_files", totals.mseedFiles),
                   Number("passed_over", totals.passedOver),
                   Number("problems", totals.problems),
                   Number("streams", totals.streams)});
  return lines;
}

// Characters on the screen: UTF-8 continuation bytes take no room of their own.
std::size_t DisplayWidth(const std::string& text) {
  // Continuation bytes have the form 10xxxxxx. An é, stored as C3 A9, counts once: C3 masked gives
  // C0, A9 masked gives 80.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::string Counted(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string MicrosecondTime(std::int64_t micros) {
  std::string text = IsoTime(micros);
  // A time of 20 characters has no fraction: 2024-05-17T12:00:00Z becomes
  // 2024-05-17T12:00:00.000000Z, the zeros going in before the last character. Other lengths pass
  // unchanged.
  if (text.size() == 20) text.insert(19, ".000000");
  return text;
}

// Works in whole numbers, so no digit is lost to rounding: 1500000 gives "1.5", 2000000 gives "2",
// and a negative length gives "0".
std::string SecondsText(std::int64_t micros) {
  const std::uint64_t size = static_cast<std::uint64_t>(std::max<std::int64_t>(micros, 0));
  std::string text = std::to_string(size / 1000000);
  const std::uint64_t fraction = size % 1000000;
  if (fraction == 0) return text;
  char digits[8];
  // The padding keeps the zeros after the point: 50 microseconds become "000050", then "00005",
  // and the result is "0.00005".
  std::snprintf(digits, sizeof digits, "%06llu", static_cast<unsigned long long>(fraction));
  std::string decimals = digits;
  decimals.erase(decimals.find_last_not_of('0') + 1);
  text += '.';
  return text += decimals;
}

// Cuts down instead of rounding, so that nearly full never reads as full: 99.999 with two decimals
// is scaled to 9999.9, cut to 9999 and shown as 99.99. From 100 on, the result is 100.00.
std::string PercentText(double percent, int decimals) {
  double scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  double cut = 100 * scale;
  if (percent < 100) {
    // The small addition takes back what the binary fraction lost; the cap keeps a coverage that
    // is not whole below 100.
    cut = std::min(std::floor(std::max(percent, 0.0) * scale + 1e-6), 100 * scale - 1);
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, cut / scale);
  return text;
}

// Expects a length of zero or more. 90061.5 seconds give "1d 01:01:01.5": the hours are taken
// modulo 24, and the days go in front only from 86400 seconds on.
std::string DurationText(std::int64_t micros) {
  const std::int64_t seconds = micros / kMicroseconds;
  const std::int64_t fraction = micros % kMicroseconds;
  char text[64];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld",
                static_cast<long long>(seconds / 3600 % 24),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  std::string out = text;
  if (seconds >= 86400) out = std::to_string(seconds / 86400) + "d " + out;
  if (fraction != 0) {
    std::snprintf(text, sizeof text, "%06lld", static_cast<long long>(fraction));
    std::string decimals = text;
    decimals.erase(decimals.find_last_not_of('0') + 1);
    out += "." + decimals;
  }
  return out;
}

std::string FormatCoverageJson(const Coverage& coverage) {
  std::string out;
  for (const Line& line : Lines(coverage)) {
    out += '{';
    for (std::size_t i = 0; i < line.size(); ++i) {
      const Field& field = line[i];
      if (i > 0) out += ',';
      if (field.type == Field::Type::Text) {
        AppendJsonText(out, field.key, field.value);
      } else {
        // Keys are written here without escaping, so they must stay plain names.
        out += '"';
        out += field.key;
        out += "\":";
        out += field.type == Field::Type::Null ? "null" : field.value;
      }
    }
    out += "}\n";
  }
  return out;
}

std::string FormatCoverageCsv(const Coverage& coverage) {
  std::string out;
  for (const char* column : kCoverageColumns) {
    // Compares addresses, not text: only the array's first element goes without a comma.
    out += column == kCoverageColumns[0] ? "" : ",";
    out += column;
  }
  out += "\r\n";
  for (const Line& line : Lines(coverage)) {
    bool first = true;
    for (const char* column : kCoverageColumns) {
      if (!first) out += ',';
      first = false;
      // All kinds of line share one set of columns, and a field is found by its key. A new field
      // in Lines shows up in the CSV only if kCoverageColumns has its key too.
      const auto field = std::find_if(line.begin(), line.end(), [&](const Field& f) {
        return std::string_view(f.key) == column;
      });
      // The comma is already written, so skipping the value leaves an empty field and the later
      // columns stay in place.
      if (field == line.end() || field->type == Field::Type::Null) continue;
      out += field->type == Field::Type::Number ? field->value : CsvText(field->value);
    }
    out += "\r\n";
  }
  return out;
}

std::string FormatCoverageTable(const Coverage& coverage) {
  constexpr std::size_t kColumns = 9;
  // The columns from files on hold numbers and lengths, aligned to the right.
  constexpr std::size_t kFirstNumber = 3;
  using Row = std::array<std::string, kColumns>;
  // The headings are a row like the others, so they count towards the column widths.
  std::vector<Row> rows = {{"stream", "start", "end", "files", "gaps", "gap time", "overlaps",
                            "overlap time", "availability"}};
  for (const StreamCoverage& stream : coverage.streams) {
    rows.push_back({EscapedName(stream.id), stream.data ? IsoTime(stream.data->start) : "",
                    stream.data ? IsoTime(stream.data->end) : "", std::to_string(stream.files),
                    std::to_string(stream.gaps.size()), DurationText(stream.gapMicros),
                    std::to_string(stream.overlaps.size()), DurationText(stream.overlapMicros),
                    PercentText(stream.Availability(), 2) + " %"});
  }
  std::array<std::size_t, kColumns> widths = {};
  for (const Row& row : rows) {
    for (std::size_t i = 0; i < kColumns; ++i) {
      widths[i] = std::max(widths[i], DisplayWidth(row[i]));
    }
  }
  std::string out;
  // Without streams the headings would stand alone, so they are left out.
  if (!coverage.streams.empty()) {
    for (const Row& row : rows) {
      std::string line;
      for (std::size_t i = 0; i < kColumns; ++i) {
        // Each width is the largest of its column, so this subtraction cannot go below zero.
        // Widths count characters, not bytes, or a name with é would shift its row.
        const std::string padding(widths[i] - DisplayWidth(row[i]), ' ');
        if (i > 0) line += "  ";
        line += i >= kFirstNumber ? padding + row[i] : row[i] + padding;
      }
      line.erase(line.find_last_not_of(' ') + 1);
      out += line + "\n";
    }
  }

  for (const StreamCoverage& stream : coverage.streams) {
    // Longest first, so that the cut at kTableBreaks below leaves out the shortest.
    const std::vector<Break> breaks = Breaks(stream, true);
    if (breaks.empty()) continue;
    std::string what;
    if (!stream.gaps.empty()) what = Counted(stream.gaps.size(), "gap", "gaps");
    if (!stream.overlaps.empty()) {
      if (!what.empty()) what += " and ";
      what += Counted(stream.overlaps.size(), "overlap", "overlaps");
    }
    if (breaks.size() > 1) what += ", longest first";
    out += '\n';
    out += EscapedName(stream.id);
    out += ": ";
    out += what;
    out += '\n';
    const std::size_t shown = std::min(breaks.size(), kTableBreaks);
    // Measured over the shown breaks only, so a longer time among those left out does not widen
    // the columns.
    std::size_t startWidth = 0, endWidth = 0;
    for (std::size_t i = 0; i < shown; ++i) {
      startWidth = std::max(startWidth, IsoTime(breaks[i].span.start).size());
      endWidth = std::max(endWidth, IsoTime(breaks[i].span.end).size());
    }
    for (std::size_t i = 0; i < shown; ++i) {
      const std::string start = IsoTime(breaks[i].span.start);
      const std::string end = IsoTime(breaks[i].span.end);
      // Both labels are 11 characters long, which keeps the start times in line.
      out += breaks[i].gap ? "  gap      " : "  overlap  ";
      out += start;
      out.append(startWidth - start.size() + 2, ' ');
      out += end;
      out.append(endWidth - end.size() + 2, ' ');
      out += DurationText(breaks[i].span.Micros());
      out += '\n';
    }
    // With 25 breaks and 20 shown, this says that 5 more are listed by the other formats.
    if (shown < breaks.size()) {
      out += "  ... and " + std::to_string(breaks.size() - shown) +
             " more, which --format csv or json lists\n";
    }
  }

  const CoverageTotals& totals = coverage.totals;
  // The blank line separates the totals from what is above; with no streams the totals are the
  // first and only line.
  if (!out.empty()) out += "\n";
  out += Counted(totals.files, "file", "files") + ": " +
         Counted(totals.recordFiles, "record file", "record files") + ", " +
         Counted(totals.mseedFiles, "miniSEED file", "miniSEED files") + ", " +
         std::to_string(totals.passedOver) + " passed over, " +
         Counted(totals.problems, "problem", "problems") + "; " +
         Counted(totals.streams, "stream", "streams") + "\n";
  return out;
}

}  // namespace tidewell::cli
