// Whole conversions begun in list order by the pool's tasks, their results kept for their turns.

#include "batch/turns_ahead.h"

#include <algorithm>
#include <utility>

namespace tidewell {

// One converter with its own events, so that tasks share neither. A worker is either in m_idle or
// in the hands of one task.
class TurnsAhead::Worker {
 public:
  Worker(platform::System& system, const ConvertSetup& setup, const FormatFactory& format)
      : m_system(system), m_converter(m_window, system) {
    m_converter.SetBatch(setup, format);
  }
  Converter& converter() { return m_converter; }

  TurnDone Convert(const std::string& path, std::size_t index) {
    TurnDone done;
    done.result = m_converter.ConvertFile(path, {index, OverwriteAnswer::NotAsked});
    done.length = platform::LengthOfFile(m_system, path);
    return done;
  }

 private:
  platform::System& m_system;
  // Declared before m_converter, which is constructed with it, so that it also outlives it.
  SilentEvents m_window;
  Converter m_converter;
};

TurnsAhead::TurnsAhead(platform::System& system) : m_system(system), m_slots(kAhead) {}

TurnsAhead::~TurnsAhead() {
  Stop();
}

void TurnsAhead::Start(const std::vector<std::string>& files, std::size_t from,
                       const ConvertSetup& setup, const FormatFactory& format,
                       std::function<void()> ready, std::vector<std::size_t> after,
                       std::function<void(std::size_t, const FileResult&)> ended, unsigned tasks) {
  // No task of an earlier batch may still run while the fields below are set without the lock.
  Stop();
  m_files = &files;
  m_ready = std::move(ready);
  m_heard = std::move(ended);
  m_after = std::move(after);
  m_ended.assign(m_after.empty() ? 0 : files.size(), 0);
  m_taken = m_begun = from;
  m_wanted = SIZE_MAX;
  m_beginning = true;
  for (Slot& slot : m_slots) slot = {};
  platform::WorkPool& pool = platform::WorkPool::Shared();
  // Held until m_inline is set: a task that starts at once waits for the lock in Work and sees the
  // whole setup.
  std::lock_guard lock(m_mutex);
  const unsigned threads = std::max(1u, pool.Threads());
  for (unsigned i = 0; i < (tasks == 0 ? threads : std::min(tasks, threads)); ++i) {
    m_workers.push_back(std::make_unique<Worker>(m_system, setup, format));
    m_idle.push_back(m_workers.back().get());
  }
  AddWorkers();
  m_inline = pool.Workers() == 0;
}

// Call with the lock held. Workers with nothing to begin simply return to m_idle.
void TurnsAhead::AddWorkers() {
  while (!m_idle.empty()) {
    Worker* worker = m_idle.back();
    m_idle.pop_back();
    m_tasks.Run([this, worker] { Work(*worker); });
  }
}

std::optional<TurnDone> TurnsAhead::Poll(std::size_t index) {
  std::unique_lock lock(m_mutex);
  // An empty result rather than nothing, as nothing would tell the host to wait for a `ready` that
  // never comes.
  if (m_workers.empty() || m_files == nullptr || index >= m_files->size()) return TurnDone{};
  m_taken = std::max(m_taken, index);
  if (index < m_begun) {
    Slot& slot = m_slots[index % kAhead];
    if (!slot.done || slot.index != index) {
      // Set under the same lock in which the test above failed, so a file that ends right after
      // this can't be missed.
      m_wanted = index;
      return std::nullopt;
    }
    TurnDone done = std::move(slot.turn);
    slot = {};
    // The window has moved: idle tasks have files to begin again.
    if (!m_idle.empty() && m_beginning && m_begun < std::min(m_files->size(), m_taken + kAhead)) {
      AddWorkers();
    }
    return done;
  }
  if (m_beginning && !m_inline) {
    m_wanted = index;
    AddWorkers();
    return std::nullopt;
  }
  // No task to begin it: converted here, now.
  m_begun = index + 1;
  if (!m_after.empty() && m_after[index] != SIZE_MAX) {
    m_endedChanged.wait(lock, [&] { return m_ended[m_after[index]] != 0; });
  }
  // Relies on turns being taken in order: the files begun before this one have then ended and been
  // taken, so the first worker is free.
  Worker& worker = *m_workers.front();
  lock.unlock();
  TurnDone done = worker.Convert((*m_files)[index], index);
  lock.lock();
  if (!m_ended.empty()) {
    m_ended[index] = 1;
    m_endedChanged.notify_all();
  }
  return done;
}

void TurnsAhead::SetBeginning(bool begin) {
  std::lock_guard lock(m_mutex);
  if (m_workers.empty()) return;
  m_beginning = begin;
  if (begin) AddWorkers();
}

void TurnsAhead::Abandon() {
  std::lock_guard lock(m_mutex);
  m_beginning = false;
  // With no turn marked as waiting, the tasks that end from here on don't call `ready`, unless a
  // later Poll marks one again.
  m_wanted = SIZE_MAX;
  for (const std::unique_ptr<Worker>& worker : m_workers) worker->converter().Abandon();
}

std::size_t TurnsAhead::Begun() {
  std::lock_guard lock(m_mutex);
  return m_begun;
}

void TurnsAhead::Stop() {
  Abandon();
  // Waited for without the lock, which the tasks need in order to end, and before the workers they
  // use are destroyed.
  m_tasks.Wait();
  std::lock_guard lock(m_mutex);
  m_workers.clear();
  m_idle.clear();
  for (Slot& slot : m_slots) slot = {};
}

void TurnsAhead::Work(Worker& worker) {
  std::unique_lock lock(m_mutex);
  // A file whose predecessor is still under way waits for it with no thread held: the one that
  // ends the predecessor calls the idle tasks back.
  while (CanBegin()) {
    // Claimed under the lock, which keeps the files beginning in list order whichever task comes
    // first.
    const std::size_t index = m_begun++;
    Slot& slot = m_slots[index % kAhead];
    slot = {};
    slot.index = index;
    ++m_converting;
    lock.unlock();
    TurnDone done = worker.Convert((*m_files)[index], index);
    // Called before the file is marked as ended or its slot as done, so the host hears of it
    // before Poll can return it or a file that follows it begins.
    if (m_heard) m_heard(index, done.result);
    lock.lock();
    --m_converting;
    if (!m_ended.empty()) {
      m_ended[index] = 1;
      m_endedChanged.notify_all();
      if (!m_idle.empty() && CanBegin()) AddWorkers();
    }
    // The reference has stayed good without the lock: m_slots is never resized, and the window
    // can't reach index + kAhead, which shares this slot, before this file is taken.
    slot.turn = std::move(done);
    slot.done = true;
    if (WakeWanted()) {
      // Cleared first, so that one wait brings one call. The lock is let go because `ready` may
      // call back into Poll, which takes it.
      m_wanted = SIZE_MAX;
      if (m_ready) {
        lock.unlock();
        m_ready();
        lock.lock();
      }
    }
  }
  m_idle.push_back(&worker);
  // The last task to stop: whatever the turn waits for has ended.
  if (m_idle.size() == m_workers.size() && m_wanted != SIZE_MAX && m_ready) {
    m_wanted = SIZE_MAX;
    lock.unlock();
    m_ready();
  }
}

bool TurnsAhead::CanBegin() const {
  // With file 10 being taken, files up to 137 may begin; 138 would fall on the slot of file 10,
  // whose result may still be there.
  if (!m_beginning || m_begun >= std::min(m_files->size(), m_taken + kAhead)) return false;
  return m_after.empty() || m_after[m_begun] == SIZE_MAX || m_ended[m_after[m_begun]] != 0;
}

bool TurnsAhead::WakeWanted() const {
  if (m_wanted == SIZE_MAX) return false;
  const Slot& wanted = m_slots[m_wanted % kAhead];
  if (!wanted.done || wanted.index != m_wanted) return false;
  if (m_converting == 0) return true;
  // With file 40 wanted and 50 files begun, files 40 to 49 must have ended; with 100 begun, files
  // 40 to 55.
  const std::size_t end = std::min(m_begun, m_wanted + kWake);
  for (std::size_t i = m_wanted; i < end; ++i) {
    const Slot& slot = m_slots[i % kAhead];
    if (!slot.done || slot.index != i) return false;
  }
  return true;
}

}  // namespace tidewell
