/*
 * Checks how converted samples are merged into one day file per channel and day, from the plain
 * overlap arithmetic up to whole parallel batches. The first tests work on values in memory; the
 * later ones write generated record files into a temporary folder, convert them and read the day
 * files back. The conversions in a test share one FaultySystem, which counts calls, fails chosen
 * ones and runs a callback just before others, so that a full disk or a second writer strikes at a
 * fixed point. Its counts and hooks last through a test, as do the day files, so the order of the
 * conversions matters.
 */
#include "batch/sds_archive.h"

#include <gtest/gtest.h>
#include <libmseed.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "batch/day_file.h"
#include "batch/messages.h"
#include "batch/parallel_batch.h"
#include "engine/stamp_time.h"
#include "platform/output_file.h"
#include "tests/support/faulty_system.h"
#include "tests/support/mseed_reader.h"
#include "tests/support/record_file.h"

namespace tidewell {
namespace {

using test::Call;
using test::ReadFileText;
using test::RecordFile;

// Times in these tests are whole microseconds, so samples at 100 Hz lie kSecond / 100 = 10000
// apart.
constexpr std::int64_t kSecond = kMicroseconds;

// Gets the time by putting the stamp into a record file and examining it as record files are
// examined, so expected times come from the same reading as converted ones. The characters are two
// digits each of year, month, day, hour, minute and second: "160110235959" is 2016-01-10T23:59:59.
std::int64_t TimeOf(const std::string& twelveChars) {
  const auto bytes = RecordFile().Stamps(twelveChars).Data();
  return StampTime(ExamineRecordFile(bytes, bytes.size()).stamps).micros;
}

// A run of samples with no gap, one period apart from its start on.
struct SampleRun {
  // In microseconds; sample i lies i periods after it.
  std::int64_t start = 0;
  std::vector<std::int32_t> samples;
};

// Runs written as "START:S1,S2 START:S3", START in seconds.
std::vector<SampleRun> Runs(const std::string& text) {
  // An empty text gives no runs, which stands for a day that holds nothing yet.
  std::vector<SampleRun> runs;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t colon = text.find(':', at);
    // The last run has no space after it, so the end is clamped to the text's size. In "0:1 2:3"
    // the first run ends at 3 and the next begins at 4; the second ends at 7, which sets `at` to 8
    // and ends the loop.
    const std::size_t end = std::min(text.find(' ', at), text.size());
    SampleRun run;
    // Rounded, not cut: 1.4 has no exact double, and a product just short of 1400000 would
    // otherwise lose a microsecond.
    run.start = std::llround(std::stod(text.substr(at, colon - at)) * kSecond);
    for (std::size_t from = colon + 1; from < end;) {
      // The next comma may belong to a later run, so the search is clamped to this run's end. In
      // "6:7 0:1,2" the comma found from the 7 on lies in the second run, and the clamp leaves "7"
      // as the one sample of the first.
      const std::size_t comma = std::min(text.find(',', from), end);
      run.samples.push_back(std::stoi(text.substr(from, comma - from)));
      from = comma + 1;
    }
    runs.push_back(run);
    at = end + 1;
  }
  return runs;
}

// The inverse of Runs for starts on whole seconds; a fraction of a second is dropped by the
// division, so a run starting at 1.4 would print as "1".
std::string Text(const std::vector<SampleRun>& runs) {
  std::string text;
  for (const SampleRun& run : runs) {
    // Appended piece by piece: GCC 12 misreads "" + to_string.
    if (!text.empty()) text += ' ';
    text += std::to_string(run.start / kSecond);
    text += ':';
    for (std::size_t i = 0; i < run.samples.size(); ++i) {
      if (i > 0) text += ',';
      text += std::to_string(run.samples[i]);
    }
  }
  return text;
}

// The samples of held runs and those of `added` the check found fresh, in time order, joined
// into runs where one sample follows the last within half a period (at 1 Hz).
std::vector<SampleRun> Joined(const std::vector<SampleRun>& held, const SampleRun& added,
                              const PartCheck& check) {
  // Pairs put the time first, so that sorting them orders by time, and by value only where two
  // times are equal.
  std::vector<std::pair<std::int64_t, std::int32_t>> samples;
  for (const SampleRun& run : held) {
    for (std::size_t i = 0; i < run.samples.size(); ++i) {
      samples.emplace_back(run.start + static_cast<std::int64_t>(i) * kSecond, run.samples[i]);
    }
  }
  // The ranges are half open and count from the part's first sample, so k indexes added.samples
  // directly. The time comes from the check, which keeps the added run's own offset: sample 1 of a
  // run from 1.4 lies at 2.4, not at 2.
  for (const auto& [from, to] : check.Fresh()) {
    for (std::uint64_t k = from; k < to; ++k) {
      samples.emplace_back(check.TimeOf(static_cast<std::int64_t>(k)), added.samples[k]);
    }
  }
  // The held runs may come in no order, and the fresh samples may belong before or between them.
  std::sort(samples.begin(), samples.end());
  std::vector<SampleRun> runs;
  for (const auto& [time, sample] : samples) {
    // A run of n samples expects its next one n seconds after its start. With two samples held
    // from 0 and a fresh one at 2.4, the distance is 0.4 s, within half a second, so it joins the
    // run; one at 10 would open a new run.
    if (runs.empty() || std::abs(runs.back().start +
                                 static_cast<std::int64_t>(runs.back().samples.size()) * kSecond -
                                 time) > kSecond / 2) {
      runs.push_back({time, {}});
    }
    runs.back().samples.push_back(sample);
  }
  return runs;
}

// Each case meets the held runs one by one with a single added run, then rebuilds what the day
// would hold. Nothing touches a disk here: the merge itself is played by Joined, so it is the
// check's verdict and its fresh ranges that are tested.
TEST(PartCheckTest, EverySampleOnceInTimeOrderOrAConflictThatChangesNothing) {
  enum class Result { Added, Nothing, Conflict };
  const struct {
    const char* what;
    const char* runs;
    const char* added;
    Result result;
    const char* after;
    // The time of the first sample that differs, or 0 where there is none. In the last case the
    // added run starts at 1 s, and its second sample, 9, meets the held 3 at 2 s.
    std::int64_t conflict;
  } cases[] = {
      {"after a gap", "0:1,2,3", "10:7", Result::Added, "0:1,2,3 10:7", 0},
      {"right after", "0:1,2,3", "3:4,5", Result::Added, "0:1,2,3,4,5", 0},
      {"overlapping and equal", "0:1,2,3", "2:3,4", Result::Added, "0:1,2,3,4", 0},
      {"all there already", "0:1,2,3", "1:2", Result::Nothing, "0:1,2,3", 0},
      {"before", "5:1,2", "0:9", Result::Added, "0:9 5:1,2", 0},
      {"before and into", "5:1,2", "3:8,9,1", Result::Added, "3:8,9,1,2", 0},
      {"filling a gap", "0:1 2:3", "1:2", Result::Added, "0:1,2,3", 0},
      {"off the grid by less than half", "0:1,2", "1.4:2,3", Result::Added, "0:1,2,3", 0},
      {"into an empty day", "", "4:5", Result::Added, "4:5", 0},
      {"held twice, in no order", "6:7 0:1,2 5:6", "4:5,6,7", Result::Added, "0:1,2 4:5,6,7", 0},
      {"a different sample", "0:1,2,3", "1:2,9", Result::Conflict, "0:1,2,3", 2 * kSecond},
  };
  for (const auto& c : cases) {
    const std::vector<SampleRun> held = Runs(c.runs);
    const SampleRun added = Runs(c.added)[0];
    // At 1 Hz, with 0 as the first sample's index: the part begins where its trace does.
    PartCheck check(added.start, 1.0, 0, added.samples.size());
    std::int64_t conflict = 0;
    bool met = true;
    for (const SampleRun& run : held) {
      // The && stops meeting runs after the first conflict, so `conflict` keeps the time that run
      // reported.
      met = met && check.Meet(run.start, run.samples, 0, added.samples, conflict);
    }
    std::size_t fresh = 0;
    for (const auto& [from, to] : check.Fresh()) fresh += to - from;
    // A conflict outranks the count, since the fresh ranges have no use once the part is refused.
    // No fresh sample at all means that the day already holds the whole part.
    const Result result = !met ? Result::Conflict : fresh == 0 ? Result::Nothing : Result::Added;
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(Text(met ? Joined(held, added, check) : held), c.after) << c.what;
    EXPECT_EQ(conflict, c.conflict) << c.what;
  }
}

// Covers what the cases at 1 Hz leave out: a part that does not begin at its trace's start, and
// samples handed over in pieces, so that one held record is compared in two calls.
TEST(PartCheckTest, ThePartsSamplesAreMetPieceByPieceFromItsFirstSampleOn) {
  // A part of samples 100..199 of a trace at 10 Hz; a held record covers its samples 40..59 and
  // is met in two pieces of the part's samples, as a merge reads them.
  PartCheck check(0, 10.0, 100, 100);
  // The trace starts at 0, so the part's sample 0 is the trace's sample 100, at 10 s. The time 14
  // s is 4 s later, which at 10 Hz is index 40. Indices count from the part's start, not the
  // trace's.
  EXPECT_EQ(check.IndexOf(14 * kSecond), 40);
  EXPECT_EQ(check.TimeOf(40), 14 * kSecond);
  std::vector<std::int32_t> held(20), first(50), second(50);
  for (int i = 0; i < 20; ++i) held[static_cast<std::size_t>(i)] = 1000 + i;
  for (int i = 0; i < 50; ++i) {
    // The held values 1000 to 1019 belong to the part's samples 40 to 59. The first piece carries
    // 1000 to 1009 in its last ten places, the second 1010 to 1019 in its first ten. The zeros lie
    // where nothing is held, so they are not compared with anything.
    first[static_cast<std::size_t>(i)] = i >= 40 ? 1000 + i - 40 : 0;
    second[static_cast<std::size_t>(i)] = i < 10 ? 1010 + i : 0;
  }
  std::int64_t conflict = 0;
  // The third argument is the index in the part of the piece's first sample. A piece is compared
  // only where it and the held record overlap; the rest of the record is left to the other piece.
  EXPECT_TRUE(check.Meet(14 * kSecond, held, 0, first, conflict));
  EXPECT_TRUE(check.Meet(14 * kSecond, held, 50, second, conflict));
  using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  // Samples 40 to 59 are held already, so what is fresh lies on both sides of them, each range
  // without its end.
  EXPECT_EQ(check.Fresh(), (Ranges{{0, 40}, {60, 100}}));
  // Sample 5 of the second piece is sample 55 of the part. Its time is 10 s + 5.5 s = 15.5 s,
  // which is 1.5 s after the held record's start.
  second[5] = 7;
  EXPECT_FALSE(check.Meet(14 * kSecond, held, 50, second, conflict));
  EXPECT_EQ(conflict, 14 * kSecond + 1500000);
}

TEST(SdsDayFileTest, SamplesBeforeMidnightAndTheDayFilesName) {
  const std::int64_t midnight = TimeOf("160111000000");
  // A sample exactly at midnight belongs to the new day, and the answer never exceeds the part's
  // count. At 0.5 Hz from 3 s before, the samples lie at -3, -1 and 1 s, so two come before; 40
  // samples at 100 Hz end before midnight, so all 40 do. One microsecond before midnight is still
  // the old day.
  const struct {
    std::int64_t start;
    double rate;
    std::size_t count, before;
  } cases[] = {
      {midnight - kSecond, 100, 250, 100},
      {midnight - kSecond, 3, 10, 3},  // 0, 1/3 and 2/3 of a second before
      {midnight - 3 * kSecond, 0.5, 10, 2},
      {midnight - kSecond, 100, 40, 40},
      {midnight, 100, 10, 0},
      {midnight - 1, 1, 5, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SamplesBefore(c.start, c.rate, midnight, c.count), c.before)
        << c.start - midnight << " at " << c.rate;
  }
  // An empty location code keeps its place in the name, which leaves two dots in a row. The last
  // part is the day of the year in three digits: 10 January is 010.
  EXPECT_EQ(SdsDayFile({"XX", "ST009", "", "HHZ"}, TimeOf("160110000000")),
            test::Native("2016/XX/ST009/HHZ.D/XX.ST009..HHZ.D.2016.010"));
  // 2016 is a leap year, so its last day is 366.
  EXPECT_EQ(SdsDayFile({"AB", "S1", "00", "EHE"}, TimeOf("161231000000")),
            test::Native("2016/AB/S1/EHE.D/AB.S1.00.EHE.D.2016.366"));
  EXPECT_EQ(LockFileName("XX.ST009..HHZ.D.2016.010"), ".XX.ST009..HHZ.D.2016.010.lock");
}

// A conversion's host that asks nothing.
class Silent : public ConversionEvents {
 public:
  void OutputFolder(const std::string&) override {}
  // Answers no, so no test owes its result to a permission to overwrite: samples that come into an
  // existing day file have to be merged into it.
  bool AskOverwrite(const std::string&) override { return false; }
};

// The values count up from `first`, so a lost, repeated or misplaced sample shows in the
// comparison with Count. The tests convert at 100 Hz, so `count` samples last count / 100 seconds:
// 250 from 23:59:59 on end 1.5 s after midnight.
std::vector<std::uint8_t> OneChannel(const std::string& stamps, std::int32_t first,
                                     std::size_t count) {
  RecordFile file;
  file.Station("ST009").Stamps(stamps).Channels(1);
  for (std::size_t i = 0; i < count; ++i) {
    file.Samples({static_cast<std::uint32_t>(first + static_cast<std::int32_t>(i))});
  }
  return file.Data();
}

// The samples that OneChannel with the same `first` and `count` should leave in a day file. It is
// unrelated to the system's Count, which counts calls.
std::vector<std::int32_t> Count(std::int32_t first, std::size_t count) {
  std::vector<std::int32_t> samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = first + static_cast<std::int32_t>(i);
  return samples;
}

// Joins the traces in the order in which they are read, so it checks order and completeness but
// hides the gaps between them; tests that care about a gap look at the traces or the records
// themselves.
std::vector<std::int32_t> AllSamples(const std::string& dayFile) {
  std::vector<std::int32_t> all;
  for (const auto& trace : test::ReadTraces(ReadFileText(dayFile))) {
    all.insert(all.end(), trace.samples.begin(), trace.samples.end());
  }
  return all;
}

// The last change of a file's content, in nanoseconds.
std::int64_t Modified(const std::string& path) {
  // Asked of the real system, so the question is neither counted nor failed by the test's own one.
  platform::FileId id;
  EXPECT_EQ(platform::RealSystem().Identify(path, id), 0) << path;
  return id.modified;
}

// Records of station ST009 as libmseed's mst_pack makes them, as another program writes them:
// of any record length, encoding and quality, with the header's flags given.
std::string LibmseedRecords(const char* channel, std::int64_t start,
                            const std::vector<std::int32_t>& samples, int length, int encoding,
                            char quality, std::uint8_t flags) {
  // The trace carries the samples and the record serves as the template for the headers, so names
  // and quality are set in both.
  MSTrace* trace = mst_init(nullptr);
  MSRecord* record = msr_init(nullptr);
  for (char* field : {trace->network, record->network}) std::strcpy(field, "XX");
  for (char* field : {trace->station, record->station}) std::strcpy(field, "ST009");
  for (char* field : {trace->channel, record->channel}) std::strcpy(field, channel);
  trace->dataquality = record->dataquality = quality;
  trace->starttime = start;
  trace->samprate = 100;
  trace->sampletype = 'i';
  // The samples must come from malloc: libmseed owns them from here on and releases them with
  // free, so a pointer into the vector would be freed twice.
  auto* copy = static_cast<std::int32_t*>(std::malloc(samples.size() * sizeof(std::int32_t)));
  std::memcpy(copy, samples.data(), samples.size() * sizeof(std::int32_t));
  trace->datasamples = copy;
  trace->numsamples = trace->samplecnt = static_cast<std::int64_t>(samples.size());
  // The fixed header is allocated for the template so that its flags can be set; calloc leaves its
  // other fields zero. msr_free releases it along with the record.
  record->fsdh = static_cast<struct fsdh_s*>(std::calloc(1, sizeof(struct fsdh_s)));
  record->fsdh->act_flags = flags;
  record->fsdh->io_flags = flags;
  record->fsdh->dq_flags = flags;
  std::string bytes;
  std::int64_t packed = 0;
  // libmseed takes a plain function pointer, so the lambda can capture nothing; the string to
  // append to comes in through the last argument.
  const auto write = [](char* data, int size, void* into) {
    static_cast<std::string*>(into)->append(data, static_cast<std::size_t>(size));
  };
  // Packs big-endian records and flushes, so that the samples which do not fill a last record are
  // packed too. The result is the number of records, or negative on an error.
  EXPECT_GT(
      mst_pack(trace, write, &bytes, length, static_cast<flag>(encoding), 1, &packed, 1, 0, record),
      0);
  msr_free(&record);
  mst_free(&trace);
  return bytes;
}

// Holds one archive in a temporary folder and the result of the last conversion. A test calls
// Convert several times to build up a day file, and makes another SdsArchive on the same folder
// where it needs a later batch.
class SdsArchiveTest : public ::testing::Test {
 protected:
  SdsArchiveTest() {
    // The archive is already made when this body runs; it was given the same shared options, and
    // the values reach it through that pointer.
    options->sampleRate = 100;
    options->recordLength = 512;
  }

  // Converts one record file into an archive, its day files written when it ends.
  Outcome Convert(const std::string& name, const std::vector<std::uint8_t>& bytes,
                  const std::shared_ptr<SdsArchive>& into) {
    const std::string path = dir / ("in/" + name);
    test::WriteFileBytes(path, bytes);
    Silent events;
    // A new converter for each call, so what one conversion passes on to the next lies in the
    // archive and on the disk.
    Converter converter(events, system);
    converter.SetBatch({.source = dir / "in", .destination = dir / "out"},
                       SdsFormat::Factory(into));
    last = converter.ConvertFile(path);
    // Problems pile up over a test, while `last` and `outputs` are replaced by each conversion. A
    // test that counts problems after an earlier failure has to clear `told` first.
    if (last.problem) told.push_back(*last.problem);
    outputs = last.outputs;
    return last.outcome;
  }
  Outcome Convert(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    return Convert(name, bytes, archive);
  }
  // Takes the day of the year, such as "010" for 10 January 2016, for the channel HHZ.
  std::string Day(const std::string& file) const {
    return dir / ("out/2016/XX/ST009/HHZ.D/XX.ST009..HHZ.D.2016." + file);
  }
  std::vector<std::string> Folder() const {
    // Lists lock files and temporaries as well, so a comparison with it also shows what was left
    // behind.
    return test::ListTree(dir / "out/2016/XX/ST009/HHZ.D");
  }

  // The order of these members matters: the archive is made from the folder, the system and the
  // options, so they must stand before it, and they are destroyed after it.
  test::TempDir dir;
  test::FaultySystem system;
  std::shared_ptr<MseedOptions> options = std::make_shared<MseedOptions>();
  std::shared_ptr<SdsArchive> archive =
      std::make_shared<SdsArchive>(dir / "out", options, false, system);
  std::vector<Problem> told;
  FileResult last;
  std::vector<std::string> outputs;
};

// At 100 Hz the 250 samples from 23:59:59 on split into 100 before midnight and 150 from midnight
// on.
TEST_F(SdsArchiveTest, ATraceCrossingMidnightSplitsIntoTwoDayFiles) {
  ASSERT_EQ(Convert("a.r01", OneChannel("160110235959", 0, 250)), Outcome::Converted);
  EXPECT_EQ(outputs, (std::vector<std::string>{Day("010"), Day("011")}));
  EXPECT_EQ(last.output, Day("010"));
  EXPECT_EQ(last.records, 250u);
  const auto first = test::ReadTraces(ReadFileText(Day("010")));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(IsoTime(first[0].start), "2016-01-10T23:59:59Z");
  EXPECT_EQ(first[0].samples, Count(0, 100)) << "no sample of the next day in the first";
  const auto second = test::ReadTraces(ReadFileText(Day("011")));
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(IsoTime(second[0].start), "2016-01-11T00:00:00Z");
  EXPECT_EQ(second[0].samples, Count(100, 150));
  // A record must not reach over midnight either. Its last sample lies size - 1 periods of 10000
  // microseconds after its start.
  for (const auto& record : test::ParseMseed(ReadFileText(Day("010")))) {
    EXPECT_LT(record.start + static_cast<std::int64_t>(record.samples.size() - 1) * 10000,
              TimeOf("160111000000"));
  }
  // Both day files are new, so the bytes written are their whole sizes added up.
  EXPECT_EQ(last.bytes, ReadFileText(Day("010")).size() + ReadFileText(Day("011")).size());
  // Each day file has its lock file beside it, which stays, empty.
  EXPECT_EQ(Folder(), (std::vector<std::string>{
                          ".XX.ST009..HHZ.D.2016.010.lock", ".XX.ST009..HHZ.D.2016.011.lock",
                          "XX.ST009..HHZ.D.2016.010", "XX.ST009..HHZ.D.2016.011"}));
  EXPECT_EQ(ReadFileText(dir / "out/2016/XX/ST009/HHZ.D/.XX.ST009..HHZ.D.2016.010.lock"), "");
}

// The later second comes first, so the second conversion has to put its records before those
// already there. One trace with the values 0 to 199 shows that the two seconds join without a gap
// or a repeat.
TEST_F(SdsArchiveTest, RecordFilesOfADayMergeInTimeOrderWhateverOrderTheyCome) {
  ASSERT_EQ(Convert("b.r01", OneChannel("160110080001", 100, 100)), Outcome::Converted);
  ASSERT_EQ(Convert("a.r01", OneChannel("160110080000", 0, 100)), Outcome::Converted)
      << (told.empty() ? "" : ProblemText(told.back()));
  const std::string merged = ReadFileText(Day("010"));
  const auto traces = test::ReadTraces(merged);
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(IsoTime(traces[0].start), "2016-01-10T08:00:00Z");
  EXPECT_EQ(traces[0].samples, Count(0, 200));

  // The other way round, into another archive: the same bytes.
  auto other = std::make_shared<SdsArchive>(dir / "out2", options, false, system);
  ASSERT_EQ(Convert("a.r01", OneChannel("160110080000", 0, 100), other), Outcome::Converted);
  ASSERT_EQ(Convert("b.r01", OneChannel("160110080001", 100, 100), other), Outcome::Converted);
  // The bytes themselves must agree, not just the samples. The comparison is made inside
  // EXPECT_TRUE, which does not print two binary files when they differ.
  EXPECT_TRUE(ReadFileText(dir / "out2/2016/XX/ST009/HHZ.D/XX.ST009..HHZ.D.2016.010") == merged);
}

// A conversion that brings nothing new must still succeed and name its day file, yet leave that
// file alone. Both the content and the calls are checked, since a rewrite with equal bytes would
// pass a comparison of content.
TEST_F(SdsArchiveTest, ARerunAndASecondBatchKeepEverySampleOnce) {
  ASSERT_EQ(Convert("a.r01", OneChannel("160110080000", 0, 300)), Outcome::Converted);
  const std::string once = ReadFileText(Day("010"));
  EXPECT_EQ(last.bytes, once.size());
  const std::int64_t modified = Modified(Day("010"));

  // Taken after the first conversion, so the checks below see only what the second one adds.
  const int writes = system.Count(Call::WriteAt), renames = system.Count(Call::Rename);
  ASSERT_EQ(Convert("a.r01", OneChannel("160110080000", 0, 300)), Outcome::Converted);
  EXPECT_TRUE(ReadFileText(Day("010")) == once);
  EXPECT_EQ(Modified(Day("010")), modified) << "nothing new: the day file is left as it is";
  EXPECT_EQ(system.Count(Call::WriteAt), writes) << "nothing is written";
  EXPECT_EQ(system.Count(Call::Rename), renames);
  EXPECT_EQ(last.bytes, 0u);
  EXPECT_EQ(outputs, std::vector<std::string>{Day("010")});

  // A later batch: a file that overlaps the first by a second, then one after a gap.
  auto later = std::make_shared<SdsArchive>(dir / "out", options, false, system);
  // The day holds 0 to 299, from 08:00:00 to just before 08:00:03. This file starts at 08:00:02
  // with the values 200 to 499: its first 100 samples equal the held ones, and the other 200 carry
  // on to 499.
  ASSERT_EQ(Convert("b.r01", OneChannel("160110080002", 200, 300), later), Outcome::Converted);
  ASSERT_EQ(Convert("c.r01", OneChannel("160110090000", 7, 10), later), Outcome::Converted);
  ASSERT_EQ(Convert("a.r01", OneChannel("160110080000", 0, 300), later), Outcome::Converted);
  const auto traces = test::ReadTraces(ReadFileText(Day("010")));
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_EQ(traces[0].samples, Count(0, 500));
  EXPECT_EQ(IsoTime(traces[1].start), "2016-01-10T09:00:00Z");
  EXPECT_EQ(traces[1].samples, Count(7, 10));
}

TEST_F(SdsArchiveTest, AConflictingOverlapIsRefusedAndNothingIsWrittenOver) {
  RecordFile three;
  three.Station("ST009").Stamps("160110080000").Channels(3);
  for (std::uint32_t i = 0; i < 50; ++i) three.Samples({i, 100 + i, 200 + i});
  ASSERT_EQ(Convert("a.r01", three.Data()), Outcome::Converted);
  ASSERT_EQ(outputs.size(), 3u);
  std::vector<std::string> before;
  std::vector<std::int64_t> modified;
  for (const std::string& output : outputs) {
    before.push_back(ReadFileText(output));
    modified.push_back(Modified(output));
  }

  // The same time with the second channel's samples changed, and more samples after them.
  RecordFile changed;
  changed.Station("ST009").Stamps("160110080000").Channels(3);
  // Sample 20 of the second channel is 1 in place of 120. At 100 Hz it lies 0.2 s after the start,
  // which is the time that the message has to name. The other two channels agree with the held
  // samples and bring 30 new ones each.
  for (std::uint32_t i = 0; i < 80; ++i) changed.Samples({i, i == 20 ? 1u : 100 + i, 200 + i});
  EXPECT_EQ(Convert("b.r01", changed.Data()), Outcome::NotWritten);
  EXPECT_EQ(last.cause, Cause::DayFileConflict);
  ASSERT_EQ(told.size(), 1u);
  const std::string hhn = dir / "out/2016/XX/ST009/HHN.D/XX.ST009..HHN.D.2016.010";
  EXPECT_EQ(ProblemText(told[0]), (dir / "in/b.r01") + " is not converted: its sample of HHN at " +
                                      "2016-01-10T08:00:00.200000Z differs from the one in " + hhn +
                                      ".");
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    EXPECT_TRUE(ReadFileText(outputs[i]) == before[i]) << outputs[i];
    EXPECT_EQ(Modified(outputs[i]), modified[i]) << outputs[i] << ": checked before any is written";
  }
}

TEST_F(SdsArchiveTest, RecordsOfOtherWritersStayByteForByteAndTheNewGoBetweenInTimeOrder) {
  // A day file as another program wrote it: 512-byte INT32 records of quality R with flags set,
  // then after a gap Steim-1 records stamped 2 ms late (a time tear), then 4096-byte Steim-2.
  const std::int64_t eight = TimeOf("160110080000");
  // 1000 samples at 100 Hz, so these records cover 08:00:00 to 08:00:10 and leave a gap of about
  // ten seconds before the next ones.
  const std::string int32 = LibmseedRecords("HHZ", eight, Count(5000, 1000), 512, DE_INT32, 'R', 4);
  const std::string steim1 = LibmseedRecords("HHZ", eight + 20 * kSecond + 2000, Count(6000, 1000),
                                             512, DE_STEIM1, 'R', 0x40);
  const std::string steim2 =
      LibmseedRecords("HHZ", eight + 60 * kSecond, Count(7000, 500), 4096, DE_STEIM2, 'D', 0);
  const std::string held = int32 + steim1 + steim2;
  test::WriteFileText(Day("010"), held);
  // Byte 36 of a miniSEED record's fixed header holds the activity flags.
  ASSERT_EQ(static_cast<unsigned char>(held[36]), 4u) << "the activity flags are set";

  // Ten seconds and a bit from 08:00:10 on, whose last samples differ from the torn ones: refused.
  // Then the ten seconds of the gap, which go between the INT32 and the Steim-1 records; the torn
  // seconds again, equal to the held samples within half a period, which add nothing; and a
  // second after the last record, which is appended.
  ASSERT_EQ(Convert("over.r01", OneChannel("160110080010", 9000, 1100)), Outcome::NotWritten);
  EXPECT_TRUE(ReadFileText(Day("010")) == held);
  ASSERT_EQ(Convert("gap.r01", OneChannel("160110080010", 9000, 1000)), Outcome::Converted);
  // The held samples lie 2 ms later than these, within the half period of 5 ms at 100 Hz, so they
  // are taken for the same samples and nothing is written.
  ASSERT_EQ(Convert("torn.r01", OneChannel("160110080020", 6000, 1000)), Outcome::Converted);
  EXPECT_EQ(last.bytes, 0u);
  ASSERT_EQ(Convert("end.r01", OneChannel("160110080105", 8000, 100)), Outcome::Converted);

  const std::string merged = ReadFileText(Day("010"));
  const std::vector<test::ReadRecord> records = test::ParseMseed(merged);
  std::size_t gapBytes = 0;
  for (const auto& record : records) {
    // The new records are those that start inside the gap. Their total length gives the place
    // where the untouched Steim-1 records must go on.
    if (record.start >= eight + 10 * kSecond && record.start < eight + 20 * kSecond) {
      gapBytes += static_cast<std::size_t>(record.length);
    }
  }
  EXPECT_GT(gapBytes, 0u);
  EXPECT_TRUE(merged.compare(0, int32.size(), int32) == 0) << "the INT32 records as they were";
  EXPECT_TRUE(
      merged.compare(int32.size() + gapBytes, steim1.size() + steim2.size(), steim1 + steim2) == 0)
      << "the Steim-1 and Steim-2 records as they were, after the gap's";
  // The last second, 100 samples, fits into a single record of the 512 bytes set in the options.
  EXPECT_EQ(merged.size(), held.size() + gapBytes + 512) << "one record appended at the end";
  std::int64_t previous = 0;
  for (const auto& record : records) {
    EXPECT_GE(record.start, previous) << "in time order";
    previous = record.start;
  }
  std::vector<std::int32_t> expected = Count(5000, 1000);
  for (const auto& more :
       {Count(9000, 1000), Count(6000, 1000), Count(7000, 500), Count(8000, 100)}) {
    expected.insert(expected.end(), more.begin(), more.end());
  }
  EXPECT_EQ(AllSamples(Day("010")), expected);
  // The held records with flags set are of quality R, and the appended one is of quality D.
  EXPECT_EQ(records.back().quality, 'D');
  EXPECT_EQ(records.back().start, eight + 65 * kSecond);
}

// Covers both ways a day file grows: in place at its end, where the half-written bytes must be
// taken off again, and through a temporary copy renamed over it, where the copy must go.
TEST_F(SdsArchiveTest, AFailureWhileADayFileIsWrittenLeavesTheOldOne) {
  const struct {
    Call call;
    int error;
    std::uint64_t allowed;
    // The old samples last from 08:00:00 to 08:00:03. New ones from 08:00:03 on follow them; three
    // seconds from 07:59:57 on end just where the old begin.
    const char* stamps;  // of the new file: after the old samples (appended) or before (spliced)
    const char* what;
  } cases[] = {
      {Call::WriteAt, ENOSPC, 100, "160110080003", "the disk fills in the middle of an append"},
      {Call::WriteAt, ENOSPC, 600, "160110075957", "the disk fills in the middle of a splice"},
      {Call::Rename, EIO, 0, "160110075957", "the splice's rename fails"},
  };
  ASSERT_EQ(Convert("a.r01", OneChannel("160110080000", 0, 300)), Outcome::Converted);
  const std::string old = ReadFileText(Day("010"));
  const std::vector<std::string> folder = Folder();
  for (const auto& c : cases) {
    // Convert adds to the list, so without this the count below would include the problems of
    // earlier cases.
    told.clear();
    system.Fail(c.call, c.error, "HHZ.D.2016.010", c.allowed, 1);
    EXPECT_EQ(Convert("b.r01", OneChannel(c.stamps, 1000, 300)), Outcome::WriteError) << c.what;
    EXPECT_EQ(last.records, 0u) << c.what << ": nothing counted";
    ASSERT_EQ(told.size(), 1u) << c.what;
    EXPECT_EQ(ProblemText(told[0]),
              "Cannot write " + Day("010") + ": " + platform::ErrorText(-c.error) + ".")
        << c.what;
    EXPECT_TRUE(ReadFileText(Day("010")) == old) << c.what;
    EXPECT_EQ(Folder(), folder) << c.what << ": no temporary is left";
  }
  // Each failure was spent by the conversion it was set for, so this one goes through, with the
  // day file still fit to be extended.
  ASSERT_EQ(Convert("b.r01", OneChannel("160110080003", 300, 300)), Outcome::Converted);
  EXPECT_EQ(AllSamples(Day("010")), Count(0, 600));
}

TEST_F(SdsArchiveTest, ADayFileThatCannotBeReadOrIsNoFileIsRefusedAndLeftAsItIs) {
  ASSERT_EQ(Convert("a.r01", OneChannel("160110080000", 0, 300)), Outcome::Converted);
  const std::string old = ReadFileText(Day("010"));
  // The slash in front makes the name match the day file but not its lock file, whose name begins
  // with a dot.
  system.Fail(Call::ReadAt, EIO, "/XX.ST009..HHZ.D.2016.010", 0, 1);
  EXPECT_EQ(Convert("b.r01", OneChannel("160110080003", 300, 300)), Outcome::ReadError);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(ProblemText(told[0]), "Cannot read " + Day("010") + ": Input/output error.");
  EXPECT_TRUE(ReadFileText(Day("010")) == old);

  // A folder where a day file's name is, and on POSIX a FIFO: not replaced by a day file.
  std::filesystem::create_directories(Day("011"));
  told.clear();
  EXPECT_EQ(Convert("c.r01", OneChannel("160111080000", 0, 10)), Outcome::NotWritten);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].cause, Cause::OutputCannotOpen);
  EXPECT_EQ(told[0].outputPath, Day("011"));
  // System errors are kept as negative errno values.
  EXPECT_EQ(told[0].error, -EISDIR);
  EXPECT_TRUE(std::filesystem::is_directory(Day("011")));
#ifndef _WIN32
  // Opening a FIFO plainly for reading waits until a writer comes, so a merge that did so would
  // hang here and not fail.
  ASSERT_EQ(::mkfifo(Day("012").c_str(), 0666), 0);
  told.clear();
  EXPECT_EQ(Convert("d.r01", OneChannel("160112080000", 0, 10)), Outcome::NotWritten);
  ASSERT_EQ(told.size(), 1u);
  // No errno value fits this case, so the platform layer has a code of its own, with its own text.
  EXPECT_EQ(told[0].error, platform::kNotRegularFile);
  EXPECT_EQ(platform::ErrorText(told[0].error), "Not a regular file");
  EXPECT_TRUE(std::filesystem::is_fifo(Day("012")));
#endif
}

TEST_F(SdsArchiveTest, WhatADeadRunLeftIsCleanedUpByTheNextRunThatLocksTheDayFile) {
  ASSERT_EQ(Convert("a.r01", OneChannel("160110080000", 0, 300)), Outcome::Converted);
  const std::string old = ReadFileText(Day("010"));
  // A run killed in the middle of an append (its length at the beginning noted in the lock file,
  // a record and a half written) and one killed in the middle of a splice (its temporary).
  platform::FileId id;
  ASSERT_EQ(platform::RealSystem().Identify(Day("010"), id), 0);
  const std::string lock = dir / "out/2016/XX/ST009/HHZ.D/.XX.ST009..HHZ.D.2016.010.lock";
  // The note names the file by device and inode and gives the length it had before the append,
  // which is the length to go back to.
  test::WriteFileText(lock, "append " + std::to_string(id.device) + " " + std::to_string(id.inode) +
                                " " + std::to_string(old.size()) + "\n");
  // 768 bytes are one record of 512 and half of another.
  test::WriteFileText(Day("010"), old + old.substr(0, 768));
  const std::string temporary = platform::TemporaryStem("XX.ST009..HHZ.D.2016.010", 4000000) + "3";
  test::WriteFileText(dir / ("out/2016/XX/ST009/HHZ.D/" + temporary), old.substr(0, 100));
  // Another output's temporary is none of this day file's.
  const std::string other = platform::TemporaryStem("XX.ST009..HHZ.D.2016.011", 4000000) + "4";
  test::WriteFileText(dir / ("out/2016/XX/ST009/HHZ.D/" + other), "");

  // The same record file again brings nothing new, so the day file can come back to its old bytes
  // only by the clean-up, which has to run even when there is nothing to merge.
  ASSERT_EQ(Convert("a.r01", OneChannel("160110080000", 0, 300)), Outcome::Converted);
  EXPECT_TRUE(ReadFileText(Day("010")) == old) << "the half-written append is cut off";
  EXPECT_EQ(ReadFileText(lock), "");
  EXPECT_EQ(Folder(), (std::vector<std::string>{".XX.ST009..HHZ.D.2016.010.lock", other,
                                                "XX.ST009..HHZ.D.2016.010"}));
}

// A program that appends records to the day file as slarchive does, holding it open with
// O_APPEND, when the merge reaches a given call.
class AppendingWriter {
 public:
  explicit AppendingWriter(const std::string& path) : m_path(path) {}
  void Append(const std::string& records) {
    // Goes past the test's system: a write through that one would run the very hooks from which
    // Append is called. It also takes no lock, so the merge's lock does not hold it off.
    platform::System& system = platform::RealSystem();
    const int fd = system.Open(m_path, O_WRONLY | O_APPEND);
    // A failed ASSERT leaves only this method; the test goes on and fails as well.
    ASSERT_GE(fd, 0);
    // At the end, where Windows' writes go only when told so.
    std::uint64_t end = 0;
    ASSERT_EQ(system.FileSize(fd, end), 0);
    ASSERT_EQ(platform::WriteFully(system, fd, records.data(), records.size(), end), 0);
    system.Close(fd);
  }

 private:
  std::string m_path;
};

TEST_F(SdsArchiveTest, AnotherProgramAppendingMeanwhileLosesNoRecord) {
  const std::int64_t eight = TimeOf("160110080000");
  test::WriteFileText(Day("010"),
                      LibmseedRecords("HHZ", eight, Count(0, 300), 512, DE_STEIM2, 'D', 0));
  AppendingWriter writer(Day("010"));
  std::string foreign[5];
  for (int i = 0; i < 5; ++i) {
    // Five records of one second each, ten seconds apart from 08:10:00 on, with the values 20000,
    // 20100 and so on, so each can be told apart in the result.
    foreign[i] = LibmseedRecords("HHZ", eight + (600 + 10 * i) * kSecond,
                                 Count(20000 + 100 * i, 100), 512, DE_STEIM2, 'D', 0);
  }
  // Shared by the hooks below: the index of the next foreign record, and so the number already
  // appended.
  int appended = 0;
  // Its record of 08:10 comes as a file of 08:05 is to be appended: the day file is read again,
  // and the file's records go in before that record, in time order.
  system.Before(Call::WriteAt, "HHZ.D.2016.010", [&] {
    if (appended == 0) writer.Append(foreign[appended++]);
  });
  ASSERT_EQ(Convert("a.r01", OneChannel("160110080500", 5000, 100)), Outcome::Converted);
  std::vector<std::int32_t> expected = Count(0, 300);
  for (const auto& more : {Count(5000, 100), Count(20000, 100)}) {
    expected.insert(expected.end(), more.begin(), more.end());
  }
  EXPECT_EQ(AllSamples(Day("010")), expected);

  // Its record of 08:10:10 comes while a file of 07:50 is spliced in before the others (as the
  // copy is made): the splice is made again with it.
  const std::string copy = "/.XX.ST009..HHZ.D.2016.010.tmp";
  int copies = 0;
  system.Before(Call::Open, copy, [&] {
    // Only the first copy is disturbed, so the second try finds the file at rest and succeeds.
    if (copies++ == 0) writer.Append(foreign[appended++]);
  });
  ASSERT_EQ(Convert("b.r01", OneChannel("160110075000", 7000, 100)), Outcome::Converted);
  expected = Count(7000, 100);
  for (const auto& more : {Count(0, 300), Count(5000, 100), Count(20000, 100), Count(20100, 100)}) {
    expected.insert(expected.end(), more.begin(), more.end());
  }
  EXPECT_EQ(AllSamples(Day("010")), expected);

  // Its records come during every copy: after three tries the record file is refused.
  system.Before(Call::Open, copy, [&] {
    if (appended < 5) writer.Append(foreign[appended++]);
  });
  const std::string before = ReadFileText(Day("010"));
  EXPECT_EQ(Convert("c.r01", OneChannel("160110074000", 9000, 100)), Outcome::NotWritten);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(ProblemText(told.back()),
            (dir / "in/c.r01") + " is not converted: " + Day("010") +
                " kept changing while it was merged (another program writes it).");
  EXPECT_EQ(appended, 5);
  // Each foreign record is appended whole at the end, so the file is its old bytes and then the
  // three in their order.
  EXPECT_TRUE(ReadFileText(Day("010")) == before + foreign[2] + foreign[3] + foreign[4])
      << "the other program's records kept, none of the refused file's";
}

// Collects what a batch reports. The files are converted on several threads, so the methods that
// store something take the mutex; the tests read the fields without it once the batch has
// returned.
class QuietHost : public BatchHost {
 public:
  void FileStarted(const std::string&) override {}
  void Message(const std::string& text) override {
    std::lock_guard lock(m_mutex);
    messages.push_back(text);
  }
  void FileEnded(const FileResult& result) override {
    std::lock_guard lock(m_mutex);
    outcomes.push_back(result.outcome);
    records.push_back(result.records);
    bySource[result.source] = result.outcome;
  }
  bool AskOverwrite(const std::string&) override { return false; }
  bool StopAsked() override { return false; }

  std::vector<std::string> messages;
  // Filled together with `records` under one lock, so the same index in both means the same file.
  // Where a certain file's outcome matters, `bySource` finds it by its path.
  std::vector<Outcome> outcomes;
  std::vector<std::uint64_t> records;
  std::map<std::string, Outcome> bySource;

 private:
  std::mutex m_mutex;
};

// Adds whole batches to the single conversions: a test can prepare a day file with Convert and
// then run a batch into the same folder.
class SdsBatchTest : public SdsArchiveTest {
 protected:
  // Runs a batch of record files already written below in/ into out/.
  BatchCounts RunBatch(const std::vector<std::string>& files, unsigned jobs, QuietHost& to,
                       bool sync = false) {
    ConverterState state;
    state.szSourcePath = dir / "in";
    state.szDestinationPath = dir / "out";
    state.vecFiles = files;
    BatchOptions batch;
    batch.jobs = jobs;
    batch.sync = sync;
    // The batch is given the format and the options, not the fixture's archive, so it finds
    // earlier work in the day files, as a separate run would.
    batch.format = {FormatId::SdsArchive, options};
    return RunParallelBatch(state, to, batch, system);
  }
  // Record files of one day, a second each, one after the other, converted by two jobs.
  BatchCounts RunTwoJobs(int files = 2) {
    std::vector<std::string> paths;
    for (int i = 0; i < files; ++i) {
      const std::string path = dir / ("in/f" + std::to_string(i) + ".r01");
      // The number is the last digit of the seconds, so `files` may be at most 10. Each file lasts
      // one second and starts its values at 100 * i, so together they count up without a break.
      const std::string stamps = "16011008000" + std::to_string(i);
      test::WriteFileBytes(path, OneChannel(stamps, 100 * i, 100));
      paths.push_back(path);
    }
    return RunBatch(paths, 2, host);
  }

  QuietHost host;
};

TEST_F(SdsBatchTest, TwoBatchesIntoOneDayFileAtOnceKeepEverySample) {
  // A day file from an earlier batch. One batch splices a file in before its records; just
  // before its rename, a second batch (another run) begins a file of the same day: it waits for
  // the first's lock and merges into what the first has renamed into place. Without the lock
  // the second would read the day file as it was and replace the first's.
  ASSERT_EQ(Convert("old.r01", OneChannel("160110090000", 1000, 100)), Outcome::Converted);
  test::WriteFileBytes(dir / "in/early.r01", OneChannel("160110080000", 0, 100));
  test::WriteFileBytes(dir / "in/late.r01", OneChannel("160110100000", 5000, 100));
  std::mutex mutex;
  std::condition_variable wake;
  bool renaming = false, secondLocking = false;
  std::thread second;
  QuietHost secondHost;
  system.Before(Call::Lock, ".XX.ST009..HHZ.D.2016.010.lock", [&] {
    std::lock_guard lock(mutex);
    // The first batch locks too, before it comes to its rename; that call must not be taken for
    // the second batch's.
    if (!renaming) return;
    secondLocking = true;
    wake.notify_all();
  });
  system.Before(Call::Rename, "/XX.ST009..HHZ.D.2016.010", [&] {
    // The second batch ends with a rename of its own or not, depending on how it merges; the check
    // keeps this hook from starting another batch then.
    if (second.joinable()) return;
    {
      // The mutex is given up before the wait below takes it again: a std::mutex locked twice by
      // one thread would block it for good.
      std::lock_guard lock(mutex);
      renaming = true;
    }
    second = std::thread([&] { RunBatch({dir / "in/late.r01"}, 1, secondHost); });
    std::unique_lock lock(mutex);
    // Holds the first batch before its rename until the second is about to ask for the lock. The
    // wait frees the mutex so that the lock hook can set the flag, and its limit makes a second
    // batch that never locks a failed check and not a hang.
    wake.wait_for(lock, std::chrono::seconds(10), [&] { return secondLocking; });
    renaming = false;
  });
  const BatchCounts counts = RunBatch({dir / "in/early.r01"}, 1, host);
  second.join();
  EXPECT_TRUE(secondLocking);
  EXPECT_EQ(counts.converted, 1u);
  EXPECT_EQ(secondHost.outcomes, std::vector<Outcome>{Outcome::Converted});
  // In time order: 08:00 from the first batch, 09:00 from the earlier one, 10:00 from the second.
  std::vector<std::int32_t> expected = Count(0, 100);
  for (const auto& more : {Count(1000, 100), Count(5000, 100)}) {
    expected.insert(expected.end(), more.begin(), more.end());
  }
  EXPECT_EQ(AllSamples(Day("010")), expected);
}

TEST_F(SdsBatchTest, ADayFileThatCannotBeWrittenEndsItsFileAndTheBatch) {
  ASSERT_EQ(Convert("old.r01", OneChannel("160110070000", 5, 10)), Outcome::Converted);
  const std::string old = ReadFileText(Day("010"));
  // Set without a number of times, unlike in the tests of single conversions: the disk stays full
  // for the whole batch.
  system.Fail(Call::WriteAt, ENOSPC, "HHZ.D.2016.010");
  const BatchCounts counts = RunTwoJobs();
  EXPECT_EQ(counts.converted, 0u);
  // With two jobs the second file may or may not have been reported, so only the first outcome is
  // checked; the single message below shows that the problem is told once.
  ASSERT_FALSE(host.outcomes.empty());
  EXPECT_EQ(host.outcomes[0], Outcome::WriteError);
  EXPECT_EQ(host.records[0], 0u) << "the totals count only what was written";
  EXPECT_EQ(host.messages,
            std::vector<std::string>{"Cannot write " + Day("010") + ": No space left on device."});
  EXPECT_TRUE(ReadFileText(Day("010")) == old);
  EXPECT_EQ(Folder(), (std::vector<std::string>{".XX.ST009..HHZ.D.2016.010.lock",
                                                "XX.ST009..HHZ.D.2016.010"}));
}

TEST_F(SdsBatchTest, AFileSystemWithoutLocksIsToldAndNothingIsWritten) {
  // Failures are given as positive numbers and come back negated, as errno values do, so the code
  // is negated here to arrive as kCannotLock.
  system.Fail(Call::Lock, -platform::kCannotLock);
  const BatchCounts counts = RunTwoJobs();
  EXPECT_EQ(counts.converted, 0u);
  EXPECT_EQ(host.messages, std::vector<std::string>{"Cannot write " + Day("010") +
                                                    ": The file system keeps no locks."});
  EXPECT_FALSE(test::FileExists(Day("010")));
  EXPECT_EQ(host.bySource[dir / "in/f0.r01"], Outcome::WriteError);
  EXPECT_EQ(host.bySource[dir / "in/f1.r01"], Outcome::NotReached) << "the batch stops";
}

TEST_F(SdsBatchTest, TheSyncFlushesEachDayFileBeforeItsRecordFileIsDone) {
  const int before = system.Count(Call::Sync);
  RunTwoJobs();
  ASSERT_EQ(host.outcomes, (std::vector<Outcome>{Outcome::Converted, Outcome::Converted}));
  EXPECT_EQ(system.Count(Call::Sync), before) << "without --sync";
  // The ninth hour of 10 January is appended to the day file that RunTwoJobs made; 11 January has
  // none yet. That gives one flush for the first file and two for the second.
  test::WriteFileBytes(dir / "in/g.r01", OneChannel("160110090000", 0, 10));
  test::WriteFileBytes(dir / "in/h.r01", OneChannel("160111090000", 0, 10));
  QuietHost synced;
  RunBatch({dir / "in/g.r01", dir / "in/h.r01"}, 1, synced, /*sync=*/true);
  // An append flushes the day file; a new day file is flushed, and so is its folder.
  EXPECT_EQ(system.Count(Call::Sync) - before, 3);
}

TEST_F(SdsBatchTest, FilesPackedAheadGiveTheRecordsOfFilesPackedInTheirTurn) {
  // Six files of a quarter of an hour, large enough to be packed ahead while the one before is
  // merged, the last crossing midnight.
  std::vector<std::string> files;
  for (int i = 0; i < 6; ++i) {
    const std::string path = dir / ("in/f" + std::to_string(i) + ".r01");
    char stamps[16];
    // The starts run from 22:30 for i = 0, through 22:45 and 23:00, to 23:45 for i = 5. 90000
    // samples last 900 s, just up to the next file's start; the last file's 100000 last 1000 s and
    // end 100 s into the next day.
    std::snprintf(stamps, sizeof stamps, "160110%02d%02d00", 22 + (i + 2) / 4, (i + 2) % 4 * 15);
    test::WriteFileBytes(path, OneChannel(stamps, 100000 * i, i < 5 ? 90000 : 100000));
    files.push_back(path);
  }
  int opens = 0;
  system.Before(Call::Open, "in/f3.r01", [&] { ++opens; });
  RunBatch(files, 4, host);
  EXPECT_EQ(host.outcomes, std::vector<Outcome>(6, Outcome::Converted));
  EXPECT_EQ(opens, 3) << "read for the plan, packed ahead, then converted";
  // The same files, each converted in its turn alone.
  auto alone = std::make_shared<SdsArchive>(dir / "alone", options, false, system);
  // The plain way to the same result, one file after the other on this thread, gives the bytes
  // that the parallel batch must match.
  for (int i = 0; i < 6; ++i) {
    Silent events;
    Converter converter(events, system);
    converter.SetBatch({.source = dir / "in", .destination = dir / "alone"},
                       SdsFormat::Factory(alone));
    ASSERT_EQ(converter.ConvertFile(files[static_cast<std::size_t>(i)]).outcome,
              Outcome::Converted);
  }
  EXPECT_TRUE(test::FileExists(Day("011")));
  for (const char* day : {"010", "011"}) {
    EXPECT_TRUE(
        ReadFileText(Day(day)) ==
        ReadFileText(dir / ("alone/2016/XX/ST009/HHZ.D/XX.ST009..HHZ.D.2016." + std::string(day))))
        << day;
  }
  // A rerun: nothing new, nothing written.
  const std::string before = ReadFileText(Day("010"));
  QuietHost again;
  RunBatch(files, 4, again);
  EXPECT_EQ(again.outcomes, std::vector<Outcome>(6, Outcome::Converted));
  // The records count the samples of each record file, not those added, so a rerun reports the
  // same numbers although it writes nothing.
  EXPECT_EQ(again.records, (std::vector<std::uint64_t>{90000, 90000, 90000, 90000, 90000, 100000}));
  EXPECT_TRUE(ReadFileText(Day("010")) == before);
}

TEST_F(SdsBatchTest, ConflictingFilesGiveOneArchiveWhateverTheJobs) {
  // Four pairs of files of one station, each pair at one time with other samples: the second
  // of each pair comes later in the list and is refused, whichever job meets it first.
  std::vector<std::string> files;
  // The outer loop makes the list hold the first files of all four pairs before any second one, so
  // the two files of a pair stand four places apart and may be worked on at the same time by
  // several jobs.
  for (const int second : {0, 1}) {
    for (int pair = 0; pair < 4; ++pair) {
      const std::string path =
          dir / ("in/p" + std::to_string(pair) + (second ? "b" : "a") + ".r01");
      char stamps[16];
      std::snprintf(stamps, sizeof stamps, "160110%02d0000", 8 + pair);
      // The second file's values are 500 higher at the same times, so its very first sample
      // conflicts. The pairs start an hour apart and do not touch each other.
      test::WriteFileBytes(path, OneChannel(stamps, 1000 * pair + 500 * second, 300));
      files.push_back(path);
    }
  }
  std::string reference;
  std::map<std::string, Outcome> refused;
  // One job sets the reference. The runs with two and eight jobs are repeated because the order in
  // which threads meet the files can change from run to run.
  for (const unsigned jobs : {1u, 2u, 8u, 2u, 8u, 2u, 8u}) {
    // Each round starts without day files; what a former round left would decide which files
    // conflict.
    std::filesystem::remove_all(dir / "out");
    QuietHost batch;
    RunBatch(files, jobs, batch);
    const std::string day = ReadFileText(Day("010"));
    if (reference.empty()) {
      reference = day;
      refused = batch.bySource;
    }
    EXPECT_TRUE(day == reference) << "-j " << jobs;
    EXPECT_EQ(batch.bySource, refused) << "-j " << jobs;
  }
  // The rounds only had to agree with each other; this checks that what they agree on is right.
  for (int pair = 0; pair < 4; ++pair) {
    EXPECT_EQ(refused[dir / ("in/p" + std::to_string(pair) + "a.r01")], Outcome::Converted);
    EXPECT_EQ(refused[dir / ("in/p" + std::to_string(pair) + "b.r01")], Outcome::NotWritten);
  }
}

}  // namespace
}  // namespace tidewell
