#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tidewell::test {

// One record of a miniSEED file as libmseed's own parser reads it.
struct ReadRecord {
  std::string network, station, location, channel;
  char quality = 0;
  int length = 0;
  int encoding = 0;
  int byteOrder = -1;  // 1: big-endian
  int sequence = 0;
  std::int64_t start = 0;  // microseconds since 1970
  double rate = 0;
  std::vector<std::int32_t> samples;
};

// A run of samples of one channel with no gap, from consecutive records of the file.
struct ReadTrace {
  std::string network, station, location, channel;
  std::int64_t start = 0;
  double rate = 0;
  std::vector<std::int32_t> samples;
};

// Every record of the miniSEED in bytes; a record libmseed cannot parse fails the test.
std::vector<ReadRecord> ParseMseed(const std::string& bytes);
// The records joined into traces: a record that starts where the last of its channel ended
// (within half a sample) continues it.
std::vector<ReadTrace> ReadTraces(const std::string& bytes);

}  // namespace tidewell::test
