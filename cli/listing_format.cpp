#include "cli/listing_format.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>

#include "batch/csv_text.h"
#include "batch/json_text.h"
#include "cli/escaped_name.h"

namespace tidewell::cli {

namespace {

constexpr std::size_t kColumnCount = std::size(kListingColumns);
constexpr std::size_t kStart = 8;
constexpr std::size_t kOutput = 11;
constexpr std::size_t kStatus = 12;
constexpr std::size_t kMessage = 13;
constexpr std::size_t kSameOutputAs = 14;
constexpr std::size_t kPlace = 15;

// s1 to records are numbers, but for the start, an ISO 8601 time; so is the place.
bool IsNumber(std::size_t column) {
  return (column >= 2 && column < kOutput && column != kStart) || column == kPlace;
}

// The columns of the table, in its order: the stamps show in the start and the output name.
constexpr std::size_t kTableColumns[] = {kPlace, 0, 1, kStart, 9, 10, kOutput, kStatus, kMessage};
constexpr std::size_t kTableColumnCount = std::size(kTableColumns);

// What a table's row gives up first when it is too wide, and how narrow each may become.
struct Shrinkable {
  std::size_t column;  // of the table
  std::size_t least;
};
constexpr Shrinkable kMessageColumn = {8, 10};
constexpr Shrinkable kMiddleCut[] = {{1, 14}, {6, 14}};  // path and output
// The columns a table too narrow for them all leaves out, in this order: start, samples, records,
// station, output.
constexpr std::size_t kDropOrder[] = {3, 4, 5, 2, 6};
constexpr char kCut[] = "...";
constexpr std::size_t kCutWidth = sizeof kCut - 1;

// The fields of one entry in column order; empty where the file has no header.
std::array<std::string, kColumnCount> Fields(const InventoryEntry& entry) {
  std::array<std::string, kColumnCount> fields;
  fields[0] = entry.path;
  if (entry.HasHeader()) {
    fields[1] = entry.station;
    for (std::size_t i = 0; i < 6; ++i) fields[2 + i] = std::to_string(entry.stamps[i]);
    fields[kStart] = entry.start;
    fields[9] = std::to_string(entry.samples);
    fields[10] = std::to_string(entry.records);
    fields[kOutput] = entry.output;
  }
  fields[kStatus] = StatusName(entry.status);
  fields[kMessage] = entry.message;
  fields[kSameOutputAs] = entry.sameOutputAs;
  fields[kPlace] = std::to_string(entry.place);
  return fields;
}

// Characters on the screen: UTF-8 continuation bytes take no room of their own.
std::size_t DisplayWidth(const std::string& text) {
  // In C3 A9, the two bytes of an accented e, only C3 is counted, so the width is 1. Each code
  // point counts as one column, however wide it is drawn.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// The byte where the character numbered `characters` begins (the text's end after the last).
std::size_t ByteOfCharacter(const std::string& text, std::size_t characters) {
  std::size_t at = 0;
  for (; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
    if (characters-- == 0) break;
  }
  return at;
}

// Text of at most `width` characters: cut at its end, or in its middle, with "..." for the cut.
std::string Cut(const std::string& text, std::size_t width, bool middle) {
  const std::size_t length = DisplayWidth(text);
  if (length <= width) return text;
  const std::size_t keep = width > kCutWidth ? width - kCutWidth : 0;
  const std::size_t head = middle ? keep - keep / 2 : keep;
  const std::size_t tail = keep - head;
  return text.substr(0, ByteOfCharacter(text, head)) + kCut +
         text.substr(ByteOfCharacter(text, length - tail));
}

using Widths = std::array<std::size_t, kTableColumnCount>;

// The width of a row of the shown columns, two spaces between them.
std::size_t RowWidth(const Widths& widths) {
  std::size_t total = 0, shown = 0;
  for (const std::size_t w : widths) {
    total += w;
    shown += w > 0 ? 1 : 0;
  }
  return total + 2 * (shown > 0 ? shown - 1 : 0);
}

// Fits a table's columns into `width`: the message is narrowed first, then the wider of the path
// and the output, a character at a time; where even that is not enough, columns are left out
// (their width 0) in kDropOrder, and the others narrowed as far as the rest asks.
void FitWidths(Widths& widths, std::size_t width) {
  if (width == 0 || RowWidth(widths) <= width) return;
  Widths least = widths;
  for (const Shrinkable& column : kMiddleCut) {
    least[column.column] = std::min(least[column.column], column.least);
  }
  least[kMessageColumn.column] = std::min(least[kMessageColumn.column], kMessageColumn.least);
  for (std::size_t drop = 0; drop < std::size(kDropOrder) && RowWidth(least) > width; ++drop) {
    least[kDropOrder[drop]] = widths[kDropOrder[drop]] = 0;
  }
  std::size_t excess = RowWidth(widths) > width ? RowWidth(widths) - width : 0;
  std::size_t& message = widths[kMessageColumn.column];
  const std::size_t give = std::min(excess, message - least[kMessageColumn.column]);
  message -= give;
  excess -= give;
  while (excess > 0) {
    std::size_t* wider = nullptr;
    for (const Shrinkable& column : kMiddleCut) {
      std::size_t& w = widths[column.column];
      if (w > least[column.column] && (wider == nullptr || w > *wider)) wider = &w;
    }
    if (wider == nullptr) return;  // as narrow as it may be: the rows run over
    --*wider;
    --excess;
  }
}

}  // namespace

std::string FormatCsv(const std::vector<InventoryEntry>& entries) {
  std::string out;
  for (std::size_t i = 0; i < kColumnCount; ++i) {
    out += i == 0 ? "" : ",";
    out += kListingColumns[i];
  }
  out += "\r\n";
  for (const InventoryEntry& entry : entries) {
    const auto fields = Fields(entry);
    for (std::size_t i = 0; i < kColumnCount; ++i) {
      if (i > 0) out += ',';
      // Numbers bypass CsvText, as they need no quoting. Without a header these fields are empty
      // strings and leave empty cells.
      out += IsNumber(i) ? fields[i] : CsvText(fields[i]);
    }
    out += "\r\n";
  }
  return out;
}

std::string FormatJson(const std::vector<InventoryEntry>& entries) {
  std::string out;
  for (const InventoryEntry& entry : entries) {
    const auto fields = Fields(entry);
    out += '{';
    for (std::size_t i = 0; i < kColumnCount; ++i) {
      if (i > 0) out += ',';
      const bool number = IsNumber(i);
      // The columns from station to output come from the header.
      const bool null = (!entry.HasHeader() && i >= 1 && i <= kOutput) ||
                        (i == kSameOutputAs && entry.sameOutputAs.empty());
      if (null || number) {
        out += '"';
        out += kListingColumns[i];
        out += "\":";
        out += null ? "null" : fields[i];
      } else {
        AppendJsonText(out, kListingColumns[i], fields[i]);
      }
    }
    out += "}\n";
  }
  return out;
}

std::string FormatTable(const std::vector<InventoryEntry>& entries, std::size_t width) {
  using Row = std::array<std::string, kTableColumnCount>;
  std::vector<Row> rows;
  rows.reserve(entries.size() + 1);
  Row& header = rows.emplace_back();
  for (std::size_t i = 0; i < kTableColumnCount; ++i) header[i] = kListingColumns[kTableColumns[i]];
  std::map<InventoryStatus, std::size_t> statuses;
  std::map<std::string, std::size_t> stations;
  for (const InventoryEntry& entry : entries) {
    const auto fields = Fields(entry);
    Row& row = rows.emplace_back();
    for (std::size_t i = 0; i < kTableColumnCount; ++i) {
      row[i] = EscapedName(fields[kTableColumns[i]]);
    }
    ++statuses[entry.status];
    if (entry.HasHeader()) ++stations[entry.station];
  }

  std::array<std::size_t, kTableColumnCount> widths = {};
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < kTableColumnCount; ++i) {
      widths[i] = std::max(widths[i], DisplayWidth(row[i]));
    }
  }
  FitWidths(widths, width);
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < kTableColumnCount; ++i) {
      if (widths[i] == 0) continue;  // left out
      const std::string cell = Cut(row[i], widths[i], i != kMessageColumn.column);
      const std::string padding(widths[i] - DisplayWidth(cell), ' ');
      if (!line.empty()) line += "  ";
      line += IsNumber(kTableColumns[i]) ? padding + cell : cell + padding;
    }
    // The last column is not padded: no line ends in spaces.
    line.erase(line.find_last_not_of(' ') + 1);
    out += line + "\n";
  }

  out += std::to_string(entries.size()) + (entries.size() == 1 ? " file:" : " files:");
  const InventoryStatus order[] = {InventoryStatus::Ok, InventoryStatus::SameOutput,
                                   InventoryStatus::NoSignature, InventoryStatus::Short,
                                   InventoryStatus::Unreadable};
  for (std::size_t i = 0; i < std::size(order); ++i) {
    // Shared output names are rare: said only where there are any.
    if (order[i] == InventoryStatus::SameOutput && statuses[order[i]] == 0) continue;
    out += (i == 0 ? " " : ", ") + std::to_string(statuses[order[i]]) + " " + StatusName(order[i]);
  }
  out += "; stations:";
  if (stations.empty()) out += " none";
  bool first = true;
  for (const auto& [station, count] : stations) {
    out += (first ? " " : ", ") + EscapedName(station) + " " + std::to_string(count);
    first = false;
  }
  return out + "\n";
}

}  // namespace tidewell::cli
