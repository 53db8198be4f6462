#include "platform/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#endif

#include "platform/process.h"

namespace tidewell::platform {
namespace {

// A task that keeps its worker until released.
class Blocker {
 public:
  void Hold(TaskGroup& group) {
    group.Run([this] {
      m_holding.set_value();
      m_release.get_future().wait();
    });
    m_holding.get_future().wait();
  }
  void Release() { m_release.set_value(); }

 private:
  std::promise<void> m_holding;
  std::promise<void> m_release;
};

TEST(WorkPool, AWaitRunsTheTasksNoWorkerHasBegunOnItsOwnThread) {
  WorkPool pool(1);
  TaskGroup held(pool);
  Blocker blocker;
  blocker.Hold(held);  // the only worker is busy

  TaskGroup group(pool);
  std::vector<std::thread::id> ranOn(3);
  for (std::size_t i = 0; i < ranOn.size(); ++i) {
    group.Run([&ranOn, i] { ranOn[i] = std::this_thread::get_id(); });
  }
  group.Wait();
  for (const std::thread::id id : ranOn) EXPECT_EQ(id, std::this_thread::get_id());

  blocker.Release();
  held.Wait();
}

TEST(WorkPool, LanesInsideEveryBusyWorkerStillEndAndEachChunkIsDoneOnce) {
  // Jobs fill the pool, and each splits its work into lanes that no worker is free to take.
  WorkPool pool(2);
  constexpr std::size_t kJobs = 4, kChunks = 200;
  std::vector<std::atomic<int>> done(kJobs * kChunks);
  TaskGroup jobs(pool);
  for (std::size_t job = 0; job < kJobs; ++job) {
    jobs.Run([&, job] {
      std::atomic<std::size_t> next{0};
      RunLanes(
          3,
          [&](unsigned) {
            for (std::size_t chunk; (chunk = next.fetch_add(1)) < kChunks;) {
              ++done[job * kChunks + chunk];
            }
          },
          pool);
    });
  }
  jobs.Wait();
  for (const auto& count : done) ASSERT_EQ(count.load(), 1);
}

TEST(WorkPool, GrowStartsTheThreadsAskedFor) {
  WorkPool pool(1);
  EXPECT_EQ(pool.Workers(), 0u);  // none before the first task
  pool.Grow(3);
  EXPECT_EQ(pool.Threads(), 3u);
  EXPECT_EQ(pool.Workers(), 3u);
  pool.Grow(2);  // never shrinks
  EXPECT_EQ(pool.Workers(), 3u);

  // Three tasks that each wait for the others run at once, on three threads.
  std::atomic<int> arrived{0};
  TaskGroup group(pool);
  for (int i = 0; i < 3; ++i) {
    group.Run([&] {
      ++arrived;
      while (arrived.load() < 3) std::this_thread::yield();
    });
  }
  group.Wait();
  EXPECT_EQ(arrived.load(), 3);
}

#ifndef _WIN32
TEST(WorkPool, WorkersLeaveTheTerminalsSignalsToTheProgramsThreads) {
  WorkPool pool(1);
  bool interruptBlocked = false, terminateBlocked = false;
  TaskGroup check(pool);
  std::promise<void> checked;  // awaited before the group: the worker runs the check
  std::thread::id ranOn;
  check.Run([&] {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    interruptBlocked = sigismember(&mask, SIGINT) == 1;
    terminateBlocked = sigismember(&mask, SIGTERM) == 1;
    ranOn = std::this_thread::get_id();
    checked.set_value();
  });
  checked.get_future().wait();
  check.Wait();
  ASSERT_NE(ranOn, std::this_thread::get_id());
  EXPECT_TRUE(interruptBlocked);
  EXPECT_TRUE(terminateBlocked);
  // And this thread's own mask is as it was.
  sigset_t mine;
  pthread_sigmask(SIG_BLOCK, nullptr, &mine);
  EXPECT_EQ(sigismember(&mine, SIGINT), 0);
}

TEST(UsableCores, KeepsToTheCoresTheThreadMayRunOn) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  std::size_t first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned cores = UsableCores();
  sched_setaffinity(0, sizeof all, &all);
  EXPECT_EQ(cores, 1u);
}
#endif

}  // namespace
}  // namespace tidewell::platform
