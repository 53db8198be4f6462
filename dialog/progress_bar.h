#pragma once

// The dialog's progress bar: a position per file of the batch, and while a big file converts,
// thousandths of its share; moves too small for anyone to see are not shown, so that a screen
// reader does not hear of every chunk. The view gets the range and the position in one call, and
// never an empty bar or a step back in the middle of a batch.

#include <cstdint>
#include <optional>

#include "dialog/dialog_view.h"

namespace tidewell {

class ProgressBar {
 public:
  explicit ProgressBar(DialogView& view) : m_view(view) {}

  // A batch of files at positions lower..upper begins: the bar is empty until a file ends.
  void SetFiles(int lower, int upper);
  // The file at `position` has ended; `hold` keeps the move off the bar until ShowHeld.
  void FileEnded(int position, bool hold);
  // recordsDone of the recordsTotal records of the file under way are written: the bar moves
  // through its share.
  void FileProgress(std::uint64_t recordsDone, std::uint64_t recordsTotal);
  // The file under way was given up: the bar counts files again, from where it was before it.
  void Unscale();
  // The batch has ended: the bar stops where it did, however little it moved since it was last
  // shown.
  void BatchEnded(bool hold);
  // Puts a position held back on the bar.
  void ShowHeld();

 private:
  // Counts files again, without showing it yet.
  void UnscaleQuietly();
  // Makes value the one to show, unless it is less than a hundredth of the bar away from what the
  // bar shows; the bar's ends, and the position a batch ends at, always count.
  void Move(int value);
  // What the bar shows, in the units of the range to show; Empty() when it shows nothing.
  long long ShownInRange() const;
  long long Empty() const;
  // Puts the range and the value to show on the view, when they differ from what it shows.
  void Show();

  DialogView& m_view;
  int m_shownMin = 0, m_shownMax = 100;  // what the view shows
  long long m_shownValue = -1;
  int m_min = 0, m_max = 100;  // what it is to show
  long long m_value = -1;
  // The batch's range in files, the position the file under way ends at, and the bar's steps
  // per file while it converts.
  int m_lower = 0, m_upper = 0, m_nextPos = 0, m_scale = 1;
  long long m_valueBefore = -1;     // the value, in files, as the file under way began
  bool m_exact = false;             // the next move is shown whatever its size
  long long m_wanted = -1;          // where the bar was last asked to be
  std::optional<long long> m_held;  // a move held back, not yet on the bar
};

}  // namespace tidewell
