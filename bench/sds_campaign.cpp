// The SDS archive of the coverage benchmark: day files packed by libmseed's mst_pack.

#include "bench/sds_campaign.h"

#include <libmseed.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace tidewell::bench {

namespace {

// The samples' time step, their count per day file and the rate stamped on the trace all derive
// from this, so they stay in agreement.
constexpr int kRate = 100;
constexpr std::int64_t kDaySeconds = 86400;
constexpr std::int32_t kMidScale = 8388608;
constexpr int kEventsPerDay = 4;
constexpr double kPi = 3.14159265358979323846;

struct Station {
  const char* code;
  int channels;
};
// A station's place in this table feeds its seeds, start time and wave delay, so reordering the
// rows changes the data. A station takes the first `channels` names of kChannels: CMP04 has HHZ
// alone.
constexpr Station kStations[] = {{"CMP01", 3}, {"CMP02", 3}, {"CMP03", 3}, {"CMP04", 1}};
constexpr const char* kChannels[] = {"HHZ", "HHN", "HHE"};

// A cheap, repeatable stream of uniform numbers in [0, 1).
class Uniform {
 public:
  // A xorshift state of zero would stay zero for good; the + 1 lets seed 0 start from 1.
  explicit Uniform(std::uint64_t seed) : m_state(seed * 0x9E3779B97F4A7C15ULL + 1) {}
  double Next() {
    m_state ^= m_state << 13;
    m_state ^= m_state >> 7;
    m_state ^= m_state << 17;
    // The shift leaves 53 bits, which a double holds exactly, and the divisor is 2^53, so the
    // result stays below 1.
    return static_cast<double>(m_state >> 11) / 9007199254740992.0;
  }

 private:
  std::uint64_t m_state;
};

struct Event {
  double at;  // seconds after the day's midnight, at the first station
  double amplitude, frequency, decay;
};

// The day's events, the same for every station: a burst of 30 to 200 times the daytime noise,
// ringing at 1.5 to 8 Hz and decaying in a few seconds.
std::vector<Event> EventsOf(int day) {
  // Seeded by the day alone, so that separate calls for different stations and channels get the
  // same list.
  Uniform random(static_cast<std::uint64_t>(1000 + day));
  std::vector<Event> events;
  for (int i = 0; i < kEventsPerDay; ++i) {
    // Braces evaluate left to right, which fixes the draw each field gets. Ending 120 s before
    // midnight leaves room for the longest delay (9 s) and the 30 s of ringing within the same day
    // file.
    events.push_back({random.Next() * (kDaySeconds - 120), 15 * (30 + 170 * random.Next()),
                      1.5 + 6.5 * random.Next(), 1.5 + 3 * random.Next()});
  }
  return events;
}

// One channel's samples from `first` to `last` second of day `day`.
std::int32_t* Samples(int station, int channel, int day, std::int64_t first, std::int64_t last) {
  const std::size_t count = static_cast<std::size_t>((last - first) * kRate);
  // From malloc, because libmseed releases the buffer with free. At least one sample is requested,
  // so that null can only mean failure.
  auto* samples = static_cast<std::int32_t*>(std::malloc(std::max<std::size_t>(count, 1) * 4));
  if (samples == nullptr) return nullptr;
  // Each station, channel and day has its own seed: station 1, channel 1, day 2 gives 400002.
  Uniform random(static_cast<std::uint64_t>((station * 3 + channel) * 100000 + day));
  const double offset = 100 * (random.Next() - 0.5);
  const double phase = 2 * kPi * random.Next();
  const std::vector<Event> events = EventsOf(day);
  const double delay = 3.0 * station;  // the waves reach the stations one after another
  for (std::size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(first) + static_cast<double>(i) / kRate;
    // A few counts by night, some fifteen by day.
    const double sigma = 3 + 6 * (1 - std::cos(2 * kPi * (t - 6 * 3600) / kDaySeconds));
    // Four uniform draws sum to a mean of 2 and a variance of 1/3; taking off 2 and multiplying by
    // the root of 3 gives a deviation of sigma.
    const double noise =
        (random.Next() + random.Next() + random.Next() + random.Next() - 2) * 1.7320508 * sigma;
    double value = kMidScale + offset + noise + 6 * std::sin(2 * kPi * t / 6.3 + phase);
    for (const Event& event : events) {
      const double since = t - event.at - delay;
      // After 30 s even the strongest, slowest burst (3000 counts, decay 4.5 s) is below 4 counts,
      // so the rest is skipped.
      if (since >= 0 && since < 30) {
        value += event.amplitude * std::exp(-since / event.decay) *
                 std::sin(2 * kPi * event.frequency * since + channel);
      }
    }
    // Kept within the unsigned 24-bit range, 0 to 2^24 - 1.
    samples[i] = static_cast<std::int32_t>(std::clamp(std::lround(value), 0L, 16777215L));
  }
  return samples;
}

void WriteRecord(char* record, int length, void* file) {
  std::fwrite(record, 1, static_cast<std::size_t>(length), static_cast<std::FILE*>(file));
}

// Packs one day file; its size, or -1.
long long WriteDayFile(const std::string& root, int station, int channel, int day) {
  const Station& s = kStations[station];
  const std::int64_t stationStart = 433 * (station + 1);
  const std::int64_t first = day == 0 ? stationStart : 0;
  // Day 138 of the leap year 2024 is 17 May; day 2 of the campaign is therefore 140, 19 May.
  const hptime_t midnight = ms_time2hptime(2024, 138 + day, 0, 0, 0, 0);
  char folder[256], path[512];
  std::snprintf(folder, sizeof folder, "%s/2024/XX/%s/%s.D", root.c_str(), s.code,
                kChannels[channel]);
  // The location code is empty, hence the two dots: XX.CMP01..HHZ.D.2024.138.
  std::snprintf(path, sizeof path, "%s/XX.%s..%s.D.2024.%03d", folder, s.code, kChannels[channel],
                138 + day);
  // A folder that could not be made shows up as the fopen below failing.
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return -1;
  MSTrace* trace = mst_init(nullptr);
  std::strcpy(trace->network, "XX");
  std::strcpy(trace->station, s.code);
  std::strcpy(trace->channel, kChannels[channel]);
  trace->dataquality = 'D';
  trace->starttime = midnight + first * HPTMODULUS;
  trace->samprate = kRate;
  trace->sampletype = 'i';
  // mst_pack frees the samples once it has packed them.
  trace->datasamples = Samples(station, channel, day, first, kDaySeconds);
  // Must match the count Samples allocates: 8,640,000 for a full day, 8,596,700 for the first
  // station's first day.
  trace->numsamples = trace->samplecnt = (kDaySeconds - first) * kRate;
  std::int64_t packed = 0;
  // The flush argument (the 1 after &packed) also writes the last, partly filled record.
  const int records =
      trace->datasamples == nullptr
          ? -1
          : mst_pack(trace, WriteRecord, file, 4096, DE_STEIM2, 1, &packed, 1, 0, nullptr);
  mst_free(&trace);
  const long long size = std::ftell(file);
  if (std::fclose(file) != 0 || records <= 0) return -1;
  return size;
}

}  // namespace

bool WriteSdsCampaign(const std::string& root, int days, SdsCampaign& made, std::string& failed) {
  struct Job {
    int station, channel, day;
  };
  std::vector<Job> jobs;
  for (int station = 0; station < static_cast<int>(std::size(kStations)); ++station) {
    for (int channel = 0; channel < kStations[station].channels; ++channel) {
      for (int day = 0; day < days; ++day) jobs.push_back({station, channel, day});
    }
  }
  // Hands each job index to exactly one thread.
  std::atomic<std::size_t> next{0};
  std::mutex lock;
  made = {};
  const auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();) {
      const Job& job = jobs[i];
      const long long size = WriteDayFile(root, job.station, job.channel, job.day);
      // Taken only after the file is written, so packing runs in parallel and just the totals and
      // `failed` are guarded.
      const std::lock_guard<std::mutex> hold(lock);
      if (size < 0) {
        failed = root + ": day " + std::to_string(job.day) + " of " + kStations[job.station].code;
      } else {
        ++made.dayFiles;
        made.bytes += static_cast<std::uint64_t>(size);
      }
    }
  };
  std::vector<std::thread> threads;
  // hardware_concurrency may return 0 when it cannot tell.
  const unsigned count = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < count; ++i) threads.emplace_back(work);
  for (std::thread& thread : threads) thread.join();
  return failed.empty();
}

}  // namespace tidewell::bench
