#pragma once

// The least and greatest samples of a record file column by column, for a plot of it.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/system.h"

namespace tidewell {

// The least and the greatest sample of each channel over the records of each column of a plot:
// however many records share a column, every extreme stays visible.
struct RecordEnvelope {
  int samples = 0;            // channels, 1 to 3
  std::uint64_t records = 0;  // records in the file, a last one cut short counted
  int columns = 0;            // the plot's width in columns, or fewer when the file is shorter
  // Channel c's bounds of column x sit at [c * columns + x].
  std::vector<std::uint32_t> low;
  std::vector<std::uint32_t> high;
  // Each channel's bounds over the whole file (0 and 0 for a file without records).
  std::uint32_t channelLow[3] = {};
  std::uint32_t channelHigh[3] = {};

  std::uint32_t Low(int channel, int column) const { return low[Index(channel, column)]; }
  std::uint32_t High(int channel, int column) const { return high[Index(channel, column)]; }

 private:
  std::size_t Index(int channel, int column) const {
    return static_cast<std::size_t>(channel) * static_cast<std::size_t>(columns) +
           static_cast<std::size_t>(column);
  }
};

// The first record of a column: column x covers the records from FirstRecordOfColumn(x) up to
// FirstRecordOfColumn(x + 1).
std::uint64_t FirstRecordOfColumn(int column, std::uint64_t records, int columns);

// Reads the records of a record file in chunks of bounded size and folds them into at most
// `width` columns. `samples` comes from the header. Returns 0, or a negative errno value when the
// file cannot be read.
int ComputeEnvelope(const std::string& path, int samples, int width, RecordEnvelope& envelope,
                    platform::System& system = platform::RealSystem());

}  // namespace tidewell
