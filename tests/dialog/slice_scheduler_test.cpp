#include "dialog/slice_scheduler.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/fake_view.h"

namespace tidewell {
namespace {

using namespace std::chrono_literals;

// Steps that each take `stepTime` on a clock of the test's own and ask for the next one until
// `steps` have run, then run `during` as the step ends; what happened, in order: "[" a slice
// begins, "]" it ends, a step's number.
class CountedSteps final : public SliceScheduler::Steps {
 public:
  int steps = 0;
  std::chrono::milliseconds stepTime = 5ms;
  std::vector<std::string> log;
  std::function<void(int)> during;  // runs inside each step, with its number
  std::chrono::steady_clock::time_point now{};
  SliceScheduler* scheduler = nullptr;

  void RunStep() override {
    const int step = ++m_ran;
    log.push_back(std::to_string(step));
    now += stepTime;
    if (step < steps) scheduler->Post();
    if (during) during(step);
  }
  void SliceBegins() override { log.push_back("["); }
  void SliceEnds() override { log.push_back("]"); }

 private:
  int m_ran = 0;
};

class SliceSchedulerTest : public ::testing::Test {
 protected:
  SliceSchedulerTest() { steps.scheduler = &slices; }

  // Runs what waits, posted tasks first, as the event loop would; the tasks run.
  int Pump() {
    int ran = 0;
    while (view.RunOne(dialogLike)) ++ran;
    return ran;
  }

  test::FakeView view;
  CountedSteps steps;
  SliceScheduler slices{view, steps, [this] { return steps.now; }};
  ConverterState state;
  MainDialog dialogLike{state, view};  // never converting: Pump runs only what waits
};

TEST_F(SliceSchedulerTest, StepsRunBackToBackForASliceAndTheRestAfterATimer) {
  steps.steps = 7;
  slices.Post();
  EXPECT_TRUE(steps.log.empty()) << "the first step comes through the event queue";
  EXPECT_EQ(view.Posted(), 1u);
  ASSERT_TRUE(view.RunOne(dialogLike));
  // 5 ms a step: four fit in the 20 ms of a slice; the fifth waits for a timer, not the queue.
  EXPECT_EQ(steps.log, (std::vector<std::string>{"[", "1", "2", "3", "4", "]"}));
  EXPECT_EQ(view.Posted(), 0u);
  EXPECT_EQ(view.Timers(), 1u);
  Pump();
  EXPECT_EQ(steps.log,
            (std::vector<std::string>{"[", "1", "2", "3", "4", "]", "[", "5", "6", "7", "]"}));
  EXPECT_FALSE(slices.InSlice());
}

TEST_F(SliceSchedulerTest, StepsAskedForWhileAStepsListenerHasALoopOpenRunInThatLoop) {
  steps.steps = 4;
  // Whoever hears of step 1's end opens a loop of its own (a box), which runs what was posted.
  steps.during = [&](int step) {
    if (step != 1) return;
    slices.StepHeard();
    EXPECT_EQ(view.Posted(), 1u) << "the next step went to the queue";
    slices.Leave();
    ASSERT_TRUE(view.RunOne(dialogLike));
    EXPECT_EQ(view.Posted(), 1u) << "and so did the one it asked for";
    slices.Return();
  };
  slices.Post();
  Pump();
  EXPECT_EQ(steps.log, (std::vector<std::string>{"[", "1", "2", "3", "4", "]"}))
      << "in the slice that runs: no slice of its own inside the loop";
}

TEST_F(SliceSchedulerTest, CancelDropsTheStepsThatWaitAndEndsTheSlice) {
  const struct {
    const char* when;
    int cancelAt;  // the step that cancels; 0: after the first slice
    std::vector<std::string> log;
  } cases[] = {
      {"in a step", 2, {"[", "1", "2", "]"}},
      {"while the next slice waits for its timer", 0, {"[", "1", "2", "3", "4", "]"}},
  };
  for (const auto& c : cases) {
    CountedSteps counted;
    counted.steps = 10;
    SliceScheduler scheduler(view, counted, [&] { return counted.now; });
    counted.scheduler = &scheduler;
    counted.during = [&](int step) {
      if (step == c.cancelAt) scheduler.Cancel();
    };
    const unsigned generation = scheduler.Generation();
    scheduler.Post();
    ASSERT_TRUE(view.RunOne(dialogLike));
    if (c.cancelAt == 0) scheduler.Cancel();
    Pump();
    EXPECT_EQ(counted.log, c.log) << c.when;
    EXPECT_NE(scheduler.Generation(), generation) << c.when;
  }
}

}  // namespace
}  // namespace tidewell
