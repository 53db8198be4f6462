// tidewell-make-samples: writes a small tree of synthetic record files to try the converter on.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace {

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
  const double t = record / 100.0;
  const double swell = std::sin(2 * std::numbers::pi * 0.05 * t + channel);
  const double ripple = 0.3 * std::sin(2 * std::numbers::pi * (1.5 + channel) * t);
  const double noise = ((record * 7919 + channel * 104729) % 1000) / 1000.0 - 0.5;
  const double value = 8388608.0 + 3000000.0 * swell + 1500000.0 * ripple + 20000.0 * noise;
  return static_cast<std::uint32_t>(value) & 0xFFFFFFu;
}

std::vector<unsigned char> RecordFile(const Sample& sample) {
  std::vector<unsigned char> bytes(128, ' ');
  std::memcpy(bytes.data(), "HEADER1", 7);
  std::memcpy(bytes.data() + 8, sample.station, std::strlen(sample.station));
  std::memcpy(bytes.data() + 27, sample.stamp, 6);
  std::memcpy(bytes.data() + 34, sample.stamp + 7, 6);
  bytes[65] = sample.channels;
  const int samples = sample.channels == 1 ? 1 : sample.channels == 2 ? 2 : 3;
  for (int r = 0; r < sample.records; ++r) {
    for (int c = 0; c < samples; ++c) {
      const std::uint32_t v = Wave(r, c);
      bytes.insert(bytes.end(), {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                 static_cast<unsigned char>(v >> 16)});
    }
  }
  return bytes;
}

bool WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr char kUsage[] =
      "usage: tidewell-make-samples FOLDER\n"
      "Writes a few synthetic record files, and two files to pass over, below FOLDER (made if\n"
      "missing; its parent folder must exist).\n";
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 2 || argv[1][0] == '-' || argv[1][0] == '\0') {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string root = argv[1];
  // The folder itself is made here, its parent is not: a mistyped path should not grow a tree.
  if (::mkdir(root.c_str(), 0777) != 0 && errno != EEXIST) {
    const std::size_t slash = root.find_last_of('/');
    if (errno == ENOENT && slash != std::string::npos) {
      std::fprintf(stderr, "tidewell-make-samples: cannot make %s: no folder %s to make it in\n",
                   root.c_str(), root.substr(0, slash).c_str());
    } else {
      std::fprintf(stderr, "tidewell-make-samples: cannot make %s: %s\n", root.c_str(),
                   std::strerror(errno));
    }
    return 1;
  }
  struct stat info {};
  if (::stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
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
  for (const char* folder : {"/site4", "/site4/deep", "/site7"}) {
    ::mkdir((root + folder).c_str(), 0777);
  }
  for (const Sample& sample : samples) {
    const std::string folder = *sample.folder ? root + "/" + sample.folder : root;
    if (!WriteFile(folder + "/" + sample.name, RecordFile(sample))) {
      std::perror((folder + "/" + sample.name).c_str());
      return 1;
    }
  }
  // Files the converter must pass over: a record file's name without the signature, and notes.
  const std::vector<unsigned char> notes = {'f', 'i', 'e', 'l', 'd', ' ',
                                            'n', 'o', 't', 'e', 's', '\n'};
  if (!WriteFile(root + "/site7/c0002002.r98", notes) || !WriteFile(root + "/README.txt", notes)) {
    std::perror(root.c_str());
    return 1;
  }
  std::printf("Sample record files written to %s\n", root.c_str());
  return 0;
}
