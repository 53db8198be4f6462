#include "batch/convert_ahead.h"

#include <algorithm>
#include <utility>

#include "platform/work_pool.h"

namespace tidewell {

namespace {

// A preparation shows nothing: this window is never asked to.
class SilentWindow : public ConversionEvents {
 public:
  void OutputFolder(const std::string&) override {}
  void ReportProblem(const Problem&) override {}
  bool AskOverwrite(const std::string&) override { return false; }
};

}  // namespace

class ConvertAhead::Worker {
 public:
  Worker(platform::System& system, const std::string& source, const std::string& destination)
      : m_converter(m_state, m_window, system) {
    m_state.szSourcePath = source;
    m_state.szDestinationPath = destination;
  }
  Converter& converter() { return m_converter; }

 private:
  ConverterState m_state;
  SilentWindow m_window;
  Converter m_converter;
};

ConvertAhead::ConvertAhead(platform::System& system) : m_system(system) {}

ConvertAhead::~ConvertAhead() {
  Stop();
}

void ConvertAhead::Start(const std::vector<std::string>& files, std::size_t from,
                         const std::string& source, const std::string& destination) {
  Stop();
  m_lastTaken.reset();
  m_files = &files;
  m_taken = m_next = from;
  m_stop = false;
  m_retryFolders = false;
  m_takersWorker = std::make_unique<Worker>(m_system, source, destination);
  // The taker works too while it would wait: a task for each other core, two at most.
  const unsigned threads = platform::WorkPool::Shared().Threads();
  m_maxWorkers = std::clamp(threads - 1, 1u, 2u);
  std::lock_guard lock(m_mutex);
  m_idleWorkers.clear();
  for (unsigned i = 0; i < m_maxWorkers; ++i) {
    m_idleWorkers.push_back(std::make_unique<Worker>(m_system, source, destination));
  }
  while (m_working < m_maxWorkers) AddWorker();
}

void ConvertAhead::AddWorker() {
  ++m_working;
  m_tasks.Run([this] { Work(); });
}

PreparedFile* ConvertAhead::Take(std::size_t index) {
  std::unique_lock lock(m_mutex);
  if (m_takersWorker == nullptr || index < m_taken || index >= m_files->size()) return nullptr;
  m_taken = index;
  // The turn before made its output folder: files that found none try again.
  if (std::exchange(m_retryFolders, false)) {
    for (Slot& slot : m_slots) {
      if (slot.state == SlotState::Ready && slot.index >= index && slot.prepared != nullptr &&
          slot.prepared->folderMissing) {
        slot.state = SlotState::Retry;
        m_next = std::min(m_next, slot.index);
      }
    }
  }
  Slot& slot = m_slots[index % kAhead];
  // Tasks that ran out of work come back when this file waits for them, or when half the window
  // is free again: one task for many files.
  if (m_working < m_maxWorkers) {
    const bool waitedFor = slot.state == SlotState::Open || slot.state == SlotState::Taken;
    const std::size_t end = std::min(m_files->size(), m_taken + kAhead);
    const std::size_t begun = std::max(m_next, m_taken);
    if (waitedFor || (end > begun && end - begun >= kAhead / 2)) {
      while (m_working < m_maxWorkers) AddWorker();
    }
  }
  const auto ready = [&] { return slot.state == SlotState::Ready && slot.index == index; };
  while (!ready()) {
    // Rather than wait, the taker does the work at hand itself, this file's first.
    std::size_t open = 0;
    if (NextOpen(open)) {
      PrepareSlot(*m_takersWorker, lock, open);
      continue;
    }
    m_takerWaiting = true;
    m_toTaker.wait(lock, ready);
    m_takerWaiting = false;
  }
  slot.state = SlotState::Taken;
  if (slot.prepared != nullptr && slot.prepared->folderMissing) m_retryFolders = true;
  return slot.prepared.get();
}

void ConvertAhead::Stop() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_tasks.Wait();
  m_idleWorkers.clear();
  m_takersWorker.reset();
  for (Slot& slot : m_slots) {
    // The file last taken may still be converting, in a message box's loop that ended the batch:
    // it goes at the next Start, or with this object.
    if (slot.state == SlotState::Taken && slot.index == m_taken) {
      m_lastTaken = std::move(slot.prepared);
    }
    slot.prepared.reset();  // its temporary goes with it
    slot.state = SlotState::Open;
  }
}

bool ConvertAhead::NextOpen(std::size_t& index) {
  const std::size_t end = std::min(m_files->size(), m_taken + kAhead);
  for (std::size_t i = std::max(m_next, m_taken); i < end; ++i) {
    const Slot& slot = m_slots[i % kAhead];
    // Free: never used, given up for another try, or holding a file taken before this one. The
    // file being taken is its turn's until the next Take.
    const bool free = slot.state == SlotState::Open || slot.state == SlotState::Retry ||
                      (slot.state == SlotState::Taken && slot.index < m_taken);
    if (!free) continue;
    index = i;
    m_next = i + 1;
    return true;
  }
  return false;
}

void ConvertAhead::PrepareSlot(Worker& worker, std::unique_lock<std::mutex>& lock,
                               std::size_t index) {
  Slot& slot = m_slots[index % kAhead];
  // While it works, the slot and what it holds are this thread's alone.
  if (slot.state == SlotState::Retry) {
    slot.state = SlotState::Working;
    PreparedFile& again = *slot.prepared;
    lock.unlock();
    worker.converter().PrepareAgain(again);
    lock.lock();
    slot.state = SlotState::Ready;
    return;
  }
  slot.state = SlotState::Working;
  slot.index = index;
  std::unique_ptr<PreparedFile> done = std::move(slot.prepared);
  const std::string& path = (*m_files)[index];
  lock.unlock();
  done.reset();
  std::unique_ptr<PreparedFile> prepared = worker.converter().Prepare(path);
  lock.lock();
  slot.prepared = std::move(prepared);
  slot.state = SlotState::Ready;
}

void ConvertAhead::Work() {
  std::unique_lock lock(m_mutex);
  std::unique_ptr<Worker> worker = std::move(m_idleWorkers.back());
  m_idleWorkers.pop_back();
  std::size_t index = 0;
  while (!m_stop && NextOpen(index)) {
    PrepareSlot(*worker, lock, index);
    if (m_takerWaiting && m_taken == index) m_toTaker.notify_one();
  }
  m_idleWorkers.push_back(std::move(worker));
  --m_working;
}

}  // namespace tidewell
