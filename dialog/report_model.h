#pragma once

// The report of the dialog's last batch as its report window shows it, whatever the toolkit: a
// row for every record file, the totals, the problems-only cut, the sort order, where a cell too
// narrow for its text leaves some out, and saving the rows shown with the message of a failure.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "batch/parallel_batch.h"

namespace tidewell {

// What became of every file of a batch, in the order of its list.
struct BatchResults {
  std::string source;
  std::string destination;
  std::vector<FileResult> files;
};

// What happened to a file, as the report window says it: "converted", "passed over: no
// signature", "not written: overwrite refused", ...
std::string WhatHappened(const FileResult& result);

// Why, in the system's words where there are some: the message shown for the file (its lines
// joined by spaces), or why it was passed over; empty for a file converted.
std::string ReasonOf(const FileResult& result);

// Neither converted nor kept.
bool IsProblem(const FileResult& result);

// Writes the report of a batch to path: JSON Lines as `tidewell-cli --report` writes them, or CSV
// when the name ends in .csv. Returns an empty text, or why the report could not be written.
std::string SaveReport(const BatchResults& results, const std::string& path);

// The message for a folder the file manager cannot open.
std::string CannotOpenFolderText(const std::string& folder, const std::string& reason);

// The message for a report that cannot be saved.
std::string CannotWriteReportText(const std::string& path, const std::string& reason);

// The rows of the report window, over a copy of a batch's results, as the window shows them.
class ReportModel {
 public:
  // The columns of the table.
  enum Column { kNumber, kFile, kHappened, kReason, kOutput, kRecords, kBytes, kColumnCount };
  // Where a cell too narrow for its text leaves some out.
  enum class Cut { End, Middle, Start };

  static const char* Header(Column column);
  // Numbers, shown right-aligned and sorted by value.
  static bool IsNumber(Column column) {
    return column == kNumber || column == kRecords || column == kBytes;
  }
  // What a cut keeps: a reason its start, the output its file name, a record file both its folder
  // and its name.
  static Cut CutOf(Column column);

  // Keeps a copy of the results (the next batch fills the dialog's own meanwhile); null: no batch
  // has run yet. The rows are cut and sorted as before.
  void SetResults(const BatchResults* results);
  const BatchResults* Results() const { return m_results ? &*m_results : nullptr; }
  std::size_t Files() const { return m_results ? m_results->files.size() : 0; }

  // The text of a file's cell: paths below the source or destination folder without it, unless
  // `whole` (the output's full path, for a tooltip); an archive's day files divided by "; ".
  std::string Cell(std::size_t file, Column column, bool whole = false) const;
  // The value of a number column.
  std::uint64_t Number(std::size_t file, Column column) const;
  // "From SOURCE to DESTINATION\nN file(s): 3 converted, 1 passed over; R records, B bytes
  // written", or "No batch has run yet."
  std::string Totals() const;
  // The files to show, in the order to show them: the list's order, or sorted by a column
  // (numbers by value, texts by their bytes; equal cells keep the list's order).
  std::vector<std::size_t> Rows(bool problemsOnly, Column sortBy = kNumber,
                                bool ascending = true) const;
  // Where Save starts: the report's usual name in the destination folder.
  std::string SuggestedPath() const;

  // The rows shown: only the problems, or every file.
  void SetProblemsOnly(bool problemsOnly);
  bool ProblemsOnly() const { return m_problemsOnly; }
  // Sorts the rows shown by a column (see Rows).
  void SortBy(Column column, bool ascending);
  // A click on a column's header: sorts by it, or the other way round when it sorts by it already.
  void ClickHeader(Column column);
  Column SortColumn() const { return m_sortBy; }
  bool Ascending() const { return m_ascending; }
  // The files of the rows shown, in the order shown.
  const std::vector<std::size_t>& Shown() const { return m_shown; }

  // Saves the rows shown, in the order shown (see SaveReport); an empty text, or the message for
  // the failure.
  std::string Save(const std::string& path) const;

 private:
  void Refill();

  std::optional<BatchResults> m_results;
  bool m_problemsOnly = false;
  Column m_sortBy = kNumber;
  bool m_ascending = true;
  std::vector<std::size_t> m_shown;
};

}  // namespace tidewell
