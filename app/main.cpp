// tidewell: the desktop program, one dialog that converts the record files of a folder tree.
#include <QApplication>

#include "app/tidewell.h"

namespace {

tidewell::CTidewellApp theApp;

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  // The dialog's own loop is the program's only one; an application that went on would run another.
  return theApp.InitInstance() ? QApplication::exec() : 0;
}
