// tidewell-bench: times tidewell-cli against the cost of just writing the same bytes, and against
// cp -r on a tree of small files; its list and plot commands against find | head and against a
// conversion of the same file; the dialog against tidewell-cli; miniSEED against libmseed's own
// packing and against the text; text, miniSEED and SDS on a field campaign and on a quiet one;
// coverage against find | head and against cat of the SDS archive of two weeks of the campaign;
// another build's tidewell-cli pair by pair against this one; and prints one table.
#include <fcntl.h>
#include <libmseed.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "bench/campaign.h"
#include "engine/record_reader.h"
#include "engine/stamp_time.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tidewell::bench::Campaign;
using tidewell::bench::CampaignShape;
using tidewell::bench::kHeaderSize;

constexpr std::uint64_t kBigDataBytes = 100'000'000;  // 11.1 million 3-sample records
constexpr int kTreeTop = 10;
constexpr int kTreeMiddle = 10;
constexpr int kTreeFilesPerFolder = 100;
constexpr int kBigTreeMiddle = 100;  // the large tree: ten times the folders
constexpr std::size_t kFloorWrite = 1 << 20;
// Bumped whenever the inputs change, so that old ones are made again.
constexpr char kInputsVersion[] = "tidewell-bench inputs 4";
// The tree of one station for the SDS layout: its files follow each other this many seconds apart.
constexpr int kSdsFileSeconds = 2;
// The days of the campaign's SDS archive that coverage reads; made once, kept with its stamp.
constexpr int kArchiveDays = 14;
constexpr char kArchiveVersion[] = "tidewell-bench sds archive 1";

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "tidewell-bench: %s\n", what.c_str());
  std::exit(1);
}

// A cheap, repeatable stream of 24-bit samples.
class SampleStream {
 public:
  explicit SampleStream(std::uint64_t seed) : m_state(seed * 0x9E3779B97F4A7C15ULL + 1) {}
  std::uint32_t Next() {
    m_state ^= m_state << 13;
    m_state ^= m_state >> 7;
    m_state ^= m_state << 17;
    return static_cast<std::uint32_t>(m_state >> 20) & 0xFFFFFFu;
  }

 private:
  std::uint64_t m_state;
};

void AppendRecords(std::vector<std::uint8_t>& bytes, std::uint64_t samples, SampleStream& stream) {
  const std::size_t start = bytes.size();
  bytes.resize(start + 3 * samples);
  std::uint8_t* out = bytes.data() + start;
  for (std::uint64_t i = 0; i < samples; ++i, out += 3) {
    const std::uint32_t value = stream.Next();
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
    out[2] = static_cast<std::uint8_t>(value >> 16);
  }
}

void WriteWhole(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  if (!file.flush()) Fail("cannot write " + path);
}

// Bytes of text that `records` records of `samples` samples make: "%06d", " %08d" each, CR LF.
std::uint64_t TextBytes(std::uint64_t records, int samples) {
  std::uint64_t bytes = records * (6 + 9 * static_cast<std::uint64_t>(samples) + 2);
  for (std::uint64_t power = 1000000; power < records; power *= 10) bytes += records - power;
  return bytes;
}

// A tree of small record files: top folders, middle folders in each, files in each.
struct Tree {
  std::string root;
  int middle = kTreeMiddle;
  std::uint64_t text = 0;
  std::uint64_t input = 0;
  std::uint64_t files = 0;
  // Day files of an SDS archive of it: a file's channels each, as no two files share a station
  // and a day, and none crosses midnight.
  std::uint64_t dayFiles = 0;
};

// A campaign's folder, its plan and the bytes of its text.
struct CampaignInput {
  std::string root;
  Campaign plan;
  std::uint64_t text = 0;
};

// How big the inputs are: as described in the usage, or a few MB in all (--small), for trying
// the benchmark itself.
struct Scale {
  bool small = false;
  std::uint64_t bigBytes = kBigDataBytes;
  int treeMiddle = kTreeMiddle;
  int bigTreeMiddle = kBigTreeMiddle;
  CampaignShape campaign;  // 4 stations, 3 days of hourly files, noise of 150 counts
  CampaignShape quiet;     // the same stations for a day, noise of 3 counts
  CampaignShape archive;   // the campaign over two weeks, for the SDS archive coverage reads
};

Scale MakeScale(bool small) {
  Scale scale;
  scale.small = small;
  scale.quiet.days = 1;
  scale.quiet.stationPrefix = "QUI";
  scale.quiet.signal.noise = 3;
  scale.quiet.signal.seed = 2;
  if (small) {
    scale.bigBytes = 1'000'000;
    scale.treeMiddle = 1;
    scale.bigTreeMiddle = 2;
    for (CampaignShape* shape : {&scale.campaign, &scale.quiet}) {
      shape->channels = {3, 1};
      shape->days = 1;
      shape->rate = 5;
    }
  }
  scale.archive = scale.campaign;
  scale.archive.days = small ? 2 : kArchiveDays;
  scale.archive.stationPrefix = "ARC";
  return scale;
}

struct Inputs {
  std::string big3;   // folder holding the 3-channel file
  std::string big1;   // folder holding the 1-channel file
  std::string real3;  // folder holding the 3-channel file of noise and events
  std::uint64_t records3 = 0;
  std::uint64_t big3Text = 0;
  std::uint64_t big1Text = 0;
  std::uint64_t bigBytes = 0;
  Tree tree;     // 10,000 files
  Tree bigTree;  // 100,000 files
  Tree sdsTree;  // 10,000 files of one station, one after the other in time
  CampaignInput campaign;
  CampaignInput quiet;
  std::string archive;  // the SDS archive of two weeks of the campaign
  int archiveDays = 0;
  std::uint64_t archiveFiles = 0;
  std::uint64_t archiveBytes = 0;
};

struct Small {
  std::string folder;
  std::string name;
  std::string station;
  std::string stamps;
  std::uint8_t channels;
  std::uint64_t records;
};

// The files of a tree, and its totals.
std::vector<Small> PlanTree(Tree& tree) {
  std::vector<Small> smalls;
  for (int top = 0; top < kTreeTop; ++top) {
    for (int middle = 0; middle < tree.middle; ++middle) {
      for (int file = 0; file < kTreeFilesPerFolder; ++file) {
        char folder[32], name[32], station[8], stamps[16];
        std::snprintf(folder, sizeof folder, "site%02d/day%02d", top, middle);
        std::snprintf(name, sizeof name, "c%07d.r%02d", (top * tree.middle + middle) * 1000 + file,
                      file % 100);
        std::snprintf(station, sizeof station, "S%04d", file);
        std::snprintf(stamps, sizeof stamps, "%02d%02d%02d%02d%02d%02d", 15 + top, 1 + middle % 12,
                      1 + file % 28, file % 24, file % 60, middle % 60);
        const int index = (top * tree.middle + middle) * kTreeFilesPerFolder + file;
        const auto channels = static_cast<std::uint8_t>(1 + index % 3);
        const auto records = static_cast<std::uint64_t>(40 + index * 37 % 160);
        smalls.push_back({folder, name, station, stamps, channels, records});
        tree.text += TextBytes(records, channels);
        tree.input += kHeaderSize + 3 * channels * records;
        tree.dayFiles += channels;
        ++tree.files;
      }
    }
  }
  return smalls;
}

// The files of the one-station tree: the tree's folders, sizes and channels, at 100 Hz each
// starting kSdsFileSeconds after the last, from 2024-05-17 00:00:00 on.
std::vector<Small> PlanSdsTree(Tree& tree) {
  std::vector<Small> smalls = PlanTree(tree);
  for (std::size_t i = 0; i < smalls.size(); ++i) {
    const int seconds = static_cast<int>(i % 40000) * kSdsFileSeconds;  // within the day
    char stamps[32];
    std::snprintf(stamps, sizeof stamps, "240517%02d%02d%02d", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
    smalls[i].station = "SDS01";
    smalls[i].stamps = stamps;
  }
  return smalls;
}

CampaignInput PlanCampaignInput(const std::string& root, const CampaignShape& shape) {
  CampaignInput input{root, tidewell::bench::PlanCampaign(shape)};
  for (const auto& file : input.plan.files) input.text += TextBytes(file.records, file.channels);
  return input;
}

// Writes every input; run in a process of its own, so that the benchmark's resident size, which
// its children's peak includes, stays what it is when the inputs were there before.
void WriteInputs(const Inputs& inputs, const Scale& scale) {
  fs::create_directories(inputs.big3);
  fs::create_directories(inputs.big1);
  fs::create_directories(inputs.real3);
  SampleStream stream(1);
  std::vector<std::uint8_t> bytes = tidewell::bench::RecordFileHeader("BIG03", "240517120000", 3);
  AppendRecords(bytes, inputs.records3 * 3, stream);
  WriteWhole(inputs.big3 + "/c0000003.r03", bytes);
  bytes = tidewell::bench::RecordFileHeader("BIG01", "240517120000", 1);
  AppendRecords(bytes, inputs.bigBytes / 3, stream);
  WriteWhole(inputs.big1 + "/c0000001.r01", bytes);
  // The noisy campaign's signal, from noon on, as station 5 of it.
  if (!tidewell::bench::WriteRecordFile(inputs.real3 + "/c0000003.r03", scale.campaign, "REA03", 4,
                                        3, 12 * 3600, inputs.records3)) {
    Fail("cannot write " + inputs.real3 + "/c0000003.r03");
  }
  // Planned again for their files; the totals counted here are not used.
  Tree plain = inputs.tree, big = inputs.bigTree, sds = inputs.sdsTree;
  const std::vector<Small> smalls = PlanTree(plain);
  const std::vector<Small> bigSmalls = PlanTree(big);
  const std::vector<Small> sdsSmalls = PlanSdsTree(sds);
  for (const auto& [tree, files] : {std::pair{&inputs.tree, &smalls},
                                    {&inputs.bigTree, &bigSmalls},
                                    {&inputs.sdsTree, &sdsSmalls}}) {
    for (const Small& small : *files) {
      const std::string folder = tree->root + "/" + small.folder;
      fs::create_directories(folder);
      bytes = tidewell::bench::RecordFileHeader(small.station, small.stamps, small.channels);
      AppendRecords(bytes, small.records * small.channels, stream);
      WriteWhole(folder + "/" + small.name, bytes);
    }
  }
  for (const CampaignInput* set : {&inputs.campaign, &inputs.quiet}) {
    std::string failed;
    if (!tidewell::bench::WriteCampaign(set->plan, set->root, failed))
      Fail("cannot write " + failed);
  }
}

// Makes the inputs in data, or takes those a previous run left there.
Inputs MakeInputs(const std::string& data, const Scale& scale) {
  Inputs inputs;
  inputs.big3 = data + "/in-3ch";
  inputs.big1 = data + "/in-1ch";
  inputs.real3 = data + "/in-3ch-realistic";
  inputs.bigBytes = scale.bigBytes;
  inputs.records3 = scale.bigBytes / 9;
  inputs.big3Text = TextBytes(inputs.records3, 3);
  inputs.big1Text = TextBytes(scale.bigBytes / 3, 1);

  inputs.tree.root = data + "/in-tree";
  inputs.tree.middle = scale.treeMiddle;
  inputs.bigTree.root = data + "/in-tree-100k";
  inputs.bigTree.middle = scale.bigTreeMiddle;
  inputs.sdsTree.root = data + "/in-tree-sds";
  inputs.sdsTree.middle = scale.treeMiddle;
  PlanTree(inputs.tree);
  PlanTree(inputs.bigTree);
  PlanSdsTree(inputs.sdsTree);
  inputs.campaign = PlanCampaignInput(data + "/in-campaign", scale.campaign);
  inputs.quiet = PlanCampaignInput(data + "/in-quiet", scale.quiet);

  const std::string version = std::string(kInputsVersion) + (scale.small ? " small" : "");
  const std::string stampPath = data + "/inputs.version";
  std::ifstream stampFile(stampPath);
  std::string stamp;
  std::getline(stampFile, stamp);
  if (stamp == version) return inputs;

  std::printf("Making the inputs in %s ...\n", data.c_str());
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  fs::remove_all(data);
  const pid_t pid = ::fork();
  if (pid < 0) Fail("fork: " + std::string(std::strerror(errno)));
  if (pid == 0) {
    WriteInputs(inputs, scale);
    std::fflush(nullptr);
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) Fail("waitpid: " + std::string(std::strerror(errno)));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("the inputs could not be made");
  std::ofstream(stampPath) << version << "\n";
  std::printf("Made in %.1f s.\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return inputs;
}

// Writes `bytes` bytes to path in 1 MiB writes: the least any converter of this text must do.
int WriteFloor(const char* path, std::uint64_t bytes) {
  std::vector<char> buffer(kFloorWrite);
  const char line[] = "000000 00012345 16777215 00000000\r\n";
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = line[i % (sizeof line - 1)];
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return 1;
  for (std::uint64_t done = 0; done < bytes;) {
    const std::size_t size =
        static_cast<std::size_t>(std::min<std::uint64_t>(kFloorWrite, bytes - done));
    const ssize_t wrote = ::write(fd, buffer.data(), size);
    if (wrote <= 0) return 1;
    done += static_cast<std::uint64_t>(wrote);
  }
  return ::close(fd) == 0 ? 0 : 1;
}

// Packs every channel of a record file with libmseed's mst_pack alone, each whole at once, as
// miniSEED of 4096-byte Steim-2 records at 100 Hz: what the miniSEED conversion is timed against.
int PackOnly(const char* recordFile, const char* out) {
  std::ifstream in(recordFile, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (bytes.size() < kHeaderSize) return 1;
  const std::size_t channels = bytes[65] == 1 ? 1 : bytes[65] == 2 ? 2 : 3;
  const std::size_t records = (bytes.size() - kHeaderSize + 3 * channels - 1) / (3 * channels);
  bytes.resize(kHeaderSize + records * 3 * channels, 0);
  std::FILE* file = std::fopen(out, "wb");
  if (file == nullptr) return 1;
  const char* codes[] = {"HHZ", "HHN", "HHE"};
  int failed = 0;
  for (std::size_t c = 0; c < channels; ++c) {
    MSTrace* trace = mst_init(nullptr);
    MSRecord* record = msr_init(nullptr);
    auto* samples = static_cast<std::int32_t*>(std::malloc(records * sizeof(std::int32_t)));
    const std::uint8_t* at = bytes.data() + kHeaderSize + 3 * c;
    for (std::size_t i = 0; i < records; ++i, at += 3 * channels) {
      samples[i] = at[0] | at[1] << 8 | at[2] << 16;
    }
    for (auto* field : {trace->network, record->network}) std::strcpy(field, "XX");
    for (auto* field : {trace->station, record->station}) std::strcpy(field, "BIG03");
    for (auto* field : {trace->channel, record->channel}) std::strcpy(field, codes[c]);
    trace->dataquality = record->dataquality = 'D';
    trace->starttime = ms_time2hptime(2024, 138, 12, 0, 0, 0);
    trace->samprate = 100;
    trace->sampletype = 'i';
    trace->datasamples = samples;
    trace->numsamples = trace->samplecnt = static_cast<std::int64_t>(records);
    std::int64_t packed = 0;
    const auto write = [](char* data, int length, void* to) {
      std::fwrite(data, 1, static_cast<std::size_t>(length), static_cast<std::FILE*>(to));
    };
    if (mst_pack(trace, write, file, 4096, DE_STEIM2, 1, &packed, 1, 0, record) < 0) failed = 1;
    record->datasamples = nullptr;
    msr_free(&record);
    mst_free(&trace);
  }
  return std::fclose(file) == 0 ? failed : 1;
}

struct RunResult {
  double seconds = 0;
  double peakMiB = 0;
  double cpuSeconds = 0;  // user and system time of the child
};

// Runs a command with its output thrown away; fails the benchmark if it does not succeed.
RunResult Run(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) Fail("cannot run " + command[0] + ": " + std::strerror(error));
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) Fail("wait4: " + std::string(std::strerror(errno)));
  }
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail(command[0] + " failed");
  const auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  return {std::chrono::duration<double>(end - start).count(),
          static_cast<double>(usage.ru_maxrss) / 1024.0,
          seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

std::uint64_t TreeBytes(const std::string& root, std::uint64_t& files) {
  std::uint64_t bytes = 0;
  files = 0;
  // A command that writes only to standard output leaves no folder.
  if (!fs::exists(root)) return 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      bytes += entry.file_size();
      ++files;
    }
  }
  return bytes;
}

// Makes the SDS archive of two weeks of the campaign below data, or takes the one a previous run
// left there: the campaign's record files are written, converted by tidewell-cli (4096-byte
// records) and removed again.
void MakeArchive(Inputs& inputs, const Scale& scale, const std::string& data,
                 const std::string& cli) {
  inputs.archive = data + "/sds-archive";
  inputs.archiveDays = scale.archive.days;
  const std::string version = std::string(kArchiveVersion) + (scale.small ? " small" : "");
  const std::string stampPath = data + "/sds-archive.version";
  std::ifstream stampFile(stampPath);
  std::string stamp;
  std::getline(stampFile, stamp);
  if (stamp == version && stampFile >> inputs.archiveFiles >> inputs.archiveBytes) return;

  std::printf("Making the SDS archive of %d days of the campaign in %s ...\n", scale.archive.days,
              inputs.archive.c_str());
  std::fflush(stdout);
  const std::string records = data + "/archive-records";
  fs::remove_all(records);
  fs::remove_all(inputs.archive);
  // Written by a process of its own, as the other inputs are, so that the benchmark's resident
  // size, which its children's peak includes, stays as small as it is when the archive is there.
  const pid_t pid = ::fork();
  if (pid < 0) Fail("fork: " + std::string(std::strerror(errno)));
  if (pid == 0) {
    std::string failed;
    const bool written = tidewell::bench::WriteCampaign(
        tidewell::bench::PlanCampaign(scale.archive), records, failed);
    if (!written) std::fprintf(stderr, "tidewell-bench: cannot write %s\n", failed.c_str());
    std::fflush(nullptr);
    ::_exit(written ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) Fail("waitpid: " + std::string(std::strerror(errno)));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("the archive could not be made");
  Run({cli, "-q", "--format", "mseed", "--sample-rate", std::to_string(scale.archive.rate),
       "--layout", "sds", records, inputs.archive});
  fs::remove_all(records);
  inputs.archiveBytes = TreeBytes(inputs.archive, inputs.archiveFiles);
  std::ofstream(stampPath) << version << "\n"
                           << inputs.archiveFiles << " " << inputs.archiveBytes << "\n";
}

// One line of the table: a command, and what it must write.
struct Case {
  // Reader and Inventory read the tree's headers and write to standard output alone; Image
  // writes one file of no fixed length. Dialog is the dialog's batch, writing what Converter does.
  // Mseed writes miniSEED, of no length known ahead; Packer is mst_pack alone, writing one file.
  enum class Kind { Floor, Converter, Copy, Reader, Inventory, Image, Dialog, Mseed, Packer };
  Kind kind;
  std::string label;
  std::vector<std::string> command;
  std::uint64_t bytes = 0;  // written by the command, checked after the warm-up
  std::uint64_t files = 1;
  int yardstick = -1;  // the case this one is measured against
  // Where a dialog run leaves its longest event-loop gap (ms) and its batch's own time (s).
  std::string gapFile = {};
  bool showGap = false;  // print the gap line for this case
  int sameAs = -1;       // for another build's run: the case of this build that it repeats
  int against = -1;      // a second case it is measured against, in a line below the table
  int passes = 2;        // runs in a row each round, the last one timed
  bool once = false;     // one run in all, in the first timed round, its output checked
  int over = -1;         // the case run just before it, whose output it runs over
  int cpuAgainst = -1;   // a case whose CPU time it is measured against, in a line below
  // Run before each of its runs, untimed, into the empty output folder: to fill it.
  std::vector<std::string> before = {};

  // Cases whose written bytes say nothing of their speed.
  bool WritesNoText() const {
    return kind == Kind::Reader || kind == Kind::Inventory || kind == Kind::Image ||
           kind == Kind::Mseed || kind == Kind::Packer;
  }
};

struct Timings {
  std::vector<double> seconds;
  std::vector<double> cpuSeconds;
  std::vector<double> gapsMs;
  std::vector<double> batchSeconds;  // from the press of Start to the closing count
  double peakMiB = 0;

  double Median() const {
    std::vector<double> sorted = seconds;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  }
  double CpuMedian() const {
    std::vector<double> sorted = cpuSeconds;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  }
  double Min() const { return *std::min_element(seconds.begin(), seconds.end()); }
  double Max() const { return *std::max_element(seconds.begin(), seconds.end()); }
};

std::string LoadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

std::string CpuName() {
  std::ifstream file("/proc/cpuinfo");
  for (std::string line; std::getline(file, line);) {
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  }
  return "unknown CPU";
}

// A child started with posix_spawn begins with this process's peak resident size as its own;
// resetting it here lets the child's figure be its own.
void ForgetPeakResidentSize() {
  std::ofstream("/proc/self/clear_refs") << "5\n";
}

// The cores this process may run on, as nproc counts them: tidewell-cli's default jobs.
unsigned Cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) {
    return static_cast<unsigned>(::sysconf(_SC_NPROCESSORS_ONLN));
  }
  return static_cast<unsigned>(CPU_COUNT(&set));
}

// Another build's tidewell-cli, timed on the same inputs in the same rounds as this one's.
struct Baseline {
  std::string cli;   // empty: none
  std::string name;  // how the table names it, such as its commit
};

// 10000 as "10,000".
std::string Grouped(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

// The day files an SDS archive of the record files in a folder holds, at 100 Hz.
std::uint64_t DayFilesOf(const std::string& folder) {
  std::uint64_t dayFiles = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    tidewell::RecordFileFacts facts;
    if (tidewell::ReadRecordFile(entry.path().string(), facts) != 0) continue;
    const std::int64_t start = tidewell::StampTime(facts.stamps).micros;
    const std::int64_t end =
        start + static_cast<std::int64_t>(facts.wholeRecords - 1) * 10000;  // 100 Hz
    const std::int64_t day = tidewell::kDayMicroseconds;
    dayFiles += static_cast<std::uint64_t>((end / day - start / day + 1) * facts.samples);
  }
  return dayFiles;
}

std::vector<Case> MakeCases(const Inputs& inputs, const std::string& self, const std::string& cli,
                            const std::string& dialog, const std::string& xDisplay,
                            const std::string& out, const std::string& data,
                            const Baseline& baseline) {
  using Kind = Case::Kind;
  std::vector<Case> cases;
  const auto add = [&](Case c) {
    cases.push_back(std::move(c));
    return static_cast<int>(cases.size()) - 1;
  };
  // The same command with the other build's tidewell-cli, right after this build's.
  const auto alsoAtBaseline = [&](int current) {
    if (baseline.cli.empty()) return;
    Case c = cases[static_cast<std::size_t>(current)];
    const std::string at = "at " + baseline.name;
    const std::string program = "tidewell-cli";
    c.label =
        c.label.rfind(program, 0) == 0 ? at + c.label.substr(program.size()) : at + " " + c.label;
    c.command[0] = baseline.cli;
    c.sameAs = current;
    add(std::move(c));
  };
  const auto floor = [&](std::uint64_t bytes) {
    char label[64];
    std::snprintf(label, sizeof label, "floor: %.1f MB in 1 MiB writes",
                  static_cast<double>(bytes) / 1e6);
    return add({Kind::Floor,
                label,
                {self, "--write-floor", out + "/floor.txt", std::to_string(bytes)},
                bytes});
  };
  char big[32];
  std::snprintf(big, sizeof big, "%.0f MB", static_cast<double>(inputs.bigBytes) / 1e6);
  const std::string random3 = std::string("3 channels, ") + big + " random";
  const std::string real3 = std::string("3 channels, ") + big + " realistic";
  const std::string tree = Grouped(inputs.tree.files);
  const std::string bigTree = Grouped(inputs.bigTree.files);

  const int floor3 = floor(inputs.big3Text);
  const int converter3 = add({Kind::Converter,
                              "tidewell-cli, " + random3,
                              {cli, "-q", inputs.big3, out},
                              inputs.big3Text,
                              1,
                              floor3});
  alsoAtBaseline(converter3);
  if (!dialog.empty()) {
    const std::string gapFile = data + "/dialog-gap.txt";
    add({Kind::Dialog,
         "dialog, " + random3,
         {dialog, inputs.big3, out, gapFile},
         inputs.big3Text,
         1,
         converter3,
         gapFile,
         true});
  }
  // Noise and events: the same number of records, so the same text as the random file's.
  const int real3Text = add({Kind::Converter,
                             "tidewell-cli, " + real3,
                             {cli, "-q", inputs.real3, out},
                             inputs.big3Text,
                             1,
                             floor3});
  alsoAtBaseline(real3Text);
  const int floor1 = floor(inputs.big1Text);
  add({Kind::Converter,
       std::string("tidewell-cli, 1 channel, ") + big + " random",
       {cli, "-q", inputs.big1, out},
       inputs.big1Text,
       1,
       floor1});
  const int copy = add({Kind::Copy,
                        "cp -r, " + tree + " small files",
                        {"/bin/cp", "-r", inputs.tree.root, out},
                        inputs.tree.input,
                        inputs.tree.files});
  const int converterTree = add({Kind::Converter,
                                 "tidewell-cli, " + tree + " small files",
                                 {cli, "-q", inputs.tree.root, out},
                                 inputs.tree.text,
                                 inputs.tree.files,
                                 copy});
  alsoAtBaseline(converterTree);
  if (!dialog.empty()) {
    add({Kind::Dialog,
         "dialog, " + tree + " small files",
         {dialog, inputs.tree.root, out, data + "/dialog-tree.txt"},
         inputs.tree.text,
         inputs.tree.files,
         converterTree,
         data + "/dialog-tree.txt",
         true});
    // The same on a real X server (Xvfb), which draws as a user's desktop does.
    if (!xDisplay.empty()) {
      add({Kind::Dialog,
           "dialog on X, " + tree + " small files",
           {"/usr/bin/env", "QT_QPA_PLATFORM=xcb", "DISPLAY=" + xDisplay, dialog, inputs.tree.root,
            out, data + "/dialog-tree-x.txt"},
           inputs.tree.text,
           inputs.tree.files,
           converterTree,
           data + "/dialog-tree-x.txt",
           true});
    }
  }
  // The dialog as a user sees it, on the X server where there is one: the same files as an SDS
  // archive, and as text into a folder filled by an earlier run, the question answered Yes.
  const std::string dialogOn = xDisplay.empty() ? "dialog, " : "dialog on X, ";
  const auto dialogCommand = [&](const std::vector<std::string>& options, const std::string& input,
                                 const std::string& gapFile) {
    std::vector<std::string> command;
    if (!xDisplay.empty()) command = {"/usr/bin/env", "QT_QPA_PLATFORM=xcb", "DISPLAY=" + xDisplay};
    command.push_back(dialog);
    command.insert(command.end(), options.begin(), options.end());
    command.insert(command.end(), {input, out, gapFile});
    return command;
  };
  // An archive holds a day file and its lock file for each channel of each day.
  const std::vector<std::string> sdsOptions = {"--format", "mseed",    "--sample-rate",
                                               "100",      "--layout", "sds"};
  std::vector<std::string> treeArchive = {cli, "-q"};
  treeArchive.insert(treeArchive.end(), sdsOptions.begin(), sdsOptions.end());
  treeArchive.insert(treeArchive.end(), {inputs.tree.root, out});
  const int cliTreeArchive = add({Kind::Mseed, "mseed sds, " + tree + " small files", treeArchive,
                                  0, 2 * inputs.tree.dayFiles});
  const std::vector<std::string> fill = {cli, "-q", inputs.tree.root, out};
  Case cliFilled{Kind::Converter,
                 "tidewell-cli --overwrite, " + tree + " small, filled",
                 {cli, "-q", "--overwrite", inputs.tree.root, out},
                 inputs.tree.text,
                 inputs.tree.files};
  cliFilled.before = fill;
  const int cliFilledRow = add(std::move(cliFilled));
  if (!dialog.empty()) {
    const std::string archiveGap = data + "/dialog-tree-sds.txt";
    add({Kind::Mseed, dialogOn + "sds, " + tree + " small files",
         dialogCommand({"--format", "sds", "--sample-rate", "100"}, inputs.tree.root, archiveGap),
         0, 2 * inputs.tree.dayFiles, cliTreeArchive, archiveGap, true});
    const std::string filledGap = data + "/dialog-tree-filled.txt";
    Case filled{Kind::Dialog,
                dialogOn + tree + " small, filled, Yes once",
                dialogCommand({"--yes"}, inputs.tree.root, filledGap),
                inputs.tree.text,
                inputs.tree.files,
                cliFilledRow,
                filledGap,
                true};
    filled.before = fill;
    add(std::move(filled));
  }
  add({Kind::Converter,
       "tidewell-cli -j 1, " + tree + " small",
       {cli, "-q", "-j", "1", inputs.tree.root, out},
       inputs.tree.text,
       inputs.tree.files,
       copy});
  // A command of a second or more runs once a round: what the first of two runs pays for memory
  // is lost in its time.
  const auto onceARound = [&](int row) {
    cases[static_cast<std::size_t>(row)].passes = 1;
    return row;
  };
  onceARound(add({Kind::Converter,
                  "tidewell-cli --sync, " + tree + " small",
                  {cli, "-q", "--sync", inputs.tree.root, out},
                  inputs.tree.text,
                  inputs.tree.files,
                  copy}));
  const int bigCopy = onceARound(add({Kind::Copy,
                                      "cp -r, " + bigTree + " small files",
                                      {"/bin/cp", "-r", inputs.bigTree.root, out},
                                      inputs.bigTree.input,
                                      inputs.bigTree.files}));
  onceARound(add({Kind::Converter,
                  "tidewell-cli, " + bigTree + " small files",
                  {cli, "-q", inputs.bigTree.root, out},
                  inputs.bigTree.text,
                  inputs.bigTree.files,
                  bigCopy}));
  // The headers of the tree, the nearest a shell comes to a listing, against tidewell-cli list.
  const int heads =
      add({Kind::Reader,
           "find | head -c 128, " + tree + " files",
           {"/bin/sh", "-c", "find \"$0\" -type f -exec head -qc 128 {} +", inputs.tree.root},
           0,
           0});
  add({Kind::Inventory,
       "tidewell-cli list, " + tree + " files",
       {cli, "list", inputs.tree.root},
       0,
       0,
       heads});
  // Coverage: the headers and lengths of the record files of the large tree against find | head,
  // and the record headers of the campaign's SDS archive against cat of its files, the cache warm.
  const int bigHeads =
      add({Kind::Reader,
           "find | head -c 128, " + bigTree + " files",
           {"/bin/sh", "-c", "find \"$0\" -type f -exec head -qc 128 {} +", inputs.bigTree.root},
           0,
           0});
  add({Kind::Inventory,
       "tidewell-cli coverage, " + bigTree + " files",
       {cli, "coverage", "--sample-rate", "100", inputs.bigTree.root},
       0,
       0,
       bigHeads});
  char archiveLabel[64];
  std::snprintf(archiveLabel, sizeof archiveLabel, "SDS of %d days, %.0f MB", inputs.archiveDays,
                static_cast<double>(inputs.archiveBytes) / 1e6);
  const int catArchive =
      add({Kind::Reader,
           std::string("cat, ") + archiveLabel,
           {"/bin/sh", "-c", "find \"$0\" -type f -exec cat {} + >/dev/null", inputs.archive},
           0,
           0});
  add({Kind::Inventory,
       std::string("tidewell-cli coverage, ") + archiveLabel,
       {cli, "coverage", inputs.archive},
       0,
       0,
       catArchive});
  add({Kind::Image,
       "tidewell-cli plot, " + random3,
       {cli, "plot", inputs.big3 + "/c0000003.r03", "-o", out + "/plot.png"},
       0,
       1,
       converter3});
  // miniSEED: the big files against libmseed packing the random one's samples alone and against
  // their text; the SDS layout on the files of one station against the mirror layout of them.
  const std::vector<std::string> mseed = {cli, "-q", "--format", "mseed", "--sample-rate", "100"};
  const int packer =
      onceARound(add({Kind::Packer,
                      "mst_pack alone, " + random3,
                      {self, "--pack-only", inputs.big3 + "/c0000003.r03", out + "/packed"},
                      0,
                      1}));
  Case mseed3{Kind::Mseed, "mseed, " + random3, mseed, 0, 1, packer};
  mseed3.command.insert(mseed3.command.end(), {inputs.big3, out});
  mseed3.against = converter3;
  const int mseed3Row = add(std::move(mseed3));
  alsoAtBaseline(mseed3Row);
  Case mseedReal3{Kind::Mseed, "mseed, " + real3, mseed, 0, 1};
  mseedReal3.command.insert(mseedReal3.command.end(), {inputs.real3, out});
  mseedReal3.against = real3Text;
  const int mseedReal3Row = add(std::move(mseedReal3));
  alsoAtBaseline(mseedReal3Row);
  std::vector<std::string> mirror = mseed;
  mirror.push_back(inputs.sdsTree.root);
  mirror.push_back(out);
  const int mirrorTree = add({Kind::Mseed, "mseed mirror, " + tree + " small, 1 station", mirror, 0,
                              inputs.sdsTree.files});
  std::vector<std::string> sds = mseed;
  sds.insert(sds.end(), {"--layout", "sds", inputs.sdsTree.root, out});
  // An SDS archive and a rerun over it: the same files (a day file and its lock file for each
  // channel of each day) whatever the input.
  const auto sdsRows = [&](Case archive) {
    archive.files *= 2;
    archive.passes = 1;
    const int first = add(archive);
    archive.label.replace(0, std::string("mseed sds").size(), "mseed sds rerun");
    archive.over = first;
    add(std::move(archive));
    return first;
  };
  // One day of one station: a day file for each of its three channels.
  sdsRows({Kind::Mseed, "mseed sds, " + tree + " small, 1 station", sds, 0, 3, mirrorTree});
  // The big files: a day file for each channel of each day they fall on.
  for (const auto& [input, label, mirrored] : {std::tuple{inputs.big3, random3, mseed3Row},
                                               std::tuple{inputs.real3, real3, mseedReal3Row}}) {
    Case archive{Kind::Mseed, "mseed sds, " + label, mseed, 0, DayFilesOf(input), mirrored};
    archive.command.insert(archive.command.end(), {"--layout", "sds", input, out});
    sdsRows(std::move(archive));
  }

  // A campaign: its text, its miniSEED mirror and an SDS archive of it, made once into an empty
  // folder and run once more over the archive it made. Each takes a second or more, so each runs
  // once a round, and the SDS ones, of half a minute, once in all.
  const auto campaign = [&](const CampaignInput& set, const std::string& name, bool inTheDialog) {
    const std::string input = name + ", " + Grouped(set.plan.files.size()) + " files";
    const std::uint64_t files = set.plan.files.size();
    const int floorRow = onceARound(floor(set.text));
    const int textRow = onceARound(add({Kind::Converter,
                                        "tidewell-cli, " + input,
                                        {cli, "-q", set.root, out},
                                        set.text,
                                        files,
                                        floorRow}));
    alsoAtBaseline(textRow);
    if (inTheDialog && !dialog.empty()) {
      const std::string gap = data + "/dialog-" + name + ".txt";
      onceARound(add({Kind::Dialog, dialogOn + input, dialogCommand({}, set.root, gap), set.text,
                      files, textRow, gap, true}));
    }
    std::vector<std::string> command = mseed;
    command.back() = std::to_string(set.plan.shape.rate);
    Case mirrorRow{Kind::Mseed, "mseed mirror, " + input, command, 0, files};
    mirrorRow.command.insert(mirrorRow.command.end(), {set.root, out});
    mirrorRow.passes = 1;
    mirrorRow.against = textRow;
    const int mirrored = add(std::move(mirrorRow));
    alsoAtBaseline(mirrored);
    Case archive{Kind::Mseed, "mseed sds, " + input, command, 0, set.plan.dayFiles, mirrored};
    archive.command.insert(archive.command.end(), {"--layout", "sds", set.root, out});
    const int first = sdsRows(archive);
    // One job: the CPU time that many jobs cost beyond it.
    for (const int row : {mirrored, first}) {
      Case one = cases[static_cast<std::size_t>(row)];
      one.label.insert(one.label.find(','), " -j 1");
      one.command.insert(one.command.begin() + 2, {"-j", "1"});
      one.yardstick = -1;
      one.against = -1;
      cases[static_cast<std::size_t>(row)].cpuAgainst = add(std::move(one));
    }
    if (inTheDialog && !dialog.empty()) {
      const std::string gap = data + "/dialog-" + name + "-sds.txt";
      Case archiveInTheDialog{
          Kind::Mseed,
          dialogOn + "sds, " + input,
          dialogCommand({"--format", "sds", "--sample-rate", std::to_string(set.plan.shape.rate)},
                        set.root, gap),
          0,
          2 * set.plan.dayFiles,
          first,
          gap,
          true};
      archiveInTheDialog.once = true;
      add(std::move(archiveInTheDialog));
    }
  };
  campaign(inputs.campaign, "campaign", true);
  campaign(inputs.quiet, "quiet", false);
  return cases;
}

// The cases whose label holds `only`, with those they are measured against and the other
// build's runs of them; all when it is empty.
std::vector<Case> KeepCases(const std::vector<Case>& cases, const std::string& only) {
  if (only.empty()) return cases;
  std::vector<bool> keep(cases.size());
  for (std::size_t i = cases.size(); i-- > 0;) {
    keep[i] = keep[i] || cases[i].label.find(only) != std::string::npos;
    if (!keep[i]) continue;
    for (const int other : {cases[i].yardstick, cases[i].sameAs, cases[i].against, cases[i].over,
                            cases[i].cpuAgainst}) {
      if (other >= 0) keep[static_cast<std::size_t>(other)] = true;
    }
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].sameAs >= 0 && keep[static_cast<std::size_t>(cases[i].sameAs)]) keep[i] = true;
  }
  std::vector<int> index(cases.size(), -1);
  std::vector<Case> kept;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (!keep[i]) continue;
    index[i] = static_cast<int>(kept.size());
    kept.push_back(cases[i]);
  }
  for (Case& c : kept) {
    for (int* other : {&c.yardstick, &c.sameAs, &c.against, &c.over, &c.cpuAgainst}) {
      if (*other >= 0) *other = index[static_cast<std::size_t>(*other)];
    }
  }
  if (kept.empty()) Fail("no command's label holds \"" + only + "\"");
  return kept;
}

// Runs the cases in turn, round after round, so that a change in the machine's state touches all
// of them alike; the first round is a warm-up that checks what each command wrote. A case run
// once runs in the first timed round and is checked then.
std::vector<Timings> Measure(const std::vector<Case>& cases, const std::string& out, int runs) {
  std::printf("Timing %zu commands in turn, one warm-up round and %d timed rounds ...\n",
              cases.size(), runs);
  std::fflush(stdout);
  fs::remove_all(out);
  // Everything written before the timing begins is on the disk, so that no run waits on it.
  ::sync();
  std::vector<Timings> timings(cases.size());
  std::vector<std::uint64_t> written(cases.size());
  for (int round = 0; round <= runs; ++round) {
    // This build and the other build take turns at going first in their pairs.
    std::vector<std::size_t> order(cases.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (round % 2 == 0) {
      for (std::size_t i = 1; i < order.size(); ++i) {
        if (cases[i].sameAs == static_cast<int>(i) - 1) std::swap(order[i - 1], order[i]);
      }
    }
    for (const std::size_t i : order) {
      const Case& c = cases[i];
      if (c.once && round != 1) continue;
      const bool check = round == 0 || c.once;
      // The output stays for the case that runs over it.
      const bool keep = i + 1 < cases.size() && cases[i + 1].over == static_cast<int>(i);
      // A short command runs twice in a row and the second run counts: the first brings the
      // memory the command needs into use, which a virtual machine's host may have taken back.
      RunResult result;
      std::uint64_t files = 0, bytes = 0;
      for (int pass = 0; pass < (c.once ? 1 : c.passes); ++pass) {
        if (c.kind == Case::Kind::Floor || c.kind == Case::Kind::Image ||
            c.kind == Case::Kind::Packer) {
          fs::create_directories(out);
        }
        if (!c.before.empty()) Run(c.before);
        ForgetPeakResidentSize();
        result = Run(c.command);
        if (check && pass == 0) bytes = TreeBytes(out, files);
        // Removed at once, the text never reaches the disk: no run waits on another's write-back.
        if (!keep) fs::remove_all(out);
      }
      if (check) {
        const bool anyLength = (c.kind == Case::Kind::Image || c.kind == Case::Kind::Mseed ||
                                c.kind == Case::Kind::Packer) &&
                               bytes > 0;
        // A run over an earlier one's output leaves it as it found it.
        const std::uint64_t expected =
            c.over >= 0 ? written[static_cast<std::size_t>(c.over)] : c.bytes;
        if ((bytes != expected && (!anyLength || c.over >= 0)) || files != c.files) {
          Fail(c.label + ": wrote " + std::to_string(bytes) + " bytes in " + std::to_string(files) +
               " files, expected " + std::to_string(expected) + " in " + std::to_string(c.files));
        }
        written[i] = bytes;
      }
      if (round == 0) continue;
      timings[i].seconds.push_back(result.seconds);
      timings[i].cpuSeconds.push_back(result.cpuSeconds);
      if (!c.gapFile.empty()) {
        double gap = -1, batch = -1;
        std::ifstream(c.gapFile) >> gap >> batch;
        if (gap < 0 || batch < 0) Fail(c.label + ": no event-loop gap or batch time written");
        timings[i].gapsMs.push_back(gap);
        timings[i].batchSeconds.push_back(batch);
      }
      timings[i].peakMiB = std::max(timings[i].peakMiB, result.peakMiB);
    }
  }
  return timings;
}

// The middle value (the upper one of two), the least and the most.
struct Spread {
  double median, least, most;
};
Spread SpreadOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
}

void PrintTable(const std::vector<Case>& cases, const std::vector<Timings>& timings, int runs,
                const Baseline& baseline) {
  std::printf(
      "Seconds: median, least and most of the timed runs (%d, or 1 where runs says so);\n"
      "tidewell-cli with its default jobs, one per core: %u cores (nproc). MB = 10^6 bytes\n"
      "written; CPU s: the median of the runs' user and system time; peak RSS: the largest\n"
      "resident size of any run (ru_maxrss of the child). x other: against find | head for list\n"
      "and coverage of record files, cat for coverage of SDS, tidewell-cli on the same input for\n"
      "plot and the dialog, mst_pack alone for miniSEED, the mirror layout of the same files\n"
      "(same jobs) for SDS, its first run and its rerun alike.\n\n",
      runs, Cores());
  constexpr int kLabel = 46;
  std::printf("| %-*s | %4s | %7s | %7s | %7s | %7s | %7s | %7s | %7s | %6s | %10s |\n", kLabel,
              "command", "runs", "median", "min", "max", "CPU s", "x floor", "x cp -r", "x other",
              "MB/s", "peak RSS");
  std::printf("|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n", std::string(kLabel + 2, '-').c_str(),
              std::string(6, '-').c_str(), std::string(9, '-').c_str(), std::string(9, '-').c_str(),
              std::string(9, '-').c_str(), std::string(9, '-').c_str(), std::string(9, '-').c_str(),
              std::string(9, '-').c_str(), std::string(9, '-').c_str(), std::string(8, '-').c_str(),
              std::string(12, '-').c_str());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const double seconds = timings[i].Median();
    std::string floorRatio, copyRatio, otherRatio;
    if (c.kind == Case::Kind::Floor) floorRatio = "1.00";
    if (c.kind == Case::Kind::Copy) copyRatio = "1.00";
    if (c.kind == Case::Kind::Reader) otherRatio = "1.00";
    if (c.yardstick >= 0) {
      const auto yardstick = static_cast<std::size_t>(c.yardstick);
      char ratio[16];
      std::snprintf(ratio, sizeof ratio, "%.2f", seconds / timings[yardstick].Median());
      const Case::Kind kind = cases[yardstick].kind;
      (kind == Case::Kind::Floor  ? floorRatio
       : kind == Case::Kind::Copy ? copyRatio
                                  : otherRatio) = ratio;
    }
    char rate[16] = "-";
    if (!c.WritesNoText()) {
      std::snprintf(rate, sizeof rate, "%.0f", static_cast<double>(c.bytes) / 1e6 / seconds);
    }
    std::printf(
        "| %-*s | %4zu | %7.3f | %7.3f | %7.3f | %7.3f | %7s | %7s | %7s | %6s | %6.1f MiB |\n",
        kLabel, c.label.c_str(), timings[i].seconds.size(), seconds, timings[i].Min(),
        timings[i].Max(), timings[i].CpuMedian(), floorRatio.c_str(), copyRatio.c_str(),
        otherRatio.c_str(), rate, timings[i].peakMiB);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].cpuAgainst < 0) continue;
    const auto other = static_cast<std::size_t>(cases[i].cpuAgainst);
    std::printf("\n\"%s\" in CPU time (user and system) against \"%s\": %.2f times its median.\n",
                cases[i].label.c_str(), cases[other].label.c_str(),
                timings[i].CpuMedian() / timings[other].CpuMedian());
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (timings[i].batchSeconds.empty() || cases[i].yardstick < 0) continue;
    const Spread batch = SpreadOf(timings[i].batchSeconds);
    std::printf(
        "\n\"%s\" from the press of Start to the closing count, the program's own start-up\n"
        "left out: median %.3f s, least %.3f s, most %.3f s; %.2f times the whole run of \"%s\".\n",
        cases[i].label.c_str(), batch.median, batch.least, batch.most,
        batch.median / timings[static_cast<std::size_t>(cases[i].yardstick)].Median(),
        cases[static_cast<std::size_t>(cases[i].yardstick)].label.c_str());
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].against < 0 || cases[i].sameAs >= 0) continue;
    const auto other = static_cast<std::size_t>(cases[i].against);
    std::printf("\n\"%s\" against \"%s\": %.2f times its median.\n", cases[i].label.c_str(),
                cases[other].label.c_str(), timings[i].Median() / timings[other].Median());
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (timings[i].gapsMs.empty() || !cases[i].showGap) continue;
    const Spread gaps = SpreadOf(timings[i].gapsMs);
    std::printf(
        "\nLongest gap between two ticks of a 10 ms heartbeat timer in the dialog's event loop\n"
        "during \"%s\": median %.1f ms, least %.1f ms, most %.1f ms.\n",
        cases[i].label.c_str(), gaps.median, gaps.least, gaps.most);
  }
  if (baseline.cli.empty()) return;
  // Each round ran both builds one right after the other, in turns going first: the ratio is
  // taken pair by pair.
  std::printf(
      "\nThis build against %s, pair by pair (%d pairs, each build going first in every other\n"
      "one): this build's time over %s's, the median of the pairs, the least and the most.\n\n",
      baseline.name.c_str(), runs, baseline.name.c_str());
  constexpr int kPairLabel = 42;
  std::printf("| %-*s | %6s | %6s | %6s |\n", kPairLabel, "command", "median", "min", "max");
  std::printf("|%s|%s|%s|%s|\n", std::string(kPairLabel + 2, '-').c_str(),
              std::string(8, '-').c_str(), std::string(8, '-').c_str(),
              std::string(8, '-').c_str());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].sameAs < 0) continue;
    const Timings& current = timings[static_cast<std::size_t>(cases[i].sameAs)];
    std::vector<double> ratios;
    for (std::size_t round = 0; round < timings[i].seconds.size(); ++round) {
      ratios.push_back(current.seconds[round] / timings[i].seconds[round]);
    }
    const Spread pairs = SpreadOf(ratios);
    std::printf("| %-*s | %6.3f | %6.3f | %6.3f |\n", kPairLabel,
                cases[static_cast<std::size_t>(cases[i].sameAs)].label.c_str(), pairs.median,
                pairs.least, pairs.most);
  }
}

// The usage, on standard output with status 0 when asked for, else on standard error with 2.
[[noreturn]] void Usage(bool asked = false) {
  std::fprintf(asked ? stdout : stderr,
               "usage: tidewell-bench --cli PATH [--dialog PATH] [--data FOLDER] [--runs N]\n"
               "                      [--baseline PATH NAME] [--x-display DISPLAY] [--only TEXT]\n"
               "                      [--small]\n"
               "       tidewell-bench --write-floor FILE BYTES\n"
               "       tidewell-bench --pack-only RECORDFILE FILE\n"
               "Times tidewell-cli (PATH) against writing the same bytes and against cp -r, on\n"
               "inputs made in FOLDER (build/bench-data), N timed rounds (7): 100 MB record\n"
               "files of random samples and one of noise and events, trees of small files, a\n"
               "field campaign (4 stations, 3 days of hourly files at 100 Hz, noise of 150\n"
               "counts and events) and a quiet day of it (noise of 3 counts), as text, miniSEED\n"
               "and SDS (run once, then once more over the archive); coverage of the 100,000\n"
               "small files and of an SDS archive of two weeks of the campaign; the dialog driver\n"
               "(--dialog PATH: tidewell-bench-dialog) against tidewell-cli, also on the X\n"
               "server DISPLAY for the small files; and another build's tidewell-cli\n"
               "(--baseline PATH NAME) on the 100 MB three-channel files, the 10,000 small\n"
               "files and the campaign, pair by pair against this one. --only TEXT times only\n"
               "the commands whose label holds TEXT, with those they are measured against.\n"
               "--small makes every input a few MB (in build/bench-data-small), to try the\n"
               "benchmark itself.\n");
  std::exit(asked ? 0 : 2);
}

}  // namespace

int main(int argc, char** argv) {
  std::string cli;
  std::string dialog;
  std::string xDisplay;
  std::string data;
  std::string only;
  bool small = false;
  int runs = 7;
  Baseline baseline;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage(true);
    } else if (arg == "--write-floor" && i + 2 < argc) {
      return WriteFloor(argv[i + 1], std::strtoull(argv[i + 2], nullptr, 10));
    } else if (arg == "--pack-only" && i + 2 < argc) {
      return PackOnly(argv[i + 1], argv[i + 2]);
    } else if (arg == "--cli" && i + 1 < argc) {
      cli = argv[++i];
    } else if (arg == "--dialog" && i + 1 < argc) {
      dialog = argv[++i];
    } else if (arg == "--x-display" && i + 1 < argc) {
      xDisplay = argv[++i];
    } else if (arg == "--data" && i + 1 < argc) {
      data = argv[++i];
    } else if (arg == "--baseline" && i + 2 < argc) {
      baseline.cli = fs::absolute(argv[++i]).string();
      baseline.name = argv[++i];
    } else if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--small") {
      small = true;
    } else {
      Usage();
    }
  }
  if (cli.empty()) Usage();
  if (data.empty()) data = small ? "build/bench-data-small" : "build/bench-data";
  cli = fs::absolute(cli).string();
  if (!dialog.empty()) dialog = fs::absolute(dialog).string();
  data = fs::absolute(data).lexically_normal().string();
  const std::string self = fs::canonical("/proc/self/exe").string();
  const std::string loadBefore = LoadAverage();

  const Scale scale = MakeScale(small);
  Inputs inputs = MakeInputs(data, scale);
  MakeArchive(inputs, scale, data, cli);
  const std::string out = data + "/out";
  const std::vector<Case> cases =
      KeepCases(MakeCases(inputs, self, cli, dialog, xDisplay, out, data, baseline), only);
  const auto start = std::chrono::steady_clock::now();
  const std::vector<Timings> timings = Measure(cases, out, runs);
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("\n%s, %u cores (nproc); load average %s before, %s after; timed in %.0f s.\n",
              CpuName().c_str(), Cores(), loadBefore.c_str(), LoadAverage().c_str(), took);
  PrintTable(cases, timings, runs, baseline);
  return 0;
}
