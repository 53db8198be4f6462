#pragma once

// Record files as a field campaign leaves them: a folder per station, hourly files at 100 Hz,
// samples around mid-scale with the site's noise and a few events that every station sees.

#include <cstdint>
#include <string>
#include <vector>

namespace tidewell::bench {

inline constexpr std::size_t kHeaderSize = 128;
inline constexpr std::int32_t kMidScale = 8388608;

// What the recorders hear.
struct Signal {
  // Standard deviation of the site's background, in counts: about 150 on a noisy day, a few at
  // a good site at night. A microseism of the same size rides on it, and each channel has an
  // offset of up to 20 times the noise.
  double noise = 150;
  // Events a day: a sudden burst of 30 to 200 times the noise, ringing at 1.5 to 8 Hz and
  // decaying in a few seconds, seen a few seconds apart by the stations.
  int eventsPerDay = 4;
  std::uint64_t seed = 1;
};

struct CampaignShape {
  std::vector<int> channels = {3, 3, 3, 1};  // samples per record, one entry a station
  int days = 3;
  int fileSeconds = 3600;             // each record file's length
  int rate = 100;                     // records a second
  std::string stationPrefix = "CMP";  // stations CMP01, CMP02, ...
  // The first day; station N starts N * 433 s after its midnight, so that a file of each but
  // the first crosses midnight.
  int year = 2024, month = 5, day = 17;
  Signal signal;
};

// One record file of a campaign.
struct CampaignFile {
  std::string path;  // below the campaign's folder: STATION/cNNNNNNN.rHH
  std::string station;
  int stationIndex = 0;
  int channels = 3;
  std::int64_t start = 0;  // seconds after the first day's midnight
  std::uint64_t records = 0;
};

struct Campaign {
  CampaignShape shape;
  std::vector<CampaignFile> files;
  std::uint64_t inputBytes = 0;
  // Day files of an SDS archive of it: a channel of a station on a day that one of its
  // samples falls on.
  std::uint64_t dayFiles = 0;
};

Campaign PlanCampaign(const CampaignShape& shape);

// Writes the campaign's files below root, several at once on the work pool; false (with the
// path in `failed`) when one cannot be written.
bool WriteCampaign(const Campaign& campaign, const std::string& root, std::string& failed);

// One record file of `records` records of `channels` samples, starting `start` seconds after
// the midnight of shape's first day, from station `stationIndex` of the shape's signal.
bool WriteRecordFile(const std::string& path, const CampaignShape& shape,
                     const std::string& station, int stationIndex, int channels, std::int64_t start,
                     std::uint64_t records);

// A record file's header: the signature, the station at 8, the stamps (yymmddhhmmss) at 27..32
// and 34..39, the channel byte at 65, spaces elsewhere.
std::vector<std::uint8_t> RecordFileHeader(const std::string& station, const std::string& stamps,
                                           std::uint8_t channels);

}  // namespace tidewell::bench
