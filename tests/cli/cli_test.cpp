#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/cli_runner.h"
#include "tests/support/record_file.h"

namespace tidewell {
namespace {

namespace fs = std::filesystem;

class CliTest : public ::testing::Test {
 protected:
  CliTest() { fs::copy(golden + "/in", dir / "in", fs::copy_options::recursive); }

  const std::string golden = TIDEWELL_DATA "/golden";
  test::TempDir dir;
};

TEST_F(CliTest, ConvertsATreeByteForByte) {
  const Outcome run = RunCli({dir / "in", dir / "out"});
  EXPECT_EQ(run.status, 1) << "notes.r01 carries no signature";
  const auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 5u) << run.out;
  EXPECT_EQ(lines.front(), "3 file(s) found!");
  EXPECT_EQ(lines.back(), "2 of 3 file(s) converted");
  std::vector<std::string> files(lines.begin() + 1, lines.end() - 1);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{dir / "in/c0000001.r00", dir / "in/notes.r01",
                                             dir / "in/site4/c0001143.r15"}));
  EXPECT_EQ(run.err, "");

  const auto produced = test::ListTree(dir / "out");
  EXPECT_EQ(produced, test::ListTree(golden + "/out"));
  for (const auto& file : produced) {
    EXPECT_EQ(test::ReadFileText(dir / ("out/" + file)),
              test::ReadFileText(golden + "/out/" + file))
        << file;
  }
}

TEST_F(CliTest, ExitsWithZeroWhenEveryFileWasConverted) {
  fs::remove(dir / "in/notes.r01");
  const Outcome run = RunCli({"-q", "in", "out"}, {dir.Path()});  // relative paths, quiet
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "2 file(s) found!\n2 of 2 file(s) converted\n");
  EXPECT_EQ(test::ListTree(dir / "out"), test::ListTree(golden + "/out"));
}

TEST_F(CliTest, UsageAndPathErrorsExitWithTwo) {
  const struct {
    std::vector<std::string> args;
    std::string out, err;  // a part of each
  } cases[] = {
      {{}, "", "SOURCE is required"},
      {{"--no-such-option", "a", "b"}, "", "--no-such-option"},
      {{"", "/out"}, "", "The source path is empty.\n"},
      {{"/in", ""}, "", "The destination path is empty.\n"},
      {{dir / "missing", dir / "out"}, "0 file(s) found!\n", ""},
      {{dir / "in/notes.r01", dir / "out"}, "0 file(s) found!\n", ""},
  };
  for (const auto& c : cases) {
    const Outcome run = RunCli(c.args);
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, c.out)) << run.out;
    EXPECT_TRUE(Contains(run.err, c.err)) << run.err;
  }
  EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST_F(CliTest, EmptySourceFolderIsNotAnError) {
  fs::create_directory(dir / "empty");
  const Outcome run = RunCli({dir / "empty", dir / "out"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "0 file(s) found!\n");
}

TEST_F(CliTest, ExistingOutputIsKeptWithoutATerminalAndReplacedWithOverwrite) {
  fs::remove(dir / "in/notes.r01");
  const std::string output = dir / "out/ST002_160110_235959.A10";
  test::WriteFileText(output, "old");
  const Outcome refused = RunCli({dir / "in", dir / "out"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(Contains(
      refused.err, "The filename: " + (dir / "out/") +
                       "/ST002_160110_235959.A10"
                       " already exists.\nDo you want to ovewrite the existing file every time?"))
      << refused.err;
  EXPECT_TRUE(Contains(refused.err, "--overwrite")) << refused.err;
  EXPECT_TRUE(Contains(refused.out, " of 2 file(s) converted")) << refused.out;
  EXPECT_EQ(test::ReadFileText(output), "old");

  const Outcome replaced = RunCli({"--overwrite", dir / "in", dir / "out"});
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_EQ(replaced.err, "");
  EXPECT_EQ(test::ReadFileText(output),
            test::ReadFileText(golden + "/out/ST002_160110_235959.A10"));
}

TEST(Cli, HelpAndVersion) {
  const Outcome help = RunCli({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(Contains(help.out, "SOURCE")) << help.out;
  EXPECT_TRUE(Contains(help.out, "--overwrite")) << help.out;
  const Outcome version = RunCli({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tidewell-cli " TIDEWELL_VERSION "\n");
}

TEST(CliInterrupt, FirstCtrlCStopsBetweenFiles) {
  test::TempDir dir;
  const std::string longName(150, 'n');  // a few of its lines fill the pipe
  for (int i = 0; i < 200; ++i) {
    test::WriteFileBytes(dir / ("in/" + longName + std::to_string(i) + ".r15"),
                         test::RecordFile().Station(std::to_string(i)).Samples({1, 2, 3}).Data());
  }
  Child child({dir / "in", dir / "out"});
  ASSERT_TRUE(child.WaitFor("200 file(s) found!"));
  ASSERT_TRUE(child.WaitFor(".r15"));
  child.Signal(SIGINT);
  EXPECT_EQ(child.Wait(), 1);
  const int converted = ConvertedOf(child.Text(), 200);
  ASSERT_GE(converted, 0) << child.Text();
  EXPECT_LT(converted, 200);
  EXPECT_EQ(test::ListTree(dir / "out").size(), static_cast<std::size_t>(converted));
}

TEST(CliInterrupt, ReaderGoingAwayDoesNotEndTheBatch) {
  test::TempDir dir;
  for (int i = 0; i < 300; ++i) {
    test::WriteFileBytes(dir / ("in/" + std::string(150, 'n') + std::to_string(i) + ".r15"),
                         test::RecordFile().Station(std::to_string(i)).Samples({1, 2, 3}).Data());
  }
  Child child({dir / "in", dir / "out"});
  ASSERT_TRUE(child.WaitFor("300 file(s) found!"));
  child.CloseOutput();
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(test::ListTree(dir / "out").size(), 300u);
}

// A 340 MB text file in the making, ended by the given signals.
int EndBigConversionWith(const std::vector<int>& signals) {
  test::TempDir dir;
  test::RecordFile file;
  file.Channels(1);
  auto bytes = file.Data();
  bytes.resize(128 + 3 * 20'000'000, 0x42);  // about 340 MB of text: long enough to interrupt
  test::WriteFileBytes(dir / "in/big.r15", bytes);
  Child child({dir / "in", dir / "out"});
  EXPECT_TRUE(child.WaitFor("big.r15"));
  for (const int signal : signals) {
    child.Signal(signal);
    ::usleep(20000);  // two signals sent at once may arrive as one
  }
  const int status = child.Wait();
  EXPECT_EQ(test::ListTree(dir / "out"), std::vector<std::string>{}) << "no partial file";
  return status;
}

TEST(CliInterrupt, SecondCtrlCTermOrHangupEndAtOnceAndLeaveNoPartialFile) {
  EXPECT_EQ(EndBigConversionWith({SIGINT, SIGINT}), 128 + SIGINT);
  EXPECT_EQ(EndBigConversionWith({SIGTERM}), 128 + SIGTERM);
  EXPECT_EQ(EndBigConversionWith({SIGHUP}), 128 + SIGHUP);
}

}  // namespace
}  // namespace tidewell
