#include "batch/pipeline.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/process.h"

namespace tidewell {

namespace {

// Writing ahead shows nothing: these events are never passed on.
class SilentEvents : public ConversionEvents {
 public:
  void OutputFolder(const std::string&) override {}
  void ReportProblem(const Problem&) override {}
  bool AskOverwrite(const std::string&) override { return false; }
};

// How often a taker waiting for a text being written hears of its progress.
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

}  // namespace

class Pipeline::Worker {
 public:
  Worker(platform::System& system, const std::string& source, const std::string& destination,
         bool keepExisting)
      : m_converter(m_state, m_events, system) {
    m_state.szSourcePath = source;
    m_state.szDestinationPath = destination;
    ConvertOptions options;
    options.keepExisting = keepExisting;
    m_converter.SetOptions(options);
  }
  Converter& converter() { return m_converter; }

 private:
  ConverterState m_state;
  SilentEvents m_events;
  Converter m_converter;
};

Pipeline::Pipeline(platform::System& system) : m_system(system) {}

Pipeline::~Pipeline() {
  Stop();
}

void Pipeline::Start(const std::vector<std::string>& files, std::size_t from,
                     const std::string& source, const std::string& destination,
                     const PipelineOptions& options) {
  Stop();
  m_lastTaken.reset();
  m_files = &files;
  m_taken = m_next = from;
  m_stop = false;
  m_retryFolders = false;
  m_options = options;
  m_takersWorker = std::make_unique<Worker>(m_system, source, destination, options.keepExisting);
  m_maxWorkers = std::max(1u, options.workers);
  // The pool has a thread for every task asked for, or the taker does the work alone.
  platform::WorkPool& pool = platform::WorkPool::Shared();
  pool.Grow(m_maxWorkers);
  std::lock_guard lock(m_mutex);
  m_idleWorkers.clear();
  m_allWorkers.clear();
  if (pool.Workers() == 0) m_maxWorkers = 0;
  for (unsigned i = 0; i < m_maxWorkers; ++i) {
    m_idleWorkers.push_back(
        std::make_unique<Worker>(m_system, source, destination, options.keepExisting));
    m_allWorkers.push_back(m_idleWorkers.back().get());
  }
  m_allWorkers.push_back(m_takersWorker.get());
  while (m_working < m_maxWorkers) AddWorker();
}

void Pipeline::AddWorker() {
  ++m_working;
  m_tasks.Run([this] { Work(); });
}

bool Pipeline::WorthAnotherTry(const Slot& slot, std::size_t index, bool folders) const {
  if (slot.state != SlotState::Ready || slot.index != index || slot.prepared == nullptr) {
    return false;
  }
  const PreparedFile& prepared = *slot.prepared;
  // A large file waits for its output's question only while no Yes stands.
  const bool answered = prepared.waitsForYes && m_options.replaceExisting;
  const bool near = m_options.large && prepared.deferred && index < m_taken + kLargeAhead;
  return (folders && prepared.folderMissing) || near || answered;
}

void Pipeline::Retry(std::size_t index) {
  m_slots[index % kAhead].state = SlotState::Retry;
  m_next = std::min(m_next, index);
}

void Pipeline::RetryReady() {
  const bool folders = std::exchange(m_retryFolders, false);
  const std::size_t end = std::min(m_files->size(), m_taken + kAhead);
  for (std::size_t i = m_taken; i < end; ++i) {
    if (WorthAnotherTry(m_slots[i % kAhead], i, folders)) Retry(i);
  }
}

PreparedFile* Pipeline::Take(
    std::size_t index,
    const std::function<void(std::uint64_t done, std::uint64_t total)>& waiting) {
  std::unique_lock lock(m_mutex);
  if (m_takersWorker == nullptr || index < m_taken || index >= m_files->size()) return nullptr;
  m_taken = index;
  // The turns before may have made a folder, given a Yes, or brought a large file near.
  RetryReady();
  Slot& slot = m_slots[index % kAhead];
  // Tasks that ran out of work come back when this file waits for them, or when half the window
  // is free again: one task for many files.
  if (m_working < m_maxWorkers) {
    const bool waitedFor = slot.state != SlotState::Ready || slot.index != index;
    const std::size_t end = std::min(m_files->size(), m_taken + kAhead);
    const std::size_t begun = std::max(m_next, m_taken);
    if (waitedFor || (end > begun && end - begun >= kAhead / 2)) {
      while (m_working < m_maxWorkers) AddWorker();
    }
  }
  const auto ready = [&] { return slot.state == SlotState::Ready && slot.index == index; };
  for (;;) {
    // Prepared before a Yes, or while its turn was far: written now, by a worker if there is one.
    if (ready() && WorthAnotherTry(slot, index, false)) {
      Retry(index);
      if (m_working < m_maxWorkers) AddWorker();
    }
    if (ready()) break;
    // Rather than wait, the taker does the work at hand itself, this file's first; a large file
    // it leaves to the workers, if there are any.
    std::size_t open = 0;
    if (NextOpen(open, /*forTaker=*/true)) {
      PrepareSlot(*m_takersWorker, lock, open, m_maxWorkers == 0);
      continue;
    }
    m_takerWaiting = true;
    // The records of this file written so far, while a worker writes it.
    const auto written = [&]() -> std::uint64_t {
      const bool writing =
          slot.index == index && slot.state == SlotState::Working && slot.prepared != nullptr;
      return writing ? slot.prepared->recordsDone.load(std::memory_order_relaxed) : 0;
    };
    if (!waiting) {
      m_toTaker.wait(lock, ready);
    } else {
      // Woken by each chunk of the file's text, or now and then in case a wake-up was missed.
      const std::uint64_t seen = written();
      m_toTaker.wait_for(lock, kProgressEvery, [&] { return ready() || written() != seen; });
      const std::uint64_t done = written();
      if (!ready() && done != seen && done > 0) {
        const std::uint64_t total = slot.prepared->recordsTotal.load(std::memory_order_relaxed);
        lock.unlock();
        waiting(done, total);
        lock.lock();
      }
    }
    m_takerWaiting = false;
  }
  slot.state = SlotState::Taken;
  if (slot.prepared != nullptr && slot.prepared->folderMissing) m_retryFolders = true;
  return slot.prepared.get();
}

void Pipeline::ReplaceExisting() {
  std::lock_guard lock(m_mutex);
  m_options.replaceExisting = true;
}

void Pipeline::Abandon() {
  std::lock_guard lock(m_mutex);
  m_stop = true;
  for (Worker* worker : m_allWorkers) worker->converter().Abandon();
}

void Pipeline::Stop() {
  // What is written ahead now would be removed unread: the writing stops at its next chunk.
  Abandon();
  m_tasks.Wait();
  std::lock_guard lock(m_mutex);
  m_idleWorkers.clear();
  m_allWorkers.clear();
  m_takersWorker.reset();
  for (Slot& slot : m_slots) {
    // The file last taken may still be settling, in a message box's loop that ended the batch:
    // it goes at the next Start, or with this object.
    if (slot.state == SlotState::Taken && slot.index == m_taken) {
      m_lastTaken = std::move(slot.prepared);
    }
    slot.prepared.reset();  // its temporary goes with it
    slot.state = SlotState::Open;
  }
}

bool Pipeline::NextOpen(std::size_t& index, bool forTaker) {
  const std::size_t end = std::min(m_files->size(), m_taken + kAhead);
  for (std::size_t i = std::max(m_next, m_taken); i < end; ++i) {
    const Slot& slot = m_slots[i % kAhead];
    // Free: never used, given up for another try, or holding a file taken before this one. The
    // file being taken is its turn's until the next Take.
    const bool free = slot.state == SlotState::Open || slot.state == SlotState::Retry ||
                      (slot.state == SlotState::Taken && slot.index < m_taken);
    if (!free) continue;
    // A large file to write is the workers' when there are any.
    const bool large = slot.state == SlotState::Retry && slot.prepared->large;
    if (forTaker && large && m_maxWorkers > 0) continue;
    index = i;
    // What the taker leaves stays to be found.
    if (!forTaker || m_next == i) m_next = i + 1;
    return true;
  }
  return false;
}

void Pipeline::PrepareSlot(Worker& worker, std::unique_lock<std::mutex>& lock, std::size_t index,
                           bool mayWriteLarge) {
  Slot& slot = m_slots[index % kAhead];
  // A large file is written only when its turn is near, so that temporaries do not pile up.
  const AheadRules rules{.large = m_options.large && mayWriteLarge && index < m_taken + kLargeAhead,
                         .replaceExisting = m_options.replaceExisting,
                         .progressed = [this] { m_toTaker.notify_one(); }};
  // While it works, the slot and what it holds are this task's alone.
  if (slot.state == SlotState::Retry) {
    slot.state = SlotState::Working;
    PreparedFile& again = *slot.prepared;
    lock.unlock();
    worker.converter().PrepareAgain(again, rules);
    lock.lock();
    slot.state = SlotState::Ready;
    return;
  }
  slot.state = SlotState::Working;
  slot.index = index;
  std::unique_ptr<PreparedFile> done = std::move(slot.prepared);
  // In its slot while it is written, for the taker to read its progress.
  slot.prepared = std::make_unique<PreparedFile>(m_system);
  PreparedFile& prepared = *slot.prepared;
  const std::string& path = (*m_files)[index];
  lock.unlock();
  done.reset();
  const bool examined = worker.converter().Prepare(prepared, path, rules);
  lock.lock();
  if (!examined) slot.prepared.reset();
  slot.state = SlotState::Ready;
}

void Pipeline::Work() {
  std::unique_lock lock(m_mutex);
  std::unique_ptr<Worker> worker = std::move(m_idleWorkers.back());
  m_idleWorkers.pop_back();
  std::size_t index = 0;
  while (!m_stop && NextOpen(index)) {
    PrepareSlot(*worker, lock, index, true);
    if (m_takerWaiting && m_taken == index) m_toTaker.notify_one();
  }
  m_idleWorkers.push_back(std::move(worker));
  --m_working;
}

}  // namespace tidewell
