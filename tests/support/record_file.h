#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace tidewell::test {

// Builds the bytes of a record file: a 128-byte header and 3-byte samples after it.
class RecordFile {
 public:
  RecordFile();

  RecordFile& Station(const std::string& text);        // up to five bytes at offset 8
  RecordFile& Stamps(const std::string& twelveChars);  // six two-character fields, as in the header
  RecordFile& Channels(std::uint8_t byte);
  RecordFile& Samples(std::initializer_list<std::uint32_t> values);
  // `count` samples that vary from one to the next over all 24 bits, from a seed.
  RecordFile& VariedSamples(std::uint32_t count, std::uint32_t seed = 0);
  RecordFile& Bytes(std::initializer_list<std::uint8_t> raw);  // data bytes as they stand
  RecordFile& Signature(const std::string& first7);

  const std::vector<std::uint8_t>& Data() const { return m_bytes; }

 private:
  std::vector<std::uint8_t> m_bytes;
};

// A folder of its own below the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& Path() const { return m_path; }
  // The path of relative below the folder, with the system's separator (relative may use '/').
  std::string operator/(const std::string& relative) const;

 private:
  std::string m_path;
};

// A path written with '/' as the system writes it: with '\' between folders on Windows.
std::string Native(std::string path);

// Writes bytes to a file, making its folders; fails the test on error.
void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
void WriteFileText(const std::string& path, const std::string& text);
// Reads a whole file; an empty optional-like marker is the text "<missing>".
std::string ReadFileText(const std::string& path);
bool FileExists(const std::string& path);
// Every file below a folder, relative paths, sorted.
std::vector<std::string> ListTree(const std::string& root);

// The text a record file must give, made the slow and obvious way with snprintf.
std::string ReferenceText(const std::vector<std::uint8_t>& recordFile);

}  // namespace tidewell::test
