/*
 * Supplies tests with input files, a folder to keep them in and the text to expect from them.
 * RecordFile assembles the bytes, WriteFileBytes puts them on disk below a TempDir, and ListTree
 * and ReadFileText look at what a program left there. ReferenceText works out the expected text
 * from the same bytes. Paths travel as UTF-8 strings and pass through PathOf wherever
 * std::filesystem or a file stream needs them.
 */
#include "tests/support/record_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tidewell::test {

namespace fs = std::filesystem;

namespace {

// A path from UTF-8 text: on Windows a plain string would be read in the ANSI code page.
fs::path PathOf(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::string TextOf(const std::u8string& text) {
  return std::string(text.begin(), text.end());
}

#ifdef _WIN32
// Removes a tree through the long-path form, read-only files and trees past 260 characters too.
bool RemoveTree(const std::wstring& path) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW((path + L"\\*").c_str(), &found);
  bool ok = true;
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      // Without this the recursion would enter the folder itself again and never end.
      if (name == L"." || name == L"..") continue;
      const std::wstring entry = path + L"\\" + name;
      ::SetFileAttributesW(entry.c_str(), FILE_ATTRIBUTE_NORMAL);
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
          (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        // The call stands before && ok, so one failure does not stop the rest from being removed.
        ok = RemoveTree(entry) && ok;
      } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        // A folder that is a reparse point, such as a junction, is removed as a link; going into
        // it would delete files outside the tree.
        ok = ::RemoveDirectoryW(entry.c_str()) && ok;
      } else {
        ok = ::DeleteFileW(entry.c_str()) && ok;
      }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
  }
  return ::RemoveDirectoryW(path.c_str()) && ok;
}
#endif

}  // namespace

// The header starts as 128 zero bytes with usable defaults. Header setters overwrite in place
// while samples are appended, so the two kinds of call can come in either order.
RecordFile::RecordFile() : m_bytes(128, 0) {
  Signature("HEADER1");
  Station("ST001");
  Stamps("150327080509");
  Channels(3);
}

RecordFile& RecordFile::Station(const std::string& text) {
  // Clears the old name first: AB after ST001 leaves A, B and three zeros, not AB001.
  std::memset(m_bytes.data() + 8, 0, 5);
  std::memcpy(m_bytes.data() + 8, text.data(), std::min<std::size_t>(text.size(), 5));
  return *this;
}

RecordFile& RecordFile::Stamps(const std::string& twelveChars) {
  // The third field ends at 32 and the fourth starts at 34, so byte 33 is left alone. For
  // 150327080509 the 27 goes to offset 31 and the 08 to 34.
  static constexpr std::size_t kOffsets[6] = {27, 29, 31, 34, 36, 38};
  for (std::size_t i = 0; i < 6; ++i) {
    // at() throws when the text has fewer than twelve characters.
    m_bytes[kOffsets[i]] = static_cast<std::uint8_t>(twelveChars.at(2 * i));
    m_bytes[kOffsets[i] + 1] = static_cast<std::uint8_t>(twelveChars.at(2 * i + 1));
  }
  return *this;
}

RecordFile& RecordFile::Channels(std::uint8_t byte) {
  m_bytes[65] = byte;
  return *this;
}

RecordFile& RecordFile::Samples(std::initializer_list<std::uint32_t> values) {
  for (std::uint32_t v : values) {
    // Lowest byte first, and the top eight bits are dropped: 0x010203 is stored as 03 02 01.
    m_bytes.insert(m_bytes.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                   static_cast<std::uint8_t>(v >> 16)});
  }
  return *this;
}

RecordFile& RecordFile::VariedSamples(std::uint32_t count, std::uint32_t seed) {
  m_bytes.reserve(m_bytes.size() + 3u * count);
  for (std::uint32_t i = 0; i < count; ++i) {
    // Unsigned arithmetic wraps, so the same seed gives the same samples on every system. The
    // multiplier is odd, so no value repeats within 2^24 samples.
    const std::uint32_t v = (i * 2654435761u + seed) & 0xFFFFFFu;
    m_bytes.insert(m_bytes.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                   static_cast<std::uint8_t>(v >> 16)});
  }
  return *this;
}

// Lets a test end the data in the middle of a sample.
RecordFile& RecordFile::Bytes(std::initializer_list<std::uint8_t> raw) {
  m_bytes.insert(m_bytes.end(), raw);
  return *this;
}

RecordFile& RecordFile::Signature(const std::string& first7) {
  // Copies exactly seven bytes, so the text must hold that many.
  std::memcpy(m_bytes.data(), first7.data(), 7);
  return *this;
}

#ifdef _WIN32
TempDir::TempDir() {
  static unsigned counter = 0;
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = "tidewell-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                             std::to_string(counter++);
    std::error_code error;
    // create_directory returns false for a folder that already exists, so a name left by an
    // earlier process with the same id is passed over.
    if (fs::create_directory(base / name, error)) {
      m_path = TextOf((base / name).u8string());
      return;
    }
  }
  ADD_FAILURE() << "cannot make a temporary folder";
}

TempDir::~TempDir() {
  const fs::path path = PathOf(m_path);
  // The long-path prefix turns off path normalization in Windows, so the path must be absolute.
  if (!RemoveTree(L"\\\\?\\" + fs::absolute(path).wstring())) {
    ADD_FAILURE() << "cannot remove " << m_path;
  }
}
#else
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tidewell-test-XXXXXX";
  // mkdtemp writes the chosen name over the X characters, which is why the pattern is a string of
  // its own.
  if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  m_path = pattern;
}

TempDir::~TempDir() {
  // rm copes with trees deeper than the path limit; chmod first opens up folders a test locked.
  const std::string command =
      "chmod -R u+rwX '" + m_path + "' 2>/dev/null; rm -rf '" + m_path + "'";
  // The status is that of rm, the last command; a failing chmod alone does not count.
  if (std::system(command.c_str()) != 0) ADD_FAILURE() << "cannot remove " << m_path;
}
#endif

std::string TempDir::operator/(const std::string& relative) const {
#ifdef _WIN32
  std::string path = m_path + "\\" + relative;
  // Only the part after the folder's own path is changed.
  std::replace(path.begin() + static_cast<std::ptrdiff_t>(m_path.size()), path.end(), '/', '\\');
  return path;
#else
  return m_path + "/" + relative;
#endif
}

std::string Native(std::string path) {
#ifdef _WIN32
  std::replace(path.begin(), path.end(), '/', '\\');
#endif
  return path;
}

void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::error_code ignored;
  // An error here is ignored because opening the file then fails and is reported below.
  fs::create_directories(PathOf(path).parent_path(), ignored);
  std::ofstream out(PathOf(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // ASSERT_TRUE returns from this function only; the calling test goes on.
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

void WriteFileText(const std::string& path, const std::string& text) {
  WriteFileBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::string ReadFileText(const std::string& path) {
  std::ifstream in(PathOf(path), std::ios::binary);
  // Any failure to open gives this text, not just a missing file. An empty file gives an empty
  // string.
  if (!in) return "<missing>";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool FileExists(const std::string& path) {
#ifdef _WIN32
  std::error_code error;
  return fs::exists(fs::symlink_status(PathOf(path), error));
#else
  struct stat info {};
  // lstat looks at a link itself, so a link whose target is gone still exists. Folders count as
  // well.
  return ::lstat(path.c_str(), &info) == 0;
#endif
}

std::vector<std::string> ListTree(const std::string& root) {
  std::vector<std::string> files;
  std::error_code ignored;
  // With '/' between folders on every system.
  for (auto it = fs::recursive_directory_iterator(PathOf(root), ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Folders are left out, so an empty one does not show. A root that cannot be opened gives an
    // empty list.
    if (!it->is_directory(ignored)) {
      files.push_back(TextOf(fs::relative(it->path(), PathOf(root)).generic_u8string()));
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string ReferenceText(const std::vector<std::uint8_t>& recordFile) {
  const std::uint8_t channels = recordFile.at(65);
  // Any byte other than 1 or 2 means three samples to a line, 0 included.
  const int samples = channels == 1 ? 1 : channels == 2 ? 2 : 3;
  std::string text;
  char piece[32];
  long line = 0;
  for (std::size_t at = 128; at < recordFile.size(); ++line) {
    std::snprintf(piece, sizeof piece, "%06ld", line);
    text += piece;
    for (int s = 0; s < samples; ++s, at += 3) {
      std::uint32_t value = 0;
      for (int b = 0; b < 3; ++b) {
        // Bytes past the end count as zero, so a cut-off last line is still filled to its full
        // number of samples.
        if (at + static_cast<std::size_t>(b) < recordFile.size()) {
          value |= static_cast<std::uint32_t>(recordFile[at + static_cast<std::size_t>(b)])
                   << (8 * b);
        }
      }
      // The largest 24-bit value, 16777215, has eight digits, so the columns stay aligned.
      std::snprintf(piece, sizeof piece, " %08u", value);
      text += piece;
    }
    text += "\r\n";
  }
  return text;
}

}  // namespace tidewell::test
