#include "platform/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tidewell::platform {

namespace {

// Temporary files in the making, kept in fixed storage that a signal handler may read.
struct PendingSlot {
  std::atomic<bool> inUse{false};
  std::atomic<bool> armed{false};
  char path[PATH_MAX];
};
constexpr int kSlotCount = 8;
PendingSlot g_pending[kSlotCount];

int ClaimSlot(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;  // too long to be created anyway
  for (int i = 0; i < kSlotCount; ++i) {
    bool expected = false;
    if (g_pending[i].inUse.compare_exchange_strong(expected, true)) {
      std::memcpy(g_pending[i].path, path.c_str(), path.size() + 1);
      g_pending[i].armed.store(true);
      return i;
    }
  }
  return -1;
}

void FreeSlot(int slot) {
  if (slot < 0) return;
  g_pending[slot].armed.store(false);
  g_pending[slot].inUse.store(false);
}

std::atomic<unsigned> g_tempCounter{0};

}  // namespace

OutputAccess ProbeOutput(System& system, const std::string& path, int* deniedError) {
  // Non-blocking, so that a FIFO under the output name cannot hang the probe.
  constexpr int kProbe = O_NONBLOCK | O_NOCTTY;
  int fd = system.Open(path, O_RDWR | kProbe);
  if (fd >= 0) {
    system.Close(fd);
    return OutputAccess::ReadWrite;
  }
  if (fd == -ENOENT) return OutputAccess::Missing;
  fd = system.Open(path, O_WRONLY | kProbe);
  if (fd >= 0) {
    system.Close(fd);
    return OutputAccess::WriteOnly;
  }
  if (fd == -ENOENT) return OutputAccess::Missing;
  if (deniedError != nullptr) *deniedError = fd;
  return OutputAccess::Denied;
}

AtomicFile::~AtomicFile() {
  Discard();
}

int AtomicFile::Create(const std::string& folder, const std::string& name) {
  Discard();
  m_finalPath = folder + "/" + name;
  static const pid_t pid = ::getpid();  // asked once: the program never forks
  std::string stem = folder + "/." + name + ".tmp" + std::to_string(pid) + "-";
  // Near the path limit a temporary name longer than the final one would fail where the final
  // name would not: a short one stands in, with the counter in hexadecimal.
  constexpr std::size_t kCounterRoom = 8;
  const bool shortName = stem.size() + kCounterRoom >= PATH_MAX;
  if (shortName) stem = folder + "/." + std::to_string(pid) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const unsigned counter = g_tempCounter.fetch_add(1);
    char number[16];
    std::snprintf(number, sizeof number, shortName ? "%x" : "%u", counter);
    m_tempPath = stem + number;
    // Registered before it exists, so that no moment passes with a file nobody would remove.
    m_slot = ClaimSlot(m_tempPath);
    const int fd = m_system.Open(m_tempPath, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      m_fd = fd;
      return 0;
    }
    FreeSlot(m_slot);
    m_slot = -1;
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

int AtomicFile::Commit() {
  int result = m_system.Close(m_fd);
  m_fd = -1;
  if (result == 0) result = m_system.Rename(m_tempPath, m_finalPath);
  if (result != 0) {
    Discard();
    return result;
  }
  m_tempPath.clear();
  FreeSlot(m_slot);
  m_slot = -1;
  return 0;
}

void AtomicFile::Discard() {
  if (m_fd >= 0) {
    m_system.Close(m_fd);
    m_fd = -1;
  }
  if (!m_tempPath.empty()) {
    m_system.Remove(m_tempPath);
    m_tempPath.clear();
  }
  FreeSlot(m_slot);
  m_slot = -1;
}

void RemovePendingTempFiles() noexcept {
  for (auto& slot : g_pending) {
    if (slot.armed.load()) ::unlink(slot.path);
  }
}

}  // namespace tidewell::platform
