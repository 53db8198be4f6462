#include "batch/parallel_batch.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "batch/messages.h"
#include "batch/pipeline.h"

namespace tidewell {

namespace {

Outcome OutcomeOf(ConvertResult result) {
  switch (result) {
    case ConvertResult::Converted:
      return Outcome::Converted;
    case ConvertResult::Skipped:
      return Outcome::NotARecordFile;
    case ConvertResult::NotWritten:
      return Outcome::NotWritten;
    case ConvertResult::ReadError:
      return Outcome::ReadError;
    case ConvertResult::WriteError:
      return Outcome::WriteError;
    case ConvertResult::Kept:
      return Outcome::Kept;
    case ConvertResult::Abandoned:
      return Outcome::NotReached;
  }
  return Outcome::NotWritten;
}

// The events of the conversion in its turn, on the batch's thread: problems, the question and
// progress go to the host, and the file's message is noted for its result.
class HostEvents : public ConversionEvents {
 public:
  HostEvents(BatchHost& host, const ConverterState& state) : m_host(host), m_state(state) {}
  void OutputFolder(const std::string&) override {}
  void ReportProblem(const Problem& problem) override {
    m_message = ReportMessage(problem);
    m_host.ReportProblem(problem);
  }
  bool AskOverwrite(const std::string& outputPath) override {
    m_message = OverwriteQuestion(outputPath);
    return m_host.AskOverwrite(outputPath);
  }
  void ReportProgress(std::uint64_t recordsDone, std::uint64_t recordsTotal) override {
    // From the lanes of a file converted in its turn, one call at a time; its end shows as its
    // FileEnded.
    if (recordsDone < recordsTotal) {
      m_host.FileProgress(m_state.szCurrentFile, recordsDone, recordsTotal);
    }
  }
  std::string TakeMessage() { return std::exchange(m_message, std::string()); }

 private:
  BatchHost& m_host;
  const ConverterState& m_state;
  std::string m_message;
};

}  // namespace

FileResult MakeFileResult(const std::string& source, ConvertResult result, const FileFacts& facts,
                          std::string message) {
  FileResult ended;
  ended.source = source;
  ended.output = facts.outputPath;
  ended.outcome = OutcomeOf(result);
  if (result == ConvertResult::Converted) {
    ended.records = facts.records;
    ended.bytes = facts.bytes;
  }
  // A file passed over shows nothing: the report says why all the same.
  ended.message =
      message.empty() && result == ConvertResult::Skipped ? facts.passedOver : std::move(message);
  ended.cause = facts.cause;
  return ended;
}

void BatchHost::ReportProblem(const Problem& problem) {
  Message(ProblemText(problem));
}

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Converted:
      return "converted";
    case Outcome::NotARecordFile:
      return "not_record_file";
    case Outcome::Kept:
      return "kept_existing";
    case Outcome::NotWritten:
      return "not_written";
    case Outcome::ReadError:
      return "read_error";
    case Outcome::WriteError:
      return "write_error";
    case Outcome::NotReached:
      return "not_reached";
    case Outcome::Refused:
      return "refused";
  }
  return "unknown";
}

BatchCounts RunParallelBatch(ConverterState& state, BatchHost& host, const BatchOptions& options,
                             platform::System& system) {
  const std::vector<std::string>& files = state.vecFiles;
  state.outputClaims->Clear();  // a new batch
  state.nFilesConverted = 0;
  state.nFilesProcessed = 0;
  state.bStop = false;
  HostEvents events(host, state);
  Converter converter(state, events, system);
  converter.SetOptions(options.convert);
  // The files are written ahead by `jobs` tasks of the pool and settled here, in the list's
  // order: this thread asks the questions and receives the terminal's signals.
  Pipeline pipeline(system);
  PipelineOptions ahead;
  ahead.workers =
      static_cast<unsigned>(std::clamp<std::size_t>(files.size(), 1, std::max(1u, options.jobs)));
  ahead.keepExisting = options.convert.keepExisting;
  ahead.replaceExisting = state.nOverwriteAnswer == OverwriteAnswer::Yes;
  pipeline.Start(files, 0, state.szSourcePath, state.szDestinationPath, ahead);

  BatchCounts counts;
  std::size_t index = 0;
  for (; index < files.size(); ++index) {
    if (state.bStop || host.StopAsked()) break;
    const std::string& file = files[index];
    state.szCurrentFile = file;
    // Shown before the file is waited for: a file is under way once its line is out.
    host.FileStarted(file);
    PreparedFile* prepared = pipeline.Take(index, [&](std::uint64_t done, std::uint64_t total) {
      if (done < total) host.FileProgress(file, done, total);
    });
    const OverwriteAnswer answerBefore = state.nOverwriteAnswer;
    const ConvertResult result =
        prepared != nullptr ? converter.ConvertFile(*prepared) : converter.ConvertFile();
    if (answerBefore != OverwriteAnswer::Yes && state.nOverwriteAnswer == OverwriteAnswer::Yes) {
      pipeline.ReplaceExisting();
    }
    ++counts.handled;
    counts.converted += result == ConvertResult::Converted;
    counts.kept += result == ConvertResult::Kept;
    // A failing destination would fail the files after this one as well.
    if (result == ConvertResult::WriteError) state.bStop = true;
    host.FileEnded(MakeFileResult(file, result, converter.LastFile(), events.TakeMessage()));
  }
  if (index < files.size()) state.bStop = true;
  pipeline.Stop();
  for (; index < files.size(); ++index) {
    FileResult notReached;
    notReached.source = files[index];
    host.FileEnded(notReached);
  }
  state.nFilesConverted = static_cast<int>(counts.converted);
  state.nFilesProcessed = static_cast<int>(counts.handled);
  return counts;
}

}  // namespace tidewell
