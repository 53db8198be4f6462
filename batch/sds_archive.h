#pragma once

// miniSEED day files in an SDS archive, each file's samples merged into the days they fall on.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "engine/converter.h"
#include "engine/mseed_options.h"
#include "engine/mseed_output.h"
#include "engine/mseed_writer.h"
#include "engine/output_format.h"
#include "platform/system.h"

namespace tidewell {

// A run of samples with no gap, one sample period apart from its start on.
struct SampleRun {
  std::int64_t start = 0;  // microseconds since 1970
  std::vector<std::int32_t> samples;
};

// How adding a run to a day's runs went.
enum class MergeResult {
  Added,     // at least one sample was not there yet
  Nothing,   // every sample was there already
  Conflict,  // a sample differs from the one there at its time: the runs are as they were
};

// Whether `added` would add to `runs` (in time order, of one rate, with gaps between them), each
// sample once: a sample at the time of one there (within half a period) must be equal to it. On a
// conflict, conflictTime is the time of the first sample that differs. Changes nothing.
MergeResult CheckRun(const std::vector<SampleRun>& runs, const SampleRun& added, double rate,
                     std::int64_t& conflictTime);
// Adds a run that CheckRun found no conflict in, joining the runs it meets; returns the samples
// that were not there. Touches only the runs it meets: a run added at the end costs its own size.
std::size_t InsertRun(std::vector<SampleRun>& runs, SampleRun added, double rate);
// CheckRun, then InsertRun when it adds.
MergeResult MergeRuns(std::vector<SampleRun>& runs, SampleRun added, double rate,
                      std::int64_t& conflictTime);

// The number of samples of a run from `start` on, at `rate`, that fall before `limit`.
std::size_t SamplesBefore(std::int64_t start, double rate, std::int64_t limit, std::size_t count);

// The day file of a trace below an archive: YEAR/NET/STA/CHAN.D/NET.STA.LOC.CHAN.D.YEAR.DOY.
std::string SdsDayFile(const TraceCodes& codes, std::int64_t dayStart);

// What writing the changed day files did.
struct DayFilesWritten {
  std::vector<std::string> written;
  std::vector<std::pair<std::string, int>> failed;  // a day file and a negative errno value
  std::uint64_t bytes = 0;
};

// The day files of an SDS archive below a folder, for every job of a batch. A record file's
// samples are merged into its day files in memory (each day file read once, when first met), and
// the day files changed are rewritten whole, each under a temporary name renamed into place, by
// Flush: at the end of a batch, or when the samples held pass a budget. Within this process one
// record file at a time has a given day file in hand.
class SdsArchive {
 public:
  SdsArchive(std::string root, std::shared_ptr<const MseedOptions> options, bool sync = false,
             platform::System& system = platform::RealSystem());
  SdsArchive(const SdsArchive&) = delete;
  SdsArchive& operator=(const SdsArchive&) = delete;

  // Merges the samples of a record file into the day files of its traces: every one of them or,
  // when a day file holds other samples at a time of this file's, none. Its result names the day
  // files that hold its samples.
  FileResult Merge(const RecordInHand& file, const MseedTimeline& timeline);
  // Writes every day file changed since the last Flush, and forgets the day files held.
  DayFilesWritten Flush();
  // The first failure of a day file's write so far, or 0.
  int WriteError(const std::string& dayFile) const;

  const MseedOptions& Options() const { return *m_options; }

  // Samples held in memory beyond which the day files are written and forgotten.
  void SetBudget(std::size_t samples) { m_budget = samples; }

 private:
  struct Day;
  std::shared_ptr<Day> DayOf(const std::string& path);
  int Write(const std::string& path, const Day& day, std::uint64_t& bytes);

  const std::string m_root;
  const std::shared_ptr<const MseedOptions> m_options;
  const bool m_sync;
  platform::System& m_system;
  std::size_t m_budget;
  std::shared_mutex m_flushing;  // shared while a file merges, exclusive while Flush writes
  mutable std::mutex m_daysMutex;
  std::map<std::string, std::shared_ptr<Day>> m_days;  // by day file
  std::map<std::string, int> m_failed;
  std::atomic<std::size_t> m_held{0};
};

// The SDS archive as an output format: each record file's samples merged into the day files of
// the archive below the destination, which every converter of the batch shares.
class SdsFormat final : public OutputFormat {
 public:
  explicit SdsFormat(std::shared_ptr<SdsArchive> archive) : m_archive(std::move(archive)) {}

  std::optional<Problem> Admit(RecordFileFacts& facts) override;
  std::unique_ptr<FileOutput> Output(const RecordInHand& file) override;

  // A factory of the format for the converters of a batch, over one archive.
  static FormatFactory Factory(std::shared_ptr<SdsArchive> archive);

 private:
  std::shared_ptr<SdsArchive> m_archive;
  MseedTimeline m_timeline;  // of the file admitted last
};

}  // namespace tidewell
