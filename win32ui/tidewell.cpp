// tidewell.exe: the desktop program on Windows, one dialog that converts the record files of a
// folder tree.
#include <chrono>

#include "engine/converter_state.h"
#include "platform/output_file.h"
#include "win32ui/tidewelldlg.h"

// After windows.h, which they need.
#include <commctrl.h>
#include <objbase.h>

namespace {

// The one state of the program's whole life.
tidewell::ConverterState g_state;

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Ended from outside, the program leaves no temporary of a text in the making behind.
  tidewell::platform::RemoveTempFilesOnTermination();
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
  ::InitCommonControlsEx(&controls);
  // The folder picker and the shell's calls want a single-threaded apartment.
  const bool com =
      SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
  {
    tidewell::win32ui::CTidewellDlg dlg(g_state);
    dlg.DoModal();
    // The window is closed: a file given up in the middle of a slow write must not keep the
    // program alive for long.
    tidewell::platform::EndProcessWithin(std::chrono::milliseconds(300));
  }
  if (com) ::CoUninitialize();
  return 0;
}
