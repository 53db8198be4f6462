#include "engine/output_claims.h"

#include <filesystem>

namespace tidewell {

void OutputClaims::Clear() {
  std::lock_guard lock(m_mutex);
  m_owners.clear();
}

std::string OutputClaims::Claim(const std::string& outputPath, const std::string& recordFile) {
  const std::string key = Key(outputPath);
  std::lock_guard lock(m_mutex);
  const auto [owner, granted] = m_owners.try_emplace(key, recordFile);
  return granted || owner->second == recordFile ? std::string() : owner->second;
}

void OutputClaims::Release(const std::string& outputPath, const std::string& recordFile) {
  const std::string key = Key(outputPath);
  std::lock_guard lock(m_mutex);
  const auto owner = m_owners.find(key);
  if (owner != m_owners.end() && owner->second == recordFile) m_owners.erase(owner);
}

std::string OutputClaims::Key(const std::string& outputPath) {
  // A doubled separator (a destination typed with a trailing one) names the same file.
  return std::filesystem::path(outputPath).lexically_normal().string();
}

}  // namespace tidewell
