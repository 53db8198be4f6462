// The files prepared ahead, slot by slot in a window that moves with the batch's turns.

#include "batch/convert_ahead.h"

#include <algorithm>
#include <utility>

#include "platform/output_file.h"
#include "platform/path.h"
#include "platform/work_pool.h"

namespace tidewell {

namespace {

bool SameFolder(const std::string& a, const std::string& b) {
  const std::size_t cutA = platform::LastSeparator(a);
  const std::size_t cutB = platform::LastSeparator(b);
  return cutA == cutB && a.compare(0, cutA, b, 0, cutB) == 0;
}

// A preparation shows nothing: this window is never asked to.
class SilentWindow : public ConversionEvents {
 public:
  void OutputFolder(const std::string&) override {}
  bool AskOverwrite(const std::string&) override { return false; }
};

}  // namespace

class ConvertAhead::Worker {
 public:
  Worker(platform::System& system, const ConvertSetup& setup, const FormatFactory& format)
      : m_system(system), m_converter(m_window, system) {
    m_converter.SetBatch(setup, format);
  }
  Converter& converter() { return m_converter; }

  // Makes an output folder below the destination, and notes each level it made with the file it
  // was made for. False when the folder is still missing: the file's turn makes it, or tells why
  // it cannot.
  bool MakeFolder(const std::string& folder, std::size_t index) {
    // Gone with the temporaries too, when a signal ends the program before the file's turn. The
    // destination itself is the batch's, not made here.
    const int error = platform::MakeFolders(
        m_system, folder,
        [&](const std::string& level) {
          const int made = platform::MakeFolderAhead(m_system, level, index);
          if (made == 0) m_madeFolders.emplace_back(level, index);
          return made;
        },
        m_converter.Setup().destination.size());
    return error == 0;
  }
  // The folders made so far: a parent before its children.
  std::vector<std::pair<std::string, std::size_t>>& madeFolders() { return m_madeFolders; }

 private:
  platform::System& m_system;
  std::vector<std::pair<std::string, std::size_t>> m_madeFolders;
  SilentWindow m_window;
  Converter m_converter;
};

ConvertAhead::ConvertAhead(platform::System& system) : m_system(system) {}

ConvertAhead::~ConvertAhead() {
  Stop();
}

void ConvertAhead::Start(const std::vector<std::string>& files, std::size_t from,
                         const ConvertSetup& setup, const FormatFactory& format) {
  Stop();
  m_lastTaken.reset();
  m_files = &files;
  m_taken = m_next = m_folderEnd = m_reached = from;
  m_stop = false;
  m_retryFolders = false;
  m_takersWorker = std::make_unique<Worker>(m_system, setup, format);
  // The taker works too while it would wait: a task for each other core, two at most.
  const unsigned threads = platform::WorkPool::Shared().Threads();
  m_maxWorkers = std::clamp(threads - 1, 1u, 2u);
  std::lock_guard lock(m_mutex);
  m_idleWorkers.clear();
  for (unsigned i = 0; i < m_maxWorkers; ++i) {
    m_idleWorkers.push_back(std::make_unique<Worker>(m_system, setup, format));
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
  m_reached = index + 1;
  platform::FoldersReached(m_reached);
  // The turn before made its output folder: files that found none try again.
  if (std::exchange(m_retryFolders, false)) {
    for (Slot& slot : m_slots) {
      if (slot.state == SlotState::Ready && slot.index >= index && slot.prepared != nullptr &&
          slot.prepared->FolderMissing()) {
        slot.state = SlotState::Retry;
        m_next = std::min(m_next, slot.index);
      }
    }
  }
  Slot& slot = m_slots[index % kAhead];
  // Tasks that ran out of work come back once there is enough of it for them: one task for many
  // files.
  if (m_working < m_maxWorkers && OpenAhead() >= kWorthATask) {
    while (m_working < m_maxWorkers) AddWorker();
  }
  const auto ready = [&] { return slot.state == SlotState::Ready && slot.index == index; };
  while (!ready()) {
    // Rather than wait, the taker does the work at hand itself, this file's first.
    std::size_t open = 0;
    if (NextOpen(open, /*ahead=*/false)) {
      PrepareSlot(*m_takersWorker, lock, open, /*ahead=*/false);
      continue;
    }
    m_takerWaiting = true;
    m_toTaker.wait(lock, ready);
    m_takerWaiting = false;
  }
  slot.state = SlotState::Taken;
  if (slot.prepared != nullptr && slot.prepared->FolderMissing()) m_retryFolders = true;
  return slot.prepared.get();
}

void ConvertAhead::Stop() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_tasks.Wait();
  for (Slot& slot : m_slots) {
    // The file last taken may still be converting, in a message box's loop that ended the batch:
    // it goes at the next Start, or with this object.
    if (slot.state == SlotState::Taken && slot.index == m_taken) {
      m_lastTaken = std::move(slot.prepared);
    }
    slot.prepared.reset();  // its temporary goes with it
    slot.state = SlotState::Open;
  }
  RemoveFoldersMadeAhead();
  m_idleWorkers.clear();
  m_takersWorker.reset();
}

bool ConvertAhead::Workable(std::size_t index, bool ahead) const {
  const Slot& slot = m_slots[index % kAhead];
  // Free: never used, given up for another try, or holding a file taken before this one. The
  // file being taken is its turn's until the next Take.
  const bool free = slot.state == SlotState::Open || slot.state == SlotState::Retry ||
                    (slot.state == SlotState::Taken && slot.index < m_taken);
  return free && !(ahead && SameFolder((*m_files)[index], (*m_files)[m_taken]));
}

bool ConvertAhead::NextOpen(std::size_t& index, bool ahead) {
  const std::size_t end = std::min(m_files->size(), m_taken + kAhead);
  const std::size_t first = std::max(m_next, m_taken);
  for (std::size_t i = ahead ? std::max(first, TakersFolderEnd()) : first; i < end; ++i) {
    if (!Workable(i, ahead)) continue;
    index = i;
    // The taker's search passed nothing free; a task's passed the taker's folder.
    if (!ahead) m_next = i + 1;
    return true;
  }
  return false;
}

std::size_t ConvertAhead::OpenAhead() {
  const std::size_t end = std::min(m_files->size(), m_taken + kAhead);
  std::size_t open = 0;
  for (std::size_t i = std::max({m_next, m_taken, TakersFolderEnd()}); i < end; ++i) {
    if (Workable(i, /*ahead=*/true)) ++open;
  }
  return open;
}

std::size_t ConvertAhead::TakersFolderEnd() {
  const std::vector<std::string>& files = *m_files;
  const std::size_t end = std::min(files.size(), m_taken + kAhead);
  // Found for an earlier file of the same folder: it only grows with the window.
  if (m_folderEnd <= m_taken || !SameFolder(files[m_folderEnd - 1], files[m_taken])) {
    m_folderEnd = m_taken + 1;
  }
  while (m_folderEnd < end && SameFolder(files[m_folderEnd], files[m_taken])) ++m_folderEnd;
  return m_folderEnd;
}

void ConvertAhead::RemoveFoldersMadeAhead() {
  std::vector<std::string> unused;
  for (const std::unique_ptr<Worker>& worker : m_idleWorkers) {
    for (auto& [folder, index] : worker->madeFolders()) {
      if (index >= m_reached) unused.push_back(std::move(folder));
    }
    worker->madeFolders().clear();
  }
  // Children before their parents; a folder that holds anything stays.
  std::sort(unused.begin(), unused.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& folder : unused) m_system.RemoveFolder(folder);
  platform::ForgetFoldersMadeAhead();
}

void ConvertAhead::PrepareSlot(Worker& worker, std::unique_lock<std::mutex>& lock,
                               std::size_t index, bool ahead) {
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
  if (ahead && prepared != nullptr && prepared->FolderMissing()) {
    const std::string folder =
        worker.converter().Setup().destination + platform::kSeparator + prepared->relativeFolder;
    // Made for the first file of its run in the list: whichever file of the run a task reaches
    // first, the folder is the turn's of that first file once it is reached.
    std::size_t first = index;
    while (first > 0 && SameFolder((*m_files)[first - 1], path)) --first;
    if (worker.MakeFolder(folder, first)) {
      worker.converter().PrepareAgain(*prepared);
    }
  }
  lock.lock();
  slot.prepared = std::move(prepared);
  slot.state = SlotState::Ready;
}

void ConvertAhead::Work() {
  std::unique_lock lock(m_mutex);
  std::unique_ptr<Worker> worker = std::move(m_idleWorkers.back());
  m_idleWorkers.pop_back();
  std::size_t index = 0;
  while (!m_stop && NextOpen(index, /*ahead=*/true)) {
    PrepareSlot(*worker, lock, index, /*ahead=*/true);
    if (m_takerWaiting && m_taken == index) m_toTaker.notify_one();
  }
  m_idleWorkers.push_back(std::move(worker));
  --m_working;
}

}  // namespace tidewell
