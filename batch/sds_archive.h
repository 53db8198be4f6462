#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/converter.h"
#include "engine/mseed_options.h"
#include "engine/mseed_writer.h"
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

// Adds `added` to `runs` (in time order, of one rate), each sample once: a sample at the time of
// one there (within half a period) must be equal to it. On a conflict, conflictTime is the time
// of the first sample that differs.
MergeResult MergeRuns(std::vector<SampleRun>& runs, SampleRun added, double rate,
                      std::int64_t& conflictTime);

// The number of samples of a run from `start` on, at `rate`, that fall before `limit`.
std::size_t SamplesBefore(std::int64_t start, double rate, std::int64_t limit, std::size_t count);

// The day file of a trace below an archive: YEAR/NET/STA/CHAN.D/NET.STA.LOC.CHAN.D.YEAR.DOY.
std::string SdsDayFile(const TraceCodes& codes, std::int64_t dayStart);

// The day files of an SDS archive below a folder, written by every job of a batch. A day file is
// read, merged with a record file's samples of that day and rewritten under a temporary name;
// within this process one record file at a time has a given day file in hand.
class SdsArchive {
 public:
  SdsArchive(std::string root, std::shared_ptr<const MseedOptions> options,
             platform::System& system = platform::RealSystem());
  SdsArchive(const SdsArchive&) = delete;
  SdsArchive& operator=(const SdsArchive&) = delete;

  // Puts the samples of the record file at path into the day files of its channels: every one
  // of them or, when a day file holds other samples at a time of this file's, none. Problems go
  // to events; facts tell what was written.
  ConvertResult ConvertFile(const std::string& path, ConversionEvents& events, FileFacts& facts,
                            std::vector<std::string>& outputs, bool sync);

 private:
  std::mutex& DayFileLock(const std::string& path);

  const std::string m_root;
  const std::shared_ptr<const MseedOptions> m_options;
  platform::System& m_system;
  std::mutex m_locksMutex;
  std::map<std::string, std::unique_ptr<std::mutex>> m_locks;  // by day file
};

}  // namespace tidewell
