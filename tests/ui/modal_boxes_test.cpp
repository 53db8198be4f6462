/*
 * Drives the real message box and folder picker as a user would. A test first leaves a callback
 * with OnNextWindow, then calls Show or Pick, which comes back only when the callback has closed
 * the window; what the callback saw is copied to locals and checked afterwards. The unattended
 * switches and the records of what was asked are shared by the whole process, so the fixture sets
 * them up and puts the switches back.
 */
#include "ui/modal_boxes.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFileDialog>
#include <QMessageBox>
#include <QTest>

#include "tests/support/record_file.h"
#include "tests/ui/ui_driver.h"

namespace tidewell {
namespace {

using ui::FolderDialog;
using ui::MessageBox;

// Shows the real boxes, as the program does outside the tests.
class AttendedTest : public ::testing::Test {
 protected:
  // The Take calls are made for their side effect: they drop what earlier tests left recorded, so
  // the counts checked below start from zero.
  AttendedTest() {
    MessageBox::SetUnattended(false);
    FolderDialog::SetUnattended(false);
    MessageBox::TakeAsked();
    FolderDialog::TakeAskedCount();
  }
  // The other tests count on unattended boxes, as main sets them; left attended, a box would wait
  // for a click that never comes.
  ~AttendedTest() override {
    MessageBox::SetUnattended(true);
    FolderDialog::SetUnattended(true);
  }
};

TEST_F(AttendedTest, MessageBoxShowsItsTypeAndGivesBackThePressedButton) {
  // Question appears twice, once for each button, to show that the answer follows the press and
  // not the box type.
  const struct {
    BoxType type;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton press;
    BoxAnswer answer;
  } cases[] = {
      {BoxType::Plain, QMessageBox::NoIcon, QMessageBox::Ok, QMessageBox::Ok, BoxAnswer::Ok},
      {BoxType::Hand, QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok, BoxAnswer::Ok},
      {BoxType::Question, QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No,
       QMessageBox::Yes, BoxAnswer::Yes},
      {BoxType::Question, QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No, QMessageBox::No,
       BoxAnswer::No},
  };
  QCoreApplication::setApplicationName("Tidewell");
  for (const auto& c : cases) {
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    // Must come before Show, which blocks until the box is closed. The box's properties are read
    // before the click, since the box may be gone once Show returns.
    test::OnNextWindow([&](QWidget* window) {
      auto* box = qobject_cast<QMessageBox*>(window);
      ASSERT_NE(box, nullptr);
      caption = box->windowTitle();
      text = box->text();
      icon = box->icon();
      buttons = box->standardButtons();
      QTest::mouseClick(box->button(c.press), Qt::LeftButton);
    });
    EXPECT_EQ(MessageBox::Show(nullptr, "File cannot be opened!", c.type), c.answer)
        << static_cast<unsigned>(c.type);
    EXPECT_EQ(caption, "Tidewell");
    EXPECT_EQ(text, "File cannot be opened!");
    EXPECT_EQ(icon, c.icon) << static_cast<unsigned>(c.type);
    EXPECT_EQ(buttons, c.buttons) << static_cast<unsigned>(c.type);
  }
  // Attended boxes are recorded too, one for each case.
  EXPECT_EQ(MessageBox::TakeAsked().size(), std::size(cases));
}

TEST_F(AttendedTest, FolderPickerGivesThePickedFolderOrNothing) {
  test::TempDir dir;
  // Writing the file also makes the folder "in", which is what gets picked.
  test::WriteFileText(dir / "in/c0001143.r15", "");
  for (const bool pick : {true, false}) {
    QString title;
    test::OnNextWindow([&](QWidget* window) {
      auto* picker = qobject_cast<QFileDialog*>(window);
      ASSERT_NE(picker, nullptr);
      title = picker->windowTitle();
      if (!pick) return picker->reject();
      // The picker stands in the parent folder and has "in" selected, so a result of dir itself
      // would mean that the selection was ignored.
      picker->setDirectory(QString::fromStdString(dir.Path()));
      picker->selectFile(QString::fromStdString(dir / "in"));
      // accept() is protected in QFileDialog but public in QDialog; the cast makes it callable,
      // and being virtual it still runs the QFileDialog version.
      static_cast<QDialog*>(picker)->accept();
    });
    const std::optional<std::string> folder = FolderDialog::Pick(nullptr);
    EXPECT_EQ(title, "Select Folder");
    EXPECT_EQ(folder, pick ? std::optional(dir / "in") : std::nullopt);
  }
  // A cancelled picker counts as asked as well, so both rounds are in the total.
  EXPECT_EQ(FolderDialog::TakeAskedCount(), 2);
}

TEST_F(AttendedTest, FolderPickerStartsInTheGivenFolderWhenItExists) {
  test::TempDir dir;
  test::WriteFileText(dir / "in/c0001143.r15", "");
  // Read from a fresh dialog rather than assumed, because the default depends on the process and
  // on earlier pickers.
  const QString defaultStart = QFileDialog().directory().absolutePath();
  // The missing folder first: a picker starts where the last one was left.
  for (const auto& [given, expected] : {std::pair{dir / "missing", defaultStart},
                                        {dir / "in", QString::fromStdString(dir / "in")}}) {
    QString start;
    test::OnNextWindow([&](QWidget* window) {
      auto* picker = qobject_cast<QFileDialog*>(window);
      ASSERT_NE(picker, nullptr);
      // Read before reject(), as only the starting folder matters here; the cancelled pick then
      // returns nothing.
      start = picker->directory().absolutePath();
      picker->reject();
    });
    EXPECT_EQ(FolderDialog::Pick(nullptr, given), std::nullopt);
    EXPECT_EQ(start, expected) << given;
  }
  FolderDialog::TakeAskedCount();
}

}  // namespace
}  // namespace tidewell
