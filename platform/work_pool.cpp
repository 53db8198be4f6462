// The pool's threads and the tasks of its groups.

#include "platform/work_pool.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <utility>

#include "platform/process.h"

namespace tidewell::platform {

// The lock order: a group's lock is never held while the pool's is taken, nor the other way
// round; a task runs with no lock of either held.

struct TaskGroup::State {
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t pending = 0;                             // given and not yet ended
  std::vector<std::shared_ptr<WorkPool::Task>> given;  // not yet known to be begun

  void End() {
    std::lock_guard lock(mutex);
    if (--pending == 0) ended.notify_all();
  }
};

struct WorkPool::Task {
  std::function<void()> work;
  std::shared_ptr<TaskGroup::State> group;
  std::atomic<bool> begun{false};  // by a worker, or by the group's Wait

  // Runs the task unless somebody has begun it already.
  void RunOnce() {
    if (begun.exchange(true)) return;
    work();
    work = nullptr;
    group->End();
  }
};

WorkPool& WorkPool::Shared() {
  // Never destroyed: its threads may still wait in the queue while the process ends.
  static WorkPool* const pool = new WorkPool(UsableCores());
  return *pool;
}

WorkPool::WorkPool(unsigned threads) : m_size(std::max(1u, threads)) {}

WorkPool::~WorkPool() {
  {
    std::lock_guard lock(m_mutex);
    m_quit = true;
  }
  m_wake.notify_all();
  for (std::thread& thread : m_threads) thread.join();
}

unsigned WorkPool::Threads() const {
  std::lock_guard lock(m_mutex);
  return m_size;
}

unsigned WorkPool::Workers() const {
  std::lock_guard lock(m_mutex);
  return static_cast<unsigned>(m_threads.size());
}

void WorkPool::Grow(unsigned threads) {
  std::lock_guard lock(m_mutex);
  m_size = std::max(m_size, threads);
  if (m_threads.size() < m_size) StartThreads(m_size - static_cast<unsigned>(m_threads.size()));
}

void WorkPool::KeepBehind() {
  m_behind.store(true);
}

void WorkPool::StartThreads(unsigned count) {
  // The threads inherit this mask: the terminal's signals stay with the program's own threads.
  const TerminalSignalsHeldBack heldBack;
  for (unsigned i = 0; i < count; ++i) {
    try {
      m_threads.emplace_back([this] { Main(); });
    } catch (const std::system_error&) {
      return;  // no thread to be had: the waits run the tasks themselves
    }
  }
}

void WorkPool::Queue(const std::shared_ptr<Task>& task) {
  {
    std::lock_guard lock(m_mutex);
    if (m_threads.empty()) StartThreads(m_size);
    m_queue.push_back(task);
  }
  m_wake.notify_one();
}

void WorkPool::Main() {
  NameThisThread(kWorkerThreadName);
  bool behind = false;
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_wake.wait(lock, [&] { return m_quit || !m_queue.empty(); });
    if (m_queue.empty()) return;  // quit, and nothing left
    const std::shared_ptr<Task> task = std::move(m_queue.front());
    m_queue.pop_front();
    lock.unlock();
    if (!behind && m_behind.load()) {
      PutThisThreadBehind();
      behind = true;
    }
    task->RunOnce();
    lock.lock();
  }
}

TaskGroup::TaskGroup(WorkPool& pool) : m_pool(pool), m_state(std::make_shared<State>()) {}

TaskGroup::~TaskGroup() {
  Wait();
}

void TaskGroup::Run(std::function<void()> work) {
  auto task = std::make_shared<WorkPool::Task>();
  task->work = std::move(work);
  task->group = m_state;
  {
    std::lock_guard lock(m_state->mutex);
    ++m_state->pending;
    // A group that lives long (a batch's) forgets the tasks that have begun now and then.
    if (m_state->given.size() >= 64) {
      std::erase_if(m_state->given, [](const auto& given) { return given->begun.load(); });
    }
    m_state->given.push_back(task);
  }
  m_pool.Queue(task);
}

void TaskGroup::Wait() {
  std::vector<std::shared_ptr<WorkPool::Task>> given;
  {
    std::lock_guard lock(m_state->mutex);
    given.swap(m_state->given);
  }
  for (const auto& task : given) task->RunOnce();
  std::unique_lock lock(m_state->mutex);
  m_state->ended.wait(lock, [&] { return m_state->pending == 0; });
}

void RunLanes(unsigned lanes, const std::function<void(unsigned lane)>& lane, WorkPool& pool) {
  TaskGroup group(pool);
  for (unsigned i = 1; i < lanes; ++i) group.Run([&lane, i] { lane(i); });
  lane(0);
  group.Wait();
}

}  // namespace tidewell::platform
