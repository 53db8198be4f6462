// tidewell-make-samples: writes a small tree of synthetic record files to try the converter on.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/system.h"

namespace {

namespace platform = tidewell::platform;

// Gives 0 or a negative errno value. Most callers drop the result, since a folder that already
// exists is fine and any real failure shows up when a file is written into it.
int MakeFolder(const std::string& path) {
  return platform::RealSystem().MakeFolder(path);
}

// Holds borrowed pointers only, so the texts must outlive the Sample. RecordFile reads neither
// folder nor name; those two only serve to build the path.
struct Sample {
  const char* folder;
  const char* name;
  const char* station;
  const char* stamp;  // yymmdd hhmmss, as in the header
  std::uint8_t channels;
  int records;
};

// A recorder's signal: a slow swell, a faster ripple and a little noise around mid-scale.
std::uint32_t Wave(int record, int channel) {
  // With t in hundredths of a record, the swell's factor of 0.05 completes one cycle at t = 20,
  // that is every 2000 records. Each channel starts one radian further along.
  const double t = record / 100.0;
  const double swell = std::sin(2 * std::numbers::pi * 0.05 * t + channel);
  const double ripple = 0.3 * std::sin(2 * std::numbers::pi * (1.5 + channel) * t);
  // Computed from the indexes rather than drawn at random, so every run writes the same bytes.
  // Record 1 of channel 0 gives 7919 % 1000 = 919, hence 0.419; the range is -0.5 to 0.499.
  const double noise = ((record * 7919 + channel * 104729) % 1000) / 1000.0 - 0.5;
  // The parts add up to at most 3000000 + 450000 + 10000 either side of 8388608, so the value
  // stays positive and within 24 bits, and the mask changes nothing. Larger amplitudes would wrap.
  const double value = 8388608.0 + 3000000.0 * swell + 1500000.0 * ripple + 20000.0 * noise;
  return static_cast<std::uint32_t>(value) & 0xFFFFFFu;
}

// Builds the whole file in memory: a 128-byte header, then for each record one 3-byte value per
// channel. The first sample in main comes to 128 + 2000 * 3 * 3 = 18128 bytes.
std::vector<unsigned char> RecordFile(const Sample& sample) {
  std::vector<unsigned char> bytes(128, ' ');
  std::memcpy(bytes.data(), "HEADER1", 7);
  // Copied without its terminator, so the header's blanks pad it. The date begins at byte 27,
  // which leaves a station at most 19 characters.
  std::memcpy(bytes.data() + 8, sample.station, std::strlen(sample.station));
  // For "150327 080509" the date goes to bytes 27 to 32 and the time, which starts at index 7 of
  // the stamp, to bytes 34 to 39. Byte 33 stays blank.
  std::memcpy(bytes.data() + 27, sample.stamp, 6);
  std::memcpy(bytes.data() + 34, sample.stamp + 7, 6);
  // The count is stored as a raw byte, not as a digit.
  bytes[65] = sample.channels;
  const int samples = sample.channels == 1 ? 1 : sample.channels == 2 ? 2 : 3;
  for (int r = 0; r < sample.records; ++r) {
    for (int c = 0; c < samples; ++c) {
      const std::uint32_t v = Wave(r, c);
      // Low byte first: 0x123456 is stored as 56 34 12.
      bytes.insert(bytes.end(), {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                 static_cast<unsigned char>(v >> 16)});
    }
  }
  return bytes;
}

// Writes a file whole; 0 or a negative errno value.
int WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  platform::System& system = platform::RealSystem();
  const int fd = system.Open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fd;
  // The descriptor is closed even after a failed write. A failure of Close counts too, since some
  // systems report a write error only then, but the write's own error comes first.
  const int written = platform::WriteFully(system, fd, bytes.data(), bytes.size(), 0);
  const int closed = system.Close(fd);
  return written < 0 ? written : closed;
}

// Says which file could not be written, and why.
void SayNotWritten(const std::string& path, int error) {
  std::fprintf(stderr, "%s: %s\n", path.c_str(), platform::ErrorText(error).c_str());
}

// An archive of many small files: `count` of them, 50 a folder, each with an output name of its
// own, for trying the options meant for large archives.
int MakeArchive(const std::string& root, int count) {
  const char separator = platform::kSeparator;
  MakeFolder(root);
  for (int i = 0; i < count; ++i) {
    // Ten day folders of 50 files make a site of 500. File 1234 goes to site2/day4 as
    // c0001234.r34. The site must be made before the day folder inside it.
    const std::string site = root + separator + "site" + std::to_string(i / 500);
    const std::string folder = site + separator + "day" + std::to_string(i / 50 % 10);
    MakeFolder(site);
    MakeFolder(folder);
    char station[8], stamp[16], name[32];
    std::snprintf(station, sizeof station, "A%04d", i % 10000);
    // Each field stays in its calendar range, and days stop at 28 so that they exist in every
    // month. File 1234 gets "161103 103420". Station and year together first repeat after 800000
    // files.
    std::snprintf(stamp, sizeof stamp, "%02d%02d%02d %02d%02d%02d", 16 + i / 10000 % 80, 1 + i % 12,
                  1 + i % 28, i % 24, i % 60, i / 60 % 60);
    std::snprintf(name, sizeof name, "c%07d.r%02d", i, i % 100);
    // Points into this iteration's buffers, so it must be used before the next one refills them.
    // Channels run from 1 to 3 and records from 50 to 249.
    const Sample sample{"",          name, station, stamp, static_cast<std::uint8_t>(1 + i % 3),
                        50 + i % 200};
    const std::string path = folder + separator + name;
    if (const int error = WriteFile(path, RecordFile(sample)); error < 0) {
      SayNotWritten(path, error);
      return 1;
    }
  }
  std::printf("%d record files written to %s\n", count, root.c_str());
  return 0;
}

// A field campaign in small: `stations` stations (ST001, ST002, ...) in folders of their own,
// each with `files` record files of a minute at 100 Hz and three channels, one after the other
// from 23:55 of 17 May 2024 on, station N's N times 13 seconds later, so that one of each
// station's files but the first's crosses midnight.
int MakeCampaign(const std::string& root, int stations, int files) {
  const char separator = platform::kSeparator;
  MakeFolder(root);
  for (int s = 0; s < stations; ++s) {
    char station[8];
    std::snprintf(station, sizeof station, "ST%03d", s + 1);
    const std::string folder = root + separator + station;
    MakeFolder(folder);
    for (int f = 0; f < files; ++f) {
      const int seconds = 23 * 3600 + 55 * 60 + 13 * s + 60 * f;
      const int day = 17 + seconds / 86400;
      char stamp[16], name[32];
      std::snprintf(stamp, sizeof stamp, "2405%02d %02d%02d%02d", day, seconds / 3600 % 24,
                    seconds / 60 % 60, seconds % 60);
      std::snprintf(name, sizeof name, "c%05d.r%02d", f, seconds / 3600 % 24);
      const Sample sample{"", name, station, stamp, 3, 6000};
      const std::string path = folder + separator + name;
      if (const int error = WriteFile(path, RecordFile(sample)); error < 0) {
        SayNotWritten(path, error);
        return 1;
      }
    }
  }
  std::printf("%d record files of %d stations written to %s\n", stations * files, stations,
              root.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // UTF-8 arguments, whatever the system's code page.
  platform::ProgramArguments arguments(argc, argv);
  argc = arguments.Count();
  argv = arguments.Values();
  platform::PrepareConsole();
  constexpr char kUsage[] =
      "usage: tidewell-make-samples FOLDER\n"
      "       tidewell-make-samples --archive COUNT FOLDER\n"
      "       tidewell-make-samples --campaign STATIONS FILES FOLDER\n"
      "Writes a few synthetic record files, and two files to pass over, below FOLDER (made if\n"
      "missing; its parent folder must exist); with --archive, COUNT small record files, 50 a\n"
      "folder, each with an output name of its own; with --campaign, FILES record files of a\n"
      "minute each for each of STATIONS stations, one after the other across a midnight.\n";
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "--archive") == 0) {
    const int count = std::atoi(argv[2]);
    if (count > 0 && argv[3][0] != '\0') return MakeArchive(argv[3], count);
  }
  if (argc == 5 && std::strcmp(argv[1], "--campaign") == 0) {
    const int stations = std::atoi(argv[2]), files = std::atoi(argv[3]);
    if (stations > 0 && stations < 1000 && files > 0 && files < 10000 && argv[4][0] != '\0') {
      return MakeCampaign(argv[4], stations, files);
    }
  }
  if (argc != 2 || argv[1][0] == '-' || argv[1][0] == '\0') {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string root = argv[1];
  // The folder itself is made here, its parent is not: a mistyped path should not grow a tree.
  if (const int error = MakeFolder(root); error < 0 && error != -EEXIST) {
    const std::size_t slash = platform::LastSeparator(root);
    if (error == -ENOENT && slash != std::string::npos) {
      std::fprintf(stderr, "tidewell-make-samples: cannot make %s: no folder %s to make it in\n",
                   root.c_str(), root.substr(0, slash).c_str());
    } else {
      std::fprintf(stderr, "tidewell-make-samples: cannot make %s: %s\n", root.c_str(),
                   platform::ErrorText(error).c_str());
    }
    return 1;
  }
  platform::FileId info;
  if (platform::RealSystem().Identify(root, info) != 0 || !info.isFolder) {
    std::fprintf(stderr, "tidewell-make-samples: %s is not a folder\n", root.c_str());
    return 1;
  }
  const Sample samples[] = {
      {"", "c0001143.r15", "ST001", "150327 080509", 3, 2000},
      {"site4", "c0001144.r16", "ST004", "150328 120000", 1, 500},
      {"site4", "c0001145.R16", "ST004", "150328 130000", 2, 800},
      {"site4/deep", "c0001200.r01", "ST042", "150401 000001", 3, 300},
      {"site7", "c0002001.r99", "RIVER", "160110 235959", 2, 1200},
  };
  // Folders and names with the system's separator, as the converter shows them.
  const auto native = [](std::string path) {
    for (char& c : path) c = c == '/' ? platform::kSeparator : c;
    return path;
  };
  for (const char* folder : {"site4", "site4/deep", "site7"}) {
    MakeFolder(root + platform::kSeparator + native(folder));
  }
  for (const Sample& sample : samples) {
    const std::string folder =
        *sample.folder ? root + platform::kSeparator + native(sample.folder) : root;
    const std::string path = folder + platform::kSeparator + sample.name;
    if (const int error = WriteFile(path, RecordFile(sample)); error < 0) {
      SayNotWritten(path, error);
      return 1;
    }
  }
  // Files the converter must pass over: a record file's name without the signature, and notes.
  const std::vector<unsigned char> notes = {'f', 'i', 'e', 'l', 'd', ' ',
                                            'n', 'o', 't', 'e', 's', '\n'};
  for (const char* name : {"site7/c0002002.r98", "README.txt"}) {
    const std::string path = root + platform::kSeparator + native(name);
    if (const int error = WriteFile(path, notes); error < 0) {
      SayNotWritten(path, error);
      return 1;
    }
  }
  std::printf("Sample record files written to %s\n", root.c_str());
  return 0;
}
