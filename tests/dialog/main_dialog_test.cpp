/*
 * Runs the main dialog without a window and checks what it shows, keeps in its state and writes to
 * disk. A test puts record files into a temporary folder, fills the view's boxes and presses
 * Start; OnStart only begins the batch, and the work goes on while the view is pumped. A callback
 * between steps lets a test press a button or look at the controls in the middle of a batch. The
 * system object can make chosen file calls fail or wait. Some cases also run the command line
 * program on the same tree and compare the results.
 */
#include "dialog/main_dialog.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "batch/messages.h"
#include "tests/support/fake_view.h"
#include "tests/support/faulty_system.h"
#include "tests/support/mseed_reader.h"
#include "tests/support/record_file.h"
#include "tests/support/run_program.h"

namespace tidewell {
namespace {

using test::Call;
using test::RecordFile;
using test::ShownBox;

// The buttons while no batch runs and one may be started: after a scan that found nothing, a press
// of Browse, or a folder dropped on a box.
const Buttons S3 = ButtonsOf(ButtonState::Ready);

// A one-channel record file of `chunks` whole chunks of records (each told as it is written).
std::vector<std::uint8_t> BigRecordFile(int chunks) {
  // The shift makes one chunk 65536 samples, so 5 chunks are 327680. With a single channel,
  // samples and records are not divided among several.
  return RecordFile()
      .Station("BIG")
      .Channels(1)
      .VariedSamples(static_cast<std::uint32_t>(chunks) << 16)
      .Data();
}
const Buttons S4 = ButtonsOf(ButtonState::Running);
const Buttons S5 = ButtonsOf(ButtonState::Ended);

// Every case runs twice: files read in their turn, and read ahead as the dialog reads them. What
// the batch shows and writes is the same.
class MainDialogTest : public ::testing::TestWithParam<bool> {
 protected:
  // Both paths are filled in beforehand, so a test that does not care about them can press Start
  // at once. The folders need not exist yet; MakeFiles brings the source into being.
  MainDialogTest() {
    view.texts[IDC_SOURCE_PATH] = dir / "in";
    view.texts[IDC_DEST_PATH] = dir / "out";
    dialog.SetConvertAhead(GetParam());
  }

  // Puts `count` record files into the source folder, each with a station of its own; the
  // files listed in `unsigned` lack the signature.
  void MakeFiles(int count, std::vector<int> unsignedFiles = {}) {
    // File i is in/f<i>.r15 with station ST00<i>, so Output(i) can name its text. A second call
    // with a higher count writes the earlier files again and adds the new ones.
    for (int i = 1; i <= count; ++i) {
      RecordFile file;
      file.Station("ST00" + std::to_string(i)).Samples({1, 2, 3});
      // Only the signature changes, not the name, so the scan still finds and counts the file and
      // it is the conversion that turns it down.
      if (std::find(unsignedFiles.begin(), unsignedFiles.end(), i) != unsignedFiles.end()) {
        file.Signature("NOTREC1");
      }
      test::WriteFileBytes(dir / ("in/f" + std::to_string(i) + ".r15"), file.Data());
    }
  }

  // The doubled '/' is needed: the dialog joins the path this way, and tests compare it as text
  // with the paths in messages and results. The date and time come from the stamps a RecordFile
  // has when none are given.
  std::string Output(int i) const {
    return dir / ("out//ST00" + std::to_string(i) + "_150327_080509.A27");
  }

  // Presses Start and runs the batch to its end.
  StartResult RunBatch(const std::function<void(int)>& betweenSteps = {}) {
    // The callback is set even when it is empty, so one left by an earlier batch does not run
    // again. The step count starts anew too, so step 1 in a callback is the first of this batch.
    // Both must be in place before OnStart.
    view.betweenSteps = betweenSteps;
    view.steps = 0;
    const StartResult result = dialog.OnStart();
    view.Pump(dialog);
    return result;
  }

  // Bar() gives the lower end, the upper end and the position, in this order.
  int BarLower() const { return std::get<0>(view.Bar()); }
  int BarUpper() const { return std::get<1>(view.Bar()); }
  int BarPos() const { return std::get<2>(view.Bar()); }

  // The order of these members matters: dialog is built from state, view and system and its clock
  // reads now, so they have to come before it. Being last, it is also destroyed first, while they
  // still exist.
  test::TempDir dir;
  ConverterState state;
  test::FakeView view;
  test::FaultySystem system;
  // The dialog's clock: it moves only when a test moves it.
  std::chrono::steady_clock::time_point now{};
  MainDialog dialog{state, view, system, [this] { return now; }};
};

// A rejected Start must leave no trace but its one message: the list of files from before stays,
// the status line is not written, and no batch runs.
TEST_P(MainDialogTest, PathsAreCheckedBeforeAnythingElse) {
  const struct {
    std::string source, destination, message;
  } cases[] = {
      {"", "/out", "The source path is empty."},
      {"/in", "", "The destination path is empty."},
      {"C:", "/out", "The source path is invalid."},
      {"/in", "out", "The destination path is invalid."},
  };
  for (const auto& c : cases) {
    view.messages.clear();
    // Emptied for each case, so that the later count of IDC_STATUS shows whether this very Start
    // wrote it.
    view.texts.clear();
    view.enabled.clear();
    // A list from an earlier scan, which would be gone if the source were scanned before the paths
    // are checked.
    state.vecFiles = {"/kept.r01"};
    view.texts[IDC_SOURCE_PATH] = c.source;
    view.texts[IDC_DEST_PATH] = c.destination;
    EXPECT_EQ(dialog.OnStart(), StartResult::Rejected) << c.message;
    EXPECT_EQ(view.messages, (std::vector<ShownBox>{{c.message, BoxType::Hand}}));
    EXPECT_EQ(view.texts.count(IDC_STATUS), 0u) << c.message;
    EXPECT_EQ(state.vecFiles, std::vector<std::string>{"/kept.r01"}) << c.message;
    EXPECT_FALSE(dialog.IsRunning());
  }
}

// Unlike a rejected path, a source that is missing or is a plain file empties the list and shows a
// count of 0. The buttons are not touched in either case.
TEST_P(MainDialogTest, SourceThatIsNoFolderFindsNothing) {
  test::WriteFileText(dir / "file.r15", "x");
  for (const std::string& source : {dir / "missing", dir / "file.r15"}) {
    view.texts[IDC_SOURCE_PATH] = source;
    state.vecFiles = {"/earlier.r01"};
    EXPECT_EQ(dialog.OnStart(), StartResult::NotAFolder) << source;
    EXPECT_EQ(view.texts[IDC_STATUS], "0 file(s) found!");
    EXPECT_TRUE(state.vecFiles.empty());
    EXPECT_TRUE(view.enabled.empty()) << "controls are left as they were";
  }
}

TEST_P(MainDialogTest, ControlStatesThroughABatch) {
  dialog.OnInitDialog();  // S1: the dialog opened
  EXPECT_EQ(view.Buttons(), (Buttons{true, false, false}));
  // Set by hand, so that the check after the press proves that Browse clears it.
  state.bStop = true;
  dialog.OnBrowse(IDC_SOURCE_PATH);  // S2
  EXPECT_EQ(view.Buttons(), (Buttons{true, false, true}));
  EXPECT_FALSE(state.bStop);

  std::filesystem::create_directories(dir / "in");
  state.bStop = true;
  EXPECT_EQ(dialog.OnStart(), StartResult::NothingFound);  // S3: scanned, nothing there
  EXPECT_EQ(view.texts[IDC_STATUS], "0 file(s) found!");
  EXPECT_EQ(view.Buttons(), S3);
  EXPECT_FALSE(state.bStop);

  MakeFiles(2);
  // OnStart returns with the batch begun but not run, which leaves room to look at the running
  // state and press Stop before the first step.
  EXPECT_EQ(dialog.OnStart(), StartResult::Started);  // S4
  EXPECT_EQ(view.Buttons(), S4);
  // Stop by itself changes only bStop. The buttons move on to the ended state once the pumped
  // batch notices the flag.
  dialog.OnStop();  // S6: only the flag changes
  EXPECT_TRUE(state.bStop);
  EXPECT_EQ(view.Buttons(), S4);
  view.Pump(dialog);
  EXPECT_EQ(view.Buttons(), S5);  // S5
  EXPECT_FALSE(dialog.IsRunning());
}

// The unsigned file is found, shown and passed over without a message. It counts in the "of 3" but
// not in the 2 converted.
TEST_P(MainDialogTest, ThreeFilesOneUnsignedConvertsTwo) {
  MakeFiles(3, {2});
  std::vector<std::string> statusDuringSteps;
  EXPECT_EQ(RunBatch([&](int) { statusDuringSteps.push_back(view.texts[IDC_STATUS]); }),
            StartResult::Started);
  // The count found stays on the status line while the batch runs; the closing count takes its
  // place with the last step.
  EXPECT_EQ(statusDuringSteps, (std::vector<std::string>{"3 file(s) found!", "3 file(s) found!",
                                                         "2 of 3 file(s) converted"}));
  EXPECT_EQ(view.fileLines, state.vecFiles);
  // For three files the bar runs from 0 to 2, one position per file with the first at 0. It
  // reaches the end although one file was not converted.
  EXPECT_EQ(BarLower(), 0);
  EXPECT_EQ(BarUpper(), 2);
  EXPECT_EQ(BarPos(), 2);
  EXPECT_TRUE(view.messages.empty());
  EXPECT_TRUE(test::FileExists(Output(1)));
  EXPECT_FALSE(test::FileExists(Output(2)));
  EXPECT_TRUE(test::FileExists(Output(3)));
  EXPECT_EQ(view.texts[IDC_DEST_PATH], dir / "out/");  // the last output folder, as shown
}

// The second file is finished, since Stop takes effect between files. The third has its name shown
// before the flag is looked at, which gives three lines for two outputs.
TEST_P(MainDialogTest, StopDuringTheSecondOfFiveEndsAfterIt) {
  MakeFiles(5);
  RunBatch([&](int step) {
    if (step == 2) dialog.OnStop();
  });
  EXPECT_EQ(view.texts[IDC_STATUS], "2 of 5 file(s) converted");
  ASSERT_EQ(view.fileLines.size(), 3u);
  EXPECT_EQ(view.fileLines[2], state.vecFiles[2]);  // shown, not converted
  EXPECT_EQ(test::ListTree(dir / "out").size(), 2u);
  EXPECT_EQ(view.Buttons(), S5);
}

TEST_P(MainDialogTest, SecondBatchCountsFromZero) {
  MakeFiles(2);
  RunBatch();
  EXPECT_EQ(view.texts[IDC_STATUS], "2 of 2 file(s) converted");
  // The first batch has ended, and Browse makes Start available again and clears bStop.
  dialog.OnBrowse(IDC_SOURCE_PATH);
  MakeFiles(3);
  // The outputs of the first batch are still there, so the second one has to ask before it
  // replaces them.
  view.answers = {BoxAnswer::Yes};
  std::vector<int> firstPositions;
  RunBatch([&](int step) {
    if (step == 1) firstPositions.push_back(BarPos());
  });
  // The bar has to begin at 0 again and not go on from where the first batch left it.
  EXPECT_EQ(firstPositions, std::vector<int>{0});
  EXPECT_EQ(view.texts[IDC_STATUS], "3 of 3 file(s) converted");
  EXPECT_EQ(state.nFilesProcessed, 3);
}

// One Yes covers the second file of the same batch and the whole of the next one: two batches over
// existing texts show a single question in all.
TEST_P(MainDialogTest, YesToReplacingHoldsForLaterBatches) {
  MakeFiles(2);
  for (int i = 1; i <= 2; ++i) test::WriteFileText(Output(i), "old");
  view.answers = {BoxAnswer::Yes};
  RunBatch();
  EXPECT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.texts[IDC_STATUS], "2 of 2 file(s) converted");
  // Written from each file's result by the step that handled it.
  EXPECT_EQ(state.nOverwriteAnswer, OverwriteAnswer::Yes);
  EXPECT_EQ(state.nFilesConverted, 2);
  EXPECT_FALSE(state.bStop);

  dialog.OnBrowse(IDC_SOURCE_PATH);
  for (int i = 1; i <= 2; ++i) test::WriteFileText(Output(i), "old");
  RunBatch();
  EXPECT_EQ(view.messages.size(), 1u) << "no second question";
  // The line is made of the three samples 1, 2 and 3 in hexadecimal, which shows that "old" was
  // replaced without a question.
  EXPECT_EQ(test::ReadFileText(Output(2)), "000000 00000001 00000002 00000003\r\n");
}

// A No is not remembered as a Yes is: it sets bStop and ends the batch, and the next batch asks
// once more.
TEST_P(MainDialogTest, NoToReplacingEndsTheBatchAndIsAskedAgainLater) {
  MakeFiles(3);
  for (int i = 1; i <= 3; ++i) test::WriteFileText(Output(i), "old");
  view.answers = {BoxAnswer::No};
  RunBatch();
  EXPECT_EQ(view.texts[IDC_STATUS], "0 of 3 file(s) converted");
  EXPECT_EQ(state.nOverwriteAnswer, OverwriteAnswer::No);
  EXPECT_TRUE(state.bStop) << "the No stops the batch";
  EXPECT_EQ(state.nFilesConverted, 0);
  EXPECT_EQ(view.fileLines.size(), 2u);  // the second file is shown as the stop is noticed
  EXPECT_EQ(test::ReadFileText(Output(1)), "old");
  // The three are the old texts themselves. A temporary file left by the refused conversion would
  // make a fourth.
  EXPECT_EQ(test::ListTree(dir / "out").size(), 3u) << "no temporary left";
  EXPECT_EQ(view.Buttons(), S5);

  dialog.OnBrowse(IDC_SOURCE_PATH);
  view.answers = {BoxAnswer::Yes};
  RunBatch();
  // The messages are not cleared between the batches, so 2 means one question in each.
  EXPECT_EQ(view.messages.size(), 2u);
  EXPECT_EQ(view.texts[IDC_STATUS], "3 of 3 file(s) converted");
}

TEST_P(MainDialogTest, ClosingWhileTheQuestionIsOpenKeepsTheOldOutput) {
  MakeFiles(3);
  test::WriteFileText(Output(1), "old");
  // The answer is Yes, yet the old text has to stay: the dialog is closed before the answer comes
  // back, and that counts for more.
  view.answers = {BoxAnswer::Yes};
  view.onMessage = [&] { dialog.OnClose(); };  // the window closes behind the question
  RunBatch();
  EXPECT_FALSE(dialog.IsRunning());
  EXPECT_EQ(test::ReadFileText(Output(1)), "old");
  // The files before the question's are converted; none after it; no temporary is left.
  const auto asked = std::find(state.vecFiles.begin(), state.vecFiles.end(), dir / "in/f1.r15");
  ASSERT_NE(asked, state.vecFiles.end());
  std::vector<std::string> expected;
  for (int i = 1; i <= 3; ++i) {
    const std::string file = dir / ("in/f" + std::to_string(i) + ".r15");
    // ST001 is expected in any case, because its old text stays. The comparison with asked means
    // that the file was not found in the part of the list before f1.
    if (i == 1 || std::find(state.vecFiles.begin(), asked, file) != asked) {
      expected.push_back("ST00" + std::to_string(i) + "_150327_080509.A27");
    }
  }
  EXPECT_EQ(test::ListTree(dir / "out"), expected);
}

TEST_P(MainDialogTest, SecondRecordFileOfOneOutputIsToldAndTheBatchGoesOn) {
  // f1 and f3 give the same output name; f2 one of its own.
  MakeFiles(2);
  test::WriteFileBytes(dir / "in/f3.r15", RecordFile().Station("ST001").Samples({7}).Data());
  view.answers = {BoxAnswer::Yes};
  test::WriteFileText(Output(2), "old");  // from an earlier batch: replaced after a Yes
  RunBatch();
  EXPECT_EQ(view.texts[IDC_STATUS], "2 of 3 file(s) converted");
  ASSERT_EQ(view.messages.size(), 2u);
  EXPECT_EQ(view.messages[0].type, BoxType::Question);
  EXPECT_EQ(view.messages[1].type, BoxType::Plain);
  const std::string said = view.messages[1].text;
  // The file system decides which of the two comes first.
  const bool f1First = said.find("from " + (dir / "in/f1.r15")) != std::string::npos;
  const std::string first = dir / (f1First ? "in/f1.r15" : "in/f3.r15");
  const std::string second = dir / (f1First ? "in/f3.r15" : "in/f1.r15");
  EXPECT_EQ(said, SameOutputText(Output(1), first, second));
  // A record of the single sample 7 is filled up with zeros to three columns, so the two texts can
  // be told apart.
  EXPECT_EQ(test::ReadFileText(Output(1)), f1First ? "000000 00000001 00000002 00000003\r\n"
                                                   : "000000 00000007 00000000 00000000\r\n");
  EXPECT_NE(test::ReadFileText(Output(2)), "old");

  // A new batch starts with no outputs of its own: the text of the first file is replaced by
  // that of the other, now alone with its name.
  std::filesystem::remove(first);
  dialog.OnBrowse(IDC_SOURCE_PATH);
  view.messages.clear();
  RunBatch();
  EXPECT_EQ(view.texts[IDC_STATUS], "2 of 2 file(s) converted");
  EXPECT_TRUE(view.messages.empty());
  EXPECT_EQ(test::ReadFileText(Output(1)), f1First ? "000000 00000007 00000000 00000000\r\n"
                                                   : "000000 00000001 00000002 00000003\r\n");
}

// A second Start must neither scan the new source nor change the list. It answers AlreadyRunning
// and puts the buttons back to the running state, which the Browse press had changed.
TEST_P(MainDialogTest, StartDuringABatchLeavesTheRunningBatchAlone) {
  MakeFiles(3);
  std::filesystem::create_directories(dir / "other");
  EXPECT_EQ(dialog.OnStart(), StartResult::Started);
  // A copy, so that a change to the dialog's list during the batch can be seen afterwards.
  const auto list = state.vecFiles;
  view.betweenSteps = [&](int step) {
    if (step != 1) return;
    dialog.OnBrowse(IDC_SOURCE_PATH);  // a Browse press enables Start during the batch
    view.texts[IDC_SOURCE_PATH] = dir / "other";
    EXPECT_EQ(dialog.OnStart(), StartResult::AlreadyRunning);
    EXPECT_EQ(view.Buttons(), S4);
  };
  view.Pump(dialog);
  EXPECT_EQ(state.vecFiles, list);
  EXPECT_EQ(view.fileLines, list);
  EXPECT_EQ(view.texts[IDC_STATUS], "3 of 3 file(s) converted");
}

TEST_P(MainDialogTest, FailingDestinationEndsTheBatchAtOnce) {
  MakeFiles(3);
  // Only writes to paths that contain "/out/" fail; the record files can still be read.
  system.Fail(Call::WriteAt, ENOSPC, "/out/");
  RunBatch();
  ASSERT_EQ(view.messages.size(), 1u);
  // rfind with position 0 looks at the start of the text alone, so it checks that the message
  // begins this way.
  EXPECT_EQ(view.messages[0].text.rfind("Cannot write ", 0), 0u);
  EXPECT_EQ(view.messages[0].type, BoxType::Hand);
  // One name shown for three files: a destination that cannot be written ends the batch, while a
  // source that cannot be read, tested below, does not.
  EXPECT_EQ(view.fileLines.size(), 1u);
  EXPECT_EQ(view.texts[IDC_STATUS], "0 of 3 file(s) converted");
  EXPECT_EQ(view.Buttons(), S5);
  // No output and no partly written temporary file may be left.
  EXPECT_EQ(test::ListTree(dir / "out"), std::vector<std::string>{});
}

TEST_P(MainDialogTest, UnreadableFileIsReportedAndTheBatchGoesOn) {
  MakeFiles(3);
  system.Fail(Call::ReadAt, EIO, "/f2.r15");
  RunBatch();
  EXPECT_EQ(view.messages,
            (std::vector<test::ShownBox>{
                {"Cannot read " + (dir / "in/f2.r15") + ": Input/output error.", BoxType::Hand}}));
  EXPECT_EQ(view.texts[IDC_STATUS], "2 of 3 file(s) converted");
  // The bar goes to its end although the second file failed, since it counts files handled and not
  // files converted.
  EXPECT_EQ(BarPos(), 2);
}

// A file deleted after the scan causes no message. It only lowers the count of converted files,
// unlike a file that is there but cannot be read.
TEST_P(MainDialogTest, FileGoneSinceTheScanIsPassedOver) {
#ifdef _WIN32
  // A file read ahead is open when it is deleted: Wine keeps its name until it is closed.
  if (GetParam()) GTEST_SKIP() << "Wine keeps a file deleted while it is open";
#endif
  MakeFiles(3);
  RunBatch([&](int step) {
    if (step == 1) std::filesystem::remove(state.vecFiles[2]);
  });
  EXPECT_TRUE(view.messages.empty());
  EXPECT_EQ(view.texts[IDC_STATUS], "2 of 3 file(s) converted");
}

TEST_P(MainDialogTest, EveryFileOfTheBatchGetsItsResultWithTheCauseAndTheReason) {
  const std::vector<std::uint8_t> shared = RecordFile().Station("TWIN").Samples({1, 2}).Data();
  const std::vector<std::uint8_t> shortFile(50, 'H');
  // Cut to 50 bytes, with the signature still in front, so the reason has to be the length and not
  // the signature.
  std::vector<std::uint8_t> signedShort = RecordFile().Data();
  signedShort.resize(50);
  const struct {
    std::string name;
    std::vector<std::uint8_t> bytes;
    Cause cause;
    std::string message;  // for the outcome NotARecordFile and OutputCannotOpen
  } cases[] = {
      {"plain.r01", RecordFile().Station("PLAIN").Samples({1, 2, 3}).Data(), Cause::None, ""},
      {"unsigned.r02", RecordFile().Signature("NOTREC1").Data(), Cause::NoSignature,
       "does not begin with the signature HEADER1"},
      {"short.r03", signedShort, Cause::ShorterThanHeader,
       "shorter than the 128-byte header (50 bytes)"},
      {"locked.r04", RecordFile().Station("LOCK").Data(), Cause::CannotOpen, "Permission denied"},
      {"blocked.r05", RecordFile().Station("BLOCK").Data(), Cause::OutputCannotOpen,
       "File cannot be opened! " + (dir / "out//BLOCK_150327_080509.A27") + ": Is a directory"},
      {"twin1.r06", shared, Cause::None, ""},
      {"twin2.r07", shared, Cause::None, ""},
  };
  for (const auto& c : cases) test::WriteFileBytes(dir / ("in/" + c.name), c.bytes);
  // The scan still lists locked.r04, as only opening it fails.
  system.Fail(Call::Open, EACCES, "/locked.r04");
  // A folder bearing the name of the output makes opening it fail with "Is a directory", also for
  // a user who may write anywhere.
  std::filesystem::create_directories(dir / "out/BLOCK_150327_080509.A27");
  // Before the first batch there are no results, and callers have to expect null.
  EXPECT_EQ(dialog.LastBatch(), nullptr);
  RunBatch();

  const BatchResults* results = dialog.LastBatch();
  ASSERT_NE(results, nullptr);
  EXPECT_EQ(results->source, dir / "in");
  EXPECT_EQ(results->destination, dir / "out");
  ASSERT_EQ(results->files.size(), state.vecFiles.size());
  std::map<std::string, FileResult> byName;
  for (std::size_t i = 0; i < results->files.size(); ++i) {
    EXPECT_EQ(results->files[i].source, state.vecFiles[i]) << "in the order of the list";
    // Cuts off the temporary folder and the four characters "/in/", which leaves the name used in
    // the table. By name the results can be checked whatever the order of the list.
    byName[results->files[i].source.substr(dir.Path().size() + 4)] = results->files[i];
  }
  for (const auto& c : cases) {
    // One twin is converted and the other refused, so the Cause::None in the table does not hold
    // for both. They are checked after the loop.
    if (c.name.rfind("twin", 0) == 0) continue;
    const FileResult& got = byName[c.name];
    EXPECT_EQ(got.cause, c.cause) << c.name;
    if (c.cause == Cause::None) {
      EXPECT_EQ(got.outcome, Outcome::Converted) << c.name;
      EXPECT_EQ(got.records, 1u);
      EXPECT_EQ(got.bytes, test::ReadFileText(got.output).size());
    } else {
      // Only the blocked output is NotWritten; the other failures here, the file that cannot be
      // opened included, count as NotARecordFile.
      EXPECT_EQ(got.outcome,
                c.cause == Cause::OutputCannotOpen ? Outcome::NotWritten : Outcome::NotARecordFile)
          << c.name;
      EXPECT_EQ(got.message, c.message) << c.name;
      EXPECT_EQ(got.records + got.bytes, 0u) << c.name;
    }
  }
  // Which of the twins comes first is the file system's choice.
  const FileResult& twin1 = byName["twin1.r06"];
  const FileResult& twin2 = byName["twin2.r07"];
  // Exactly one of the two may be converted: both or neither makes the two sides equal and ends
  // the test.
  ASSERT_NE(twin1.outcome == Outcome::Converted, twin2.outcome == Outcome::Converted);
  const FileResult& refused = twin1.outcome == Outcome::Converted ? twin2 : twin1;
  const FileResult& written = twin1.outcome == Outcome::Converted ? twin1 : twin2;
  EXPECT_EQ(refused.outcome, Outcome::NotWritten);
  EXPECT_EQ(refused.cause, Cause::SameOutput);
  EXPECT_EQ(refused.message, SameOutputText(written.output, written.source, refused.source));
  // The refused file still names the output it would have had, which is the one its twin wrote.
  EXPECT_EQ(refused.output, written.output);
}

TEST_P(MainDialogTest, FilesAfterANoOrAStopAreNotReached) {
  MakeFiles(4);
  for (int i = 1; i <= 4; ++i) test::WriteFileText(Output(i), "old");
  view.answers = {BoxAnswer::No};
  RunBatch();
  const BatchResults* results = dialog.LastBatch();
  ASSERT_NE(results, nullptr);
  ASSERT_EQ(results->files.size(), 4u);
  // The first file in the list was asked about and refused. The others keep their place in the
  // results as NotReached, so the results are as long as the list.
  EXPECT_EQ(results->files[0].outcome, Outcome::NotWritten);
  EXPECT_EQ(results->files[0].cause, Cause::OverwriteRefused);
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(results->files[i].outcome, Outcome::NotReached) << i;
    EXPECT_EQ(results->files[i].source, state.vecFiles[i]);
  }

  // Stopped after the second file of a new batch, in which every existing text is replaced.
  dialog.OnBrowse(IDC_SOURCE_PATH);
  view.answers = {BoxAnswer::Yes};
  // Starts with a value the check below does not accept, so the test fails if the callback never
  // runs.
  Outcome firstWhileRunning = Outcome::Converted;
  RunBatch([&](int step) {
    if (step == 1) firstWhileRunning = dialog.LastBatch()->files[0].outcome;
    if (step == 2) dialog.OnStop();
  });
  // While a batch runs, LastBatch still gives the results of the one before; here that is the
  // refusal.
  EXPECT_EQ(firstWhileRunning, Outcome::NotWritten) << "the last batch's until this one ends";
  // Asked for again after the batch, since the earlier pointer was taken from the results of the
  // batch before.
  results = dialog.LastBatch();
  ASSERT_EQ(results->files.size(), 4u);
  std::vector<Outcome> outcomes;
  for (const FileResult& file : results->files) outcomes.push_back(file.outcome);
  EXPECT_EQ(outcomes, (std::vector<Outcome>{Outcome::Converted, Outcome::Converted,
                                            Outcome::NotReached, Outcome::NotReached}));
  // The first file was converted after the Yes, and its result still carries the question that was
  // asked about it.
  EXPECT_EQ(results->files[0].message, view.messages.back().text) << "the question shown";
}

// With KeepExisting on, a file whose text exists gets the outcome Kept: no question, no stop, and
// it is not counted as converted.
TEST_P(MainDialogTest, KeepingExistingTextsAsksNothingAndConvertsOnlyTheNewFiles) {
  MakeFiles(3);
  test::WriteFileText(Output(2), "old");
  dialog.SetKeepExisting(true);
  RunBatch();
  EXPECT_TRUE(view.messages.empty());
  EXPECT_EQ(test::ReadFileText(Output(2)), "old");
  EXPECT_EQ(view.texts[IDC_STATUS], "2 of 3 file(s) converted");
  std::map<std::string, Outcome> outcomes;
  // Put into a map by source, because the order of the list is not fixed.
  for (const FileResult& file : dialog.LastBatch()->files) outcomes[file.source] = file.outcome;
  EXPECT_EQ(outcomes, (std::map<std::string, Outcome>{{dir / "in/f1.r15", Outcome::Converted},
                                                      {dir / "in/f2.r15", Outcome::Kept},
                                                      {dir / "in/f3.r15", Outcome::Converted}}));

  // Off again: the question comes back.
  dialog.OnBrowse(IDC_SOURCE_PATH);
  dialog.SetKeepExisting(false);
  view.answers = {BoxAnswer::Yes};
  RunBatch();
  EXPECT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.texts[IDC_STATUS], "3 of 3 file(s) converted");
}

TEST_P(MainDialogTest, BigFileIsWrittenOffTheWindowsThreadAndMovesTheBarWithinItsShare) {
  test::WriteFileBytes(dir / "in/big.r15", BigRecordFile(5));
  RunBatch();
  EXPECT_EQ(view.texts[IDC_STATUS], "1 of 1 file(s) converted");
  EXPECT_GT(view.postsFromOtherThreads, 0) << "the chunks are told from the writing thread";
  // One file: the bar runs from -1 to 0, in thousandths of the file while it converts, from the
  // position before it (-1, carried into the finer range).
  std::vector<int> withinFile;
  // Looks only at positions in the finer range used while the file converts, and leaves out the
  // starting -1.
  for (const auto& [lower, upper, position] : view.bars) {
    if (lower == -1000 && upper == 0 && position != -1) withinFile.push_back(position);
  }
  // Five chunks divide the 1000 thousandths into steps of 200: the first chunk moves the bar from
  // -1000 to -800, the fourth to -200. The end of the file is shown in the plain range, as
  // position 0 between -1 and 0.
  EXPECT_EQ(withinFile, (std::vector<int>{-800, -600, -400, -200}));
  EXPECT_EQ(view.Bar(), (std::tuple{-1, 0, 0}));
}

TEST_P(MainDialogTest, BarNeverFallsBackNorEmptiesInTheMiddleOfABatch) {
  // Big files, each written in chunks on the pool, between small ones.
  for (int i = 1; i <= 3; ++i) {
    test::WriteFileBytes(dir / ("in/b" + std::to_string(i) + ".r15"),
                         RecordFile()
                             .Station("BIG" + std::to_string(i))
                             .Channels(1)
                             .VariedSamples(static_cast<std::uint32_t>(i + 1) << 16)
                             .Data());
  }
  MakeFiles(2);
  RunBatch();
  ASSERT_EQ(view.texts[IDC_STATUS], "5 of 5 file(s) converted");
  // Every range and position the bar was given, as the share of the bar it fills: the bar may be
  // painted after any of them.
  double before = -1;
  // Shares make ranges of different scale comparable: -800 in -1000 to 0 gives 200 / 1000 = 0.2. A
  // position below the range counts as -1, and it fails if it comes after the bar has begun to
  // fill.
  for (const auto& [lower, upper, position] : view.bars) {
    const double share =
        position < lower ? -1 : static_cast<double>(position - lower) / (upper - lower);
    EXPECT_GE(share, before) << lower << ".." << upper << " at " << position;
    before = std::max(before, share);
  }
  // The last position has to fill the bar completely.
  EXPECT_EQ(before, 1.0);
}

TEST_P(MainDialogTest, ProgressLineFollowsTheBatchAndSaysHowItEnded) {
  using namespace std::chrono_literals;
  MakeFiles(4);
  // The files have equal lengths, as station names and sample counts are alike, so the length of
  // the last one read serves for all four.
  std::uint64_t length = 0;
  for (int i = 1; i <= 4; ++i) {
    length = std::filesystem::file_size(dir / ("in/f" + std::to_string(i) + ".r15"));
  }
  // 600 ms a file, told after each step; the line is shown again once a quarter second has passed.
  std::vector<std::string> lines;
  RunBatch([&](int) {
    lines.push_back(view.texts[IDC_PROGRESS_TEXT]);
    now += 600ms;
  });
  // At the first note the clock has not moved, so the line still says 0 although a step is over.
  // At the second, 600 ms later, it is renewed and counts two files.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "0 of 4 file(s) done",
                       RunningText(2, 4, 0, 2 * length, 600ms),
                       RunningText(3, 4, 0, 3 * length, 1200ms),
                       EndedText(4, 4, false, 4 * length, 1800ms),
                   }));
  // Three files took 1200 ms, so the fourth would take about 400 ms, which is told as 1 s and not
  // as 0.
  EXPECT_EQ(lines[2].substr(lines[2].find(", about")), ", about 1 s left");

  // Stopped after the second of five.
  MakeFiles(5);
  dialog.OnBrowse(IDC_SOURCE_PATH);
  view.answers = {BoxAnswer::Yes};
  RunBatch([&](int step) {
    now += 600ms;
    if (step == 2) dialog.OnStop();
  });
  EXPECT_EQ(view.texts[IDC_PROGRESS_TEXT], EndedText(2, 5, true, 2 * length, 1800ms));
  // The line has to say that the batch was stopped, and not that it came to its natural end.
  EXPECT_EQ(view.texts[IDC_PROGRESS_TEXT].rfind("Stopped after 2 of 5 file(s), ", 0), 0u);
}

// The status line says the same in the three cases, so the progress line has to give the reason.
// The second argument of NotAFolderText is a negative error number, or 0 when the path exists but
// is no folder.
TEST_P(MainDialogTest, ProgressLineSaysWhyStartFoundNothing) {
  test::WriteFileText(dir / "file.r15", "x");
  std::filesystem::create_directories(dir / "empty");
  const struct {
    std::string source, line;
  } cases[] = {
      {dir / "missing", NotAFolderText(dir / "missing", -ENOENT)},
      {dir / "file.r15", NotAFolderText(dir / "file.r15", 0)},
      {dir / "empty", NothingFoundText(dir / "empty")},
  };
  for (const auto& c : cases) {
    view.texts[IDC_SOURCE_PATH] = c.source;
    dialog.OnStart();
    EXPECT_EQ(view.texts[IDC_STATUS], "0 file(s) found!");
    EXPECT_EQ(view.texts[IDC_PROGRESS_TEXT], c.line);
  }
  EXPECT_EQ(view.texts[IDC_PROGRESS_TEXT].rfind("Nothing to convert: ", 0), 0u);
}

TEST_P(MainDialogTest, PreviewPicksARecordFileInTheSourceFolderAndSaysWhyItCannotBeDrawn) {
  // The view answers three presses in turn: the first picker is cancelled, the other two give a
  // file.
  view.recordFiles = {std::nullopt, dir / "in/a.r01", dir / "in/b.r01"};
  dialog.OnPreview();  // cancelled
  dialog.OnPreview();
  view.previewError = "does not begin with the signature HEADER1";
  view.texts[IDC_SOURCE_PATH] = dir / "other";
  EXPECT_TRUE(dialog.OnMenu(MenuCommand::Preview));
  // The picker starts in the folder that stands in the source box at the time of each press, also
  // when the one before was cancelled.
  EXPECT_EQ(view.recordPickerStarts,
            (std::vector<std::string>{dir / "in", dir / "in", dir / "other"}));
  // The view is asked to draw b.r01 as well. The reason it gives for not doing so goes into a box,
  // with the path in front.
  EXPECT_EQ(view.previews, (std::vector<std::string>{dir / "in/a.r01", dir / "in/b.r01"}));
  EXPECT_EQ(
      view.messages,
      (std::vector<ShownBox>{
          {dir / "in/b.r01" + ": does not begin with the signature HEADER1", BoxType::Hand}}));
}

TEST_P(MainDialogTest, MenuTogglesKeepExistingAndLeavesCloseAndAboutToTheView) {
  // Turns the menu into plain texts: an item with no text is a separator and becomes "-", and a
  // checked one gets " *".
  const auto items = [&](bool standIn) {
    std::vector<std::string> texts;
    for (const MenuItem& item : dialog.Menu(standIn)) {
      texts.push_back(item.text.empty() ? "-" : item.text + (item.checked ? " *" : ""));
    }
    return texts;
  };
  // With true the menu has Close and About too; with false it holds only the dialog's own items,
  // and the separators next to the other two go as well.
  EXPECT_EQ(items(true),
            (std::vector<std::string>{"&Close", "&Preview a record file...", "-",
                                      "&Keep existing text files", "&Open output folder", "-",
                                      "&About Tidewell..."}));
  EXPECT_TRUE(dialog.OnMenu(MenuCommand::KeepExisting));
  EXPECT_TRUE(dialog.KeepExisting());
  EXPECT_EQ(items(false),
            (std::vector<std::string>{"&Preview a record file...", "-",
                                      "&Keep existing text files *", "&Open output folder"}));
  EXPECT_TRUE(dialog.OnMenu(MenuCommand::KeepExisting));
  EXPECT_FALSE(dialog.KeepExisting());
  // False tells the view that the command is its own to carry out.
  for (const MenuCommand own : {MenuCommand::Close, MenuCommand::About}) {
    EXPECT_FALSE(dialog.OnMenu(own));
  }
  EXPECT_TRUE(view.messages.empty());
}

TEST_P(MainDialogTest, AFolderDroppedOnABoxOrItsBrowseButtonFillsThatBox) {
  // A box of 0 means that the control takes no drop, so OnDrop has to return false and change
  // nothing.
  const struct {
    int control, box;
  } cases[] = {
      {IDC_SOURCE_PATH, IDC_SOURCE_PATH},
      {IDC_BROWSE_SOURCE, IDC_SOURCE_PATH},
      {IDC_DEST_PATH, IDC_DEST_PATH},
      {IDC_BROWSE_DEST, IDC_DEST_PATH},
      {IDC_START, 0},
      {IDC_STATUS, 0},
  };
  for (const auto& c : cases) {
    view.texts[IDC_SOURCE_PATH] = view.texts[IDC_DEST_PATH] = "/typed";
    // Cleared for each case, so that a refused drop shows as three buttons never switched on.
    view.enabled.clear();
    EXPECT_EQ(dialog.OnDrop(c.control, dir / "dropped"), c.box != 0) << c.control;
    for (const int box : {IDC_SOURCE_PATH, IDC_DEST_PATH}) {
      EXPECT_EQ(view.texts[box], box == c.box ? dir / "dropped" : "/typed") << c.control;
    }
    EXPECT_EQ(view.Buttons(), (c.box != 0 ? S3 : Buttons{false, false, false})) << c.control;
  }
  EXPECT_EQ(std::vector<int>(kDropTargets.begin(), kDropTargets.end()),
            (std::vector<int>{IDC_SOURCE_PATH, IDC_BROWSE_SOURCE, IDC_DEST_PATH, IDC_BROWSE_DEST}));
}

TEST_P(MainDialogTest, ExitGivesUpTheFileUnderWayAndClosesOnceThePressIsHandled) {
  // Eight chunks, so the conversion is still under way when the loop below sees it begin.
  test::WriteFileBytes(dir / "in/big.r15", BigRecordFile(8));
  ASSERT_EQ(dialog.OnStart(), StartResult::Started);
  // Runs one queued piece at a time, to stop just when the conversion has begun. If the queue runs
  // dry first, the loop ends and the ASSERT fails, so the test does not hang.
  while (!dialog.IsConverting() && view.RunOne(dialog)) {
  }
  ASSERT_TRUE(dialog.IsConverting());
  // The conversion has to be over when OnExit returns, but the window may close only later, from
  // the queue, since the press is still being handled.
  dialog.OnExit();
  EXPECT_FALSE(dialog.IsConverting());
  EXPECT_FALSE(view.closed) << "not inside the press";
  view.Pump(dialog);
  EXPECT_TRUE(view.closed);
  EXPECT_EQ(test::ListTree(dir / "out"), std::vector<std::string>{}) << "no temporary left";
  const BatchResults* results = dialog.LastBatch();
  ASSERT_NE(results, nullptr);
  ASSERT_EQ(results->files.size(), 1u);
  // The file given up counts as NotReached, not as a failure, and the batch still leaves its
  // results.
  EXPECT_EQ(results->files.front().outcome, Outcome::NotReached);
  EXPECT_NE(view.texts[IDC_STATUS], "0 of 1 file(s) converted") << "no closing count";
}

TEST_P(MainDialogTest, BrowseStartsInTheBoxesFolderAndFillsItOnlyWhenAFolderIsPicked) {
  // The first picker is cancelled and the second gives a folder. Both start in "out", because the
  // cancelled one left the box as it was.
  view.folders = {std::nullopt, dir / "picked"};
  for (int press = 0; press < 2; ++press) {
    state.bStop = true;
    view.enabled.clear();
    dialog.OnBrowse(IDC_DEST_PATH);
    EXPECT_EQ(view.Buttons(), S3) << "Start on, picked or not";
    EXPECT_FALSE(state.bStop);
  }
  EXPECT_EQ(view.pickerStarts, (std::vector<std::string>{dir / "out", dir / "out"}));
  EXPECT_EQ(view.texts[IDC_DEST_PATH], dir / "picked");
  dialog.TakeFolder(IDC_SOURCE_PATH, dir / "dropped");
  EXPECT_EQ(view.texts[IDC_SOURCE_PATH], dir / "dropped");
}

TEST_P(MainDialogTest, OpenOutputFolderOpensTheLastBatchsDestinationOrElseTheBoxes) {
  view.texts[IDC_DEST_PATH] = "/typed";
  // No batch has run yet, so the folder in the box is opened.
  dialog.OnOpenOutputFolder();
  MakeFiles(1);
  view.texts[IDC_DEST_PATH] = dir / "out";
  RunBatch();
  // Typing another path after a batch must not matter: the folder opened is the one that batch
  // wrote to. The view's error is set only now, so the message belongs to this second call.
  view.texts[IDC_DEST_PATH] = "/typed/later";
  view.openError = "No such file or directory";
  dialog.OnOpenOutputFolder();
  EXPECT_EQ(view.openedFolders, (std::vector<std::string>{"/typed", dir / "out"}));
  EXPECT_EQ(view.messages, (std::vector<test::ShownBox>{{"Cannot open the folder " + (dir / "out") +
                                                             ": No such file or directory.",
                                                         BoxType::Hand}}));
}

TEST_P(MainDialogTest, ViewReportShowsTheLastBatchAndAnOpenReportFollowsTheNextOne) {
  dialog.OnViewReport();
  // Asking before the first batch still opens the report, with no results in it.
  EXPECT_EQ(view.reports, 1);
  EXPECT_EQ(view.report, nullptr);
  MakeFiles(2);
  RunBatch();
  ASSERT_NE(view.report, nullptr);
  // The open report was given the new results without a second press, and they are the dialog's
  // own object, not a copy.
  EXPECT_EQ(view.report, dialog.LastBatch());
  EXPECT_EQ(view.report->files.size(), 2u);
}

// A tree for the output formats: stations in folders of their own, a file across midnight, two of
// one station and day whose samples share day files, one larger than a read, a file that is no
// record file.
void MakeFormatTree(const std::string& in) {
  // c1 and c2 are of one station on one day, c2 beginning ten seconds later, so in the archive
  // their samples go into the same day files.
  test::WriteFileBytes(in + "/a/c1.r01", RecordFile().Station("STA").VariedSamples(300, 1).Data());
  test::WriteFileBytes(
      in + "/a/c2.r01",
      RecordFile().Station("STA").Stamps("150327080519").VariedSamples(600, 2).Data());
  // Begins one second before midnight on 10 January 2016, so its samples belong to two days and
  // each channel gets two day files.
  test::WriteFileBytes(
      in + "/b/c3.r02",
      RecordFile().Station("STB").Stamps("160110235959").VariedSamples(900, 3).Data());
  test::WriteFileBytes(in + "/b/big.r03",
                       RecordFile().Station("STC").Channels(1).VariedSamples(40000, 4).Data());
  test::WriteFileText(in + "/notes.r04", "no record file");
}

// The settings a user types for the timed formats, and the command line's options for the same.
void TypeSettings(test::FakeView& view, const std::string& channels) {
  // The network is typed in small letters, and the command line is given the same "xy", so both
  // have to treat it alike. The channel codes are left to the caller, as an empty box stands for
  // the default codes.
  view.texts[IDC_SAMPLE_RATE] = "100";
  view.texts[IDC_NETWORK] = "xy";
  view.texts[IDC_LOCATION] = "00";
  view.texts[IDC_CHANNELS] = channels;
}

TEST_P(MainDialogTest, FormatsAreListedFromTheEnginesListAndTimedOnesTurnTheirSettingsOn) {
  dialog.OnInitDialog();
  EXPECT_EQ(view.items[IDC_FORMAT],
            (std::vector<std::string>{"Text files", "miniSEED files", "SDS archive"}));
  // The view's list and the engine's have to be equally long, because the index selected in the
  // box picks the format.
  EXPECT_EQ(view.items[IDC_FORMAT].size(), Formats().size());
  EXPECT_EQ(view.selected[IDC_FORMAT], 0) << "text by default";
  // The command line's defaults: no registered network, no location, the codes for the rate.
  EXPECT_EQ(view.texts[IDC_NETWORK], "XX");
  for (const int box : {IDC_SAMPLE_RATE, IDC_LOCATION, IDC_CHANNELS}) {
    EXPECT_EQ(view.texts[box], "") << box;
  }
  // Goes from text to both timed formats and back to text, so switching the boxes off again is
  // tested too. In the first round the selection stays as the dialog set it.
  for (const int choice : {0, 1, 2, 0}) {
    if (choice != 0 || view.selected[IDC_FORMAT] != 0) view.selected[IDC_FORMAT] = choice;
    dialog.OnFormatChosen();
    for (const int box : {IDC_SAMPLE_RATE, IDC_NETWORK, IDC_LOCATION, IDC_CHANNELS}) {
      EXPECT_EQ(view.enabled[box], choice != 0) << choice << " " << box;
    }
  }
}

TEST_P(MainDialogTest, SettingsOfTheTimedFormatsAreCheckedAfterThePathsAndToldWithTheirLabels) {
  MakeFiles(1);
  dialog.OnInitDialog();
  // Each message begins with the label of its box and ends with what was typed, so an empty box
  // leaves nothing after the colon. "1e2" is refused although it could be read as 100. The network
  // must not be empty, while the location may be.
  const struct {
    int format;
    std::string rate, network, location, channels, message;
  } cases[] = {
      {1, "", "XX", "", "",
       "Sample rate (Hz) must be a positive number of samples per second (such as 100 or 0.5): "},
      {2, "1e2", "XX", "", "",
       "Sample rate (Hz) must be a positive number of samples per second (such as 100 or 0.5): "
       "1e2"},
      {1, "100", "XYZ", "", "", "Network must be 1 or 2 ASCII letters or digits: XYZ"},
      {2, "100", "", "", "", "Network must be 1 or 2 ASCII letters or digits: "},
      {1, "100", "XX", "A-", "", "Location must be empty or 1 or 2 ASCII letters or digits: A-"},
      {2, "100", "XX", "", "HHZ,HHZ",
       "Channels gives HHZ twice; each channel needs a code of its own: HHZ,HHZ"},
      {1, "100", "XX", "", "HHZ,HHN,HHE,HH1",
       "Channels takes at most three codes, one per channel: HHZ,HHN,HHE,HH1"},
      {2, "100", "XX", "", "HH+",
       "Channels must be codes of 1 to 3 ASCII letters or digits, divided by commas: HH+"},
  };
  for (const auto& c : cases) {
    view.messages.clear();
    // Taken out, so that the count below shows whether this Start got as far as the scan.
    view.texts.erase(IDC_STATUS);
    view.selected[IDC_FORMAT] = c.format;
    dialog.OnFormatChosen();
    view.texts[IDC_SAMPLE_RATE] = c.rate;
    view.texts[IDC_NETWORK] = c.network;
    view.texts[IDC_LOCATION] = c.location;
    view.texts[IDC_CHANNELS] = c.channels;
    EXPECT_EQ(dialog.OnStart(), StartResult::Rejected) << c.message;
    EXPECT_EQ(view.messages, (std::vector<ShownBox>{{c.message, BoxType::Hand}}));
    EXPECT_EQ(view.texts.count(IDC_STATUS), 0u) << c.message << ": nothing scanned";
    EXPECT_FALSE(dialog.IsRunning());
  }
  EXPECT_FALSE(test::FileExists(dir / "out"));
  // The paths are checked first.
  view.messages.clear();
  // The channels still hold the faulty "HH+" of the last case, yet the only message is about the
  // path.
  view.texts[IDC_DEST_PATH] = "";
  EXPECT_EQ(dialog.OnStart(), StartResult::Rejected);
  EXPECT_EQ(view.messages,
            (std::vector<ShownBox>{{"The destination path is empty.", BoxType::Hand}}));
  // Text files take no notice of the miniSEED settings.
  view.messages.clear();
  view.texts[IDC_DEST_PATH] = dir / "out";
  view.selected[IDC_FORMAT] = 0;
  dialog.OnFormatChosen();
  // The unusable rate stays in its box and the batch runs nonetheless, since the text format has
  // no need of it.
  view.texts[IDC_SAMPLE_RATE] = "not a rate";
  EXPECT_EQ(RunBatch(), StartResult::Started);
  EXPECT_TRUE(view.messages.empty());
  EXPECT_EQ(view.texts[IDC_STATUS], "1 of 1 file(s) converted");
  EXPECT_TRUE(test::FileExists(Output(1)));
}

// Whether path names a day file's lock file, which stays beside it once made.
bool IsLockFile(const std::string& path) {
  // Both ends of the name count: ".XX.ST001..HHE.D.2015.086.lock" is a lock file, but a file with
  // only the dot or only the ending is not.
  const std::string name = std::filesystem::path(path).filename().string();
  return name.starts_with('.') && name.ends_with(".lock");
}

// Takes the entries by value and returns the shortened copy, so the caller's list keeps its lock
// files. name gets the path out of an entry; for the pairs of TreeBytes that is the first member.
template <typename Entries, typename Name>
Entries WithoutLockFiles(Entries entries, Name name) {
  std::erase_if(entries, [&](const auto& entry) { return IsLockFile(name(entry)); });
  return entries;
}

TEST_P(MainDialogTest, EachFormatConvertsATreeAsTheCommandLineDoes) {
  MakeFormatTree(dir / "in");
  dialog.OnInitDialog();
  // The options that match what TypeSettings types. The network is in small letters here as well.
  const std::vector<std::string> timed = {"--format",  "mseed", "--sample-rate", "100",
                                          "--network", "xy",    "--location",    "00"};
  const struct {
    int format;
    std::string channels;
    std::vector<std::string> options;
  } cases[] = {
      {0, "", {}},
      {1, "hhz,hhn,hhe", {"--channels", "hhz,hhn,hhe"}},
      {2, "", {"--layout", "sds"}},
  };
  for (const auto& c : cases) {
    // Both trees are cleared for each format; otherwise files of the format before would stay in
    // the comparison and be asked about.
    std::filesystem::remove_all(dir / "out");
    std::filesystem::remove_all(dir / "cli");
    view.selected[IDC_FORMAT] = c.format;
    dialog.OnFormatChosen();
    TypeSettings(view, c.channels);
    // The destination box shows each file's output folder: typed again for the next batch.
    view.texts[IDC_DEST_PATH] = dir / "out";
    RunBatch();
    EXPECT_EQ(view.texts[IDC_STATUS], "4 of 5 file(s) converted") << c.format;
    std::vector<std::string> args = {"-q"};
    // Text files need none of the timed options, so the first case runs with -q and the two
    // folders alone.
    if (c.format != 0) args.insert(args.end(), timed.begin(), timed.end());
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {dir / "in", dir / "cli"});
    EXPECT_EQ(test::RunProgram(TIDEWELL_CLI, args), 1) << c.format << ": one file passed over";
    const auto tree = test::TreeBytes(dir / "out");
    // The whole trees are compared, lock files included; these are taken out only for the count
    // below.
    EXPECT_TRUE(tree == test::TreeBytes(dir / "cli")) << c.format;
    const auto written = WithoutLockFiles(tree, [](const auto& file) { return file.first; });
    // In the archive STA has 3 day files, STB has 3 channels on 2 days, which is 6, and STC has 1:
    // together 10. The other formats write one file for each of the 4 record files.
    EXPECT_EQ(written.size(), c.format == 2 ? 10u : 4u) << c.format;

    if (c.format != 2) continue;
    // The report names the day files that hold each file's samples: all of the archive's.
    std::vector<std::string> named;
    for (const FileResult& file : dialog.LastBatch()->files) {
      for (const std::string& output : file.outputs) {
        // Made relative to the destination and written with '/', the form in which TreeBytes names
        // the files.
        named.push_back(
            std::filesystem::path(output).lexically_relative(dir / "out").generic_string());
      }
    }
    std::sort(named.begin(), named.end());
    // c1 and c2 name the same day files, so each name may come up twice. unique drops only
    // neighbours, which is why the list is sorted first.
    named.erase(std::unique(named.begin(), named.end()), named.end());
    std::vector<std::string> archive;
    for (const auto& [file, bytes] : written) archive.push_back(file);
    EXPECT_EQ(named, archive);
  }
}

TEST_P(MainDialogTest, MiniSeedFilesAreAskedAboutAsTextIsAndTheArchiveMergesWithoutAQuestion) {
  MakeFiles(2);
  dialog.OnInitDialog();
  TypeSettings(view, "");
  view.selected[IDC_FORMAT] = 1;
  dialog.OnFormatChosen();
  const std::string mseed[] = {dir / "out//ST001_150327_080509.mseed",
                               dir / "out//ST002_150327_080509.mseed"};
  for (const std::string& old : mseed) test::WriteFileText(old, "old");
  view.answers = {BoxAnswer::No};
  RunBatch();
  ASSERT_EQ(view.messages.size(), 1u);
  // Either file may come first in the list, so the question may be about either one. After the No
  // the other is not asked about.
  EXPECT_TRUE(view.messages[0] == (ShownBox{OverwriteQuestion(mseed[0]), BoxType::Question}) ||
              view.messages[0] == (ShownBox{OverwriteQuestion(mseed[1]), BoxType::Question}))
      << view.messages[0].text;
  EXPECT_EQ(view.texts[IDC_STATUS], "0 of 2 file(s) converted");
  // Kept without a question, from the next batch on; replaced after a Yes once it is off.
  for (const bool keep : {true, false}) {
    dialog.OnBrowse(IDC_SOURCE_PATH);
    dialog.SetKeepExisting(keep);
    view.messages.clear();
    view.answers = {BoxAnswer::Yes};
    RunBatch();
    EXPECT_EQ(view.messages.size(), keep ? 0u : 1u) << keep;
    EXPECT_EQ(view.texts[IDC_STATUS],
              keep ? "0 of 2 file(s) converted" : "2 of 2 file(s) converted");
    for (const std::string& old : mseed) EXPECT_EQ(test::ReadFileText(old) == "old", keep) << keep;
  }

  // The archive twice over: merged, nothing asked, the day files as they were. The choice holds
  // from batch to batch.
  std::filesystem::remove_all(dir / "out");
  view.selected[IDC_FORMAT] = 2;
  dialog.OnFormatChosen();
  std::vector<std::pair<std::string, std::string>> first;
  // The second round adds the same samples to day files that hold them already. The bytes must not
  // change, and the files still count as converted.
  for (int round = 0; round < 2; ++round) {
    dialog.OnBrowse(IDC_SOURCE_PATH);
    view.messages.clear();
    RunBatch();
    EXPECT_TRUE(view.messages.empty()) << round;
    EXPECT_EQ(view.texts[IDC_STATUS], "2 of 2 file(s) converted") << round;
    EXPECT_EQ(view.selected[IDC_FORMAT], 2);
    const auto archive =
        WithoutLockFiles(test::TreeBytes(dir / "out"), [](const auto& file) { return file.first; });
    if (round == 0) first = archive;
    EXPECT_TRUE(archive == first) << round;
    EXPECT_EQ(archive.size(), 6u) << "two stations of three channels on one day";
  }
}

TEST_P(MainDialogTest, ADayFileThatCannotBeWrittenIsToldAndItsFileNotCounted) {
  test::WriteFileBytes(dir / "in/a.r01", RecordFile().Station("STA").VariedSamples(30, 1).Data());
  test::WriteFileBytes(dir / "in/b.r01", RecordFile().Station("STB").VariedSamples(30, 2).Data());
  dialog.OnInitDialog();
  TypeSettings(view, "");
  view.selected[IDC_FORMAT] = 2;
  dialog.OnFormatChosen();
  // Makes the writes fail whose path contains STB, so the day files of the other station can still
  // be written.
  system.Fail(Call::WriteAt, ENOSPC, "STB");
  RunBatch();
  const BatchResults* results = dialog.LastBatch();
  ASSERT_NE(results, nullptr);
  ASSERT_EQ(results->files.size(), 2u);
  // The list may begin with either file, and what happens to the good one depends on it: before
  // the failing file it is converted, after it perhaps not.
  const bool lostFirst = results->files[0].source == dir / "in/b.r01";
  const FileResult& lost = results->files[lostFirst ? 0 : 1];
  const FileResult& kept = results->files[lostFirst ? 1 : 0];
  // A write error ends the batch: a file after it is reached only when it was under way already.
  if (lostFirst && kept.outcome == Outcome::NotReached) {
    EXPECT_EQ(view.texts[IDC_STATUS], "0 of 2 file(s) converted");
  } else {
    EXPECT_EQ(kept.outcome, Outcome::Converted);
    EXPECT_EQ(view.texts[IDC_STATUS], "1 of 2 file(s) converted");
  }
  // Read in turn, nothing is under way beyond the failing file, so one that comes after it cannot
  // have been reached.
  if (!GetParam() && lostFirst) {
    EXPECT_EQ(kept.outcome, Outcome::NotReached);
  }
  EXPECT_EQ(lost.outcome, Outcome::WriteError);
  ASSERT_EQ(lost.outputs.size(), 3u);
  // The file has three day files, one per channel, and the message names the one whose path sorts
  // first.
  const std::string failed = *std::min_element(lost.outputs.begin(), lost.outputs.end());
  const std::string message = "Cannot write " + failed + ": No space left on device.";
  EXPECT_EQ(lost.message, message);
  EXPECT_EQ(view.messages, (std::vector<ShownBox>{{message, BoxType::Hand}}));
  // No day file of the failed station may be left, while those named by the other result have to
  // exist. If that file was not reached, it may name none, and the loop does nothing.
  for (const std::string& output : lost.outputs) EXPECT_FALSE(test::FileExists(output)) << output;
  for (const std::string& output : kept.outputs) EXPECT_TRUE(test::FileExists(output)) << output;
  EXPECT_EQ(view.Buttons(), S5);
}

TEST_P(MainDialogTest, StopInAnArchiveBatchEndsItAfterTheFilesUnderWayWithTheirSamplesAlone) {
  // Forty stations with a day file set each, so a day file can be traced to one record file, and
  // there is plenty left to do when Stop comes.
  for (int i = 0; i < 40; ++i) {
    const std::string station = "S" + std::to_string(100 + i);
    test::WriteFileBytes(
        dir / ("in/f" + std::to_string(100 + i) + ".r01"),
        RecordFile().Station(station).VariedSamples(300, static_cast<std::uint32_t>(i)).Data());
  }
  dialog.OnInitDialog();
  TypeSettings(view, "");
  view.selected[IDC_FORMAT] = 2;
  dialog.OnFormatChosen();
  RunBatch([&](int step) {
    if (step == 2) dialog.OnStop();
  });
  const BatchResults* results = dialog.LastBatch();
  ASSERT_NE(results, nullptr);
  ASSERT_EQ(results->files.size(), 40u);
  std::size_t converted = 0;
  std::vector<std::string> named;
  for (const FileResult& file : results->files) {
    // Counts the converted files at the front of the list. The loop after it requires the rest to
    // be NotReached, so together they show that no file was skipped and a later one converted.
    if (file.outcome != Outcome::Converted) break;
    ++converted;
    named.insert(named.end(), file.outputs.begin(), file.outputs.end());
  }
  for (std::size_t i = converted; i < 40; ++i) {
    EXPECT_EQ(results->files[i].outcome, Outcome::NotReached) << i;
  }
  EXPECT_GE(converted, 2u);
  // With reading ahead more files may be under way at the Stop, and these are finished, so only
  // the lower limit of 2 holds there.
  if (!GetParam()) {
    EXPECT_EQ(converted, 2u) << "one file at a time: none under way after it";
  }
  EXPECT_EQ(view.texts[IDC_STATUS], std::to_string(converted) + " of 40 file(s) converted");
  // The archive holds the day files of the files converted, and nothing of the others.
  std::vector<std::string> archive;
  for (const std::string& file : test::ListTree(dir / "out")) {
    // The listing uses '/' and no destination folder; the path is brought into the form the
    // results use before the two are compared.
    if (!IsLockFile(file)) archive.push_back(test::Native(dir / "out/" + file));
  }
  std::sort(named.begin(), named.end());
  EXPECT_EQ(archive, named);
}

TEST_P(MainDialogTest, OfTwoFilesOfAStationAtOneTimeTheLaterInTheListIsRefusedWhateverTheirPace) {
  // Four pairs of files at one time each, with other samples.
  for (const char second : {'a', 'b'}) {
    for (int pair = 0; pair < 4; ++pair) {
      RecordFile file;
      // Pair 0 begins at 10:00 and pair 3 at 13:00, so the pairs do not touch. Within a pair both
      // files have the same time.
      file.Station("ST009").Stamps("160110" + std::to_string(10 + pair) + "0000").Channels(1);
      for (std::uint32_t k = 0; k < 3000; ++k) {
        // The values of the two files differ by 500: in pair 2 file a begins with 2000 and b with
        // 2500. Being different samples for the same time, they cannot be merged.
        file.Samples({static_cast<std::uint32_t>(1000 * pair + (second == 'b' ? 500 : 0)) + k});
      }
      test::WriteFileBytes(dir / ("in/p" + std::to_string(pair) + second + ".r01"), file.Data());
    }
  }
  // The earlier file of each pair in the list is slow to open, so that the later one would be
  // merged first if nothing held it back.
  const FoundFiles listed = FindRecordFiles(dir / "in", dir / "out", {}, system);
  ASSERT_EQ(listed.files.size(), 8u);
  std::map<std::string, std::string> earlier;  // of each pair
  for (const std::string& file : listed.files) {
    // The sixth character from the end of "p2a.r01" is the digit of the pair. try_emplace keeps
    // the entry made first, so the earlier file of the pair stays.
    earlier.try_emplace(file.substr(file.size() - 6, 1), file);
  }
  for (const auto& [pair, file] : earlier) {
    system.Before(Call::Open, file,
                  [] { std::this_thread::sleep_for(std::chrono::milliseconds(60)); });
  }
  dialog.OnInitDialog();
  TypeSettings(view, "");
  view.selected[IDC_FORMAT] = 2;
  dialog.OnFormatChosen();
  RunBatch();
  EXPECT_EQ(view.texts[IDC_STATUS], "4 of 8 file(s) converted");
  const BatchResults* results = dialog.LastBatch();
  ASSERT_NE(results, nullptr);
  for (const FileResult& file : results->files) {
    // The place in the list decides and not the time of arrival: the slow earlier file is
    // converted and the quick later one gets DayFileConflict.
    const bool first = earlier[file.source.substr(file.source.size() - 6, 1)] == file.source;
    EXPECT_EQ(file.outcome == Outcome::Converted, first) << file.source << ": " << file.message;
    if (!first) EXPECT_EQ(file.cause, Cause::DayFileConflict) << file.source;
  }
}

TEST_P(MainDialogTest, AnArchiveOfHourlyFilesHasItsRecordsInTimeOrderAsTheCommandLineWritesThem) {
  // A day of hourly files of one station, whatever order the folder lists them in.
  for (int hour = 0; hour < 24; ++hour) {
    RecordFile file;
    char stamps[16];
    // Twelve digits and the closing zero take 13 of the 16 characters; hour 9 gives
    // "160110090000".
    std::snprintf(stamps, sizeof stamps, "160110%02d0000", hour);
    file.Station("ST009").Stamps(stamps).Channels(1);
    // At 100 Hz, 2400 samples last 24 seconds, so no hour reaches into the next. The values depend
    // on the hour as well, so the files are not copies of one another.
    for (std::uint32_t k = 0; k < 2400; ++k) file.Samples({8388608 + (k * 7 + hour) % 23});
    // The number falls as the hour rises: hour 0 is h100 and hour 23 is h77, so the names do not
    // give the order in time either.
    test::WriteFileBytes(dir / ("in/h" + std::to_string(100 - hour) + ".r01"), file.Data());
  }
  system.ScrambleListings(7);
  dialog.OnInitDialog();
  view.texts[IDC_SAMPLE_RATE] = "100";
  view.selected[IDC_FORMAT] = 2;
  dialog.OnFormatChosen();
  RunBatch();
  EXPECT_EQ(view.texts[IDC_STATUS], "24 of 24 file(s) converted");
  // The network, location and channels are left at their defaults on both sides, which gives XX
  // and HHZ in the path below.
  EXPECT_EQ(test::RunProgram(TIDEWELL_CLI, {"-q", "--format", "sds", "--sample-rate", "100",
                                            dir / "in", dir / "cli"}),
            0);
  const std::string day = "/2016/XX/ST009/HHZ.D/XX.ST009..HHZ.D.2016.010";
  const std::vector<test::ReadRecord> records =
      test::ParseMseed(test::ReadFileText(dir / "out" + day));
  ASSERT_FALSE(records.empty());
  // The starts have to rise strictly, so a record out of place or one written twice fails here.
  for (std::size_t i = 1; i < records.size(); ++i) {
    EXPECT_LT(records[i - 1].start, records[i].start) << "record " << i;
  }
  EXPECT_TRUE(test::ReadFileText(dir / "out" + day) == test::ReadFileText(dir / "cli" + day));
}

// false becomes "InTurn" and true "Ahead" in the names of the tests, the value that the fixture
// hands to SetConvertAhead.
INSTANTIATE_TEST_SUITE_P(Files, MainDialogTest, ::testing::Bool(),
                         [](const auto& param) { return param.param ? "Ahead" : "InTurn"; });

}  // namespace
}  // namespace tidewell

namespace tidewell {
namespace {

// Only a failed read or write gets the Hand icon. An output that cannot be opened is not counted
// as a failed write here and gets the plain box.
TEST(ProblemBoxTypeTest, AFailedReadOrWriteHasTheHandIconAndEveryOtherProblemAPlainBox) {
  const struct {
    Cause cause;
    BoxType type;
  } cases[] = {
      {Cause::ReadFailed, BoxType::Hand},        {Cause::WriteFailed, BoxType::Hand},
      {Cause::OutOfMemory, BoxType::Plain},      {Cause::SameOutput, BoxType::Plain},
      {Cause::OutputCannotOpen, BoxType::Plain}, {Cause::InvalidTime, BoxType::Plain},
      {Cause::NotMseed, BoxType::Plain},         {Cause::DayFileConflict, BoxType::Plain},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProblemBoxType(c.cause), c.type) << static_cast<int>(c.cause);
  }
}

}  // namespace
}  // namespace tidewell
