#include "batch/sds_archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "batch/messages.h"
#include "batch/parallel_batch.h"
#include "engine/stamp_time.h"
#include "tests/support/faulty_system.h"
#include "tests/support/mseed_reader.h"
#include "tests/support/record_file.h"

namespace tidewell {
namespace {

using test::Call;
using test::ReadFileText;
using test::RecordFile;

constexpr std::int64_t kSecond = kMicroseconds;

std::int64_t TimeOf(const std::string& twelveChars) {
  const auto bytes = RecordFile().Stamps(twelveChars).Data();
  return StampTime(ExamineRecordFile(bytes, bytes.size()).stamps).micros;
}

// Runs written as "START:S1,S2 START:S3", START in seconds.
std::vector<SampleRun> Runs(const std::string& text) {
  std::vector<SampleRun> runs;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t colon = text.find(':', at);
    const std::size_t end = std::min(text.find(' ', at), text.size());
    SampleRun run;
    run.start = std::llround(std::stod(text.substr(at, colon - at)) * kSecond);
    for (std::size_t from = colon + 1; from < end;) {
      const std::size_t comma = std::min(text.find(',', from), end);
      run.samples.push_back(std::stoi(text.substr(from, comma - from)));
      from = comma + 1;
    }
    runs.push_back(run);
    at = end + 1;
  }
  return runs;
}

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

TEST(MergeRunsTest, EverySampleOnceInTimeOrderOrAConflictThatChangesNothing) {
  const struct {
    const char* what;
    const char* runs;
    const char* added;
    MergeResult result;
    const char* after;
    std::int64_t conflict;
  } cases[] = {
      {"after a gap", "0:1,2,3", "10:7", MergeResult::Added, "0:1,2,3 10:7", 0},
      {"right after", "0:1,2,3", "3:4,5", MergeResult::Added, "0:1,2,3,4,5", 0},
      {"overlapping and equal", "0:1,2,3", "2:3,4", MergeResult::Added, "0:1,2,3,4", 0},
      {"all there already", "0:1,2,3", "1:2", MergeResult::Nothing, "0:1,2,3", 0},
      {"before", "5:1,2", "0:9", MergeResult::Added, "0:9 5:1,2", 0},
      {"before and into", "5:1,2", "3:8,9,1", MergeResult::Added, "3:8,9,1,2", 0},
      {"filling a gap", "0:1 2:3", "1:2", MergeResult::Added, "0:1,2,3", 0},
      {"off the grid by less than half", "0:1,2", "1.4:2,3", MergeResult::Added, "0:1,2,3", 0},
      {"into an empty day", "", "4:5", MergeResult::Added, "4:5", 0},
      {"a different sample", "0:1,2,3", "1:2,9", MergeResult::Conflict, "0:1,2,3", 2 * kSecond},
  };
  for (const auto& c : cases) {
    std::vector<SampleRun> runs = Runs(c.runs);
    std::int64_t conflict = 0;
    EXPECT_EQ(MergeRuns(runs, Runs(c.added)[0], 1.0, conflict), c.result) << c.what;
    EXPECT_EQ(Text(runs), c.after) << c.what;
    EXPECT_EQ(conflict, c.conflict) << c.what;
  }
}

TEST(SdsDayFileTest, SamplesBeforeMidnightAndTheDayFilesName) {
  const std::int64_t midnight = TimeOf("160111000000");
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
  EXPECT_EQ(SdsDayFile({"XX", "ST009", "", "HHZ"}, TimeOf("160110000000")),
            test::Native("2016/XX/ST009/HHZ.D/XX.ST009..HHZ.D.2016.010"));
  EXPECT_EQ(SdsDayFile({"AB", "S1", "00", "EHE"}, TimeOf("161231000000")),
            test::Native("2016/AB/S1/EHE.D/AB.S1.00.EHE.D.2016.366"));
}

// A conversion's host that asks nothing.
class Silent : public ConversionEvents {
 public:
  void OutputFolder(const std::string&) override {}
  bool AskOverwrite(const std::string&) override { return false; }
};

std::vector<std::uint8_t> OneChannel(const std::string& stamps, std::int32_t first,
                                     std::size_t count) {
  RecordFile file;
  file.Station("ST009").Stamps(stamps).Channels(1);
  for (std::size_t i = 0; i < count; ++i) {
    file.Samples({static_cast<std::uint32_t>(first + static_cast<std::int32_t>(i))});
  }
  return file.Data();
}

std::vector<std::int32_t> Count(std::int32_t first, std::size_t count) {
  std::vector<std::int32_t> samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = first + static_cast<std::int32_t>(i);
  return samples;
}

class SdsArchiveTest : public ::testing::Test {
 protected:
  SdsArchiveTest() {
    options->sampleRate = 100;
    options->recordLength = 512;
  }

  // Converts one record file into an archive and writes its day files.
  Outcome Convert(const std::string& name, const std::vector<std::uint8_t>& bytes,
                  const std::shared_ptr<SdsArchive>& into) {
    const std::string path = dir / ("in/" + name);
    test::WriteFileBytes(path, bytes);
    Silent events;
    Converter converter(events, system);
    converter.SetBatch({.source = dir / "in", .destination = dir / "out"},
                       SdsFormat::Factory(into));
    last = converter.ConvertFile(path);
    if (last.problem) told.push_back(*last.problem);
    outputs = last.outputs;
    written = into->Flush();
    return last.outcome;
  }
  Outcome Convert(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    return Convert(name, bytes, archive);
  }
  std::string Day(const std::string& file) const {
    return dir / ("out/2016/XX/ST009/HHZ.D/XX.ST009..HHZ.D.2016." + file);
  }

  test::TempDir dir;
  test::FaultySystem system;
  std::shared_ptr<MseedOptions> options = std::make_shared<MseedOptions>();
  std::shared_ptr<SdsArchive> archive =
      std::make_shared<SdsArchive>(dir / "out", options, false, system);
  std::vector<Problem> told;
  FileResult last;
  std::vector<std::string> outputs;
  DayFilesWritten written;
};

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
  for (const auto& record : test::ParseMseed(ReadFileText(Day("010")))) {
    EXPECT_LT(record.start + static_cast<std::int64_t>(record.samples.size() - 1) * 10000,
              TimeOf("160111000000"));
  }
}

TEST_F(SdsArchiveTest, RecordFilesOfADayMergeInTimeOrderWhateverOrderTheyCome) {
  ASSERT_EQ(Convert("b.r01", OneChannel("160110080001", 100, 100)), Outcome::Converted);
  ASSERT_EQ(Convert("a.r01", OneChannel("160110080000", 0, 100)), Outcome::Converted);
  const std::string merged = ReadFileText(Day("010"));
  const auto traces = test::ReadTraces(merged);
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(IsoTime(traces[0].start), "2016-01-10T08:00:00Z");
  EXPECT_EQ(traces[0].samples, Count(0, 200));

  // The other way round, into another archive that writes its day files after every file: the
  // same bytes.
  auto other = std::make_shared<SdsArchive>(dir / "out2", options, false, system);
  other->SetBudget(1);
  ASSERT_EQ(Convert("a.r01", OneChannel("160110080000", 0, 100), other), Outcome::Converted);
  ASSERT_EQ(Convert("b.r01", OneChannel("160110080001", 100, 100), other), Outcome::Converted);
  EXPECT_TRUE(ReadFileText(dir / "out2/2016/XX/ST009/HHZ.D/XX.ST009..HHZ.D.2016.010") == merged);
}

TEST_F(SdsArchiveTest, ARerunAndASecondBatchKeepEverySampleOnce) {
  ASSERT_EQ(Convert("a.r01", OneChannel("160110080000", 0, 300)), Outcome::Converted);
  const std::string once = ReadFileText(Day("010"));
  EXPECT_EQ(written.bytes, once.size());
  EXPECT_EQ(written.written, std::vector<std::string>{Day("010")});

  ASSERT_EQ(Convert("a.r01", OneChannel("160110080000", 0, 300)), Outcome::Converted);
  EXPECT_TRUE(ReadFileText(Day("010")) == once);
  EXPECT_EQ(written.written, std::vector<std::string>{})
      << "nothing new: the day file is left as it is";
  EXPECT_EQ(outputs, std::vector<std::string>{Day("010")});

  // A later batch: a file that overlaps the first by a second, then one after a gap.
  auto later = std::make_shared<SdsArchive>(dir / "out", options, false, system);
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
  for (const std::string& output : outputs) before.push_back(ReadFileText(output));

  // The same time with the second channel's samples changed, and more samples after them.
  RecordFile changed;
  changed.Station("ST009").Stamps("160110080000").Channels(3);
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
  }
}

TEST_F(SdsArchiveTest, AFailureWhileADayFileIsRewrittenLeavesTheOldOne) {
  const struct {
    Call call;
    int error;
    std::uint64_t allowed;
    const char* what;
  } cases[] = {
      {Call::WriteAt, ENOSPC, 100, "the disk fills in the middle"},
      {Call::Rename, EIO, 0, "the rename fails"},
  };
  ASSERT_EQ(Convert("a.r01", OneChannel("160110080000", 0, 300)), Outcome::Converted);
  const std::string old = ReadFileText(Day("010"));
  for (const auto& c : cases) {
    told.clear();
    system.Fail(c.call, c.error, "HHZ.D.2016.010", c.allowed, 1);
    EXPECT_EQ(Convert("b.r01", OneChannel("160110080003", 300, 300)), Outcome::Converted)
        << c.what << ": merged, to be written";
    EXPECT_EQ(written.failed, (std::vector<std::pair<std::string, int>>{{Day("010"), -c.error}}))
        << c.what;
    EXPECT_EQ(written.written, std::vector<std::string>{}) << c.what;
    EXPECT_TRUE(ReadFileText(Day("010")) == old) << c.what;
    EXPECT_EQ(test::ListTree(dir / "out/2016/XX/ST009/HHZ.D"),
              std::vector<std::string>{"XX.ST009..HHZ.D.2016.010"})
        << c.what << ": no temporary is left";
  }
  ASSERT_EQ(Convert("b.r01", OneChannel("160110080003", 300, 300)), Outcome::Converted);
  EXPECT_EQ(test::ReadTraces(ReadFileText(Day("010")))[0].samples, Count(0, 600));
}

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
  }
  bool AskOverwrite(const std::string&) override { return false; }
  bool StopAsked() override { return false; }

  std::vector<std::string> messages;
  std::vector<Outcome> outcomes;

 private:
  std::mutex m_mutex;
};

class SdsBatchTest : public SdsArchiveTest {
 protected:
  // Record files of one day, a second each, one after the other, converted by two jobs: the
  // first job takes f0, the second f1 and then f2.
  BatchCounts RunTwoJobs(int files = 2) {
    ConverterState state;
    state.szSourcePath = dir / "in";
    state.szDestinationPath = dir / "out";
    for (int i = 0; i < files; ++i) {
      const std::string path = dir / ("in/f" + std::to_string(i) + ".r01");
      const std::string stamps = "16011008000" + std::to_string(i);
      test::WriteFileBytes(path, OneChannel(stamps, 100 * i, 100));
      state.vecFiles.push_back(path);
    }
    BatchOptions batch;
    batch.jobs = 2;
    batch.format = {FormatId::SdsArchive, options};
    return RunParallelBatch(state, host, batch, system);
  }

  QuietHost host;
};

TEST_F(SdsBatchTest, TwoJobsOnFilesOfOneDayGiveOneDayFileWithBoth) {
  // A day file from an earlier batch. The job converting f0 reads it first: the other job
  // begins f1 only then. The first waits, once it has read the day file, until the other has
  // merged f1 and begun f2, which it can only while nothing keeps two jobs from one day file at
  // once (what f0's job read would then stand for the day without f1). Each wait gives up after
  // two seconds.
  ASSERT_EQ(Convert("old.r01", OneChannel("160110075959", 1000, 100)), Outcome::Converted);
  std::mutex mutex;
  std::condition_variable wake;
  std::thread::id first;
  bool firstHasRead = false;
  bool secondGoesOn = false;
  const auto waitFor = [&](std::unique_lock<std::mutex>& lock, const bool& flag) {
    wake.wait_for(lock, std::chrono::seconds(2), [&] { return flag; });
  };
  system.Before(Call::Open, "f0.r01", [&] {
    std::lock_guard lock(mutex);
    first = std::this_thread::get_id();
  });
  system.Before(Call::Open, "f1.r01", [&] {
    std::unique_lock lock(mutex);
    waitFor(lock, firstHasRead);
  });
  system.Before(Call::Open, "f2.r01", [&] {
    std::lock_guard lock(mutex);
    secondGoesOn = true;
    wake.notify_all();
  });
  system.Before(Call::Close, "XX.ST009..HHZ.D.2016.010", [&] {
    std::unique_lock lock(mutex);
    if (std::this_thread::get_id() != first) return;
    firstHasRead = true;
    wake.notify_all();
    waitFor(lock, secondGoesOn);
  });
  const BatchCounts counts = RunTwoJobs(3);
  EXPECT_EQ(counts.converted, 3u);
  EXPECT_EQ(host.messages, std::vector<std::string>{});
  const auto traces = test::ReadTraces(ReadFileText(Day("010")));
  ASSERT_EQ(traces.size(), 1u);
  std::vector<std::int32_t> expected = Count(1000, 100);
  for (const std::int32_t sample : Count(0, 300)) expected.push_back(sample);
  EXPECT_EQ(traces[0].samples, expected);
}

TEST_F(SdsBatchTest, ADayFileThatCannotBeWrittenFailsEveryFileItHolds) {
  ASSERT_EQ(Convert("old.r01", OneChannel("160110070000", 5, 10)), Outcome::Converted);
  const std::string old = ReadFileText(Day("010"));
  system.Fail(Call::Rename, ENOSPC, "HHZ.D.2016.010");
  const BatchCounts counts = RunTwoJobs();
  EXPECT_EQ(counts.converted, 0u);
  EXPECT_EQ(host.outcomes, (std::vector<Outcome>{Outcome::WriteError, Outcome::WriteError}));
  EXPECT_EQ(host.messages,
            std::vector<std::string>{"Cannot write " + Day("010") + ": No space left on device."});
  EXPECT_TRUE(ReadFileText(Day("010")) == old);
  EXPECT_EQ(test::ListTree(dir / "out/2016/XX/ST009/HHZ.D"),
            std::vector<std::string>{"XX.ST009..HHZ.D.2016.010"});
}

}  // namespace
}  // namespace tidewell
