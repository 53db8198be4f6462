/*
 * Checks the conversion of single record files, on real files below a temporary folder. A test
 * writes a record file under in/, gives it to a Converter with its turn in the batch, and hands
 * the FileResult to FakeEvents, whose Handle keeps the messages and updates the ConverterState as
 * a host would. FaultySystem makes chosen file calls fail, and the shared OutputClaims settle
 * which record file of a batch may have an output name. Beyond the plain path, files are prepared
 * ahead of their turn, written on another thread, abandoned, or raced by another converter. Most
 * checks end by listing the output folder, so that a stray temporary shows.
 */
#include "engine/converter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "engine/mseed_output.h"
#include "engine/record_envelope.h"
#include "tests/support/big_text.h"
#include "tests/support/fake_events.h"
#include "tests/support/faulty_system.h"
#include "tests/support/record_file.h"

namespace tidewell {
namespace {

using test::Call;
using test::ReadFileText;
using test::RecordFile;
using test::Said;
using test::ShownMessage;

constexpr char kName[] = "ST001_150327_080509.A27";  // of a RecordFile() left as it is
constexpr char kOldText[] = "old text\r\n";

// Holds one batch in a temporary folder: sources under in/, outputs under out/. The converter
// knows nothing of the ConverterState; the two meet only in the turn, which carries the overwrite
// answer in, and in Handle, which brings the result back.
class ConverterTest : public ::testing::Test {
 protected:
  ConverterTest() { SetKeepExisting(false); }

  // Puts a record file below the source folder and converts it.
  Outcome Convert(const std::string& relativePath, const std::vector<std::uint8_t>& bytes) {
    test::WriteFileBytes(dir / ("in/" + relativePath), bytes);
    return ConvertPath(dir / ("in/" + relativePath));
  }
  // Converts the file at path in the next turn, and handles its result as a host's step does.
  Outcome ConvertPath(const std::string& path, Converter* with = nullptr) {
    // Without a converter of the test's own, the fixture's is used. Going through Handle matters:
    // the counts, the stop flag and the overwrite answer that the tests check are changed there
    // and not by ConvertFile.
    return window.Handle((with != nullptr ? *with : converter).ConvertFile(path, Turn()), state);
  }
  Outcome ConvertPrepared(PreparedFile& prepared) {
    return window.Handle(converter.ConvertFile(prepared, Turn()), state);
  }
  // Each call gives the next place in the batch's list, and the answer as it stands now, so a Yes
  // given for one file reaches the next. Tests that depend on which file comes first write their
  // FileTurn out instead.
  FileTurn Turn() { return {turns++, state.nOverwriteAnswer}; }
  ConvertSetup Setup(bool keepExisting = false) const {
    // Each setup carries the same claims object, so a second converter set up from here competes
    // with the first for output names, as two workers of one batch do.
    return {.source = dir / "in",
            .destination = dir / "out",
            .claims = claims,
            .keepExisting = keepExisting,
            .sync = false};
  }
  void SetKeepExisting(bool keep) { converter.SetBatch(Setup(keep)); }

  // For a file directly in the source folder the converter composes "out//" and the name, while
  // this gives a single separator. Both reach the same file, but a test that compares paths or
  // messages as text has to write the doubled form, for example with Out("/").
  std::string Out(const std::string& relativePath) const { return dir / ("out/" + relativePath); }

  test::TempDir dir;
  ConverterState state;
  test::FakeEvents window;
  test::FaultySystem system;
  // Which record file has which output name in the running batch. Clear stands for the start of a
  // new batch: after it, a text written earlier is an ordinary existing output again.
  std::shared_ptr<OutputClaims> claims = std::make_shared<OutputClaims>();
  std::size_t turns = 0;
  // Declared last because it works on window and system: members are built in the order of
  // declaration and destroyed in reverse, so both outlive it. Tests reset the window by assigning
  // to it, which keeps the object the converter refers to.
  Converter converter{window, system};
};

TEST_F(ConverterTest, GoldenFileGivesItsTextByteForByte) {
  const std::string golden = TIDEWELL_DATA "/golden";
  const std::string input = ReadFileText(golden + "/in/site4/c0001143.r15");
  ASSERT_EQ(Convert("site4/c0001143.r15", {input.begin(), input.end()}), Outcome::Converted);
  EXPECT_SAME_TEXT(ReadFileText(Out("site4/ST001_150327_080509.A27")),
                   ReadFileText(golden + "/out/site4/ST001_150327_080509.A27"));
  EXPECT_EQ(state.nFilesConverted, 1);
  EXPECT_TRUE(window.messages.empty());
}

TEST_F(ConverterTest, PublishedExampleLine) {
  // Three bytes make a sample, lowest byte first and without a sign: 39 30 00 is 0x003039 = 12345,
  // and FF FF FF is 16777215, not -1.
  Convert("a.r15",
          RecordFile().Bytes({0x39, 0x30, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00}).Data());
  EXPECT_EQ(ReadFileText(Out(kName)), "000000 00012345 16777215 00000000\r\n");
}

TEST_F(ConverterTest, OutputFolderMirrorsTheSourceAndShowsInTheDestinationBox) {
  const struct {
    std::string file;    // below the source folder
    std::string folder;  // shown in the destination box, below dir
    std::string output;  // below dir
  } cases[] = {
      {"site4/c0001143.r15", "out/site4", "out/site4/ST001_150327_080509.A27"},
      {"c0001143.r15", "out/", "out//ST001_150327_080509.A27"},  // separator doubled, as composed
      {"a/b/c/x.r15", "out/a/b/c", "out/a/b/c/ST001_150327_080509.A27"},  // every level made
  };
  // The three files give the same output name but in three folders, so they do not clash.
  // Comparing the whole list at the end also catches a folder told twice, which looking at the
  // last entry would miss.
  std::vector<std::string> folders;
  for (const auto& c : cases) {
    ASSERT_EQ(Convert(c.file, RecordFile().Samples({1, 2, 3}).Data()), Outcome::Converted);
    EXPECT_EQ(window.outputFolders.back(), dir / c.folder) << c.file;
    EXPECT_EQ(ReadFileText(dir / c.output), "000000 00000001 00000002 00000003\r\n") << c.file;
    folders.push_back(dir / c.folder);
  }
  EXPECT_EQ(window.outputFolders, folders) << "each file's folder told once";
}

TEST_F(ConverterTest, NamesComeFromStationAndStamps) {
  const struct {
    std::vector<std::uint8_t> bytes;
    std::string output;
  } cases[] = {
      {RecordFile().Samples({1, 2, 3}).Data(), "ST001_150327_080509.A27"},
      {RecordFile().Station("AB").Stamps("-1 0-1010203").Samples({1, 2, 3}).Data(),
       "AB_25500255_010203.A255"},
  };
  // The stamps are fields of two characters. In the second case they are "-1", " 0", "-1", "01",
  // "02", "03": -1 becomes the unsigned byte 255 and 0 is padded to 00, which gives 25500255 and
  // 010203. The ending repeats the third field, so it is A27 in the first case and A255 here.
  for (const auto& c : cases) {
    ASSERT_EQ(Convert("x.r15", c.bytes), Outcome::Converted);
    EXPECT_EQ(window.last.output, dir / ("out//" + c.output));
    EXPECT_TRUE(test::FileExists(Out(c.output))) << c.output;
  }

  EXPECT_EQ(RelativeFolder("/in", "/in/site4/c0001143.r15"), "site4");
  EXPECT_EQ(RelativeFolder("/in", "/in/c0001143.r15"), "");
  // A source given with a closing separator makes paths with a doubled one; neither may end up in
  // the relative folder, which would then look like a path from the root.
  EXPECT_EQ(RelativeFolder("/in/", "/in//a/b/x.r15"), "a/b");
}

TEST_F(ConverterTest, SeparatorInTheStationCannotLeadOutOfTheDestination) {
  ASSERT_EQ(Convert("x.r15", RecordFile().Station("../..").Samples({7, 8, 9}).Data()),
            Outcome::Converted);
  // Each separator of the station becomes an underscore, so "../.." turns into the harmless start
  // of a file name. The second listing covers the whole temporary folder and would show a file
  // written beside out/.
  EXPECT_EQ(test::ListTree(dir / "out"), std::vector<std::string>{".._.._150327_080509.A27"});
  EXPECT_EQ(test::ListTree(dir.Path()),
            (std::vector<std::string>{"in/x.r15", "out/.._.._150327_080509.A27"}));
}

TEST_F(ConverterTest, ChannelByteSetsTheSamplesPerLine) {
  const std::string one =
      "000000 00000001\r\n000001 00000002\r\n000002 00000003\r\n"
      "000003 00000004\r\n000004 00000005\r\n000005 00000006\r\n";
  const std::string two =
      "000000 00000001 00000002\r\n000001 00000003 00000004\r\n"
      "000002 00000005 00000006\r\n";
  const std::string three =
      "000000 00000001 00000002 00000003\r\n"
      "000001 00000004 00000005 00000006\r\n";
  const std::pair<std::uint8_t, std::string> cases[] = {{1, one},   {2, two},   {0, three},
                                                        {3, three}, {7, three}, {0x31, three}};
  // Only the values 1 and 2 choose one or two samples a line; each other value tried here gives
  // three. That includes 0x31, the character '1': the byte is taken as a number, not as a digit.
  for (const auto& [channels, text] : cases) {
    Convert("x.r15", RecordFile().Channels(channels).Samples({1, 2, 3, 4, 5, 6}).Data());
    EXPECT_EQ(ReadFileText(Out(kName)), text) << "channel byte " << int{channels};
    // With the output gone, the next case meets no existing text and no overwrite question. The
    // claim on the name is no obstacle, since the same record file comes again.
    std::remove(Out(kName).c_str());
  }
}

TEST_F(ConverterTest, LineNumbersGoPastSixDigitsInALargeFile) {
  // Over a million records: several chunks, formatted on more than one core.
  RecordFile file;
  file.Channels(1);
  auto bytes = file.Data();
  // Lines are numbered from 0, so the last one is 1000002. The number is padded to six digits but
  // not cut to them, and the line after 999999 grows by one character, which matters to code that
  // works out where a chunk's text begins.
  const std::uint32_t records = 1000003;
  bytes.reserve(128 + 3 * records);
  for (std::uint32_t i = 0; i < records; ++i) {
    // The unsigned product wraps around, which gives varied values that are the same on each run;
    // the mask keeps the 24 bits that a sample can hold.
    const std::uint32_t value = (i * 2654435761u) & 0xFFFFFFu;
    bytes.insert(bytes.end(),
                 {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                  static_cast<std::uint8_t>(value >> 16)});
  }
  ASSERT_EQ(Convert("big.r01", bytes), Outcome::Converted);
  const std::string text = ReadFileText(Out(kName));
  EXPECT_SAME_TEXT(text, test::ReferenceText(bytes));
  EXPECT_NE(text.find("\r\n999999 "), std::string::npos);
  EXPECT_NE(text.find("\r\n1000000 "), std::string::npos);
}

// A record file of `dataBytes` bytes after the header, of varied samples.
std::vector<std::uint8_t> BytesOfRecords(std::uint8_t channels, std::size_t dataBytes) {
  RecordFile file;
  file.Channels(channels);
  auto bytes = file.Data();
  // The count is in bytes and need not be a whole number of records, so the last record may be cut
  // short. That is wanted by the tests that use it.
  for (std::size_t i = 0; i < dataBytes; ++i)
    bytes.push_back(static_cast<std::uint8_t>(i * 2654435761u >> 13));
  return bytes;
}

TEST_F(ConverterTest, FilesAroundTheSizeOfTheFirstReadGiveTheirWholeText) {
  // The first read takes a small file whole; from its size on, the records are read again.
  for (const std::size_t size : {kHeadBytes - 1, kHeadBytes, kHeadBytes + 1, kHeadBytes + 5}) {
    for (const std::uint8_t channels : {std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{3}}) {
      // The header is taken off so that the whole file, not its data, has the size under test.
      // Records of 3, 6 and 9 bytes make the file end at different points within a record.
      const auto bytes = BytesOfRecords(channels, size - kHeaderSize);
      ASSERT_EQ(Convert("x.r15", bytes), Outcome::Converted) << size;
      EXPECT_SAME_TEXT(ReadFileText(Out(kName)), test::ReferenceText(bytes))
          << size << " bytes, channel byte " << int{channels};
      std::remove(Out(kName).c_str());
    }
  }
}

TEST_F(ConverterTest, RefusedPreallocationChangesNothing) {
  // Some file systems cannot set room aside: the text is written all the same.
  system.Fail(Call::Preallocate, EOPNOTSUPP);
  const auto bytes = BytesOfRecords(1, 3 * 70000 + 2);  // two chunks, the last record cut short
  ASSERT_EQ(Convert("x.r01", bytes), Outcome::Converted);
  EXPECT_SAME_TEXT(ReadFileText(Out(kName)), test::ReferenceText(bytes));
  // Room is asked for once for the whole file, though its 70001 records are written in two chunks,
  // and the refusal does not lead to another try.
  EXPECT_EQ(system.Count(Call::Preallocate), 1);
  EXPECT_TRUE(window.messages.empty());
}

TEST_F(ConverterTest, ShortAndOddFiles) {
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    Outcome result;
    const char* text;  // of the output, or "<missing>"
  } cases[] = {
      {"no signature", RecordFile().Signature("header1").Samples({1, 2, 3}).Data(),
       Outcome::NotARecordFile, "<missing>"},
      {"shorter than the signature", {'H', 'E', 'A', 'D'}, Outcome::NotARecordFile, "<missing>"},
      {"signature, header cut short",
       {'H', 'E', 'A', 'D', 'E', 'R', '1', 0, 'S', 'T'},
       Outcome::NotARecordFile,
       "<missing>"},
      {"header only", RecordFile().Data(), Outcome::Converted, ""},
      {"last record cut short",
       RecordFile().Samples({1, 2, 3}).Bytes({0x05, 0x01, 0x00, 0x07}).Data(), Outcome::Converted,
       "000000 00000001 00000002 00000003\r\n000001 00000261 00000007 00000000\r\n"},
  };
  int converted = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(Convert("x.r15", c.bytes), c.result) << c.what;
    // ReadFileText gives "<missing>" where there is no file, which keeps a header without data,
    // whose output exists and is empty, apart from a file that was passed over. In the last case
    // 05 01 00 is 261, the lone 07 is filled up with zero bytes to 7, and the third sample, wholly
    // absent, is 0.
    EXPECT_EQ(ReadFileText(Out(kName)), c.text) << c.what;
    converted += c.result == Outcome::Converted;
    std::remove(Out(kName).c_str());
  }
  EXPECT_EQ(state.nFilesConverted, converted);
  EXPECT_TRUE(window.messages.empty());
}

TEST_F(ConverterTest, MissingRecordFileIsPassedOverSilently) {
  // A file that is gone by its turn counts as no record file rather than as a read error, so the
  // user gets no message for it.
  EXPECT_EQ(ConvertPath(dir / "in/gone.r15"), Outcome::NotARecordFile);
  EXPECT_TRUE(window.messages.empty());
  EXPECT_EQ(state.nFilesConverted, 0);
}

#ifndef _WIN32  // FIFOs are POSIX's
TEST_F(ConverterTest, PipeNamedLikeARecordFileIsPassedOverSilently) {
  std::filesystem::create_directories(dir / "in");
  ASSERT_EQ(::mkfifo((dir / "in/pipe.r15").c_str(), 0666), 0);
  // Opening a pipe for reading normally waits until someone opens it for writing, and nobody does
  // here, so a converter that opened it that way would hang the test. The output folder must be
  // absent too: it is not made for a file that is passed over.
  EXPECT_EQ(ConvertPath(dir / "in/pipe.r15"), Outcome::NotARecordFile);
  EXPECT_TRUE(window.messages.empty());
  EXPECT_FALSE(test::FileExists(dir / "out"));
}
#endif

TEST_F(ConverterTest, YesToTheOverwriteQuestionHoldsForEveryLaterFile) {
  test::WriteFileText(Out("a/" + std::string(kName)), kOldText);
  test::WriteFileText(Out("b/" + std::string(kName)), kOldText);
  // One answer for two files whose outputs both exist: the second conversion has to take the Yes
  // from its turn, which Turn copies from the state, and must not ask again.
  window.answers = {OverwriteAnswer::Yes};
  ASSERT_EQ(Convert("a/x.r15", RecordFile().Samples({1, 2, 3}).Data()), Outcome::Converted);
  ASSERT_EQ(Convert("b/x.r15", RecordFile().Samples({4, 5, 6}).Data()), Outcome::Converted);

  const std::string question =
      "The filename: " + Out("a/" + std::string(kName)) +
      " already exists.\r\nDo you want to ovewrite the existing file every time?";
  EXPECT_EQ(window.messages, (std::vector<ShownMessage>{{question, Said::Question}}));
  EXPECT_EQ(state.nOverwriteAnswer, OverwriteAnswer::Yes);
  EXPECT_EQ(ReadFileText(Out("b/" + std::string(kName))), "000000 00000004 00000005 00000006\r\n");
  EXPECT_EQ(state.nFilesConverted, 2);
}

TEST_F(ConverterTest, NoToTheOverwriteQuestionStopsAndWritesNothing) {
  test::WriteFileText(Out(kName), kOldText);
  window.answers = {OverwriteAnswer::No};
  // A No ends the batch through bStop, which Handle sets. Unlike a Yes, the stored No does not
  // answer for later files: further down the same file asks again and then gets its Yes.
  EXPECT_EQ(Convert("x.r15", RecordFile().Samples({1, 2, 3}).Data()), Outcome::NotWritten);
  EXPECT_TRUE(state.bStop);
  EXPECT_EQ(state.nOverwriteAnswer, OverwriteAnswer::No);
  EXPECT_EQ(state.nFilesConverted, 0);
  EXPECT_EQ(test::ListTree(dir / "out"), std::vector<std::string>{kName});
  EXPECT_EQ(ReadFileText(Out(kName)), kOldText);

  // The question comes again for the next existing file.
  state.bStop = false;
  window.answers = {OverwriteAnswer::Yes};
  EXPECT_EQ(Convert("x.r15", RecordFile().Samples({1, 2, 3}).Data()), Outcome::Converted);
  EXPECT_EQ(window.messages.size(), 2u);
}

// Another program (or another run) writes the output while the text is being written, after the
// turn looked for it: its file is replaced only where replacing was agreed, else the file ends as
// one whose output existed from the start, with no temporary left.
TEST_F(ConverterTest, ATextThatAppearsWhileTheFileConvertsIsReplacedOnlyByAgreement) {
  const std::string text = "000000 00000001 00000002 00000003\r\n";
  const std::string other = "another program's text\r\n";
  const struct {
    const char* what;
    OverwriteAnswer before;  // the answer given earlier in the program's life
    std::deque<OverwriteAnswer> answers;
    bool keepExisting;
    Outcome result;
    std::string left;  // the text under the name afterwards
    std::size_t questions;
  } cases[] = {
      {"not agreed, No",
       OverwriteAnswer::NotAsked,
       {OverwriteAnswer::No},
       false,
       Outcome::NotWritten,
       other,
       1},
      {"not agreed, Yes",
       OverwriteAnswer::NotAsked,
       {OverwriteAnswer::Yes},
       false,
       Outcome::Converted,
       text,
       1},
      {"refused before",
       OverwriteAnswer::No,
       {OverwriteAnswer::No},
       false,
       Outcome::NotWritten,
       other,
       1},
      {"agreed before (--overwrite)", OverwriteAnswer::Yes, {}, false, Outcome::Converted, text, 0},
      {"existing outputs kept", OverwriteAnswer::NotAsked, {}, true, Outcome::Kept, other, 0},
  };
  for (const bool ahead : {false, true}) {
    for (const auto& c : cases) {
      const std::string what = std::string(c.what) + (ahead ? ", written ahead" : "");
      std::filesystem::remove_all(dir / "out");
      std::filesystem::create_directories(dir / "out");
      claims->Clear();
      state.nOverwriteAnswer = c.before;
      state.bStop = false;
      // A fresh window drops the messages, answers and hooks of the case before while the
      // converter goes on using the same object.
      window = test::FakeEvents();
      window.answers = c.answers;
      SetKeepExisting(c.keepExisting);
      // The hook runs right before a rename, which is after the converter looked for an existing
      // output and while its own text is still in a temporary. Only the rename to the output name
      // counts; there the other program's text is put in the way at the last moment.
      system.BeforeRename([&](const std::string& to) {
        if (std::filesystem::path(to).filename() == kName) test::WriteFileText(to, other);
      });
      const std::string path = dir / "in/a.r15";
      test::WriteFileBytes(path, RecordFile().Samples({1, 2, 3}).Data());
      std::unique_ptr<PreparedFile> prepared;
      // With existing outputs kept nothing is prepared, so that case takes the ordinary path in
      // both rounds.
      if (ahead && !c.keepExisting) {
        prepared = converter.Prepare(path);
        ASSERT_TRUE(prepared != nullptr && prepared->Written()) << what;
      }
      const Outcome result = prepared ? ConvertPrepared(*prepared) : ConvertPath(path);
      system.BeforeRename(nullptr);

      EXPECT_EQ(result, c.result) << what;
      EXPECT_EQ(ReadFileText(Out(kName)), c.left) << what;
      EXPECT_EQ(test::ListTree(dir / "out"), std::vector<std::string>{kName})
          << what << ": no temporary left";
      EXPECT_EQ(window.messages.size(), c.questions) << what;
      // Of these outcomes only a refused question stops the batch. A kept file leaves it running.
      EXPECT_EQ(state.bStop, c.result == Outcome::NotWritten) << what;
      EXPECT_EQ(state.nFilesConverted, c.result == Outcome::Converted ? 1 : 0) << what;
      state.nFilesConverted = 0;
    }
  }
}

// A run removes the temporaries that a run which has ended left under an output's name, and
// never those of a run still writing.
TEST_F(ConverterTest, OnlyTemporariesOfARunThatHasEndedAreRemoved) {
  // A temporary is named with a dot, the output's name, ".tmp", the number of the process that
  // writes it and one more number. The process number decides: if that process still runs, the
  // file may be in use and has to stay.
  std::filesystem::create_directories(dir / "out");
  // A process number that no system gives: that run has surely ended.
  const std::string dead = Out("." + std::string(kName) + ".tmp4999999-7");
  test::WriteFileText(dead, "half a text");
#ifndef _WIN32  // the test's parent runs as long as the test does
  const std::string live =
      Out("." + std::string(kName) + ".tmp" + std::to_string(getppid()) + "-3");
  test::WriteFileText(live, "a text in the making");
#endif
  // Keeping existing outputs must not stop the conversion here: temporaries are not outputs, and
  // nothing stands under the real name yet.
  SetKeepExisting(true);
  EXPECT_EQ(Convert("a.r15", RecordFile().Samples({1, 2, 3}).Data()), Outcome::Converted);
  EXPECT_FALSE(test::FileExists(dead));
#ifndef _WIN32
  EXPECT_TRUE(test::FileExists(live));
#endif
}

// A file prepared ahead of its turn (read, and its text in a temporary file) ends in its turn as
// a conversion begun then would: what happened meanwhile counts, and no temporary is left.
TEST_F(ConverterTest, FilePreparedAheadEndsInItsTurnAsIfConvertedThen) {
  const std::string path = dir / "in/a.r15";
  const std::string text = "000000 00000001 00000002 00000003\r\n";
  const struct {
    const char* what;
    bool folderMade;  // the output folder is there when the file is prepared
    bool oldOutput;   // an output of an earlier batch stands under the name
    std::function<void()> meanwhile;
    Outcome result;
    std::string output;  // the output's text after the turn; empty for none
    std::size_t messages;
  } cases[] = {
      {"nothing", true, false, [] {}, Outcome::Converted, text, 0},
      {"folder made in the turn", false, false, [] {}, Outcome::Converted, text, 0},
#ifndef _WIN32  // Wine keeps a file deleted while it is open under its name until it is closed
      {"record file deleted", true, false, [&] { std::filesystem::remove(path); },
       Outcome::NotARecordFile, "", 0},
#endif
      {"old output, No", true, true, [] {}, Outcome::NotWritten, kOldText, 1},
      {"host closing", true, false, [&] { converter.Abandon(); }, Outcome::NotReached, "", 0},
      {"host closing while the question is open, Yes", true, true,
       [&] {
         // The user agrees to replace the old text, but the host closes while the question is
         // still open. The abandonment outweighs the Yes: the file ends as not reached and the old
         // text stays.
         window.answers = {OverwriteAnswer::Yes};
         window.onMessage = [&] { converter.Abandon(); };
       },
       Outcome::NotReached, kOldText, 1},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir / "out");
    if (c.folderMade) std::filesystem::create_directories(dir / "out");
    if (c.oldOutput) test::WriteFileText(Out(kName), kOldText);
    test::WriteFileBytes(path, RecordFile().Samples({1, 2, 3}).Data());
    // In the case of the old output this leaves the window without an answer, and the question
    // then counts as not agreed to.
    window = test::FakeEvents();
    state.nOverwriteAnswer = OverwriteAnswer::NotAsked;
    // An abandonment lasts until Resume, so without this call the cases after "host closing" would
    // end as not reached too.
    converter.Resume();

    const std::unique_ptr<PreparedFile> prepared = converter.Prepare(path);
    ASSERT_NE(prepared, nullptr) << c.what;
    // Prepare writes the text only if the output folder is already there. It does not make the
    // folder, and leaves both folder and text to the turn, so a file that is not reached leaves no
    // empty folder behind.
    EXPECT_EQ(prepared->Written(), c.folderMade) << c.what;
    EXPECT_EQ(prepared->FolderMissing(), !c.folderMade) << c.what;
    EXPECT_EQ(window.messages.size(), 0u) << c.what << ": nothing shown ahead";
    EXPECT_FALSE(test::FileExists(Out(kName)) && !c.oldOutput) << c.what;

    c.meanwhile();
    EXPECT_EQ(ConvertPrepared(*prepared), c.result) << c.what;
    EXPECT_EQ(window.messages.size(), c.messages) << c.what;
    // The listing also shows files whose names begin with a dot, so it proves that the temporary
    // went away in the cases that end without an output as well.
    const auto left = test::ListTree(dir / "out");
    EXPECT_EQ(left, c.output.empty() ? std::vector<std::string>{} : std::vector<std::string>{kName})
        << c.what;
    if (!c.output.empty()) {
      EXPECT_EQ(ReadFileText(Out(kName)), c.output) << c.what;
    }
  }
}

TEST_F(ConverterTest, TheFileConvertedIsTheOneGivenWhateverTheDialogShows) {
  test::WriteFileBytes(dir / "in/site/a.r15", RecordFile().Samples({1, 2, 3}).Data());
  test::WriteFileText(dir / "in/shown.r15", "no record file");
  // Prepare would not write the text without this folder, and the second round is about a text
  // written ahead.
  std::filesystem::create_directories(dir / "out/site");
  for (const bool ahead : {false, true}) {
    // Names a file that is no record file. If the converter took its input from what the dialog
    // shows, the conversion would pass it over instead of giving a text.
    state.szCurrentFile = dir / "in/shown.r15";
    claims->Clear();
    std::remove(Out("site/" + std::string(kName)).c_str());
    std::unique_ptr<PreparedFile> prepared;
    if (ahead) {
      prepared = converter.Prepare(dir / "in/site/a.r15");
      ASSERT_TRUE(prepared != nullptr && prepared->Written());
    }
    EXPECT_EQ(ahead ? ConvertPrepared(*prepared) : ConvertPath(dir / "in/site/a.r15"),
              Outcome::Converted)
        << ahead;
    EXPECT_EQ(ReadFileText(Out("site/" + std::string(kName))),
              "000000 00000001 00000002 00000003\r\n")
        << ahead;
    EXPECT_EQ(state.szCurrentFile, dir / "in/shown.r15") << ahead;
  }
}

TEST_F(ConverterTest, OnlyASmallRecordFileIsPreparedAhead) {
  std::filesystem::create_directories(dir / "out");
  // Larger than one read: left whole to its turn.
  RecordFile big;
  big.Channels(1);
  // 30000 samples of 3 bytes and the 128-byte header make 90128 bytes, more than the first read
  // takes.
  for (std::uint32_t i = 0; i < 30000; ++i) big.Samples({i});
  test::WriteFileBytes(dir / "in/big.r15", big.Data());
  // Null means that nothing was read ahead and the caller has to convert the file by its path in
  // its turn. The file without a signature below differs: it has been read, so its PreparedFile
  // exists and knows the outcome, but has no text.
  EXPECT_EQ(converter.Prepare(dir / "in/big.r15"), nullptr);
  EXPECT_EQ(converter.Prepare(dir / "in/missing.r15"), nullptr);

  // No record file: read, nothing written, and its turn passes it over.
  test::WriteFileBytes(dir / "in/x.r15", RecordFile().Signature("NOTREC1").Data());
  const std::unique_ptr<PreparedFile> prepared = converter.Prepare(dir / "in/x.r15");
  ASSERT_NE(prepared, nullptr);
  EXPECT_FALSE(prepared->Written());
  EXPECT_EQ(ConvertPrepared(*prepared), Outcome::NotARecordFile);
  EXPECT_EQ(test::ListTree(dir / "out"), std::vector<std::string>{});
}

// Given its name ahead where nothing stood, an output is the file's in its turn; a file earlier in
// the list of the same name takes it over in its own turn, and the later file's turn then says so,
// as when both come in order. A name given ahead whose turn never comes goes with the file.
TEST_F(ConverterTest, ANameGivenAheadIsKeptInItsTurnOrTakenOverByAnEarlierFileOfTheName) {
  const std::string a = dir / "in/a.r15", b = dir / "in/b.r15";
  test::WriteFileBytes(a, RecordFile().Samples({1, 2, 3}).Data());
  test::WriteFileBytes(b, RecordFile().Samples({4, 5, 6}).Data());
  const std::string textA = "000000 00000001 00000002 00000003\r\n";
  const std::string textB = "000000 00000004 00000005 00000006\r\n";
  const auto sameName = [&](const std::string& first, const std::string& second) {
    return "The filename: " + Out("/") + kName + " is written from " + first +
           " in this batch.\r\n" + second + " gives the same name and is not converted.";
  };
  ConvertSetup setup = Setup();
  // Lets Prepare rename the text to its final name before the file's turn, instead of keeping it
  // in a temporary until then.
  setup.nameAhead = true;
  converter.SetBatch(setup);
  const struct {
    const char* what;
    // Also the file's place in the list, which Prepare needs in order to claim the name for the
    // right turn.
    std::size_t ahead;  // the file written and named ahead: 0 is a, 1 is b
    std::string text;
    std::string message;
  } cases[] = {
      {"the later file named ahead", 1, textA, sameName(a, b)},
      {"the earlier file named ahead", 0, textA, sameName(a, b)},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir / "out");
    std::filesystem::create_directories(dir / "out");
    claims->Clear();
    window = test::FakeEvents();
    const std::unique_ptr<PreparedFile> prepared = converter.Prepare(c.ahead == 0 ? a : b, c.ahead);
    ASSERT_TRUE(prepared != nullptr && prepared->NamedAhead()) << c.what;
    // Before any turn has come, the text already stands under its final name, even when it belongs
    // to the later file.
    EXPECT_EQ(ReadFileText(Out(kName)), c.ahead == 0 ? textA : textB) << c.what;
    EXPECT_EQ(test::ListTree(dir / "out"), std::vector<std::string>{kName}) << c.what;
    const FileTurn turnA{0, OverwriteAnswer::NotAsked}, turnB{1, OverwriteAnswer::NotAsked};
    // With b named ahead, this turn finds b's text under the name and replaces it without asking,
    // since a comes first in the list. With a named ahead, the text simply stays. In both cases
    // b's turn then ends with the same-name message.
    const Outcome first = window.Handle(
        c.ahead == 0 ? converter.ConvertFile(*prepared, turnA) : converter.ConvertFile(a, turnA),
        state);
    const Outcome second = window.Handle(
        c.ahead == 1 ? converter.ConvertFile(*prepared, turnB) : converter.ConvertFile(b, turnB),
        state);
    EXPECT_EQ(first, Outcome::Converted) << c.what;
    EXPECT_EQ(second, Outcome::NotWritten) << c.what;
    EXPECT_EQ(ReadFileText(Out(kName)), c.text) << c.what;
    EXPECT_EQ(window.messages, (std::vector<ShownMessage>{{c.message, Said::Problem}})) << c.what;
    EXPECT_EQ(test::ListTree(dir / "out"), std::vector<std::string>{kName})
        << c.what << ": no temporary left";
  }
  // Never reached: the name given ahead is taken back.
  std::filesystem::remove_all(dir / "out");
  std::filesystem::create_directories(dir / "out");
  claims->Clear();
  std::unique_ptr<PreparedFile> unused = converter.Prepare(a, 0);
  ASSERT_TRUE(unused != nullptr && unused->NamedAhead());
  // Destroying a prepared file whose turn did not come removes the output it had named, so an
  // ended batch does not leave texts that no turn reported.
  unused.reset();
  EXPECT_EQ(test::ListTree(dir / "out"), std::vector<std::string>{});
  // Where something stands, nothing is named ahead: the turn asks.
  test::WriteFileText(Out(kName), kOldText);
  claims->Clear();
  unused = converter.Prepare(a, 0);
  ASSERT_TRUE(unused != nullptr && unused->Written());
  // The text is written, but it waits in a temporary: naming it now would replace the old text
  // before anyone was asked.
  EXPECT_FALSE(unused->NamedAhead());
  EXPECT_EQ(ReadFileText(Out(kName)), kOldText);
}

TEST_F(ConverterTest, TextOfThisBatchIsNeverReplacedByAnotherRecordFileOfIt) {
  state.nOverwriteAnswer = OverwriteAnswer::Yes;  // as after a Yes, or with --overwrite
  ASSERT_EQ(Convert("a.r15", RecordFile().Samples({1, 2, 3}).Data()), Outcome::Converted);
  // The refusal comes from the claim that a.r15 has on the name, which the Yes does not touch. It
  // is told as a problem and not as a question, so it does not stop the batch.
  EXPECT_EQ(Convert("b.r15", RecordFile().Samples({4, 5, 6}).Data()), Outcome::NotWritten);
  const std::string message = "The filename: " + Out("/") + kName + " is written from " +
                              (dir / "in/a.r15") + " in this batch.\r\n" + (dir / "in/b.r15") +
                              " gives the same name and is not converted.";
  EXPECT_EQ(window.messages, (std::vector<ShownMessage>{{message, Said::Problem}}));
  EXPECT_EQ(ReadFileText(Out(kName)), "000000 00000001 00000002 00000003\r\n");
  EXPECT_EQ(state.nFilesConverted, 1);
  EXPECT_FALSE(state.bStop) << "the batch goes on";

  // A text of an earlier batch is replaced as before.
  claims->Clear();
  EXPECT_EQ(Convert("b.r15", RecordFile().Samples({4, 5, 6}).Data()), Outcome::Converted);
  EXPECT_EQ(ReadFileText(Out(kName)), "000000 00000004 00000005 00000006\r\n");
}

TEST_F(ConverterTest, NameOfATextNotWrittenIsFreeForTheNextRecordFile) {
  const struct {
    const char* what;
    std::function<void()> arrange;
  } cases[] = {
      {"overwrite refused",
       [&] {
         state.nOverwriteAnswer = OverwriteAnswer::NotAsked;
         window.answers = {OverwriteAnswer::No};
       }},
      {"output cannot be opened", [&] { system.Fail(Call::Open, EROFS, "/.ST001", 0, 1); }},
      {"disk full", [&] { system.Fail(Call::WriteAt, ENOSPC, "/.ST001", 0, 1); }},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir / "out");
    test::WriteFileText(Out(kName), kOldText);
    state.nOverwriteAnswer = OverwriteAnswer::Yes;
    claims->Clear();  // a new batch
    window = test::FakeEvents();
    // The two faults are limited to a single failure by their last argument. The second record
    // file writes a temporary of the same kind and has to get through.
    c.arrange();
    EXPECT_NE(Convert("a.r15", RecordFile().Samples({1, 2, 3}).Data()), Outcome::Converted)
        << c.what;
    state.bStop = false;
    state.nOverwriteAnswer = OverwriteAnswer::Yes;
    // A conversion that fails must give its claim back. Otherwise b.r15 would be refused for
    // having the same name as a text that was not written.
    EXPECT_EQ(Convert("b.r15", RecordFile().Samples({4, 5, 6}).Data()), Outcome::Converted)
        << c.what << ": " << (window.messages.empty() ? "" : window.messages.back().text);
    EXPECT_EQ(ReadFileText(Out(kName)), "000000 00000004 00000005 00000006\r\n") << c.what;
  }
}

TEST(ConverterSideBySideTest, OfTwoConvertersWritingOneNameTheFirstOfTheListHasIt) {
  // Converters running at once share the batch's claims on output names: whichever gets to the
  // name first, the file first in the list has it (b's text, when it was there first, given way).
  test::TempDir dir;
  std::vector<std::uint8_t> bytes[2];
  for (int which = 0; which < 2; ++which) {
    RecordFile file;
    file.Channels(1);
    for (std::uint32_t i = 0; i < 20000; ++i)
      file.Samples({i + 7u * static_cast<std::uint32_t>(which)});
    bytes[which] = file.Data();
    test::WriteFileBytes(dir / (which == 0 ? "in/a.r15" : "in/b.r15"), bytes[which]);
  }
  auto claims = std::make_shared<OutputClaims>();
  const ConvertSetup setup{.source = dir / "in", .destination = dir / "out", .claims = claims};
  // Which converter reaches the name first depends on how the threads are scheduled, so the race
  // is run many times. The text of the round before stays in place, and the Yes in both turns
  // keeps it from raising a question.
  for (int round = 0; round < 20; ++round) {
    claims->Clear();
    test::FakeEvents windows[2];
    Converter converters[2] = {Converter(windows[0]), Converter(windows[1])};
    for (Converter& converter : converters) converter.SetBatch(setup);
    FileResult results[2];
    const FileTurn turns[2] = {{0, OverwriteAnswer::Yes}, {1, OverwriteAnswer::Yes}};
    std::thread other([&] { results[1] = converters[1].ConvertFile(dir / "in/b.r15", turns[1]); });
    results[0] = converters[0].ConvertFile(dir / "in/a.r15", turns[0]);
    other.join();

    EXPECT_EQ(results[0].outcome, Outcome::Converted) << "round " << round;
    // The later file may finish first and report success before the earlier one takes its name.
    // Its Converted is then out of date, and the claims are what tells: GivenWay(1) says that the
    // file at place 1 lost its text, and to which record file. A host with several converters has
    // to look there after the results are in.
    if (results[1].outcome == Outcome::Converted) {
      ASSERT_TRUE(claims->GivenWay(1).has_value()) << "round " << round;
      EXPECT_EQ(claims->GivenWay(1)->firstRecordFile, dir / "in/a.r15");
    } else {
      EXPECT_EQ(results[1].cause, Cause::SameOutput) << "round " << round;
    }
    EXPECT_TRUE(test::SameText(ReadFileText(dir / ("out/" + std::string(kName))),
                               test::ReferenceText(bytes[0])))
        << "round " << round;
  }
}

TEST_F(ConverterTest, AnEarlierFileThatTakesTheNameJustBeforeThisOnesRenameHasItWithNoQuestion) {
  // The later file of the list takes the name first; the earlier one takes it over and renames
  // its text into place just before the later one's rename.
  const auto earlier = RecordFile().Channels(1).VariedSamples(300).Data();
  const auto later = RecordFile().Channels(1).VariedSamples(500).Data();
  test::WriteFileBytes(dir / "in/a.r15", earlier);
  test::WriteFileBytes(dir / "in/b.r15", later);
  test::FakeEvents otherWindow;
  // Uses the same system, so the hook below sees its renames too, and by Setup the same claims.
  Converter other(otherWindow, system);
  other.SetBatch(Setup());
  FileResult first;
  bool raced = false;
  system.BeforeRename([&](const std::string& to) {
    if (raced || !to.ends_with(kName)) return;
    // Set before the nested conversion, because that one ends in a rename to the same name and
    // would call this hook again without end.
    raced = true;
    first = other.ConvertFile(dir / "in/a.r15", {0, OverwriteAnswer::NotAsked});
  });
  // This turn is at place 1 although it starts first. In the middle of its last step the hook
  // converts place 0 completely, so the rename that follows would put b's text over a's if the
  // claim were not looked at again.
  const FileResult second = converter.ConvertFile(dir / "in/b.r15", {1, OverwriteAnswer::NotAsked});
  ASSERT_TRUE(raced);
  EXPECT_EQ(first.outcome, Outcome::Converted);
  EXPECT_EQ(second.cause, Cause::SameOutput) << second.message;
  // The results are not passed to Handle here, so the only thing that could appear in the window
  // is a question asked during the conversion.
  EXPECT_TRUE(window.messages.empty()) << "no question about the earlier file's text";
  EXPECT_TRUE(test::SameText(ReadFileText(dir / ("out//" + std::string(kName))),
                             test::ReferenceText(earlier)));
}

// A failure on the way, what the user is told, and that nothing partial is left behind.
struct Fault {
  const char* what;
  Call call;
  int error;
  const char* pathPart;  // below the temporary folder; "" for any
  // How far reading or writing gets before the call fails, in bytes; 0 fails at once. With 70000,
  // a write error comes when some of the text is already in the temporary.
  std::uint64_t allowed;
  Outcome result;
  const char* message;  // "%in" and "%out" stand for the record file and the output name
  Cause kind;
};

// How a case shows in test listings (ctest, --gtest_list_tests): by its name, not its bytes.
void PrintTo(const Fault& fault, std::ostream* out) {
  *out << fault.what;
}

class ConverterFaultTest : public ConverterTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(ConverterFaultTest, ReportsClearlyAndLeavesTheOldOutputIntact) {
  const Fault& fault = GetParam();
  EXPECT_EQ(::testing::PrintToString(fault), fault.what);
  test::WriteFileText(Out("site/" + std::string(kName)), kOldText);
  // Agreed beforehand, so that no question comes up and the only message is the one about the
  // fault.
  state.nOverwriteAnswer = OverwriteAnswer::Yes;
  system.Fail(fault.call, fault.error, fault.pathPart, fault.allowed);

  // 10000 records of 9 bytes make 90128 bytes with the header, and their text is 10000 lines of 35
  // bytes. A fault at 70000 therefore strikes before the end of either file.
  RecordFile file;
  // Larger than the first read, so that a read can fail before or after it.
  for (std::uint32_t i = 0; i < 10000; ++i) file.Samples({i, i + 1, i + 2});
  EXPECT_EQ(Convert("site/x.r15", file.Data()), fault.result);

  std::string message = fault.message;
  const std::string in = dir / "in/site/x.r15";
  const std::string out = Out("site/" + std::string(kName));
  // The paths are known only once the temporary folder exists, so the table holds placeholders:
  // "%in" is 3 characters long and "%out" 4.
  if (auto at = message.find("%in"); at != std::string::npos) message.replace(at, 3, in);
  if (auto at = message.find("%out"); at != std::string::npos) message.replace(at, 4, out);
  EXPECT_EQ(window.messages, (std::vector<ShownMessage>{{message, Said::Problem}}));
  ASSERT_EQ(window.problems.size(), 1u);
  EXPECT_EQ(window.problems[0].cause, fault.kind);
  EXPECT_EQ(window.problems[0].recordFile, in);
  // The problem carries the negated errno value of the call that failed. Running out of memory is
  // the exception and carries 0.
  EXPECT_EQ(window.problems[0].error, fault.kind == Cause::OutOfMemory ? 0 : -fault.error);
  EXPECT_EQ(state.nFilesConverted, 0);
  EXPECT_EQ(test::ListTree(dir / "out"), std::vector<std::string>{"site/" + std::string(kName)});
  EXPECT_EQ(ReadFileText(out), kOldText);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ConverterFaultTest,
    ::testing::Values(
        Fault{"disk full in the middle", Call::WriteAt, ENOSPC, "/.ST001", 70000,
              Outcome::WriteError, "Cannot write %out: No space left on device.",
              Cause::WriteFailed},
        Fault{"read error in the data", Call::ReadAt, EIO, "in/site/x.r15", 5000,
              Outcome::ReadError, "Cannot read %in: Input/output error.", Cause::ReadFailed},
        Fault{"read error after the first read", Call::ReadAt, EIO, "in/site/x.r15", 70000,
              Outcome::ReadError, "Cannot read %in: Input/output error.", Cause::ReadFailed},
        Fault{"read error in the header", Call::ReadAt, EIO, "in/site/x.r15", 0, Outcome::ReadError,
              "Cannot read %in: Input/output error.", Cause::ReadFailed},
        Fault{"rename fails", Call::Rename, EIO, "", 0, Outcome::WriteError,
              "Cannot write %out: Input/output error.", Cause::WriteFailed},
        Fault{"close reports a lost write", Call::Close, EDQUOT, "/.ST001", 0, Outcome::WriteError,
              "Cannot write %out: Disk quota exceeded.", Cause::WriteFailed},
        Fault{"read-only output", Call::Open, EACCES, "out/site/ST001", 0, Outcome::NotWritten,
              "File cannot be opened!", Cause::OutputCannotOpen},
        Fault{"temporary file refused", Call::Open, EROFS, "/.ST001", 0, Outcome::NotWritten,
              "File cannot be opened!", Cause::OutputCannotOpen},
        Fault{"out of memory", Call::Allocate, ENOMEM, "", 0, Outcome::NotWritten, "Out of memory!",
              Cause::OutOfMemory}),
    [](const ::testing::TestParamInfo<Fault>& fault) {
      // GoogleTest takes only letters, digits and underscores in the names of parameterised tests,
      // so "read-only output" becomes "read_only_output". Two descriptions that differ only in
      // other characters would give the same name, which it refuses.
      std::string name = fault.param.what;
      std::replace_if(
          name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
      return name;
    });

TEST_F(ConverterTest, ReadOnlyOutputRaisesNoQuestion) {
  test::WriteFileText(Out(kName), kOldText);
  // The path is matched as the converter composes it, with the doubled separator, and without the
  // dot of a temporary. So it is the existing output that cannot be opened, and this is found out
  // before the question: asking would be pointless where a Yes could not be carried out.
  system.Fail(Call::Open, EACCES, "out//ST001");
  EXPECT_EQ(Convert("x.r15", RecordFile().Samples({1, 2, 3}).Data()), Outcome::NotWritten);
  EXPECT_EQ(window.messages,
            (std::vector<ShownMessage>{{"File cannot be opened!", Said::Problem}}));
  EXPECT_EQ(ReadFileText(Out(kName)), kOldText);
}

TEST_F(ConverterTest, FolderThatCannotBeMadeShowsWhenTheOutputCannotBeOpenedWithItsReason) {
  std::filesystem::create_directory(dir / "out");
  // The reason is the folder's, not the later "No such file or directory" of the output.
  for (const int error : {EACCES, EROFS, ENOSPC}) {
    // Each error gets a system and a converter of its own, so neither an earlier fault nor what a
    // converter remembers about folders carries over.
    test::FaultySystem refusing;
    refusing.Fail(Call::MakeFolder, error, "out/site");
    Converter fresh(window, refusing);
    fresh.SetBatch(Setup());
    window = test::FakeEvents();
    test::WriteFileBytes(dir / "in/site/deep/x.r15", RecordFile().Samples({1, 2, 3}).Data());
    EXPECT_EQ(ConvertPath(dir / "in/site/deep/x.r15", &fresh), Outcome::NotWritten) << error;
    EXPECT_EQ(window.messages,
              (std::vector<ShownMessage>{{"File cannot be opened!", Said::Problem}}));
    ASSERT_EQ(window.problems.size(), 1u) << error;
    EXPECT_EQ(window.problems[0].cause, Cause::OutputCannotOpen);
    EXPECT_EQ(window.problems[0].outputPath, dir / "out/site/deep/ST001_150327_080509.A27");
    // The folder error is kept until the output fails to open and is reported in place of the
    // later one, which would only say that the folder is missing and not why.
    EXPECT_EQ(window.problems[0].error, -error);
    EXPECT_EQ(test::ListTree(dir / "out"), std::vector<std::string>{});
  }
}

TEST_F(ConverterTest, EachOutputFolderIsMadeOncePerRun) {
  std::filesystem::create_directory(dir / "out");
  for (const char* name : {"s/a.r15", "s/b.r15", "s/c.r15"}) {
    // Skipping the first two characters, "s/", leaves the file's name as the station. The three
    // outputs get different names and do not run into each other's claims.
    Convert(name, RecordFile().Station(name + 2).Samples({1, 2, 3}).Data());
  }
  EXPECT_EQ(system.Count(Call::MakeFolder), 1);
  EXPECT_EQ(state.nFilesConverted, 3);

  // Removed behind the converter's back, the folder is made again.
  std::filesystem::remove_all(dir / "out");
  // The converter remembers which folders it has made. When that memory is out of date it has to
  // make the folder anew instead of failing to open the output.
  EXPECT_EQ(Convert("s/d.r15", RecordFile().Samples({1, 2, 3}).Data()), Outcome::Converted);
}

// A one-channel record file of `records` varied samples.
std::vector<std::uint8_t> OneChannelFile(std::uint32_t records) {
  return RecordFile().Channels(1).VariedSamples(records).Data();
}

TEST_F(ConverterTest, ProgressIsReportedAfterEveryChunk) {
  constexpr std::uint32_t kChunk = 1u << 16;
  const struct {
    std::uint32_t records;
    // One report for each chunk begun: 3 * 65536 + 7 records are three full chunks and one of 7
    // records, so 4. A file without records reports nothing.
    std::size_t reports;
  } cases[] = {{5, 1}, {kChunk, 1}, {3 * kChunk + 7, 4}, {0, 0}};
  state.nOverwriteAnswer = OverwriteAnswer::Yes;  // each case replaces the last one's text
  for (const auto& c : cases) {
    window.progress.clear();
    ASSERT_EQ(Convert("p.r01", OneChannelFile(c.records)), Outcome::Converted) << c.records;
    ASSERT_EQ(window.progress.size(), c.reports) << c.records;
    std::uint64_t before = 0;
    for (const auto& [done, total] : window.progress) {
      EXPECT_EQ(total, c.records);
      // Reports must rise strictly, by no more than one chunk, and end exactly at the total. A
      // repeated or late report from a chunk finished out of order would fail here.
      EXPECT_GT(done, before);
      EXPECT_LE(done - before, kChunk);
      before = done;
    }
    EXPECT_EQ(before, c.records);
  }
}

TEST_F(ConverterTest, AnAbandonedFileLeavesNoTemporaryAndTheOldOutputAsItWas) {
  const std::vector<std::uint8_t> bytes = OneChannelFile(6u << 16);
  const struct {
    const char* when;
    bool beforeStart;
  } cases[] = {{"before the file begins", true}, {"after its first chunk", false}};
  for (const auto& c : cases) {
    test::WriteFileText(Out(kName), kOldText);
    state.nOverwriteAnswer = OverwriteAnswer::Yes;
    window.progress.clear();
    if (c.beforeStart) converter.Abandon();
    // Set in both cases. In the first it is not needed, as the file is given up before it begins;
    // in the second it abandons the file while five of its six chunks are still to come.
    window.onProgress = [&] { converter.Abandon(); };
    EXPECT_EQ(Convert("big.r01", bytes), Outcome::NotReached) << c.when;
    EXPECT_EQ(test::ListTree(dir / "out"), std::vector<std::string>{kName}) << c.when;
    EXPECT_EQ(ReadFileText(Out(kName)), kOldText) << c.when;
    EXPECT_EQ(state.nFilesConverted, 0) << c.when;
    // Six reports would mean that the file was worked through to its end before the abandonment
    // was noticed.
    EXPECT_LT(window.progress.size(), 6u) << c.when;
    EXPECT_TRUE(window.messages.empty()) << c.when;

    // Resumed, the same converter converts the file whole.
    window.onProgress = nullptr;
    converter.Resume();
    ASSERT_EQ(Convert("big.r01", bytes), Outcome::Converted) << c.when;
    EXPECT_EQ(ReadFileText(Out(kName)), test::ReferenceText(bytes)) << c.when;
    state.nFilesConverted = 0;
  }
}

// A host that has the text written on another thread: the turn's two ends are on its own thread,
// and they alone tell, name and count; the write in between tells nothing but its progress.
TEST_F(ConverterTest, TextWrittenOnAnotherThreadIsNamedOrToldAtTheTurnsEnd) {
  const std::vector<std::uint8_t> bytes = OneChannelFile(3u << 16);
  const struct {
    const char* how;
    int writeError;            // the disk's, during the write
    bool abandonBeforeTheEnd;  // the host closes once the write has returned
    Outcome result;
  } cases[] = {
      {"whole", 0, false, Outcome::Converted},
      {"disk full", ENOSPC, false, Outcome::WriteError},
      {"host closed", 0, true, Outcome::NotReached},
      {"disk full, host closed", ENOSPC, true, Outcome::NotReached},
  };
  test::WriteFileBytes(dir / "in/big.r01", bytes);
  for (const auto& c : cases) {
    test::FaultySystem faulty;
    // A line of one channel has 17 bytes, so a chunk of 65536 lines has 1114112. Byte 2000000 lies
    // in the second chunk, after one has been written whole.
    if (c.writeError != 0) faulty.Fail(Call::WriteAt, c.writeError, ".tmp", 2000000);  // chunk 2
    test::FakeEvents host;
    Converter phased{host, faulty};
    phased.SetBatch(Setup());
    test::WriteFileText(Out(kName), kOldText);
    state.nFilesConverted = 0;
    // A No from earlier makes BeginFile ask again, and the window's Yes lets the file go on. The
    // answer has to be settled here, since the write that follows runs on a thread that must not
    // show a question.
    state.nOverwriteAnswer = OverwriteAnswer::No;
    claims->Clear();
    host.answers = {OverwriteAnswer::Yes};

    // An empty return means that the turn is still open: WriteOutput has to come next and EndFile
    // after it. A value would be the result of a file that has ended already.
    ASSERT_FALSE(phased.BeginFile(dir / "in/big.r01", Turn()).has_value()) << c.how;
    EXPECT_EQ(host.messages.size(), 1u)
        << c.how << ": the question, asked before anything is written";
    EXPECT_EQ(test::ListTree(dir / "out").size(), 2u) << c.how << ": the old text and a temporary";

    std::thread writer([&] { phased.WriteOutput(); });
    // The write has to be over before EndFile is called on this thread. An error met in between is
    // held back until then, which is why the window still has just the one question.
    writer.join();
    EXPECT_EQ(host.messages.size(), 1u) << c.how << ": the write told nothing";
    EXPECT_FALSE(host.progress.empty()) << c.how;
    EXPECT_EQ(ReadFileText(Out(kName)), kOldText) << c.how << ": named only at the end";

    if (c.abandonBeforeTheEnd) phased.Abandon();
    // Closing outweighs a failed write: with both, the file ends as not reached and the disk error
    // is not told.
    EXPECT_EQ(host.Handle(phased.EndFile(), state), c.result) << c.how;
    const bool converted = c.result == Outcome::Converted;
    EXPECT_EQ(ReadFileText(Out(kName)), converted ? test::ReferenceText(bytes) : kOldText) << c.how;
    EXPECT_EQ(test::ListTree(dir / "out"), std::vector<std::string>{kName}) << c.how;
    EXPECT_EQ(state.nFilesConverted, converted ? 1 : 0) << c.how;
    if (c.writeError != 0 && !c.abandonBeforeTheEnd) {
      ASSERT_EQ(host.problems.size(), 1u) << c.how;
      EXPECT_EQ(host.problems[0].cause, Cause::WriteFailed) << c.how;
      EXPECT_EQ(host.problems[0].error, -c.writeError) << c.how;
    } else {
      EXPECT_TRUE(host.problems.empty()) << c.how;
    }
  }
}

TEST_F(ConverterTest, ATextKeptForOneRecordFileIsNotKeptForAnotherOfTheSameName) {
  SetKeepExisting(true);
  test::WriteFileText(Out(kName), kOldText);
  EXPECT_EQ(Convert("a.r15", RecordFile().Samples({1, 2, 3}).Data()), Outcome::Kept);
  // The existing text could pass as kept for b.r15 too, but it was already counted as the output
  // of a.r15. Without the claim, the report would say that both record files have their text.
  EXPECT_EQ(Convert("b.r15", RecordFile().Samples({4, 5, 6}).Data()), Outcome::NotWritten);
  // Kept, not written: the message says so.
  const std::string message = "The filename: " + Out("/") + kName + " is kept for " +
                              (dir / "in/a.r15") + " in this batch.\r\n" + (dir / "in/b.r15") +
                              " gives the same name and is not converted.";
  EXPECT_EQ(window.messages, (std::vector<ShownMessage>{{message, Said::Problem}}));
  EXPECT_EQ(ReadFileText(Out(kName)), kOldText);
}

#ifndef _WIN32  // symbolic links made by a test: POSIX (Windows needs a privilege)
TEST_F(ConverterTest, OutputFoldersReachedThroughALinkAreOneFolder) {
  std::filesystem::create_directories(dir / "out/a");
  // The link's target is relative to the folder that holds the link, so out/b leads to out/a.
  std::filesystem::create_directory_symlink("a", dir / "out/b");
  state.nOverwriteAnswer = OverwriteAnswer::Yes;  // as with --overwrite
  ASSERT_EQ(Convert("a/f.r15", RecordFile().Samples({1, 2, 3}).Data()), Outcome::Converted);
  // The two output paths differ as text but name one file, so claims compared by path alone would
  // miss the clash, and the Yes above would let the second text replace the first.
  EXPECT_EQ(Convert("b/g.r15", RecordFile().Samples({4, 5, 6}).Data()), Outcome::NotWritten);
  ASSERT_EQ(window.messages.size(), 1u);
  EXPECT_NE(window.messages[0].text.find("is written from " + (dir / "in/a/f.r15")),
            std::string::npos)
      << window.messages[0].text;
  EXPECT_EQ(ReadFileText(Out("a/") + kName), "000000 00000001 00000002 00000003\r\n");
  EXPECT_EQ(state.nFilesConverted, 1);
}
#endif

// Cuts the record file at `path` down to `keep` bytes just before the first read that reaches
// past them, as another program truncating it in the middle of a conversion would.
class ShrinkingSystem : public test::FaultySystem {
 public:
  ShrinkingSystem(std::string path, std::uint64_t keep) : m_path(std::move(path)), m_keep(keep) {}
  ssize_t ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) override {
    // The exchange makes the cut happen once even if several threads read at the same time. It
    // stands second so that a read that stays within the kept bytes does not use it up. The file
    // is cut before the real read goes out, so that read is the first to come up short.
    if (offset + size > m_keep && !m_cut.exchange(true)) {
      std::filesystem::resize_file(m_path, m_keep);
    }
    return FaultySystem::ReadAt(fd, buffer, size, offset);
  }

 private:
  std::string m_path;
  std::uint64_t m_keep;
  std::atomic<bool> m_cut{false};
};

TEST_F(ConverterTest, ARecordFileThatShrinksWhileItIsReadEndsEarlyForEveryReader) {
  const std::vector<std::uint8_t> bytes = OneChannelFile(5u << 16);  // five chunks
  const std::string ended = "Cannot read " + (dir / "in/x.r15") + ": File ended early.";
  auto mseed = std::make_shared<MseedOptions>();
  mseed->sampleRate = 100;
  const struct {
    const char* reader;
    // Makes the writer of the output format that SetBatch is given.
    FormatFactory format;  // null for the plot's envelope
    const char* output;
  } readers[] = {
      {"text", TextFormatFactory(), kName},
      {"miniSEED",
       [&](platform::System& files, const ConvertSetup& setup) {
         return std::make_unique<MseedFormat>(files, setup, mseed);
       },
       "ST001_150327_080509.mseed"},
      {"plot", nullptr, nullptr},
  };
  for (const auto& r : readers) {
    std::filesystem::remove_all(dir / "out");
    if (r.output != nullptr) test::WriteFileText(Out(r.output), kOldText);
    state.nOverwriteAnswer = OverwriteAnswer::Yes;
    // Of 983168 bytes, 100000 end the file within its first chunk, while one byte less cuts only
    // the last sample. A file that is short from the start has that sample filled up with zeros,
    // but one that gets shorter after its size was taken is an error, even by a single byte.
    for (const std::uint64_t keep : {std::uint64_t{100000}, std::uint64_t{bytes.size() - 1}}) {
      const std::string what = std::string(r.reader) + ", " + std::to_string(keep) + " bytes left";
      test::WriteFileBytes(dir / "in/x.r15", bytes);
      ShrinkingSystem shrinking(dir / "in/x.r15", keep);
      // The plot has no output file and no window: ComputeEnvelope returns the error itself, so
      // the checks on messages and files below do not apply.
      if (r.format == nullptr) {
        RecordEnvelope envelope;
        EXPECT_EQ(ComputeEnvelope(dir / "in/x.r15", 1, 800, envelope, shrinking),
                  platform::kEndedEarly)
            << what;
        EXPECT_EQ(platform::ErrorText(platform::kEndedEarly), "File ended early");
        continue;
      }
      Converter cutShort(window, shrinking);
      cutShort.SetBatch(Setup(), r.format);
      window = test::FakeEvents();
      EXPECT_EQ(ConvertPath(dir / "in/x.r15", &cutShort), Outcome::ReadError) << what;
      EXPECT_EQ(window.messages, (std::vector<ShownMessage>{{ended, Said::Problem}})) << what;
      EXPECT_EQ(state.nFilesConverted, 0);
      EXPECT_EQ(test::ListTree(dir / "out"), std::vector<std::string>{r.output}) << what;
      EXPECT_TRUE(ReadFileText(Out(r.output)) == kOldText) << what;
    }
  }
}

}  // namespace
}  // namespace tidewell
