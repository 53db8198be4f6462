// Win32 helpers: UTF-8 and wide text, long paths, and Win32's errors as errno values.

#include "platform/win32.h"

#include <algorithm>
#include <cerrno>

#include "platform/system.h"
#include "platform/utf8.h"

namespace tidewell::platform::win32 {

bool ToWide(std::string_view text, std::wstring& wide) {
  wide.clear();
  wide.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // A surrogate's three bytes stand for its own unit, as ToUtf8 writes a lone one.
    const Utf8Char character = DecodeUtf8(text, i, true);
    if (character.length == 0) return false;
    std::uint32_t code = character.code;
    if (code >= 0x10000) {
      code -= 0x10000;
      wide += static_cast<wchar_t>(0xD800 + (code >> 10));
      wide += static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
    } else {
      wide += static_cast<wchar_t>(code);
    }
    i += character.length;
  }
  return true;
}

std::string ToUtf8(std::wstring_view wide) {
  std::string text;
  text.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    std::uint32_t code = static_cast<std::uint16_t>(wide[i]);
    const bool high = code >= 0xD800 && code <= 0xDBFF;
    if (high && i + 1 < wide.size()) {
      const std::uint32_t low = static_cast<std::uint16_t>(wide[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (code < 0x80) {
      text += static_cast<char>(code);
    } else if (code < 0x800) {
      text += static_cast<char>(0xC0 | (code >> 6));
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      text += static_cast<char>(0xE0 | (code >> 12));
      text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | (code >> 18));
      text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return text;
}

namespace {

// ToWide, but a lone surrogate's three bytes (ED A0..BF xx), as ToUtf8 writes them, are taken too.
bool ToWideKeepingSurrogates(std::string_view text, std::wstring& wide) {
  if (ToWide(text, wide)) return true;
  std::wstring out;
  std::size_t begin = 0;
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    const auto b1 = static_cast<unsigned char>(text[i + 1]);
    const auto b2 = static_cast<unsigned char>(text[i + 2]);
    if (b0 != 0xED || b1 < 0xA0 || b1 > 0xBF || (b2 & 0xC0) != 0x80) continue;
    std::wstring part;
    if (!ToWide(text.substr(begin, i - begin), part)) return false;
    out += part;
    out += static_cast<wchar_t>(0xD000 | ((b1 & 0x3F) << 6) | (b2 & 0x3F));
    i += 2;
    begin = i + 1;
  }
  std::wstring rest;
  if (!ToWide(text.substr(begin), rest)) return false;
  wide = out + rest;
  return true;
}

bool IsLetter(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

bool SameLetters(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// A name Windows keeps for a device in every folder, such as NUL or COM1.
bool IsDeviceName(std::wstring_view name) {
  for (const std::wstring_view device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
    if (SameLetters(name, device)) return true;
  }
  return name.size() == 4 &&
         (SameLetters(name.substr(0, 3), L"COM") || SameLetters(name.substr(0, 3), L"LPT")) &&
         name[3] >= L'1' && name[3] <= L'9';
}

// The length of the root an absolute path begins with ("C:", "\\server\share", "\\?\C:",
// "\\?\UNC\server\share"), with '\' alone between folders; 0 for a path that is not absolute.
std::size_t RootLength(std::wstring_view path) {
  if (path.size() >= 3 && IsLetter(path[0]) && path[1] == L':' && path[2] == L'\\') return 2;
  if (path.size() < 3 || path[0] != L'\\' || path[1] != L'\\') return 0;
  // The names that end the root: the server and the share, or one after "\\?\" or "\\.\".
  std::size_t names = 2;
  std::size_t at = 2;
  if ((path[2] == L'?' || path[2] == L'.') && path.size() >= 4 && path[3] == L'\\') {
    at = 4;
    names = path.substr(4, 4) == L"UNC\\" ? 3 : 1;
  }
  for (; names > 0 && at <= path.size(); --names) {
    at = std::min(path.find(L'\\', at + 1), path.size());
  }
  return at;
}

int CurrentFolder(std::wstring& folder) {
  folder.assign(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
    if (length == 0) return LastErrno();
    if (length < folder.size()) {
      folder.resize(length);
      return 0;
    }
    folder.resize(length);
  }
}

// The current folder of a drive: the process's own on its drive, the one the environment keeps
// as "=X:" on another, or else the drive's root.
int DriveFolder(wchar_t drive, std::wstring& folder) {
  if (const int error = CurrentFolder(folder); error < 0) return error;
  if (folder.size() >= 2 && folder[1] == L':' && SameLetters(folder.substr(0, 1), {&drive, 1})) {
    return 0;
  }
  const wchar_t name[] = {L'=', drive, L':', L'\0'};
  folder.assign(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetEnvironmentVariableW(name, folder.data(), static_cast<DWORD>(folder.size()));
    if (length == 0 || RootLength(folder.substr(0, length)) == 0) {
      folder = {drive, L':', L'\\'};
      return 0;
    }
    if (length < folder.size()) {
      folder.resize(length);
      return 0;
    }
    folder.resize(length);
  }
}

}  // namespace

int FullPath(std::wstring_view given, std::wstring& full) {
  if (given.empty()) return -ENOENT;
  std::wstring path(given);
  std::replace(path.begin(), path.end(), L'/', L'\\');
  if (path.rfind(L"\\\\.\\", 0) == 0) {
    full = path;  // a device's own path, such as \\.\COM1
    return 0;
  }
  // Relative forms are put after the folder they relate to: the current folder, the drive's
  // current folder ("C:name") or the current drive's root ("\name").
  if (RootLength(path) == 0) {
    std::wstring folder;
    if (path.size() >= 2 && IsLetter(path[0]) && path[1] == L':') {
      if (const int error = DriveFolder(path[0], folder); error < 0) return error;
      path = folder + L'\\' + path.substr(2);
    } else {
      if (const int error = CurrentFolder(folder); error < 0) return error;
      if (path[0] == L'\\') folder.resize(RootLength(folder));
      path = folder + L'\\' + path;
    }
  }
  const std::size_t root = RootLength(path);
  if (root == 0) return -ENOENT;  // a current folder that is no absolute path
  // Each name is kept as it is written: "." and ".." alone are steps.
  full = path.substr(0, root);
  for (std::size_t at = root; at < path.size();) {
    const std::size_t end = std::min(path.find(L'\\', at), path.size());
    const std::wstring_view name = std::wstring_view(path).substr(at, end - at);
    if (name == L"..") {
      if (full.size() > root) full.resize(full.find_last_of(L'\\'));
    } else if (!name.empty() && name != L".") {
      full += L'\\';
      full += name;
    }
    at = end + 1;
  }
  // A root alone ends with its separator: "C:" is the drive's current folder, "\\?\C:" the volume.
  if (full.size() == root || path.back() == L'\\') full += L'\\';
  return 0;
}

int LongPath(const std::string& path, std::wstring& wide) {
  if (path.empty()) return -ENOENT;
  std::wstring given;
  if (!ToWideKeepingSurrogates(path, given)) return -EILSEQ;
  // Already in the system's own form: left as it stands.
  if (given.rfind(L"\\\\?\\", 0) == 0) {
    wide = given;
    return 0;
  }
  // A device by its name alone, such as NUL, as every program takes it; a name in a folder,
  // "in\nul.r02", is a file like any other.
  if (IsDeviceName(given)) {
    wide = L"\\\\.\\" + given;
    return 0;
  }
  std::wstring full;
  if (const int error = FullPath(given, full); error < 0) return error;
  if (full.rfind(L"\\\\.\\", 0) == 0 || full.rfind(L"\\\\?\\", 0) == 0) {
    wide = full;  // a device, or a current folder in the long form already
  } else if (full.rfind(L"\\\\", 0) == 0) {
    wide = L"\\\\?\\UNC\\" + full.substr(2);
  } else {
    wide = L"\\\\?\\" + full;
  }
  return 0;
}

int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS:
      return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_UNIT:
      return -ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_INVALID_ACCESS:
      return -EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
    case ERROR_USER_MAPPED_FILE:
    case ERROR_DELETE_PENDING:
      return -EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return -EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return -ENOSPC;
    case 1295:  // ERROR_DISK_QUOTA_EXCEEDED, which MinGW's headers lack
      return -EDQUOT;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
      return -ENAMETOOLONG;
    case ERROR_DIRECTORY:
      return -ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return -ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE:
      return -EXDEV;
    case ERROR_WRITE_PROTECT:
      return -EROFS;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return -ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
      return -EMFILE;
    case ERROR_INVALID_HANDLE:
      return -EBADF;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return -EPIPE;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
      return -EINVAL;
    case ERROR_NO_UNICODE_TRANSLATION:
      return -EILSEQ;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return -EOPNOTSUPP;
    case ERROR_FILE_TOO_LARGE:
      return -EFBIG;
    case ERROR_CANT_RESOLVE_FILENAME:
      return -ELOOP;
    case ERROR_OPERATION_ABORTED:
      return -EINTR;
    default:
      return -EIO;  // a read or write fault, a device that is not ready, and the rest
  }
}

int LastErrno() {
  return ErrnoOf(::GetLastError());
}

}  // namespace tidewell::platform::win32
