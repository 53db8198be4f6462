#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "batch/messages.h"
#include "engine/converter.h"
#include "engine/converter_state.h"

namespace tidewell::test {

// What a message was.
enum class Said {
  Problem,   // a conversion's problem (see FakeEvents::problems)
  Question,  // the overwrite question
};

// A message as the program gave it, in the words both front ends show it with.
struct ShownMessage {
  std::string text;
  Said said;
  bool operator==(const ShownMessage&) const = default;
};

// A host of conversions that records what they tell it, and answers the overwrite question from a
// list.
class FakeEvents : public ConversionEvents {
 public:
  std::vector<std::string> outputFolders;  // every output folder told, in order
  std::vector<ShownMessage> messages;
  std::vector<Problem> problems;        // the problems among the messages, as told
  std::deque<OverwriteAnswer> answers;  // to the overwrite question; No when none is left
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;  // records done, of how many
  std::function<void()> onProgress;                               // runs after each report
  // Runs while a message waits for the user, as the user's other clicks would.
  std::function<void()> onMessage;

  FileResult last;  // the result Handle took last

  void OutputFolder(const std::string& folder) override { outputFolders.push_back(folder); }
  // What a host's step does with a file's result: shows its problem, and writes the count, the
  // answer and the stop into the state.
  Outcome Handle(FileResult result, ConverterState& state) {
    if (result.problem) {
      problems.push_back(*result.problem);
      Show(ProblemText(*result.problem), Said::Problem);
    }
    if (result.answer) state.nOverwriteAnswer = *result.answer;
    if (result.outcome == Outcome::Converted) ++state.nFilesConverted;
    if (result.cause == Cause::OverwriteRefused) state.bStop = true;
    last = std::move(result);
    return last.outcome;
  }
  bool AskOverwrite(const std::string& outputPath) override {
    Show(OverwriteQuestion(outputPath), Said::Question);
    if (answers.empty()) return false;
    const OverwriteAnswer answer = answers.front();
    answers.pop_front();
    return answer == OverwriteAnswer::Yes;
  }
  // From the conversion's lanes, one call at a time.
  void ReportProgress(std::uint64_t recordsDone, std::uint64_t recordsTotal) override {
    progress.emplace_back(recordsDone, recordsTotal);
    if (onProgress) onProgress();
  }

 private:
  void Show(const std::string& text, Said said) {
    messages.push_back({text, said});
    if (onMessage) onMessage();
  }
};

}  // namespace tidewell::test
