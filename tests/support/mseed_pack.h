#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tidewell::test {

// A trace as another program would write it: packed by libmseed's own mst_pack, never by
// Tidewell's encoder.
struct PackedTrace {
  std::string network = "XX";
  std::string station = "ST001";
  std::string location{};
  std::string channel = "HHZ";
  std::int64_t start = 0;  // microseconds since 1970
  double rate = 100;
  std::size_t samples = 0;  // noise of a few counts around mid-scale
  int recordLength = 512;
  bool steim2 = true;  // or 32-bit integers, which fill records faster
};

// The miniSEED records of a trace, every one of them.
std::string PackWithLibmseed(const PackedTrace& trace);

}  // namespace tidewell::test
