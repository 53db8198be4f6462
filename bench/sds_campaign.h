#pragma once

// An SDS archive of a field campaign, packed by libmseed itself: what `coverage` reads in the
// benchmark.

#include <cstdint>
#include <string>

namespace tidewell::bench {

struct SdsCampaign {
  std::uint64_t dayFiles = 0;
  std::uint64_t bytes = 0;
};

// Writes below root the day files of four stations (three channels each, and one of one channel)
// at 100 Hz over `days` days from 2024-05-17, the first starting 433 s after its midnight, as
// 4096-byte Steim-2 records: a quiet site's noise of a few counts around mid-scale with its day
// and night, a microseism, and four events a day that every station hears. Several day files at
// once; false, with the path in `failed`, when one cannot be written.
bool WriteSdsCampaign(const std::string& root, int days, SdsCampaign& made, std::string& failed);

}  // namespace tidewell::bench
