// tidewell-bench-kernels: the inner loops of the conversion, one at a time, with Google Benchmark.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/text_format.h"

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

}  // namespace

BENCHMARK_MAIN();
