#include "platform/win32.h"

#include <cerrno>

#include "platform/system.h"

namespace tidewell::platform::win32 {

bool ToWide(std::string_view text, std::wstring& wide) {
  wide.clear();
  wide.reserve(text.size());
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char first = byte(i);
    std::uint32_t code = 0;
    std::size_t length = 0;
    std::uint32_t least = 0;
    if (first < 0x80) {
      code = first;
      length = 1;
    } else if (first >= 0xC2 && first <= 0xDF) {
      code = first & 0x1Fu;
      length = 2;
      least = 0x80;
    } else if (first >= 0xE0 && first <= 0xEF) {
      code = first & 0x0Fu;
      length = 3;
      least = 0x800;
    } else if (first >= 0xF0 && first <= 0xF4) {
      code = first & 0x07u;
      length = 4;
      least = 0x10000;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) return false;
      code = (code << 6) | (byte(i + k) & 0x3Fu);
    }
    if (code < least || code > 0x10FFFF) return false;
    if (code >= 0x10000) {
      code -= 0x10000;
      wide += static_cast<wchar_t>(0xD800 + (code >> 10));
      wide += static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
    } else {
      wide += static_cast<wchar_t>(code);
    }
    i += length;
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

}  // namespace

int LongPath(const std::string& path, std::wstring& wide) {
  if (path.empty()) return -ENOENT;
  std::wstring given;
  if (!ToWideKeepingSurrogates(path, given)) return -EILSEQ;
  // Already in the system's own form: left as it stands.
  if (given.rfind(L"\\\\?\\", 0) == 0) {
    wide = given;
    return 0;
  }
  std::wstring full(given.size() + MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return LastErrno();
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.resize(length + 1);
  }
  if (full.rfind(L"\\\\.\\", 0) == 0 || full.rfind(L"\\\\?\\", 0) == 0) {
    wide = full;  // a device, such as NUL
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
