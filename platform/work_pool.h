#pragma once

// The worker threads every conversion and preparation shares, and the groups of tasks given to
// them.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tidewell::platform {

// The name of the pool's threads.
inline constexpr char kWorkerThreadName[] = "tw-worker";

// The worker threads of the process: every piece of work that runs beside the thread that asked
// for it runs here. Sized once from the usable cores; the threads start on first use, leave the
// terminal's signals to the main thread, and are named "tw-worker".
//
// Work comes in groups (TaskGroup): whoever waits for a group runs its tasks that no worker has
// begun yet itself, so a wait never depends on a free worker, and work given from a worker (a big
// file's chunks inside a job) cannot deadlock the pool however busy it is.
class WorkPool {
 public:
  // The process's pool.
  static WorkPool& Shared();

  explicit WorkPool(unsigned threads);
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;
  // Ends the threads once the queue is empty.
  ~WorkPool();

  unsigned Threads() const;
  // The threads running now: none before the first task, or when none could be started.
  unsigned Workers() const;
  // Starts the threads now, at least `threads` of them: more than the cores for a user who asks
  // for more files at once (files that wait on the disk more than they compute).
  void Grow(unsigned threads);
  // From now on its threads run behind the process's own threads when the cores are all busy:
  // for a program whose window's thread must answer at once whatever the pool has in hand.
  void KeepBehind();

 private:
  friend class TaskGroup;
  struct Task;

  void Queue(const std::shared_ptr<Task>& task);
  void Main();
  void StartThreads(unsigned count);  // with m_mutex held

  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::shared_ptr<Task>> m_queue;
  std::vector<std::thread> m_threads;
  unsigned m_size;
  bool m_quit = false;
  std::atomic<bool> m_behind{false};
};

// Tasks given to the pool together, and waited for together.
class TaskGroup {
 public:
  explicit TaskGroup(WorkPool& pool = WorkPool::Shared());
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  // Waits for the group.
  ~TaskGroup();

  // Gives `task` to the pool.
  void Run(std::function<void()> task);
  // Returns once every task given has ended: those no worker has begun run on this thread.
  void Wait();

 private:
  friend class WorkPool;
  struct State;
  WorkPool& m_pool;
  std::shared_ptr<State> m_state;
};

// Runs lane(0) on this thread and lane(1) .. lane(lanes - 1) on the pool, and returns when all have
// ended. Lanes that find no free worker run here after lane(0), so a lane must be ready to find its
// work taken by the others (take chunks from a shared counter).
void RunLanes(unsigned lanes, const std::function<void(unsigned lane)>& lane,
              WorkPool& pool = WorkPool::Shared());

}  // namespace tidewell::platform
