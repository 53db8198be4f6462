/*
 * Reads miniSEED bytes back through libmseed, so that tests can check samples and header fields.
 * ParseMseed steps from record to record by the length each one reports, and ReadTraces joins its
 * result into runs of samples without a gap.
 */
#include "tests/support/mseed_reader.h"

#include <gtest/gtest.h>
#include <libmseed.h>

#include <cmath>

namespace tidewell::test {

std::vector<ReadRecord> ParseMseed(const std::string& bytes) {
  std::vector<ReadRecord> records;
  std::string buffer = bytes;
  std::size_t offset = 0;
  MSRecord* msr = nullptr;
  while (offset < buffer.size()) {
    const int left = static_cast<int>(buffer.size() - offset);
    // The length 0 lets libmseed detect the record length, and the 1 asks for the samples to be
    // unpacked.
    const int result = msr_parse(buffer.data() + offset, left, &msr, 0, 1, 0);
    if (result != MS_NOERROR) {
      ADD_FAILURE() << "no miniSEED record at byte " << offset << " (" << result << ")";
      // ADD_FAILURE does not leave the function, so the records before the bad one are still
      // returned.
      break;
    }
    ReadRecord record;
    record.network = msr->network;
    record.station = msr->station;
    record.location = msr->location;
    record.channel = msr->channel;
    record.quality = msr->dataquality;
    record.length = msr->reclen;
    record.encoding = msr->encoding;
    record.byteOrder = msr->byteorder;
    record.sequence = msr->sequence_number;
    record.start = msr->starttime;
    record.rate = msr->samprate;
    const auto* samples = static_cast<const std::int32_t*>(msr->datasamples);
    record.samples.assign(samples, samples + msr->numsamples);
    records.push_back(record);
    offset += static_cast<std::size_t>(msr->reclen);
  }
  // Every msr_parse call reuses this one record, so it is freed once, after its samples have been
  // copied.
  msr_free(&msr);
  return records;
}

std::vector<ReadTrace> ReadTraces(const std::string& bytes) {
  std::vector<ReadTrace> traces;
  for (const ReadRecord& record : ParseMseed(bytes)) {
    ReadTrace* into = nullptr;
    for (ReadTrace& trace : traces) {
      if (trace.network != record.network || trace.station != record.station ||
          trace.location != record.location || trace.channel != record.channel) {
        continue;
      }
      // In microseconds: 100 samples at 50 Hz end 2000000 after the start, and a record within
      // 10000 of that continues the trace.
      const double end = static_cast<double>(trace.start) +
                         static_cast<double>(trace.samples.size()) * 1e6 / trace.rate;
      if (std::abs(end - static_cast<double>(record.start)) < 0.5e6 / trace.rate) into = &trace;
    }
    if (into == nullptr) {
      traces.push_back({record.network,
                        record.station,
                        record.location,
                        record.channel,
                        record.start,
                        record.rate,
                        {}});
      // The pointer is looked up anew for each record, because push_back may move the traces.
      into = &traces.back();
    }
    into->samples.insert(into->samples.end(), record.samples.begin(), record.samples.end());
  }
  return traces;
}

}  // namespace tidewell::test
