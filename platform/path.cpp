// Path text, the same on every system but for the separator and the drive.

#include "platform/path.h"

#include <filesystem>

#include "platform/utf8.h"

namespace tidewell::platform {

namespace {

#ifdef _WIN32
bool IsDriveLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
#endif

}  // namespace

std::size_t LastSeparator(std::string_view path) {
#ifdef _WIN32
  return path.find_last_of("/\\");
#else
  return path.find_last_of('/');
#endif
}

bool HasSeparator(std::string_view path) {
  return LastSeparator(path) != std::string_view::npos;
}

std::string InCurrentFolder(const std::string& name) {
  return std::string(".") + kSeparator + name;
}

bool IsAbsolute(std::string_view path) {
#ifdef _WIN32
  if (path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == ':' && IsSeparator(path[2])) {
    return true;
  }
  return path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
#else
  return !path.empty() && path[0] == '/';
#endif
}

std::string FolderOf(const std::string& path) {
  const std::size_t cut = LastSeparator(path);
  if (cut == std::string::npos) {
#ifdef _WIN32
    // "C:name" lies in the current folder of drive C.
    if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':') return path.substr(0, 2);
#endif
    return ".";
  }
  if (cut == 0) return path.substr(0, 1);
#ifdef _WIN32
  if (cut == 2 && path[1] == ':' && IsDriveLetter(path[0])) return path.substr(0, 3);
#endif
  return path.substr(0, cut);
}

std::string LexicallyNormal(const std::string& path) {
  // Through UTF-8 text on purpose: a plain std::string is taken in the ANSI code page on Windows.
  const std::u8string text(path.begin(), path.end());
  std::u8string normal;
  try {
    normal = std::filesystem::path(text).lexically_normal().u8string();
  } catch (const std::exception&) {
    return path;  // not UTF-8 where the system wants it: left as it is
  }
  std::string result(normal.begin(), normal.end());
  // A trailing separator goes, but not the root's own.
  std::size_t keep = 1;
#ifdef _WIN32
  if (result.size() >= 3 && IsDriveLetter(result[0]) && result[1] == ':') keep = 3;
#endif
  while (result.size() > keep && IsSeparator(result.back())) result.pop_back();
  return result;
}

#ifndef _WIN32  // on Windows beside the other wide calls, without the system's rewriting of names
std::string AbsolutePath(const std::string& path) {
  const std::u8string text(path.begin(), path.end());
  std::error_code error;
  std::u8string absolute;
  try {
    absolute = std::filesystem::absolute(std::filesystem::path(text), error).u8string();
  } catch (const std::exception&) {
    return path;
  }
  if (error) return path;
  return std::string(absolute.begin(), absolute.end());
}
#endif

std::string ResolvedPath(const std::string& path) {
  const std::u8string text(path.begin(), path.end());
  std::error_code error;
  std::u8string resolved;
  try {
    resolved = std::filesystem::weakly_canonical(std::filesystem::path(text), error).u8string();
  } catch (const std::exception&) {
    return path;
  }
  if (error) return path;
  return std::string(resolved.begin(), resolved.end());
}

void MakeNameSafe(std::string& name) {
#ifdef _WIN32
  constexpr std::string_view kForbidden = "\\/:*?\"<>|";
  for (std::size_t i = 0; i < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || kForbidden.find(static_cast<char>(c)) != std::string_view::npos) {
      name[i++] = '_';
      continue;
    }
    const std::size_t length = Utf8Length(name, i);
    if (length == 0) {
      name[i++] = '_';
    } else {
      i += length;
    }
  }
#else
  for (char& c : name) {
    if (c == '/') c = '_';
  }
#endif
}

}  // namespace tidewell::platform
