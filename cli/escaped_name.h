#pragma once

// Names as a terminal shows them: control bytes and invalid UTF-8 escaped, so that no name can
// move the cursor or change the terminal's state.

#include <cstddef>
#include <string>

namespace tidewell::cli {

// A name as a terminal may show it: nothing in it can move the cursor, retitle the window or
// start a line. A backslash becomes \\ (on Windows, where it separates folders, it stays); BEL, BS,
// TAB, LF, VT, FF, CR and ESC become \a \b \t \n \v \f \r \e; the other C0 controls, DEL and every
// byte that is not part of valid UTF-8 become \xNN; the C1 controls U+0080 to U+009F and the
// separators U+2028 and U+2029 become \u0080 to \u009f, \u2028 and \u2029. Everything else stays as
// it is.
std::string EscapedName(const std::string& bytes);

}  // namespace tidewell::cli
