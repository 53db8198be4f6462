// The report's lines, buffered and written under a temporary name until the totals.

#include "batch/report.h"

#include <cerrno>
#include <cstdio>

#include "batch/json_text.h"
#include "platform/path.h"

namespace tidewell {

namespace {

constexpr std::size_t kFlushBytes = 64 * 1024;

}  // namespace

Report::Report(platform::System& system) : m_system(system), m_file(system) {}

int Report::Open(const std::string& path) {
  const std::size_t cut = platform::LastSeparator(path);
  const std::string folder = platform::FolderOf(path);
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  if (name.empty()) return -EISDIR;
  return m_file.Create(folder, name);
}

void Report::Add(const FileResult& result) {
  std::string line = "{";
  AppendJsonText(line, "source", result.source);
  line += ',';
  if (result.output.empty()) {
    line += "\"output\":null";
  } else {
    AppendJsonText(line, "output", result.output);
  }
  line += ",\"outcome\":\"";
  line += OutcomeName(result.outcome);
  line += "\",\"records\":" + std::to_string(result.records) +
          ",\"bytes\":" + std::to_string(result.bytes) + ',';
  AppendJsonText(line, "message", result.message);
  // A last record cut short: the text completes it with zeros, miniSEED leaves it out.
  if (result.tailBytes > 0) line += ",\"cut_short_bytes\":" + std::to_string(result.tailBytes);
  if (!result.outputs.empty()) {
    line += ",\"outputs\":[";
    bool exact = true;
    for (std::size_t i = 0; i < result.outputs.size(); ++i) {
      line += i == 0 ? "" : ",";
      line += JsonString(result.outputs[i]);
      exact = exact && IsUtf8(result.outputs[i]);
    }
    line += ']';
    // Paths that are not UTF-8 follow in base64, as the other texts do.
    if (!exact) {
      line += ",\"outputs_base64\":[";
      for (std::size_t i = 0; i < result.outputs.size(); ++i) {
        line += i == 0 ? "\"" : ",\"";
        line += Base64(result.outputs[i]) + "\"";
      }
      line += ']';
    }
  }
  line += "}\n";

  std::lock_guard lock(m_mutex);
  ++m_counts[static_cast<std::size_t>(result.outcome)];
  m_records += result.records;
  m_bytes += result.bytes;
  m_buffer += line;
  // A stream's reader sees each file as it ends.
  if (m_buffer.size() >= kFlushBytes || m_stream != nullptr) Flush();
}

int Report::Flush() {
  if (m_error == 0 && !m_buffer.empty() && m_stream != nullptr) {
    errno = 0;
    if (std::fwrite(m_buffer.data(), 1, m_buffer.size(), m_stream) != m_buffer.size() ||
        std::fflush(m_stream) != 0) {
      m_error = errno != 0 ? -errno : -EIO;
    }
  } else if (m_error == 0 && !m_buffer.empty()) {
    m_error = m_file.WriteAt(m_buffer.data(), m_buffer.size(), m_offset);
    m_offset += m_buffer.size();
  }
  m_buffer.clear();
  return m_error;
}

int Report::Finish(const std::string& source, const std::string& destination,
                   const std::string& shard) {
  std::lock_guard lock(m_mutex);
  std::size_t files = 0;
  for (const std::size_t count : m_counts) files += count;
  std::string line = "{\"totals\":true,";
  AppendJsonText(line, "source", source);
  line += ',';
  AppendJsonText(line, "destination", destination);
  line += ",\"shard\":\"" + shard + "\",\"files\":" + std::to_string(files);
  for (std::size_t i = 0; i < kOutcomeCount; ++i) {
    line += ",\"";
    line += OutcomeName(static_cast<Outcome>(i));
    line += "\":" + std::to_string(m_counts[i]);
  }
  line +=
      ",\"records\":" + std::to_string(m_records) + ",\"bytes\":" + std::to_string(m_bytes) + "}\n";
  m_buffer += line;
  const int error = Flush();
  if (m_stream != nullptr) return error;
  if (error != 0) {
    m_file.Discard();
    return error;
  }
  return m_file.Commit();
}

}  // namespace tidewell
