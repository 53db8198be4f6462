#include "batch/report.h"

#include <cerrno>
#include <cstdio>

#include "platform/path.h"

namespace tidewell {

namespace {

constexpr std::size_t kFlushBytes = 64 * 1024;

// The length of the valid UTF-8 sequence at the start of bytes, or 0.
std::size_t SequenceLength(std::string_view bytes) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (bytes.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// Adds "key":"text", and "key_base64":"..." when text is not valid UTF-8.
void AddText(std::string& line, const char* key, std::string_view text) {
  line += '"';
  line += key;
  line += "\":";
  line += JsonString(text);
  if (!IsUtf8(text)) {
    line += ",\"";
    line += key;
    line += "_base64\":\"";
    line += Base64(text);
    line += '"';
  }
}

}  // namespace

bool IsUtf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t length = SequenceLength(bytes);
    if (length == 0) return false;
    bytes.remove_prefix(length);
  }
  return true;
}

std::string JsonString(std::string_view text) {
  std::string json = "\"";
  while (!text.empty()) {
    const std::size_t length = SequenceLength(text);
    if (length == 0) {
      json += "\xEF\xBF\xBD";  // U+FFFD
      text.remove_prefix(1);
      continue;
    }
    const char c = text[0];
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (c == '\n') {
      json += "\\n";
    } else if (c == '\r') {
      json += "\\r";
    } else if (c == '\t') {
      json += "\\t";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
      json += escape;
    } else {
      json.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return json + '"';
}

std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const auto byte = [&](std::size_t at) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at]));
    };
    const std::uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out += kDigits[(group >> shift) & 63];
  }
  if (i < bytes.size()) {
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) {
      group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    }
    out += kDigits[(group >> 18) & 63];
    out += kDigits[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(group >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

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
  AddText(line, "source", result.source);
  line += ',';
  if (result.output.empty()) {
    line += "\"output\":null";
  } else {
    AddText(line, "output", result.output);
  }
  line += ",\"outcome\":\"";
  line += OutcomeName(result.outcome);
  line += "\",\"records\":" + std::to_string(result.records) +
          ",\"bytes\":" + std::to_string(result.bytes) + ',';
  AddText(line, "message", result.message);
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
  AddText(line, "source", source);
  line += ',';
  AddText(line, "destination", destination);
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
