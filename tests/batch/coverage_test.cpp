/*
 * Checks MeasureCoverage on folders of small files written for each test: the gaps, overlaps and
 * availability of each stream, and the totals and problems of the whole folder. The table test
 * describes its files once as pieces of time and writes them as miniSEED, as record files or as
 * both, so that both formats must give the same spans. Expected times pass through the same At as
 * the files' start times, which lets spans be compared exactly. Wherever record files are to be
 * measured, their sample rate has to be set in the options.
 */
#include "batch/coverage.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "engine/stamp_time.h"
#include "tests/support/faulty_system.h"
#include "tests/support/mseed_pack.h"
#include "tests/support/record_file.h"

namespace tidewell {
namespace {

// Times in the cases are seconds after this one.
const std::int64_t kBase = MidnightOf(2024, 5, 17);

// Rounds rather than truncates, since a decimal such as 10.004 has no exact double and could come
// out a microsecond short; it gives kBase + 10004000.
std::int64_t At(double seconds) {
  return kBase + std::llround(seconds * 1e6);
}

// The stamps of a whole second, as a record file's header holds them.
std::string Stamps(std::int64_t micros) {
  const CivilDate date = DateOf(micros);
  // Seconds into the day; the division drops any fraction. For At(-50) the day is 16 May and this
  // is 86350, which gives the stamps 240516235910.
  const std::int64_t second =
      (micros - MidnightOf(date.year, date.month, date.day)) / kMicroseconds;
  char text[16];
  std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02d", date.year % 100, date.month,
                date.day, static_cast<int>(second / 3600), static_cast<int>(second / 60 % 60),
                static_cast<int>(second % 60));
  return text;
}

// One file's data. It lasts samples / rate seconds, so 30000 samples at 100 Hz from 0 end at 300,
// one period after the last sample.
struct Piece {
  double start;  // seconds after kBase
  std::size_t samples;
};

// The formats a case's pieces are written in. Cases with starts at fractions of a second are
// MseedOnly, as a record file's stamps hold whole seconds.
enum class Kinds { Both, MseedOnly, RecordFilesOnly };

// What each stream of a case must show, with times in seconds after kBase and availability in
// percent. `files` counts only files with data inside the window, so it can be less than the
// number of pieces.
struct Expected {
  std::vector<std::pair<double, double>> gaps;
  std::vector<std::pair<double, double>> overlaps;
  double availability;
  std::size_t files;
};

struct Case {
  const char* name;
  Kinds kinds;
  double rate;
  std::vector<Piece> pieces;  // a file each
  CoverageOptions options;
  Expected expected;
};

std::vector<TimeSpan> Spans(const std::vector<std::pair<double, double>>& seconds) {
  std::vector<TimeSpan> spans;
  for (const auto& [from, to] : seconds) spans.push_back({At(from), At(to)});
  return spans;
}

// Sets only the window and leaves the tolerance at its default.
CoverageOptions Window(double start, double end) {
  CoverageOptions options;
  options.start = At(start);
  options.end = At(end);
  return options;
}

// The option is in microseconds: Tolerance(1) sets 1000000.
CoverageOptions Tolerance(double seconds) {
  CoverageOptions options;
  options.tolerance = std::llround(seconds * 1e6);
  return options;
}

TEST(CoverageTest, StreamsOfRecordFilesAndOfMiniSeedWrittenByLibmseed) {
  // Availability is the whole span less its gaps, so a break the tolerance bridges counts as
  // covered. At 0.1 Hz, 100 samples last 1000 s; the 3 s before 1003 are under half a period of 10
  // s and make no gap, while the 20 s before 2023 do, leaving 3003 of 3023 s, or 99.3384. With a
  // window, the window is the whole: pieces cut to 0-100, 150-200 and 280-300 cover 170 of 300 s.
  const Case cases[] = {
      {"a gap", Kinds::Both, 100, {{0, 30000}, {400, 30000}}, {}, {{{300, 400}}, {}, 85.7142, 2}},
      {"an overlap", Kinds::Both, 100, {{0, 30000}, {250, 30000}}, {}, {{}, {{250, 300}}, 100, 2}},
      {"an overlap inside a span",
       Kinds::Both,
       100,
       {{0, 30000}, {100, 5000}, {300, 1000}},
       {},
       {{}, {{100, 150}}, 100, 3}},
      {"spans touching within the tolerance given",
       Kinds::Both,
       100,
       {{0, 30050}, {301, 29900}, {600, 1000}},
       Tolerance(1),
       {{}, {}, 100, 3}},
      {"record files half a second apart, their stamps being whole seconds",
       Kinds::RecordFilesOnly,
       100,
       {{0, 30050}, {301, 1000}},
       {},
       {{}, {}, 100, 2}},
      {"a jitter under half a sample period",
       Kinds::MseedOnly,
       100,
       {{0, 1000}, {10.004, 1000}, {20, 1000}},
       {},
       {{}, {}, 100, 3}},
      {"a break of more than half a sample period",
       Kinds::MseedOnly,
       100,
       {{0, 1000}, {10.006, 1000}},
       {},
       {{{10, 10.006}}, {}, 99.97, 2}},
      {"gaps at the window's edges",
       Kinds::Both,
       100,
       {{100, 10000}},
       Window(0, 300),
       {{{0, 100}, {200, 300}}, {}, 33.3333, 1}},
      {"data cut at the window's edges",
       Kinds::Both,
       100,
       {{-50, 15000}, {150, 5000}, {280, 5000}, {400, 100}},
       Window(0, 300),
       {{{100, 150}, {200, 280}}, {}, 56.6666, 3}},
      {"a midnight between day files",
       Kinds::Both,
       10,
       {{86400 - 600, 6000}, {86400, 6000}},
       {},
       {{}, {}, 100, 2}},
      {"a real jump at midnight",
       Kinds::Both,
       10,
       {{86400 - 600, 6000}, {86405, 6000}},
       {},
       {{{86400, 86405}}, {}, 99.5850, 2}},
      {"0.1 Hz",
       Kinds::Both,
       0.1,
       {{0, 100}, {1003, 100}, {2023, 100}},
       {},
       {{{2003, 2023}}, {}, 99.3384, 3}},
      {"1000 Hz, whole seconds",
       Kinds::Both,
       1000,
       {{0, 10000}, {12, 10000}},
       {},
       {{{10, 12}}, {}, 90.9090, 2}},
      {"1000 Hz, within half a millisecond and beyond",
       Kinds::MseedOnly,
       1000,
       {{0, 10000}, {10.0004, 10000}, {20.0034, 10000}},
       {},
       {{{20.0004, 20.0034}}, {}, 99.99, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      const Piece& piece = c.pieces[i];
      const std::int64_t start = At(piece.start);
      const CivilDate day = DateOf(start);
      // Named as an SDS archive names its day files, one folder a day.
      char name[64];
      // The index at the end keeps pieces of the same day from overwriting each other.
      std::snprintf(name, sizeof name, "%d/XX.ST001..HHZ.D.%d.%03d.%zu", day.year, day.year,
                    day.dayOfYear, i);
      if (c.kinds != Kinds::RecordFilesOnly) {
        test::WriteFileText(
            dir / name,
            test::PackWithLibmseed({.start = start, .rate = c.rate, .samples = piece.samples}));
      }
      if (c.kinds == Kinds::MseedOnly) continue;
      // With one channel each sample is a whole record, so the file lasts exactly as long as the
      // miniSEED one of the same piece.
      test::WriteFileBytes(dir / ("records/c" + std::to_string(i) + ".r01"),
                           test::RecordFile()
                               .Station("ST001")
                               .Stamps(Stamps(start))
                               .Channels(1)
                               .VariedSamples(static_cast<std::uint32_t>(piece.samples))
                               .Data());
    }
    CoverageOptions options = c.options;
    options.recordFileRate = c.rate;
    Coverage coverage;
    ASSERT_TRUE(MeasureCoverage(dir.Path(), options, coverage));
    // The message is evaluated only when the check fails, and then there is a first problem to
    // show.
    EXPECT_TRUE(coverage.problems.empty()) << coverage.problems.front().message;
    // The streams are compared by position, so the ids are listed in sorted order, ST001 before
    // XX.ST001..HHZ.
    std::vector<std::string> ids;
    if (c.kinds != Kinds::MseedOnly) ids.push_back("ST001");
    if (c.kinds != Kinds::RecordFilesOnly) ids.push_back("XX.ST001..HHZ");
    ASSERT_EQ(coverage.streams.size(), ids.size());
    for (std::size_t s = 0; s < ids.size(); ++s) {
      const StreamCoverage& stream = coverage.streams[s];
      SCOPED_TRACE(ids[s]);
      EXPECT_EQ(stream.id, ids[s]);
      EXPECT_EQ(stream.gaps, Spans(c.expected.gaps));
      EXPECT_EQ(stream.overlaps, Spans(c.expected.overlaps));
      // The expected percentages are cut to four decimals, 600 of 700 s being 85.71428..., so they
      // need this margin.
      EXPECT_NEAR(stream.Availability(), c.expected.availability, 1e-3);
      EXPECT_EQ(stream.files, c.expected.files);
      std::int64_t gapMicros = 0;
      for (const TimeSpan& gap : stream.gaps) gapMicros += gap.Micros();
      EXPECT_EQ(stream.gapMicros, gapMicros);
    }
    // The totals count files outside the window too: the case cut at the window's edges has four
    // here, but three in its stream.
    EXPECT_EQ(coverage.totals.mseedFiles, c.kinds == Kinds::RecordFilesOnly ? 0 : c.pieces.size());
    EXPECT_EQ(coverage.totals.recordFiles, c.kinds == Kinds::MseedOnly ? 0 : c.pieces.size());
  }
}

TEST(CoverageTest, ARecordFileLastsItsWholeRecords) {
  test::TempDir dir;
  // Three channels, ten samples: three whole records and one cut short.
  test::WriteFileBytes(dir / "c.r01",
                       test::RecordFile().Stamps("240517000000").VariedSamples(10).Data());
  CoverageOptions options;
  // Three whole records at 2 Hz last 1.5 s; the tenth sample, alone in its record, adds nothing.
  options.recordFileRate = 2;
  Coverage coverage;
  ASSERT_TRUE(MeasureCoverage(dir.Path(), options, coverage));
  ASSERT_EQ(coverage.streams.size(), 1u);
  EXPECT_EQ(coverage.streams[0].data, (TimeSpan{At(0), At(1.5)}));
}

TEST(CoverageTest, AFileLongerThanOneReadIsReadToItsEnd) {
  // 32-bit samples fill 4096-byte records quickly: 1.2 MB, with a gap past the first MiB.
  test::TempDir dir;
  // 270000 samples of 4 bytes are 1080000 bytes, more than the 1048576 of a MiB. They last 270 s,
  // and the second part runs from 280 to 300.
  const std::string first = test::PackWithLibmseed(
      {.start = At(0), .rate = 1000, .samples = 270000, .recordLength = 4096, .steim2 = false});
  const std::string second = test::PackWithLibmseed(
      {.start = At(280), .rate = 1000, .samples = 20000, .recordLength = 4096, .steim2 = false});
  // Guards the test's own premise: if the packing became denser, the gap would slip into the first
  // MiB and the test would prove nothing.
  ASSERT_GT(first.size(), std::size_t{1} << 20);
  test::WriteFileText(dir / "one.mseed", first + second);
  Coverage coverage;
  ASSERT_TRUE(MeasureCoverage(dir.Path(), {}, coverage));
  ASSERT_EQ(coverage.streams.size(), 1u);
  EXPECT_EQ(coverage.streams[0].gaps, Spans({{270, 280}}));
  EXPECT_EQ(coverage.streams[0].data, (TimeSpan{At(0), At(300)}));
  EXPECT_TRUE(coverage.problems.empty());
}

// Mixes files to be passed over, files with a fault and a file that cannot be opened. Each fault
// must give one message without stopping the scan or losing the good records before it.
TEST(CoverageTest, BadInputIsCountedOrToldAndLosesNothing) {
  test::TempDir dir;
  const std::string records =
      test::PackWithLibmseed({.start = At(0), .rate = 100, .samples = 3000});
  // The cut below, at 2 * 512 + 300 = 1324 bytes, must fall inside a third record.
  ASSERT_GT(records.size(), 3u * 512);
  test::WriteFileText(dir / "notes.txt", "neither a record file nor miniSEED\n");
  test::WriteFileBytes(dir / "plain.r01", test::RecordFile().Signature("HEADER2").Data());
  test::WriteFileBytes(dir / "bad.r02", test::RecordFile().Stamps("150431080509").Data());
  // The third record cut short, and a miniSEED record followed by bytes that are none.
  test::WriteFileText(dir / "cut.mseed", records.substr(0, 2 * 512 + 300));
  test::WriteFileText(dir / "tail.mseed", records.substr(0, 512) + std::string(512, 'x'));
  test::WriteFileText(dir / "locked.mseed", records);
  // The text file and the record file with another signature: counted, but no problem.
  std::size_t passedOver = 2;
#ifndef _WIN32
  // Nothing to read, and no wait for a writer.
  ASSERT_EQ(::mkfifo((dir / "pipe.mseed").c_str(), 0600), 0);
  // One pipe for each kind of name, as opening a pipe to read normally blocks until a writer
  // comes.
  ASSERT_EQ(::mkfifo((dir / "pipe.r05").c_str(), 0600), 0);
  passedOver += 2;
#endif
  test::FaultySystem system;
  // The failure is injected because permission bits would not stop a test run as root.
  system.Fail(test::Call::Open, EACCES, "locked.mseed");

  Coverage coverage;
  CoverageOptions options;
  options.recordFileRate = 100;
  ASSERT_TRUE(MeasureCoverage(dir.Path(), options, coverage, system));
  const CoverageTotals& totals = coverage.totals;
  // The four are bad.r02, cut.mseed, tail.mseed and locked.mseed, each with one problem. The
  // locked file counts in neither format, which leaves one record file and two miniSEED files.
  EXPECT_EQ(totals.files, 4 + passedOver);
  EXPECT_EQ(totals.recordFiles, 1u);
  EXPECT_EQ(totals.mseedFiles, 2u);
  EXPECT_EQ(totals.passedOver, passedOver);
  EXPECT_EQ(totals.problems, 4u);
  std::vector<std::string> messages;
  for (const CoverageProblem& problem : coverage.problems) messages.push_back(problem.message);
  std::vector<std::string> expected = {
      "Cannot read " + dir / "locked.mseed" + ": Permission denied.",
      dir / "bad.r02" +
          " is not converted: its stamps 150431_080509 are no valid time (day 31 of "
          "April 2015).",
      dir / "cut.mseed" +
          " ends within a miniSEED record: the one at byte 1024 has 300 of its 512 bytes.",
      dir / "tail.mseed" + " holds no miniSEED record at byte 512 (No SEED data detected)."};
  // Both lists are sorted, so the order in which problems are reported is not tested.
  std::sort(messages.begin(), messages.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(messages, expected);
  // The records before a problem count.
  ASSERT_EQ(coverage.streams.size(), 1u);
  // cut.mseed gives its two whole records and tail.mseed its first one.
  EXPECT_EQ(coverage.streams[0].files, 2u);
  EXPECT_GT(coverage.streams[0].data->end, At(0));

  test::TempDir empty;
  // The same Coverage is passed again, so this also checks that the earlier streams and totals are
  // cleared.
  ASSERT_TRUE(MeasureCoverage(empty.Path(), options, coverage));
  EXPECT_TRUE(coverage.streams.empty());
  EXPECT_EQ(coverage.totals.files, 0u);
  // A path that is a file, or that does not exist, makes the call itself fail, unlike an empty
  // folder.
  EXPECT_FALSE(MeasureCoverage(dir / "notes.txt", options, coverage));
  EXPECT_FALSE(MeasureCoverage(dir / "missing", options, coverage));
}

}  // namespace
}  // namespace tidewell
