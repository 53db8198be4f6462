// Conversion threads that take the files from ranges of the list, and ask their questions through
// the thread that runs the batch.

#include "batch/parallel_batch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "batch/messages.h"
#include "batch/sds_archive.h"
#include "platform/work_pool.h"

namespace tidewell {

namespace {

// The state the conversion threads share; every member below the mutex is guarded by it.
class Batch {
 public:
  Batch(ConverterState& state, BatchHost& host, const BatchOptions& options,
        platform::System& system)
      : m_state(state),
        m_host(host),
        m_options(options),
        m_system(system),
        m_answer(state.nOverwriteAnswer) {}

  BatchCounts Run();

 private:
  // The overwrite question on its way from a conversion thread to this one, and back.
  enum class Question { None, Asked, Asking };
  class Window;

  void Work(std::size_t lane);
  // SDS: writes the day files changed and ends the files whose samples they hold.
  void EndDayFiles();
  bool Next(std::size_t lane, std::size_t& index);
  OverwriteAnswer Ask(const std::string& outputPath);

  ConverterState& m_state;
  BatchHost& m_host;
  const BatchOptions& m_options;
  platform::System& m_system;
  std::mutex m_hostMutex;  // one host call at a time

  std::mutex m_mutex;
  std::condition_variable m_wake;
  // The files still to start, a range for each conversion thread: neighbours in the list share
  // a folder, and two threads in one folder would wait on each other's renames.
  struct Range {
    std::size_t begin, end;
  };
  std::vector<Range> m_ranges;
  bool m_stop = false;
  OverwriteAnswer m_answer;
  unsigned m_working = 0;
  bool m_inline = false;  // the pool has no thread: the jobs run on this one, one after another
  Question m_question = Question::None;
  std::string m_questionOutput;              // the output the question is about
  std::vector<FileResult> m_dayFileResults;  // SDS: the files whose day files are still to write
  BatchCounts m_counts;
};

// A conversion's window: the question goes to the batch, problems and progress to the host.
class Batch::Window : public ConversionEvents {
 public:
  explicit Window(Batch& batch) : m_batch(batch) {}
  // The file under way, before its conversion begins.
  void SetFile(const std::string& path) { m_file = path; }
  void OutputFolder(const std::string&) override {}
  void ReportProblem(const Problem& problem) override {
    m_message = ReportMessage(problem);
    std::lock_guard lock(m_batch.m_hostMutex);
    m_batch.m_host.ReportProblem(problem);
  }
  bool AskOverwrite(const std::string& outputPath) override {
    m_message = OverwriteQuestion(outputPath);
    return m_batch.Ask(outputPath) == OverwriteAnswer::Yes;
  }
  void ReportProgress(std::uint64_t recordsDone, std::uint64_t recordsTotal) override {
    // The end of a file shows as its FileEnded.
    if (recordsDone >= recordsTotal) return;
    std::lock_guard lock(m_batch.m_hostMutex);
    m_batch.m_host.FileProgress(m_file, recordsDone, recordsTotal);
  }
  std::string TakeMessage() { return std::exchange(m_message, std::string()); }

 private:
  Batch& m_batch;
  std::string m_file;
  std::string m_message;
};

OverwriteAnswer Batch::Ask(const std::string& outputPath) {
  if (m_inline) {
    if (OverwritePolicy::BatchAsksHost(m_answer)) {
      m_answer = OverwritePolicy::Reply(m_host.AskOverwrite(outputPath));
    }
    if (OverwritePolicy::EndsBatch(m_answer)) m_stop = true;
    return m_answer;
  }
  std::unique_lock lock(m_mutex);
  m_wake.wait(lock, [&] { return m_question == Question::None; });
  // Answered meanwhile for every file: Yes replaces, No keeps.
  if (!OverwritePolicy::BatchAsksHost(m_answer)) return m_answer;
  m_questionOutput = outputPath;
  m_question = Question::Asked;
  m_wake.notify_all();
  // Run() asks, sets the answer and the stop, and lets the next question come.
  m_wake.wait(lock, [&] { return m_question == Question::None; });
  return m_answer;
}

bool Batch::Next(std::size_t lane, std::size_t& index) {
  Range& own = m_ranges[lane];
  if (own.begin == own.end) {
    // Its own range done, a thread takes the far half of the largest range left.
    Range* largest = &own;
    for (Range& range : m_ranges) {
      if (range.end - range.begin > largest->end - largest->begin) largest = &range;
    }
    if (largest->begin == largest->end) return false;
    const std::size_t middle = largest->begin + (largest->end - largest->begin) / 2;
    own = {middle, largest->end};
    largest->end = middle;
  }
  index = own.begin++;
  return true;
}

void Batch::Work(std::size_t lane) {
  ConverterState state;
  state.szSourcePath = m_state.szSourcePath;
  state.szDestinationPath = m_state.szDestinationPath;
  // One set of claims for the whole batch: no job replaces a text another job wrote.
  state.outputClaims = m_state.outputClaims;
  Window window(*this);
  Converter converter(state, window, m_system);
  converter.SetOptions(m_options.convert);
  const std::vector<std::string>& files = m_state.vecFiles;
  for (;;) {
    std::size_t index = 0;
    {
      std::unique_lock lock(m_mutex);
      // No file starts while the question waits for its answer: a No starts none.
      m_wake.wait(lock, [&] { return m_question == Question::None || m_stop; });
      if (m_host.StopAsked()) m_stop = true;
      if (m_stop || !Next(lane, index)) break;
      state.nOverwriteAnswer = m_answer;
      // Shown before a stop can come between: a file is under way once its line is out.
      std::lock_guard hostLock(m_hostMutex);
      m_host.FileStarted(files[index]);
    }
    window.SetFile(files[index]);
    state.bStop = false;
    Outcome result = Outcome::NotReached;
    FileResult ended;
    if (m_options.sds != nullptr) {
      FileFacts facts;
      std::vector<std::string> outputs;
      result = m_options.sds->ConvertFile(files[index], window, facts, outputs);
      ended = MakeFileResult(files[index], result, facts, window.TakeMessage());
      ended.outputs = std::move(outputs);
    } else {
      result = converter.ConvertFile(files[index]);
      ended = MakeFileResult(files[index], result, converter.LastFile(), window.TakeMessage());
    }
    {
      std::lock_guard lock(m_mutex);
      ++m_counts.handled;
      m_counts.converted += result == Outcome::Converted;
      m_counts.kept += result == Outcome::Kept;
      // A failing destination would fail the files after this one as well.
      if (result == Outcome::WriteError || state.bStop) m_stop = true;
    }
    if (m_options.sds != nullptr) {
      // Ended once its day files are written, at the end of the batch.
      std::lock_guard lock(m_mutex);
      m_dayFileResults.push_back(std::move(ended));
      continue;
    }
    std::lock_guard lock(m_hostMutex);
    m_host.FileEnded(ended);
  }
  std::lock_guard lock(m_mutex);
  --m_working;
  m_wake.notify_all();
}

void Batch::EndDayFiles() {
  const DayFilesWritten written = m_options.sds->Flush();
  for (const auto& [dayFile, error] : written.failed) {
    m_host.ReportProblem({.kind = ProblemKind::WriteFailed, .outputPath = dayFile, .error = error});
  }
  for (FileResult& ended : m_dayFileResults) {
    for (const std::string& dayFile : ended.outputs) {
      const int error = m_options.sds->WriteError(dayFile);
      if (error == 0 || ended.outcome != Outcome::Converted) continue;
      ended.outcome = Outcome::WriteError;
      ended.message =
          ProblemText({.kind = ProblemKind::WriteFailed, .outputPath = dayFile, .error = error});
      --m_counts.converted;
      m_stop = true;
    }
    m_host.FileEnded(ended);
  }
  m_dayFileResults.clear();
}

BatchCounts Batch::Run() {
  const std::size_t total = m_state.vecFiles.size();
  m_state.outputClaims->Clear();  // a new batch
  const unsigned jobs =
      static_cast<unsigned>(std::clamp<std::size_t>(total, 1, std::max(1u, m_options.jobs)));
  {
    std::lock_guard lock(m_mutex);
    m_working = jobs;
    for (std::size_t lane = 0; lane < jobs; ++lane) {
      m_ranges.push_back({total * lane / jobs, total * (lane + 1) / jobs});
    }
  }
  // Each job is a task of the pool, which has a worker for every job asked for. This thread asks
  // the questions while the jobs run, and the pool's workers leave the terminal's signals to it.
  platform::WorkPool& pool = platform::WorkPool::Shared();
  pool.Grow(jobs);
  platform::TaskGroup group(pool);
  m_inline = pool.Workers() == 0;
  for (unsigned i = 0; i < jobs; ++i) group.Run([this, i] { Work(i); });
  {
    std::unique_lock lock(m_mutex);
    while (m_working > 0 && !m_inline) {
      if (m_question == Question::Asked) {
        m_question = Question::Asking;
        const std::string outputPath = m_questionOutput;
        lock.unlock();
        const bool yes = m_host.AskOverwrite(outputPath);
        lock.lock();
        m_answer = OverwritePolicy::Reply(yes);
        if (OverwritePolicy::EndsBatch(m_answer)) m_stop = true;
        m_question = Question::None;
        m_wake.notify_all();
        continue;
      }
      m_wake.wait_for(lock, std::chrono::milliseconds(50));
      if (!m_stop && m_host.StopAsked()) m_stop = true;
    }
  }
  // With no thread to be had, the jobs run here, one after the other, and ask for themselves.
  group.Wait();
  if (m_options.sds != nullptr) EndDayFiles();

  for (const Range& range : m_ranges) {
    for (std::size_t index = range.begin; index < range.end; ++index) {
      FileResult notReached;
      notReached.source = m_state.vecFiles[index];
      m_host.FileEnded(notReached);
    }
  }
  m_state.nOverwriteAnswer = m_answer;
  m_state.nFilesConverted = static_cast<int>(m_counts.converted);
  m_state.nFilesProcessed = static_cast<int>(m_counts.handled);
  m_state.bStop = m_stop;
  return m_counts;
}

}  // namespace

FileResult MakeFileResult(const std::string& source, Outcome outcome, const FileFacts& facts,
                          std::string message) {
  FileResult ended;
  ended.source = source;
  ended.output = facts.outputPath;
  ended.outcome = outcome;
  if (outcome == Outcome::Converted) {
    ended.records = facts.records;
    ended.bytes = facts.bytes;
  }
  // A file passed over shows nothing: the report says why all the same.
  ended.message =
      message.empty() && outcome == Outcome::NotARecordFile ? facts.passedOver : std::move(message);
  ended.cause = facts.cause;
  return ended;
}

void BatchHost::ReportProblem(const Problem& problem) {
  Message(ProblemText(problem));
}

BatchCounts RunParallelBatch(ConverterState& state, BatchHost& host, const BatchOptions& options,
                             platform::System& system) {
  Batch batch(state, host, options, system);
  return batch.Run();
}

}  // namespace tidewell
