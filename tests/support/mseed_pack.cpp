/*
 * Turns a PackedTrace into miniSEED bytes: fills an MSTrace with made-up samples and lets mst_pack
 * hand the finished records to a callback that appends them to one string. A packing that fails or
 * stops short is reported as a test failure, and the bytes gathered so far are still returned.
 */
#include "tests/support/mseed_pack.h"

#include <gtest/gtest.h>
#include <libmseed.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tidewell::test {

std::string PackWithLibmseed(const PackedTrace& trace) {
  // The trace's samples are libmseed's: mst_pack frees them once they are packed.
  auto* samples =
      static_cast<std::int32_t*>(std::malloc(std::max<std::size_t>(trace.samples, 1) * 4));
  for (std::size_t i = 0; i < trace.samples; ++i) {
    // The remainder runs from 0 to 8, so samples stay within 4 of 8388608: i = 0 gives 8388604, i
    // = 1 gives 8388612.
    samples[i] = 8388608 + static_cast<std::int32_t>(i * 7919 % 9) - 4;
  }
  MSTrace* mst = mst_init(nullptr);
  std::strncpy(mst->network, trace.network.c_str(), sizeof mst->network - 1);
  std::strncpy(mst->station, trace.station.c_str(), sizeof mst->station - 1);
  std::strncpy(mst->location, trace.location.c_str(), sizeof mst->location - 1);
  std::strncpy(mst->channel, trace.channel.c_str(), sizeof mst->channel - 1);
  mst->dataquality = 'D';
  mst->starttime = trace.start;
  mst->samprate = trace.rate;
  mst->sampletype = 'i';
  mst->datasamples = samples;
  mst->numsamples = mst->samplecnt = static_cast<std::int64_t>(trace.samples);
  std::string bytes;
  const auto append = [](char* record, int length, void* into) {
    static_cast<std::string*>(into)->append(record, static_cast<std::size_t>(length));
  };
  std::int64_t packed = 0;
  // The last 1 flushes, so the partly filled final record is packed too; without it packed would
  // fall short of trace.samples.
  const int records = mst_pack(mst, append, &bytes, trace.recordLength,
                               trace.steim2 ? DE_STEIM2 : DE_INT32, 1, &packed, 1, 0, nullptr);
  EXPECT_GT(records, 0) << "mst_pack";
  EXPECT_EQ(packed, static_cast<std::int64_t>(trace.samples));
  mst_free(&mst);
  return bytes;
}

}  // namespace tidewell::test
