#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/system.h"

namespace tidewell::test {

// The calls of the platform layer that a test can make fail.
enum class Call {
  Open,
  Close,
  ReadAt,
  WriteAt,
  FileSize,
  Preallocate,
  MakeFolder,
  Rename,
  Remove,
  Identify,
  ListFolder,
  Allocate,
  Sync,
  Lock,  // Lock and TryLock
  Unlock,
  Truncate
};

// The real system, but for the failures a test asks for (a lock that the file system cannot give:
// Fail(Call::Lock, -platform::kCannotLock)). A failure applies to the calls whose
// path (for reads and writes, the path the descriptor was opened with) contains a given text.
class FaultySystem : public platform::System {
 public:
  // Makes calls fail with -error once `allowed` of them have gone through. For WriteAt and
  // ReadAt `allowed` counts bytes, and the call that crosses it is cut short there, the way a
  // disk fills up in the middle of a write. After `times` failures the call works again.
  FaultySystem& Fail(Call call, int error, std::string pathPart = "", std::uint64_t allowed = 0,
                     int times = -1);

  // Runs `hook` on the calling thread before each call whose path contains pathPart, with no
  // lock of this system held: a seam where a test holds one thread at a point.
  FaultySystem& Before(Call call, std::string pathPart, std::function<void()> hook);

  // Makes every folder listing come in a shuffled order, a new one for each listing.
  FaultySystem& ScrambleListings(unsigned seed);

  // Runs `hook` with the final name before each rename into place (Rename and RenameNoReplace
  // alike), on the renaming thread: the moment at which another program may take the name.
  FaultySystem& BeforeRename(std::function<void(const std::string& to)> hook);

  // Holds a lock, as another program would, on every file whose path contains pathPart: Lock
  // waits until ReleaseLock, TryLock gives -EAGAIN.
  FaultySystem& HoldLock(std::string pathPart);
  FaultySystem& ReleaseLock(const std::string& pathPart);

  // Runs `hook` with the path on the locking thread each time a lock is taken, before Lock or
  // TryLock returns: the moment at which another writer comes to wait.
  FaultySystem& OnLocked(std::function<void(const std::string& path)> hook);

  // How many times a call was made, failed or not.
  int Count(Call call) const;

  int Open(const std::string& path, int flags, mode_t mode) override;
  int Close(int fd) override;
  ssize_t ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) override;
  ssize_t WriteAt(int fd, const void* data, std::size_t size, std::uint64_t offset) override;
  int FileSize(int fd, std::uint64_t& size) override;
  int Preallocate(int fd, std::uint64_t size) override;
  int Truncate(int fd, std::uint64_t size) override;
  int MakeFolder(const std::string& path) override;
  int Rename(const std::string& from, const std::string& to) override;
  int RenameNoReplace(const std::string& from, const std::string& to) override;
  int Sync(int fd) override;
  int Remove(const std::string& path) override;
  int Identify(const std::string& path, platform::FileId& id) override;
  int ListFolder(const std::string& path,
                 const std::function<void(const platform::FolderEntry&)>& visit) override;
  int Lock(int fd) override;
  int TryLock(int fd) override;
  int Unlock(int fd) override;
  void* Allocate(std::size_t size) override;

 private:
  struct Fault {
    Call call;
    int error;
    std::string pathPart;
    std::uint64_t allowed;
    int times;  // failures still to give; negative for no end
  };

  // The error to give, or 0; `amount` is 1 for a call, the byte count for a read or write, and
  // comes back as the part that may still go through.
  int Check(Call call, const std::string& path, std::uint64_t& amount);
  std::string PathOf(int fd);
  bool HeldLocked(const std::string& path) const;  // with m_mutex held
  int Locked(int result, const std::string& path);

  mutable std::mutex m_mutex;
  struct Hook {
    Call call;
    std::string pathPart;
    std::function<void()> run;
  };

  std::vector<Fault> m_faults;
  std::vector<Hook> m_hooks;
  std::map<int, std::string> m_openPaths;
  std::map<Call, int> m_counts;
  std::function<void(const std::string&)> m_beforeRename;
  std::function<void(const std::string&)> m_onLocked;
  std::vector<std::string> m_held;
  std::condition_variable m_released;
  bool m_scramble = false;
  std::uint64_t m_shuffleState = 0;
};

}  // namespace tidewell::test
