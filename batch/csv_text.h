#pragma once

// The cells of the CSV the program writes.

#include <string>
#include <string_view>

namespace tidewell {

// A text cell of the CSV that Tidewell writes (list --format csv, the report saved as CSV). One
// that begins with =, +, -, @, TAB or CR gets a ' before it, so that a spreadsheet shows it as
// text instead of running it as a formula; then it is put in double quotes, inner quotes doubled,
// when it holds a comma, a quote, CR or LF (RFC 4180). Bytes otherwise as they stand. Number cells
// are written as they are, without it.
std::string CsvText(std::string_view text);

}  // namespace tidewell
