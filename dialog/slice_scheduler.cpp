#include "dialog/slice_scheduler.h"

#include <utility>

namespace tidewell {

SliceScheduler::SliceScheduler(DialogView& view, Steps& steps, SteadyClock clock)
    : m_view(view), m_steps(steps), m_clock(std::move(clock)) {}

void SliceScheduler::Post() {
  m_posted = true;
  // Inside a message box that a step opened the step goes through the queue, as the box's loop
  // is what runs.
  if (m_inSlice && m_away == m_sliceAway) {
    m_inLoop = true;
    return;
  }
  // Asked for from outside a slice (a file's turn that ended on the pool) soon after one ended:
  // the window's own timers have their turn before the next slice, as after a slice that lasted.
  if (!m_inSlice && m_lastSliceEnd &&
      m_clock() - *m_lastSliceEnd < std::chrono::milliseconds(kSliceMs)) {
    ArmNextSlice();
    return;
  }
  Queue();
}

void SliceScheduler::PostFirst() {
  m_posted = true;
  ArmNextSlice();
}

void SliceScheduler::StepHeard() {
  if (std::exchange(m_inLoop, false)) Queue();
}

void SliceScheduler::Cancel() {
  ++m_generation;
  m_posted = false;
  m_inLoop = false;
  m_queued = false;
  m_armed = false;
}

void SliceScheduler::Queue() {
  if (std::exchange(m_queued, true)) return;
  const unsigned generation = m_generation;
  m_view.Post([this, generation] {
    if (generation == m_generation) OnQueued();
  });
}

void SliceScheduler::OnQueued() {
  if (!std::exchange(m_queued, false)) return;
  m_posted = false;
  // Inside a slice, in a loop that a step opened (a message box, a listener's own).
  if (m_inSlice) {
    m_steps.RunStep();
  } else {
    RunSlice();
  }
}

void SliceScheduler::ArmNextSlice() {
  if (std::exchange(m_armed, true)) return;
  const unsigned generation = m_generation;
  // A timer of no delay rather than the queue: while posted events wait, a toolkit's event loop
  // may run its timers at every other pass only, so that a slice posted after each slice would
  // keep the window's own timers waiting for two slices instead of one.
  m_view.After(0, [this, generation] {
    if (generation != m_generation || !std::exchange(m_armed, false)) return;
    m_posted = false;
    RunSlice();
  });
}

void SliceScheduler::RunSlice() {
  m_inSlice = true;
  m_sliceAway = m_away;
  const unsigned generation = m_generation;
  m_steps.SliceBegins();
  m_sliceEnd = m_clock() + std::chrono::milliseconds(kSliceMs);
  m_steps.RunStep();
  // The next step follows at once while the slice lasts.
  while (m_posted && generation == m_generation && m_clock() < m_sliceEnd) {
    if (std::exchange(m_inLoop, false)) {
      m_posted = false;
      m_steps.RunStep();
    } else if (m_queued) {
      OnQueued();
    } else {
      break;
    }
  }
  m_inSlice = false;
  m_lastSliceEnd = m_clock();
  // A step left for the next slice waits behind whatever came meanwhile.
  if (std::exchange(m_inLoop, false)) ArmNextSlice();
  m_steps.SliceEnds();
}

}  // namespace tidewell
