#pragma once

// One record file merged into the day files of an SDS archive: every day file it feeds locked in
// path order, checked, then written, before the locks go.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "batch/day_file.h"
#include "batch/sds_archive.h"
#include "engine/trace_packer.h"

struct MSRecord_s;

namespace tidewell {

// Records of a record file read, checked and packed at once, per lane.
inline constexpr std::uint64_t kMergePiece = 16384;
// Held records of day files a format keeps the indexes of from one file to the next (24 bytes
// each): what one station's day files of a day or two hold at 100 Hz.
inline constexpr std::size_t kIndexBudget = 65536;
// Splices made again at most when another program changes a day file meanwhile.
inline constexpr int kMergeAttempts = 3;
// Day files a format keeps locked from one file to the next, at most.
inline constexpr std::size_t kMostHeld = 24;

// The buffers of one lane of a merge, kept from file to file.
struct MergeLane {
  MergeLane() = default;
  MergeLane(const MergeLane&) = delete;
  MergeLane& operator=(const MergeLane&) = delete;
  ~MergeLane();

  std::vector<std::uint8_t> raw;   // a piece of the record file
  std::vector<std::int32_t> mine;  // one channel's samples of it
  std::vector<std::int32_t> held;  // a held record's samples
  DayFileBuffers day;
  std::uint64_t chunkOffset = 0;  // what day.chunk holds of the day file in hand
  std::size_t chunkBytes = 0;
  std::uint64_t chunkLimit = 0;  // the end of the held records to be read
  MSRecord_s* record = nullptr;  // a held record, decoded
  TracePacker packer;
  std::string out;  // records packed, not yet written
};

// The indexes of the day files met last, the most recent first, within kIndexBudget records.
class IndexCache {
 public:
  DayIndex Take(const std::string& path);
  void Give(const std::string& path, DayIndex index);

 private:
  std::list<std::pair<std::string, DayIndex>> m_kept;
  std::size_t m_records = 0;
};

// A day file held locked from one record file to the next of a host that said more follow.
struct HeldDayFile {
  std::string path;
  std::unique_ptr<DayFile> file;
  DayIndex index;
};

struct SdsFormat::Kept {
  Kept() = default;
  Kept(const Kept&) = delete;
  Kept& operator=(const Kept&) = delete;
  ~Kept();
  // Unlocks the day files held, their indexes kept.
  void Release();

  std::vector<std::unique_ptr<MergeLane>> lanes;
  IndexCache indexes;
  std::vector<HeldDayFile> held;  // in the order of their paths
};

// Merges the samples of a record file into the day files of the archive: all of them, or none
// where a day file holds another sample at a time of the file's. The result names the day files
// that hold its samples.
FileResult MergeRecordFile(const SdsArchive& archive, const RecordInHand& file,
                           const MseedTimeline& timeline, SdsFormat::Kept& kept,
                           ConversionEvents& events, const std::atomic<bool>& abandon);

}  // namespace tidewell
