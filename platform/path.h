#pragma once

// Paths as text: separators, folders, names made safe, and the case a disk that ignores it gives.

#include <cstddef>
#include <string>
#include <string_view>

namespace tidewell::platform {

// The separator paths are built with: '\' on Windows, '/' elsewhere.
#ifdef _WIN32
inline constexpr char kSeparator = '\\';
inline constexpr char kSeparatorText[] = "\\";
#else
inline constexpr char kSeparator = '/';
inline constexpr char kSeparatorText[] = "/";
#endif

// True for a byte that separates folders: '/' everywhere, '\' too on Windows.
constexpr bool IsSeparator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

// The place of the last separator, or npos.
std::size_t LastSeparator(std::string_view path);

// True when the path holds a separator ("C:" alone holds none, as the dialog has always said).
bool HasSeparator(std::string_view path);

// The path of the current folder's entry named `name`: "./name", or ".\name" on Windows.
std::string InCurrentFolder(const std::string& name);

// True for an absolute path: "/..." or, on Windows, "C:\...", "\\server\share\..." too.
bool IsAbsolute(std::string_view path);

// The folder that holds path: "." for a bare name, the root for a name in the root.
std::string FolderOf(const std::string& path);

// The path without "." and ".." steps, doubled or trailing separators; on Windows with '\'.
// Bytes that are not UTF-8 are kept as they are, where the system allows them.
std::string LexicallyNormal(const std::string& path);

// Makes text usable as a file name: each byte that is a separator, or a byte the system forbids
// in names, becomes '_'. Elsewhere than on Windows that is '/' alone; on Windows also
// ':' '*' '?' '"' '<' '>' '|', the control bytes and each byte that is not part of UTF-8.
void MakeNameSafe(std::string& name);

// The absolute form of a path, for comparing places; the path itself when it cannot be had.
std::string AbsolutePath(const std::string& path);

// The absolute path with every link resolved as far as the path exists, "." and ".." resolved on
// the rest: where a file of that path would be. The path itself when that cannot be had.
std::string ResolvedPath(const std::string& path);

// Folds text from `from` on so that two names the system takes for one file compare equal: on
// Windows letters of either case; elsewhere nothing changes.
void FoldNameCase(std::string& text, std::size_t from = 0);

// Spells each name of an existing path from `from` on as the disk holds it, where the system takes
// names in another case (or a short 8.3 name) for it: on Windows; elsewhere nothing changes.
void SpellAsOnDisk(std::string& path, std::size_t from);

}  // namespace tidewell::platform
