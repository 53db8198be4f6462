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

 private:
  const std::string m_root;
  const std::shared_ptr<const MseedOptions> m_options;
  const bool m_sync;
  platform::System& m_system;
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
