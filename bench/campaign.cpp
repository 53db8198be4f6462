/*
 * Synthesizes multi-channel seismic recordings and writes them to disk. A plan lists each
 * station's files back to back in time and totals their size; writing the plan makes the
 * directories, then runs one task per file. A task builds the header, fills one channel after
 * another with offset, noise, microseism and events, and packs the samples as interleaved
 * three-byte integers. Random streams are seeded from the signal's seed plus station, channel, day
 * or start time, so tasks share no generator and may finish in any order.
 */
#include "bench/campaign.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <set>
#include <utility>

#include "platform/work_pool.h"

namespace tidewell::bench {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kDay = 86400;
constexpr std::int32_t kLargest = (1 << 24) - 1;
constexpr double kMicroseismHz = 0.16;
constexpr int kStationStartStep = 433;  // seconds: station N starts N * 433 s after its midnight
constexpr double kStationDelay = 3.1;   // seconds between two stations' arrivals of one event

// One splitmix64 step: different inputs give different outputs, and neighbours such as consecutive
// days are scattered far apart.
std::uint64_t Mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// Folds the keys in one after another, so their position counts; an omitted key equals 0.
std::uint64_t Seed(std::uint64_t seed, std::uint64_t a, std::uint64_t b = 0, std::uint64_t c = 0) {
  return Mix(Mix(Mix(seed ^ Mix(a)) ^ b) ^ c);
}

// xorshift64*, with a near-normal draw from four 16-bit uniforms.
class Random {
 public:
  // An xorshift state of zero would stay zero forever, hence the forced low bit. Seeds 6 and 7
  // therefore give the same stream.
  explicit Random(std::uint64_t seed) : m_state(seed | 1) {}
  std::uint64_t Next() {
    m_state ^= m_state >> 12;
    m_state ^= m_state << 25;
    m_state ^= m_state >> 27;
    return m_state * 0x2545F4914F6CDD1DULL;
  }
  double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  // Mean 0, standard deviation 1 (an Irwin-Hall sum of four, which a seismogram cannot tell from
  // a normal draw).
  double Normal() {
    // One draw is cut into four 16-bit parts whose mean sum is 2 * 65535. Their deviation is 65536
    // / sqrt(3), which the scale below undoes; results stay within about 3.46 either way.
    const std::uint64_t r = Next();
    const auto sum = static_cast<std::int64_t>((r & 0xFFFF) + (r >> 16 & 0xFFFF) +
                                               (r >> 32 & 0xFFFF) + (r >> 48)) -
                     2 * 65535;
    return static_cast<double>(sum) * (std::numbers::sqrt3 / 65536.0);
  }

 private:
  std::uint64_t m_state;
};

struct Event {
  double onset;  // seconds after the first midnight, at station 0
  double size;   // times the noise
  double hz;
  double decay;  // seconds to fall by e
  double phase;
};

// The events of a day, the same for every station and channel.
std::vector<Event> EventsOfDay(const Signal& signal, std::int64_t day) {
  // Seeded by day alone, so files that share an event regenerate it identically. Changing the
  // order of the draws below changes the data.
  Random random(Seed(signal.seed, 0xE7E27, static_cast<std::uint64_t>(day)));
  std::vector<Event> events;
  for (int i = 0; i < signal.eventsPerDay; ++i) {
    Event event{};
    event.onset = static_cast<double>(day * kDay) + random.Uniform() * static_cast<double>(kDay);
    // Log-uniform from 30 to 200: a draw of 0.5 gives about 77.5.
    event.size = 30 * std::pow(200.0 / 30.0, random.Uniform());
    event.hz = 1.5 + 6.5 * random.Uniform();
    event.decay = 1 + 3 * random.Uniform();
    event.phase = 2 * std::numbers::pi * random.Uniform();
    events.push_back(event);
  }
  return events;
}

// Adds the events that fall into `values` (samples from `start` on at `rate` a second).
void AddEvents(std::vector<double>& values, const Signal& signal, double start, int rate,
               int stationIndex, int channel) {
  const double end = start + static_cast<double>(values.size()) / rate;
  const double amplitude = signal.noise * (channel == 0 ? 1.0 : channel == 1 ? 0.7 : 0.6);
  // An event late on the previous day may still ring here. Size stays under 200 and decay under 4
  // s, so ringing lasts less than 4 * ln(400), about 24 s; one day back suffices while that plus
  // the station delay is below a day.
  const auto firstDay = static_cast<std::int64_t>(std::floor(start / kDay)) - 1;
  const auto lastDay = static_cast<std::int64_t>(std::floor(end / kDay));
  for (std::int64_t day = firstDay; day <= lastDay; ++day) {
    for (const Event& event : EventsOfDay(signal, day)) {
      const double onset = event.onset + kStationDelay * stationIndex;
      // Rings until it falls below half the noise.
      const double length = event.decay * std::log(2 * event.size);
      // Past this test the event overlaps the file, which also keeps the end index below from
      // being cast from a negative number.
      if (onset >= end || onset + length <= start) continue;
      // First sample at or after the onset, or 0 if the event began before the file.
      const auto first = static_cast<std::size_t>(std::max(0.0, std::ceil((onset - start) * rate)));
      const auto last = std::min(
          values.size(), static_cast<std::size_t>(std::ceil((onset + length - start) * rate)));
      const double omega = 2 * std::numbers::pi * event.hz;
      // Age of the event at its first sample here. An onset 5 s before the file gives 5, so a ring
      // cut by a file boundary resumes with the right phase and decay.
      const double since = start + static_cast<double>(first) / rate - onset;
      const double phase = omega * since + event.phase + 1.3 * channel;
      double re = event.size * amplitude * std::exp(-since / event.decay);
      // Must precede the next line, because it needs the amplitude before the cosine is applied.
      double im = re * std::sin(phase);
      re *= std::cos(phase);
      // Each sample multiplies (re, im) by this fixed damped rotation, which spares the loop an
      // exp and a sin per sample.
      const double fall = std::exp(-1.0 / (rate * event.decay));
      const double stepRe = fall * std::cos(omega / rate), stepIm = fall * std::sin(omega / rate);
      for (std::size_t i = first; i < last; ++i) {
        values[i] += im;
        const double nextRe = re * stepRe - im * stepIm;
        im = re * stepIm + im * stepRe;
        re = nextRe;
      }
    }
  }
}

// One channel's samples of a file: offset, noise and microseism, then the events.
void FillChannel(std::vector<double>& values, const CampaignShape& shape, double start,
                 int stationIndex, int channel, std::uint64_t fileSeed) {
  const Signal& signal = shape.signal;
  // Keyed by station and channel but not by file, so offset and microseism phase carry over from
  // one file to the next.
  Random random(Seed(signal.seed, 0x0FF5E7, static_cast<std::uint64_t>(stationIndex),
                     static_cast<std::uint64_t>(channel)));
  const double offset = kMidScale + signal.noise * 20 * (2 * random.Uniform() - 1);
  const double microPhase = 2 * std::numbers::pi * random.Uniform();
  const double omega = 2 * std::numbers::pi * kMicroseismHz;
  const double phase = omega * start + microPhase;
  double re = signal.noise * std::cos(phase), im = signal.noise * std::sin(phase);
  const double stepRe = std::cos(omega / shape.rate), stepIm = std::sin(omega / shape.rate);
  // Noise is keyed by file as well, so successive files do not repeat it.
  Random noise(Seed(fileSeed, static_cast<std::uint64_t>(channel)));
  for (double& value : values) {
    // Assigns rather than adds, since the buffer still holds the previous channel; the events must
    // come afterwards.
    value = offset + im + signal.noise * noise.Normal();
    const double nextRe = re * stepRe - im * stepIm;
    im = re * stepIm + im * stepRe;
    re = nextRe;
  }
  AddEvents(values, signal, start, shape.rate, stationIndex, channel);
}

// "yymmddhhmmss" of a time `seconds` after the midnight of the shape's first day.
std::string Stamps(const CampaignShape& shape, std::int64_t seconds) {
  using namespace std::chrono;
  const sys_days first = year{shape.year} / month{static_cast<unsigned>(shape.month)} /
                         std::chrono::day{static_cast<unsigned>(shape.day)};
  // Rounds down for negative times too: -1 s becomes day -1 at second 86399, or 23:59:59.
  const std::int64_t days = seconds / kDay - (seconds % kDay < 0 ? 1 : 0);
  const std::int64_t within = seconds - days * kDay;
  const year_month_day date{first + std::chrono::days{days}};
  char text[64];
  std::snprintf(text, sizeof text, "%02d%02u%02u%02lld%02lld%02lld",
                static_cast<int>(date.year()) % 100, static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<long long>(within / 3600),
                static_cast<long long>(within / 60 % 60), static_cast<long long>(within % 60));
  return text;
}

}  // namespace

// Fields sit at fixed offsets in a space-filled block: date pairs from 27, time pairs from 34, and
// the channel count as a raw byte at 65. Longer station names are cut to five characters.
std::vector<std::uint8_t> RecordFileHeader(const std::string& station, const std::string& stamps,
                                           std::uint8_t channels) {
  std::vector<std::uint8_t> bytes(kHeaderSize, ' ');
  std::memcpy(bytes.data(), "HEADER1", 7);
  std::memcpy(bytes.data() + 8, station.data(), std::min<std::size_t>(5, station.size()));
  // Copies a date pair together with its time pair. With only 10 characters of stamps, the third
  // pair of both stays blank.
  for (std::size_t i = 0; i < 3 && 2 * i + 8 <= stamps.size(); ++i) {
    std::memcpy(bytes.data() + 27 + 2 * i, stamps.data() + 2 * i, 2);
    std::memcpy(bytes.data() + 34 + 2 * i, stamps.data() + 6 + 2 * i, 2);
  }
  bytes[65] = channels;
  return bytes;
}

Campaign PlanCampaign(const CampaignShape& shape) {
  Campaign campaign;
  campaign.shape = shape;
  // Files of 3600 s give 24 a day; files longer than a day give 0 and so an empty plan. The length
  // must not be zero.
  const std::int64_t perDay = kDay / shape.fileSeconds;
  const auto records =
      static_cast<std::uint64_t>(shape.fileSeconds) * static_cast<std::uint64_t>(shape.rate);
  const std::int64_t sampleDay = kDay * shape.rate;
  for (std::size_t s = 0; s < shape.channels.size(); ++s) {
    char station[32];
    // Three prefix characters and two digits fill the header's five-character station field, up to
    // station 99.
    std::snprintf(station, sizeof station, "%.3s%02zu", shape.stationPrefix.c_str(), s + 1);
    const int channels = shape.channels[s];
    std::set<std::int64_t> days;
    for (std::int64_t n = 0; n < perDay * shape.days; ++n) {
      CampaignFile file;
      file.station = station;
      file.stationIndex = static_cast<int>(s);
      file.channels = channels;
      // For s = 2, n = 3 and 3600 s files this is 866 + 10800 = 11666, so the name ends in
      // c0001146.r03.
      file.start = static_cast<std::int64_t>(s) * kStationStartStep + n * shape.fileSeconds;
      file.records = records;
      // A recorder's running number, and the hour it began in the extension.
      char name[64];
      std::snprintf(name, sizeof name, "%s/c%07lld.r%02lld", station,
                    static_cast<long long>(1143 + n),
                    static_cast<long long>(file.start % kDay / 3600));
      file.path = name;
      campaign.inputBytes += kHeaderSize + 3 * records * static_cast<std::uint64_t>(channels);
      const std::int64_t firstSample = file.start * shape.rate;
      // Inclusive, so a file ending exactly at midnight does not touch the next day. The set
      // counts a day once however many files share it; one crossing midnight adds both days.
      const auto lastSample = firstSample + static_cast<std::int64_t>(records) - 1;
      for (std::int64_t day = firstSample / sampleDay; day <= lastSample / sampleDay; ++day) {
        days.insert(day);
      }
      campaign.files.push_back(std::move(file));
    }
    campaign.dayFiles += days.size() * static_cast<std::uint64_t>(channels);
  }
  return campaign;
}

bool WriteRecordFile(const std::string& path, const CampaignShape& shape,
                     const std::string& station, int stationIndex, int channels, std::int64_t start,
                     std::uint64_t records) {
  std::vector<std::uint8_t> bytes =
      RecordFileHeader(station, Stamps(shape, start), static_cast<std::uint8_t>(channels));
  bytes.resize(kHeaderSize + 3 * records * static_cast<std::uint64_t>(channels));
  std::vector<double> values(records);
  const std::uint64_t fileSeed = Seed(shape.signal.seed, static_cast<std::uint64_t>(stationIndex),
                                      static_cast<std::uint64_t>(start));
  for (int c = 0; c < channels; ++c) {
    FillChannel(values, shape, static_cast<double>(start), stationIndex, c, fileSeed);
    // Channel c starts 3 * c bytes into the first record and then steps over whole records. With
    // three channels, record 2 of channel 1 lies 21 bytes after the header.
    std::uint8_t* out = bytes.data() + kHeaderSize + 3 * c;
    for (const double value : values) {
      // Adding 0.5 before truncation rounds to nearest. The clamp comes first, so out-of-range
      // values saturate at 0 or kLargest instead of wrapping in three bytes.
      const auto sample = static_cast<std::int32_t>(std::clamp(value + 0.5, 0.0, double{kLargest}));
      out[0] = static_cast<std::uint8_t>(sample);
      out[1] = static_cast<std::uint8_t>(sample >> 8);
      out[2] = static_cast<std::uint8_t>(sample >> 16);
      out += 3 * channels;
    }
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  // Flushing before the test lets errors on buffered bytes show up; a failed open also ends here
  // as false.
  return static_cast<bool>(file.flush());
}

bool WriteCampaign(const Campaign& campaign, const std::string& root, std::string& failed) {
  for (const CampaignFile& file : campaign.files) {
    // Done before any task starts, since opening a file does not create its directory. An existing
    // directory is fine, but a failure throws instead of returning false.
    fs::create_directories(fs::path(root) / fs::path(file.path).parent_path());
  }
  std::mutex mutex;
  std::atomic<bool> ok = true;
  platform::TaskGroup group;
  for (const CampaignFile& file : campaign.files) {
    // The path is copied because it is built per iteration; the rest is captured by reference and
    // must outlive the task.
    group.Run([&, path = root + "/" + file.path] {
      if (WriteRecordFile(path, campaign.shape, file.station, file.stationIndex, file.channels,
                          file.start, file.records)) {
        return;
      }
      // Several tasks may fail at once, and the string needs the lock. The last failure recorded
      // wins, and other files are still attempted.
      const std::lock_guard lock(mutex);
      ok = false;
      failed = path;
    });
  }
  // Needed before reading the result and before the locals that tasks refer to go away.
  group.Wait();
  return ok;
}

}  // namespace tidewell::bench
