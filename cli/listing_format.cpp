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

// s1 to records are numbers, but for the start, an ISO 8601 time.
bool IsNumber(std::size_t column) {
  return column >= 2 && column < kOutput && column != kStart;
}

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
  return fields;
}

// Characters on the screen: UTF-8 continuation bytes take no room of their own.
std::size_t DisplayWidth(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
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

std::string FormatTable(const std::vector<InventoryEntry>& entries) {
  std::vector<std::array<std::string, kColumnCount>> rows;
  rows.reserve(entries.size() + 1);
  std::array<std::string, kColumnCount> header;
  for (std::size_t i = 0; i < kColumnCount; ++i) header[i] = kListingColumns[i];
  rows.push_back(header);
  std::map<InventoryStatus, std::size_t> statuses;
  std::map<std::string, std::size_t> stations;
  for (const InventoryEntry& entry : entries) {
    auto fields = Fields(entry);
    for (std::string& field : fields) field = EscapedName(field);
    rows.push_back(std::move(fields));
    ++statuses[entry.status];
    if (entry.HasHeader()) ++stations[entry.station];
  }

  std::array<std::size_t, kColumnCount> widths = {};
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < kColumnCount; ++i) {
      widths[i] = std::max(widths[i], DisplayWidth(row[i]));
    }
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < kColumnCount; ++i) {
      const std::string padding(widths[i] - DisplayWidth(row[i]), ' ');
      const bool number = IsNumber(i);
      if (i > 0) line += "  ";
      line += number ? padding + row[i] : row[i] + padding;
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
