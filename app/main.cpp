// tidewell: the desktop program, one dialog that converts the record files of a folder tree.
#include <QApplication>

#include "app/tidewell.h"

namespace {

tidewell::CTidewellApp theApp;

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  // The dialog's loop inside InitInstance is the program's only one, unless InitInstance asks for
  // more.
  return theApp.InitInstance() ? QApplication::exec() : 0;
}
