#pragma once

#include <chrono>
#include <string>

#include "engine/converter_state.h"

namespace tidewell {

// The program: runs the main dialog once and ends when it closes.
class CTidewellApp {
 public:
  CTidewellApp() = default;
  CTidewellApp(const CTidewellApp&) = delete;
  CTidewellApp& operator=(const CTidewellApp&) = delete;

  // Runs the main dialog modally; false, as nothing is left to do when it has closed.
  bool InitInstance();

  // Once the dialog has closed, the process ends within `patience` whatever is left winding
  // down (a file given up in the middle of a slow write, say); by default it is not hurried.
  void EndPromptlyOnClose(std::chrono::milliseconds patience) { m_endPatience = patience; }

 private:
  ConverterState m_state;  // the one state of the program's whole life
  std::chrono::milliseconds m_endPatience{0};
};

// Why the dialog cannot be shown, in one line, or the empty text when it can be. platform is the
// Qt platform asked for (-platform or QT_QPA_PLATFORM; a ';' list of choices), display and
// waylandDisplay the variables of the same names; each may be null. Screenless platforms such as
// offscreen need no display.
std::string NoDisplayReason(const char* platform, const char* display, const char* waylandDisplay);

}  // namespace tidewell
