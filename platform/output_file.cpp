// Output files under temporary names, with the temporaries and the folders made ahead noted where
// a signal handler finds them.

#include "platform/output_file.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/output_file_os.h"
#include "platform/path.h"
#include "platform/process.h"

namespace tidewell::platform {

// A temporary file in the making, as the signal handler finds it.
struct PendingTemp {
  std::atomic<bool> inUse{false};
  std::atomic<bool> armed{false};
  char path[kPathLimit];
};

namespace {

// Temporary files in the making, kept where a signal handler may read them: slots in blocks
// that are added as more temporaries exist at once and never freed, so that every temporary is
// registered however many conversions and reports run together.
constexpr int kSlotsPerBlock = 64;
struct SlotBlock {
  PendingTemp slots[kSlotsPerBlock];
  std::atomic<SlotBlock*> next{nullptr};
};
SlotBlock g_firstBlock;
std::mutex g_growing;  // held only to add a block

// The block where this thread found a free slot last: many may be in use for a long time (outputs
// named ahead of their turns), and threads looking from the first block would all meet there.
thread_local SlotBlock* t_lastBlock = &g_firstBlock;

PendingTemp* ClaimSlot(const std::string& path) {
  if (path.size() >= kPathLimit) return nullptr;  // too long to be created anyway
  const auto claim = [&](SlotBlock* block) -> PendingTemp* {
    for (PendingTemp& slot : block->slots) {
      bool expected = false;
      // Looked at first, so that a slot in use costs no write to its line.
      if (!slot.inUse.load(std::memory_order_relaxed) &&
          slot.inUse.compare_exchange_strong(expected, true)) {
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        slot.armed.store(true);
        t_lastBlock = block;
        return &slot;
      }
    }
    return nullptr;
  };
  for (;;) {
    for (SlotBlock* block = t_lastBlock; block != nullptr; block = block->next.load()) {
      if (PendingTemp* slot = claim(block)) return slot;
    }
    SlotBlock* last = &g_firstBlock;
    for (SlotBlock* block = last; block != nullptr; block = block->next.load()) {
      if (PendingTemp* slot = claim(block)) return slot;
      last = block;
    }
    // Every slot is taken: one more block, unless another thread has just added one.
    const std::lock_guard lock(g_growing);
    if (last->next.load() == nullptr) last->next.store(new SlotBlock);
  }
}

void FreeSlot(PendingTemp* slot) {
  if (slot == nullptr) return;
  slot->armed.store(false);
  slot->inUse.store(false);
}

// Folders made ahead of their files' turns, in the order they were made (a parent before its
// children), in blocks that are added as they fill and never freed.
struct FolderBlock {
  PendingTemp slots[kSlotsPerBlock];
  std::size_t indexes[kSlotsPerBlock];
  std::atomic<FolderBlock*> next{nullptr};
};
FolderBlock g_firstFolders;
std::atomic<std::size_t> g_foldersNoted{0};
std::atomic<std::size_t> g_foldersReached{0};

FolderBlock* FolderBlockOf(std::size_t position) {
  FolderBlock* block = &g_firstFolders;
  for (std::size_t i = position / kSlotsPerBlock; i > 0; --i) {
    if (block->next.load() == nullptr) {
      const std::lock_guard lock(g_growing);
      if (block->next.load() == nullptr) block->next.store(new FolderBlock);
    }
    block = block->next.load();
  }
  return block;
}

std::atomic<unsigned> g_tempCounter{0};

// Set once the process is ending with its temporaries removed: none may be made after that.
std::atomic<bool> g_ending{false};
// Threads between claiming a slot and knowing whether their temporary exists.
std::atomic<int> g_creating{0};
thread_local bool t_creating = false;

// Marks the stretch in which a temporary comes into being, so that a handler removing the
// temporaries waits for it to end. Once the process is ending the thread makes nothing more and
// waits for the end.
class CreatingScope {
 public:
  CreatingScope() {
    g_creating.fetch_add(1);
    t_creating = true;
    if (g_ending.load()) {
      g_creating.fetch_sub(1);
      t_creating = false;
      WaitForTheEnd();
    }
  }
  ~CreatingScope() {
    t_creating = false;
    g_creating.fetch_sub(1);
  }
  CreatingScope(const CreatingScope&) = delete;
  CreatingScope& operator=(const CreatingScope&) = delete;
};

}  // namespace

OutputAccess ProbeOutput(System& system, const std::string& path, int* deniedError) {
  // Non-blocking, so that a FIFO under the output name cannot hang the probe.
  constexpr int kProbe = O_NONBLOCK | O_NOCTTY;
  // A rename would put a file in the place of a FIFO or a device node: those are not written.
  const auto opened = [&](int fd, OutputAccess access) {
    FileId id;
    const bool regular = system.IdentifyOpen(fd, id) == 0 && id.isRegular;
    system.Close(fd);
    if (regular) return access;
    if (deniedError != nullptr) *deniedError = kNotRegularFile;
    return OutputAccess::Denied;
  };
  int fd = system.Open(path, O_RDWR | kProbe);
  if (fd >= 0) return opened(fd, OutputAccess::ReadWrite);
  if (fd == -ENOENT) return OutputAccess::Missing;
  fd = system.Open(path, O_WRONLY | kProbe);
  if (fd >= 0) return opened(fd, OutputAccess::WriteOnly);
  if (fd == -ENOENT) return OutputAccess::Missing;
  if (deniedError != nullptr) *deniedError = fd;
  return OutputAccess::Denied;
}

std::string WhyNotReplaceable(System& system, const std::string& path) {
  FileId id;
  const int error = system.Identify(path, id);
  if (error == -ENOENT) return {};
  if (error != 0) return ErrorText(error);
  if (id.isFolder) return ErrorText(EISDIR);
  if (!id.isRegular) return ErrorText(kNotRegularFile);
  int deniedError = 0;
  if (ProbeOutput(system, path, &deniedError) == OutputAccess::Denied)
    return ErrorText(deniedError);
  return {};
}

std::string TemporaryStem(const std::string& name, unsigned long pid) {
  return "." + name + ".tmp" + std::to_string(pid) + "-";
}

bool MayBeTemporary(const char* entry) {
  return entry[0] == '.' && std::strstr(entry, ".tmp") != nullptr;
}

std::optional<unsigned long> TemporaryOwner(const std::string& entry, const std::string& name) {
  const std::string stem = "." + name + ".tmp";
  if (entry.size() <= stem.size() || entry.compare(0, stem.size(), stem) != 0) return {};
  const std::string rest = entry.substr(stem.size());
  const std::size_t dash = rest.find('-');
  const bool digits = dash != std::string::npos && dash > 0 && dash <= 10 &&
                      dash + 1 < rest.size() && rest.find_first_not_of("0123456789", 0) == dash &&
                      rest.find_first_not_of("0123456789", dash + 1) == std::string::npos;
  if (!digits) return {};
  unsigned long pid = 0;
  // A number too large for a process id is no temporary of this program's.
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + dash, pid);
  if (error != std::errc()) return {};
  return pid;
}

AtomicFile::~AtomicFile() {
  Discard();
  ReleaseHeld();
}

void AtomicFile::StartWriteback() {
  if (m_fd >= 0) m_system.StartWriteback(m_fd);
}

void AtomicFile::ReleaseHeld() {
  if (m_heldPath.empty()) return;
  // The replaced file's room, freed here rather than in the rename of its turn.
  m_system.Remove(m_heldPath);
  m_heldPath.clear();
  FreeSlot(m_heldSlot);
  m_heldSlot = nullptr;
}

void AtomicFile::HoldReplaced() {
  if (!m_heldPath.empty() || m_finalPath.empty()) return;
  const std::string folder = FolderOf(m_finalPath);
  static const unsigned long pid = ThisProcess();
  const std::string held = folder + kSeparator +
                           TemporaryStem(m_finalPath.substr(folder.size() + 1), pid) +
                           std::to_string(g_tempCounter.fetch_add(1));
  const CreatingScope creating;
  PendingTemp* slot = ClaimSlot(held);
  if (slot == nullptr || m_system.Link(m_finalPath, held) != 0) {
    FreeSlot(slot);
    return;
  }
  m_heldPath = held;
  m_heldSlot = slot;
}

int AtomicFile::Create(const std::string& path) {
  const std::size_t cut = LastSeparator(path);
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  if (name.empty()) return -EISDIR;
  return Create(FolderOf(path), name);
}

int WriteFileAtomically(System& system, const std::string& path, std::string_view bytes,
                        bool sync) {
  AtomicFile file(system);
  int error = file.Create(path);
  if (error == 0) error = file.WriteAt(bytes.data(), bytes.size(), 0);
  if (error == 0) return file.Commit(sync);
  file.Discard();
  return error;
}

int AtomicFile::Create(const std::string& folder, const std::string& name) {
  Discard();
  m_finalPath = folder + kSeparator + name;
  static const unsigned long pid = ThisProcess();  // asked once: the program never forks
  std::string stem = folder + kSeparator + TemporaryStem(name, pid);
  // Near the path limit a temporary name longer than the final one would fail where the final
  // name would not: a short one stands in, with the counter in hexadecimal.
  constexpr std::size_t kCounterRoom = 8;
  const bool shortName = stem.size() + kCounterRoom >= kPathLimit;
  if (shortName) stem = folder + kSeparator + "." + std::to_string(pid) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const unsigned counter = g_tempCounter.fetch_add(1);
    char number[16];
    std::snprintf(number, sizeof number, shortName ? "%x" : "%u", counter);
    m_tempPath = stem + number;
    int fd;
    {
      const CreatingScope creating;
      // Registered before it exists, so that no moment passes with a file nobody would remove.
      m_slot = ClaimSlot(m_tempPath);
      fd = m_system.Open(m_tempPath, O_WRONLY | O_CREAT | O_EXCL, 0666);
      if (fd < 0) {
        FreeSlot(m_slot);
        m_slot = nullptr;
      }
    }
    if (fd >= 0) {
      m_fd = fd;
      return 0;
    }
    if (fd != -EEXIST) {
      m_tempPath.clear();
      return fd;
    }
  }
  m_tempPath.clear();
  return -EEXIST;
}

void AtomicFile::Preallocate(std::uint64_t size) {
  // A refusal changes nothing: the writes that follow find their own room, or report its lack.
  m_system.Preallocate(m_fd, size);
}

int AtomicFile::WriteAt(const void* data, std::size_t size, std::uint64_t offset) {
  return WriteFully(m_system, m_fd, data, size, offset);
}

int AtomicFile::Close() {
  const int closed = m_fd >= 0 ? m_system.Close(m_fd) : 0;
  m_fd = -1;
  return closed;
}

int AtomicFile::Commit(bool sync, bool replace) {
  int result = 0;
  if (m_fd < 0 && sync) {
    // Closed already: opened again for the flush alone.
    m_fd = m_system.Open(m_tempPath, O_RDONLY | O_NOCTTY);
    if (m_fd < 0) result = m_fd;
  }
  if (result == 0 && sync) result = m_system.Sync(m_fd);
  const int closed = Close();
  if (result == 0) result = closed;
  if (result == 0) {
    result = replace ? m_system.Rename(m_tempPath, m_finalPath)
                     : m_system.RenameNoReplace(m_tempPath, m_finalPath);
    if (result == -EEXIST && !replace) return result;  // the caller decides; the temporary stays
  }
  if (result == 0 && sync) {
    result = SyncFolder(m_system, FolderOf(m_finalPath));
    // The text stands complete under its name; only its lasting through a power cut is unsure.
    if (result != 0) {
      m_tempPath.clear();
      FreeSlot(m_slot);
      m_slot = nullptr;
      return result;
    }
  }
  if (result != 0) {
    Discard();
    return result;
  }
  m_tempPath.clear();
  FreeSlot(m_slot);
  m_slot = nullptr;
  return 0;
}

int AtomicFile::CommitAhead() {
  int result = Close();
  if (result == 0) {
    // Renamed and noted under its new name as one step for a signal handler, which waits for it
    // as for a temporary coming into being.
    const CreatingScope creating;
    result = m_system.RenameNoReplace(m_tempPath, m_finalPath);
    if (result == -EEXIST) return result;
    if (result == 0) {
      PendingTemp* named = ClaimSlot(m_finalPath);
      FreeSlot(m_slot);
      m_slot = named;
      m_tempPath.clear();
    }
  }
  if (result != 0) {
    Discard();
    return result;
  }
  m_named = true;
  m_namedKnown = m_system.Identify(m_finalPath, m_namedId) == 0;
  return 0;
}

void AtomicFile::KeepNamed() {
  if (!m_named) return;
  m_named = false;
  FreeSlot(m_slot);
  m_slot = nullptr;
}

void AtomicFile::Discard() {
  if (m_named) {
    m_named = false;
    // Removed only while the name holds the file given it: an earlier file of the batch may have
    // put its own text there since.
    FileId now;
    const bool same =
        m_system.Identify(m_finalPath, now) == 0 &&
        (!m_namedKnown || (now.device == m_namedId.device && now.inode == m_namedId.inode));
    if (same) m_system.Remove(m_finalPath);
  }
  if (m_fd >= 0) {
    m_system.Close(m_fd);
    m_fd = -1;
  }
  if (!m_tempPath.empty()) {
    m_system.Remove(m_tempPath);
    m_tempPath.clear();
  }
  FreeSlot(m_slot);
  m_slot = nullptr;
}

int MakeFolderAhead(System& system, const std::string& path, std::size_t index) {
  // Made and noted as one step for a signal handler, which waits for it as for a temporary.
  const CreatingScope creating;
  const int error = system.MakeFolder(path);
  if (error != 0 || path.size() >= kPathLimit) return error;
  const std::size_t position = g_foldersNoted.fetch_add(1);
  FolderBlock* block = FolderBlockOf(position);
  PendingTemp& slot = block->slots[position % kSlotsPerBlock];
  std::memcpy(slot.path, path.c_str(), path.size() + 1);
  block->indexes[position % kSlotsPerBlock] = index;
  slot.armed.store(true);
  return 0;
}

void FoldersReached(std::size_t index) {
  g_foldersReached.store(index);
}

void ForgetFoldersMadeAhead() {
  const std::size_t noted = g_foldersNoted.exchange(0);
  for (std::size_t position = 0; position < noted; ++position) {
    FolderBlockOf(position)->slots[position % kSlotsPerBlock].armed.store(false);
  }
  g_foldersReached.store(0);
}

void RemovePendingTempFiles() noexcept {
  g_ending.store(true);
  // A temporary coming into being on another thread is waited for (a second at most), else it
  // could appear just after the removal, before the process is gone. This thread's own, if the
  // signal came in the middle of it, cannot go on and is not waited for.
  const int own = t_creating ? 1 : 0;
  for (int waited = 0; g_creating.load() > own && waited < 1000; ++waited) SleepOneMillisecond();
  for (const SlotBlock* block = &g_firstBlock; block != nullptr; block = block->next.load()) {
    for (const PendingTemp& slot : block->slots) {
      if (slot.armed.load()) RemoveFileNow(slot.path);
    }
  }
  // Children before their parents: the last made first. A folder that holds anything stays.
  const std::size_t reached = g_foldersReached.load();
  for (std::size_t position = g_foldersNoted.load(); position-- > 0;) {
    const FolderBlock* block = &g_firstFolders;
    for (std::size_t i = position / kSlotsPerBlock; i > 0 && block != nullptr; --i) {
      block = block->next.load();
    }
    if (block == nullptr) continue;
    const PendingTemp& slot = block->slots[position % kSlotsPerBlock];
    if (slot.armed.load() && block->indexes[position % kSlotsPerBlock] >= reached) {
      RemoveFolderNow(slot.path);
    }
  }
}

}  // namespace tidewell::platform
