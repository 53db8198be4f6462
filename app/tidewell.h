#pragma once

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

 private:
  ConverterState m_state;  // the one state of the program's whole life
};

}  // namespace tidewell
