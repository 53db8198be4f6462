#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "engine/converter.h"
#include "platform/work_pool.h"

namespace tidewell::ui {

// The name of the conversion's threads.
inline constexpr char kThreadName[] = "tw-convert";

// Runs the conversions of a batch, one at a time, as tasks of the work pool, and carries the
// window calls they make back to the thread that owns the window, in the order they were made.
// Every member but Call and Post belongs to the owner's thread.
class ConversionThread {
 public:
  // `wake` is called, from any thread, when the owner has something to run; it must return at
  // once (post an event to the owner, say).
  explicit ConversionThread(std::function<void()> wake);
  ConversionThread(const ConversionThread&) = delete;
  ConversionThread& operator=(const ConversionThread&) = delete;
  ~ConversionThread();

  // Starts `job` on the thread, which is made on first use. Only when none is under way.
  void Start(std::function<ConvertResult()> job);
  bool Busy() const { return m_busy; }
  // Runs the window calls that have come in, and returns the job's result once it has ended.
  // Never waits: whatever comes later wakes the owner again.
  std::optional<ConvertResult> Service();
  // Lets the job run to its end with no window at all: every call it makes from now on returns
  // at once without running. Then waits for it; a job not begun yet does not run.
  void Stop();

  // From the job: runs `call` on the owner's thread and returns once it has run; false when the
  // owner has stopped, and `call` will not run.
  bool Call(std::function<void()> call);
  // From the job: runs `call` on the owner's thread, in order with every other call, without
  // waiting for it.
  void Post(std::function<void()> call);

 private:
  struct Request {
    std::function<void()> call;
    bool blocking = false;
    bool done = false;
  };

  // The task: runs the job, unless the owner has stopped meanwhile.
  void RunJob();
  void Enqueue(const std::shared_ptr<Request>& request);
  // Calls `wake`, unless a wake-up is on its way already; with the lock held.
  void WakeOwner();

  std::function<void()> m_wake;
  platform::TaskGroup m_tasks;  // the job under way, if any
  bool m_busy = false;          // the owner's own view: a job started and its result not yet taken

  std::mutex m_mutex;
  std::condition_variable m_answered;  // a blocking request has run, or the owner stopped
  std::function<ConvertResult()> m_job;
  std::optional<ConvertResult> m_result;
  std::deque<std::shared_ptr<Request>> m_requests;
  bool m_wakePending = false;
  bool m_stopping = false;
};

}  // namespace tidewell::ui
