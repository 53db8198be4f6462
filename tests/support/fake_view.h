#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "dialog/main_dialog.h"

namespace tidewell::test {

// A message box as the dialog showed it.
struct ShownBox {
  std::string text;
  BoxType type;
  bool operator==(const ShownBox&) const = default;
};

// A view of the main dialog without a toolkit: it notes what the dialog does to its controls,
// answers its boxes and pickers from lists, and runs what the dialog posts when Pump says so.
class FakeView : public DialogView {
 public:
  std::map<int, std::string> texts;
  std::map<int, bool> enabled;
  std::map<int, std::vector<std::string>> items;  // of each drop-down list
  std::map<int, int> selected;                    // the item chosen in each, as a user chose it
  std::vector<std::string> fileLines;             // every text the file line showed, in order
  std::vector<std::string> destinationTexts;      // every text the destination box was given
  std::vector<ShownBox> messages;
  std::deque<BoxAnswer> answers;  // Yes or No to the questions; No when none is left
  std::deque<std::optional<std::string>> folders;  // picked by Browse; cancelled when none
  std::vector<std::string> pickerStarts;           // where each picker started
  std::deque<std::optional<std::string>>
      recordFiles;                              // picked for the preview; cancelled when none
  std::vector<std::string> recordPickerStarts;  // where each of those pickers started
  std::vector<std::string> previews;            // the files previewed
  std::string previewError;                     // why a file cannot be drawn, when set
  std::vector<std::string> openedFolders;
  std::string openError;  // why the file manager cannot open a folder, when set
  std::vector<std::tuple<int, int, int>> bars;  // every range and position the bar showed
  std::function<void()> onMessage;              // runs while a message waits for the user
  // Runs after each step of a batch, with the number of steps so far, as a press between two
  // steps would; set, the dialog hears of every step.
  std::function<void(int)> betweenSteps;
  int steps = 0;
  int reports = 0;                       // ShowReport calls
  const BatchResults* report = nullptr;  // the results last given to the report window
  bool closed = false;
  int postsFromOtherThreads = 0;

  void SetText(int id, const std::string& text) override {
    texts[id] = text;
    if (id == IDC_CURRENT_FILE) fileLines.push_back(text);
    if (id == IDC_DEST_PATH) destinationTexts.push_back(text);
  }
  std::string GetText(int id) override { return texts[id]; }
  void Enable(int id, bool enable) override { enabled[id] = enable; }
  void SetItems(int id, const std::vector<std::string>& list, int chosen) override {
    items[id] = list;
    selected[id] = chosen;
  }
  int Selected(int id) override {
    const auto chosen = selected.find(id);
    return chosen == selected.end() ? -1 : chosen->second;
  }
  void SetProgress(int lower, int upper, int position) override {
    bars.emplace_back(lower, upper, position);
  }
  void Repaint() override {}
  BoxAnswer ShowMessage(const std::string& text, BoxType type) override {
    messages.push_back({text, type});
    if (onMessage) onMessage();
    if (type != BoxType::Question) return BoxAnswer::Ok;
    if (answers.empty()) return BoxAnswer::No;
    const BoxAnswer answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::optional<std::string> PickFolder(const std::string& startIn) override {
    pickerStarts.push_back(startIn);
    if (folders.empty()) return std::nullopt;
    std::optional<std::string> folder = folders.front();
    folders.pop_front();
    return folder;
  }
  std::optional<std::string> PickRecordFile(const std::string& startIn) override {
    recordPickerStarts.push_back(startIn);
    if (recordFiles.empty()) return std::nullopt;
    std::optional<std::string> file = recordFiles.front();
    recordFiles.pop_front();
    return file;
  }
  std::string ShowPreview(const std::string& recordFile) override {
    previews.push_back(recordFile);
    return previewError;
  }
  std::string OpenFolder(const std::string& folder) override {
    openedFolders.push_back(folder);
    return openError;
  }
  void Post(std::function<void()> task) override {
    std::lock_guard lock(m_mutex);
    if (std::this_thread::get_id() != m_thread) ++postsFromOtherThreads;
    m_posted.push_back(std::move(task));
    m_posts.notify_all();
  }
  void After(unsigned, std::function<void()> task) override { m_timers.push_back(std::move(task)); }
  void Close() override { closed = true; }
  void ShowReport(const BatchResults* results) override {
    ++reports;
    report = results;
  }
  void ReportChanged(const BatchResults* results) override { report = results; }
  bool HearsSteps() const override { return static_cast<bool>(betweenSteps); }
  void StepEnded() override { betweenSteps(++steps); }

  // The bar's range and position as it shows now.
  std::tuple<int, int, int> Bar() const {
    return bars.empty() ? std::tuple{0, 100, -1} : bars.back();
  }

  // Runs the window's event loop: what was posted, then the timers, until nothing is left to run
  // and no work of the dialog goes on on another thread.
  void Pump(const MainDialog& dialog) {
    while (RunOne(dialog)) {
    }
  }

  // Runs one task that waits, posted or of a timer, waiting for a post while work of the dialog
  // goes on on another thread; false when nothing is left to run.
  bool RunOne(const MainDialog& dialog) {
    std::function<void()> task;
    {
      std::unique_lock lock(m_mutex);
      if (m_posted.empty() && m_timers.empty()) {
        if (!dialog.AwaitsWork()) return false;
        m_posts.wait(lock, [&] { return !m_posted.empty(); });
      }
      std::deque<std::function<void()>>& from = m_posted.empty() ? m_timers : m_posted;
      task = std::move(from.front());
      from.pop_front();
    }
    task();
    return true;
  }

  // The three buttons the batch switches, as Start, Stop, View Report.
  tidewell::Buttons Buttons() {
    return {enabled[IDC_START], enabled[IDC_STOP], enabled[IDC_VIEW_REPORT]};
  }

  // Tasks waiting: posted, and for their timers.
  std::size_t Posted() {
    std::lock_guard lock(m_mutex);
    return m_posted.size();
  }
  std::size_t Timers() const { return m_timers.size(); }

 private:
  const std::thread::id m_thread = std::this_thread::get_id();
  std::mutex m_mutex;  // the posted tasks
  std::condition_variable m_posts;
  std::deque<std::function<void()>> m_posted;
  std::deque<std::function<void()>> m_timers;  // on the window's thread alone
};

}  // namespace tidewell::test
