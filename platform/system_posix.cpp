// The System calls on POSIX.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>  // flock, where there are no OFD locks
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>  // renameat2
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/path.h"
#include "platform/system.h"

namespace tidewell::platform {

namespace {

// Retries a call interrupted by a signal; gives -errno on failure.
template <typename Call>
auto Retry(Call call) -> decltype(call()) {
  for (;;) {
    auto result = call();
    if (result >= 0) return result;
    if (errno != EINTR) return -errno;
  }
}

EntryKind KindOf(unsigned char type) {
  switch (type) {
    case DT_REG:
      return EntryKind::File;
    case DT_DIR:
      return EntryKind::Folder;
    default:
      return EntryKind::Other;  // links and unknown types are identified by the caller
  }
}

}  // namespace

int System::Open(const std::string& path, int flags, mode_t mode) {
  return Retry([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
}

int System::Close(int fd) {
  // Linux releases the descriptor even when close reports EINTR, so it is never retried.
  return ::close(fd) == 0 ? 0 : (errno == EINTR ? 0 : -errno);
}

ssize_t System::ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
  return Retry([&] { return ::pread(fd, buffer, size, static_cast<off_t>(offset)); });
}

ssize_t System::WriteAt(int fd, const void* data, std::size_t size, std::uint64_t offset) {
  return Retry([&] { return ::pwrite(fd, data, size, static_cast<off_t>(offset)); });
}

int System::FileSize(int fd, std::uint64_t& size) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return -errno;
  size = static_cast<std::uint64_t>(info.st_size);
  return 0;
}

int System::Preallocate(int fd, std::uint64_t size) {
  // fallocate itself, not posix_fallocate, which writes zeros where a file system cannot do it.
  return Retry([&] { return ::fallocate(fd, 0, 0, static_cast<off_t>(size)); });
}

int System::Truncate(int fd, std::uint64_t size) {
  return Retry([&] { return ::ftruncate(fd, static_cast<off_t>(size)); });
}

int System::MakeFolder(const std::string& path) {
  return ::mkdir(path.c_str(), 0777) == 0 ? 0 : -errno;
}

int System::RemoveFolder(const std::string& path) {
  return ::rmdir(path.c_str()) == 0 ? 0 : -errno;
}

int System::Rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : -errno;
}

void System::StartWriteback(int fd) {
#ifdef __linux__
  ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  static_cast<void>(fd);
#endif
}

int System::Link(const std::string& from, const std::string& to) {
  return ::link(from.c_str(), to.c_str()) == 0 ? 0 : -errno;
}

int System::RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int error = errno;
  // A file system without the flag (FUSE, older NFS): a second name that cannot replace anything,
  // then the first one taken away.
  if (error != EINVAL && error != ENOSYS && error != ENOTSUP) return -error;
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  error = errno;
  if (error == EEXIST) return -EEXIST;
  // Nor links (exFAT through FUSE): the name is looked up, and the rename follows at once, one
  // thread at a time. Only another program can come between the two, and only there.
  static std::mutex lookThenRename;
  const std::lock_guard lock(lookThenRename);
  struct stat info {};
  if (::lstat(to.c_str(), &info) == 0) return -EEXIST;
  if (errno != ENOENT) return -errno;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : -errno;
}

int System::Sync(int fd) {
  return Retry([&] { return ::fsync(fd); });
}

int System::Remove(const std::string& path) {
  return ::unlink(path.c_str()) == 0 ? 0 : -errno;
}

namespace {

void Describe(const struct stat& info, FileId& id) {
  id.device = static_cast<std::uint64_t>(info.st_dev);
  id.inode = static_cast<std::uint64_t>(info.st_ino);
  id.isFolder = S_ISDIR(info.st_mode);
  id.isRegular = S_ISREG(info.st_mode);
  id.links = static_cast<std::uint64_t>(info.st_nlink);
  id.size = static_cast<std::uint64_t>(info.st_size);
  id.modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

}  // namespace

int System::Identify(const std::string& path, FileId& id) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return -errno;
  Describe(info, id);
  return 0;
}

int System::IdentifyOpen(int fd, FileId& id) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return -errno;
  Describe(info, id);
  return 0;
}

int System::ListFolder(const std::string& path,
                       const std::function<void(const FolderEntry&)>& visit) {
  DIR* folder = ::opendir(path.c_str());
  if (folder == nullptr) return -errno;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(folder);
    if (entry == nullptr) break;
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    visit(FolderEntry{name, KindOf(entry->d_type)});
  }
  const int error = errno;
  ::closedir(folder);
  return -error;
}

namespace {

// A lock on the whole file, of the open file description where the system has them.
int SetLock(int fd, bool wait, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
#ifdef F_OFD_SETLKW
  const int command = wait ? F_OFD_SETLKW : F_OFD_SETLK;
  const int result = Retry([&] { return ::fcntl(fd, command, &lock); });
#else
  // flock's locks, too, belong to the open file description.
  const int operation = type == F_UNLCK ? LOCK_UN : LOCK_EX | (wait ? 0 : LOCK_NB);
  const int result = Retry([&] { return ::flock(fd, operation); });
#endif
  if (result >= 0) return 0;
  switch (-result) {
    case EAGAIN:
    case EACCES:
      return -EAGAIN;
    case ENOLCK:
    case EINVAL:
    case EOPNOTSUPP:
    case ENOSYS:
      return kCannotLock;
    default:
      return result;
  }
}

}  // namespace

int System::Lock(int fd) {
  return SetLock(fd, true, F_WRLCK);
}

int System::TryLock(int fd) {
  return SetLock(fd, false, F_WRLCK);
}

int System::Unlock(int fd) {
  return SetLock(fd, false, F_UNLCK);
}

void* System::Allocate(std::size_t size) {
  return std::malloc(size);
}

void System::Release(void* block) {
  std::free(block);
}

void FoldNameCase(std::string&, std::size_t) {}

void SpellAsOnDisk(std::string&, std::size_t) {}

std::string ErrorText(int error) {
  if (error == kEndedEarly) return "File ended early";
  if (error == kNotRegularFile) return "Not a regular file";
  if (error == kCannotLock) return "The file system keeps no locks";
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not be in buffer.
  return ::strerror_r(error < 0 ? -error : error, buffer, sizeof buffer);
}

}  // namespace tidewell::platform
