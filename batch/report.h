#pragma once

// The report of a batch, a JSON line per file and one with the totals.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "batch/formats.h"
#include "batch/parallel_batch.h"
#include "platform/output_file.h"
#include "platform/system.h"

namespace tidewell {

// What a batch wrote about every file, as JSON Lines: one object a file, then one with the totals.
// Paths and messages are written by AppendJsonText. The report is written under a temporary name
// and renamed into place by Finish, so that the reports of several runs simply concatenate.
class Report {
 public:
  explicit Report(platform::System& system = platform::RealSystem());
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  // Creates the temporary file for path; returns 0 or a negative errno value.
  int Open(const std::string& path);
  // Writes the report to an open stream instead, each line as soon as it is added; the stream
  // stays open.
  void OpenStream(std::FILE* stream) { m_stream = stream; }
  // Adds a file's line; safe to call from several threads.
  void Add(const FileResult& result);
  // Adds the line of a folder the scan could not search, with the system's reason: as a file's,
  // with the outcome "not_searched"; the totals count such folders apart from the files.
  void AddUnsearched(const std::string& folder, const std::string& reason);
  // Adds the totals line and renames the report into place; returns 0 or a negative errno
  // value, when nothing is left under the temporary name.
  int Finish(const std::string& source, const std::string& destination, const std::string& shard);

 private:
  // Adds a line under the lock, written at once to a stream.
  void Append(const std::string& line);
  int Flush();

  std::mutex m_mutex;
  platform::AtomicFile m_file;
  std::FILE* m_stream = nullptr;  // set when the report goes to a stream, not a file
  std::string m_buffer;
  std::uint64_t m_offset = 0;
  int m_error = 0;  // the first failure of a write
  std::size_t m_counts[kOutcomeCount] = {};
  std::size_t m_unsearched = 0;
  std::uint64_t m_records = 0;
  std::uint64_t m_bytes = 0;
};

// Why a report must not be written at path for a batch from source to destination: its rename at
// the end would replace a file the batch writes or reads. Refused are the names below the
// destination that an output of the format may take (NAME_yymmdd_hhmmss.Add for text, .mseed for
// miniSEED, a day file's place for SDS), whether it stands there yet or not, and the names below
// the source that a record file of the batch may have. Empty when the report may go there.
std::string ReportClash(const std::string& path, const std::string& source,
                        const std::string& destination, FormatId format);

}  // namespace tidewell
