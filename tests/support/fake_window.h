#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "batch/run_controller.h"

namespace tidewell::test {

// A message box as the program showed it.
struct ShownMessage {
  std::string text;
  unsigned type;
  bool operator==(const ShownMessage&) const = default;
};

// A window that records what the controller does to it and answers message boxes from a list.
class FakeWindow : public RunWindow {
 public:
  std::map<int, std::string> texts;
  std::map<int, bool> enabled;
  std::vector<std::string> fileLines;  // every text the file line showed, in order
  std::vector<ShownMessage> messages;
  std::deque<int> answers;  // answers to give to Yes/No questions; IDNO when none is left
  int progressLower = 0, progressUpper = 0, progressPos = -1;
  int repaints = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;  // records done, of how many
  std::function<void()> onProgress;                               // runs after each report
  std::function<void()> onMessage;  // runs while a box is open, as the user's other clicks would
  bool stepPending = false;
  bool timerArmed = false;

  void SetDlgItemText(int id, const std::string& text) override {
    texts[id] = text;
    if (id == IDC_CURRENT_FILE) fileLines.push_back(text);
  }
  void UpdateWindow() override { ++repaints; }
  int AfxMessageBox(const std::string& text, unsigned type) override {
    messages.push_back({text, type});
    if (onMessage) onMessage();
    if (type != MB_YESNO_EXCLAMATION) return IDOK;
    if (answers.empty()) return IDNO;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::vector<int> cannotOpenErrors;  // the reason of each output that could not be opened
  void ShowCannotOpen(const std::string& outputPath, int error) override {
    cannotOpenErrors.push_back(error);
    RunWindow::ShowCannotOpen(outputPath, error);
  }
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
};

}  // namespace tidewell::test
