#pragma once

// Record files of an SDS batch packed ahead of their merge by the pool's idle threads: the files
// of one station's days are merged one after another, into day files that grow at their end, but
// their samples are packed side by side. A merge takes its file's records packed ahead where none
// of its samples are in its day files yet, and packs them itself otherwise.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "batch/day_file.h"
#include "engine/mseed_options.h"
#include "engine/record_file.h"
#include "platform/system.h"
#include "platform/work_pool.h"

namespace tidewell {

// Bytes of records packed ahead and not yet taken, at most, for the whole batch.
inline constexpr std::size_t kAheadBudget = 24u << 20;

// A record file's records, packed ahead as its merge packs them where all its samples are new.
struct PackedAhead {
  struct Part {
    std::string path;  // its day file
    std::size_t channel = 0;
    std::uint64_t first = 0, count = 0;
    std::string bytes;                // its records
    std::vector<HeldRecord> records;  // where they are in `bytes`
  };
  platform::FileId id;  // the record file as it was read
  RecordFileFacts facts;
  std::vector<Part> parts;  // in the order of their day files' paths
  std::size_t bytes = 0;
};

class SdsArchive;

// The files packed ahead for the merges of one batch.
class SdsAhead {
 public:
  explicit SdsAhead(const SdsArchive& archive);
  SdsAhead(const SdsAhead&) = delete;
  SdsAhead& operator=(const SdsAhead&) = delete;
  // Waits for the packing under way; what was not taken goes.
  ~SdsAhead();

  // Has the record file at path packed on the pool, unless it was offered before; false when the
  // memory for it is taken now (it may be offered again later).
  bool Offer(const std::string& path);
  // The records of the file at path packed ahead, or null when it was not offered or could not
  // be packed: waits while its packing is under way, and packs it here where none has begun.
  std::unique_ptr<PackedAhead> Take(const std::string& path);

 private:
  enum class State { Queued, Packing, Done, Taken };  // of each file offered
  struct Slot {
    State state = State::Queued;
    std::size_t reserved = 0;
    std::unique_ptr<PackedAhead> packed;
  };
  struct Buffers;

  void Pack(const std::string& path);
  std::unique_ptr<PackedAhead> PackFile(const std::string& path, Buffers& buffers);

  const SdsArchive& m_archive;
  std::mutex m_mutex;
  std::condition_variable m_done;
  std::map<std::string, Slot> m_slots;
  std::size_t m_reserved = 0;                    // of kAheadBudget
  std::vector<std::unique_ptr<Buffers>> m_idle;  // buffers no packing holds now
  platform::TaskGroup m_tasks;
};

}  // namespace tidewell
