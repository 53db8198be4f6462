// The helper programs a contributor runs by hand: the sample maker and the benchmark driver.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/cli/cli_runner.h"
#include "tests/support/record_file.h"

namespace tidewell {
namespace {

namespace fs = std::filesystem;

// Runs the sample maker once for each way of asking for help or getting the arguments wrong, all
// in one folder, and looks at that folder only after the last case.
TEST(MakeSamplesTest, HelpAndBadArgumentsMakeNothing) {
  test::TempDir dir;
  const struct {
    std::vector<std::string> args;
    int status;
    // An empty out demands that nothing was printed, by the extra check in the loop; an empty err
    // demands nothing, since an empty text is found in any other.
    std::string out, err;  // a part of each
  } cases[] = {
      {{"--help"}, 0, "usage: tidewell-make-samples FOLDER\n", ""},
      {{"-h"}, 0, "usage: tidewell-make-samples FOLDER\n", ""},
      {{}, 2, "", "usage: tidewell-make-samples FOLDER\n"},
      {{"--frobnicate"}, 2, "", "usage: tidewell-make-samples FOLDER\n"},
      {{"a", "b"}, 2, "", "usage: tidewell-make-samples FOLDER\n"},
      {{"--archive", "0", "a"}, 2, "", "usage: tidewell-make-samples FOLDER\n"},
      {{"--archive", "x", "a"}, 2, "", "usage: tidewell-make-samples FOLDER\n"},
      {{"--archive", "3"}, 2, "", "usage: tidewell-make-samples FOLDER\n"},
      {{"--campaign", "0", "3", "a"}, 2, "", "usage: tidewell-make-samples FOLDER\n"},
      {{"--campaign", "2", "x", "a"}, 2, "", "usage: tidewell-make-samples FOLDER\n"},
      {{"missing/samples"},
       1,
       "",
       "tidewell-make-samples: cannot make missing/samples: no folder missing to make it in\n"},
      {{"file"}, 1, "", "tidewell-make-samples: file is not a folder\n"},
  };
  // The last case needs a plain file where the maker expects a folder.
  test::WriteFileText(dir / "file", "");
  for (const auto& c : cases) {
    // Relative names such as "a" and "missing/samples" resolve against workingDir, so files made
    // by mistake would turn up in the final listing.
    const CliRun run = RunCli(c.args, {.workingDir = dir.Path(), .program = TIDEWELL_MAKE_SAMPLES});
    EXPECT_EQ(run.status, c.status) << c.args.size();
    EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    if (c.out.empty()) {
      EXPECT_EQ(run.out, "");
    }
  }
  EXPECT_EQ(test::ListTree(dir.Path()), std::vector<std::string>{"file"}) << "nothing made";
}

// Makes an archive of 120 files, converts it, and compares the number of files on both sides.
TEST(MakeSamplesTest, ArchiveGivesEveryFileAnOutputOfItsOwn) {
  test::TempDir dir;
  const CliRun made =
      RunCli({"--archive", "120", dir / "archive"}, {.program = TIDEWELL_MAKE_SAMPLES});
  // The conversion below needs the archive, so a failed maker ends the test here with its own
  // message.
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(test::ListTree(dir / "archive").size(), 120u);
  const CliRun run = RunCli({"-q", dir / "archive", dir / "out"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "120 file(s) found!\n120 of 120 file(s) converted\n");
  // Two inputs sharing an output name would leave fewer than 120 files here, even with all 120
  // reported as converted.
  EXPECT_EQ(test::ListTree(dir / "out").size(), 120u);
}

TEST(MakeSamplesTest, ACampaignCrossesMidnightAtEveryStationButTheFirst) {
  test::TempDir dir;
  const CliRun made =
      RunCli({"--campaign", "3", "8", dir / "campaign"}, {.program = TIDEWELL_MAKE_SAMPLES});
  ASSERT_EQ(made.status, 0) << made.err;
  // The two numbers given to --campaign multiply: 3 times 8 makes 24 files.
  EXPECT_EQ(test::ListTree(dir / "campaign").size(), 24u);
  const CliRun run = RunCli({"-q", "--format", "mseed", "--sample-rate", "100", "--layout", "sds",
                             dir / "campaign", dir / "sds"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Three channels of two days for each station but the first, whose files end at midnight.
  std::size_t dayFiles = 0;
  for (const std::string& file : test::ListTree(dir / "sds")) {
    // Adds 1 for a path without "/." in it, so files in a subfolder whose name begins with a dot
    // are left out of the count.
    dayFiles += file.find("/.") == std::string::npos;
  }
  EXPECT_EQ(dayFiles, 3u * 2 * 3);
}

TEST(MakeSamplesTest, MakesTheSampleTree) {
  test::TempDir dir;
  const CliRun run = RunCli({dir / "samples"}, {.program = TIDEWELL_MAKE_SAMPLES});
  EXPECT_EQ(run.status, 0) << run.err;
  // Only the number of files is checked: a sample added or dropped fails here, while changed
  // contents do not.
  EXPECT_EQ(test::ListTree(dir / "samples").size(), 7u);
}

// Asked-for help goes to standard output with status 0; an unknown option puts the usage on
// standard error with status 2, so a calling script can tell the two apart.
TEST(BenchTest, HelpEndsWithZero) {
  const CliRun help = RunCli({"--help"}, {.program = TIDEWELL_BENCH});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: tidewell-bench --cli PATH"), std::string::npos) << help.out;
  const CliRun wrong = RunCli({"--frobnicate"}, {.program = TIDEWELL_BENCH});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_NE(wrong.err.find("usage: tidewell-bench"), std::string::npos) << wrong.err;
}

}  // namespace
}  // namespace tidewell
