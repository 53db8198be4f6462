// The report's lines, buffered and written under a temporary name until the totals.

#include "batch/report.h"

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <vector>

#include "batch/file_selection.h"
#include "batch/json_text.h"
#include "batch/messages.h"
#include "batch/scan_folder.h"
#include "platform/path.h"
#include "platform/utf8.h"

namespace tidewell {

namespace {

// Compared after a whole line is appended, so a buffer can pass this size by part of a line and
// each write ends at a line's end.
constexpr std::size_t kFlushBytes = 64 * 1024;

// Both bounds are inclusive, and only the ASCII digits count.
bool Digits(std::string_view text, std::size_t least, std::size_t most) {
  return text.size() >= least && text.size() <= most &&
         text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A name as the system compares it: on Windows in either case.
std::string Folded(std::string text) {
  platform::FoldNameCase(text);
  return text;
}

// Whether a name is one a record file's output takes: the station (at most five bytes), "_", the
// three date stamps, "_", the three time stamps (each of two or three digits), then the ending:
// ".A" and the day's digits for text, ".mseed" for miniSEED.
bool NamedLikeOutput(const std::string& name, bool mseed) {
  const std::size_t point = name.rfind('.');
  if (point == std::string::npos) return false;
  const std::string ending = Folded(name.substr(point + 1));
  // For text, "A123" passes: four characters, the letter in either case where names fold, then
  // "123". The size is tested first, so an ending such as "A1" fails there.
  const bool ends = mseed ? ending == Folded("mseed")
                          : ending.size() >= 3 && ending.compare(0, 1, Folded("A")) == 0 &&
                                Digits(std::string_view(ending).substr(1), 2, 3);
  std::string_view stem = std::string_view(name).substr(0, point);
  // Reads the stamps from the right: "AB_240115_093000" gives up "093000", then "240115", and
  // leaves "AB". Three stamps of two or three digits make six to nine digits a group. A wrong
  // ending skips the loop.
  for (int stamps = 0; ends && stamps < 2; ++stamps) {
    const std::size_t cut = stem.rfind('_');
    if (cut == std::string_view::npos || !Digits(stem.substr(cut + 1), 6, 9)) return false;
    stem = stem.substr(0, cut);
  }
  // What is left is the station. Cutting from the right lets it hold "_" itself, and it may be
  // empty.
  return ends && stem.size() <= 5;
}

// Whether a path below the destination is the place of an SDS day file:
// YEAR/NET/STA/CHAN.D/NET.STA.LOC.CHAN.D.YEAR.DAY.
bool PlacedLikeDayFile(const std::string& relative) {
  // Starting with one empty level gives one level more than there are separators; two separators
  // in a row leave an empty level, which counts too.
  std::vector<std::string> levels(1);
  for (const char c : relative) {
    if (platform::IsSeparator(c)) {
      levels.emplace_back();
    } else {
      levels.back() += c;
    }
  }
  std::vector<std::string> parts(1);
  for (const char c : levels.back()) {
    if (c == '.') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  // "2024/XX/ABC/HHZ.D/XX.ABC.00.HHZ.D.2024.045" has five levels and seven parts: parts[4] is "D",
  // parts[5] repeats the year and parts[6] is the day. An empty location still makes a part, so
  // the count holds. The sizes are tested before the indexes they protect. The middle levels are
  // not compared with the name.
  return levels.size() == 5 && Digits(levels[0], 4, 4) && parts.size() == 7 &&
         Folded(parts[4]) == Folded("D") && parts[5] == levels[0] && Digits(parts[6], 3, 3);
}

}  // namespace

// Returns the reason the report may not take this path, or an empty text when there is no clash.
// It goes by the shape of the path and not by the files of the batch, hence "may" in each reason.
std::string ReportClash(const std::string& path, const std::string& source,
                        const std::string& destination, FormatId format) {
  const std::size_t cut = platform::LastSeparator(path);
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  if (const std::string below = PathBelow(path, destination); !below.empty()) {
    if (format == FormatId::Text && NamedLikeOutput(name, false)) {
      return "the batch may write a text file of that name";
    }
    if (format == FormatId::MseedFiles && NamedLikeOutput(name, true)) {
      return "the batch may write a miniSEED file of that name";
    }
    if (format == FormatId::SdsArchive && PlacedLikeDayFile(below)) {
      return "the batch may write a day file of that name";
    }
  }
  // Applies to every format, since the source is read whatever is written. A name that begins with
  // a point is no clash here.
  if (!name.empty() && name[0] != '.' && IsRecordFileName(name) &&
      !PathBelow(path, source).empty()) {
    return "the batch may read a record file of that name";
  }
  return {};
}

Report::Report(platform::System& system) : m_file(system) {}

int Report::Open(const std::string& path) {
  return m_file.Create(path);
}

// The line is built before the lock is taken, so threads that add results wait for each other only
// to count and append. Both happen under one lock, which keeps the totals in step with the lines.
void Report::Add(const FileResult& result) {
  std::string line = "{";
  AppendJsonText(line, "source", result.source);
  line += ',';
  if (result.output.empty()) {
    line += "\"output\":null";
  } else {
    AppendJsonText(line, "output", result.output);
  }
  line += ",\"outcome\":\"";
  line += OutcomeName(result.outcome);
  line += "\",\"records\":" + std::to_string(result.records) +
          ",\"bytes\":" + std::to_string(result.bytes) + ',';
  AppendJsonText(line, "message", OneLine(result.message));
  // A last record cut short: the text completes it with zeros, miniSEED leaves it out.
  if (result.tailBytes > 0) line += ",\"cut_short_bytes\":" + std::to_string(result.tailBytes);
  if (!result.outputs.empty()) {
    line += ",\"outputs\":[";
    // Stays true only while each path so far is UTF-8; a single other one brings the second list.
    bool exact = true;
    for (std::size_t i = 0; i < result.outputs.size(); ++i) {
      line += i == 0 ? "" : ",";
      line += JsonString(result.outputs[i]);
      exact = exact && platform::IsUtf8(result.outputs[i]);
    }
    line += ']';
    // Paths that are not UTF-8 follow in base64, as the other texts do.
    if (!exact) {
      // Repeats every path, the UTF-8 ones too, so that an index means the same file in both
      // lists.
      line += ",\"outputs_base64\":[";
      for (std::size_t i = 0; i < result.outputs.size(); ++i) {
        line += i == 0 ? "\"" : ",\"";
        line += Base64(result.outputs[i]) + "\"";
      }
      line += ']';
    }
  }
  line += "}\n";

  std::lock_guard lock(m_mutex);
  ++m_counts[static_cast<std::size_t>(result.outcome)];
  m_records += result.records;
  m_bytes += result.bytes;
  Append(line);
}

// Counted apart from the outcomes: a folder not searched adds nothing to the "files" total.
void Report::AddUnsearched(const std::string& folder, const std::string& reason) {
  std::string line = "{";
  AppendJsonText(line, "source", folder);
  line += ",\"output\":null,\"outcome\":\"not_searched\",\"records\":0,\"bytes\":0,";
  AppendJsonText(line, "message", reason);
  line += "}\n";
  std::lock_guard lock(m_mutex);
  ++m_unsearched;
  Append(line);
}

// The caller holds m_mutex. A failed write is not told here: m_error keeps it until Finish returns
// it.
void Report::Append(const std::string& line) {
  m_buffer += line;
  // A stream's reader sees each file as it ends.
  if (m_buffer.size() >= kFlushBytes || m_stream != nullptr) Flush();
}

// The first error stays: later calls write nothing and return it again, so no line follows a gap.
int Report::Flush() {
  if (m_error == 0 && !m_buffer.empty() && m_stream != nullptr) {
    // Cleared so that an old errno is not taken for this write's; if the failure sets none, -EIO
    // stands in.
    errno = 0;
    if (std::fwrite(m_buffer.data(), 1, m_buffer.size(), m_stream) != m_buffer.size() ||
        std::fflush(m_stream) != 0) {
      m_error = errno != 0 ? -errno : -EIO;
    }
  } else if (m_error == 0 && !m_buffer.empty()) {
    m_error = m_file.WriteAt(m_buffer.data(), m_buffer.size(), m_offset);
    m_offset += m_buffer.size();
  }
  // Emptied after a failure as well, or the buffer would grow for the rest of the batch.
  m_buffer.clear();
  return m_error;
}

// Comes after the last Add and AddUnsearched, since the totals close the report. Returns the first
// write error, or else what Commit gives.
int Report::Finish(const std::string& source, const std::string& destination,
                   const std::string& shard) {
  std::lock_guard lock(m_mutex);
  std::size_t files = 0;
  for (const std::size_t count : m_counts) files += count;
  std::string line = "{\"totals\":true,";
  AppendJsonText(line, "source", source);
  line += ',';
  AppendJsonText(line, "destination", destination);
  line += ",\"shard\":\"" + shard + "\",\"files\":" + std::to_string(files);
  for (std::size_t i = 0; i < kOutcomeCount; ++i) {
    line += ",\"";
    line += OutcomeName(static_cast<Outcome>(i));
    line += "\":" + std::to_string(m_counts[i]);
  }
  line += ",\"not_searched\":" + std::to_string(m_unsearched);
  line +=
      ",\"records\":" + std::to_string(m_records) + ",\"bytes\":" + std::to_string(m_bytes) + "}\n";
  m_buffer += line;
  const int error = Flush();
  // A stream has no temporary to rename or remove, so its last flush decides the result.
  if (m_stream != nullptr) return error;
  if (error != 0) {
    // An incomplete report is dropped, not committed under the asked name.
    m_file.Discard();
    return error;
  }
  return m_file.Commit();
}

}  // namespace tidewell
