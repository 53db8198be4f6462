/*
 * Checks the reduction of a record file to a low and a high value per channel and column.
 * FirstRecordOfColumn divides the records among the columns, and ComputeEnvelope reads the file
 * and fills a RecordEnvelope, returning 0 or a negative errno value. Files are built in memory by
 * Signal or RecordFile, written to a temporary folder and read back; FaultySystem stands in for
 * the system calls to provoke a read error.
 */
#include "engine/record_envelope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "tests/support/faulty_system.h"
#include "tests/support/record_file.h"

namespace tidewell {
namespace {

// A record file of `records` records whose sample of channel c in record r is value(r, c).
template <typename Value>
std::vector<std::uint8_t> Signal(int samples, std::uint64_t records, Value value) {
  std::vector<std::uint8_t> bytes =
      test::RecordFile().Channels(static_cast<std::uint8_t>(samples)).Data();
  // Each sample takes three bytes, so a record takes 3 * samples.
  bytes.reserve(bytes.size() + records * 3 * static_cast<std::uint64_t>(samples));
  for (std::uint64_t r = 0; r < records; ++r) {
    for (int c = 0; c < samples; ++c) {
      const std::uint32_t v = value(r, c);
      // Low byte first, and bits above the 24th are dropped: 16'000'000 is 0xF42400 and becomes 00
      // 24 F4.
      bytes.insert(bytes.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                 static_cast<std::uint8_t>(v >> 16)});
    }
  }
  return bytes;
}

TEST(RecordEnvelope, ColumnsCoverEveryRecordOnce) {
  // The pairs include exactly one record per column (1000 in 1000) and one record too many for
  // that (1001 in 1000). With 1 << 62 records, a plain 64-bit product of column and record count
  // would overflow from column 4 on.
  for (const auto& [records, columns] : std::vector<std::pair<std::uint64_t, int>>{
           {10, 3}, {1000, 1000}, {1001, 1000}, {7'777'777, 1523}, {1ull << 62, 8000}}) {
    EXPECT_EQ(FirstRecordOfColumn(0, records, columns), 0u);
    EXPECT_EQ(FirstRecordOfColumn(columns, records, columns), records);
    for (int x : {0, columns / 3, columns - 1}) {
      const std::uint64_t first = FirstRecordOfColumn(x, records, columns);
      const std::uint64_t next = FirstRecordOfColumn(x + 1, records, columns);
      // No column may be empty, and none may exceed the rounded-down average by more than one: 10
      // records in 3 columns allow at most 4 in a column.
      EXPECT_GE(next, first + 1) << records << " records in " << columns << " columns";
      EXPECT_LE(next - first, records / static_cast<std::uint64_t>(columns) + 1);
    }
  }
}

TEST(RecordEnvelope, KeepsASpikeOfOneRecordInALargeFile) {
  // Several chunks of reading, with the spike past the first of them.
  constexpr std::uint64_t kRecords = 1'000'003;
  constexpr std::uint64_t kSpike = 654'321;
  constexpr int kWidth = 1500;
  test::TempDir dir;
  test::WriteFileBytes(dir / "big.r01", Signal(3, kRecords, [](std::uint64_t r, int c) {
                         if (c == 0) return r == kSpike ? 16'000'000u : 1'000u;
                         // This is 2^23, the top bit of a 24-bit sample, so reading samples as
                         // signed would show here.
                         if (c == 1) return 8'388'608u;  // constant
                         // Runs through 0 to 4999 again and again. A column covers about 667
                         // records, so the full range appears only in the values for the whole
                         // channel.
                         return static_cast<std::uint32_t>(r % 5000);
                       }));

  RecordEnvelope envelope;
  ASSERT_EQ(ComputeEnvelope(dir / "big.r01", 3, kWidth, envelope), 0);
  EXPECT_EQ(envelope.samples, 3);
  EXPECT_EQ(envelope.records, kRecords);
  ASSERT_EQ(envelope.columns, kWidth);
  // The column that covers the spike: the last whose first record is not past it.
  int spikeColumn = 0;
  while (FirstRecordOfColumn(spikeColumn + 1, kRecords, kWidth) <= kSpike) ++spikeColumn;
  // 654'321 * 1500 / 1'000'003 rounds down to 981, which checks the search above by another route.
  EXPECT_EQ(spikeColumn, static_cast<int>(kSpike * kWidth / kRecords));
  for (int x = 0; x < kWidth; ++x) {
    // The low stays at 1000 even in the spike's column, because its other records hold 1000.
    EXPECT_EQ(envelope.Low(0, x), 1000u) << x;
    EXPECT_EQ(envelope.High(0, x), x == spikeColumn ? 16'000'000u : 1000u) << x;
    EXPECT_EQ(envelope.Low(1, x), 8'388'608u);
    EXPECT_EQ(envelope.High(1, x), 8'388'608u);
  }
  EXPECT_EQ(envelope.channelLow[0], 1000u);
  EXPECT_EQ(envelope.channelHigh[0], 16'000'000u);
  EXPECT_EQ(envelope.channelLow[1], envelope.channelHigh[1]);
  EXPECT_EQ(envelope.channelLow[2], 0u);
  EXPECT_EQ(envelope.channelHigh[2], 4999u);
}

TEST(RecordEnvelope, ShortFilesGiveOneColumnPerRecord) {
  const struct {
    int samples;
    std::vector<std::uint8_t> data;
    std::vector<std::uint32_t> low, high;  // channel 0, column by column
  } cases[] = {
      {1,
       test::RecordFile().Channels(1).Samples({5, 16777215, 0}).Data(),
       {5, 16777215, 0},
       {5, 16777215, 0}},
      // A last record cut short is completed with zero bytes.
      {2, test::RecordFile().Channels(2).Samples({7, 8, 9}).Bytes({1}).Data(), {7, 9}, {7, 9}},
      {3, test::RecordFile().Data(), {}, {}},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    test::WriteFileBytes(dir / "f.r01", c.data);
    RecordEnvelope envelope;
    // 1600 columns are asked for, but a file with fewer records gets one column per record, and a
    // header alone gives none and still succeeds.
    ASSERT_EQ(ComputeEnvelope(dir / "f.r01", c.samples, 1600, envelope), 0);
    ASSERT_EQ(envelope.columns, static_cast<int>(c.low.size()));
    for (int x = 0; x < envelope.columns; ++x) {
      EXPECT_EQ(envelope.Low(0, x), c.low[static_cast<std::size_t>(x)]);
      EXPECT_EQ(envelope.High(0, x), c.high[static_cast<std::size_t>(x)]);
    }
    // Record 1 holds the sample 9 and then a single byte 1, which zero bytes complete to 01 00 00,
    // the value 1.
    if (c.samples == 2) {
      EXPECT_EQ(envelope.High(1, 1), 1u) << "the cut-short sample";
    }
  }
}

TEST(RecordEnvelope, ReportsAReadErrorAndClosesTheFile) {
  test::TempDir dir;
  test::WriteFileBytes(dir / "f.r01", Signal(1, 300'000, [](std::uint64_t r, int) {
                         return static_cast<std::uint32_t>(r & 0xFFFFFF);
                       }));
  test::FaultySystem faulty;
  faulty.Fail(test::Call::ReadAt, EIO, "f.r01", 300'000);
  RecordEnvelope envelope;
  EXPECT_EQ(ComputeEnvelope(dir / "f.r01", 1, 800, envelope, faulty), -EIO);
  EXPECT_EQ(faulty.Count(test::Call::Open), 1);
  // The file must be closed once even though reading it failed.
  EXPECT_EQ(faulty.Count(test::Call::Close), 1);
  EXPECT_EQ(ComputeEnvelope(dir / "missing.r01", 1, 800, envelope), -ENOENT);
}

}  // namespace
}  // namespace tidewell
