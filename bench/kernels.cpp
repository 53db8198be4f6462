// tidewell-bench-kernels: the inner loops of the conversion, one at a time, with Google Benchmark.
#include <benchmark/benchmark.h>
#include <libmseed.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/text_format.h"
#include "engine/trace_packer.h"

namespace {

using tidewell::FormatRecords;
using tidewell::LineCounter;

// An xorshift generator with a fixed start fills the buffer, so every run formats the same bytes.
// A sample takes three bytes: two records of three samples need 18, plus kInputSlack, which is
// filled as well.
std::vector<std::uint8_t> RandomRecords(std::size_t records, int samples) {
  std::vector<std::uint8_t> bytes(records * 3 * static_cast<std::size_t>(samples) +
                                  tidewell::kInputSlack);
  // Must not be zero: xorshift maps zero to itself, and every byte would then be 0.
  std::uint64_t state = 88172645463325252ULL;
  for (std::uint8_t& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<std::uint8_t>(state >> 32);
  }
  return bytes;
}

void EightDigits(benchmark::State& state) {
  char out[64];
  std::uint32_t value = 12345;
  for (auto _ : state) {
    tidewell::PutEightDigits(out, value);
    benchmark::DoNotOptimize(out);
    // A changing input keeps the compiler from working out one result for the whole loop. The mask
    // holds the value to at most 16777215, which has eight digits.
    value = (value + 7919) & 0xFFFFFFu;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 8);
}
BENCHMARK(EightDigits);

void LineNumber(benchmark::State& state) {
  char out[64];
  LineCounter line(0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(line.Put(out));
    line.Increment();
  }
}
BENCHMARK(LineNumber);

// One line of three samples.
void Line(benchmark::State& state) {
  const std::vector<std::uint8_t> record = RandomRecords(1, 3);
  char out[64 + tidewell::kFormatSlack];
  LineCounter line(1234567);
  for (auto _ : state) {
    benchmark::DoNotOptimize(FormatRecords(record.data(), 1, 3, line, out));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 36);
}
BENCHMARK(Line);

// A chunk of records as the converter formats it, for 1, 2 and 3 samples per record.
void Chunk(benchmark::State& state) {
  const int samples = static_cast<int>(state.range(0));
  constexpr std::size_t kRecords = 1 << 16;
  const std::vector<std::uint8_t> records = RandomRecords(kRecords, samples);
  // Room for 9 * samples + 10 characters a record: 37 for three samples, so 2424832 for the 65536
  // records, before the slack.
  std::vector<char> out(kRecords * (9 * static_cast<std::size_t>(samples) + 10) +
                        tidewell::kFormatSlack);
  std::int64_t bytes = 0;
  for (auto _ : state) {
    // A new counter in each pass makes every pass format the same line numbers.
    LineCounter line(1000000);
    const char* end = FormatRecords(records.data(), kRecords, samples, line, out.data());
    // The returned end gives the length really written, so the throughput does not rest on the
    // size reserved.
    bytes += end - out.data();
    benchmark::DoNotOptimize(end);
  }
  state.SetBytesProcessed(bytes);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kRecords));
}
BENCHMARK(Chunk)->Arg(1)->Arg(2)->Arg(3);

// One hour of one channel at 100 Hz, as a recorder gives it.
enum class Signal { Quiet, Noisy, Random };

std::vector<std::int32_t> Samples(Signal signal) {
  constexpr std::size_t kCount = 360'000;
  std::vector<std::int32_t> samples(kCount);
  std::uint64_t state = 88172645463325252ULL;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  // Noise of about `counts` counts (the sum of four uniform draws) around mid-scale.
  const auto noise = [&next](double counts) {
    double sum = 0;
    for (int i = 0; i < 4; ++i) sum += static_cast<double>(next() >> 11) / 9007199254740992.0;
    return (sum - 2) * counts * std::sqrt(3.0);
  };
  for (std::size_t i = 0; i < kCount; ++i) {
    double value = 8388608;
    switch (signal) {
      case Signal::Quiet:  // a good site at night
        value += noise(3);
        break;
      case Signal::Noisy:  // a town's noise, and two earthquakes of a few minutes each
        value += noise(150);
        for (const std::size_t at : {60'000u, 250'000u}) {
          if (i < at) continue;
          const double t = static_cast<double>(i - at) / 100;
          value += 400'000 * std::exp(-t / 40) * std::sin(2 * 3.14159265358979 * 1.5 * t);
        }
        break;
      case Signal::Random:  // no recorder's: every 24-bit value alike
        value = static_cast<double>(next() >> 40);
        break;
    }
    samples[i] = static_cast<std::int32_t>(std::lround(value));
  }
  return samples;
}

const tidewell::TraceCodes kCodes{"XX", "ST001", "", "HHZ"};
constexpr std::int64_t kStart = 1'700'000'000'000'000;

// libmseed's msr_pack of the samples into 4096-byte Steim-2 records, as one call over the trace.
struct LibmseedPacker {
  MSRecord* record = msr_init(nullptr);
  LibmseedPacker() {
    std::snprintf(record->network, sizeof record->network, "%s", kCodes.network.c_str());
    std::snprintf(record->station, sizeof record->station, "%s", kCodes.station.c_str());
    std::snprintf(record->channel, sizeof record->channel, "%s", kCodes.channel.c_str());
    record->dataquality = 'D';
    record->reclen = 4096;
    record->encoding = DE_STEIM2;
    record->byteorder = 1;
    record->sampletype = 'i';
    record->samprate = 100;
  }
  ~LibmseedPacker() {
    record->datasamples = nullptr;
    msr_free(&record);
  }
  int Pack(std::vector<std::int32_t>& samples, std::string& out) {
    record->datasamples = samples.data();
    record->numsamples = static_cast<std::int64_t>(samples.size());
    record->starttime = kStart;
    record->sequence_number = 0;
    // A new trace: no first difference carried over from the pass before.
    if (record->ststate != nullptr) std::memset(record->ststate, 0, sizeof *record->ststate);
    std::int64_t packed = 0;
    const auto append = [](char* bytes, int size, void* to) {
      static_cast<std::string*>(to)->append(bytes, static_cast<std::size_t>(size));
    };
    return msr_pack(record, append, &out, &packed, 1, 0);
  }
};

// The Steim-2 packing of an hour of one channel, by our TracePacker and by libmseed, on one
// thread: the same samples, the same bytes out (checked before timing).
void PackSteim2(benchmark::State& state, Signal signal, bool libmseed) {
  std::vector<std::int32_t> samples = Samples(signal);
  tidewell::TracePacker packer;
  LibmseedPacker reference;
  std::string ours, theirs;
  packer.Begin(kCodes, 100, kStart, 4096);
  if (packer.Add(samples, ours, true) != 0 || reference.Pack(samples, theirs) < 0 ||
      ours != theirs) {
    state.SkipWithError("TracePacker and msr_pack disagree");
    return;
  }
  std::string out;
  for (auto _ : state) {
    out.clear();
    if (libmseed) {
      reference.Pack(samples, out);
    } else {
      packer.Begin(kCodes, 100, kStart, 4096);
      packer.Add(samples, out, true);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(samples.size()));
  state.counters["bytes_per_sample"] =
      static_cast<double>(ours.size()) / static_cast<double>(samples.size());
}
BENCHMARK_CAPTURE(PackSteim2, quiet_TracePacker, Signal::Quiet, false);
BENCHMARK_CAPTURE(PackSteim2, quiet_libmseed, Signal::Quiet, true);
BENCHMARK_CAPTURE(PackSteim2, noisy_TracePacker, Signal::Noisy, false);
BENCHMARK_CAPTURE(PackSteim2, noisy_libmseed, Signal::Noisy, true);
BENCHMARK_CAPTURE(PackSteim2, random_TracePacker, Signal::Random, false);
BENCHMARK_CAPTURE(PackSteim2, random_libmseed, Signal::Random, true);

}  // namespace

BENCHMARK_MAIN();
