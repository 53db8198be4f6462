#pragma once

// The pace of a batch in the dialog: steps run back to back in slices of kSliceMs, each step
// waiting for its file, and between slices the event loop runs, so that a Stop press, painting and
// moving the window wait at most one slice.

#include <chrono>
#include <optional>

#include "dialog/dialog_view.h"
#include "dialog/progress_line.h"

namespace tidewell {

inline constexpr int kSliceMs = 20;

class SliceScheduler {
 public:
  // What the slices run: one step at a time, which may ask for the next; and the moments a slice
  // begins and ends.
  class Steps {
   public:
    virtual void RunStep() = 0;
    virtual void SliceBegins() = 0;
    virtual void SliceEnds() = 0;

   protected:
    ~Steps() = default;
  };

  // `view` and `steps` outlive the scheduler.
  SliceScheduler(DialogView& view, Steps& steps, SteadyClock clock);

  // The step that runs, or a task that ends a file's turn, asks for the next step. In a slice
  // that still lasts, the slice's own loop takes it; otherwise it comes through the event queue
  // and begins a slice. A slice that has lasted long enough leaves it to the next slice, which a
  // timer of no delay brings, after the input that waits; so does a step asked for from outside
  // a slice less than a slice's time after the last one ended.
  void Post();
  // The first step of a batch, asked for by a press that has taken a while already (the scan of
  // the source): it waits for a timer of no delay, after the input and the window's timers.
  void PostFirst();
  // A loop of the toolkit's opens inside a step and closes again (a message box, a listener's
  // own): a step asked for meanwhile goes through the event queue, and runs in that loop.
  void Leave() { ++m_away; }
  void Return() { --m_away; }
  // Someone hears of the end of the step that ran and may open a loop of their own: the next
  // step goes through the event queue instead of the slice's loop.
  void StepHeard();
  // Drops every step asked for, queued or waiting for its timer, and ends the slice that runs
  // after its step.
  void Cancel();

  bool InSlice() const { return m_inSlice; }
  // Changes with every Cancel: a step that runs across it was cut short.
  unsigned Generation() const { return m_generation; }

 private:
  void Queue();
  void OnQueued();
  void ArmNextSlice();
  void RunSlice();

  DialogView& m_view;
  Steps& m_steps;
  SteadyClock m_clock;
  bool m_posted = false;   // a step asked for the next one, not yet taken
  bool m_inLoop = false;   // the next step is for the slice's own loop to take
  bool m_queued = false;   // the next step waits in the event queue
  bool m_armed = false;    // the next slice waits for its timer
  bool m_inSlice = false;  // a slice runs
  int m_away = 0;          // loops of the toolkit's open now
  int m_sliceAway = 0;     // m_away when the slice began
  unsigned m_generation = 0;
  std::chrono::steady_clock::time_point m_sliceEnd{};
  std::optional<std::chrono::steady_clock::time_point> m_lastSliceEnd;  // of the last slice
};

}  // namespace tidewell
