// The options for large archives: --jobs, --shard, --files-from, --skip-existing, --report, --sync.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/cli/cli_runner.h"
#include "tests/support/json_line.h"
#include "tests/support/record_file.h"

namespace tidewell {
namespace {

namespace fs = std::filesystem;
using Object = std::map<std::string, test::JsonValue>;

// A tree of record files, each with an output name of its own, in a few folders.
class ArchiveTest : public ::testing::Test {
 protected:
  // File i goes to site(i % 3)/c(i).r15 with station S(i) and 1 + i % 3 channels, so file 4 is
  // site1/c4.r15 of station S4 with 2 channels. The station keeps the output names apart, and the
  // fourth sample, i, makes the bytes differ as well.
  void MakeTree(int count, const std::string& folder = "in") {
    for (int i = 0; i < count; ++i) {
      std::string station = "S";
      station += std::to_string(i);
      const auto bytes = test::RecordFile()
                             .Station(station)
                             .Channels(static_cast<std::uint8_t>(1 + i % 3))
                             .Samples({1, 2, 3, static_cast<std::uint32_t>(i), 5, 6})
                             .Data();
      const std::string relative =
          "site" + std::to_string(i % 3) + "/c" + std::to_string(i) + ".r15";
      test::WriteFileBytes(dir / (folder + "/" + relative), bytes);
      // The path is kept relative to the source folder, and its index is the file's number. Tests
      // rely on both: sources[4] is site1/c4.r15, whatever order the program finds the files in.
      sources.push_back(relative);
    }
  }

  // Every file below a folder with its bytes.
  static std::map<std::string, std::string> Contents(const std::string& root) {
    // The keys are paths relative to root, so two trees under different roots compare equal with
    // == exactly when they hold the same file names with the same bytes.
    std::map<std::string, std::string> contents;
    for (const auto& file : test::ListTree(root))
      contents[file] = test::ReadFileText(root + "/" + file);
    return contents;
  }

  // The reference: one run of one job over the whole tree.
  std::map<std::string, std::string> Reference() {
    // The result goes to a folder beside "in", not below it, so later runs over "in" don't see it.
    // Call this only once the input tree is complete, since a file added afterwards would be
    // missing from the comparison.
    const CliRun run = RunCli({"-q", "-j", "1", dir / "in", dir / "reference"});
    EXPECT_EQ(run.status, 0) << run.err;
    return Contents(dir / "reference");
  }

  static std::vector<Object> ParseReport(const std::string& text) {
    // A report cut in the middle of its last line would lack the final newline. An empty report
    // passes here, so callers check the number of objects themselves.
    EXPECT_EQ(text.empty() || text.back() == '\n', true);
    return test::ParseJsonLines(text);
  }

  static bool IsTemporary(const std::string& relative) {
    // Only the last part of the path counts: in "site9/.x" the slash is at 5 and the character at
    // 6 is tested. Without a slash the test is on the character at 0. A name that begins with a
    // dot is taken as a temporary, so test trees must not use such names for their real outputs.
    const std::size_t slash = relative.find_last_of('/');
    return relative[slash == std::string::npos ? 0 : slash + 1] == '.';
  }

  // GoogleTest builds a new fixture object for each test, so each test has a folder and a source
  // list of its own and may leave files behind for no other.
  test::TempDir dir;
  std::vector<std::string> sources;
};

TEST_F(ArchiveTest, JobsGiveTheSameOutputsAndWholeLines) {
  MakeTree(60);
  const auto reference = Reference();
  // 64 jobs are more than the 60 files, which covers workers that find nothing to do.
  for (const std::string jobs : {"2", "4", "64"}) {
    // The outputs of the round before would otherwise still stand in the destination, and the
    // comparison could pass on files this run never wrote.
    fs::remove_all(dir / "out");
    const CliRun run = RunCli({"-j", jobs, dir / "in", dir / "out"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Contents(dir / "out"), reference) << jobs;
    auto lines = Lines(run.out);
    // 62 lines are the count of files found, one line for each of the 60 files and the closing
    // count. Two lines run together, or one torn in two, would change the number.
    ASSERT_EQ(lines.size(), 62u) << run.out;
    EXPECT_EQ(lines.front(), "60 file(s) found!");
    EXPECT_EQ(lines.back(), "60 of 60 file(s) converted");
    std::vector<std::string> named(lines.begin() + 1, lines.end() - 1), expected;
    for (const auto& source : sources) expected.push_back(dir / ("in/" + source));
    // With several jobs the order of the file lines is not fixed, so both sides are sorted. Sorted
    // vectors still keep duplicates, so a file named twice fails the comparison.
    std::sort(named.begin(), named.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(named, expected) << "every file line whole, each file once";
  }
}

TEST_F(ArchiveTest, SharesTogetherConvertTheTreeOnceAndTheirReportsConcatenate) {
  MakeTree(50);
  const auto reference = Reference();
  std::size_t found = 0;
  std::string reports;
  // The three shares write into the same destination one after another and it is not cleared
  // between them, so in the end it must equal the tree that a single run gives.
  for (int k = 0; k < 3; ++k) {
    const std::string report = dir / ("report-" + std::to_string(k) + ".jsonl");
    const CliRun run = RunCli(
        {"-q", "--shard", std::to_string(k) + "/3", "--report", report, dir / "in", dir / "out"});
    EXPECT_EQ(run.status, 0) << run.err;
    const auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    // How the files are divided is left open: atoi reads the leading number of the first line, and
    // the two expectations below rebuild the whole lines from it. Only the sum over the shares has
    // to be 50.
    const int share = std::atoi(lines[0].c_str());
    EXPECT_EQ(lines[0], std::to_string(share) + " file(s) found!");
    EXPECT_EQ(lines[1],
              std::to_string(share) + " of " + std::to_string(share) + " file(s) converted");
    found += static_cast<std::size_t>(share);
    reports += test::ReadFileText(report);
  }
  EXPECT_EQ(found, 50u);
  EXPECT_EQ(Contents(dir / "out"), reference);
  // A multiset keeps a source that two shares both report. Its size of 50 shows that none is
  // missing, and the set built from it, also 50, that none comes twice.
  std::multiset<std::string> reported;
  int totals = 0;
  for (auto& object : ParseReport(reports)) {
    // Each report ends with its own totals line, so the three reports joined hold three of them
    // among the 50 file lines.
    if (object.count("totals")) {
      ++totals;
      continue;
    }
    EXPECT_EQ(object["outcome"].text, "converted");
    reported.insert(object["source"].text);
  }
  EXPECT_EQ(totals, 3);
  EXPECT_EQ(reported.size(), 50u);
  EXPECT_EQ(std::set<std::string>(reported.begin(), reported.end()).size(), 50u);
}

TEST_F(ArchiveTest, FilesFromConvertsExactlyTheListedFilesBelowTheSource) {
  MakeTree(6);
  test::WriteFileText(dir / "in/notes.txt", "x");
  test::WriteFileText(dir / "elsewhere.r01", "x");
  // Six entries, of which two are good: one relative to the source folder and one absolute. The
  // others lie outside the source folder (relative and absolute), don't exist, or have the wrong
  // kind of name. The operator / binds tighter than +, so each dir / "..." is a complete path
  // before it is joined to the list.
  const std::string list = sources[0] + "\n" + dir / ("in/" + sources[1]) + "\n" +
                           "../elsewhere.r01\n" + dir / "elsewhere.r01" + "\n" +
                           "site0/missing.r15\n" + "notes.txt\n";
  const struct {
    std::vector<std::string> args;
    std::string input;
  } ways[] = {
      {{"--files-from", dir / "list"}, ""},
      {{"--files-from", "-"}, list},
      {{"--files-from", "-", "-0"},
       [&] {
         std::string nul = list;
         std::replace(nul.begin(), nul.end(), '\n', '\0');
         return nul;
       }()},
  };
  // The first way names this file, so it has to be there before the loop starts. The other two
  // ways get the same entries on standard input, with newlines or with NUL bytes between them.
  test::WriteFileText(dir / "list", list);
  for (const auto& way : ways) {
    fs::remove_all(dir / "out");
    std::vector<std::string> args = way.args;
    args.insert(args.end(), {dir / "in", dir / "out"});
    const CliRun run = RunCli(args, {}, way.input);
    // Refused entries don't stop the batch: the two good files are found and converted, and the
    // refusals show in the exit status and on standard error.
    EXPECT_EQ(run.status, 1) << "listed files were refused";
    EXPECT_EQ(Lines(run.out).front(), "2 file(s) found!");
    EXPECT_EQ(Lines(run.out).back(), "2 of 2 file(s) converted");
    EXPECT_EQ(
        test::ListTree(dir / "out"),
        (std::vector<std::string>{"site0/S0_150327_080509.A27", "site1/S1_150327_080509.A27"}));
    // Each message begins with the path as the list gave it, so the same outside file is refused
    // once under its relative and once under its absolute name. Both notes.txt and elsewhere.r01
    // exist, so their refusals can't come from a missing file.
    for (const std::string& refused : std::vector<std::string>{
             "../elsewhere.r01: not below the source folder", dir / "elsewhere.r01: not below",
             "site0/missing.r15: No such file or directory",
             "notes.txt: not named like a record file"}) {
      EXPECT_TRUE(Contains(run.err, "tidewell-cli: " + refused)) << refused << "\n" << run.err;
    }
  }
}

TEST_F(ArchiveTest, SharesOfAListSayEachRefusedPathOnce) {
  MakeTree(4);
  test::WriteFileText(dir / "in/notes.txt", "x");
  const std::string list = sources[0] + "\n" + sources[1] + "\nnotes.txt\n../elsewhere.r01\n";
  // Both shares read the whole list, so each of them meets the two bad entries. A count of 1 for
  // each path at the end means that exactly one share spoke up for it.
  std::map<std::string, int> said;  // each refused path, by the runs that say it
  for (int k = 0; k < 2; ++k) {
    const std::string report = dir / ("report-" + std::to_string(k) + ".jsonl");
    const CliRun run = RunCli({"-q", "--shard", std::to_string(k) + "/2", "--files-from", "-",
                               "--report", report, dir / "in", dir / "out"},
                              {}, list);
    int refused = 0;
    for (auto& object : ParseReport(test::ReadFileText(report))) {
      if (object["outcome"].text != "refused") continue;
      ++refused;
      ++said[object["source"].text];
      EXPECT_TRUE(Contains(run.err, "tidewell-cli: " + object["source"].text + ": ")) << run.err;
    }
    // Standard error holds one line for each refusal in the report and nothing else, so the two
    // accounts of a run can't drift apart.
    EXPECT_EQ(static_cast<std::size_t>(refused), Lines(run.err).size()) << run.err;
    // Only a share that refused a path ends with status 1.
    EXPECT_EQ(run.status, refused > 0 ? 1 : 0) << run.err;
  }
  EXPECT_EQ(said, (std::map<std::string, int>{{"notes.txt", 1}, {"../elsewhere.r01", 1}}));
  EXPECT_EQ(test::ListTree(dir / "out").size(), 2u);
}

TEST_F(ArchiveTest, FilesFromTakesWindowsLineEndsAndRefusesALineHoldingANul) {
  MakeTree(2);
  // Signed, so that it would convert if the line were cut at its NUL.
  test::WriteFileBytes(dir / "in/notes.txt", test::RecordFile().Station("NOTES").Data());
  // The length is given because a string built from the literal alone would end at the NUL: 9
  // characters of "notes.txt", the NUL, 5 of "x.r01" and 2 for the line end make 17. The third
  // entry leaves the source folder and comes back into it, which is accepted.
  const std::string list = sources[0] + "\r\n" + std::string("notes.txt\0x.r01\r\n", 17) +
                           "../in/" + sources[1] + "\r\n";
  // One job keeps the file lines in list order, so the whole of standard output can be compared.
  // The entry "../in/site1/c1.r15" is expected there as "./in/site1/c1.r15", with the detour taken
  // out of the path.
  const CliRun run = RunCli({"-j", "1", "--files-from", "-", "in", "out"}, {dir.Path()}, list);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out, "2 file(s) found!\n./in/" + sources[0] + "\n./in/" + sources[1] +
                         "\n2 of 2 file(s) converted\n");
  // The NUL is expected as the four visible characters \x00, so the message stays one readable
  // line and shows the entry to its end.
  EXPECT_EQ(run.err,
            "tidewell-cli: notes.txt\\x00x.r01: holds a NUL byte (a NUL-separated list needs -0), "
            "not converted\n");
  EXPECT_EQ(test::ListTree(dir / "out").size(), 2u);
}

TEST_F(ArchiveTest, FilesFromRefusesAnEndlessListOrAnEntryNoPathCanBeBeforeAnything) {
  MakeTree(2);
  // PATH_MAX characters already exceed what Linux takes as a path, because that limit includes the
  // closing NUL. The suffix gives the entry the name of a record file, so its length is what
  // remains to refuse.
  const std::string tooLong = std::string(PATH_MAX, 'a') + ".r15";
  const struct {
    std::vector<std::string> args;
    std::string input, refusal;
  } cases[] = {
      // Endless: NUL bytes, never a line's end; under -0, empty entries without end.
      {{"--files-from", "/dev/zero"}, "", "line 1 is longer than a path can be"},
      {{"--files-from", "/dev/zero", "-0"}, "", "entry 1 is empty"},
      {{"--files-from", "-"},
       sources[0] + "\n\n" + tooLong + "\n" + sources[1] + "\n",
       "line 3 is longer than a path can be"},
      {{"--files-from", "-", "-0"},
       sources[0] + std::string(2, '\0') + sources[1],
       "entry 2 is empty"},
  };
  for (const auto& c : cases) {
    for (const std::string command : {"convert", "list"}) {
      std::vector<std::string> args = {command};
      args.insert(args.end(), c.args.begin(), c.args.end());
      args.push_back(dir / "in");
      if (command == "convert") args.push_back(dir / "out");
      // Far less than an endless list read whole would take.
      const CliRun run = RunCli(args, {.addressSpace = std::size_t{1} << 30}, c.input);
      // The argument after --files-from is the name the message has to repeat, here "/dev/zero" or
      // "-".
      const std::string name = c.args[1];
      EXPECT_EQ(run.status, 2) << command << " " << name << ": " << run.err;
      EXPECT_EQ(run.out, "") << command << " " << name;
      EXPECT_TRUE(run.err.starts_with("tidewell-cli: --files-from " + name + ": " + c.refusal))
          << run.err;
      EXPECT_TRUE(run.err.ends_with("; nothing is " +
                                    std::string(command == "list" ? "listed" : "converted") + "\n"))
          << run.err;
      // The good entries before the bad one must not have been converted either, so the list has
      // to be checked to its end before the destination folder is made.
      EXPECT_FALSE(fs::exists(dir / "out")) << command << " " << name;
    }
  }
}

TEST_F(ArchiveTest, ReportThatTheBatchMayWriteOrReadIsAUsageErrorBeforeAnythingIsWritten) {
  MakeTree(2);
  const std::string text = "out/site0/S0_150327_080509.A27";
  // The miniSEED cases look for other names than the text ones, because the names a report may not
  // take depend on the output format and layout chosen in the same command.
  const std::vector<std::string> mseed = {"--format", "mseed", "--sample-rate", "100"};
  const struct {
    std::vector<std::string> options;
    std::string report, reason;
  } cases[] = {
      {{}, text, "the batch may write a text file of that name"},
      {{}, "out/./site0/../site0/S0_150327_080509.A27", "the batch may write a text file"},
      // A file still to come, of a station no file here has: a later file of the batch may.
      {{}, "out/site7/AB_12_991231_235959.A31", "the batch may write a text file"},
      {mseed, "out/site1/S1_150327_080509.mseed", "the batch may write a miniSEED file"},
      {{"--format", "mseed", "--sample-rate", "100", "--layout", "sds"},
       "out/2015/XX/S0/HHZ.D/XX.S0..HHZ.D.2015.086",
       "the batch may write a day file"},
      {{}, "in/site0/c9.r15", "the batch may read a record file of that name"},
  };
  // The paths are compared by what they lead to and what their names look like, not by what
  // exists: the detour through "./site0/.." is seen through, and in/site0/c9.r15 is refused
  // although the tree has only c0 and c1. In the day file's name, 2015.086 is 27 March 2015, as 31
  // + 28 + 27 = 86.
  for (const auto& c : cases) {
    fs::remove_all(dir / "out");
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--report", c.report, "in", "out"});
    const CliRun run = RunCli(args, {dir.Path()});
    EXPECT_EQ(run.status, 2) << c.report << ": " << run.err;
    EXPECT_TRUE(
        run.err.starts_with("tidewell-cli: cannot write the report " + c.report + ": " + c.reason))
        << run.err;
    EXPECT_EQ(run.out, "") << c.report;
    EXPECT_FALSE(fs::exists(dir / "out")) << c.report;
  }
  // An output of an earlier run stays as it is; a report of another name below the destination,
  // or named so elsewhere, is written.
  ASSERT_EQ(RunCli({"-q", "in", "out"}, {dir.Path()}).status, 0);
  // The bytes are kept from a normal run, so the refused runs below can be shown to leave them
  // alone even with --overwrite.
  const std::string converted = test::ReadFileText(dir / text);
  // The link's target is relative to the folder that holds the link, so alias/ leads to out/site0.
  // The second report path therefore names the same file as the first, though it doesn't begin
  // with "out".
  fs::create_directory_symlink("out/site0", dir / "alias");
  for (const std::string& report : {text, std::string("alias/S0_150327_080509.A27")}) {
    const CliRun run = RunCli({"-q", "--overwrite", "--report", report, "in", "out"}, {dir.Path()});
    EXPECT_EQ(run.status, 2) << report << ": " << run.err;
    EXPECT_EQ(test::ReadFileText(dir / text), converted) << report;
  }
  // One report lies in the destination under a name no output has, the other has an output's name
  // but lies outside the destination. Neither can collide with the batch, so both are accepted.
  for (const std::string report : {"out/report.jsonl", "S0_150327_080509.A27"}) {
    const CliRun run = RunCli({"-q", "--overwrite", "--report", report, "in", "out"}, {dir.Path()});
    EXPECT_EQ(run.status, 0) << report << ": " << run.err;
    EXPECT_TRUE(Contains(test::ReadFileText(dir / report), "\"totals\":true")) << report;
  }
  EXPECT_EQ(test::ReadFileText(dir / text), converted);
}

TEST_F(ArchiveTest, SkipExistingResumesARunKilledHalfWay) {
  MakeTree(30);
  // A big file in the middle of the list, so that the kill finds its text half written.
  auto big = test::RecordFile().Station("BIG").Channels(1).Data();
  big.resize(128 + 3 * 20'000'000, 0x42);  // about 340 MB of text: long enough to be caught
  test::WriteFileBytes(dir / "in/site9/big.r01", big);
  // The big file stands after the first 15 entries. With one job these are finished when it
  // begins, so the kill leaves complete outputs, one temporary, and 15 files not yet begun.
  std::string list;
  for (int i = 0; i < 15; ++i) list += sources[static_cast<std::size_t>(i)] + "\n";
  list += "site9/big.r01\n";
  for (int i = 15; i < 30; ++i) list += sources[static_cast<std::size_t>(i)] + "\n";
  test::WriteFileText(dir / "list", list);
  // The reference is made from the whole tree, big file included, before the run that is killed,
  // and in a folder of its own.
  const auto reference = Reference();

  Child child({"-j", "1", "--files-from", dir / "list", dir / "in", dir / "out"});
  ASSERT_TRUE(child.WaitFor("big.r01"));
  // Killed while the big text is being written: as soon as its temporary is there.
  const std::string bigFolder = dir / "out/site9";
  // At least 500 microseconds pass in each of up to 20,000 rounds, so the wait gives up after some
  // ten seconds. The error code keeps the loop going while out/site9 doesn't exist yet: the
  // listing is then empty instead of throwing.
  for (int wait = 0; wait < 20'000; ++wait) {
    std::error_code ignored;
    bool temporary = false;
    for (const auto& entry : fs::directory_iterator(bigFolder, ignored)) {
      temporary |= entry.path().filename().string().front() == '.';
    }
    if (temporary) break;
    ::usleep(500);
  }
  // SIGKILL can't be caught, so the program gets no chance to remove its temporary. Wait must come
  // before the tree is listed, or the dying process might still change it.
  child.Signal(SIGKILL);
  child.Wait();
  const auto killed = test::ListTree(dir / "out");
  EXPECT_TRUE(std::any_of(killed.begin(), killed.end(), IsTemporary))
      << "the kill should leave the big text's temporary behind";
  // About 16 entries are expected, 15 outputs and the temporary. 30 or more would mean that the
  // run got past the big file and the kill came too late to test anything.
  EXPECT_LT(killed.size(), 30u);
  const std::string keptEarlier = dir / "out/site0/S0_150327_080509.A27";
  // The time is read before the second run. Equal bytes alone would not show whether the file was
  // kept or written again with the same text.
  const auto keptTime = fs::last_write_time(keptEarlier);

  const CliRun resumed =
      RunCli({"-q", "--skip-existing", "--report", dir / "report.jsonl", dir / "in", dir / "out"});
  EXPECT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_TRUE(Contains(resumed.out, "existing text file(s) kept")) << resumed.out;
  EXPECT_EQ(Contents(dir / "out"), reference) << "byte-exact, no temporary left";
  EXPECT_EQ(fs::last_write_time(keptEarlier), keptTime)
      << "an existing output is not written again";
  std::map<std::string, int> outcomes;
  for (auto& object : ParseReport(test::ReadFileText(dir / "report.jsonl"))) {
    if (!object.count("totals")) ++outcomes[object["outcome"].text];
  }
  // The second run takes the whole folder instead of the list: 30 small files and the big one make
  // 31. At least the 15 converted before the kill must be kept, and the split of the rest is left
  // open.
  EXPECT_EQ(outcomes["converted"] + outcomes["kept_existing"], 31);
  EXPECT_GE(outcomes["kept_existing"], 15);
}

TEST_F(ArchiveTest, ATextOfTheBatchIsNeverCountedForASecondRecordFileOfTheSameName) {
  // The same bytes are written for both record files of a case, so both have one header and ask
  // for one output name.
  const auto bytes = test::RecordFile().Samples({1, 2, 3}).Data();
  const std::string name = "ST001_150327_080509.A27";
  const struct {
    const char* what;
    std::vector<std::string> files;  // the record files, below in/, all of one header
    std::vector<std::string> options;
    bool linked;  // out/b is a link to out/a
    int runs;
  } cases[] = {
      {"resumed run", {"a.r01", "b.r01"}, {"--skip-existing", "-j", "1"}, false, 2},
      {"link in the destination, overwrite", {"a/f.r01", "b/g.r01"}, {"--overwrite"}, true, 1},
      {"link in the destination, skip", {"a/f.r01", "b/g.r01"}, {"--skip-existing"}, true, 2},
  };
  // In the first case both files lie in one folder. In the linked cases their outputs have
  // different paths, out/a and out/b, that lead to the same place, so comparing path strings would
  // not find the clash.
  for (const auto& c : cases) {
    fs::remove_all(dir / "in");
    fs::remove_all(dir / "out");
    for (const auto& file : c.files) test::WriteFileBytes(dir / ("in/" + file), bytes);
    if (c.linked) {
      fs::create_directories(dir / "out/a");
      fs::create_directory_symlink("a", dir / "out/b");
    }
    for (int run = 0; run < c.runs; ++run) {
      std::vector<std::string> args = c.options;
      for (const char* more : {"-q", "--report"}) args.push_back(more);
      args.push_back(dir / "r.jsonl");
      args.push_back(dir / "in");
      args.push_back(dir / "out");
      // Without this, a second run that wrote no report would be judged by the one the first run
      // left.
      fs::remove(dir / "r.jsonl");
      const CliRun outcome = RunCli(args);
      EXPECT_EQ(outcome.status, 1) << c.what << ", run " << run << ": " << outcome.out;
      EXPECT_TRUE(Contains(outcome.out + outcome.err, " gives the same name and is not converted"))
          << c.what << ", run " << run << ": " << outcome.out << outcome.err;
      // The folder's own order decides which of the two comes first.
      std::multiset<std::string> outcomes;
      for (auto& object : ParseReport(test::ReadFileText(dir / "r.jsonl"))) {
        if (!object.count("totals")) outcomes.insert(object["outcome"].text);
      }
      // In the second --skip-existing run the text of the first run is there, so the first file is
      // kept instead of converted. The other file is "not_written" in both runs: a text that this
      // batch has already given to one file doesn't count as its own. With --overwrite too, the
      // batch must not overwrite its own output.
      const std::string first =
          run == 0 || c.options[0] == "--overwrite" ? "converted" : "kept_existing";
      EXPECT_EQ(outcomes, (std::multiset<std::string>{first, "not_written"}))
          << c.what << ", run " << run;
    }
    // The files are counted by the end of their path, because the folder differs between the
    // cases: the destination itself in the first, a subfolder in the linked ones.
    const auto written = test::ListTree(dir / "out");
    EXPECT_EQ(std::count_if(written.begin(), written.end(),
                            [&](const std::string& file) { return file.ends_with(name); }),
              1)
        << c.what;
  }
}

// A complete hourly file and a truncated copy of it in one folder give one output name: the first
// in the batch's list has it, text and miniSEED alike, whatever the number of jobs and whichever
// is done first; every run gives the same files and the same report.
TEST_F(ArchiveTest, TheFirstListedOfTwoFilesOfOneNameHasItWhateverTheJobs) {
  const auto complete = test::RecordFile().Channels(3).VariedSamples(400000).Data();
  // The copy is the first 35035 bytes of the complete file, so both share the header and with it
  // the output name, but the short one is converted much sooner. With several jobs it can be done
  // first even when it is listed second.
  const std::vector<std::uint8_t> truncated(complete.begin(), complete.begin() + 35035);
  test::WriteFileBytes(dir / "in/site/a.r15", complete);
  test::WriteFileBytes(dir / "in/site/b.r15", truncated);
  const std::vector<std::string> mseed = {"--format", "mseed", "--sample-rate", "100"};
  for (const char* first : {"a.r15", "b.r15"}) {
    const std::string second = std::string(first) == "a.r15" ? "b.r15" : "a.r15";
    test::WriteFileText(dir / "list", "site/" + std::string(first) + "\nsite/" + second + "\n");
    for (const bool timed : {false, true}) {
      const std::string output =
          dir / (timed ? "out/site/ST001_150327_080509.mseed" : "out/site/ST001_150327_080509.A27");
      std::string firstOutput, firstReport;
      // The run with one job comes first and sets what the others are compared with. 2 and 8 jobs
      // are repeated because a race between two files may end well by chance in a single run.
      for (const char* jobs : {"1", "2", "8", "2", "8", "2", "8"}) {
        const std::string what =
            std::string(first) + " first, " + (timed ? "mseed" : "text") + ", -j " + jobs;
        fs::remove_all(dir / "out");
        std::vector<std::string> args = {"-q",         "-j",       jobs,           "--files-from",
                                         dir / "list", "--report", dir / "r.jsonl"};
        if (timed) args.insert(args.end(), mseed.begin(), mseed.end());
        args.insert(args.end(), {dir / "in", dir / "out"});
        const CliRun run = RunCli(args);
        EXPECT_EQ(run.status, 1) << what << ": " << run.err;
        const std::string report = test::ReadFileText(dir / "r.jsonl");
        const auto objects = ParseReport(report);
        ASSERT_EQ(objects.size(), 3u) << what;
        // The report follows the list and not the order of completion: object 0 is the first
        // listed file, object 1 the second and object 2 the totals.
        EXPECT_EQ(objects[0].at("outcome").text, "converted") << what;
        EXPECT_EQ(objects[1].at("outcome").text, "not_written") << what;
        if (firstOutput.empty()) {
          firstOutput = test::ReadFileText(output);
          firstReport = report;
        }
        // EXPECT_TRUE on the comparison, unlike EXPECT_EQ, doesn't print both texts when it fails,
        // and these can be over a million bytes long.
        EXPECT_TRUE(test::ReadFileText(output) == firstOutput) << what << ": the same output";
        EXPECT_EQ(report, firstReport) << what;
      }
      // The size tells which file was written: only the complete one gives more than 1,000,000
      // bytes. Both sides are booleans, so the short file's output must also stay below that when
      // b.r15 is listed first.
      EXPECT_EQ(firstOutput.size() > 1000000, std::string(first) == "a.r15")
          << "the first listed is the one written";
    }
  }
}

TEST_F(ArchiveTest, ReportHasOneLinePerFileWithItsOutcome) {
  MakeTree(3);
  const std::string oddName = "site1/caf\xe9.r02";  // Latin-1, not UTF-8
  test::WriteFileBytes(dir / ("in/" + oddName),
                       test::RecordFile().Station("ODD").Samples({7, 8, 9}).Data());
  test::WriteFileBytes(dir / "in/unsigned.r03", test::RecordFile().Signature("NOTREC1").Data());
  // An output for sources[2] is put in place before the run, so one file has the outcome
  // "kept_existing". Its text "old" is checked at the end to see that it was not replaced.
  test::WriteFileText(dir / "out/site2/S2_150327_080509.A27", "old");
  const CliRun run =
      RunCli({"-j", "3", "--skip-existing", "--report", dir / "r.jsonl", dir / "in", dir / "out"});
  EXPECT_EQ(run.status, 1) << "one file carries no signature";
  const auto objects = ParseReport(test::ReadFileText(dir / "r.jsonl"));
  ASSERT_EQ(objects.size(), 6u);
  std::map<std::string, Object> bySource;
  for (const auto& object : objects) {
    if (object.count("totals")) continue;
    std::string source = object.at("source").text;
    // A name that is not valid UTF-8 can't stand in JSON as it is, so the report adds its exact
    // bytes in base64. The map is keyed by these bytes, and the file can be looked up under its
    // real name.
    if (object.count("source_base64")) {
      ASSERT_TRUE(test::DecodeBase64(object.at("source_base64").text, source));
    }
    EXPECT_TRUE(bySource.emplace(source, object).second) << source;
  }
  const auto& last = objects.back();
  EXPECT_EQ(last.at("totals").text, "true");
  // The five files are the three of the tree, the one with the odd name and the unsigned one. They
  // split into 3 converted (S0, S1, ODD), 1 kept and 1 without a signature.
  EXPECT_EQ(last.at("files").text, "5");
  EXPECT_EQ(last.at("converted").text, "3");
  EXPECT_EQ(last.at("kept_existing").text, "1");
  EXPECT_EQ(last.at("not_record_file").text, "1");

  // The operator [] adds an empty object for a path the report doesn't have, so a missing line
  // shows up as failed expectations on empty values and not as an exception.
  const auto at = [&](const std::string& relative) -> Object& {
    return bySource[dir / ("in/" + relative)];
  };
  EXPECT_EQ(at(sources[0])["outcome"].text, "converted");
  EXPECT_EQ(at(sources[0])["output"].text, dir / "out/site0/S0_150327_080509.A27");
  EXPECT_EQ(at(sources[0])["records"].text, "6");  // six samples, one channel
  EXPECT_EQ(at(sources[0])["bytes"].text,
            std::to_string(test::ReadFileText(dir / "out/site0/S0_150327_080509.A27").size()));
  EXPECT_EQ(at(sources[2])["outcome"].text, "kept_existing");
  EXPECT_EQ(at("unsigned.r03")["outcome"].text, "not_record_file");
  EXPECT_EQ(at("unsigned.r03")["output"].text, "null");
  ASSERT_EQ(at(oddName)["outcome"].text, "converted");
  // The readable form has U+FFFD, the bytes EF BF BD, in place of the single byte E9.
  EXPECT_EQ(at(oddName)["source"].text, dir / "in/site1/caf\xef\xbf\xbd.r02");
  EXPECT_EQ(test::ReadFileText(dir / "out/site2/S2_150327_080509.A27"), "old");
}

TEST_F(ArchiveTest, ReportOnStandardOutputLeavesTheOtherLinesToStandardError) {
  MakeTree(3);
  const CliRun run = RunCli({"-j", "2", "--report", "-", "in", "out"}, {dir.Path()});
  EXPECT_EQ(run.status, 0) << run.err;
  const auto objects = ParseReport(run.out);
  ASSERT_EQ(objects.size(), 4u) << run.out;
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(objects[i].at("outcome").text, "converted");
  EXPECT_EQ(objects[3].at("totals").text, "true");
  EXPECT_EQ(objects[3].at("converted").text, "3");
  EXPECT_EQ(Lines(run.err).front(), "3 file(s) found!");
  EXPECT_EQ(Lines(run.err).back(), "3 of 3 file(s) converted");
  // The run's working folder is dir, so a program that took "-" for a file name would have left
  // the file there.
  EXPECT_FALSE(fs::exists(dir / "-"));
}

TEST_F(ArchiveTest, ReportThatCannotBeWrittenIsAUsageErrorBeforeAnythingIsConverted) {
  MakeTree(2);
  // Run as an ordinary user, for whom permissions hold, from a copy that user may start.
  const std::string program = dir / "tidewell-cli";
  // Root is not bound by permission bits, so under root the "Permission denied" cases would not
  // arise. The copy goes into dir, which the next line opens to other users for reading and
  // entering.
  fs::copy_file(TIDEWELL_CLI, program);
  ::chmod(dir.Path().c_str(), 0755);
  const std::string place = dir / "place";
  fs::create_directories(place + "/locked");
  ::chmod(place.c_str(), 0777);
  ::chmod((place + "/locked").c_str(), 0555);
  test::WriteFileText(place + "/ro.jsonl", "old");
  ::chmod((place + "/ro.jsonl").c_str(), 0444);
  ASSERT_EQ(::mkfifo((place + "/fifo.jsonl").c_str(), 0666), 0);
  // The link's target is relative, so it leads to the pipe beside it. Opening a pipe for writing
  // normally blocks until a reader comes, and there is none here, so a program that simply opened
  // the report would hang.
  fs::create_symlink("fifo.jsonl", place + "/link.jsonl");
  const struct {
    std::string report;
    std::string reason;
  } cases[] = {
      {dir / "in", "Is a directory"},
      {place + "/locked", "Is a directory"},
      {place + "/missing/r.jsonl", "No such file or directory"},
      {place + "/locked/r.jsonl", "Permission denied"},
      {place + "/ro.jsonl", "Permission denied"},
      {place + "/fifo.jsonl", "Not a regular file"},
      {place + "/link.jsonl", "Not a regular file"},
  };
  // The listing is taken after the setup and before the first run, so a temporary or an empty
  // report left by any of the cases would show in the comparison at the end.
  const std::vector<std::string> before = test::ListTree(place);
  for (const auto& c : cases) {
    // The destination is in a folder that the ordinary user may write to. If out is missing
    // afterwards, it is because the program stopped early, not because it was unable to create it.
    const CliRun run = RunCli({"--report", c.report, dir / "in", place + "/out"},
                              {.program = program, .unprivileged = true});
    EXPECT_EQ(run.status, 2) << c.report << ": " << run.err;
    EXPECT_EQ(run.err,
              "tidewell-cli: cannot write the report " + c.report + ": " + c.reason + "\n");
    EXPECT_EQ(run.out, "") << c.report;
    EXPECT_FALSE(fs::exists(place + "/out")) << c.report;
  }
  EXPECT_EQ(test::ListTree(place), before);
  EXPECT_TRUE(fs::is_fifo(place + "/fifo.jsonl"));
  // The folder is open to writing, so renaming a new file over ro.jsonl would succeed although
  // opening it for writing does not. The old text shows that the report was not put there that
  // way.
  EXPECT_EQ(test::ReadFileText(place + "/ro.jsonl"), "old");
}

TEST_F(ArchiveTest, NoAnswerWithJobsEndsWithTheRightCountAndNothingPartial) {
  MakeTree(40);
  // The three existing outputs are out/site2 for S5 and S20 and out/site0 for S6. Neither
  // --overwrite nor --skip-existing is given, and the run gets no input that could answer for
  // them.
  for (const int i : {5, 6, 20}) {
    test::WriteFileText(dir / ("out/site" + std::to_string(i % 3) + "/S" + std::to_string(i) +
                               "_150327_080509.A27"),
                        "old");
  }
  const CliRun run = RunCli({"-j", "4", "--report", dir / "r.jsonl", dir / "in", dir / "out"});
  EXPECT_EQ(run.status, 1);
  const int converted = ConvertedOf(run.out, 40);
  ASSERT_GE(converted, 0) << run.out;
  EXPECT_LT(converted, 40);
  const auto produced = test::ListTree(dir / "out");
  // The three old files still stand and are not among the converted, so the folder holds the
  // converted count plus 3.
  EXPECT_EQ(produced.size(), static_cast<std::size_t>(converted) + 3);
  EXPECT_FALSE(std::any_of(produced.begin(), produced.end(), IsTemporary));
  std::size_t lines = 0, notReached = 0;
  for (auto& object : ParseReport(test::ReadFileText(dir / "r.jsonl"))) {
    if (object.count("totals")) continue;
    ++lines;
    // The comparison is a bool and adds 1 or 0. At least one file must be left over, which shows
    // that the batch ended early and did not merely pass over the three.
    notReached += object["outcome"].text == "not_reached";
  }
  EXPECT_EQ(lines, 40u) << "the files not reached are reported too";
  EXPECT_GE(notReached, 1u);
}

TEST_F(ArchiveTest, CtrlCWithJobsFinishesFilesUnderWayAndStillWritesTheReport) {
  // Once the pipe is full the program has to wait for the test to read, so it can't finish the 200
  // files before the signal reaches it.
  const std::string longName(150, 'n');  // a few of its lines fill the pipe
  for (int i = 0; i < 200; ++i) {
    test::WriteFileBytes(dir / ("in/" + longName + std::to_string(i) + ".r15"),
                         test::RecordFile().Station(std::to_string(i)).Samples({1, 2, 3}).Data());
  }
  Child child({"-j", "2", "--report", dir / "r.jsonl", dir / "in", dir / "out"});
  ASSERT_TRUE(child.WaitFor("200 file(s) found!"));
  // The signal waits for the first file line, so that the batch is under way and not still
  // collecting its files.
  ASSERT_TRUE(child.WaitFor(".r15"));
  child.Signal(SIGINT);
  // The program has to end by itself with status 1. Dying from the signal would leave no closing
  // count and no totals line to check.
  EXPECT_EQ(child.Wait(), 1);
  const int converted = ConvertedOf(child.Text(), 200);
  ASSERT_GE(converted, 0) << child.Text();
  EXPECT_LT(converted, 200);
  const auto produced = test::ListTree(dir / "out");
  EXPECT_EQ(produced.size(), static_cast<std::size_t>(converted));
  EXPECT_FALSE(std::any_of(produced.begin(), produced.end(), IsTemporary));
  const auto objects = ParseReport(test::ReadFileText(dir / "r.jsonl"));
  ASSERT_EQ(objects.size(), 201u);
  EXPECT_EQ(objects.back().at("converted").text, std::to_string(converted));
  // Each of the 200 files is either converted or not reached, so the two numbers add up to 200,
  // and with the totals line the report has 201.
  EXPECT_EQ(objects.back().at("not_reached").text, std::to_string(200 - converted));
}

// Runs tidewell-cli with a small file system of its own mounted on `full`, which fills up; exits
// with 77 when this machine lets no test mount one.
CliRun RunOnSmallDisk(const std::vector<std::string>& args, const std::string& full,
                      const std::string& capture) {
  // The folder `capture` must already hold a subfolder "disk" and must lie outside `full`, or the
  // captured output would itself run into the full disk.
  auto argv = Argv(args);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A mount namespace of its own needs privileges. Where the first call is denied, the second
    // asks for a user namespace as well, in which an ordinary user may be allowed to mount.
    const bool privateMounts =
        ::unshare(CLONE_NEWNS) == 0 || ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0;
    // Making the mounts private first keeps the small disk from spreading to the rest of the
    // machine. The parent therefore doesn't see its contents and finds `full` as it was before.
    if (!privateMounts || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tidewell-test", full.c_str(), "tmpfs", 0, "size=256k") != 0) {
      ::_exit(77);
    }
    const int out = ::open((capture + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open((capture + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Standard input is /dev/null, so a question from the program meets the end of input at once
    // instead of waiting for the terminal.
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    // The mount lives as long as this process: the program runs as a child of it.
    const pid_t cli = ::fork();
    if (cli == 0) {
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    int raw = 0;
    ::waitpid(cli, &raw, 0);
    // What stands on the small disk is copied out before it goes away with the mount.
    const std::string copy = "cp -a '" + full + "/.' '" + capture + "/disk'";
    // The "/." makes cp take names that begin with a dot too, so a temporary left behind is copied
    // and can be found. The paths stand in single quotes and so must not contain one. The codes
    // 125, 126 and 127 tell a killed program, a failed copy and a failed start apart from the
    // program's own status.
    if (std::system(copy.c_str()) != 0) ::_exit(126);
    ::_exit(WIFEXITED(raw) ? WEXITSTATUS(raw) : 125);
  }
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, test::ReadFileText(capture + "/out"),
          test::ReadFileText(capture + "/err")};
}

TEST_F(ArchiveTest, DiskFullHalfWayWithJobsEndsWithTheRightCountAndNothingPartial) {
  for (int i = 0; i < 40; ++i) {
    std::string station = "F";
    station += std::to_string(i);
    auto bytes = test::RecordFile().Station(station).Channels(3).Data();
    // 128 + 9 * 1000 gives 9128 bytes for each file. The 40 texts come to about 1440 KB against a
    // disk of 256 KB, so it fills after a handful of files. The fill byte i makes the texts differ
    // from one another.
    bytes.resize(128 + 9 * 1000, static_cast<std::uint8_t>(i));  // about 36 KB of text
    test::WriteFileBytes(
        dir / ("in/site" + std::to_string(i % 2) + "/f" + std::to_string(i) + ".r15"), bytes);
  }
  const auto reference = Reference();
  // Both folders must exist before the call: out is where the small disk is mounted, capture/disk
  // is where cp puts its contents. The report lies directly in dir, so it can still be written
  // when the disk is full.
  fs::create_directories(dir / "out");
  fs::create_directories(dir / "capture/disk");
  const CliRun run =
      RunOnSmallDisk({"-j", "4", "--report", dir / "r.jsonl", dir / "in", dir / "out"}, dir / "out",
                     dir / "capture");
  if (run.status == 77) GTEST_SKIP() << "no small file system can be mounted here";
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(Contains(run.err, "No space left on device")) << run.err;
  const int converted = ConvertedOf(run.out, 40);
  ASSERT_GT(converted, 0) << run.out;
  EXPECT_LT(converted, 40);
  const auto onDisk = Contents(dir / "capture/disk");
  EXPECT_EQ(onDisk.size(), static_cast<std::size_t>(converted)) << "no partial file, no temporary";
  // A file under a name the reference doesn't have makes at() throw and fails the test. One that
  // was cut short differs from the full text.
  for (const auto& [file, text] : onDisk) EXPECT_EQ(text, reference.at(file)) << file;
  std::map<std::string, int> outcomes;
  for (auto& object : ParseReport(test::ReadFileText(dir / "r.jsonl"))) {
    if (!object.count("totals")) ++outcomes[object["outcome"].text];
  }
  EXPECT_EQ(outcomes["converted"], converted);
  // The operator [] gives 0 for an outcome that never occurred, so a missing one fails here as a
  // number. Besides the failed write, at least one file must be left untouched because the batch
  // stopped.
  EXPECT_GE(outcomes["write_error"], 1);
  EXPECT_GE(outcomes["not_reached"], 1);
  // A file whose temporary could not even be created on the full disk is "not_written".
  EXPECT_EQ(outcomes["converted"] + outcomes["write_error"] + outcomes["not_written"] +
                outcomes["not_reached"],
            40);
}

TEST_F(ArchiveTest, SyncWritesTheSameText) {
  MakeTree(5);
  // The reference is made without --sync, so the comparison shows that the option leaves the
  // outputs as they are.
  const auto reference = Reference();
  const CliRun run = RunCli({"-q", "--sync", dir / "in", dir / "out"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Contents(dir / "out"), reference);
}

TEST_F(ArchiveTest, ListTakesTheSameSharesAndListsAsConvert) {
  MakeTree(30);
  // The rows but for the last column, the place, which is a file's place in its own share.
  const auto rows = [](const std::string& csv) {
    auto lines = Lines(csv);
    if (!lines.empty()) lines.erase(lines.begin());  // the header row
    std::multiset<std::string> kept;
    // The row is cut at its last comma. A share numbers its own rows, so with that column the rows
    // of three shares could not equal those of the whole list.
    for (const std::string& line : lines) kept.insert(line.substr(0, line.rfind(',')));
    return kept;
  };
  const CliRun all = RunCli({"list", "--format", "csv", dir / "in"});
  ASSERT_EQ(all.status, 0) << all.err;
  std::multiset<std::string> together;
  for (int k = 0; k < 3; ++k) {
    const CliRun share =
        RunCli({"list", "--format", "csv", "--shard", std::to_string(k) + "/3", dir / "in"});
    EXPECT_EQ(share.status, 0) << share.err;
    for (const auto& row : rows(share.out)) together.insert(row);
  }
  // Both sides are multisets, so a file listed by two shares would make them differ, as would one
  // listed by none.
  EXPECT_EQ(together, rows(all.out));
  EXPECT_EQ(together.size(), 30u);

  // The list gives one good path, site1/c4.r15, and one outside the source folder. As with
  // convert, the good one is still handled and the refusal sets the status to 1.
  const CliRun listed = RunCli({"list", "--format", "csv", "--files-from", "-", dir / "in"}, {},
                               sources[4] + "\n../elsewhere.r01\n");
  EXPECT_EQ(listed.status, 1) << "a listed path was refused";
  EXPECT_EQ(rows(listed.out).size(), 1u) << listed.out;
  EXPECT_TRUE(Contains(listed.out, "c4.r15")) << listed.out;
  EXPECT_TRUE(Contains(listed.err, "../elsewhere.r01: not below the source folder")) << listed.err;
}

TEST_F(ArchiveTest, BadOptionsExitWithTwoAndWriteNothing) {
  MakeTree(2);
  const struct {
    std::vector<std::string> args;
    std::string err;  // a part of it
  } cases[] = {
      {{"-j", "0"}, "--jobs"},
      {{"--jobs", "65"}, "--jobs"},
      {{"--jobs", "0x2"}, "--jobs"},
      {{"--shard", "3/3"}, "K/N"},
      {{"--shard", "1"}, "K/N"},
      {{"--overwrite", "--skip-existing"}, "excludes"},
      {{"-0"}, "-0 applies to --files-from only"},
      {{"--files-from", dir / "no-list"}, "cannot read " + dir / "no-list"},
      {{"--report", dir / "no/such/folder/r.jsonl"}, "cannot write the report"},
  };
  // The number of jobs goes from 1 to 64 and is written in decimal, so 0, 65 and 0x2 fail. Shares
  // count from 0, so with N = 3 the last one is 2/3 and 3/3 is out of range.
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {dir / "in", dir / "out"});
    const CliRun run = RunCli(args);
    EXPECT_EQ(run.status, 2) << c.err << ": " << run.err;
    EXPECT_TRUE(Contains(run.err, c.err)) << run.err;
    // Even the cases that depend on files, a list that can't be read and a report in a missing
    // folder, must be found before the destination is created.
    EXPECT_FALSE(fs::exists(dir / "out")) << c.err;
  }
}

}  // namespace
}  // namespace tidewell
