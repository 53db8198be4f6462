#pragma once

#include <mutex>
#include <string>
#include <unordered_map>

namespace tidewell {

// The text files a batch writes, each with the record file it comes from. A record file claims
// its output before writing it, so that no text written in this batch is replaced by another
// record file of the same batch, also when several files are converted at once.
class OutputClaims {
 public:
  // Forgets every claim: a new batch begins.
  void Clear();

  // Claims outputPath for recordFile. Returns the empty text when the claim is granted (also
  // when recordFile claimed it before), or the record file that holds the claim already.
  std::string Claim(const std::string& outputPath, const std::string& recordFile);

  // Gives a claim up when its output was not written after all, so that a later record file of
  // the batch may write it; a claim held by another record file stays.
  void Release(const std::string& outputPath, const std::string& recordFile);

 private:
  static std::string Key(const std::string& outputPath);

  std::mutex m_mutex;
  std::unordered_map<std::string, std::string> m_owners;  // output path -> record file
};

}  // namespace tidewell
