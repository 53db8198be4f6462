/*
 * Runs whole batches on files in a temporary folder and checks what must hold for every number of
 * jobs: each file ends exactly once, no partial output stays, and a shared output name goes to the
 * first file in the list. RecordingHost logs the calls of all jobs under one mutex and answers the
 * overwrite question. FaultySystem fills the disk or lets a second run in before a rename. The
 * tests compare the host's log, the returned counts and the files on disk.
 */
#include "batch/parallel_batch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>

#include "tests/support/faulty_system.h"
#include "tests/support/record_file.h"

namespace tidewell {
namespace {

using test::Call;
using test::RecordFile;

// A host that records every call in order and answers questions from a list.
class RecordingHost : public BatchHost {
 public:
  void FileStarted(const std::string& path) override {
    std::lock_guard lock(m_mutex);
    events.push_back("start " + path);
    // Once a No or a write error has been seen, no further file may start. The flags are set and
    // read under one lock, so a start that comes even just after the ending call is counted.
    if (answeredNo || endedWithWriteError) ++startedAfterTheEnd;
  }
  void Message(const std::string& text) override {
    std::lock_guard lock(m_mutex);
    messages.push_back(text);
  }
  void FileEnded(const FileResult& result) override {
    std::lock_guard lock(m_mutex);
    // Keeps a list for each source instead of one result, so that a file ended twice can be
    // noticed.
    ended[result.source].push_back(result);
    endedWithWriteError |= result.outcome == Outcome::WriteError;
  }
  bool AskOverwrite(const std::string& outputPath) override {
    std::lock_guard lock(m_mutex);
    questions.push_back(outputPath);
    // With no answer prepared the host says No. A test that wants a Yes must fill answers first,
    // and each question uses up one.
    const OverwriteAnswer answer = answers.empty() ? OverwriteAnswer::No : answers.front();
    if (!answers.empty()) answers.pop_front();
    answeredNo |= answer == OverwriteAnswer::No;
    return answer == OverwriteAnswer::Yes;
  }
  bool StopAsked() override {
    std::lock_guard lock(m_mutex);
    // A negative limit never stops the batch. Otherwise the stop is asked for from the moment that
    // many files have started.
    return stopAfterStarts >= 0 && static_cast<int>(events.size()) >= stopAfterStarts;
  }

  // Takes no lock, so it is for use after the run has returned, when no job changes ended any
  // more.
  std::size_t Count(Outcome outcome) const {
    std::size_t count = 0;
    for (const auto& [source, results] : ended) {
      for (const auto& result : results) count += result.outcome == outcome;
    }
    return count;
  }

  std::vector<std::string> events;
  std::vector<std::string> messages;
  std::vector<std::string> questions;  // the outputs the overwrite question was about
  std::map<std::string, std::vector<FileResult>> ended;
  std::deque<OverwriteAnswer> answers;
  int stopAfterStarts = -1;
  int startedAfterTheEnd = 0;
  bool answeredNo = false;
  bool endedWithWriteError = false;

 private:
  // Guards the public members above while jobs run; the tests read them directly, but only once
  // the run is over.
  std::mutex m_mutex;
};

class ParallelBatchTest : public ::testing::Test {
 protected:
  // Puts count record files below in/, in a few folders, each with an output name of its own.
  void MakeFiles(int count, std::size_t samples = 30) {
    // File 5 becomes in/d1/f5.r15 with station S5 and 1 + 5 % 3 = 3 channels. The sample bytes
    // depend on i too, so an output written from the wrong file would differ.
    for (int i = 0; i < count; ++i) {
      RecordFile file;
      std::string station = "S";  // built in two steps: GCC 12 misreads "S" + to_string
      station += std::to_string(i);
      file.Station(station).Channels(static_cast<std::uint8_t>(1 + i % 3));
      std::vector<std::uint8_t> bytes = file.Data();
      for (std::size_t s = 0; s < samples * 3; ++s)
        bytes.push_back(static_cast<std::uint8_t>(s * 7 + static_cast<std::size_t>(i)));
      const std::string source =
          dir / ("in/d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".r15");
      test::WriteFileBytes(source, bytes);
      state.vecFiles.push_back(source);
      // Kept so that the expected text can be computed from the same bytes.
      inputs[source] = bytes;
    }
    state.szSourcePath = dir / "in";
    state.szDestinationPath = dir / "out";
  }

  // The folder follows the source's and the name comes from the record: file 5 gives
  // out/d1/S5_150327_080509.A27. MakeFiles sets no time, so the station alone tells the names
  // apart.
  std::string Output(int i) const {
    return dir /
           ("out/d" + std::to_string(i % 4) + "/S" + std::to_string(i) + "_150327_080509.A27");
  }

  // Clears neither state nor host; a test that runs twice must empty what it compares.
  BatchCounts Run(unsigned jobs, bool keepExisting = false) {
    BatchOptions options;
    options.jobs = jobs;
    options.keepExisting = keepExisting;
    return RunParallelBatch(state, host, options, system);
  }

  // Every file ended exactly once; outputs are complete and no temporary is left.
  void ExpectEveryFileEndedOnceAndNothingPartial(std::size_t converted) {
    // Files that were never started count as well: the host must hear of each of them as
    // NotReached. This check has to come before the loop below, whose operator[] would add an
    // entry for a missing file.
    EXPECT_EQ(host.ended.size(), state.vecFiles.size());
    for (const auto& [source, results] : host.ended) EXPECT_EQ(results.size(), 1u) << source;
    std::size_t complete = 0;
    for (const std::string& file : test::ListTree(dir / "out")) {
      const std::size_t slash = file.find_last_of('/');
      // Temporaries have names that begin with a dot. In a path without a slash the name starts at
      // 0.
      EXPECT_NE(file[slash == std::string::npos ? 0 : slash + 1], '.')
          << "temporary left: " << file;
    }
    // The position in vecFiles is taken as the number MakeFiles gave the file, since Output(i) is
    // built from it. The check doesn't fit a list into which other files were inserted.
    for (std::size_t i = 0; i < state.vecFiles.size(); ++i) {
      const auto& results = host.ended[state.vecFiles[i]];
      if (results.empty() || results[0].outcome != Outcome::Converted) continue;
      EXPECT_EQ(test::ReadFileText(Output(static_cast<int>(i))),
                test::ReferenceText(inputs[state.vecFiles[i]]));
      EXPECT_EQ(results[0].output, Output(static_cast<int>(i)));
      EXPECT_EQ(results[0].bytes, test::ReferenceText(inputs[state.vecFiles[i]]).size());
      ++complete;
    }
    // Three counts must agree: the outputs compared on disk, the results the host received and the
    // number kept in the state.
    EXPECT_EQ(complete, converted);
    EXPECT_EQ(host.Count(Outcome::Converted), converted);
    EXPECT_EQ(static_cast<std::size_t>(state.nFilesConverted), converted);
  }

  test::TempDir dir;
  ConverterState state;
  RecordingHost host;
  test::FaultySystem system;
  std::map<std::string, std::vector<std::uint8_t>> inputs;
};

TEST_F(ParallelBatchTest, ConvertsEveryFileWithEachCountOfJobs) {
  MakeFiles(24);
  // 64 jobs are more than there are files, which must do no harm. One state serves all four runs,
  // so its count of converted files must start again with each run.
  for (const unsigned jobs : {1u, 3u, 8u, 64u}) {
    host.ended.clear();
    host.events.clear();
    // Outputs left by the previous pass would bring up the overwrite question.
    std::filesystem::remove_all(dir / "out");
    const BatchCounts counts = Run(jobs);
    EXPECT_EQ(counts.converted, 24u) << jobs;
    EXPECT_EQ(counts.handled, 24u) << jobs;
    ExpectEveryFileEndedOnceAndNothingPartial(24);
    EXPECT_TRUE(host.questions.empty());
  }
}

TEST_F(ParallelBatchTest, OneJobKeepsTheListsOrder) {
  MakeFiles(12);
  // Only a single job gives a fixed order of starts; with more it depends on timing.
  Run(1);
  std::vector<std::string> expected;
  for (const auto& file : state.vecFiles) expected.push_back("start " + file);
  EXPECT_EQ(host.events, expected);
}

TEST_F(ParallelBatchTest, NoToTheQuestionLetsFilesUnderWayFinishAndStartsNoNewOne) {
  MakeFiles(40);
  // Files 9 to 11 are neighbours in the list, so several of the four jobs can meet an existing
  // output at nearly the same time. No answer is prepared, so the host says No.
  for (const int i : {9, 10, 11, 25, 33}) test::WriteFileText(Output(i), "old");
  const BatchCounts counts = Run(4);
  ASSERT_EQ(host.questions.size(), 1u) << "asked once, the others waited for its answer";
  EXPECT_EQ(host.startedAfterTheEnd, 0);
  EXPECT_TRUE(state.bStop);
  EXPECT_LT(counts.converted, 40u);
  EXPECT_GE(host.Count(Outcome::NotWritten), 1u);
  // Every file is either handled or reported as not reached; how many of each depends on timing,
  // so the sum is checked and not fixed numbers.
  EXPECT_EQ(host.Count(Outcome::NotReached), 40 - counts.handled);
  EXPECT_EQ(counts.handled + host.Count(Outcome::NotReached), 40u);
  for (const int i : {9, 10, 11, 25, 33}) EXPECT_EQ(test::ReadFileText(Output(i)), "old");
  std::filesystem::remove(Output(9));  // the files kept are not this run's
  std::filesystem::remove(Output(10));
  std::filesystem::remove(Output(11));
  std::filesystem::remove(Output(25));
  std::filesystem::remove(Output(33));
  ExpectEveryFileEndedOnceAndNothingPartial(counts.converted);
  // With the old files removed, the folder may hold nothing but this run's converted outputs.
  EXPECT_EQ(test::ListTree(dir / "out").size(), counts.converted);
}

TEST_F(ParallelBatchTest, YesToTheQuestionIsAskedOnceAndHoldsForEveryJob) {
  MakeFiles(20);
  // Every output exists already, so each job needs the answer; a single prepared Yes must be
  // enough for them all.
  for (int i = 0; i < 20; ++i) test::WriteFileText(Output(i), "old");
  host.answers = {OverwriteAnswer::Yes};
  const BatchCounts counts = Run(4);
  EXPECT_EQ(host.questions.size(), 1u);
  EXPECT_EQ(counts.converted, 20u);
  EXPECT_EQ(state.nOverwriteAnswer, OverwriteAnswer::Yes);
  ExpectEveryFileEndedOnceAndNothingPartial(20);
}

TEST_F(ParallelBatchTest, DiskFullHalfWayEndsTheBatchWithNothingPartial) {
  // With 3000 samples the texts are long enough for the limit below, 10 * 3000 * 20 = 600,000
  // bytes, to be reached part of the way through the forty files.
  MakeFiles(40, 3000);
  // Room for about a quarter of the texts, then every write fails.
  system.Fail(Call::WriteAt, ENOSPC, "/out/", 10 * 3000 * 20);
  const BatchCounts counts = Run(4);
  // Several jobs may be writing when the space runs out, so more than one file can end this way.
  EXPECT_GE(host.Count(Outcome::WriteError), 1u);
  EXPECT_EQ(host.startedAfterTheEnd, 0);
  // Some texts fit before the limit, but which ones depends on timing; hence bounds instead of a
  // number.
  EXPECT_GT(counts.converted, 0u);
  EXPECT_LT(counts.converted, 40u);
  EXPECT_EQ(host.Count(Outcome::NotReached), 40 - counts.handled);
  ASSERT_FALSE(host.messages.empty());
  EXPECT_NE(host.messages[0].find("No space left on device"), std::string::npos);
  ExpectEveryFileEndedOnceAndNothingPartial(counts.converted);
  EXPECT_EQ(test::ListTree(dir / "out").size(), counts.converted);
}

TEST_F(ParallelBatchTest, StopLetsFilesUnderWayFinish) {
  MakeFiles(40);
  host.stopAfterStarts = 10;
  const BatchCounts counts = Run(4);
  // Exactly ten, though four jobs run. Asking for a stop and starting a file must be one step
  // across the jobs: otherwise two jobs could both ask after nine starts and both go on, which
  // makes eleven.
  EXPECT_EQ(host.events.size(), 10u);
  EXPECT_EQ(counts.handled, 10u) << "each file started is finished";
  EXPECT_EQ(counts.converted, 10u);
  EXPECT_EQ(host.Count(Outcome::NotReached), 30u);
  ExpectEveryFileEndedOnceAndNothingPartial(10);
}

TEST_F(ParallelBatchTest, KeepingExistingOutputsAsksNothingAndRemovesOnlyStaleTemporaries) {
  MakeFiles(12);
  for (const int i : {2, 7}) test::WriteFileText(Output(i), "old");
  // A run killed while writing output 3 left its temporary; another file's stays.
  // A process number that no system gives: the run that left it has surely ended.
  const std::string stale = dir / "out/d3/.S3_150327_080509.A27.tmp4999999-17";
  const std::string other = dir / "out/d3/.S3_150327_080509.A27.tmpfoo";
  test::WriteFileText(stale, "half");
  test::WriteFileText(other, "mine");
  const BatchCounts counts = Run(3, true);
  EXPECT_TRUE(host.questions.empty());
  EXPECT_EQ(counts.kept, 2u);
  EXPECT_EQ(counts.converted, 10u);
  EXPECT_EQ(host.Count(Outcome::Kept), 2u);
  // A kept file's result still names the output that was there.
  EXPECT_EQ(host.ended[state.vecFiles[2]][0].output, Output(2));
  EXPECT_EQ(test::ReadFileText(Output(2)), "old");
  // The rest of the killed run has the form of a temporary, with a process number that is not in
  // use, and is removed. The name ending in tmpfoo has no such number, so it is left alone.
  EXPECT_FALSE(test::FileExists(stale));
  EXPECT_EQ(test::ReadFileText(other), "mine");
}

TEST_F(ParallelBatchTest, TwoFilesOfOneOutputNeverReplaceEachOtherAcrossJobs) {
  MakeFiles(16);
  // A second record file in d3 with the station of file 3: the same output name.
  auto twin = RecordFile().Station("S3").Channels(2).Samples({9, 9, 9, 9}).Data();
  const std::string twinPath = dir / "in/d3/twin.r15";
  test::WriteFileBytes(twinPath, twin);
  // Position 11 is behind file 3, so file 3 stays first in the list and must get the name. The
  // files from 11 on move up by one, so their positions no longer match Output.
  state.vecFiles.insert(state.vecFiles.begin() + 11, twinPath);
  inputs[twinPath] = twin;
  const BatchCounts counts = Run(4);
  EXPECT_EQ(counts.converted, 16u);
  // A reference into a std::map stays good when the next operator[] adds an entry.
  const auto& first = host.ended[state.vecFiles[3]];
  const auto& second = host.ended[twinPath];
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(first[0].outcome, Outcome::Converted) << "the first of the list writes the name";
  EXPECT_EQ(second[0].outcome, Outcome::NotWritten);
  EXPECT_NE(second[0].message.find("gives the same name"), std::string::npos) << second[0].message;
  EXPECT_EQ(test::ReadFileText(Output(3)), test::ReferenceText(inputs[state.vecFiles[3]]));
}

// A complete hourly file and a truncated copy of it in one folder give one output name: the first
// in the list has it, whatever the number of jobs and whichever is done first, and the results
// are the same.
TEST_F(ParallelBatchTest, TheFirstInTheListHasASharedNameWhateverTheJobs) {
  const std::vector<std::uint8_t> complete = RecordFile().Channels(3).VariedSamples(600000).Data();
  // The cut copy keeps the start of the file and so the output name, but has far less to convert.
  // With several jobs it can be ready first even when it is second in the list.
  const std::vector<std::uint8_t> truncated(complete.begin(), complete.begin() + 35035);
  state.szSourcePath = dir / "in";
  state.szDestinationPath = dir / "out";
  const std::string output = dir / "out/site/ST001_150327_080509.A27";
  for (const bool completeFirst : {true, false}) {
    const std::string first = dir / "in/site/a.r15";
    const std::string second = dir / "in/site/b.r15";
    test::WriteFileBytes(first, completeFirst ? complete : truncated);
    test::WriteFileBytes(second, completeFirst ? truncated : complete);
    state.vecFiles = {first, second};
    // Emptied for each order of the two files, since the results differ between the orders.
    std::vector<std::tuple<std::string, Outcome, std::string, std::uint64_t>> expected;
    // One job comes first and sets the results that the others must match. 2 and 8 are repeated
    // because an error of timing may not show in a single run.
    for (const unsigned jobs : {1u, 2u, 8u, 2u, 8u, 2u}) {
      const std::string what = std::string(completeFirst ? "complete" : "truncated") +
                               " first, -j " + std::to_string(jobs);
      std::filesystem::remove_all(dir / "out");
      // Each run has its own host, so that messages and results don't add up over the runs.
      RecordingHost run;
      BatchOptions options;
      options.jobs = jobs;
      const BatchCounts counts = RunParallelBatch(state, run, options, system);
      EXPECT_EQ(counts.converted, 1u) << what;
      EXPECT_EQ(test::ReadFileText(output),
                test::ReferenceText(completeFirst ? complete : truncated))
          << what;
      std::vector<std::tuple<std::string, Outcome, std::string, std::uint64_t>> results;
      for (const std::string& source : state.vecFiles) {
        ASSERT_EQ(run.ended[source].size(), 1u) << what;
        const FileResult& result = run.ended[source][0];
        results.emplace_back(source, result.outcome, result.message, result.bytes);
      }
      EXPECT_EQ(std::get<1>(results[0]), Outcome::Converted) << what;
      EXPECT_EQ(std::get<1>(results[1]), Outcome::NotWritten) << what;
      EXPECT_EQ(run.messages.size(), 1u) << what << ": the shared name's message, once";
      // The comparison takes in the message and the number of bytes, so the wording may not depend
      // on which job was quicker either.
      if (expected.empty()) expected = results;
      EXPECT_EQ(results, expected) << what;
    }
  }
}

// Two runs into one destination at once (two shares whose files give one output name, a task
// resubmitted while the first still runs): the second run converts everything while the first
// has its first text ready to be named. The first replaces none of the second's texts: without
// agreement it asks (and a No ends it); keeping existing outputs, it keeps them and asks nothing.
TEST_F(ParallelBatchTest, TwoRunsIntoOneDestinationReplaceOnlyWhatWasAgreed) {
  // An empty list of answers means No. The last three numbers are this run's: after a No it
  // converts nothing, after a Yes it replaces all twelve, and when keeping outputs it counts all
  // twelve as kept without a question.
  const struct {
    const char* what;
    bool keepExisting;
    std::deque<OverwriteAnswer> answers;
    std::size_t converted, kept, questions;
  } cases[] = {
      {"nothing agreed, No", false, {}, 0, 0, 1},
      {"nothing agreed, Yes", false, {OverwriteAnswer::Yes}, 12, 0, 1},
      {"existing kept", true, {}, 0, 12, 0},
  };
  // This is the other run's number of jobs; the run under test has one job throughout.
  for (const unsigned jobs : {1u, 2u}) {
    for (const auto& c : cases) {
      const std::string what = std::string(c.what) + ", other run's jobs " + std::to_string(jobs);
      std::filesystem::remove_all(dir / "out");
      std::filesystem::remove_all(dir / "in");
      // A new state, because an answer or a stop left from the case before would decide this one.
      state = ConverterState();
      RecordingHost thisHost;
      thisHost.answers = c.answers;
      inputs.clear();
      MakeFiles(12);
      // The other run's tree: the same names, other samples, so the same output names.
      ConverterState other;
      other.szSourcePath = dir / "in2";
      other.szDestinationPath = state.szDestinationPath;
      std::map<std::string, std::string> othersText;
      for (int i = 0; i < 12; ++i) {
        const std::string source = state.vecFiles[static_cast<std::size_t>(i)];
        // Swaps the source folder and keeps the rest: in/d1/f5.r15 becomes in2/d1/f5.r15.
        const std::string twin = other.szSourcePath + source.substr(state.szSourcePath.size());
        std::vector<std::uint8_t> bytes = inputs[source];
        // The last byte is one of those MakeFiles added as samples, so the text changes while the
        // header, and with it the output name, stays the same.
        bytes.back() ^= 0x55;
        test::WriteFileBytes(twin, bytes);
        other.vecFiles.push_back(twin);
        othersText[Output(i)] = test::ReferenceText(bytes);
      }
      RecordingHost otherHost;
      bool otherRan = false;
      // Called when this run has a finished text and is about to name it, which is the moment when
      // another run's output can appear unnoticed.
      system.BeforeRename([&](const std::string&) {
        // Only the first rename lets the other run in; later ones go straight on.
        if (std::exchange(otherRan, true)) return;
        BatchOptions options;
        options.jobs = jobs;
        options.keepExisting = c.keepExisting;
        // The other run has a system of its own without this hook, so its renames don't come back
        // here. It runs to its end before this run's rename goes on.
        test::FaultySystem plain;
        RunParallelBatch(other, otherHost, options, plain);
      });
      // One job, so that the other run comes between this run's first text and its name.
      BatchOptions options;
      options.jobs = 1;
      options.keepExisting = c.keepExisting;
      const BatchCounts counts = RunParallelBatch(state, thisHost, options, system);
      // The hook holds references to variables of this pass, while system outlives them, so it
      // must be taken off before they go.
      system.BeforeRename(nullptr);

      // The other run finds no output in its way, since this one has named nothing yet, and so
      // converts all twelve without a question.
      EXPECT_EQ(otherHost.Count(Outcome::Converted), 12u) << what;
      EXPECT_EQ(counts.converted, c.converted) << what;
      EXPECT_EQ(counts.kept, c.kept) << what;
      EXPECT_EQ(thisHost.questions.size(), c.questions) << what;
      for (int i = 0; i < 12; ++i) {
        // The outputs must be all this run's or all the other's: a single Yes covers every file,
        // and without it none may be replaced.
        const std::string expected =
            c.converted > 0
                ? test::ReferenceText(inputs[state.vecFiles[static_cast<std::size_t>(i)]])
                : othersText[Output(i)];
        EXPECT_EQ(test::ReadFileText(Output(i)), expected) << what << ": output " << i;
      }
      for (const std::string& file : test::ListTree(dir / "out")) {
        // The outputs lie in subfolders, so a temporary shows as a dot after a slash.
        EXPECT_EQ(file.find("/."), std::string::npos) << what << ": temporary left: " << file;
      }
    }
  }
}

TEST_F(ParallelBatchTest, FilePassedOverIsReportedWithWhy) {
  MakeFiles(2);
  // Replaces the second file with one of another signature; it stays in the list and must be
  // passed over without ending the batch.
  test::WriteFileBytes(state.vecFiles[1], RecordFile().Signature("NOTREC1").Data());
  Run(1);
  const FileResult& passed = host.ended[state.vecFiles[1]].at(0);
  EXPECT_EQ(passed.outcome, Outcome::NotARecordFile);
  EXPECT_EQ(passed.cause, Cause::NoSignature);
  EXPECT_EQ(passed.message, "does not begin with the signature HEADER1");
  EXPECT_TRUE(host.messages.empty()) << "nothing shown for it";
  // A converted file has no message.
  EXPECT_EQ(host.ended[state.vecFiles[0]].at(0).message, "");
}

TEST(Outcome, NamesAreDistinct) {
  std::set<std::string> names;
  // Walks the values from 0 to kOutcomeCount - 1, so the outcomes must be numbered without gaps.
  // Two outcomes with one name would make the set smaller than the count.
  for (std::size_t i = 0; i < kOutcomeCount; ++i)
    names.insert(OutcomeName(static_cast<Outcome>(i)));
  EXPECT_EQ(names.size(), kOutcomeCount);
  EXPECT_EQ(std::string(OutcomeName(Outcome::Converted)), "converted");
  EXPECT_EQ(std::string(OutcomeName(Outcome::NotReached)), "not_reached");
}

}  // namespace
}  // namespace tidewell
