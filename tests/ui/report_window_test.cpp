/*
 * Drives the conversion dialog through real clicks, keys and drops, and checks the report window
 * it opens, the files saved from that window, and the dialog's menu, drop targets and folder
 * pickers. Most tests write small record files into a temporary folder, run a batch by pressing
 * Start, wait for the closing count in the status line, then read the report's cells. Boxes,
 * folder pickers and opened folders go through static recorders: an answer has to be set before
 * the click that needs it, and what was asked is taken afterwards. One test runs the command-line
 * program on the same input to compare the two reports; two others build their results by hand and
 * need no batch.
 */
#include "ui/report_window.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAccessible>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <map>
#include <sstream>

#include "tests/support/json_line.h"
#include "tests/support/record_file.h"
#include "tests/ui/ui_driver.h"
#include "ui/dialog_units.h"
#include "ui/modal_boxes.h"
#include "ui/resource.h"
#include "ui/tidewelldlg.h"

namespace tidewell {
namespace {

using test::RecordFile;
using ui::FileManager;
using ui::FolderDialog;
using ui::MessageBox;
using ui::ReportWindow;
using ui::SaveReportDialog;
using Object = std::map<std::string, test::JsonValue>;

// A line that fails to parse still adds an object, so index i in the result stays line i of the
// text. The failure is recorded without stopping, since a function that returns a value cannot use
// the ASSERT macros.
std::vector<Object> ParseLines(const std::string& text) {
  std::vector<Object> objects;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    Object object;
    EXPECT_TRUE(test::ParseJsonLine(line, object)) << line;
    objects.push_back(object);
  }
  return objects;
}

// Runs tidewell-cli with standard input from /dev/null, as in a script; returns its status.
int RunCli(const QStringList& args) {
  QProcess cli;
  cli.setStandardInputFile(QProcess::nullDevice());
  cli.setStandardOutputFile(QProcess::nullDevice());
  cli.setStandardErrorFile(QProcess::nullDevice());
  cli.start(QStringLiteral(TIDEWELL_CLI), args);
  // Also false when the program could not be started, so -1 covers both a missing program and one
  // that ran out of time.
  if (!cli.waitForFinished(test::kPatienceMs)) return -1;
  return cli.exitCode();
}

// The keys of an object, in order.
std::vector<std::string> Keys(const Object& object) {
  std::vector<std::string> keys;
  // The order is that of std::map, sorted by key, so comparing two of these lists ignores the
  // order in which the fields were written on the line.
  for (const auto& [key, value] : object) keys.push_back(key);
  return keys;
}

// The members are built in the order declared: dlg is constructed from state, so state has to stay
// above it. Destruction runs the other way, and the temporary folder goes last, after the dialog.
class ReportTest : public ::testing::Test {
 protected:
  // The recorders are static and outlive a test, so what an earlier test left in them is taken and
  // dropped here. Without this, the checks on exact lists and counts would depend on which tests
  // ran before.
  ReportTest() {
    MessageBox::TakeAsked();
    FolderDialog::TakeAskedCount();
    FileManager::TakeOpened();
    dlg.show();
  }

  QWidget* Item(int id) const { return dlg.GetDlgItem(id); }
  void Click(int id) { QTest::mouseClick(Item(id), Qt::LeftButton); }
  // Start, Stop and View Report, in that order. The tests meet four patterns: {1,0,0} at first,
  // {1,0,1} after a Browse, {0,1,0} while a batch runs and {0,0,1} once it has ended.
  std::vector<bool> Buttons() const {
    return {Item(IDC_START)->isEnabled(), Item(IDC_STOP)->isEnabled(),
            Item(IDC_VIEW_REPORT)->isEnabled()};
  }

  // Starts a batch from `source` into `destination` and waits for its closing count.
  bool RunBatch(const std::string& source, const std::string& destination,
                const std::string& closingCount) {
    dlg.SetDlgItemText(IDC_SOURCE_PATH, source);
    dlg.SetDlgItemText(IDC_DEST_PATH, destination);
    Click(IDC_START);
    // The wait runs the event loop, which lets the batch go on, and gives false when time runs
    // out. The text is compared before any waiting, so a test with two batches gives them
    // different counts, such as "1 of 1" and then "2 of 2".
    return QTest::qWaitFor([&] { return dlg.GetDlgItemText(IDC_STATUS) == closingCount; },
                           test::kPatienceMs);
  }

  // Right-clicks the dialog's background and chooses the menu item `text`; returns the menu's
  // items, "-" for a separator, with a check mark after those that are checked.
  QStringList ChooseFromTheMenu(const QString& text) {
    QStringList items;
    // Set before the click, because the menu opens and is answered while the click is still being
    // handled; by the time mouseClick returns, items has been filled through the reference.
    test::OnNextWindow([&](QWidget* window) {
      auto* menu = qobject_cast<QMenu*>(window);
      ASSERT_NE(menu, nullptr);
      for (QAction* action : menu->actions()) {
        // Read before Return is pressed, so the check marks show the state before this choice.
        // Choosing an unchecked option returns it without " *"; choosing it a second time returns
        // it with " *", although that choice turns it off.
        items << (action->isSeparator() ? "-" : action->text() + (action->isChecked() ? " *" : ""));
        if (action->text() == text) menu->setActiveAction(action);
      }
      QTest::keyClick(menu, Qt::Key_Return);
    });
    // The point lies halfway between the right edge of Stop and the left edge of Exit, at the
    // height of Exit's centre. The click goes to the native window, not to a widget, so Qt finds
    // what is under the point and turns the right button into a request for a context menu.
    const QRect stop = Item(IDC_STOP)->geometry();
    const QRect exit = Item(IDC_EXIT)->geometry();
    QTest::mouseClick(dlg.windowHandle(), Qt::RightButton, {},
                      QPoint((stop.right() + exit.left()) / 2, exit.center().y()));
    return items;
  }

  // Opens the report with View Report.
  ReportWindow* ViewReport() {
    // The pointer is whatever the dialog holds after the click, so callers that go on to use the
    // window check it for null first.
    Click(IDC_VIEW_REPORT);
    return dlg.Report();
  }

  // The row of each file, by its path below the source: what happened and why.
  static std::map<QString, std::pair<QString, QString>> Rows(const ReportWindow& report) {
    // Covers the rows now shown, so a filter in the window narrows the result. Two rows with the
    // same path would fall together into one entry, which a check of the map's size brings out.
    std::map<QString, std::pair<QString, QString>> rows;
    for (int row = 0; row < report.Rows(); ++row) {
      rows[report.Cell(row, ReportWindow::kFile)] = {report.Cell(row, ReportWindow::kHappened),
                                                     report.Cell(row, ReportWindow::kReason)};
    }
    return rows;
  }

  static void PressButton(QWidget& window, const QString& text) {
    // The text has to match exactly, with the ampersand of the shortcut, as in "&Save...". The
    // search covers nested children too and stops at the first match.
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
      if (button->text() == text) return QTest::mouseClick(button, Qt::LeftButton);
    }
    ADD_FAILURE() << "no button " << text.toStdString();
  }

  test::TempDir dir;
  ConverterState state;
  ui::CTidewellDlg dlg{state};
};

// Follows one report window through the dialog's states: opened before any batch, left open while
// one runs, closed with Escape and opened again. The S numbers mark the state that each set of
// buttons belongs to.
TEST_F(ReportTest, ViewReportStandsInItsPlaceAndFollowsTheStateTable) {
  const ui::DialogUnits units(dlg.font());
  // The template's numbers are dialog units, which depend on the font, so the expected rectangle
  // is worked out from the dialog's own font instead of being fixed in pixels.
  EXPECT_EQ(Item(IDC_VIEW_REPORT)->geometry(), units.MapDialogRect(251, 102, 62, 16));
  EXPECT_TRUE(Item(IDC_VIEW_REPORT)->isVisible());
  EXPECT_EQ(Buttons(), (std::vector<bool>{true, false, false}));  // S1

  // nullopt stands for a picker closed without a choice. Even then Browse enables View Report.
  FolderDialog::SetNextFolder(std::nullopt);
  Click(IDC_BROWSE_SOURCE);
  EXPECT_EQ(Buttons(), (std::vector<bool>{true, false, true}));  // S2
  ReportWindow* report = ViewReport();
  ASSERT_NE(report, nullptr);
  EXPECT_TRUE(report->isVisible());
  EXPECT_TRUE(report->isWindow());
  EXPECT_FALSE(report->isModal());
  EXPECT_TRUE(report->windowTitle().contains("Report"));
  EXPECT_EQ(report->Totals(), "No batch has run yet.");
  EXPECT_EQ(report->Rows(), 0);

  test::WriteFileBytes(dir / "in/a.r01", RecordFile().Data());
  dlg.SetDlgItemText(IDC_SOURCE_PATH, dir / "in");
  dlg.SetDlgItemText(IDC_DEST_PATH, dir / "out");
  // Start is pressed directly, not through RunBatch, because the buttons have to be seen while the
  // batch is under way. Click returns before the batch ends, which is why Stop is still enabled on
  // the next line.
  Click(IDC_START);
  EXPECT_EQ(Buttons(), (std::vector<bool>{false, true, false}));  // S4
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return dlg.GetDlgItemText(IDC_STATUS) == "1 of 1 file(s) converted"; },
                      test::kPatienceMs));
  EXPECT_EQ(Buttons(), (std::vector<bool>{false, false, true}));  // S5
  EXPECT_TRUE(Item(IDC_VIEW_REPORT)->isVisible());
  // The open window took the batch's report as it ended.
  EXPECT_EQ(report->Rows(), 1);
  EXPECT_TRUE(dlg.isVisible());

  QTest::keyClick(report, Qt::Key_Escape);
  EXPECT_FALSE(report->isVisible());
  EXPECT_TRUE(dlg.isVisible());
  // The same pointer as before: Escape only hid the window, and View Report shows it again instead
  // of making another.
  EXPECT_EQ(ViewReport(), report);
  EXPECT_TRUE(report->isVisible());
}

// Six files give each kind of outcome in the totals twice: good and one twin are converted,
// unsigned and the pipe are passed over, blocked and the other twin are not written.
TEST_F(ReportTest, EachFileIsListedWithWhatHappenedAndWhy) {
  // Both twins hold the same bytes, so the output name made from their contents is the same and
  // only one of them can have it.
  const auto shared = RecordFile().Station("TWIN").Samples({4, 5, 6}).Data();
  test::WriteFileBytes(dir / "in/good.r01",
                       RecordFile().Station("GOOD").Samples({1, 2, 3, 4, 5, 6, 7}).Data());
  test::WriteFileBytes(dir / "in/sub/unsigned.r02", RecordFile().Signature("NOTREC1").Data());
  test::WriteFileBytes(dir / "in/blocked.r03", RecordFile().Station("BLOCK").Data());
  test::WriteFileBytes(dir / "in/twin1.r04", shared);
  test::WriteFileBytes(dir / "in/twin2.r05", shared);
  // A named pipe without a writer would hold up an ordinary open for reading, so the batch has to
  // see that it is not a regular file and go on.
  ASSERT_EQ(::mkfifo((dir / "in/pipe.r06").c_str(), 0644), 0);
  // An output that cannot be written, whoever runs the test: a folder stands under its name.
  std::filesystem::create_directories(dir / "out/BLOCK_150327_080509.A27");
  ASSERT_TRUE(RunBatch(dir / "in", dir / "out", "2 of 6 file(s) converted"));
  // The boxes the batch showed are the ones it always showed.
  std::vector<MessageBox::Asked> asked = MessageBox::TakeAsked();
  ASSERT_EQ(asked.size(), 2u);
  // Searched for rather than taken by position, so the order of the two boxes is not part of the
  // check.
  EXPECT_TRUE(std::find(asked.begin(), asked.end(),
                        MessageBox::Asked{"File cannot be opened!", BoxType::Plain}) !=
              asked.end());

  ReportWindow* report = ViewReport();
  ASSERT_NE(report, nullptr);
  EXPECT_TRUE(report->Totals().contains("6 file(s): 2 converted, 2 passed over, 2 not written"))
      << report->Totals().toStdString();
  auto rows = Rows(*report);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows["good.r01"], std::pair(QString("converted"), QString()));
  EXPECT_EQ(rows["sub/unsigned.r02"],
            std::pair(QString("passed over: no signature"),
                      QString("does not begin with the signature HEADER1")));
  EXPECT_EQ(rows["pipe.r06"],
            std::pair(QString("passed over: cannot be opened"), QString("not a regular file")));
  // The message keeps the double slash with which the output path is put together. The file system
  // reads it as a single one, so the folder made above does stand in the way.
  const QString blocked = QString::fromStdString(dir / "out//BLOCK_150327_080509.A27");
  EXPECT_EQ(rows["blocked.r03"],
            std::pair(QString("not written: output cannot be opened"),
                      "File cannot be opened! " + blocked + ": Is a directory"));
  // Either twin may be the one that wrote. If twin1 was converted, twin2 must be the refused one;
  // otherwise twin1 must be refused, and the last check then requires twin2 to be converted, so
  // two refusals fail.
  const bool firstWrote = rows["twin1.r04"].first == "converted";
  const auto& refused = rows[firstWrote ? "twin2.r05" : "twin1.r04"];
  EXPECT_EQ(refused.first, "not written: same output name as an earlier file");
  EXPECT_TRUE(refused.second.contains("gives the same name")) << refused.second.toStdString();
  EXPECT_EQ(rows[firstWrote ? "twin1.r04" : "twin2.r05"].first, "converted");

  // Rows in list order first; then sorted by a column; then the problems alone.
  for (int row = 0; row < report->Rows(); ++row) {
    // The number is the file's place in the list, counted from 1, so before any sorting it equals
    // the row index plus one.
    EXPECT_EQ(report->Cell(row, ReportWindow::kNumber), QString::number(row + 1));
  }
  report->Table()->sortByColumn(ReportWindow::kRecords, Qt::DescendingOrder);
  EXPECT_EQ(report->Cell(0, ReportWindow::kRecords), "3");  // good.r01, the file of most records
  EXPECT_EQ(report->Cell(0, ReportWindow::kFile), "good.r01");
  // The filter hides the two converted files, which leaves four of the six rows.
  report->findChild<QCheckBox*>()->click();
  EXPECT_EQ(report->Rows(), 4);
  for (int row = 0; row < report->Rows(); ++row) {
    EXPECT_NE(report->Cell(row, ReportWindow::kHappened), "converted");
  }
}

// The same input goes through the dialog and through tidewell-cli, each with an output folder of
// its own, so the second run does not meet the text files of the first.
TEST_F(ReportTest, SavedReportHasTheSchemaAndOutcomesOfTheCommandLines) {
  const auto shared = RecordFile().Station("TWIN").Samples({4, 5, 6}).Data();
  test::WriteFileBytes(dir / "in/good.r01", RecordFile().Station("GOOD").Samples({1, 2}).Data());
  test::WriteFileBytes(dir / "in/sub/unsigned.r02", RecordFile().Signature("NOTREC1").Data());
  // The single byte E9 followed by a full stop is not valid UTF-8, so this name cannot stand
  // unchanged in JSON text. It is the reason source_base64 is among the keys compared below.
  test::WriteFileBytes(dir / "in/caf\xe9.r03", RecordFile().Station("BLOCK").Data());
  test::WriteFileBytes(dir / "in/twin1.r04", shared);
  test::WriteFileBytes(dir / "in/twin2.r05", shared);
  // The same obstacle is put in both output folders, otherwise the BLOCK file would fail in one
  // run and be converted in the other.
  for (const char* out : {"out", "cli-out"}) {
    std::filesystem::create_directories(dir / (std::string(out) + "/BLOCK_150327_080509.A27"));
  }
  ASSERT_TRUE(RunBatch(dir / "in", dir / "out", "2 of 5 file(s) converted"));
  ReportWindow* report = ViewReport();
  ASSERT_NE(report, nullptr);
  // The ending of the chosen name decides the format: .jsonl gives one JSON object a line, .csv a
  // table. The name is set before the button is pressed because the save dialog is answered during
  // the press.
  SaveReportDialog::SetNextFile(dir / "dialog.jsonl");
  PressButton(*report, "&Save...");
  SaveReportDialog::SetNextFile(dir / "dialog.csv");
  PressButton(*report, "&Save...");
  EXPECT_TRUE(MessageBox::TakeAsked().size() == 2u) << "only the batch's own boxes";

  const auto path = [&](const char* relative) { return QString::fromStdString(dir / relative); };
  EXPECT_EQ(RunCli({"-j", "1", "--report", path("cli.jsonl"), path("in"), path("cli-out")}), 1);
  const std::vector<Object> fromDialog = ParseLines(test::ReadFileText(dir / "dialog.jsonl"));
  const std::vector<Object> fromCli = ParseLines(test::ReadFileText(dir / "cli.jsonl"));
  // Five files and one closing line with the totals make six.
  ASSERT_EQ(fromDialog.size(), 6u);
  ASSERT_EQ(fromCli.size(), fromDialog.size());
  for (std::size_t i = 0; i < fromCli.size(); ++i) {
    const Object& mine = fromDialog[i];
    const Object& theirs = fromCli[i];
    EXPECT_EQ(Keys(mine), Keys(theirs)) << i;
    for (const std::string key :
         {"source", "source_base64", "outcome", "records", "bytes", "files", "converted",
          "not_record_file", "kept_existing", "not_written", "not_reached", "shard"}) {
      // A file line and the closing line carry different keys, so those absent from the command
      // line's object are skipped. The key lists have already been compared, so a key that only
      // one side has is reported there.
      if (theirs.count(key) == 0) continue;
      EXPECT_EQ(mine.at(key).text, theirs.at(key).text) << key << " of line " << i;
    }
  }
  // Left out of the comparison above because the two runs write to different folders.
  EXPECT_EQ(fromDialog.back().at("destination").text, dir / "out");

  // The CSV: a header, then a row a file with the same outcomes in the same order.
  const std::string csv = test::ReadFileText(dir / "dialog.csv");
  const std::string header = "source,output,outcome,records,bytes,message\r\n";
  EXPECT_EQ(csv.substr(0, header.size()), header);
  std::size_t at = header.size();
  // The bound leaves out the last object, the closing line, which has no row in the CSV.
  for (std::size_t i = 0; i + 1 < fromDialog.size(); ++i) {
    at = csv.find("," + fromDialog[i].at("outcome").text + ",", at);
    ASSERT_NE(at, std::string::npos) << i;
  }
}

// Calls SaveReport directly on results made by hand. A field that begins with -, =, @ or + gets an
// apostrophe in front, so a spreadsheet takes it as text. The apostrophe goes inside the quotes:
// "+cannot, read" needs quoting for its comma and is saved as "'+cannot, read". Empty fields stay
// empty.
TEST(ReportCsv, TextThatBeginsLikeAFormulaIsSavedAsText) {
  test::TempDir dir;
  const BatchResults results{dir / "in",
                             dir / "out",
                             {{"-1+1.r01", "=1+1_150327_080509.A27", Outcome::Converted, 1, 40, ""},
                              {"@a.r02", "", Outcome::ReadError, 0, 0, "+cannot, read"}}};
  // An empty string means the report was saved; otherwise it would be the reason.
  EXPECT_EQ(SaveReport(results, dir / "r.csv"), "");
  EXPECT_EQ(test::ReadFileText(dir / "r.csv"),
            "source,output,outcome,records,bytes,message\r\n"
            "'-1+1.r01,'=1+1_150327_080509.A27,converted,1,40,\r\n"
            "'@a.r02,,read_error,0,0,\"'+cannot, read\"\r\n");
}

// The folder "missing" does not exist and saving does not create it. The list of boxes is compared
// whole, so it also shows that a batch with every file converted brings up no box of its own.
TEST_F(ReportTest, SavingWhereNoFileCanBeWrittenSaysWhy) {
  test::WriteFileBytes(dir / "in/a.r01", RecordFile().Data());
  ASSERT_TRUE(RunBatch(dir / "in", dir / "out", "1 of 1 file(s) converted"));
  ReportWindow* report = ViewReport();
  SaveReportDialog::SetNextFile(dir / "missing/r.jsonl");
  PressButton(*report, "&Save...");
  EXPECT_EQ(
      MessageBox::TakeAsked(),
      (std::vector<MessageBox::Asked>{
          {"Cannot write the report " + (dir / "missing/r.jsonl") + ": No such file or directory.",
           BoxType::Hand}}));
  EXPECT_EQ(test::ListTree(dir / "out").size(), 1u);
}

// The files have 3 samples, 9 samples and no signature, so sorting by records downwards gives b,
// a, c, which differs from the list order a, b, c.
TEST_F(ReportTest, SaveWritesTheRowsShownInTheOrderShown) {
  test::WriteFileBytes(dir / "in/a.r01", RecordFile().Station("A").Samples({1, 2, 3}).Data());
  test::WriteFileBytes(dir / "in/b.r02",
                       RecordFile().Station("B").Samples({1, 2, 3, 4, 5, 6, 7, 8, 9}).Data());
  test::WriteFileBytes(dir / "in/c.r03", RecordFile().Signature("NOTREC1").Data());
  ASSERT_TRUE(RunBatch(dir / "in", dir / "out", "2 of 3 file(s) converted"));
  ReportWindow* report = ViewReport();
  ASSERT_NE(report, nullptr);
  // Two clicks on the header of Records: the most records first.
  QHeaderView* header = report->Table()->horizontalHeader();
  // The position is in the coordinates of the header's viewport, hence the click on viewport()
  // below. Five pixels in, it falls inside the section and not on its border, where a drag would
  // resize the column.
  const QPoint records(header->sectionViewportPosition(ReportWindow::kRecords) + 5,
                       header->height() / 2);
  for (int click = 0; click < 2; ++click) {
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, records);
  }
  ASSERT_EQ(report->Cell(0, ReportWindow::kFile), "b.r02");
  // Saves under a new name, reads the file back and returns the sources in the order written.
  // Lines without both a source and an outcome are skipped, which drops the closing totals.
  const auto saved = [&](const char* name) {
    SaveReportDialog::SetNextFile(dir / name);
    PressButton(*report, "&Save...");
    std::vector<std::string> sources;
    for (const Object& line : ParseLines(test::ReadFileText(dir / name))) {
      if (line.count("source") != 0 && line.count("outcome") != 0) {
        sources.push_back(line.at("source").text);
      }
    }
    return sources;
  };
  EXPECT_EQ(saved("sorted.jsonl"),
            (std::vector<std::string>{dir / "in/b.r02", dir / "in/a.r01", dir / "in/c.r03"}));
  // The filter works on top of the sorting, and the saved file follows both: only c.r03, the one
  // file not converted, is left.
  report->findChild<QCheckBox*>()->click();
  EXPECT_EQ(saved("problems.jsonl"), std::vector<std::string>{dir / "in/c.r03"});
  EXPECT_TRUE(MessageBox::TakeAsked().empty());
}

TEST(ReportCut, ANarrowReasonKeepsItsStartAndANarrowOutputItsFileName) {
  const std::string reason =
      "does not begin with the signature HEADER1, which every record file carries first";
  const std::string output = "/out/" + std::string(80, 'd') + "/ST001_150327_080509.A27";
  // Declared before the window, which is given a pointer to it, so the results are destroyed after
  // the window.
  const BatchResults results{
      "/in", "/out", {{"/in/x.r01", output, Outcome::NotWritten, 0, 0, reason}}};
  ReportWindow report;
  report.SetResults(&results);
  report.show();
  for (const ReportWindow::Column column : {ReportWindow::kReason, ReportWindow::kOutput}) {
    // A column that stretches or fits its contents would not keep a width set by hand, so the mode
    // is changed before the width.
    report.Table()->horizontalHeader()->setSectionResizeMode(column, QHeaderView::Interactive);
    report.Table()->setColumnWidth(column, 260);
  }
  // ShownCell gives the text as cut to the column's width, with U+2026 where text was left out. A
  // reason loses its end; an output path loses its beginning, so that the file name stays
  // readable.
  const QString cutReason = report.ShownCell(0, ReportWindow::kReason);
  const QString cutOutput = report.ShownCell(0, ReportWindow::kOutput);
  EXPECT_TRUE(cutReason.startsWith("does not begin")) << cutReason.toStdString();
  EXPECT_TRUE(cutReason.endsWith(QChar(0x2026))) << cutReason.toStdString();
  EXPECT_TRUE(cutOutput.endsWith("/ST001_150327_080509.A27")) << cutOutput.toStdString();
  EXPECT_TRUE(cutOutput.startsWith(QChar(0x2026))) << cutOutput.toStdString();
  // Wide enough, a cell shows all of its text.
  report.Table()->setColumnWidth(ReportWindow::kReason, 2000);
  EXPECT_EQ(report.ShownCell(0, ReportWindow::kReason).toStdString(), reason);
}

TEST_F(ReportTest, NewBatchReplacesTheOpenReportWhenItEnds) {
  test::WriteFileBytes(dir / "in/a.r01", RecordFile().Station("A").Data());
  ASSERT_TRUE(RunBatch(dir / "in", dir / "out", "1 of 1 file(s) converted"));
  ReportWindow* report = ViewReport();
  ASSERT_EQ(report->Rows(), 1);

  for (const char* name : {"b.r01", "c.r01"}) {
    // The slash binds before the plus, so the name is appended to the finished string "in2/". It
    // also serves as the station, which gives the two files different output names.
    test::WriteFileBytes(dir / "in2/" + name, RecordFile().Station(name).Data());
  }
  // Stays -1 if the watcher's action never runs, so the check for 1 below also proves that the
  // rows were read during the batch.
  int rowsDuringTheBatch = -1;
  test::StepWatcher watcher(dlg);
  watcher.actions[1] = [&] { rowsDuringTheBatch = report->Rows(); };
  // The ended batch left Start disabled. A cancelled Browse enables it again without changing the
  // path, and only then can RunBatch press it.
  FolderDialog::SetNextFolder(std::nullopt);
  Click(IDC_BROWSE_SOURCE);
  ASSERT_TRUE(RunBatch(dir / "in2", dir / "out2", "2 of 2 file(s) converted"));
  EXPECT_EQ(rowsDuringTheBatch, 1) << "the last batch's report until the new one ends";
  EXPECT_EQ(report->Rows(), 2);
  EXPECT_TRUE(report->Totals().contains(QString::fromStdString(dir / "in2")));
}

// Only the second of three outputs exists at first, so with the option on f2 is kept and the other
// two are converted. With the option off again, all three outputs exist, and a single question
// answered with Yes covers them all.
TEST_F(ReportTest, KeepExistingTextFilesAsksNothingAndConvertsOnlyTheNewFiles) {
  for (int i = 1; i <= 3; ++i) {
    test::WriteFileBytes(dir / ("in/f" + std::to_string(i) + ".r01"),
                         RecordFile().Station("ST00" + std::to_string(i)).Data());
  }
  const std::string old = dir / "out//ST002_150327_080509.A27";
  test::WriteFileText(old, "old text\r\n");
  const QStringList items = ChooseFromTheMenu("&Keep existing text files");
  EXPECT_EQ(items,
            (QStringList{"&Close", "&Preview a record file...", "-", "&Keep existing text files",
                         "&Open output folder", "-", "&About Tidewell..."}))
      << "off by default";
  ASSERT_TRUE(RunBatch(dir / "in", dir / "out", "2 of 3 file(s) converted"));
  EXPECT_TRUE(MessageBox::TakeAsked().empty()) << "no question";
  EXPECT_EQ(test::ReadFileText(old), "old text\r\n");
  for (const int i : {1, 3}) {
    EXPECT_TRUE(test::FileExists(dir / ("out//ST00" + std::to_string(i) + "_150327_080509.A27")));
  }
  const auto rows = Rows(*ViewReport());
  EXPECT_EQ(rows.at("f2.r01").first, "kept");
  EXPECT_EQ(rows.at("f1.r01").first, "converted");

  // It stays on for the next batch, until chosen again.
  FolderDialog::SetNextFolder(std::nullopt);
  Click(IDC_BROWSE_SOURCE);
  EXPECT_TRUE(
      ChooseFromTheMenu("&Keep existing text files").contains("&Keep existing text files *"));
  // Set before the batch starts, because the question is asked while RunBatch is waiting.
  MessageBox::SetNextAnswer(BoxAnswer::Yes);
  ASSERT_TRUE(RunBatch(dir / "in", dir / "out", "3 of 3 file(s) converted"));
  EXPECT_EQ(MessageBox::TakeAsked().size(), 1u) << "the question again";
  EXPECT_NE(test::ReadFileText(old), "old text\r\n");
}

TEST_F(ReportTest, OutputFolderOpensFromTheMenuAndFromTheReport) {
  test::WriteFileBytes(dir / "in/a.r01", RecordFile().Data());
  dlg.SetDlgItemText(IDC_DEST_PATH, dir / "missing");
  ChooseFromTheMenu("&Open output folder");
  // The request is recorded even though opening fails; the failure itself shows in the box checked
  // next.
  EXPECT_EQ(FileManager::TakeOpened(), std::vector<std::string>{dir / "missing"});
  EXPECT_EQ(MessageBox::TakeAsked(),
            (std::vector<MessageBox::Asked>{
                {"Cannot open the folder " + (dir / "missing") + ": No such file or directory.",
                 BoxType::Hand}}));

  ASSERT_TRUE(RunBatch(dir / "in", dir / "out", "1 of 1 file(s) converted"));
  // The box shows the folder of the last text; the destination of the batch is what opens.
  ChooseFromTheMenu("&Open output folder");
  PressButton(*ViewReport(), "&Open Output Folder");
  EXPECT_EQ(FileManager::TakeOpened(), (std::vector<std::string>{dir / "out", dir / "out"}));
  EXPECT_TRUE(MessageBox::TakeAsked().empty());
}

// Each path box and its Browse button take a folder dropped on them. The second case has a slash
// at the end, which is removed before the path goes into the box; the last drops a file, which is
// refused and changes nothing.
TEST_F(ReportTest, DroppedFolderFillsItsBoxAsBrowseWould) {
  std::filesystem::create_directories(dir / "dropped");
  test::WriteFileText(dir / "file.txt", "x");
  const struct {
    int target, box;
    std::string dropped;
    bool taken;
  } cases[] = {
      {IDC_SOURCE_PATH, IDC_SOURCE_PATH, dir / "dropped", true},
      {IDC_BROWSE_SOURCE, IDC_SOURCE_PATH, dir / "dropped/", true},
      {IDC_DEST_PATH, IDC_DEST_PATH, dir / "dropped", true},
      {IDC_BROWSE_DEST, IDC_DEST_PATH, dir / "dropped", true},
      {IDC_BROWSE_DEST, IDC_DEST_PATH, dir / "file.txt", false},
  };
  for (const auto& c : cases) {
    // A known text beforehand lets a refused drop show that the box was left alone.
    dlg.SetDlgItemText(c.box, "/typed");
    // The controls of a running batch.
    dlg.Enable(IDC_START, false);
    dlg.Enable(IDC_STOP, true);
    dlg.Enable(IDC_VIEW_REPORT, false);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(c.dropped))});
    QWidget* target = Item(c.target);
    const QPointF at = QRectF(target->rect()).center();
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    EXPECT_EQ(enter.isAccepted(), c.taken) << c.dropped;
    // The drop is sent only after an accepted enter, the order in which Qt delivers them. Both
    // events point to the same data, which has to live until the second has been handled.
    if (c.taken) {
      QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(target, &drop);
    }
    EXPECT_EQ(dlg.GetDlgItemText(c.box), c.taken ? dir / "dropped" : "/typed") << c.target;
    // An accepted drop brings the buttons to the state that follows Browse, {1,0,1}; a refused one
    // leaves the running state set above.
    EXPECT_EQ(Buttons(), (c.taken ? std::vector<bool>{true, false, true}
                                  : std::vector<bool>{false, true, false}))
        << c.target;
  }
  // Filling the box by a drop must not bring up the folder picker.
  EXPECT_EQ(FolderDialog::TakeAskedCount(), 0);
}

// The picker starts in the folder typed in the box if it exists. For a folder that does not exist,
// or an empty box, it is given an empty start.
TEST_F(ReportTest, FolderPickerStartsInTheFolderOfItsBox) {
  std::filesystem::create_directories(dir / "there");
  const struct {
    int button, box;
    std::string typed, start;
  } cases[] = {
      {IDC_BROWSE_SOURCE, IDC_SOURCE_PATH, dir / "there", dir / "there"},
      {IDC_BROWSE_DEST, IDC_DEST_PATH, dir / "there", dir / "there"},
      {IDC_BROWSE_DEST, IDC_DEST_PATH, dir / "not-there", ""},
      {IDC_BROWSE_SOURCE, IDC_SOURCE_PATH, "", ""},
  };
  for (const auto& c : cases) {
    dlg.SetDlgItemText(c.box, c.typed);
    FolderDialog::SetNextFolder(std::nullopt);
    Click(c.button);
    EXPECT_EQ(FolderDialog::TakeAskedCount(), 1);
    EXPECT_EQ(FolderDialog::LastStart(), c.start) << c.typed;
  }
}

TEST_F(ReportTest, WindowIsNeverSmallerThanItsTemplate) {
  const QSize full = dlg.size();
  // Asks for a third of the size. Qt holds resize to the minimum size, so the window stays at the
  // size it had when first shown.
  dlg.resize(full / 3);
  EXPECT_EQ(dlg.size(), full);
  EXPECT_EQ(dlg.minimumSize(), full);
  for (const int id : {IDC_START, IDC_STOP, IDC_VIEW_REPORT, IDC_EXIT}) {
    EXPECT_TRUE(dlg.rect().contains(Item(id)->geometry())) << id;
  }
}

TEST_F(ReportTest, ControlsHaveAccessibleNames) {
  const std::map<int, QString> names = {
      {IDC_SOURCE_PATH, "Select the source path. All the included files will be converted."},
      {IDC_DEST_PATH, "Select the destination path."},
      {IDC_BROWSE_SOURCE, "Browse for the source path"},
      {IDC_BROWSE_DEST, "Browse for the destination path"},
      {IDC_PROGRESS, "Progress"},
      {IDC_START, "Start"},
      {IDC_STOP, "Stop"},
      {IDC_VIEW_REPORT, "View Report"},
      {IDC_EXIT, "Exit"},
  };
  for (const auto& [id, name] : names) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(Item(id));
    ASSERT_NE(accessible, nullptr) << id;
    EXPECT_EQ(accessible->text(QAccessible::Name), name) << id;
  }
  // These controls display changing text, so a description, not a fixed name, is what has to tell
  // what they are for.
  for (const int id : {IDC_STATUS, IDC_CURRENT_FILE, IDC_PROGRESS_TEXT}) {
    EXPECT_FALSE(Item(id)->accessibleDescription().isEmpty()) << id;
  }
}

}  // namespace
}  // namespace tidewell
