#include "ui/conversion_thread.h"

#include <utility>

#include "platform/process.h"
#include "platform/work_pool.h"

namespace tidewell::ui {

ConversionThread::ConversionThread(std::function<void()> wake) : m_wake(std::move(wake)) {}

ConversionThread::~ConversionThread() {
  Stop();
}

void ConversionThread::Start(std::function<ConvertResult()> job) {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = false;
    m_job = std::move(job);
    m_result.reset();
    m_busy = true;
  }
  m_tasks.Run([this] { RunJob(); });
}

std::optional<ConvertResult> ConversionThread::Service() {
  std::unique_lock lock(m_mutex);
  m_wakePending = false;
  // The calls first: the job made them before it ended.
  while (!m_requests.empty()) {
    const std::shared_ptr<Request> request = std::move(m_requests.front());
    m_requests.pop_front();
    lock.unlock();
    // A call may open a message box, whose loop may come back here or stop the job.
    request->call();
    lock.lock();
    if (request->blocking) {
      request->done = true;
      m_answered.notify_all();
    }
  }
  if (m_result && m_busy) {
    m_busy = false;
    return std::exchange(m_result, std::nullopt);
  }
  return std::nullopt;
}

void ConversionThread::Stop() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    m_requests.clear();
  }
  m_answered.notify_all();
  // A job that no worker has begun yet is dropped here: RunJob finds the owner gone.
  m_tasks.Wait();
  std::lock_guard lock(m_mutex);
  m_job = nullptr;
  m_result.reset();
  m_requests.clear();
  m_busy = false;
}

bool ConversionThread::Call(std::function<void()> call) {
  auto request = std::make_shared<Request>();
  request->call = std::move(call);
  request->blocking = true;
  std::unique_lock lock(m_mutex);
  if (m_stopping) return false;
  Enqueue(request);
  m_answered.wait(lock, [&] { return request->done || m_stopping; });
  return request->done;
}

void ConversionThread::Post(std::function<void()> call) {
  auto request = std::make_shared<Request>();
  request->call = std::move(call);
  std::unique_lock lock(m_mutex);
  if (m_stopping) return;
  Enqueue(request);
}

void ConversionThread::Enqueue(const std::shared_ptr<Request>& request) {
  m_requests.push_back(request);
  WakeOwner();
}

void ConversionThread::WakeOwner() {
  // One wake-up at a time: the owner's Service takes whatever came in meanwhile.
  if (!m_wakePending) {
    m_wakePending = true;
    m_wake();
  }
}

void ConversionThread::RunJob() {
  std::unique_lock lock(m_mutex);
  std::function<ConvertResult()> job = std::exchange(m_job, nullptr);
  if (m_stopping || job == nullptr) return;
  lock.unlock();
  // Named while it converts, so that it can be told apart in ps, a debugger or a test.
  platform::NameThisThread(kThreadName);
  const ConvertResult result = job();
  platform::NameThisThread(platform::kWorkerThreadName);
  lock.lock();
  m_result = result;
  WakeOwner();
}

}  // namespace tidewell::ui
