/*
 * Checks how the program starts and ends: the dialog run once inside the test's own process, the
 * rule that decides whether a display is usable, and the real program run as a child without one.
 * The first two call the application's code directly. The last goes through RunProgram, which
 * returns the exit status and all of standard error, so that the message can be compared word for
 * word.
 */
#include "app/tidewell.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/ui/ui_driver.h"
#include "ui/tidewelldlg.h"

namespace tidewell {
namespace {

TEST(TidewellAppTest, RunsTheDialogOnceAndEndsWhenItCloses) {
  const struct {
    const char* how;
    std::function<void(ui::CTidewellDlg&)> close;
  } cases[] = {
      {"Exit",
       [](ui::CTidewellDlg& d) { QTest::mouseClick(d.GetDlgItem(IDC_EXIT), Qt::LeftButton); }},
      {"Escape",
       [](ui::CTidewellDlg& d) { QTest::keyClick(d.GetDlgItem(IDC_SOURCE_PATH), Qt::Key_Escape); }},
      {"close box", [](ui::CTidewellDlg& d) { d.close(); }},
  };
  for (const auto& c : cases) {
    QString title;
    // InitInstance does not return until the dialog has closed, so whatever closes it has to be
    // set up beforehand and runs from inside that call.
    test::OnNextWindow([&](QWidget* window) {
      auto* dlg = qobject_cast<ui::CTidewellDlg*>(window);
      ASSERT_NE(dlg, nullptr);
      title = dlg->windowTitle();
      c.close(*dlg);
      // Exit closes once its handler has returned.
      EXPECT_TRUE(QTest::qWaitFor([&] { return !dlg->isVisible(); }, test::kPatienceMs));
    });
    CTidewellApp app;
    // False is the normal result here: the dialog has already come and gone, and nothing is left
    // to run.
    EXPECT_FALSE(app.InitInstance()) << c.how;
    EXPECT_EQ(title, "Tidewell (v.Beta)") << c.how;
    // The dialog must be destroyed by now, not just hidden, or it would still be listed here.
    EXPECT_TRUE(QApplication::topLevelWidgets().empty()) << c.how;
  }
  EXPECT_EQ(QCoreApplication::applicationName(), "Tidewell");
  EXPECT_EQ(QCoreApplication::organizationName(), "Local AppWizard-Generated Applications");
  EXPECT_EQ(QGuiApplication::desktopFileName(), TIDEWELL_APP_ID);
}

TEST(TidewellAppTest, TellsWhenThereIsNoDisplayToOpenTheDialogOn) {
  // An empty variable counts as unset. With xcb only DISPLAY helps, and with wayland or
  // wayland-egl only WAYLAND_DISPLAY. In a list one usable entry is enough: "wayland;xcb" with
  // DISPLAY ":1" passes through xcb. Platforms such as offscreen and vnc need neither, with or
  // without options after a colon.
  const struct {
    const char *platform, *display, *wayland;
    bool usable;
  } cases[] = {
      {nullptr, nullptr, nullptr, false},
      {"", "", "", false},
      {nullptr, ":0", nullptr, true},
      {nullptr, nullptr, "wayland-0", true},
      {"xcb", nullptr, "wayland-0", false},
      {"xcb", ":1", nullptr, true},
      {"wayland", ":1", nullptr, false},
      {"wayland-egl", nullptr, "wayland-1", true},
      {"wayland;xcb", ":1", nullptr, true},
      {"offscreen", nullptr, nullptr, true},
      {"offscreen:fontengine=freetype", nullptr, nullptr, true},
      {"vnc", nullptr, nullptr, true},
  };
  for (const auto& c : cases) {
    const std::string reason = NoDisplayReason(c.platform, c.display, c.wayland);
    EXPECT_EQ(reason.empty(), c.usable)
        << (c.platform ? c.platform : "(none)") << " " << (c.display ? c.display : "-") << " "
        << (c.wayland ? c.wayland : "-");
  }
}

// Runs the program with the given environment changes; status and standard error.
std::pair<int, std::string> RunProgram(
    const std::vector<std::pair<const char*, const char*>>& env) {
  int pipeFds[2];
  EXPECT_EQ(::pipe(pipeFds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Runs in the child only, so the environment of the test process stays as it was. A null value
    // removes the variable.
    for (const auto& [name, value] : env) {
      if (value == nullptr) {
        ::unsetenv(name);
      } else {
        ::setenv(name, value, 1);
      }
    }
    ::dup2(pipeFds[1], STDERR_FILENO);
    ::close(pipeFds[0]);
    ::execl(TIDEWELL_APP, TIDEWELL_APP, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  std::string err;
  char buffer[4096];
  // Reads until the end of the pipe before waiting for the child; the other way round, a child
  // with more output than the pipe holds would never end. The end comes only because the parent
  // has closed its own copy of the writing end.
  for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
    err.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipeFds[0]);
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  // -1 means the child was ended by a signal, and 127 that the program could not be started.
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, err};
}

TEST(TidewellAppTest, WithoutADisplayTheProgramSaysSoInOneLineAndEndsWithOne) {
  // The first case is caught by looking at the variables alone. In the second DISPLAY is set, so
  // the failure shows only when Qt tries to connect, and the message differs.
  const struct {
    const char* what;
    std::vector<std::pair<const char*, const char*>> env;
    std::string said;
  } cases[] = {
      {"no display",
       {{"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr}, {"QT_QPA_PLATFORM", nullptr}},
       "tidewell: no display to open the dialog on (DISPLAY and WAYLAND_DISPLAY are empty); "
       "convert in a terminal with tidewell-cli (see tidewell-cli --help)\n"},
      {"a display that is not there",
       {{"DISPLAY", ":87"}, {"WAYLAND_DISPLAY", nullptr}, {"QT_QPA_PLATFORM", "xcb"}},
       "tidewell: cannot open the dialog (Qt found no usable display); convert in a terminal "
       "with tidewell-cli (see tidewell-cli --help)\n"},
  };
  for (const auto& c : cases) {
    const auto [status, err] = RunProgram(c.env);
    EXPECT_EQ(status, 1) << c.what;
    EXPECT_EQ(err, c.said) << c.what;
  }
}

}  // namespace
}  // namespace tidewell
