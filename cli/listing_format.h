#pragma once

// The listing of `tidewell-cli list`: a table, CSV or JSON.

#include <string>
#include <vector>

#include "batch/record_inventory.h"

namespace tidewell::cli {

// The columns of a listing, in order; also the CSV header and the JSON keys.
inline constexpr const char* kListingColumns[] = {
    "path",    "station", "s1",     "s2",      "s3",
    "s4",      "s5",      "s6",     "start",   "samples",
    "records", "output",  "status", "message", "same_output_as",
    "place"};

// The header row and one row a file, CR LF after each, as RFC 4180 has it. Text cells are written
// by CsvText: one that begins like a formula gets a ' first.
std::string FormatCsv(const std::vector<InventoryEntry>& entries);
// One JSON object a line, keys in the column order; null where a file has no header, and for
// same_output_as where no earlier file has the output name. Text is written by AppendJsonText,
// as in the report.
std::string FormatJson(const std::vector<InventoryEntry>& entries);
// An aligned table with a header line, and a closing line with the totals per status and per
// station. Names show as EscapedName has them, so that none can drive the terminal or break a row.
// The table shows the place, path, station, start, samples, records, output, status and message
// of each file; with a width (in characters, 0 for none) its rows fit it as far as they can: the
// message is cut at its end first, then the path and the output in their middles.
std::string FormatTable(const std::vector<InventoryEntry>& entries, std::size_t width = 0);

}  // namespace tidewell::cli
