// The System calls on Windows, with Win32's errors told as errno values.

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/path.h"
#include "platform/system.h"
#include "platform/win32.h"

namespace tidewell::platform {

namespace {

using win32::DescriptorOf;
using win32::HandleOf;
using win32::LastErrno;

// The most one ReadFile or WriteFile call moves.
constexpr std::size_t kMaxTransfer = 1u << 30;

DWORD AttributesOf(const std::wstring& path) {
  return ::GetFileAttributesW(path.c_str());
}

// Windows says "access denied" where POSIX tells a folder from a refusal.
int FolderOrDenied(const std::wstring& path, int error) {
  if (error != -EACCES) return error;
  const DWORD attributes = AttributesOf(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return -EISDIR;
  }
  return error;
}

// POSIX tells a path that leads through a file ("file/name") from a missing one; Windows says
// "path not found" for both.
int MissingOrNotAFolder(std::wstring path, int error) {
  if (error != -ENOENT) return error;
  constexpr std::size_t kPrefix = 4;  // "\\?\"
  for (std::size_t cut = path.find_last_of(L'\\'); cut != std::wstring::npos && cut > kPrefix;
       cut = path.find_last_of(L'\\', cut - 1)) {
    path.resize(cut);
    const DWORD attributes = AttributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) continue;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? error : -ENOTDIR;
  }
  return error;
}

// The length and links of an open file, and whether it is being deleted.
int Describe(HANDLE handle, FileId& id) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return LastErrno();
  id.device = info.dwVolumeSerialNumber;
  id.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  id.isFolder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A console, a pipe or a device is no regular file; only a disk file is.
  id.isRegular = !id.isFolder && ::GetFileType(handle) == FILE_TYPE_DISK;
  id.links = info.nNumberOfLinks;
  id.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // FILETIME counts 100 ns from 1601 on.
  constexpr std::int64_t kFrom1601 = 116444736000000000;
  const std::int64_t ticks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
      info.ftLastWriteTime.dwLowDateTime);
  id.modified = (ticks - kFrom1601) * 100;
  // A deleted file held open keeps its name until the last handle goes: it has none left.
  FILE_STANDARD_INFO standard{};
  if (::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) &&
      standard.DeletePending) {
    id.links = 0;
  }
  return 0;
}

}  // namespace

int System::Open(const std::string& path, int flags, mode_t mode) {
  std::wstring wide;
  if (const int error = win32::LongPath(path, wide); error < 0) return error;
  DWORD access = 0;
  switch (flags & (O_RDONLY | O_WRONLY | O_RDWR)) {
    case O_WRONLY:
      access = GENERIC_WRITE;
      break;
    case O_RDWR:
      access = GENERIC_READ | GENERIC_WRITE;
      break;
    default:
      access = GENERIC_READ;
      break;
  }
  DWORD disposition = OPEN_EXISTING;
  if ((flags & O_CREAT) != 0) {
    disposition = (flags & O_EXCL) != 0    ? CREATE_NEW
                  : (flags & O_TRUNC) != 0 ? CREATE_ALWAYS
                                           : OPEN_ALWAYS;
  } else if ((flags & O_TRUNC) != 0) {
    disposition = TRUNCATE_EXISTING;
  }
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  // A file made without any write permission is made read-only.
  if ((flags & O_CREAT) != 0 && (mode & 0222) == 0) attributes = FILE_ATTRIBUTE_READONLY;
  // A folder opens only with backup semantics; a file shares everything, as on POSIX, so that
  // it can be renamed or deleted while it is open.
  if ((flags & O_DIRECTORY) != 0) attributes |= FILE_FLAG_BACKUP_SEMANTICS;
  const HANDLE handle =
      ::CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, disposition, attributes, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_PATH_NOT_FOUND) return MissingOrNotAFolder(wide, -ENOENT);
    // A folder opened as a file is refused as "access denied": told as the folder it is.
    return FolderOrDenied(wide, win32::ErrnoOf(error));
  }
  if ((access & GENERIC_WRITE) != 0 && disposition != CREATE_NEW) {
    // Windows refuses to write a read-only file itself, but not Wine run by root: said here too.
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(handle, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
      ::CloseHandle(handle);
      return -EACCES;
    }
  }
  const int fd = DescriptorOf(handle);
  if (fd < 0) {
    ::CloseHandle(handle);
    return -EMFILE;
  }
  return fd;
}

int System::Close(int fd) {
  return ::CloseHandle(HandleOf(fd)) ? 0 : LastErrno();
}

ssize_t System::ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const auto wanted = static_cast<DWORD>(size < kMaxTransfer ? size : kMaxTransfer);
  if (!::ReadFile(HandleOf(fd), buffer, wanted, &got, &at)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_HANDLE_EOF) return 0;
    return win32::ErrnoOf(error);
  }
  return static_cast<ssize_t>(got);
}

ssize_t System::WriteAt(int fd, const void* data, std::size_t size, std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD written = 0;
  const auto wanted = static_cast<DWORD>(size < kMaxTransfer ? size : kMaxTransfer);
  if (!::WriteFile(HandleOf(fd), data, wanted, &written, &at)) return LastErrno();
  return static_cast<ssize_t>(written);
}

int System::FileSize(int fd, std::uint64_t& size) {
  LARGE_INTEGER length{};
  if (!::GetFileSizeEx(HandleOf(fd), &length)) return LastErrno();
  size = static_cast<std::uint64_t>(length.QuadPart);
  return 0;
}

int System::Preallocate(int fd, std::uint64_t size) {
  // The room first, then the length, as fallocate gives both.
  FILE_ALLOCATION_INFO room{};
  room.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFileInformationByHandle(HandleOf(fd), FileAllocationInfo, &room, sizeof room)) {
    return LastErrno();
  }
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFileInformationByHandle(HandleOf(fd), FileEndOfFileInfo, &end, sizeof end)) {
    return LastErrno();
  }
  return 0;
}

int System::Truncate(int fd, std::uint64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFileInformationByHandle(HandleOf(fd), FileEndOfFileInfo, &end, sizeof end)) {
    return LastErrno();
  }
  return 0;
}

int System::MakeFolder(const std::string& path) {
  std::wstring wide;
  if (const int error = win32::LongPath(path, wide); error < 0) return error;
  if (::CreateDirectoryW(wide.c_str(), nullptr)) return 0;
  return MissingOrNotAFolder(wide, LastErrno());
}

int System::RemoveFolder(const std::string& path) {
  std::wstring wide;
  if (const int error = win32::LongPath(path, wide); error < 0) return error;
  return ::RemoveDirectoryW(wide.c_str()) ? 0 : LastErrno();
}

int System::Rename(const std::string& from, const std::string& to) {
  std::wstring wideFrom, wideTo;
  if (const int error = win32::LongPath(from, wideFrom); error < 0) return error;
  if (const int error = win32::LongPath(to, wideTo); error < 0) return error;
  if (::MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
  return FolderOrDenied(wideTo, LastErrno());
}

void System::StartWriteback(int) {}

int System::Link(const std::string&, const std::string&) {
  // A file in use keeps its name on Windows: a second one would hold the replaced file back.
  return -ENOTSUP;
}

int System::RenameNoReplace(const std::string& from, const std::string& to) {
  std::wstring wideFrom, wideTo;
  if (const int error = win32::LongPath(from, wideFrom); error < 0) return error;
  if (const int error = win32::LongPath(to, wideTo); error < 0) return error;
  if (::MoveFileExW(wideFrom.c_str(), wideTo.c_str(), 0)) return 0;
  return FolderOrDenied(wideTo, LastErrno());
}

int System::Sync(int fd) {
  FileId id;
  // Windows has no flush of a folder's entries: NTFS logs them in its journal.
  if (Describe(HandleOf(fd), id) == 0 && id.isFolder) return 0;
  return ::FlushFileBuffers(HandleOf(fd)) ? 0 : LastErrno();
}

int System::Remove(const std::string& path) {
  std::wstring wide;
  if (const int error = win32::LongPath(path, wide); error < 0) return error;
  if (::DeleteFileW(wide.c_str())) return 0;
  return FolderOrDenied(wide, LastErrno());
}

int System::Identify(const std::string& path, FileId& id) {
  std::wstring wide;
  if (const int error = win32::LongPath(path, wide); error < 0) return error;
  // Opened for its attributes alone; links (reparse points) are followed.
  const HANDLE handle = ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return MissingOrNotAFolder(wide, LastErrno());
  const int result = Describe(handle, id);
  ::CloseHandle(handle);
  return result;
}

int System::IdentifyOpen(int fd, FileId& id) {
  return Describe(HandleOf(fd), id);
}

int System::ListFolder(const std::string& path,
                       const std::function<void(const FolderEntry&)>& visit) {
  std::wstring pattern;
  if (const int error = win32::LongPath(path, pattern); error < 0) return error;
  if (pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found{};
  const HANDLE search =
      ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                         FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // A folder with no entry at all (a drive's root) finds nothing; a file is no folder.
    if (error == ERROR_FILE_NOT_FOUND) return 0;
    if (error == ERROR_DIRECTORY) return -ENOTDIR;
    if (error == ERROR_PATH_NOT_FOUND) {
      pattern.resize(pattern.size() - 2);
      const DWORD attributes = AttributesOf(pattern);
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return -ENOTDIR;
      }
    }
    return win32::ErrnoOf(error);
  }
  DWORD error = ERROR_SUCCESS;
  do {
    const wchar_t* name = found.cFileName;
    if (name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'))) continue;
    // Links and junctions are identified by the caller, as links are elsewhere.
    EntryKind kind = EntryKind::File;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      kind = EntryKind::Other;
    } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      kind = EntryKind::Folder;
    }
    const std::string utf8 = win32::ToUtf8(name);
    visit(FolderEntry{utf8.c_str(), kind});
  } while (::FindNextFileW(search, &found));
  error = ::GetLastError();
  ::FindClose(search);
  return error == ERROR_NO_MORE_FILES ? 0 : win32::ErrnoOf(error);
}

namespace {

// The byte that locks a file: far past the end of any file, so that Windows' locks, which
// refuse others' reads and writes of the bytes they cover, refuse only other locks.
constexpr DWORD kLockOffsetHigh = 0x40000000;

int SetLock(int fd, DWORD flags) {
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  if (::LockFileEx(HandleOf(fd), LOCKFILE_EXCLUSIVE_LOCK | flags, 0, 1, 0, &at)) return 0;
  const DWORD error = ::GetLastError();
  switch (error) {
    case ERROR_LOCK_VIOLATION:
    case ERROR_IO_PENDING:
      return -EAGAIN;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
    case ERROR_CALL_NOT_IMPLEMENTED:
      return kCannotLock;
    default:
      return win32::ErrnoOf(error);
  }
}

}  // namespace

int System::Lock(int fd) {
  return SetLock(fd, 0);
}

int System::TryLock(int fd) {
  return SetLock(fd, LOCKFILE_FAIL_IMMEDIATELY);
}

int System::Unlock(int fd) {
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  return ::UnlockFileEx(HandleOf(fd), 0, 1, 0, &at) ? 0 : LastErrno();
}

void* System::Allocate(std::size_t size) {
  return std::malloc(size);
}

void System::Release(void* block) {
  std::free(block);
}

std::string AbsolutePath(const std::string& path) {
  std::wstring wide, full;
  if (path.starts_with("\\\\?\\")) return path;
  if (!win32::ToWide(path, wide) || win32::FullPath(wide, full) < 0) return path;
  return win32::ToUtf8(full);
}

void FoldNameCase(std::string& text, std::size_t from) {
  if (from >= text.size()) return;
  std::wstring wide;
  if (!win32::ToWide(std::string_view(text).substr(from), wide)) return;
  // Upper case by the invariant table, as the file system compares names whatever the user's
  // language (a Turkish "i" included).
  std::wstring upper(wide.size(), L'\0');
  const int length = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(),
                                     static_cast<int>(wide.size()), upper.data(),
                                     static_cast<int>(upper.size()), nullptr, nullptr, 0);
  if (length != static_cast<int>(wide.size())) return;
  text.replace(from, std::string::npos, win32::ToUtf8(upper));
}

void SpellAsOnDisk(std::string& path, std::size_t from) {
  std::string spelled = path.substr(0, from);
  for (std::size_t at = from; at < path.size();) {
    const std::size_t end = std::min(path.find_first_of("\\/", at), path.size());
    const std::string name = path.substr(at, end - at);
    std::wstring wide;
    WIN32_FIND_DATAW found{};
    HANDLE search = INVALID_HANDLE_VALUE;
    // A name with a wildcard in it would find another: such names are on no Windows disk.
    if (name.find_first_of("*?<>\"") == std::string::npos && name != "." && name != ".." &&
        win32::LongPath(spelled + name, wide) == 0) {
      search = ::FindFirstFileExW(wide.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                  nullptr, 0);
    }
    if (search == INVALID_HANDLE_VALUE) return;  // left as it is written
    ::FindClose(search);
    spelled += win32::ToUtf8(found.cFileName);
    spelled += path.substr(end, 1);
    at = end + 1;
  }
  path = std::move(spelled);
}

std::string ErrorText(int error) {
  if (error == kEndedEarly) return "File ended early";
  if (error == kNotRegularFile) return "Not a regular file";
  if (error == kCannotLock) return "The file system keeps no locks";
  // The same texts as the Linux build, where Windows' own C library words them otherwise.
  switch (error < 0 ? -error : error) {
    case EPERM:
      return "Operation not permitted";
    case ENOENT:
      return "No such file or directory";
    case EINTR:
      return "Interrupted system call";
    case EIO:
      return "Input/output error";
    case EBADF:
      return "Bad file descriptor";
    case ENOMEM:
      return "Cannot allocate memory";
    case EACCES:
      return "Permission denied";
    case EBUSY:
      return "Device or resource busy";
    case EEXIST:
      return "File exists";
    case EXDEV:
      return "Invalid cross-device link";
    case ENOTDIR:
      return "Not a directory";
    case EISDIR:
      return "Is a directory";
    case EINVAL:
      return "Invalid argument";
    case EMFILE:
      return "Too many open files";
    case EFBIG:
      return "File too large";
    case ENOSPC:
      return "No space left on device";
    case EDQUOT:
      return "Disk quota exceeded";
    case ESPIPE:
      return "Illegal seek";
    case EROFS:
      return "Read-only file system";
    case EPIPE:
      return "Broken pipe";
    case ENAMETOOLONG:
      return "File name too long";
    case ENOTEMPTY:
      return "Directory not empty";
    case EILSEQ:
      return "Invalid or incomplete multibyte or wide character";
    case ELOOP:
      return "Too many levels of symbolic links";
    case EOPNOTSUPP:
      return "Operation not supported";
    case EAGAIN:
      return "Resource temporarily unavailable";
    default:
      return "Unknown error " + std::to_string(error < 0 ? -error : error);
  }
}

}  // namespace tidewell::platform
