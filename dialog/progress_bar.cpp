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
  m_held.reset();
  m_scale = 1;
  // Equal bounds would make a busy indicator of the bar: the one position is its top instead.
  m_lower = lower == upper ? lower - 1 : lower;
  m_upper = upper;
  m_nextPos = lower;
  m_min = m_lower;
  m_max = std::max(m_lower, m_upper);
  m_value = Empty();
  m_wanted = m_value;
  m_exact = false;
  Show();
}

void ProgressBar::FileEnded(int position, bool hold) {
  UnscaleQuietly();
  m_nextPos = position + 1;
  const int value = std::clamp(position, m_min, m_max);
  if (hold) {
    m_held = value;
    return;
  }
  m_held.reset();
  Move(value);
  Show();
}

void ProgressBar::FileProgress(std::uint64_t recordsDone, std::uint64_t recordsTotal) {
  ShowHeld();
  // The file that ends at position m_nextPos takes the bar there from the position before it.
  if (m_scale == 1) {
    const long long span = std::max(std::abs(static_cast<long long>(m_lower)),
                                    std::abs(static_cast<long long>(m_upper))) +
                           1;
    const long long scale = std::min<long long>(kBarSteps, INT_MAX / span);
    if (scale < 2) return;
    m_valueBefore = m_value;
    m_scale = static_cast<int>(scale);
    // The same share of the bar in the finer range: the range changes, what it shows does not.
    const bool empty = m_value < m_min;
    m_min = m_lower * m_scale;
    m_max = std::max(m_min, m_upper * m_scale);
    m_value = empty ? Empty() : m_value * m_scale;
    m_wanted = m_value;
  }
  const long long value =
      static_cast<long long>(m_nextPos - 1) * m_scale +
      static_cast<long long>(recordsDone * static_cast<std::uint64_t>(m_scale) / recordsTotal);
  Move(static_cast<int>(std::clamp<long long>(value, m_min, m_max)));
  Show();
}

void ProgressBar::Unscale() {
  UnscaleQuietly();
  Show();
}

void ProgressBar::UnscaleQuietly() {
  if (m_scale == 1) return;
  m_scale = 1;
  m_min = m_lower;
  m_max = std::max(m_lower, m_upper);
  m_value = m_valueBefore >= m_min && m_valueBefore <= m_max ? m_valueBefore : Empty();
  m_wanted = m_value;
}

void ProgressBar::BatchEnded(bool hold) {
  UnscaleQuietly();
  if (!m_held) m_held = m_wanted;
  m_exact = true;
  if (!hold) ShowHeld();
}

void ProgressBar::ShowHeld() {
  if (const std::optional<long long> value = std::exchange(m_held, std::nullopt)) {
    Move(static_cast<int>(*value));
    Show();
  }
}

void ProgressBar::Move(int value) {
  m_wanted = value;
  const long long length = static_cast<long long>(m_max) - m_min;
  const long long shown = ShownInRange();
  const bool end = value == m_min || value == m_max;
  if (!std::exchange(m_exact, false) && !end && std::abs(value - shown) * 100 < length) {
    m_value = shown;
    return;
  }
  m_value = value;
}

long long ProgressBar::ShownInRange() const {
  if (m_shownValue < m_shownMin) return Empty();
  if (m_shownMin == m_min && m_shownMax == m_max) return m_shownValue;
  if (m_shownMax == m_shownMin) return m_max;
  return m_min + (m_shownValue - m_shownMin) * (static_cast<long long>(m_max) - m_min) /
                     (static_cast<long long>(m_shownMax) - m_shownMin);
}

long long ProgressBar::Empty() const {
  return m_min == INT_MIN ? INT_MIN : static_cast<long long>(m_min) - 1;
}

void ProgressBar::Show() {
  const long long value = m_value < m_min ? Empty() : std::min<long long>(m_value, m_max);
  if (m_min == m_shownMin && m_max == m_shownMax && value == m_shownValue) return;
  m_shownMin = m_min;
  m_shownMax = m_max;
  m_shownValue = value;
  m_view.SetProgress(m_min, m_max, static_cast<int>(std::max<long long>(value, INT_MIN)));
}

}  // namespace tidewell
