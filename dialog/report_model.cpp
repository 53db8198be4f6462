/*
 * Builds the table, totals and saved file for a batch's results. ReportModel owns a copy of the
 * results and a list of indexes into it. Changing the results, the problems-only cut or the sort
 * order ends in Refill, which rebuilds that list through Rows. Cell texts are worked out on
 * demand, and sorting a text column compares those same texts. Save copies the listed files in
 * their shown order and hands them to SaveReport, which picks the format by the path's ending.
 */
#include "dialog/report_model.h"

#include <algorithm>

#include "batch/csv_text.h"
#include "batch/messages.h"
#include "batch/outcome_text.h"
#include "batch/report.h"
#include "platform/output_file.h"
#include "platform/path.h"
#include "platform/system.h"

namespace tidewell {

namespace {

// Indexed by Column, so the order must follow that enum.
constexpr const char* kHeaders[ReportModel::kColumnCount] = {
    "#", "File", "What happened", "Reason", "Output", "Records", "Bytes"};

// A path below a folder, or the whole path when it is not below it.
std::string Below(const std::string& folder, const std::string& path) {
  // The separator belongs to the prefix so that, with '/', a folder "/data/in" does not claim
  // "/data/input/a".
  const std::string prefix = folder + platform::kSeparator;
  if (path.compare(0, prefix.size(), prefix) != 0) return path;
  // A file directly in the destination folder has an empty subfolder before its name.
  const std::size_t name = path.find_first_not_of(platform::kSeparator, prefix.size());
  // With folder "/out", both "/out/a.txt" and "/out//a.txt" give "a.txt"; a path with nothing
  // after the prefix stays whole.
  return name == std::string::npos ? path : path.substr(name);
}

// The same fields as a report's lines, one row a file, CR LF after each.
std::string FormatCsv(const BatchResults& results) {
  // The names must keep the order in which the loop below writes the fields.
  std::string out = "source,output,outcome,records,bytes,message\r\n";
  for (const FileResult& file : results.files) {
    out += CsvText(file.source) + ',' + CsvText(file.output) + ',' + OutcomeName(file.outcome) +
           ',' + std::to_string(file.records) + ',' + std::to_string(file.bytes) + ',' +
           CsvText(OneLine(file.message)) + "\r\n";
  }
  return out;
}

bool EndsWithCsv(const std::string& path) {
  if (path.size() < 4) return false;
  std::string end = path.substr(path.size() - 4);
  // Folds ASCII capitals only, whatever the locale, so "REPORT.CSV" is taken as CSV too.
  std::transform(end.begin(), end.end(), end.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return end == ".csv";
}

}  // namespace

std::string WhatHappened(const FileResult& result) {
  return OutcomeDetail(result.outcome, result.cause);
}

std::string ReasonOf(const FileResult& result) {
  // A reason known from the outcome and cause wins over the file's own message, which serves only
  // when there is none.
  if (std::string reason = OutcomeReason(result.outcome, result.cause); !reason.empty()) {
    return reason;
  }
  return OneLine(result.message);
}

bool IsProblem(const FileResult& result) {
  return result.outcome != Outcome::Converted && result.outcome != Outcome::Kept;
}

std::string SaveReport(const BatchResults& results, const std::string& path) {
  if (EndsWithCsv(path)) {
    // CSV is built whole in memory and written in one call, while the other format takes the files
    // one by one.
    const int error =
        platform::WriteFileAtomically(platform::RealSystem(), path, FormatCsv(results));
    return error < 0 ? platform::ErrorText(error) : std::string();
  }
  Report report;
  int error = report.Open(path);
  if (error < 0) return platform::ErrorText(error);
  for (const FileResult& file : results.files) report.Add(file);
  // The dialog converts the whole tree: the one share of one.
  error = report.Finish(results.source, results.destination, "0/1");
  return error < 0 ? platform::ErrorText(error) : std::string();
}

std::string CannotOpenFolderText(const std::string& folder, const std::string& reason) {
  return "Cannot open the folder " + folder + ": " + reason + ".";
}

std::string CannotWriteReportText(const std::string& path, const std::string& reason) {
  return "Cannot write the report " + path + ": " + reason + ".";
}

const char* ReportModel::Header(Column column) {
  return column >= 0 && column < kColumnCount ? kHeaders[column] : "";
}

ReportModel::Cut ReportModel::CutOf(Column column) {
  switch (column) {
    case kFile:
      return Cut::Middle;
    case kOutput:
      return Cut::Start;
    default:
      return Cut::End;
  }
}

void ReportModel::SetResults(const BatchResults* results) {
  m_results.reset();
  if (results != nullptr) m_results = *results;
  // Needed for null too: m_shown would otherwise keep indexes into results that are gone.
  Refill();
}

void ReportModel::SetProblemsOnly(bool problemsOnly) {
  m_problemsOnly = problemsOnly;
  Refill();
}

void ReportModel::SortBy(Column column, bool ascending) {
  // A column out of range falls back to the list's own numbering.
  m_sortBy = column >= 0 && column < kColumnCount ? column : kNumber;
  m_ascending = ascending;
  Refill();
}

void ReportModel::ClickHeader(Column column) {
  // A newly chosen column starts ascending. As the model starts sorted by kNumber ascending, a
  // first click on "#" turns the list round.
  SortBy(column, column == m_sortBy ? !m_ascending : true);
}

void ReportModel::Refill() {
  m_shown = Rows(m_problemsOnly, m_sortBy, m_ascending);
}

std::string ReportModel::Save(const std::string& path) const {
  if (!m_results) return {};
  BatchResults shown{m_results->source, m_results->destination, {}};
  shown.files.reserve(m_shown.size());
  // m_shown holds positions in the full list, so the copy takes on both the cut and the sort
  // order.
  for (const std::size_t file : m_shown) shown.files.push_back(m_results->files[file]);
  const std::string error = SaveReport(shown, path);
  return error.empty() ? error : CannotWriteReportText(path, error);
}

std::string ReportModel::Cell(std::size_t file, Column column, bool whole) const {
  // The caller sees to it that results are set and `file` is below Files(); the indexes Rows
  // returns meet both.
  const FileResult& result = m_results->files[file];
  switch (column) {
    case kFile:
      return Below(m_results->source, result.source);
    case kHappened:
      return WhatHappened(result);
    case kReason:
      return ReasonOf(result);
    case kOutput: {
      // An archive's day files, every one that holds the file's samples.
      if (result.outputs.size() <= 1) {
        return whole ? result.output : Below(m_results->destination, result.output);
      }
      std::string outputs;
      for (const std::string& output : result.outputs) {
        if (!outputs.empty()) outputs += "; ";
        outputs += whole ? output : Below(m_results->destination, output);
      }
      return outputs;
    }
    case kNumber:
    case kRecords:
    case kBytes:
      // Text and sort value come from the same Number, so the two cannot disagree.
      return std::to_string(Number(file, column));
    case kColumnCount:
      break;
  }
  return {};
}

std::uint64_t ReportModel::Number(std::size_t file, Column column) const {
  const FileResult& result = m_results->files[file];
  switch (column) {
    case kNumber:
      // The place in the batch's list, counted from 1, not the row on the screen: a file keeps its
      // number however the table is sorted or cut.
      return file + 1;
    case kRecords:
      return result.records;
    case kBytes:
      return result.bytes;
    default:
      return 0;
  }
}

std::string ReportModel::Totals() const {
  if (!m_results) return "No batch has run yet.";
  std::size_t counts[kOutcomeCount] = {};
  std::uint64_t records = 0, bytes = 0;
  for (const FileResult& file : m_results->files) {
    // Outcome values serve as indexes, so they must run from 0 to below kOutcomeCount.
    ++counts[static_cast<std::size_t>(file.outcome)];
    records += file.records;
    bytes += file.bytes;
  }
  std::string parts;
  // The parts come in the enum's order, and outcomes that no file had are left out.
  for (std::size_t i = 0; i < kOutcomeCount; ++i) {
    if (counts[i] == 0) continue;
    if (!parts.empty()) parts += ", ";
    parts += std::to_string(counts[i]) + " " + OutcomeLabel(static_cast<Outcome>(i));
  }
  std::string totals = "From " + m_results->source + " to " + m_results->destination + "\n" +
                       std::to_string(m_results->files.size()) + " file(s)";
  if (!parts.empty()) totals += ": " + parts;
  return totals + "; " + std::to_string(records) + " records, " + std::to_string(bytes) +
         " bytes written";
}

std::vector<std::size_t> ReportModel::Rows(bool problemsOnly, Column sortBy, bool ascending) const {
  std::vector<std::size_t> rows;
  // Files() is 0 without results, so m_results is not read then and the list comes out empty.
  for (std::size_t i = 0; i < Files(); ++i) {
    if (!problemsOnly || IsProblem(m_results->files[i])) rows.push_back(i);
  }
  const auto less = [&](std::size_t a, std::size_t b) {
    // By value 9 comes before 10; compared as text, "10" would come first.
    if (IsNumber(sortBy)) return Number(a, sortBy) < Number(b, sortBy);
    return Cell(a, sortBy) < Cell(b, sortBy);
  };
  if (ascending) {
    std::stable_sort(rows.begin(), rows.end(), less);
  } else {
    // Swapping the arguments keeps equal cells in the list's order, which reversing an ascending
    // result would not. With records 5, 5 and 7 for files 0, 1 and 2, this gives 2, 0, 1, not 2,
    // 1, 0.
    std::stable_sort(rows.begin(), rows.end(),
                     [&](std::size_t a, std::size_t b) { return less(b, a); });
  }
  return rows;
}

std::string ReportModel::SuggestedPath() const {
  return (m_results ? m_results->destination : std::string()) + platform::kSeparator +
         "tidewell-report.jsonl";
}

}  // namespace tidewell
