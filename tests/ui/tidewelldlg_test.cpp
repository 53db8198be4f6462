/*
 * Drives the dialog as a user would, with key presses and mouse clicks, and checks what its
 * controls, the files on disk and the ConverterState then show. The fixture gives each test its
 * own dialog, state and temporary folder; some tests build a further dialog on a fresh state for
 * each case. A click on Start scans the source folder and returns, and the batch then moves on in
 * steps, so tests run the event loop until the status line shows the expected count. Message boxes
 * and folder pickers are answered and recorded through static calls, so one test's leftovers would
 * reach the next unless taken.
 */
#include "ui/tidewelldlg.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "batch/messages.h"
#include "tests/support/big_text.h"
#include "tests/support/record_file.h"
#include "tests/support/run_program.h"
#include "tests/ui/ui_driver.h"
#include "ui/dialog_units.h"
#include "ui/modal_boxes.h"

namespace tidewell {
namespace {

using test::RecordFile;
using ui::FolderDialog;
using ui::MessageBox;

constexpr std::uint32_t kChunk = 1u << 16;  // records the conversion formats in one piece
// Put into an output file before a run, so that reading the file back tells whether it was
// replaced.
constexpr char kOldText[] = "old text\r\n";

// A one-channel record file of `chunks` whole chunks of varied samples, station ST00 + `n`.
std::vector<std::uint8_t> BigRecordFile(int chunks, int n) {
  // `n` goes into the station name and into the samples, so files made with different `n` give
  // outputs that differ in name and content. BigRecordFile(3, 2) gives 3 * 65536 = 196608 records
  // for station ST002.
  return RecordFile()
      .Station("ST00" + std::to_string(n))
      .Channels(1)
      .VariedSamples(static_cast<std::uint32_t>(chunks) * kChunk, static_cast<std::uint32_t>(n))
      .Data();
}

// The three ways to close the dialog: Escape, Exit and the close box.
struct CloseWay {
  // Printed with a failed check, to tell which way of closing was being tried.
  const char* how;
  // Takes the dialog as a parameter because the cases run on a dialog built for each pass, not on
  // the fixture's.
  std::function<void(ui::CTidewellDlg&)> close;
};

// Escape is sent to the Exit button, which has no use for it, so Qt passes the key on to the
// dialog. The close box is stood for by close(), the call that a window's close request ends in.
std::vector<CloseWay> CloseWays() {
  return {
      {"Escape",
       [](ui::CTidewellDlg& d) { QTest::keyClick(d.GetDlgItem(IDC_EXIT), Qt::Key_Escape); }},
      {"Exit",
       [](ui::CTidewellDlg& d) { QTest::mouseClick(d.GetDlgItem(IDC_EXIT), Qt::LeftButton); }},
      {"close box", [](ui::CTidewellDlg& d) { d.close(); }},
  };
}

// The dialog's conversion threads alive now, by their name.
int ConversionThreads() {
  // Linux lists each thread of the process as a folder in /proc/self/task, with its name in the
  // file comm. The kernel keeps at most 15 characters of a name, so kConvertThreadName must not be
  // longer or nothing would match. A thread that ends between the listing and the read leaves
  // `name` empty and isn't counted.
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    count += name == kConvertThreadName;
  }
  return count;
}

// GoogleTest builds a new fixture for every test, so no test sees the paths, answers or progress
// of another one. What outlives a test is the static record of boxes and pickers.
class TidewellDlgTest : public ::testing::Test {
 protected:
  TidewellDlgTest() {
    // Empties the records of boxes and pickers, which are static and could still hold what an
    // earlier test left. The tests compare the whole record, so one stale entry would fail them.
    MessageBox::TakeAsked();
    FolderDialog::TakeAskedCount();
    // Shown without a modal loop of its own: the test keeps control and runs events when it waits.
    dlg.show();
  }

  QWidget* Item(int id) const { return dlg.GetDlgItem(id); }
  // Null if the control isn't a push button, as qobject_cast checks the type.
  QPushButton* Button(int id) const { return qobject_cast<QPushButton*>(Item(id)); }
  QProgressBar* Progress() const { return qobject_cast<QProgressBar*>(Item(IDC_PROGRESS)); }
  // Gives the control's text as the dialog knows it, which can be more than its label shows: a
  // long path is shortened on the screen but comes back whole.
  std::string Text(int id) { return dlg.GetDlgItemText(id); }
  // The press and release are handled before this returns, so a test can check what a handler did
  // at once, without running the event loop.
  void Click(int id) { QTest::mouseClick(Button(id), Qt::LeftButton); }

  // Start, Stop and View Report: enabled or not.
  std::vector<bool> Buttons() const {
    // The tests meet four patterns: {true, false, false} in a new dialog, {false, true, false}
    // while a batch runs, {false, false, true} once it has ended, and {true, false, true} after
    // Browse.
    return {Item(IDC_START)->isEnabled(), Item(IDC_STOP)->isEnabled(),
            Item(IDC_VIEW_REPORT)->isEnabled()};
  }

  // Types the two folders into their boxes.
  void TypePaths(const std::string& source, const std::string& destination) {
    // The first pair is written out so that the element type of the list can be deduced; the
    // second then follows it.
    for (const auto& [id, path] :
         {std::pair{IDC_SOURCE_PATH, source}, {IDC_DEST_PATH, destination}}) {
      auto* edit = qobject_cast<QLineEdit*>(Item(id));
      // Typing adds to what is in the box, so a path from an earlier case has to go first.
      edit->clear();
      // Typed key by key, so the box counts as edited by the user and gives what it shows, unlike
      // a text set with SetDlgItemText.
      QTest::keyClicks(edit, QString::fromStdString(path));
    }
  }

  // Puts record files f1.r15 ... into the source folder, every second one in a subfolder, each
  // with a station of its own; those listed in `unsignedFiles` lack the signature.
  void MakeFiles(int count, std::vector<int> unsignedFiles = {}) {
    // With i = 2 the file is in/sub/f2.r15 with station ST002; with i = 3 it is in/f3.r15 with
    // station ST003. The number in the file name and the one in the station must stay equal, as
    // OutputOf works out the one from the other.
    for (int i = 1; i <= count; ++i) {
      RecordFile file;
      // The last sample is the file's number, so two files that were mixed up would show in their
      // texts.
      file.Station("ST00" + std::to_string(i)).Samples({1, 2, 3, static_cast<std::uint32_t>(i)});
      if (std::find(unsignedFiles.begin(), unsignedFiles.end(), i) != unsignedFiles.end()) {
        // Such a file is still found and counted by the scan but gives no output, so the closing
        // count falls short by one for each.
        file.Signature("NOTREC1");
      }
      const std::string folder = i % 2 == 0 ? "in/sub/" : "in/";
      test::WriteFileBytes(dir / (folder + "f" + std::to_string(i) + ".r15"), file.Data());
      // Keyed by the same full path that the dialog puts into vecFiles, so the expected text can
      // be worked out from the bytes later.
      records[dir / (folder + "f" + std::to_string(i) + ".r15")] = file.Data();
    }
  }

  // The text file a record file of MakeFiles gives.
  std::string OutputOf(const std::string& recordPath) const {
    // For .../in/sub/f2.r15 the name is "f2.r15" and its number "2", between the "f" and the dot,
    // which gives out/sub/ST002_150327_080509.A27. For .../in/f1.r15 the result is
    // out//ST001_150327_080509.A27. The date and time are the same for all files of MakeFiles, so
    // the station alone keeps their outputs apart.
    const std::string name = recordPath.substr(recordPath.rfind('/') + 1);
    const std::string sub = recordPath.find("/in/sub/") != std::string::npos ? "/sub" : "/";
    return dir /
           ("out" + sub + "/ST00" + name.substr(1, name.find('.') - 1) + "_150327_080509.A27");
  }

  // Right-clicks the dialog's background, chooses the menu's last item and runs `inAbout` in the
  // About box that opens, then presses its OK. Returns the menu's items, "-" for a separator.
  QStringList ChooseAboutFromTheMenu(const std::function<void(QWidget*)>& inAbout) {
    QStringList items;
    // The handler has to be set before the click that opens the menu, and it must have run by the
    // time that click returns, since `items` is returned right after it. A failed ASSERT leaves
    // only the lambda: the list then stays empty and the caller goes on.
    test::OnNextWindow([&](QWidget* window) {
      auto* menu = qobject_cast<QMenu*>(window);
      ASSERT_NE(menu, nullptr);
      for (const QAction* action : menu->actions()) {
        items << (action->isSeparator() ? "-" : action->text());
      }
      // Set before the menu item is chosen, since a box that runs its own event loop would hold up
      // the key press below until it is closed.
      test::OnNextWindow(
          [&](QWidget* about) {
            inAbout(about);
            QTest::mouseClick(about->findChild<QPushButton*>(), Qt::LeftButton);
          },
          &dlg);
      // Highlights the item and then presses Return on it, as with the keyboard, so the position
      // of the item on the screen doesn't matter.
      menu->setActiveAction(menu->actions().constLast());
      QTest::keyClick(menu, Qt::Key_Return);
    });
    // Between Stop and Exit, where no control lies.
    const QPoint blank((Item(IDC_STOP)->geometry().right() + Item(IDC_EXIT)->geometry().left()) / 2,
                       Item(IDC_EXIT)->geometry().center().y());
    // The click goes to the window and not to the widget, because Qt makes a context menu event
    // only from a right click that comes in through the window. In dialog units the point is x =
    // (141 + 251) / 2 = 196 and y = 185, above the row of the format's controls at 202.
    QTest::mouseClick(dlg.windowHandle(), Qt::RightButton, {}, blank);
    return items;
  }

  // Runs the event loop until the status line shows `status`, and lets the watchers note the
  // step that showed it.
  bool WaitForStatus(const std::string& status) {
    // The condition is looked at again and again while events are handled. Giving up returns false
    // instead of failing here, so that the caller can ASSERT and leave its test.
    if (!QTest::qWaitFor([&] { return Text(IDC_STATUS) == status; }, test::kPatienceMs)) {
      return false;
    }
    QCoreApplication::sendPostedEvents();
    return true;
  }

  test::TempDir dir;
  // The bytes of the files MakeFiles wrote, by full path.
  std::map<std::string, std::vector<std::uint8_t>> records;
  // Must stand before `dlg`: the dialog works on this very object, so the state has to be built
  // first and destroyed last.
  ConverterState state;
  ui::CTidewellDlg dlg{state};
};

TEST_F(TidewellDlgTest, OpensWithEmptyLinesAndOnlyStartEnabled) {
  EXPECT_EQ(dlg.windowTitle(), "Tidewell (v.Beta)");
  EXPECT_EQ(Text(IDC_STATUS), "");
  EXPECT_EQ(Text(IDC_CURRENT_FILE), "");
  EXPECT_EQ(Text(IDC_PROGRESS_TEXT), "");
  EXPECT_EQ(Buttons(), (std::vector<bool>{true, false, false}));
  for (int id : {IDC_SOURCE_PATH, IDC_BROWSE_SOURCE, IDC_DEST_PATH, IDC_BROWSE_DEST, IDC_STATUS,
                 IDC_PROGRESS, IDC_CURRENT_FILE, IDC_START, IDC_STOP, IDC_VIEW_REPORT, IDC_EXIT,
                 IDC_PROGRESS_TEXT}) {
    EXPECT_TRUE(Item(id)->isVisible()) << id;
  }
  dlg.activateWindow();
  // Only the active window has a focus widget, so the check below would fail if it came before the
  // activation.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
  EXPECT_EQ(QApplication::focusWidget(), Item(IDC_SOURCE_PATH));
  // Qt makes push buttons in a dialog candidates for its default button. With a default button,
  // Enter in a path box would press that button, while here it has to accept the dialog.
  for (const QPushButton* button : dlg.findChildren<QPushButton*>()) {
    EXPECT_FALSE(button->isDefault()) << button->text().toStdString();
  }
  const QList<QSize> iconSizes = dlg.windowIcon().availableSizes();
  EXPECT_TRUE(iconSizes.contains(QSize(32, 32)) && iconSizes.contains(QSize(16, 16)));
}

TEST_F(TidewellDlgTest, ControlsCarryTheirTexts) {
  const std::map<int, std::string> texts = {
      {IDC_BROWSE_SOURCE, "Browse..."},
      {IDC_BROWSE_DEST, "Browse..."},
      {IDC_START, "Start"},
      {IDC_STOP, "Stop"},
      {IDC_VIEW_REPORT, "View Report"},
      {IDC_EXIT, "Exit"},
  };
  for (const auto& [id, text] : texts) EXPECT_EQ(Text(id), text) << id;
  QStringList labels;
  for (const QLabel* label : dlg.findChildren<QLabel*>()) labels << label->text();
  EXPECT_TRUE(labels.contains("Select the source path. All the included files will be converted."));
  // The labels are compared as whole strings, so the space at the end counts.
  EXPECT_TRUE(labels.contains("Select the destination path. "));
  // Each of the format's controls is named by the label beside it.
  const std::map<int, const char*> named = {
      {IDC_FORMAT, kFormatLabel},     {IDC_SAMPLE_RATE, kSampleRateLabel},
      {IDC_NETWORK, kNetworkLabel},   {IDC_LOCATION, kLocationLabel},
      {IDC_CHANNELS, kChannelsLabel},
  };
  for (const auto& [id, label] : named) {
    EXPECT_TRUE(labels.contains(label)) << label;
    EXPECT_EQ(Item(id)->accessibleName().toStdString(), label) << id;
  }
}

TEST_F(TidewellDlgTest, ControlsFitTheWindowApartAndStayPutWhenItIsResized) {
  std::vector<QRect> places;
  // Only direct children count: a combo box has widgets of its own inside it, which would overlap
  // with it.
  for (const QWidget* child : dlg.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (!child->isVisible()) continue;
    EXPECT_TRUE(dlg.rect().contains(child->geometry())) << child->metaObject()->className();
    // Compares with the children seen before, so every pair is checked once.
    for (const QRect& other : places) EXPECT_FALSE(other.intersects(child->geometry()));
    places.push_back(child->geometry());
  }
  // The 17 controls listed below, the labels of the two paths and the five labels of the format's
  // settings: 17 + 2 + 5 = 24. The count also keeps the loop above from passing with nothing
  // visible.
  ASSERT_EQ(places.size(), 24u);

  std::map<int, QRect> before;
  const auto ids = {IDC_SOURCE_PATH,  IDC_BROWSE_SOURCE, IDC_DEST_PATH,    IDC_BROWSE_DEST,
                    IDC_STATUS,       IDC_PROGRESS,      IDC_CURRENT_FILE, IDC_START,
                    IDC_STOP,         IDC_VIEW_REPORT,   IDC_EXIT,         IDC_FORMAT,
                    IDC_SAMPLE_RATE,  IDC_NETWORK,       IDC_LOCATION,     IDC_CHANNELS,
                    IDC_PROGRESS_TEXT};
  for (const int id : ids) before[id] = Item(id)->geometry();
  // Twice the size and half of it: controls must neither spread out nor be squeezed or moved into
  // a smaller window.
  for (const QSize size : {dlg.size() * 2, dlg.size() / 2}) {
    dlg.resize(size);
    for (const int id : ids) EXPECT_EQ(Item(id)->geometry(), before[id]);
  }
}

TEST_F(TidewellDlgTest, ControlsStandWhereTheTemplatePutsThemAndTheProgressLineBelowThem) {
  // The places below are in dialog units, which scale with the font, so the expected pixels are
  // worked out from the dialog's own font and hold on any screen.
  const ui::DialogUnits units(dlg.font());
  const struct {
    int id, x, y, cx, cy;
  } places[] = {
      {IDC_SOURCE_PATH, 7, 30, 235, 16},    {IDC_BROWSE_SOURCE, 251, 30, 62, 16},
      {IDC_DEST_PATH, 7, 66, 235, 16},      {IDC_BROWSE_DEST, 251, 66, 62, 16},
      {IDC_STATUS, 7, 91, 166, 13},         {IDC_PROGRESS, 7, 104, 235, 12},
      {IDC_CURRENT_FILE, 7, 122, 235, 10},  {IDC_START, 7, 177, 62, 16},
      {IDC_STOP, 79, 177, 62, 16},          {IDC_VIEW_REPORT, 251, 102, 62, 16},
      {IDC_EXIT, 251, 177, 62, 16},         {IDC_FORMAT, 66, 202, 110, 14},
      {IDC_SAMPLE_RATE, 251, 202, 62, 14},  {IDC_NETWORK, 44, 222, 24, 14},
      {IDC_LOCATION, 114, 222, 24, 14},     {IDC_CHANNELS, 251, 222, 62, 14},
      {IDC_PROGRESS_TEXT, 7, 249, 306, 10},
  };
  for (const auto& p : places) {
    EXPECT_EQ(Item(p.id)->geometry(), units.MapDialogRect(p.x, p.y, p.cx, p.cy)) << p.id;
  }
  // The lowest and rightmost control is the progress line, ending at x = 7 + 306 = 313 and y = 249
  // + 10 = 259. A margin of 7 on both sides gives 320 by 266.
  EXPECT_EQ(dlg.size(), units.MapDialogRect(0, 0, 320, 266).size());
  // The keyboard goes through the controls as they stand on the screen, the progress line last.
  QWidget* next = Item(IDC_SOURCE_PATH);
  // Qt's focus chain is a ring, so the walk ends when it comes back to the source box. The limit
  // of 40 ends it as well if that box is not part of the ring. Widgets that take no focus, such as
  // labels, are in the chain too.
  std::vector<QWidget*> order;
  do {
    order.push_back(next);
    next = next->nextInFocusChain();
  } while (next != Item(IDC_SOURCE_PATH) && order.size() < 40);
  const auto at = [&](int id) {
    // The place in the chain, counted from the source box at 0.
    return std::find(order.begin(), order.end(), Item(id)) - order.begin();
  };
  EXPECT_LT(at(IDC_EXIT), at(IDC_PROGRESS_TEXT));
  EXPECT_LT(at(IDC_CURRENT_FILE), at(IDC_START));
  // The format's controls row by row, left to right, after the buttons above them.
  const int formatOrder[] = {IDC_EXIT,     IDC_FORMAT,   IDC_SAMPLE_RATE,  IDC_NETWORK,
                             IDC_LOCATION, IDC_CHANNELS, IDC_PROGRESS_TEXT};
  for (std::size_t i = 1; i < std::size(formatOrder); ++i) {
    EXPECT_LT(at(formatOrder[i - 1]), at(formatOrder[i])) << formatOrder[i];
  }
}

TEST_F(TidewellDlgTest, StartWithAnEmptyBoxShowsItsMessageAndChangesNothing) {
  // The first fault found is the only one told: with both boxes empty just the source is named. A
  // relative source such as "in" is refused even though the destination is good.
  const struct {
    std::string source, destination, message;
  } cases[] = {
      {"", "", "The source path is empty."},
      {"/in", "", "The destination path is empty."},
      {"in", "/out", "The source path is invalid."},
  };
  for (const auto& c : cases) {
    TypePaths(c.source, c.destination);
    Click(IDC_START);
    // Taking the record also empties it, so each pass sees just the box of its own click.
    EXPECT_EQ(MessageBox::TakeAsked(),
              (std::vector<MessageBox::Asked>{{c.message, BoxType::Hand}}));
    EXPECT_EQ(Text(IDC_STATUS), "") << c.message;
    EXPECT_EQ(Buttons(), (std::vector<bool>{true, false, false})) << c.message;
  }
}

TEST_F(TidewellDlgTest, BatchRunsThroughTheEventLoopToItsClosingCount) {
  // The second file lacks its signature, which is why the count below ends at 2 of 3.
  MakeFiles(3, {2});
  test::StepWatcher watcher(dlg);
  TypePaths(dir / "in", dir / "out");
  Click(IDC_START);
  // Read before the event loop runs again: the click has done the scan and no file yet.
  EXPECT_EQ(Text(IDC_STATUS), "3 file(s) found!");
  EXPECT_EQ(Buttons(), (std::vector<bool>{false, true, false}));
  EXPECT_EQ(Progress()->minimum(), 0);
  // The bar counts files by index, so three files take the positions 0, 1 and 2.
  EXPECT_EQ(Progress()->maximum(), 2);

  ASSERT_TRUE(WaitForStatus("2 of 3 file(s) converted"));
  ASSERT_EQ(state.vecFiles.size(), 3u);
  // The scan follows the order of the directory, which the file system decides, so a sorted copy
  // is compared. The watcher's lines are compared with the unsorted list, because the files must
  // be converted in the order they were found.
  std::vector<std::string> found = state.vecFiles;
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{dir / "in/f1.r15", dir / "in/f3.r15",
                                             dir / "in/sub/f2.r15"}));
  EXPECT_EQ(watcher.fileLines, state.vecFiles);
  EXPECT_EQ(watcher.positions, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(Progress()->value(), Progress()->maximum());
  EXPECT_EQ(Buttons(), (std::vector<bool>{false, false, true}));
  EXPECT_TRUE(Item(IDC_VIEW_REPORT)->isVisible());
  // Files that one read takes whole convert in the step itself: no thread was needed.
  EXPECT_EQ(ConversionThreads(), 0);
  for (const auto& [path, bytes] : records) {
    // The unsigned file is expected to have no output, which ReadFileText tells as "<missing>", so
    // one comparison covers both outcomes.
    const bool isSigned = path != dir / "in/sub/f2.r15";
    EXPECT_SAME_TEXT(test::ReadFileText(OutputOf(path)),
                     isSigned ? test::ReferenceText(bytes) : "<missing>")
        << path;
  }
  EXPECT_TRUE(MessageBox::TakeAsked().empty());
}

TEST_F(TidewellDlgTest, SecondRecordFileOfOneOutputGetsAMessageBoxAndTheBatchGoesOn) {
  MakeFiles(1);
  // A copy has the same station and time stamp and so asks for the same output name. The Yes below
  // covers files from before the batch, but not an output this batch has just written.
  std::filesystem::copy_file(dir / "in/f1.r15", dir / "in/copy.r15");
  state.nOverwriteAnswer = OverwriteAnswer::Yes;  // as after a Yes in an earlier batch
  TypePaths(dir / "in", dir / "out");
  Click(IDC_START);
  ASSERT_TRUE(WaitForStatus("1 of 2 file(s) converted"));
  const auto asked = MessageBox::TakeAsked();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].type, BoxType::Plain);
  const std::string output = dir / "out//ST001_150327_080509.A27";
  const std::string a = dir / "in/f1.r15", b = dir / "in/copy.r15";
  // Which of the two comes first depends on the order of the scan, so either order of the names is
  // accepted.
  EXPECT_TRUE(asked[0].text == SameOutputText(output, a, b) ||
              asked[0].text == SameOutputText(output, b, a))
      << asked[0].text;
  // Both files hold the same bytes, so the text of f1 is the right one whichever was converted.
  EXPECT_SAME_TEXT(test::ReadFileText(output), test::ReferenceText(records[a]));
}

TEST_F(TidewellDlgTest, MessagesAreTheDialogsModalBoxesWithTheButtonPressedAsTheAnswer) {
  const std::string question = OverwriteQuestion("/out/A.A27");
  // An answer holds for one box. The last box below gets none and returns Ok.
  MessageBox::SetNextAnswer(BoxAnswer::Yes);
  EXPECT_EQ(dlg.ShowMessage(question, BoxType::Question), BoxAnswer::Yes);
  MessageBox::SetNextAnswer(BoxAnswer::No);
  EXPECT_EQ(dlg.ShowMessage(question, BoxType::Question), BoxAnswer::No);
  EXPECT_EQ(dlg.ShowMessage("Out of memory!", BoxType::Hand), BoxAnswer::Ok);
  EXPECT_EQ(MessageBox::TakeAsked(),
            (std::vector<MessageBox::Asked>{{question, BoxType::Question},
                                            {question, BoxType::Question},
                                            {"Out of memory!", BoxType::Hand}}));
}

TEST_F(TidewellDlgTest, StopDuringTheSecondFileEndsTheBatchAtTheNextStep) {
  MakeFiles(5);
  test::StepWatcher watcher(dlg);
  // Runs while the second file's step is being noted, so that file is finished already. The batch
  // ends at the next step, which shows the third file's name but doesn't convert it: three file
  // lines, two outputs.
  watcher.actions[2] = [&] { Click(IDC_STOP); };
  TypePaths(dir / "in", dir / "out");
  Click(IDC_START);

  ASSERT_TRUE(WaitForStatus("2 of 5 file(s) converted"));
  EXPECT_EQ(watcher.fileLines,
            (std::vector<std::string>(state.vecFiles.begin(), state.vecFiles.begin() + 3)));
  EXPECT_EQ(Buttons(), (std::vector<bool>{false, false, true}));
  for (std::size_t i = 0; i < state.vecFiles.size(); ++i) {
    // The first two files in the order of the scan have outputs and the rest must have none.
    EXPECT_EQ(test::FileExists(OutputOf(state.vecFiles[i])), i < 2) << state.vecFiles[i];
  }
}

TEST_F(TidewellDlgTest, ClosingDuringABatchEndsItBetweenTwoSteps) {
  const std::vector<CloseWay> cases = CloseWays();
  MakeFiles(3);
  for (const auto& c : cases) {
    test::TempDir out;
    // Declared before the dialog that uses it, so it is destroyed after that dialog at the end of
    // each pass.
    ConverterState freshState;
    ui::CTidewellDlg running(freshState);
    running.show();
    running.SetDlgItemText(IDC_SOURCE_PATH, dir / "in");
    running.SetDlgItemText(IDC_DEST_PATH, out.Path());
    test::StepWatcher watcher(running);
    // Closes the dialog from within the first step, when two files are still to come.
    watcher.actions[1] = [&] { c.close(running); };
    QTest::mouseClick(running.GetDlgItem(IDC_START), Qt::LeftButton);

    ASSERT_TRUE(QTest::qWaitFor([&] { return !running.isVisible(); }, test::kPatienceMs)) << c.how;
    // Delivers what was still queued when the dialog was closed. A further step hidden there would
    // raise the step count checked below.
    QCoreApplication::sendPostedEvents();
    for (const QTimer* timer : running.findChildren<QTimer*>()) {
      EXPECT_FALSE(timer->isActive()) << c.how;
    }
    EXPECT_EQ(running.result(), QDialog::Rejected) << c.how;
    EXPECT_EQ(watcher.Steps(), 1) << c.how;
    // The closing count isn't shown, as the batch was cut off and didn't come to its end.
    EXPECT_EQ(running.GetDlgItemText(IDC_STATUS), "3 file(s) found!") << c.how;
    // The file of the first step was complete before the dialog closed, so it stays; no second one
    // may follow.
    EXPECT_EQ(test::ListTree(out.Path()).size(), 1u) << c.how;
  }
}

TEST_F(TidewellDlgTest, EnterAndEscapeEndTheDialogUnlessAButtonHasTheFocus) {
  const struct {
    const char* what;
    int focus;
    Qt::Key key;
    bool ends;
    QDialog::DialogCode result;
    // How many folder pickers the key opens: Enter on a focused Browse button presses it instead
    // of ending the dialog.
    int pickers;
  } cases[] = {
      {"Escape in a box", IDC_SOURCE_PATH, Qt::Key_Escape, true, QDialog::Rejected, 0},
      {"Escape on a button", IDC_START, Qt::Key_Escape, true, QDialog::Rejected, 0},
      {"Enter in a box", IDC_DEST_PATH, Qt::Key_Return, true, QDialog::Accepted, 0},
      {"Enter on Browse", IDC_BROWSE_DEST, Qt::Key_Return, false, QDialog::Rejected, 1},
      {"F1", IDC_SOURCE_PATH, Qt::Key_F1, false, QDialog::Rejected, 0},
  };
  for (const auto& c : cases) {
    // Both lines undo the case before. The result stays set after a dialog ends, so without the
    // reset the Accepted of the third case would still be there in the fourth, which ends nothing
    // and expects Rejected.
    dlg.setResult(QDialog::Rejected);
    dlg.show();
    Item(c.focus)->setFocus();
    QTest::keyClick(Item(c.focus), c.key);
    EXPECT_EQ(dlg.isVisible(), !c.ends) << c.what;
    EXPECT_EQ(dlg.result(), c.result) << c.what;
    EXPECT_EQ(FolderDialog::TakeAskedCount(), c.pickers) << c.what;
    EXPECT_TRUE(MessageBox::TakeAsked().empty()) << c.what;
  }
}

TEST_F(TidewellDlgTest, BrowseFillsItsBoxWhenAFolderIsPickedAndEnablesStartEitherWay) {
  const struct {
    int button, edit;
    // No value stands for a picker that was cancelled.
    std::optional<std::string> picked;
  } cases[] = {
      {IDC_BROWSE_SOURCE, IDC_SOURCE_PATH, "/data/in"},
      {IDC_BROWSE_SOURCE, IDC_SOURCE_PATH, std::nullopt},
      {IDC_BROWSE_DEST, IDC_DEST_PATH, "/data/out"},
      {IDC_BROWSE_DEST, IDC_DEST_PATH, std::nullopt},
  };
  for (const auto& c : cases) {
    // Typed anew for each case, as a picked folder has replaced one of the texts.
    TypePaths("/typed/in", "/typed/out");
    // The controls of a running batch.
    dlg.Enable(IDC_START, false);
    dlg.Enable(IDC_STOP, true);
    // Set as after a press on Stop, so that the check at the end shows that Browse clears it.
    state.bStop = true;
    FolderDialog::SetNextFolder(c.picked);
    Click(c.button);

    const std::string typed = c.edit == IDC_SOURCE_PATH ? "/typed/in" : "/typed/out";
    // After a cancelled picker the typed path must still be there. The buttons and the flag are
    // the same in both cases.
    EXPECT_EQ(Text(c.edit), c.picked.value_or(typed));
    EXPECT_EQ(FolderDialog::TakeAskedCount(), 1);
    EXPECT_EQ(Buttons(), (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(Item(IDC_VIEW_REPORT)->isVisible());
    EXPECT_FALSE(state.bStop);
  }
}

TEST_F(TidewellDlgTest, ContextMenuEndsWithTheAboutBox) {
  QString aboutTitle;
  QStringList aboutTexts;
  QSize aboutIcon;
  const QStringList menuItems = ChooseAboutFromTheMenu([&](QWidget* about) {
    aboutTitle = about->windowTitle();
    for (const QLabel* label : about->findChildren<QLabel*>()) {
      // A label with a picture is the icon; the others carry text.
      if (label->pixmap().isNull()) {
        aboutTexts << label->text();
      } else {
        // The size without the screen's scale factor, so a display at 200 percent gives 32 by 32
        // as well.
        aboutIcon = label->pixmap().deviceIndependentSize().toSize();
      }
    }
  });

  ASSERT_GE(menuItems.size(), 2);
  // Only the last two items are fixed here; what the menu lists before them is left open.
  EXPECT_EQ(menuItems.mid(menuItems.size() - 2), (QStringList{"-", "&About Tidewell..."}));
  EXPECT_EQ(aboutTitle, "About Tidewell");
  EXPECT_TRUE(aboutTexts.contains("Tidewell, Version 1.0"));
  EXPECT_EQ(aboutIcon, QSize(32, 32));
  EXPECT_TRUE(dlg.isVisible());
}

TEST_F(TidewellDlgTest, BatchGoesOnWhileTheAboutBoxIsOpen) {
  MakeFiles(3);
  test::StepWatcher watcher(dlg);
  bool endedWhileOpen = false;
  // The About box opens inside the first step and stays open while the two remaining files are
  // waited for. The batch must therefore go on in the event loop that runs under the box.
  watcher.actions[1] = [&] {
    ChooseAboutFromTheMenu(
        [&](QWidget*) { endedWhileOpen = WaitForStatus("3 of 3 file(s) converted"); });
  };
  TypePaths(dir / "in", dir / "out");
  Click(IDC_START);

  // Returns at once if the batch ended under the box; otherwise it lets the batch finish, so the
  // flag below tells the two apart.
  ASSERT_TRUE(WaitForStatus("3 of 3 file(s) converted"));
  EXPECT_TRUE(endedWhileOpen);
  EXPECT_EQ(watcher.fileLines, state.vecFiles);
}

TEST_F(TidewellDlgTest, StopWhileABigFileConvertsEndsTheBatchAfterThatFile) {
  for (int i = 1; i <= 3; ++i) {
    test::WriteFileBytes(dir / ("in/b" + std::to_string(i) + ".r15"), BigRecordFile(3, i));
  }
  test::StepWatcher watcher(dlg);
  // The bar moves within the second file while it converts: Stop is pressed then.
  bool pressed = false;
  // The bar reports each chunk, so this runs in the middle of a file. One step noted and a
  // conversion under way means that the second file is being worked on; `pressed` keeps the later
  // chunks from clicking again.
  QObject::connect(Progress(), &QProgressBar::valueChanged, &dlg, [&] {
    if (!pressed && dlg.IsConverting() && watcher.Steps() == 1) {
      pressed = true;
      Click(IDC_STOP);
    }
  });
  TypePaths(dir / "in", dir / "out");
  Click(IDC_START);

  ASSERT_TRUE(WaitForStatus("2 of 3 file(s) converted"));
  EXPECT_TRUE(pressed);
  // Stop lets the file at work finish. The next step still shows the third name before the batch
  // ends, so there are three lines and three steps but two outputs.
  EXPECT_EQ(watcher.fileLines, state.vecFiles);
  EXPECT_EQ(watcher.Steps(), 3);
  EXPECT_EQ(Buttons(), (std::vector<bool>{false, false, true}));
  for (std::size_t i = 0; i < state.vecFiles.size(); ++i) {
    const std::string& path = state.vecFiles[i];
    // The path ends in "b2.r15", so the fifth character from the end is the file's number, here
    // "2".
    const std::string n = path.substr(path.size() - 5, 1);
    const std::string output = dir / ("out//ST00" + n + "_150327_080509.A27");
    // Compared as a bool, so a difference doesn't print texts of 196608 records.
    EXPECT_TRUE(test::ReadFileText(output) ==
                (i < 2 ? test::ReferenceText(BigRecordFile(3, std::stoi(n))) : "<missing>"))
        << path;
  }
  EXPECT_TRUE(MessageBox::TakeAsked().empty());
}

TEST_F(TidewellDlgTest, ClosingDuringABigFileLeavesNoTemporaryAndTheOldOutputAsItWas) {
  const std::vector<CloseWay> cases = CloseWays();
  // Six chunks: the dialog closes at the first move of the bar, when most of the file is still to
  // be converted.
  test::WriteFileBytes(dir / "in/big.r15", BigRecordFile(6, 1));
  const std::string output = "ST001_150327_080509.A27";
  for (const auto& c : cases) {
    test::TempDir out;
    test::WriteFileText(out / output, kOldText);
    ConverterState freshState;
    freshState.nOverwriteAnswer =
        OverwriteAnswer::Yes;  // an earlier Yes: the file would be replaced
    bool closed = false;
    {
      // In a block of its own, so that the threads and the folder are checked once more after the
      // dialog has been destroyed.
      ui::CTidewellDlg running(freshState);
      running.show();
      running.SetDlgItemText(IDC_SOURCE_PATH, dir / "in");
      running.SetDlgItemText(IDC_DEST_PATH, out.Path());
      auto* bar = qobject_cast<QProgressBar*>(running.GetDlgItem(IDC_PROGRESS));
      QObject::connect(bar, &QProgressBar::valueChanged, &running, [&] {
        // The bar moves at a chunk's end, while the file's turn goes on: it closes then.
        if (closed || !running.IsConverting()) return;
        closed = true;
        c.close(running);
      });
      QTest::mouseClick(running.GetDlgItem(IDC_START), Qt::LeftButton);

      ASSERT_TRUE(QTest::qWaitFor([&] { return !running.isVisible(); }, test::kPatienceMs))
          << c.how;
      // The thread must have ended by the time the dialog is hidden, not just once the dialog is
      // destroyed.
      EXPECT_EQ(ConversionThreads(), 0) << c.how;
      QCoreApplication::sendPostedEvents();
      EXPECT_EQ(running.GetDlgItemText(IDC_STATUS), "1 file(s) found!") << c.how;
      EXPECT_EQ(running.result(), QDialog::Rejected) << c.how;
    }
    EXPECT_TRUE(closed) << c.how;
    EXPECT_EQ(ConversionThreads(), 0) << c.how;
    // The old file alone: a temporary left behind would be listed as a second entry.
    EXPECT_EQ(test::ListTree(out.Path()), std::vector<std::string>{output}) << c.how;
    EXPECT_TRUE(test::ReadFileText(out / output) == kOldText) << c.how;
    EXPECT_EQ(freshState.nFilesConverted, 0) << c.how;
  }
  EXPECT_TRUE(MessageBox::TakeAsked().empty());
}

TEST_F(TidewellDlgTest, OverwriteQuestionOfABigFileIsTheDialogsOwnBox) {
  const struct {
    QMessageBox::StandardButton pressed;
    std::string status;
    bool replaced;
  } cases[] = {
      {QMessageBox::Yes, "1 of 1 file(s) converted", true},
      {QMessageBox::No, "0 of 1 file(s) converted", false},
  };
  const std::vector<std::uint8_t> bytes = BigRecordFile(2, 1);
  test::WriteFileBytes(dir / "in/big.r15", bytes);
  for (const auto& c : cases) {
    test::TempDir out;
    // A file directly in the source folder: an empty subfolder between the two separators.
    const std::string output = out / "/ST001_150327_080509.A27";
    test::WriteFileText(output, kOldText);
    ConverterState freshState;
    ui::CTidewellDlg running(freshState);
    running.show();
    running.SetDlgItemText(IDC_SOURCE_PATH, dir / "in");
    running.SetDlgItemText(IDC_DEST_PATH, out.Path());

    // The box is shown for real, over the dialog, and answered with a click.
    MessageBox::SetUnattended(false);
    QString boxText;
    bool modal = false;
    test::OnNextWindow([&](QWidget* window) {
      auto* box = qobject_cast<QMessageBox*>(window);
      ASSERT_NE(box, nullptr);
      boxText = box->text();
      // The box must belong to this dialog and not to the fixture's, which is open at the same
      // time.
      modal = box->isModal() && box->parentWidget() == &running;
      QTest::mouseClick(box->button(c.pressed), Qt::LeftButton);
    });
    QTest::mouseClick(running.GetDlgItem(IDC_START), Qt::LeftButton);
    const bool ended = QTest::qWaitFor(
        [&] { return running.GetDlgItemText(IDC_STATUS) == c.status; }, test::kPatienceMs);
    // Switched back before any ASSERT can leave the test. Otherwise the boxes of later tests would
    // be shown for real and wait for a click.
    MessageBox::SetUnattended(true);

    ASSERT_TRUE(ended) << c.status;
    const std::string question = "The filename: " + output +
                                 " already exists.\r\nDo you want to ovewrite the existing file "
                                 "every time?";
    EXPECT_EQ(boxText.toStdString(), question);
    EXPECT_TRUE(modal);
    EXPECT_EQ(MessageBox::TakeAsked(),
              (std::vector<MessageBox::Asked>{{question, BoxType::Question}}));
    EXPECT_TRUE(test::ReadFileText(output) == (c.replaced ? test::ReferenceText(bytes) : kOldText));
    EXPECT_EQ(test::ListTree(out.Path()).size(), 1u);
    EXPECT_EQ(freshState.nOverwriteAnswer, c.replaced ? OverwriteAnswer::Yes : OverwriteAnswer::No);
    // No is more than a skipped file: it also sets the stop flag, so the batch ends with none
    // converted. Yes is kept as the answer for the files to come.
    EXPECT_EQ(freshState.bStop, !c.replaced);
  }
}

TEST_F(TidewellDlgTest, BarMovesWithTheRecordsOfABigFile) {
  test::WriteFileBytes(dir / "in/big.r15", BigRecordFile(5, 1));
  ConverterState freshState;
  ui::CTidewellDlg reporting(freshState);
  reporting.show();
  reporting.SetDlgItemText(IDC_SOURCE_PATH, dir / "in");
  reporting.SetDlgItemText(IDC_DEST_PATH, dir / "out");
  auto* bar = qobject_cast<QProgressBar*>(reporting.GetDlgItem(IDC_PROGRESS));
  std::vector<double> shares;  // of the bar, as it moved while the file converted
  QObject::connect(bar, &QProgressBar::valueChanged, &reporting, [&](int value) {
    // For a single file the bar rests on a range that starts at -1. While the file converts, a
    // finer range with a lower minimum is used, and only moves on that range are noted here.
    if (reporting.IsConverting() && bar->minimum() < -1) {
      // Kept as a share of the range, so the test doesn't depend on how finely the dialog divides
      // it. After two of five chunks the share is 0.4.
      shares.push_back(static_cast<double>(value - bar->minimum()) /
                       (bar->maximum() - bar->minimum()));
    }
  });
  QTest::mouseClick(reporting.GetDlgItem(IDC_START), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return reporting.GetDlgItemText(IDC_STATUS) == "1 of 1 file(s) converted"; },
      test::kPatienceMs));

  // Every chunk but the last moves the bar by its share; the last one ends the step.
  const std::vector<double> reported = {0.2, 0.4, 0.6, 0.8};
  // The loop below reads both lists by the same index, so their lengths must agree first.
  ASSERT_EQ(shares.size(), reported.size());
  for (std::size_t i = 0; i < shares.size(); ++i) EXPECT_NEAR(shares[i], reported[i], 0.001);
  // The finer range is gone after the step, and the bar stands full on the plain one.
  EXPECT_EQ(bar->minimum(), -1);
  EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(TidewellDlgTest, ProgressLineMovesDuringABatchAndEndsAtAllOfItsFiles) {
  MakeFiles(4);
  test::StepWatcher watcher(dlg);
  std::vector<std::string> lines;
  for (int step = 1; step <= 4; ++step) {
    watcher.actions[step] = [&] {
      // Read within each step: lines[0] comes from the first step and lines[3] from the fourth.
      lines.push_back(Text(IDC_PROGRESS_TEXT));
      // A slow disk: the line is shown again once a quarter second has passed.
      QThread::msleep(300);
    };
  }
  TypePaths(dir / "in", dir / "out");
  Click(IDC_START);
  EXPECT_EQ(Text(IDC_PROGRESS_TEXT), "0 of 4 file(s) done");
  ASSERT_TRUE(WaitForStatus("4 of 4 file(s) converted"));
  ASSERT_EQ(lines.size(), 4u);
  // The first file is done by then, but less than a quarter second has passed since Start, so the
  // line from the start is still there.
  EXPECT_EQ(lines[0], "0 of 4 file(s) done");
  for (const int step : {1, 2}) {
    // lines[1] was read in the second step and begins with "2 of 4". rfind with position 0 can
    // match only at the very start, so a result of 0 means that the text begins with these words.
    EXPECT_EQ(lines[static_cast<std::size_t>(step)].rfind(
                  std::to_string(step + 1) + " of 4 file(s) done, ", 0),
              0u)
        << lines[static_cast<std::size_t>(step)];
    EXPECT_NE(lines[static_cast<std::size_t>(step)].find(" MB/s"), std::string::npos);
  }
  EXPECT_EQ(Text(IDC_PROGRESS_TEXT).rfind("4 of 4 file(s) done, ", 0), 0u)
      << Text(IDC_PROGRESS_TEXT);
  EXPECT_NE(Text(IDC_PROGRESS_TEXT).find(", in "), std::string::npos);
  // The label shows the whole line, with nothing left out to make it fit.
  EXPECT_EQ(qobject_cast<QLabel*>(Item(IDC_PROGRESS_TEXT))->text().toStdString(),
            Text(IDC_PROGRESS_TEXT));
}

TEST_F(TidewellDlgTest, ProgressLineSaysStoppedOrWhyNothingWasFound) {
  MakeFiles(3);
  test::StepWatcher watcher(dlg);
  watcher.actions[1] = [&] { Click(IDC_STOP); };
  TypePaths(dir / "in", dir / "out");
  Click(IDC_START);
  ASSERT_TRUE(WaitForStatus("1 of 3 file(s) converted"));
  EXPECT_EQ(Text(IDC_PROGRESS_TEXT).rfind("Stopped after 1 of 3 file(s)", 0), 0u)
      << Text(IDC_PROGRESS_TEXT);

  // Start is disabled after a batch. Browse enables it again even when its picker is cancelled,
  // which makes the second Start possible.
  FolderDialog::SetNextFolder(std::nullopt);
  Click(IDC_BROWSE_SOURCE);
  TypePaths(dir / "missing", dir / "out");
  Click(IDC_START);
  EXPECT_EQ(Text(IDC_STATUS), "0 file(s) found!");
  // The reason comes from the system's own error text for a folder that doesn't exist.
  EXPECT_EQ(Text(IDC_PROGRESS_TEXT),
            "Nothing to convert: " + (dir / "missing") + ": No such file or directory");
}

// Notes the bar as it is painted.
class BarPaints : public QObject {
 public:
  // The filter sees a paint event before the bar does, so the values it reads are those about to
  // be drawn. Changes made between two paints leave no trace in the list.
  explicit BarPaints(QProgressBar* bar) : m_bar(bar) { bar->installEventFilter(this); }
  std::vector<double> shares;  // of the bar, at each paint; -1 for an empty bar

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == m_bar && event->type() == QEvent::Paint) {
      // A value at the minimum is an empty bar and gives -1, as does a range of no width, which
      // would otherwise divide by zero. On a range of 0 to 2 the value 1 gives 0.5.
      const int lower = m_bar->minimum(), upper = m_bar->maximum(), value = m_bar->value();
      shares.push_back(value <= lower || upper == lower
                           ? -1
                           : static_cast<double>(value - lower) / (upper - lower));
    }
    // Passes the event on, so the bar is still painted.
    return false;
  }

 private:
  QProgressBar* m_bar;
};

TEST_F(TidewellDlgTest, BarIsNeverPaintedEmptyOrFurtherBackInTheMiddleOfABatch) {
  for (int i = 1; i <= 4; ++i) {
    // Three chunks each, so the bar moves within the files as well as between them, and its range
    // changes several times in the batch.
    test::WriteFileBytes(dir / ("in/b" + std::to_string(i) + ".r15"), BigRecordFile(3, i));
  }
  const BarPaints paints(Progress());
  test::StepWatcher watcher(dlg);
  TypePaths(dir / "in", dir / "out");
  Click(IDC_START);
  ASSERT_TRUE(WaitForStatus("4 of 4 file(s) converted"));
  // From the first paint that shows the bar filled at all, never less than before.
  const auto first = std::find_if(paints.shares.begin(), paints.shares.end(),
                                  [](double share) { return share > 0; });
  ASSERT_NE(first, paints.shares.end());
  double before = *first;
  // An empty paint has the share -1 and so fails here as well, once the bar has shown anything.
  for (auto share = first; share != paints.shares.end(); ++share) {
    EXPECT_GE(*share, before) << "paint " << share - paints.shares.begin();
    before = std::max(before, *share);
  }
  // An exact comparison is right: at the maximum a number is divided by itself.
  EXPECT_EQ(before, 1.0);
}

TEST_F(TidewellDlgTest, FolderNamesThatAreNotUtf8SurviveTheBoxes) {
  MakeFiles(1);
  // The byte E9 at the end is not valid UTF-8, though it is allowed in a Linux file name. The box
  // shows it as the four characters \xE9, while the dialog's text still gives the byte itself.
  const std::string folder = dir / "caf\xe9";
  dlg.SetDlgItemText(IDC_SOURCE_PATH, dir / "in");
  dlg.SetDlgItemText(IDC_DEST_PATH, folder);
  EXPECT_EQ(qobject_cast<QLineEdit*>(Item(IDC_DEST_PATH))->text(),
            QString::fromStdString(dir.Path()) + "/caf\\xE9");
  EXPECT_EQ(Text(IDC_DEST_PATH), folder);
  Click(IDC_START);
  ASSERT_TRUE(WaitForStatus("1 of 1 file(s) converted"));
  EXPECT_TRUE(test::FileExists(folder + "//ST001_150327_080509.A27"));
  // The box shows the folder the batch used; a second Start reads the same bytes back.
  EXPECT_EQ(Text(IDC_DEST_PATH), folder + "/");
  // Only the box gets the separator at the end; the state keeps the folder as it was given.
  EXPECT_EQ(state.szDestinationPath, folder);

  // A box the user has edited since gives what it shows.
  TypePaths(dir / "in", dir / "typed");
  EXPECT_EQ(Text(IDC_DEST_PATH), dir / "typed");
}

// The format chosen as a user chooses it, its settings typed into their boxes.
void ChooseFormat(ui::CTidewellDlg& dlg, int format, const std::vector<std::string>& settings) {
  auto* list = qobject_cast<QComboBox*>(dlg.GetDlgItem(IDC_FORMAT));
  ASSERT_NE(list, nullptr);
  // The format comes before the settings, because their boxes are disabled while text files are
  // chosen and a disabled box takes no keys.
  list->setCurrentIndex(format);
  const int boxes[] = {IDC_SAMPLE_RATE, IDC_NETWORK, IDC_LOCATION, IDC_CHANNELS};
  // The settings stand in the order of `boxes`, four at most. A shorter list leaves the remaining
  // boxes as they are, while an empty string clears its box.
  for (std::size_t i = 0; i < settings.size(); ++i) {
    auto* edit = qobject_cast<QLineEdit*>(dlg.GetDlgItem(boxes[i]));
    edit->clear();
    QTest::keyClicks(edit, QString::fromStdString(settings[i]));
  }
}

TEST_F(TidewellDlgTest, TheFormatListsTheFormatsAndATimedOneTurnsItsSettingsOn) {
  auto* list = qobject_cast<QComboBox*>(Item(IDC_FORMAT));
  ASSERT_NE(list, nullptr);
  QStringList items;
  for (int i = 0; i < list->count(); ++i) items << list->itemText(i);
  EXPECT_EQ(items, (QStringList{"Text files", "miniSEED files", "SDS archive"}));
  EXPECT_EQ(list->currentIndex(), 0);
  EXPECT_EQ(Text(IDC_NETWORK), "XX");
  // The list starts at 0, so going from 2 down to 0 makes each choice a real change, and the last
  // one shows the boxes being turned off again.
  for (const int choice : {2, 1, 0}) {
    list->setCurrentIndex(choice);
    for (const int box : {IDC_SAMPLE_RATE, IDC_NETWORK, IDC_LOCATION, IDC_CHANNELS}) {
      EXPECT_EQ(Item(box)->isEnabled(), choice != 0) << choice << " " << box;
    }
  }
}

TEST_F(TidewellDlgTest, AWrongSettingIsToldInAStopBoxWithItsLabelBeforeAnythingIsScanned) {
  MakeFiles(1);
  TypePaths(dir / "in", dir / "out");
  ChooseFormat(dlg, 2, {"fast", "XX", "", ""});
  Click(IDC_START);
  EXPECT_EQ(MessageBox::TakeAsked(),
            (std::vector<MessageBox::Asked>{
                {"Sample rate (Hz) must be a positive number of samples per second (such as 100 "
                 "or 0.5): fast",
                 BoxType::Hand}}));
  // No file count in the status line and no output folder: the batch stopped at the setting,
  // before the scan.
  EXPECT_EQ(Text(IDC_STATUS), "");
  EXPECT_FALSE(test::FileExists(dir / "out"));
}

TEST_F(TidewellDlgTest, AnArchiveChosenInTheListIsTheOneTheCommandLineWrites) {
  MakeFiles(4);
  // Starts at 23:59:59, one second before midnight. At 100 samples a second its samples run on
  // into the next day, so station ST001 gets files for two days.
  test::WriteFileBytes(
      dir / "in/sub/late.r16",
      RecordFile().Station("ST001").Stamps("150327235959").VariedSamples(900).Data());
  TypePaths(dir / "in", dir / "out");
  ChooseFormat(dlg, 2, {"100", "xy", "", "bhz,bhn,bhe"});
  Click(IDC_START);
  ASSERT_TRUE(WaitForStatus("5 of 5 file(s) converted"));
  EXPECT_TRUE(MessageBox::TakeAsked().empty());
  EXPECT_EQ(test::RunProgram(TIDEWELL_CLI, {"-q", "--format", "mseed", "--sample-rate", "100",
                                            "--network", "xy", "--channels", "bhz,bhn,bhe",
                                            "--layout", "sds", dir / "in", dir / "cli"}),
            0);
  const auto archive = test::TreeBytes(dir / "out");
  // Each day file has its lock file beside it, .NAME.lock.
  const auto dayFiles = std::count_if(archive.begin(), archive.end(), [](const auto& file) {
    return !std::filesystem::path(file.first).filename().string().starts_with('.');
  });
  // Four stations with three channels make 12 files for the first day, and ST001 has three more
  // for the next: 15. With a lock file for each, the archive holds 30.
  EXPECT_EQ(dayFiles, 15) << "four stations of three channels, one of them over two days";
  EXPECT_EQ(archive.size(), 30u);
  // Compares names and bytes of the two trees, so the dialog and the command line must agree on
  // every file, lock files included.
  EXPECT_TRUE(archive == test::TreeBytes(dir / "cli"));
}

TEST_F(TidewellDlgTest, FileLineShowsALongPathOnOneLineWithItsMiddleLeftOut) {
  const std::string path = "/" + std::string(60, 'a') + "/" + std::string(60, 'b') + "/f.r15";
  dlg.SetDlgItemText(IDC_CURRENT_FILE, path);
  auto* line = qobject_cast<QLabel*>(Item(IDC_CURRENT_FILE));
  EXPECT_FALSE(line->wordWrap());
  EXPECT_TRUE(line->text().startsWith("/aaa"));
  EXPECT_TRUE(line->text().endsWith("bbb/f.r15"));
  // U+2026 is the ellipsis that stands for the part left out.
  EXPECT_TRUE(line->text().contains(QChar(0x2026)));
  EXPECT_LE(line->fontMetrics().horizontalAdvance(line->text()), line->width());
  EXPECT_EQ(line->toolTip().toStdString(), path);
  // The full path must come back although the label shows less, since other tests compare the file
  // line with whole paths.
  EXPECT_EQ(Text(IDC_CURRENT_FILE), path);
}

}  // namespace
}  // namespace tidewell
