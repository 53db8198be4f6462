// The helpers built on the System calls.

#include "platform/system.h"

#include <cerrno>
#include <string>

#include "platform/path.h"

namespace tidewell::platform {

// Hands out one shared System and builds whole operations from single calls on whichever System
// the caller passes. Reads and writes loop over partial counts, while folder making tries the
// deepest level first and climbs only when a parent is missing. Failures come back as negative
// errno values.
System& RealSystem() {
  static System system;
  return system;
}

ssize_t ReadFully(System& system, int fd, void* buffer, std::size_t size, std::uint64_t offset) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t count = system.ReadAt(fd, bytes + done, size - done, offset + done);
    if (count < 0) return count;
    // End of file: the caller sees a count below size, not an error.
    if (count == 0) break;
    done += static_cast<std::size_t>(count);
  }
  return static_cast<ssize_t>(done);
}

int WriteFully(System& system, int fd, const void* data, std::size_t size, std::uint64_t offset) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t count = system.WriteAt(fd, bytes + done, size - done, offset + done);
    if (count < 0) return static_cast<int>(count);
    // A write that makes no progress would otherwise repeat forever.
    if (count == 0) return -EIO;
    done += static_cast<std::size_t>(count);
  }
  return 0;
}

int SyncFolder(System& system, const std::string& path) {
  const int fd = system.Open(path, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return fd;
  const int result = system.Sync(fd);
  system.Close(fd);
  return result;
}

std::uint64_t LengthOfFile(System& system, const std::string& path) {
  const int fd = system.Open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  std::uint64_t length = 0;
  if (system.FileSize(fd, length) < 0) length = 0;
  system.Close(fd);
  return length;
}

int MakeFolders(System& system, const std::string& path, const LevelMaker& makeLevel,
                std::size_t floor) {
  const auto make = [&](const std::string& level) {
    return makeLevel ? makeLevel(level) : system.MakeFolder(level);
  };
  int result = make(path);
  // -EEXIST counts as success, so a path already there costs one call and no walk up its parents.
  if (result == 0 || result == -EEXIST) return 0;
  if (result != -ENOENT) return result;
  // A parent is missing: make it first, then try this level again.
  const std::size_t cut = LastSeparator(path);
  if (cut == std::string::npos || cut == 0) return result;
  std::size_t parentEnd = cut;
  while (parentEnd > 0 && IsSeparator(path[parentEnd - 1])) --parentEnd;  // a doubled separator
  // With floor 4, "/out/a/b" may have "/out/a" (6 bytes) made, but a missing "/out" (4 bytes) ends
  // the climb with -ENOENT.
  if (parentEnd <= floor) return result;
#ifdef _WIN32
  // Nothing to make above a drive's root ("C:") or a share ("\\server\share").
  if (parentEnd == 2 && path[1] == ':') return result;
  if (IsSeparator(path[0]) && IsSeparator(path[1])) {
    const std::size_t server = path.find_first_of("/\\", 2);
    const std::size_t share =
        server == std::string::npos ? server : path.find_first_of("/\\", server + 1);
    // For "\\srv\data\x" both share and parentEnd are 10: the parent is the share itself, which no
    // folder call can create.
    if (share == std::string::npos || share >= parentEnd) return result;
  }
#endif
  // Each recursion gets a strictly shorter path, so the climb ends.
  result = MakeFolders(system, path.substr(0, parentEnd), makeLevel, floor);
  if (result != 0) return result;
  result = make(path);
  // Another thread or process may have made this level since the first try, which is just as good.
  return result == -EEXIST ? 0 : result;
}

}  // namespace tidewell::platform
