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
    // Gone with the temporaries too, when a signal ends the program before the file's turn, as
    // the destination is when the batch ends before any turn has made it.
    const int error = platform::MakeFolders(m_system, folder, [&](const std::string& level) {
      const int made = platform::MakeFolderAhead(m_system, level, index);
      if (made == 0) m_madeFolders.emplace_back(level, index);
      return made;
    });
    return error == 0;
  }
  // The folders made so far: a parent before its children.
  std::vector<std::pair<std::string, std::size_t>>& madeFolders() { return m_madeFolders; }

  std::size_t last = SIZE_MAX;  // the file it prepared last

 private:
  platform::System& m_system;
  std::vector<std::pair<std::string, std::size_t>> m_madeFolders;
  SilentEvents m_window;
  Converter m_converter;
};

ConvertAhead::ConvertAhead(platform::System& system) : m_system(system), m_slots(kAhead) {}

ConvertAhead::~ConvertAhead() {
  Stop();
}

void ConvertAhead::Start(const std::vector<std::string>& files, std::size_t from,
                         const ConvertSetup& setup, const FormatFactory& format,
                         std::function<void()> ready) {
  Stop();
  m_lastTaken.reset();
  m_files = &files;
  m_ready = std::move(ready);
  m_taken = m_next = m_reached = from;
  m_wanted = SIZE_MAX;
  m_largeAhead = 0;
  m_stop = false;
  m_runOf.assign(files.size(), 0);
  m_runBegin.clear();
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i == 0 || !SameFolder(files[i - 1], files[i])) m_runBegin.push_back(i);
    m_runOf[i] = static_cast<std::uint32_t>(m_runBegin.size() - 1);
  }
  m_runBegin.push_back(files.size());
  m_inRun.assign(m_runBegin.size(), 0);
  // A task for every core: they run behind the window's thread, which only settles the files.
  platform::WorkPool& pool = platform::WorkPool::Shared();
  std::lock_guard lock(m_mutex);
  m_workers.clear();
  m_idle.clear();
  for (unsigned i = 0; i < std::max(1u, pool.Threads()); ++i) {
    m_workers.push_back(std::make_unique<Worker>(m_system, setup, format));
    m_idle.push_back(m_workers.back().get());
  }
  AddWorkers();
  m_inline = pool.Workers() == 0;
}

void ConvertAhead::AddWorkers() {
  while (!m_idle.empty()) {
    Worker* worker = m_idle.back();
    m_idle.pop_back();
    ++m_working;
    m_tasks.Run([this, worker] { Work(*worker); });
  }
}

std::size_t ConvertAhead::WindowEnd() const {
  return std::min(m_files->size(), m_taken + kAhead);
}

bool ConvertAhead::Poll(std::size_t index, PreparedFile*& prepared) {
  prepared = nullptr;
  std::unique_lock lock(m_mutex);
  if (m_workers.empty() || index < m_taken || index >= m_files->size()) return true;
  m_taken = index;
  m_reached = index + 1;
  platform::FoldersReached(m_reached);
  Slot& slot = m_slots[index % kAhead];
  if (slot.state == SlotState::Ready && slot.index == index) {
    slot.state = SlotState::Taken;
    prepared = slot.prepared.get();
    if (prepared != nullptr && !prepared->whole) m_largeAhead -= prepared->facts.length;
    // Tasks that ran out of work come back once there is enough of it for them.
    if (!m_idle.empty() && !m_stop && m_largeAhead < kLargeAheadBytes &&
        WindowEnd() - std::min(WindowEnd(), std::max(m_next, m_taken)) >= kWorthATask) {
      AddWorkers();
    }
    return true;
  }
  const bool underWay = slot.state == SlotState::Working && slot.index == index;
  if (!m_inline && !m_stop && (underWay || Workable(index))) {
    m_wanted = index;
    if (!underWay) AddWorkers();
    return false;
  }
  // No task can take it: its turn converts it.
  slot.state = SlotState::Taken;
  slot.index = index;
  slot.prepared.reset();
  return true;
}

PreparedFile* ConvertAhead::Take(std::size_t index) {
  PreparedFile* prepared = nullptr;
  while (!Poll(index, prepared)) {
    std::unique_lock lock(m_mutex);
    m_toTaker.wait(lock, [&] { return m_wanted != index; });
  }
  return prepared;
}

void ConvertAhead::Stop() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
    m_wanted = SIZE_MAX;
    // A file under way stops at its next piece.
    for (const std::unique_ptr<Worker>& worker : m_workers) worker->converter().Abandon();
  }
  m_tasks.Wait();
  std::vector<std::unique_ptr<PreparedFile>> done;
  for (Slot& slot : m_slots) {
    // The file last taken may still be converting, in a message box's loop that ended the batch:
    // it goes at the next Start, or with this object.
    if (slot.state == SlotState::Taken && slot.index == m_taken && slot.prepared != nullptr) {
      m_lastTaken = std::move(slot.prepared);
    }
    // Its temporary, the name given ahead, or the room of the file its turn replaced, goes with
    // it.
    if (slot.prepared != nullptr) done.push_back(std::move(slot.prepared));
    slot.state = SlotState::Open;
  }
  // Let go on every core: freeing the room of many replaced files takes a while.
  constexpr std::size_t kPerTask = 64;
  platform::TaskGroup freeing;
  for (std::size_t first = 0; first < done.size(); first += kPerTask) {
    freeing.Run([&done, first] {
      for (std::size_t i = first; i < std::min(done.size(), first + kPerTask); ++i) done[i].reset();
    });
  }
  freeing.Wait();
  if (m_lastTaken != nullptr && m_lastTaken->ahead != nullptr) m_lastTaken->ahead->LetGo();
  RemoveFoldersMadeAhead();
  m_workers.clear();
  m_idle.clear();
}

bool ConvertAhead::Workable(std::size_t index) const {
  const Slot& slot = m_slots[index % kAhead];
  // Free: never used, or holding a file taken before the one being taken now. The file being
  // taken is its turn's until the next Poll.
  return slot.state == SlotState::Open || (slot.state == SlotState::Taken && slot.index < m_taken);
}

bool ConvertAhead::NextOpen(const Worker& worker, std::size_t& index) {
  const std::size_t end = WindowEnd();
  if (m_wanted != SIZE_MAX && m_wanted < end && Workable(m_wanted)) {
    index = m_wanted;
    return true;
  }
  // The larger files waiting for their turns are enough for now.
  if (m_largeAhead >= kLargeAheadBytes) return false;
  const std::size_t next = worker.last + 1;
  if (worker.last != SIZE_MAX && next >= m_taken && next < end &&
      m_runOf[next] == m_runOf[worker.last] && Workable(next)) {
    index = next;
    return true;
  }
  m_next = std::max(m_next, m_taken);
  while (m_next < end && !Workable(m_next)) ++m_next;
  for (std::size_t i = m_next; i < end;) {
    const std::uint32_t run = m_runOf[i];
    if (m_inRun[run] > 0) {
      i = m_runBegin[run + 1];
      continue;
    }
    if (Workable(i)) {
      index = i;
      return true;
    }
    ++i;
  }
  // Every folder with work left has a task in it already: one more there.
  if (m_next < end) {
    index = m_next;
    return true;
  }
  return false;
}

void ConvertAhead::RemoveFoldersMadeAhead() {
  std::vector<std::string> unused;
  for (const std::unique_ptr<Worker>& worker : m_workers) {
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
                               std::size_t index) {
  Slot& slot = m_slots[index % kAhead];
  // While it works, the slot and what it holds are this task's alone.
  slot.state = SlotState::Working;
  slot.index = index;
  std::unique_ptr<PreparedFile> done = std::move(slot.prepared);
  const std::uint32_t run = m_runOf[index];
  ++m_inRun[run];
  const bool newRun = worker.last == SIZE_MAX || m_runOf[worker.last] != run;
  // A larger file whose turn is near is written in its turn, on lanes of its own and with its
  // progress shown.
  const bool large = index >= m_taken + kNearTurn;
  const std::string& path = (*m_files)[index];
  lock.unlock();
  done.reset();
  Converter& converter = worker.converter();
  // Made for the first file of its run in the list: whichever file of the run a task reaches
  // first, the folder is the turn's of that first file once it is reached.
  const std::string folder = converter.Setup().destination + platform::kSeparator +
                             RelativeFolder(converter.Setup().source, path);
  if (newRun) worker.MakeFolder(folder, m_runBegin[run]);
  std::unique_ptr<PreparedFile> prepared = converter.Prepare(path, index, large);
  if (prepared != nullptr && !prepared->whole && prepared->facts.length > kLargestAhead) {
    // Its turn writes it on lanes of its own.
    prepared.reset();
  }
  // Gone since: made again.
  if (prepared != nullptr && prepared->FolderMissing() &&
      worker.MakeFolder(folder, m_runBegin[run])) {
    converter.PrepareAgain(*prepared);
  }
  lock.lock();
  --m_inRun[run];
  if (prepared != nullptr && !prepared->whole) m_largeAhead += prepared->facts.length;
  slot.prepared = std::move(prepared);
  slot.state = SlotState::Ready;
}

void ConvertAhead::Work(Worker& worker) {
  std::unique_lock lock(m_mutex);
  std::size_t index = 0;
  while (!m_stop && NextOpen(worker, index)) {
    PrepareSlot(worker, lock, index);
    worker.last = index;
    if (m_wanted == index) {
      m_wanted = SIZE_MAX;
      m_toTaker.notify_all();
      if (m_ready && !m_stop) {
        lock.unlock();
        m_ready();
        lock.lock();
      }
    }
  }
  worker.last = SIZE_MAX;
  m_idle.push_back(&worker);
  --m_working;
}

}  // namespace tidewell
