/*
 * Puts planned failures and hooks in front of the real platform calls. Each override passes its
 * call kind and path to Check, which runs matching hooks, counts the call and picks an error;
 * without one, the override goes on to the base class. Open records which path a descriptor stands
 * for, so calls that get only a descriptor can still be matched by path. The setters return the
 * object so that they chain, and one mutex guards the lists and maps they share with the
 * overrides.
 */
#include "tests/support/faulty_system.h"

#include <algorithm>
#include <cerrno>
#include <random>

namespace tidewell::test {

// Faults are kept in the order they were added, and Check tries them in that order. An empty
// pathPart is found in any path, so it matches every call of that kind.
FaultySystem& FaultySystem::Fail(Call call, int error, std::string pathPart, std::uint64_t allowed,
                                 int times) {
#ifdef _WIN32
  // Tests name the part with '/'; paths on Windows have '\' between folders.
  std::replace(pathPart.begin(), pathPart.end(), '/', '\\');
#endif
  std::lock_guard lock(m_mutex);
  m_faults.push_back({call, error, std::move(pathPart), allowed, times});
  return *this;
}

FaultySystem& FaultySystem::Before(Call call, std::string pathPart, std::function<void()> hook) {
#ifdef _WIN32
  std::replace(pathPart.begin(), pathPart.end(), '/', '\\');
#endif
  std::lock_guard lock(m_mutex);
  m_hooks.push_back({call, std::move(pathPart), std::move(hook)});
  return *this;
}

FaultySystem& FaultySystem::ScrambleListings(unsigned seed) {
  std::lock_guard lock(m_mutex);
  m_scramble = true;
  m_shuffleState = seed;
  return *this;
}

int FaultySystem::Count(Call call) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_counts.find(call);
  return it == m_counts.end() ? 0 : it->second;
}

// Returns the error as a positive number, which the callers negate. An amount of 0, such as an
// empty write, never fails, since even a used-up allowance covers it.
int FaultySystem::Check(Call call, const std::string& path, std::uint64_t& amount) {
  // The hooks are copied out so that they run with the mutex free: a hook may block, or call this
  // object again, without a deadlock. Faults are read only afterwards, so a fault that a hook adds
  // already counts for this call.
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(m_mutex);
    for (const Hook& hook : m_hooks) {
      if (hook.call == call && path.find(hook.pathPart) != std::string::npos) {
        hooks.push_back(hook.run);
      }
    }
  }
  for (const auto& run : hooks) run();
  std::lock_guard lock(m_mutex);
  ++m_counts[call];
  for (Fault& fault : m_faults) {
    // A fault with no failures left is skipped rather than erased, so a later one for the same
    // call can take over.
    if (fault.call != call || fault.times == 0 || path.find(fault.pathPart) == std::string::npos) {
      continue;
    }
    // With allowed 10, a write of 6 bytes leaves 4; the next write of 6 is cut to 4 and leaves 0;
    // the one after that fails. For calls that count as 1, allowed 2 lets two through and fails
    // the third.
    if (fault.allowed >= amount) {
      fault.allowed -= amount;
      continue;
    }
    if (fault.allowed > 0) {
      amount = fault.allowed;  // a short transfer first; the next call fails
      fault.allowed = 0;
      return 0;
    }
    // A negative count is never lowered, which is what makes such a fault endless.
    if (fault.times > 0) --fault.times;
    return fault.error;
  }
  return 0;
}

// Gives an empty path for a descriptor not opened through Open; only faults and hooks with an
// empty pathPart match it.
std::string FaultySystem::PathOf(int fd) {
  std::lock_guard lock(m_mutex);
  const auto it = m_openPaths.find(fd);
  return it == m_openPaths.end() ? std::string() : it->second;
}

int FaultySystem::Open(const std::string& path, int flags, mode_t mode) {
  std::uint64_t one = 1;
  if (const int error = Check(Call::Open, path, one)) return -error;
  const int fd = System::Open(path, flags, mode);
  if (fd >= 0) {
    std::lock_guard lock(m_mutex);
    m_openPaths[fd] = path;
  }
  return fd;
}

int FaultySystem::Close(int fd) {
  // The path is read and its entry erased before the real close. Once the descriptor is released,
  // another thread's Open may get the same number, and a later erase would drop that thread's
  // entry.
  const std::string path = PathOf(fd);
  {
    std::lock_guard lock(m_mutex);
    m_openPaths.erase(fd);
  }
  std::uint64_t one = 1;
  const int error = Check(Call::Close, path, one);
  const int result = System::Close(fd);  // the descriptor is released either way
  return error ? -error : result;
}

ssize_t FaultySystem::ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
  std::uint64_t amount = size;
  // Check may lower amount, so the real read gets amount and not size; the caller then sees an
  // ordinary short read.
  if (const int error = Check(Call::ReadAt, PathOf(fd), amount)) return -error;
  return System::ReadAt(fd, buffer, static_cast<std::size_t>(amount), offset);
}

ssize_t FaultySystem::WriteAt(int fd, const void* data, std::size_t size, std::uint64_t offset) {
  std::uint64_t amount = size;
  if (const int error = Check(Call::WriteAt, PathOf(fd), amount)) return -error;
  return System::WriteAt(fd, data, static_cast<std::size_t>(amount), offset);
}

int FaultySystem::FileSize(int fd, std::uint64_t& size) {
  std::uint64_t one = 1;
  if (const int error = Check(Call::FileSize, PathOf(fd), one)) return -error;
  return System::FileSize(fd, size);
}

int FaultySystem::Preallocate(int fd, std::uint64_t size) {
  std::uint64_t one = 1;
  if (const int error = Check(Call::Preallocate, PathOf(fd), one)) return -error;
  return System::Preallocate(fd, size);
}

int FaultySystem::Truncate(int fd, std::uint64_t size) {
  std::uint64_t one = 1;
  if (const int error = Check(Call::Truncate, PathOf(fd), one)) return -error;
  return System::Truncate(fd, size);
}

int FaultySystem::MakeFolder(const std::string& path) {
  std::uint64_t one = 1;
  if (const int error = Check(Call::MakeFolder, path, one)) return -error;
  return System::MakeFolder(path);
}

FaultySystem& FaultySystem::BeforeRename(std::function<void(const std::string& to)> hook) {
  std::lock_guard lock(m_mutex);
  m_beforeRename = std::move(hook);
  return *this;
}

int FaultySystem::Rename(const std::string& from, const std::string& to) {
  std::uint64_t one = 1;
  // Faults match the target name, not the source, and RenameNoReplace shares this call kind and
  // its count. An injected failure returns before the hook runs.
  if (const int error = Check(Call::Rename, to, one)) return -error;
  if (m_beforeRename) m_beforeRename(to);
  return System::Rename(from, to);
}

int FaultySystem::RenameNoReplace(const std::string& from, const std::string& to) {
  std::uint64_t one = 1;
  if (const int error = Check(Call::Rename, to, one)) return -error;
  if (m_beforeRename) m_beforeRename(to);
  return System::RenameNoReplace(from, to);
}

int FaultySystem::Sync(int fd) {
  std::uint64_t one = 1;
  if (const int error = Check(Call::Sync, PathOf(fd), one)) return -error;
  return System::Sync(fd);
}

int FaultySystem::Remove(const std::string& path) {
  std::uint64_t one = 1;
  if (const int error = Check(Call::Remove, path, one)) return -error;
  return System::Remove(path);
}

int FaultySystem::Identify(const std::string& path, platform::FileId& id) {
  std::uint64_t one = 1;
  if (const int error = Check(Call::Identify, path, one)) return -error;
  return System::Identify(path, id);
}

int FaultySystem::ListFolder(const std::string& path,
                             const std::function<void(const platform::FolderEntry&)>& visit) {
  std::uint64_t one = 1;
  if (const int error = Check(Call::ListFolder, path, one)) return -error;
  std::uint64_t seed = 0;
  {
    std::lock_guard lock(m_mutex);
    if (!m_scramble) return System::ListFolder(path, visit);
    // Each listing takes the next seed: after ScrambleListings(7) the first uses 8 and the second
    // 9, so a run that lists in the same order draws the same seeds.
    seed = ++m_shuffleState;
  }
  std::vector<std::pair<std::string, platform::EntryKind>> entries;
  // The whole listing is gathered before visit sees anything, because a shuffle needs all entries.
  // If the real listing fails midway, the entries it gave are still visited and its error is
  // returned after them.
  const int result = System::ListFolder(path, [&](const platform::FolderEntry& entry) {
    entries.emplace_back(entry.name, entry.kind);
  });
  std::mt19937_64 random(seed);
  std::shuffle(entries.begin(), entries.end(), random);
  for (const auto& [name, kind] : entries) visit({name.c_str(), kind});
  return result;
}

FaultySystem& FaultySystem::HoldLock(std::string pathPart) {
#ifdef _WIN32
  std::replace(pathPart.begin(), pathPart.end(), '/', '\\');
#endif
  std::lock_guard lock(m_mutex);
  m_held.push_back(std::move(pathPart));
  return *this;
}

FaultySystem& FaultySystem::ReleaseLock(const std::string& pathPart) {
  std::string part = pathPart;
#ifdef _WIN32
  std::replace(part.begin(), part.end(), '/', '\\');
#endif
  {
    std::lock_guard lock(m_mutex);
    // Removes every equal entry, so one release ends repeated holds of the same text. The text
    // must equal the one given to HoldLock; a longer or shorter part of the path releases nothing.
    std::erase(m_held, part);
  }
  m_released.notify_all();
  return *this;
}

FaultySystem& FaultySystem::OnLocked(std::function<void(const std::string& path)> hook) {
  std::lock_guard lock(m_mutex);
  m_onLocked = std::move(hook);
  return *this;
}

bool FaultySystem::HeldLocked(const std::string& path) const {
  return std::any_of(m_held.begin(), m_held.end(),
                     [&](const std::string& part) { return path.find(part) != std::string::npos; });
}

// Passes the result of a real lock call through and runs the hook only on success. The hook is
// copied first so that it runs without the mutex and may use this system itself.
int FaultySystem::Locked(int result, const std::string& path) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(m_mutex);
    hook = m_onLocked;
  }
  if (result == 0 && hook) hook(path);
  return result;
}

int FaultySystem::Lock(int fd) {
  const std::string path = PathOf(fd);
  std::uint64_t one = 1;
  // A planned failure comes before the wait, so it returns at once even while the lock is held.
  if (const int error = Check(Call::Lock, path, one)) return -error;
  {
    std::unique_lock lock(m_mutex);
    // Every release wakes all waiters, and each checks its own path again; one that still matches
    // another held text goes on waiting. The mutex is given up before the real Lock, which may
    // block.
    m_released.wait(lock, [&] { return !HeldLocked(path); });
  }
  return Locked(System::Lock(fd), path);
}

int FaultySystem::TryLock(int fd) {
  const std::string path = PathOf(fd);
  std::uint64_t one = 1;
  if (const int error = Check(Call::Lock, path, one)) return -error;
  {
    std::lock_guard lock(m_mutex);
    // The real system is not asked here, but Check has already counted the attempt.
    if (HeldLocked(path)) return -EAGAIN;
  }
  return Locked(System::TryLock(fd), path);
}

int FaultySystem::Unlock(int fd) {
  std::uint64_t one = 1;
  if (const int error = Check(Call::Unlock, PathOf(fd), one)) return -error;
  return System::Unlock(fd);
}

void* FaultySystem::Allocate(std::size_t size) {
  std::uint64_t one = 1;
  // An allocation has no path, so only faults with an empty pathPart apply. The error number is
  // lost: any nonzero one becomes a null pointer.
  if (Check(Call::Allocate, "", one) != 0) return nullptr;
  return System::Allocate(size);
}

}  // namespace tidewell::test
