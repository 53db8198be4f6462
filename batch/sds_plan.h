#pragma once

// The order in which the jobs of a batch take record files into an SDS archive: by station and
// day, so that jobs rarely wait for each other's day files and every day file grows at its end,
// and so that of two files at one time the earlier in the list is merged first, whatever the jobs.

#include <cstddef>
#include <string>
#include <vector>

#include "batch/file_selection.h"
#include "engine/mseed_options.h"
#include "platform/system.h"

namespace tidewell {

// The batch's files in units that one job takes whole, one after another.
struct SdsPlan {
  std::vector<std::size_t> order;       // indexes into the list, unit after unit
  std::vector<std::size_t> unitStarts;  // where each unit begins in `order`, and its end last
};

// The plan's files for a host that begins them one after another on many threads: the first
// file of every unit, then the second of every unit, and so on, each after the file before it in
// its unit (`after`, an index into `order`; SIZE_MAX for a unit's first). Run so, the units go
// side by side as the command line's jobs take them, and each unit's files in the plan's order.
struct SdsTurns {
  std::vector<std::size_t> order;  // indexes into the list
  std::vector<std::size_t> after;
  std::size_t units = 0;  // that go side by side
};
SdsTurns InterleaveUnits(const SdsPlan& plan);

// Plans the batch from each file's header and length. A unit holds the files of one station's
// days that files crossing midnight join; within it the files come in time order, but files whose
// times overlap keep the list's order among them (the later of two that differ is refused). Files
// that give no miniSEED are units of their own. Units come in the order of their first file.
SdsPlan PlanSdsBatch(const std::vector<std::string>& files, const MseedOptions& options,
                     platform::System& system = platform::RealSystem());

// Keeps in files those of share `shard` when the shares split an SDS batch: by the station code
// of a record file, upper case, so that every file of a station falls to one share, or by the
// path below the source folder for a file with no station code. Reads each file's header.
void KeepSdsShard(std::vector<std::string>& files, const std::string& source, const Shard& shard,
                  platform::System& system = platform::RealSystem());

}  // namespace tidewell
