#pragma once

// miniSEED day files in an SDS archive: each record file's samples merged into the day files of
// the days they fall on, among the records those hold already, which stay as they are.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/converter.h"
#include "engine/mseed_options.h"
#include "engine/mseed_output.h"
#include "engine/output_format.h"
#include "platform/system.h"

namespace tidewell {

class SdsAhead;

// The samples of one channel of a record file that fall on one day (a part), checked against
// the records its day file holds: those a held record has already, equal, are not written
// again, and one that differs refuses the record file.
class PartCheck {
 public:
  // A part of `count` samples of a trace at `rate` from `start` on (microseconds since 1970),
  // from its sample `first` on.
  PartCheck(std::int64_t start, double rate, std::uint64_t first, std::uint64_t count);

  // The index among the part's samples of the sample at `time`, to the nearest sample (a sample
  // within half a period of one is at its time); negative before the part.
  std::int64_t IndexOf(std::int64_t time) const;
  // The time of the part's sample `index`.
  std::int64_t TimeOf(std::int64_t index) const;

  // Meets a held record's samples, from `heldStart` on, with the part's samples `mine`, which
  // begin at the part's sample `from`: where they are at one time they must be equal, and are
  // then held. False when one differs, with the time of the first in conflictTime.
  bool Meet(std::int64_t heldStart, std::span<const std::int32_t> held, std::uint64_t from,
            std::span<const std::int32_t> mine, std::int64_t& conflictTime);

  // Takes the samples another check of the same part found held.
  void Absorb(const PartCheck& other);

  // The part's samples that no held record has, as ranges [first, end) in time order.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> Fresh() const;

 private:
  std::int64_t m_start;
  double m_rate;
  std::uint64_t m_first;
  std::uint64_t m_count;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> m_held;  // ranges, in the order met
};

// The number of samples of a run from `start` on, at `rate`, that fall before `limit`.
std::size_t SamplesBefore(std::int64_t start, double rate, std::int64_t limit, std::size_t count);

// The day file of a trace below an archive: YEAR/NET/STA/CHAN.D/NET.STA.LOC.CHAN.D.YEAR.DOY.
std::string SdsDayFile(const TraceCodes& codes, std::int64_t dayStart);

// One channel's samples of a record file that fall on one day, and their day file.
struct DayPart {
  std::size_t channel = 0;
  std::uint64_t first = 0, count = 0;  // the record file's records [first, first + count)
  std::string path;
};

// The parts of the first `records` records of a record file whose first sample is at `start`,
// one for each channel's code of `traces` and each day, in the order of their day files' paths
// (the order every writer locks them in).
std::vector<DayPart> DayParts(const std::string& root, const std::vector<TraceCodes>& traces,
                              std::int64_t start, double rate, std::uint64_t records);

// An SDS archive below a folder, as every converter of a batch writes into it: the day files
// themselves are shared with every other writer through their locks.
class SdsArchive {
 public:
  SdsArchive(std::string root, std::shared_ptr<const MseedOptions> options, bool sync = false,
             platform::System& system = platform::RealSystem());
  SdsArchive(const SdsArchive&) = delete;
  SdsArchive& operator=(const SdsArchive&) = delete;

  const std::string& Root() const { return m_root; }
  const MseedOptions& Options() const { return *m_options; }
  bool Sync() const { return m_sync; }
  platform::System& System() const { return m_system; }

  // The files packed ahead for the merges, while a batch has some packed (only while no file is
  // under way), or null.
  void PackAhead(SdsAhead* ahead) { m_ahead = ahead; }
  SdsAhead* Ahead() const { return m_ahead; }

 private:
  const std::string m_root;
  const std::shared_ptr<const MseedOptions> m_options;
  const bool m_sync;
  platform::System& m_system;
  SdsAhead* m_ahead = nullptr;
};

// The SDS archive as an output format: each record file's samples merged into the day files of
// the archive below the destination, file by file, each whole under the locks of its day files
// before it ends. A converter's instance keeps its buffers and what it read of the day files
// from one file to the next.
class SdsFormat final : public OutputFormat {
 public:
  explicit SdsFormat(std::shared_ptr<SdsArchive> archive);
  ~SdsFormat() override;

  std::optional<Problem> Admit(RecordFileFacts& facts) override;
  std::unique_ptr<FileOutput> Output(const RecordInHand& file) override;

  // A factory of the format for the converters of a batch, over one archive.
  static FormatFactory Factory(std::shared_ptr<SdsArchive> archive);

  struct Kept;

 private:
  std::shared_ptr<SdsArchive> m_archive;
  MseedTimeline m_timeline;  // of the file admitted last
  std::unique_ptr<Kept> m_kept;
};

}  // namespace tidewell
