#pragma once

// Every operating-system call the program makes, behind one class a test can replace, and the
// helpers built on them (whole reads and writes, folders made level by level).

#include <errno.h>
#include <fcntl.h>  // the open(2) flags Open takes
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#ifdef _WIN32
// Flags with no meaning on Windows, or none there at all: a folder is opened with O_DIRECTORY.
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#ifndef O_DIRECTORY
#define O_DIRECTORY 0x200000
#endif
// Over quota, which Windows' C library has no errno value for: Win32's own number.
#ifndef EDQUOT
#define EDQUOT 1295
#endif
#endif

namespace tidewell::platform {

// The longest path a file can be made under, in bytes (UTF-8 on Windows, with long paths).
#ifdef _WIN32
inline constexpr std::size_t kPathLimit = 32767;
#else
inline constexpr std::size_t kPathLimit = 4096;
#endif

// What a folder listing says of one entry, before any link is followed.
enum class EntryKind { File, Folder, Other };

struct FolderEntry {
  const char* name;
  EntryKind kind;
};

// The identity of a file or folder, links followed: device and inode, or on Windows the volume's
// serial number and the file's index on it.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool isFolder = false;
  std::uint64_t links = 0;    // names it has: none once it is deleted and only held open
  bool isRegular = false;     // a regular file: no folder, FIFO, device or socket
  std::uint64_t size = 0;     // its length in bytes
  std::int64_t modified = 0;  // its last change of content, in nanoseconds since 1970
};

// The operating system calls Tidewell makes, one virtual function per call, so that a test can
// make any one of them fail. Each returns a negative errno value on failure (on Windows the
// system's errors are told as the errno values of the same meaning). Paths are UTF-8 on Windows.
class System {
 public:
  virtual ~System() = default;

  // Opens a file with open(2) flags; returns the descriptor (on Windows, the handle's value).
  virtual int Open(const std::string& path, int flags, mode_t mode = 0);
  virtual int Close(int fd);
  // Reads up to size bytes at offset; returns the count read, 0 at the end of the file.
  virtual ssize_t ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset);
  // Writes up to size bytes at offset; returns the count written.
  virtual ssize_t WriteAt(int fd, const void* data, std::size_t size, std::uint64_t offset);
  // Tells the length of an open file.
  virtual int FileSize(int fd, std::uint64_t& size);
  // Gives a file its length and the room for it on the disk at once.
  virtual int Preallocate(int fd, std::uint64_t size);
  // Cuts an open file (opened for writing) to `size` bytes.
  virtual int Truncate(int fd, std::uint64_t size);
  // Creates one folder level.
  virtual int MakeFolder(const std::string& path);
  // Removes one folder level, only when it is empty.
  virtual int RemoveFolder(const std::string& path);
  virtual int Rename(const std::string& from, const std::string& to);
  // Renames only while nothing stands under `to` (as the file system compares names, so a name
  // that differs only in case is taken on a disk that ignores case); -EEXIST when something does.
  virtual int RenameNoReplace(const std::string& from, const std::string& to);
  // Gives the file at `from` the second name `to`, where the system has such names (-ENOTSUP on
  // Windows).
  virtual int Link(const std::string& from, const std::string& to);
  // Flushes an open file or folder to stable storage.
  virtual int Sync(int fd);
  // Starts writing an open file's data to the disk without waiting for it, where the system can;
  // a hint.
  virtual void StartWriteback(int fd);
  virtual int Remove(const std::string& path);
  // Identifies a path, following links.
  virtual int Identify(const std::string& path, FileId& id);
  // Identifies an open file.
  virtual int IdentifyOpen(int fd, FileId& id);
  // Lists a folder in the file system's own order, "." and ".." left out; visit may recurse.
  virtual int ListFolder(const std::string& path,
                         const std::function<void(const FolderEntry&)>& visit);
  // An exclusive lock on an open file (opened for writing), held by its open file description
  // (POSIX's F_OFD_SETLKW) or handle (Windows' LockFileEx), so that two opens of one file
  // exclude each other within one process as between processes; closing it unlocks it too. It
  // binds only those who lock: on Windows it covers one byte far past any file's end, so that
  // reads and writes are never refused. Lock waits for the lock; TryLock gives -EAGAIN while
  // another holds it. On a file system that keeps no locks both give kCannotLock.
  virtual int Lock(int fd);
  virtual int TryLock(int fd);
  virtual int Unlock(int fd);
  // Allocates memory; nullptr when there is none to be had.
  virtual void* Allocate(std::size_t size);
  virtual void Release(void* block);
};

// The reason for a file that ends before the length it had when its reading began: it shrank
// while it was read. Not an errno value; ErrorText has its text.
inline constexpr int kEndedEarly = -0x10000;
// The reason for an existing output that is not a regular file (a FIFO, a device node, a socket):
// it is left as it is rather than replaced. Not an errno value; ErrorText has its text.
inline constexpr int kNotRegularFile = -0x10001;
// The reason for a lock that the file system cannot give (no locks there at all: some network
// and FUSE file systems); not an errno value. ErrorText has its text.
inline constexpr int kCannotLock = -0x10002;

// The real operating system.
System& RealSystem();

// The system's text for an errno value, such as "No space left on device" (or one of the
// reasons above).
std::string ErrorText(int error);

// Reads size bytes at offset, as many calls as it takes; returns the count read (short only at
// the end of the file) or a negative errno value.
ssize_t ReadFully(System& system, int fd, void* buffer, std::size_t size, std::uint64_t offset);

// Writes all size bytes at offset, as many calls as it takes; returns 0 or a negative errno value.
int WriteFully(System& system, int fd, const void* data, std::size_t size, std::uint64_t offset);

// Flushes a folder's entries to stable storage, so that a rename in it survives a power cut.
int SyncFolder(System& system, const std::string& path);

// The length of the file at path; 0 when it cannot be had.
std::uint64_t LengthOfFile(System& system, const std::string& path);

// Makes one folder level: System::MakeFolder, or a maker that notes what it made.
using LevelMaker = std::function<int(const std::string& path)>;

// Creates a folder and every missing folder above it, each level with makeLevel (by default
// System::MakeFolder), none that is `floor` bytes long or shorter; returns 0 when the folder is
// there, or the first level's failure.
int MakeFolders(System& system, const std::string& path, const LevelMaker& makeLevel = {},
                std::size_t floor = 0);

}  // namespace tidewell::platform
