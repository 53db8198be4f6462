// What Tidewell does on a disk that takes names differing only in case for one name (exFAT, as on
// a memory card), mounted for these tests by tests/support/caseless-disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "batch/messages.h"
#include "engine/converter.h"
#include "engine/converter_state.h"
#include "tests/cli/cli_runner.h"
#include "tests/support/mseed_reader.h"
#include "tests/support/record_file.h"

namespace tidewell {
namespace {

using test::ReadFileText;
using test::RecordFile;

// The messages a conversion shows, in the program's words; nothing asked is agreed to. Takes
// each file's result as a host's step does.
class Messages : public ConversionEvents {
 public:
  std::vector<std::string> shown;
  void OutputFolder(const std::string&) override {}
  bool AskOverwrite(const std::string& outputPath) override {
    shown.push_back(OverwriteQuestion(outputPath));
    return false;
  }
  Outcome Handle(const FileResult& result, ConverterState& state) {
    if (result.problem) shown.push_back(ProblemText(*result.problem));
    if (result.outcome == Outcome::Converted) ++state.nFilesConverted;
    if (result.cause == Cause::OverwriteRefused) state.bStop = true;
    return result.outcome;
  }
};

const std::string kUpper = "ABC_150327_080509.A27";
const std::string kLower = "abc_150327_080509.A27";

class CaselessDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* disk = std::getenv("TIDEWELL_CASELESS_DISK");
    if (disk == nullptr || !std::filesystem::exists(std::string(disk) + "/../mounted")) {
      GTEST_SKIP() << "no exFAT disk mounted (tests/support/caseless-disk)";
    }
    out = std::string(disk) + "/o";
    std::filesystem::remove_all(out);
    test::WriteFileBytes(in / "d/a.r01", RecordFile().Station("ABC").Samples({1, 2, 3}).Data());
    test::WriteFileBytes(in / "d/b.r01", RecordFile().Station("abc").Samples({4, 5, 6}).Data());
  }
  void TearDown() override {
    if (!out.empty()) std::filesystem::remove_all(out);
  }

  // The one text file of the folder d, and its text.
  std::pair<std::string, std::string> TheText() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(out + "/d")) {
      names.push_back(entry.path().filename());
    }
    EXPECT_EQ(names.size(), 1u);
    if (names.empty()) return {};
    return {names[0], ReadFileText(out + "/d/" + names[0])};
  }

  test::TempDir in;
  std::string out;
};

const char kTextOfA[] = "000000 00000001 00000002 00000003\r\n";

// However the second file gets there (its text written ahead of its turn as in the dialog, or in
// its turn, replacing agreed or not, existing outputs kept), the first one's text stays and the
// second gets the same-name message naming the file as the disk has it.
TEST_F(CaselessDiskTest, TwoRecordFilesOfABatchNeverShareOneTextFile) {
  const struct {
    const char* what;
    OverwriteAnswer answer;
    bool keepExisting;
    bool ahead;
  } cases[] = {
      {"replacing agreed", OverwriteAnswer::Yes, false, false},
      {"nothing agreed", OverwriteAnswer::NotAsked, false, false},
      {"existing kept", OverwriteAnswer::NotAsked, true, false},
      {"written ahead", OverwriteAnswer::NotAsked, false, true},
      {"written ahead, replacing agreed", OverwriteAnswer::Yes, false, true},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(out);
    ConverterState state;
    state.szSourcePath = in.Path();
    state.szDestinationPath = out;
    state.nOverwriteAnswer = c.answer;
    Messages window;
    Converter converter(window);
    converter.SetBatch(
        {.source = state.szSourcePath, .destination = out, .keepExisting = c.keepExisting});
    const std::string a = in / "d/a.r01", b = in / "d/b.r01";
    std::filesystem::create_directories(out + "/d");
    // Both read and written ahead before either turn, as the dialog's write-ahead does.
    std::unique_ptr<PreparedFile> aheadA, aheadB;
    if (c.ahead) {
      aheadA = converter.Prepare(a);
      aheadB = converter.Prepare(b);
    }
    const FileTurn turnA{0, state.nOverwriteAnswer}, turnB{1, state.nOverwriteAnswer};
    EXPECT_EQ(window.Handle(
                  aheadA ? converter.ConvertFile(*aheadA, turnA) : converter.ConvertFile(a, turnA),
                  state),
              Outcome::Converted)
        << c.what;
    EXPECT_EQ(window.Handle(
                  aheadB ? converter.ConvertFile(*aheadB, turnB) : converter.ConvertFile(b, turnB),
                  state),
              Outcome::NotWritten)
        << c.what;

    EXPECT_EQ(TheText(), std::pair(kUpper, std::string(kTextOfA))) << c.what;
    const std::string message = "The filename: " + out + "/d/" + kUpper + " is written from " + a +
                                " in this batch.\r\n" + b +
                                " gives the same name and is not converted.";
    EXPECT_EQ(window.shown, std::vector<std::string>{message}) << c.what;
    EXPECT_FALSE(state.bStop) << c.what << ": the batch goes on";
    EXPECT_EQ(state.nFilesConverted, 1) << c.what;
  }
}

// The same through tidewell-cli, with every job count: "1 of 2", status 1, the message.
TEST_F(CaselessDiskTest, TheCommandLineConvertsOneAndSaysTheOtherGivesTheSameName) {
  for (const char* jobs : {"1", "2"}) {
    for (const char* overwrite : {"--overwrite", "--skip-existing", ""}) {
      std::filesystem::remove_all(out);
      std::vector<std::string> args = {"-j", jobs, in.Path(), out};
      if (*overwrite != '\0') args.insert(args.begin(), overwrite);
      const CliRun run = RunCli(args);
      const std::string what = std::string(overwrite) + " -j " + jobs;
      EXPECT_EQ(run.status, 1) << what << "\n" << run.err;
      EXPECT_TRUE(Contains(run.out, "1 of 2 file(s) converted")) << what << "\n" << run.out;
      EXPECT_TRUE(Contains(run.err, " gives the same name and is not converted.")) << what << "\n"
                                                                                   << run.err;
      EXPECT_FALSE(Contains(run.err, "already exists")) << what << "\n" << run.err;
      // With two jobs either may come first; the text is the one of the file that named it.
      const auto [name, text] = TheText();
      EXPECT_EQ(text, name == kUpper ? kTextOfA : "000000 00000004 00000005 00000006\r\n") << what;
    }
  }
}

// An SDS archive of stations "abc" and "ABC": the codes are upper case, so both files' samples
// are in one day file, as on a disk that tells case.
TEST_F(CaselessDiskTest, StationsThatDifferInCaseShareOneDayFileOfAnArchive) {
  test::WriteFileBytes(
      in / "e/lower.r01",
      RecordFile().Station("abc").Stamps("150327080509").Channels(1).Samples({1, 2, 3}).Data());
  test::WriteFileBytes(
      in / "e/upper.r01",
      RecordFile().Station("ABC").Stamps("150327090509").Channels(1).Samples({4, 5, 6}).Data());
  const CliRun run =
      RunCli({"-q", "--format", "mseed", "--sample-rate", "100", "--layout", "sds", in / "e", out});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "2 file(s) found!\n2 of 2 file(s) converted\n");
  const std::string folder = out + "/2015/XX/ABC/HHZ.D";
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{".XX.ABC..HHZ.D.2015.086.lock", "XX.ABC..HHZ.D.2015.086"}));
  std::vector<std::int32_t> samples;
  for (const auto& trace : test::ReadTraces(ReadFileText(folder + "/XX.ABC..HHZ.D.2015.086"))) {
    samples.insert(samples.end(), trace.samples.begin(), trace.samples.end());
  }
  EXPECT_EQ(samples, (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}));
}

}  // namespace
}  // namespace tidewell
