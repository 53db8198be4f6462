#pragma once

// What a toolkit's window does for the dialog core: its controls, boxes, pickers, timers and the
// report and preview windows.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tidewell {

struct BatchResults;

// The kinds of message box, by the system's numbers for them.
enum class BoxType : unsigned {
  Plain = 0x00,     // OK alone
  Hand = 0x10,      // OK with the stop sign: a path, a read or a write that failed
  Question = 0x34,  // Yes and No with the exclamation mark: the overwrite question
};

// The button that closed a message box, by the system's numbers for it.
enum class BoxAnswer : int { Ok = 1, Yes = 6, No = 7 };

// What the main dialog's core needs of a toolkit's window. Every call comes on the window's own
// thread, but for Post, which may come from any.
class DialogView {
 public:
  virtual ~DialogView() = default;

  // Puts text (bytes, UTF-8 where they are) into a control, as it stands.
  virtual void SetText(int id, const std::string& text) = 0;
  // The text of a control: the bytes last put there while the user has not changed it.
  virtual std::string GetText(int id) = 0;
  virtual void Enable(int id, bool enable) = 0;
  // Fills a drop-down list with items (bytes, UTF-8), the one at `selected` chosen.
  virtual void SetItems(int id, const std::vector<std::string>& items, int selected) = 0;
  // The item chosen in a drop-down list, from 0; -1 when none is.
  virtual int Selected(int id) = 0;
  // The progress bar's range and position at once; a position below lower shows an empty bar.
  virtual void SetProgress(int lower, int upper, int position) = 0;
  // Repaints what changed at once, before the window's thread goes on.
  virtual void Repaint() = 0;

  // A modal message box with the application's name as caption; the button pressed.
  virtual BoxAnswer ShowMessage(const std::string& text, BoxType type) = 0;
  // The folder picker "Select Folder", starting in `startIn` when that folder exists; nothing when
  // it is cancelled.
  virtual std::optional<std::string> PickFolder(const std::string& startIn) = 0;
  // The file picker of the preview, starting in `startIn` when that folder exists; nothing when it
  // is cancelled.
  virtual std::optional<std::string> PickRecordFile(const std::string& startIn) = 0;
  // Opens folder in the desktop's file manager; an empty text, or why it cannot.
  virtual std::string OpenFolder(const std::string& folder) = 0;

  // Runs task on the window's thread once the events before it are handled. Safe from any thread;
  // a task posted to a window that has closed does not run.
  virtual void Post(std::function<void()> task) = 0;
  // Runs task on the window's thread after `milliseconds`, from a timer: with 0, at the next pass
  // of the event loop, after the input that waits.
  virtual void After(unsigned milliseconds, std::function<void()> task) = 0;
  // Ends the dialog as a press of its close box does.
  virtual void Close() = 0;

  // Opens the report window with the last batch's results (null: none yet), or raises it.
  virtual void ShowReport(const BatchResults* results) = 0;
  // The last batch's results changed: an open report window shows them.
  virtual void ReportChanged(const BatchResults* results) = 0;
  // Opens a window of its own with the plot of a record file; an empty text, or why the file
  // cannot be drawn.
  virtual std::string ShowPreview(const std::string& recordFile) = 0;

  // A step of a batch has ended: its file is converted, or it ended the batch. Heard only when
  // HearsSteps() says someone listens, since showing the texts for it costs more than a file.
  virtual bool HearsSteps() const { return false; }
  virtual void StepEnded() {}
};

}  // namespace tidewell
