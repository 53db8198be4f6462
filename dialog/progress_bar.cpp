/*
 * Turns file and record counts into bar positions and passes the view only the moves worth
 * showing. Move drops small steps, while PutRange, PutValue and Reset keep m_min, m_max and
 * m_value in line with what the view was last given. Positions count whole files, except from a
 * first FileProgress until Unscale, when they count finer steps; SetFiles and FileEnded therefore
 * unscale first.
 */
#include "dialog/progress_bar.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <utility>

namespace tidewell {

namespace {

// Steps of the bar within one file.
constexpr int kBarSteps = 1000;

}  // namespace

void ProgressBar::SetFiles(int lower, int upper) {
  ShowHeld();
  Unscale();
  // Equal bounds would make a busy indicator of the bar: the one position is its top instead.
  m_lower = lower == upper ? lower - 1 : lower;
  m_upper = upper;
  m_nextPos = lower;
  PutRange(m_lower, m_upper);
  m_wanted = m_value;
}

void ProgressBar::FileEnded(int position, bool hold) {
  Unscale();
  m_nextPos = position + 1;
  const int value = std::clamp(position, m_min, m_max);
  if (hold) {
    m_held = value;
    return;
  }
  m_held.reset();
  Move(value);
}

void ProgressBar::FileProgress(std::uint64_t recordsDone, std::uint64_t recordsTotal) {
  ShowHeld();
  // The file that ends at position m_nextPos takes the bar there from the position before it.
  if (m_scale == 1) {
    const long long span = std::max(std::abs(static_cast<long long>(m_lower)),
                                    std::abs(static_cast<long long>(m_upper))) +
                           1;
    // Keeps the scaled bounds within int: 10 files get the full 1000 steps each, 3,000,000 files
    // only 715. Below 2 there is nothing finer to show.
    const long long scale = std::min<long long>(kBarSteps, INT_MAX / span);
    if (scale < 2) return;
    m_valueBefore = m_value;
    m_scale = static_cast<int>(scale);
    PutRange(m_lower * m_scale, m_upper * m_scale);
  }
  // With 10 files and the one at position 3 half written, this is 2 * 1000 + 500 = 2500 of 9000.
  // The first of several files comes out negative and is clamped to 0.
  const long long value =
      static_cast<long long>(m_nextPos - 1) * m_scale +
      static_cast<long long>(recordsDone * static_cast<std::uint64_t>(m_scale) / recordsTotal);
  Move(static_cast<int>(std::clamp<long long>(value, m_min, m_max)));
}

void ProgressBar::Unscale() {
  if (m_scale == 1) return;
  ShowHeld();
  m_scale = 1;
  PutRange(m_lower, m_upper);
  if (m_valueBefore >= m_lower && m_valueBefore <= m_upper) {
    PutValue(m_valueBefore);
  } else {
    Reset();
  }
  // Back in files as well, or BatchEnded would ask for a position in the finer unit.
  m_wanted = m_value;
}

void ProgressBar::BatchEnded(bool hold) {
  // m_wanted can be ahead of the bar: when 1000 files stop at position 505, the bar may still show
  // 500, because Move skipped the five small moves since.
  if (!m_held) m_held = m_wanted;
  m_exact = true;
  if (!hold) ShowHeld();
}

void ProgressBar::ShowHeld() {
  if (const std::optional<int> value = std::exchange(m_held, std::nullopt)) Move(*value);
}

void ProgressBar::Move(int value) {
  m_wanted = value;
  const long long length = static_cast<long long>(m_max) - m_min;
  const long long moved = std::abs(static_cast<long long>(value) - m_value);
  const bool end = value == m_min || value == m_max;
  if (!std::exchange(m_exact, false) && !end && moved * 100 < length) return;
  PutValue(value);
}

void ProgressBar::PutRange(int minimum, int maximum) {
  m_min = minimum;
  // Never below m_min, as std::clamp requires of its bounds.
  m_max = std::max(minimum, maximum);
  // An empty bar stays empty below its new minimum too.
  if (m_value < static_cast<long long>(m_min) - 1 || m_value > m_max) {
    Reset();
  } else {
    m_view.SetProgress(m_min, m_max, m_value);
  }
}

void ProgressBar::PutValue(int value) {
  if (value == m_value || value < m_min || value > m_max) return;
  m_value = value;
  m_view.SetProgress(m_min, m_max, m_value);
}

void ProgressBar::Reset() {
  m_value = m_min == INT_MIN ? INT_MIN : m_min - 1;
  m_view.SetProgress(m_min, m_max, m_value);
}

}  // namespace tidewell
