#pragma once

// The dialog's progress bar: a position per file of the batch, and while a big file converts,
// thousandths of its share; moves too small for anyone to see are not shown, so that a screen
// reader does not hear of every chunk.

#include <cstdint>
#include <optional>

#include "dialog/dialog_view.h"

namespace tidewell {

class ProgressBar {
 public:
  explicit ProgressBar(DialogView& view) : m_view(view) {}

  // A batch of files at positions lower..upper begins.
  void SetFiles(int lower, int upper);
  // The file at `position` has ended; `hold` keeps the move off the bar until ShowHeld.
  void FileEnded(int position, bool hold);
  // recordsDone of the recordsTotal records of the file under way are written: the bar moves
  // through its share.
  void FileProgress(std::uint64_t recordsDone, std::uint64_t recordsTotal);
  // The file under way has ended or was given up: the bar counts files again.
  void Unscale();
  // The batch has ended: the bar stops where it did, however little it moved since it was last
  // shown.
  void BatchEnded(bool hold);
  // Puts a position held back on the bar.
  void ShowHeld();

 private:
  // Moves the bar, unless by less than a hundredth of its length. Its ends, and the position a
  // batch ends at, are always shown.
  void Move(int value);
  // The bar as a toolkit's bar takes a range and a value: a value outside the range is ignored,
  // and a range that leaves the value outside empties the bar.
  void PutRange(int minimum, int maximum);
  void PutValue(int value);
  void Reset();

  DialogView& m_view;
  int m_min = 0, m_max = 100, m_value = -1;  // what the bar shows
  // The batch's range in files, the position the file under way ends at, and the bar's steps
  // per file while it converts.
  int m_lower = 0, m_upper = 0, m_nextPos = 0, m_scale = 1, m_valueBefore = 0;
  bool m_exact = false;       // the next move is shown whatever its size
  int m_wanted = 0;           // where the bar was last asked to be
  std::optional<int> m_held;  // a move held back, not yet on the bar
};

}  // namespace tidewell
