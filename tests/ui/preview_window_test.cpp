/*
 * Tests the preview window through the dialog's context menu. The fixture writes a two-channel
 * record file and shows the dialog; a test queues the picker's answer with SetNextFile, chooses
 * the menu item, and then looks for a PreviewWindow among the dialog's children. The picker and
 * message boxes stay unattended, so they record what was asked instead of waiting. The remaining
 * tests cover failed opens, the picker's starting folder and a preview opened in the middle of a
 * batch.
 */
#include "ui/preview_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "dialog/control_ids.h"
#include "engine/converter_state.h"
#include "plot/record_plot.h"
#include "tests/support/record_file.h"
#include "tests/ui/ui_driver.h"
#include "ui/modal_boxes.h"
#include "ui/tidewelldlg.h"

namespace tidewell {
namespace {

using ui::MessageBox;
using ui::PreviewWindow;
using ui::RecordFileDialog;

class PreviewTest : public ::testing::Test {
 protected:
  PreviewTest() {
    // Drops what earlier tests left recorded, as the tests below compare exact counts and boxes.
    MessageBox::TakeAsked();
    RecordFileDialog::TakeAskedCount();
    std::vector<std::uint8_t> bytes = test::RecordFile().Channels(2).Data();
    for (std::uint32_t r = 0; r < 5000; ++r) {
      // One sample for each of the two channels in turn: the first climbs from 0 to 499900, the
      // second falls from 8000000 to 7995001, so both have a trace to draw.
      for (std::uint32_t v : {r * 100, 8'000'000 - r}) {
        // Three bytes, lowest first: 8000000 is 0x7A1200 and is stored as 00 12 7A.
        bytes.insert(bytes.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                   static_cast<std::uint8_t>(v >> 16)});
      }
    }
    test::WriteFileBytes(dir / "in/wave.r15", bytes);
    // The menu helper clicks on windowHandle(), which is null until the dialog has a native
    // window.
    dlg.show();
  }

  // Right-clicks the dialog's background and chooses the menu item `text`; returns the menu's
  // items, "-" for a separator.
  QStringList ChooseFromTheMenu(const QString& text) {
    QStringList items;
    // Set up before the click that opens the menu. The helper returns items right after the click,
    // so the callback has to have run by then.
    test::OnNextWindow([&](QWidget* window) {
      auto* menu = qobject_cast<QMenu*>(window);
      ASSERT_NE(menu, nullptr);
      for (QAction* action : menu->actions()) {
        items << (action->isSeparator() ? "-" : action->text());
        // Compared with the mnemonic's "&" included, so callers pass the text as "&Preview a
        // record file...".
        if (action->text() == text) menu->setActiveAction(action);
      }
      QTest::keyClick(menu, Qt::Key_Return);
    });
    const QRect stop = dlg.GetDlgItem(IDC_STOP)->geometry();
    const QRect exit = dlg.GetDlgItem(IDC_EXIT)->geometry();
    // Aims at the gap between the two buttons, where no control takes the click: with Stop ending
    // at 200 and Exit starting at 210, x is 205. The click goes to the window and not the widget,
    // so that Qt makes the context-menu event itself, as for a real mouse.
    QTest::mouseClick(dlg.windowHandle(), Qt::RightButton, {},
                      QPoint((stop.right() + exit.left()) / 2, exit.center().y()));
    return items;
  }

  PreviewWindow* Preview() const { return dlg.findChild<PreviewWindow*>(); }

  // The order matters: dlg is built from state, so state comes before it and is destroyed after
  // it, and the folder outlives both.
  test::TempDir dir;
  ConverterState state;
  ui::CTidewellDlg dlg{state};
};

// Pixels of a channel's trace colour in an image.
int TracePixelCount(const QImage& image, int channel) {
  // Only exact matches count; pixels blended with the background at a line's edge do not.
  const QRgb trace = plot::TraceColor(channel).rgb();
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) count += image.pixel(x, y) == trace;
  }
  return count;
}

TEST_F(PreviewTest, OpensAWindowDrawnAtItsSizeAndClosesIt) {
  // Queued first, because the unattended picker takes its answer from here as soon as the menu
  // item runs.
  RecordFileDialog::SetNextFile(dir / "in/wave.r15");
  const QStringList items = ChooseFromTheMenu("&Preview a record file...");
  EXPECT_EQ(items,
            (QStringList{"&Close", "&Preview a record file...", "-", "&Keep existing text files",
                         "&Open output folder", "-", "&About Tidewell..."}));
  EXPECT_EQ(RecordFileDialog::TakeAskedCount(), 1);

  PreviewWindow* preview = Preview();
  ASSERT_NE(preview, nullptr);
  // Turns null by itself when the window is deleted, which a plain pointer could not show.
  const QPointer<PreviewWindow> watched = preview;
  EXPECT_TRUE(preview->isVisible());
  EXPECT_TRUE(preview->isWindow());
  EXPECT_FALSE(preview->isModal());
  EXPECT_EQ(preview->windowTitle(), "Preview - wave.r15");
  EXPECT_EQ(preview->Error(), "");
  EXPECT_EQ(preview->Image().size(), preview->size());
  EXPECT_GT(TracePixelCount(preview->Image(), 0), 0);
  EXPECT_GT(TracePixelCount(preview->Image(), 1), 0);
  EXPECT_EQ(TracePixelCount(preview->Image(), 2), 0) << "two channels, two panels";
  EXPECT_TRUE(dlg.isVisible());

  // A new size is drawn anew, not stretched.
  preview->resize(520, 340);
  // The redraw after a resize happens in the event loop, so the test waits for an image of the new
  // size.
  EXPECT_TRUE(QTest::qWaitFor([&] { return preview->Image().size() == QSize(520, 340); },
                              test::kPatienceMs));
  EXPECT_GT(TracePixelCount(preview->Image(), 0), 0);

  QTest::keyClick(preview, Qt::Key_Escape);
  EXPECT_FALSE(preview->isVisible()) << "Escape closes it";
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        // Deferred deletes are not delivered by plain event processing, so they are sent by hand;
        // otherwise a closed window could linger.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return watched.isNull();
      },
      test::kPatienceMs));
  EXPECT_TRUE(dlg.isVisible());
}

TEST_F(PreviewTest, CancelledPickerOrAFileThatIsNoRecordFileOpensNoWindow) {
  test::WriteFileBytes(dir / "in/plain.r01", test::RecordFile().Signature("NOTREC1").Data());
  const struct {
    std::optional<std::string> picked;
    // The exact boxes expected: none after a cancelled picker, one error naming the path for a
    // file that cannot be previewed.
    std::vector<MessageBox::Asked> boxes;
  } cases[] = {
      {std::nullopt, {}},
      {dir / "in/plain.r01",
       {{dir / "in/plain.r01" + ": does not begin with the signature HEADER1", BoxType::Hand}}},
      {dir / "in/missing.r02",
       {{dir / "in/missing.r02" + ": No such file or directory", BoxType::Hand}}},
  };
  for (const auto& c : cases) {
    RecordFileDialog::SetNextFile(c.picked);
    ChooseFromTheMenu("&Preview a record file...");
    EXPECT_EQ(RecordFileDialog::TakeAskedCount(), 1);
    EXPECT_EQ(MessageBox::TakeAsked(), c.boxes);
    // Clears away windows that are only waiting for deletion, so that findChild cannot come upon
    // one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(Preview(), nullptr);
  }
}

TEST_F(PreviewTest, PickerOpensInTheSourceFolder) {
  const struct {
    // A source folder that does not exist must reach the picker as an empty start, not as the
    // missing path.
    std::string source, start;
  } cases[] = {
      {dir / "in", dir / "in"}, {dir / "missing", ""},  // where a picker starts by default
  };
  for (const auto& c : cases) {
    dlg.SetDlgItemText(IDC_SOURCE_PATH, c.source);
    RecordFileDialog::SetNextFile(std::nullopt);
    ChooseFromTheMenu("&Preview a record file...");
    EXPECT_EQ(RecordFileDialog::TakeAskedCount(), 1);
    EXPECT_EQ(RecordFileDialog::LastStart(), c.start) << c.source;
  }
}

TEST_F(PreviewTest, BatchGoesOnWhileThePreviewIsOpen) {
  // With wave.r15 from the fixture these three make the four files that the status text and the
  // step count expect.
  for (int i = 0; i < 3; ++i) {
    test::WriteFileBytes(dir / ("in/f" + std::to_string(i) + ".r01"),
                         test::RecordFile().Station("SB00" + std::to_string(i)).Data());
  }
  test::StepWatcher watcher(dlg);
  // Opens the preview from within a running batch, so the menu, the picker and the new window are
  // all handled between its steps.
  watcher.actions[1] = [&] {
    RecordFileDialog::SetNextFile(dir / "in/wave.r15");
    ChooseFromTheMenu("&Preview a record file...");
  };
  for (const auto& [id, path] :
       {std::pair{IDC_SOURCE_PATH, dir / "in"}, {IDC_DEST_PATH, dir / "out"}}) {
    dlg.SetDlgItemText(id, path);
  }
  QTest::mouseClick(qobject_cast<QPushButton*>(dlg.GetDlgItem(IDC_START)), Qt::LeftButton);
  // The final status is the sign that the batch has ended; on a timeout the message shows how far
  // it got.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return dlg.GetDlgItemText(IDC_STATUS) == "4 of 4 file(s) converted"; },
                      test::kPatienceMs))
      << dlg.GetDlgItemText(IDC_STATUS);
  ASSERT_NE(Preview(), nullptr);
  EXPECT_TRUE(Preview()->isVisible()) << "the preview stayed open through the batch";
  // One step for each file: opening the preview neither skipped nor repeated any.
  EXPECT_EQ(watcher.Steps(), 4);
  Preview()->close();
}

}  // namespace
}  // namespace tidewell
