#pragma once

// The strings of the JSON the program writes, exact whatever the bytes of a path.

#include <cstddef>
#include <string>
#include <string_view>

namespace tidewell {

// Text in the JSON that Tidewell writes (the report, list --format json). A string that is not
// valid UTF-8 shows U+FFFD for each byte that is not part of a valid sequence, and its exact
// bytes go beside it in base64, under the same key with "_base64" added.

// A JSON string: valid UTF-8 as it is, with '"', '\' and the control characters (C1 ones, U+0080
// to U+009F, too) escaped; each byte that is not part of a valid UTF-8 sequence becomes U+FFFD.
std::string JsonString(std::string_view text);

// The standard base64 form of bytes, with padding.
std::string Base64(std::string_view bytes);

// Appends the member "key":"text" to a JSON object being written and, when text is not valid
// UTF-8, "key_base64":"..." with its exact bytes right after it.
void AppendJsonText(std::string& json, std::string_view key, std::string_view text);

}  // namespace tidewell
