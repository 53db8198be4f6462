#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "batch/messages.h"
#include "batch/run_controller.h"

namespace tidewell::test {

// What a message was.
enum class Said {
  Problem,       // a conversion's problem (see FakeWindow::problems)
  Question,      // the overwrite question
  PathRejected,  // Start refused a path box
};

// A message as the program gave it, in the words both front ends show it with.
struct ShownMessage {
  std::string text;
  Said said;
  bool operator==(const ShownMessage&) const = default;
};

// A window that records what the controller and the conversion do to it, and answers the
// overwrite question from a list.
class FakeWindow : public RunWindow {
 public:
  std::map<int, std::string> texts;
  std::map<int, bool> enabled;
  std::vector<std::string> fileLines;      // every text the file line showed, in order
  std::vector<std::string> outputFolders;  // every output folder told, in order
  std::vector<ShownMessage> messages;
  std::vector<Problem> problems;        // the problems among the messages, as told
  std::deque<OverwriteAnswer> answers;  // to the overwrite question; No when none is left
  int progressLower = 0, progressUpper = 0, progressPos = -1;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;  // records done, of how many
  std::function<void()> onProgress;                               // runs after each report
  // Runs while a message waits for the user, as the user's other clicks would.
  std::function<void()> onMessage;
  bool stepPending = false;
  bool timerArmed = false;

  void SetDlgItemText(int id, const std::string& text) override {
    texts[id] = text;
    if (id == IDC_CURRENT_FILE) fileLines.push_back(text);
  }
  // Shown in the destination box, as the dialog shows it.
  void OutputFolder(const std::string& folder) override {
    outputFolders.push_back(folder);
    texts[IDC_DEST_PATH] = folder;
  }
  void ReportProblem(const Problem& problem) override {
    problems.push_back(problem);
    Show(ProblemText(problem), Said::Problem);
  }
  bool AskOverwrite(const std::string& outputPath) override {
    Show(OverwriteQuestion(outputPath), Said::Question);
    if (answers.empty()) return false;
    const OverwriteAnswer answer = answers.front();
    answers.pop_front();
    return answer == OverwriteAnswer::Yes;
  }
  void PathRejected(const std::string& text) override { Show(text, Said::PathRejected); }
  // From the conversion's lanes, one call at a time.
  void ReportProgress(std::uint64_t recordsDone, std::uint64_t recordsTotal) override {
    progress.emplace_back(recordsDone, recordsTotal);
    if (onProgress) onProgress();
  }
  std::string GetDlgItemText(int id) override { return texts[id]; }
  void EnableDlgItem(int id, bool enable) override { enabled[id] = enable; }
  void SetProgressRange(int lower, int upper) override {
    progressLower = lower;
    progressUpper = upper;
  }
  void SetProgressPos(int position) override { progressPos = position; }
  void PostConvertNext() override { stepPending = true; }
  void SetTimer(int id, unsigned) override { timerArmed = id == TIMER_NEXT_FILE; }
  void KillTimer(int) override { timerArmed = false; }

  // Delivers step messages and timer expiries until the batch stops asking for them; after
  // each step, betweenSteps(number of steps so far) runs, as a button press would.
  void Pump(RunController& controller, const std::function<void(int)>& betweenSteps = {}) {
    int steps = 0;
    while (stepPending || timerArmed) {
      if (stepPending) {
        stepPending = false;
        controller.ProcessNextFile();
        if (betweenSteps) betweenSteps(++steps);
      } else {
        controller.OnTimer(TIMER_NEXT_FILE);
      }
    }
  }

  // The three buttons the batch switches, as Start, Stop, View Report.
  std::vector<bool> Buttons() {
    return {enabled[IDC_START], enabled[IDC_STOP], enabled[IDC_VIEW_REPORT]};
  }

 private:
  void Show(const std::string& text, Said said) {
    messages.push_back({text, said});
    if (onMessage) onMessage();
  }
};

}  // namespace tidewell::test
