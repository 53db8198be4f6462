// convert --format mseed: the options, the mirror layout and what a file that gives no miniSEED
// does to the batch.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/cli/cli_runner.h"
#include "tests/support/json_line.h"
#include "tests/support/mseed_reader.h"
#include "tests/support/record_file.h"

namespace tidewell {
namespace {

namespace fs = std::filesystem;

using Object = std::map<std::string, test::JsonValue>;

std::vector<Object> ParseReport(const std::string& text) {
  return test::ParseJsonLines(text);
}

// GoogleTest builds a new fixture object for each test, so a test can delete or add files under
// its own dir / "in" without touching the golden tree or another test.
class MseedCliTest : public ::testing::Test {
 protected:
  // The body runs after the default initializers of golden and dir, so both are ready for the
  // copy.
  MseedCliTest() { fs::copy(golden + "/in", dir / "in", fs::copy_options::recursive); }

  // TIDEWELL_DATA has to expand to a string literal, because it is joined to "/golden" by literal
  // concatenation.
  const std::string golden = TIDEWELL_DATA "/golden";
  test::TempDir dir;
};

TEST_F(MseedCliTest, GoldenTreeGivesItsMiniSeedByteForByte) {
  const CliRun run = RunCli({"-q", "--format", "mseed", "--sample-rate", "100", "--record-length",
                             "512", dir / "in", dir / "out"});
  // One file that cannot be converted is enough for status 1, even though the other two are
  // written.
  EXPECT_EQ(run.status, 1) << "notes.r01 carries no signature";
  EXPECT_EQ(run.out, "3 file(s) found!\n2 of 3 file(s) converted\n");
  const auto produced = test::ListTree(dir / "out");
  // The comparison depends on order: in byte order the upper-case "ST002" sorts before the
  // lower-case "site4".
  EXPECT_EQ(produced, (std::vector<std::string>{"ST002_160110_235959.mseed",
                                                "site4/ST001_150327_080509.mseed"}));
  EXPECT_EQ(produced, test::ListTree(golden + "/mseed"));
  for (const auto& file : produced) {
    // EXPECT_TRUE on the comparison prints the file name on a mismatch, where EXPECT_EQ would dump
    // the binary contents of both files.
    EXPECT_TRUE(test::ReadFileText(dir / ("out/" + file)) ==
                test::ReadFileText(golden + "/mseed/" + file))
        << file;
  }
  // Reading the samples back checks the content itself, so golden files regenerated with wrong
  // values would still fail here.
  const auto traces = test::ReadTraces(test::ReadFileText(dir / "out/ST002_160110_235959.mseed"));
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0].samples, (std::vector<std::int32_t>{1, 11259375}));
  // Two whole records and eight bytes of a third: the third is left out.
  const auto site =
      test::ReadTraces(test::ReadFileText(dir / "out/site4/ST001_150327_080509.mseed"));
  // ASSERT stops the test before site[2] could index past the end. site[1] is not looked at here,
  // but the byte comparison above covers it.
  ASSERT_EQ(site.size(), 3u);
  EXPECT_EQ(site[0].samples, (std::vector<std::int32_t>{12345, 1}));
  EXPECT_EQ(site[2].samples, (std::vector<std::int32_t>{0, 1000000}));
}

TEST_F(MseedCliTest, TheReportSaysWhereALastRecordWasCutShortInEitherFormat) {
  for (const bool mseed : {false, true}) {
    std::vector<std::string> args = {"-q", "--report", dir / "r.jsonl"};
    if (mseed) args.insert(args.end(), {"--format", "mseed", "--sample-rate", "100"});
    // Each format gets an output folder of its own, so the second run meets nothing that the first
    // one wrote.
    args.insert(args.end(), {dir / "in", dir / (mseed ? "mseed" : "text")});
    // The status is left unchecked, since notes.r01 makes a run over this tree fail in any case;
    // the report is what counts here.
    RunCli(args);
    std::map<std::string, std::string> cutShort;
    // The reference is not const because operator[] of std::map is a non-const member: it inserts
    // an empty value for a missing key.
    for (auto& object : ParseReport(test::ReadFileText(dir / "r.jsonl"))) {
      if (object.count("totals") != 0) continue;
      const std::string source = fs::path(object["source"].text).filename().string();
      // "-" stands for a missing key, so the test tells "no cut_short_bytes at all" from a count
      // of 0. A file that was not cut short, or not converted, must leave the key out.
      cutShort[source] = object.count("cut_short_bytes") ? object["cut_short_bytes"].text : "-";
    }
    // site4's file has two records and eight bytes of a third.
    EXPECT_EQ(cutShort, (std::map<std::string, std::string>{
                            {"c0000001.r00", "-"}, {"c0001143.r15", "8"}, {"notes.r01", "-"}}))
        << (mseed ? "mseed" : "text");
  }
}

TEST_F(MseedCliTest, BadMiniSeedOptionsAreUsageErrorsBeforeAnythingIsWritten) {
  const std::vector<std::string> mseed = {"--format", "mseed", "--sample-rate", "100"};
  // Puts a complete, valid set of miniSEED options in front, so that the option under test is the
  // one thing left to complain about.
  const auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), mseed.begin(), mseed.end());
    return more;
  };
  // err is a piece of the message, not all of it; some cases include the offending value to pin
  // that it is echoed. "1e3" and "inf" are numbers to strtod, so the rate check has to be stricter
  // than a plain parse. "hhz,HHZ" must be refused as HHZ twice, which means codes are compared
  // after the change to upper case.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--format", "mseed"}, "--format mseed needs --sample-rate HZ"},
      {{"--format", "xml"}, "--format must be text, mseed or sds: xml"},
      {{"--format", "sds"}, "--format sds needs --sample-rate HZ"},
      {{"--sample-rate", "100"}, "apply to --format mseed or sds only"},
      {{"--format", "text", "--layout", "sds"}, "apply to --format mseed or sds only"},
      {{"--format", "mseed", "--sample-rate", "0"}, "--sample-rate must be a positive number"},
      {{"--format", "mseed", "--sample-rate", "0.0"}, "--sample-rate must be a positive number"},
      {{"--format", "mseed", "--sample-rate", "-5"}, "--sample-rate must be a positive number"},
      {{"--format", "mseed", "--sample-rate", "abc"}, "--sample-rate must be a positive number"},
      {{"--format", "mseed", "--sample-rate", "1e3"}, "--sample-rate must be a positive number"},
      {{"--format", "mseed", "--sample-rate", "inf"}, "--sample-rate must be a positive number"},
      {{"--format", "mseed", "--sample-rate", "1.2.3"}, "--sample-rate must be a positive number"},
      {{"--format", "mseed", "--sample-rate", ""}, "--sample-rate must be a positive number"},
      {with({"--network", "ABC"}), "--network must be 1 or 2 ASCII letters or digits: ABC"},
      {with({"--network", ""}), "--network must be 1 or 2 ASCII letters or digits: "},
      {with({"--network", "A-"}), "--network must be"},
      {with({"--location", "ABC"}), "--location must be empty or 1 or 2"},
      {with({"--location", "0 "}), "--location must be empty or 1 or 2"},
      {with({"--channels", "HHZ,HH-"}), "--channels must be codes of 1 to 3"},
      {with({"--channels", "HHZE"}), "--channels must be codes of 1 to 3"},
      {with({"--channels", "HHZ,,HHE"}), "--channels must be codes of 1 to 3"},
      {with({"--channels", "A,B,C,D"}), "--channels takes at most three codes"},
      {with({"--channels", "HHZ,HHZ,HHE"}),
       "--channels gives HHZ twice; each channel needs a code of its own: HHZ,HHZ,HHE"},
      {with({"--layout", "sds", "--channels", "hhz,HHZ"}), "--channels gives HHZ twice"},
      {with({"--record-length", "1024"}), "--record-length must be 512 or 4096: 1024"},
      {with({"--layout", "tree"}), "--layout must be mirror or sds: tree"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    // The input folder exists and holds convertible files, so it is the options that keep the
    // output from appearing.
    args.push_back(dir / "in");
    args.push_back(dir / "out");
    const CliRun run = RunCli(args);
    // Status 2 marks a usage error, as distinct from the 1 that a batch with failed files gives.
    EXPECT_EQ(run.status, 2) << c.err << ": " << run.err;
    EXPECT_TRUE(Contains(run.err, c.err)) << run.err;
    // Even the "file(s) found" line is absent, so the options are refused before the scan is
    // announced.
    EXPECT_EQ(run.out, "") << c.err;
  }
  // One check after the loop covers all the cases: they share this output folder and nothing
  // removes it in between.
  EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST_F(MseedCliTest, AFileWithoutAValidTimeIsToldAndReportedAndTheBatchGoesOn) {
  // With notes.r01 gone, the file added next is the sole reason for status 1 and for the one
  // message expected.
  fs::remove(dir / "in/notes.r01");
  // The stamp reads as year, month, day and time, so 150431 is 31 April 2015: well-formed digits
  // for a day that does not exist.
  test::WriteFileBytes(dir / "in/bad/c.r01",
                       test::RecordFile().Stamps("150431080509").Samples({1, 2, 3}).Data());
  const std::string report = dir / "report.jsonl";
  const CliRun run = RunCli({"-q", "-j", "1", "--format", "mseed", "--sample-rate", "100",
                             "--report", report, dir / "in", dir / "out"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "3 file(s) found!\n2 of 3 file(s) converted\n");
  // The whole of stderr is compared, so an additional message about either good file would fail
  // the test too.
  EXPECT_EQ(run.err, "tidewell-cli: " + (dir / "in/bad/c.r01") +
                         " is not converted: its stamps 150431_080509 are no valid time (day 31 "
                         "of April 2015).\n");
  EXPECT_EQ(
      test::ListTree(dir / "out"),
      (std::vector<std::string>{"ST002_160110_235959.mseed", "site4/ST001_150327_080509.mseed"}));
  std::map<std::string, std::string> outcomes;
  for (auto& object : ParseReport(test::ReadFileText(report))) {
    if (object.count("totals")) {
      EXPECT_EQ(object["invalid_time"].text, "1");
      EXPECT_EQ(object["converted"].text, "2");
    } else {
      outcomes[object["source"].text] = object["outcome"].text;
    }
  }
  // A source missing from the report gives an empty string here, which fails the comparison.
  EXPECT_EQ(outcomes[dir / "in/bad/c.r01"], "invalid_time");
  EXPECT_EQ(outcomes[dir / "in/c0000001.r00"], "converted");
}

TEST_F(MseedCliTest, AnExistingMiniSeedFileIsAskedAboutAsATextIs) {
  // notes.r01 would give status 1 by itself; without it, the refusal below and the later status 0
  // both depend on the existing file alone.
  fs::remove(dir / "in/notes.r01");
  const std::string output = dir / "out/ST002_160110_235959.mseed";
  test::WriteFileText(output, "old");
  const std::vector<std::string> args = {"-q", "--format", "mseed", "--sample-rate", "100"};
  std::vector<std::string> kept = args;
  kept.insert(kept.end(), {dir / "in", dir / "out"});
  const CliRun refused = RunCli(kept);
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(Contains(refused.err, "/ST002_160110_235959.mseed already exists.")) << refused.err;
  EXPECT_EQ(test::ReadFileText(output), "old");

  std::vector<std::string> replaced = args;
  // The record length is given here because the result is compared with the golden file, which
  // matches a run with 512. The refused run above is compared with "old" only and does not need
  // it.
  replaced.insert(replaced.end(),
                  {"--overwrite", "--record-length", "512", dir / "in", dir / "out"});
  const CliRun run = RunCli(replaced);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(test::ReadFileText(output) ==
              test::ReadFileText(golden + "/mseed/ST002_160110_235959.mseed"));
}

TEST_F(MseedCliTest, SdsLayoutGathersADaysFilesIntoOneDayFileWithJobsAndReruns) {
  // 40 record files of one station, a second of 100 Hz each, one after the other from
  // 23:59:40, in folders of their own: the last 20 fall on the next day.
  test::TempDir tree;
  // Index 0 is 10 January and index 1 is 11 January. Files are made in time order, so appending
  // gives the order each day file must hold.
  std::vector<std::int32_t> expected[2];
  for (int i = 0; i < 40; ++i) {
    char stamps[16];
    // For example, i = 5 gives 160110235945, i = 19 gives 160110235959 and i = 20 gives
    // 160111000000. Twelve digits and the terminator fit in the 16 bytes.
    std::snprintf(stamps, sizeof stamps, "16011%d%02d%02d%02d", i < 20 ? 0 : 1, i < 20 ? 23 : 0,
                  i < 20 ? 59 : 0, i < 20 ? 40 + i : i - 20);
    test::RecordFile file;
    file.Station("ST009").Stamps(stamps).Channels(1);
    for (int k = 0; k < 100; ++k) {
      // Values are unique across the files, as k stays below 1000: file 3, sample 7 is 3007. A
      // lost, repeated or misplaced sample therefore shows up in the comparison.
      const auto sample = static_cast<std::uint32_t>(i * 1000 + k);
      file.Samples({sample});
      expected[i < 20 ? 0 : 1].push_back(static_cast<std::int32_t>(sample));
    }
    // The folder is i % 7, so d0 holds files 0, 7, 14, 21, 28 and 35, from both days. Going
    // through the tree folder by folder is thus not going through time, and the day files must
    // still come out in order.
    test::WriteFileBytes(
        tree / ("in/d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".r01"), file.Data());
  }
  // The job count has to stay the third element, because the rerun below replaces again[2].
  const std::vector<std::string> args = {
      "-q", "-j", "2", "--format", "mseed", "--sample-rate", "100", "--layout", "sds"};
  std::vector<std::string> run = args;
  run.insert(run.end(), {"--report", tree / "report.jsonl", tree / "in", tree / "out"});
  const CliRun first = RunCli(run);
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "40 file(s) found!\n40 of 40 file(s) converted\n");
  // 010 and 011 are days of the year. With no --network the code is XX, and with no --location
  // nothing stands between the two dots.
  const std::vector<std::string> days = {"2016/XX/ST009/HHZ.D/XX.ST009..HHZ.D.2016.010",
                                         "2016/XX/ST009/HHZ.D/XX.ST009..HHZ.D.2016.011"};
  EXPECT_EQ(test::ListTree(tree / "out"), days);
  std::string written[2];
  for (std::size_t day = 0; day < 2; ++day) {
    written[day] = test::ReadFileText(tree / ("out/" + days[day]));
    const auto traces = test::ReadTraces(written[day]);
    // Twenty files of one second each must join without a gap into one trace of 2000 samples.
    ASSERT_EQ(traces.size(), 1u) << days[day];
    EXPECT_EQ(traces[0].samples, expected[day]) << days[day];
  }
  std::size_t named = 0;
  for (auto& object : ParseReport(test::ReadFileText(tree / "report.jsonl"))) {
    if (object.count("totals")) continue;
    // No file here crosses midnight, so each source names exactly one day file, and "output"
    // repeats that one.
    EXPECT_EQ(object["outputs"].items.size(), 1u);
    EXPECT_EQ(object["output"].text, object["outputs"].items.at(0));
    // Adds 1 for each source that went to the second day, which must come to the 20 files from i =
    // 20 on.
    named += object["outputs"].items.at(0) == tree / ("out/" + days[1]);
  }
  EXPECT_EQ(named, 20u);

  // A rerun, here with one job, leaves the day files as they were.
  std::vector<std::string> again = args;
  again[2] = "1";
  again.insert(again.end(), {tree / "in", tree / "out"});
  // There is no --overwrite here: samples equal to those already in the day file are accepted, not
  // refused as an existing output.
  const CliRun second = RunCli(again);
  EXPECT_EQ(second.status, 0) << second.err;
  for (std::size_t day = 0; day < 2; ++day) {
    EXPECT_TRUE(test::ReadFileText(tree / ("out/" + days[day])) == written[day]) << days[day];
  }

  // A record file with other samples at a time already there is refused, and named.
  test::RecordFile clash;
  // 1100 samples at 100 Hz last 11 seconds, so this file runs from 23:59:50 across midnight into
  // the second day. Its first sample, 7, already differs from the 10000 that file i = 10 put at
  // that time, and that is the time the message names.
  clash.Station("ST009").Stamps("160110235950").Channels(1);
  for (int k = 0; k < 1100; ++k) clash.Samples({7});
  test::WriteFileBytes(tree / "clash/c.r01", clash.Data());
  std::vector<std::string> conflicting = args;
  conflicting.insert(conflicting.end(), {tree / "clash", tree / "out"});
  const CliRun refused = RunCli(conflicting);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "tidewell-cli: " + (tree / "clash/c.r01") +
                             " is not converted: its sample of HHZ at 2016-01-10T23:59:50Z "
                             "differs from the one in " +
                             (tree / ("out/" + days[0])) + ".\n");
  // A refused file must leave the first day's archive byte for byte as it was.
  EXPECT_TRUE(test::ReadFileText(tree / ("out/" + days[0])) == written[0]);
}

TEST_F(MseedCliTest, CodesAreWrittenUpperCaseSoStationsThatDifferInCaseAreOne) {
  // Stations "abc" and "ABC", an hour apart on one day.
  test::TempDir tree;
  const std::string stations[] = {"abc", "ABC"};
  std::vector<std::int32_t> expected;
  for (int i = 0; i < 2; ++i) {
    test::RecordFile file;
    file.Station(stations[i]).Stamps(i == 0 ? "160110100000" : "160110110000").Channels(1);
    for (int k = 0; k < 100; ++k) {
      file.Samples({static_cast<std::uint32_t>(i * 1000 + k)});
      // "abc" comes first in time, so the merged day file must hold 0 to 99 and then 1000 to 1099.
      expected.push_back(i * 1000 + k);
    }
    test::WriteFileBytes(tree / ("in/" + stations[i] + ".r01"), file.Data());
  }
  // The codes are given in lower case on purpose: the path and the headers checked below must show
  // them in upper case.
  const std::vector<std::string> codes = {"--format",   "mseed", "--sample-rate", "100",
                                          "--network",  "ab",    "--location",    "0a",
                                          "--channels", "hhz"};
  std::vector<std::string> sds = codes;
  sds.insert(sds.end(), {"-q", "--layout", "sds", tree / "in", tree / "sds"});
  const CliRun archived = RunCli(sds);
  EXPECT_EQ(archived.status, 0) << archived.err;
  const std::string day = "2016/AB/ABC/HHZ.D/AB.ABC.0A.HHZ.D.2016.010";
  // A single day file proves that both stations were merged; two would mean that case still told
  // them apart.
  EXPECT_EQ(test::ListTree(tree / "sds"), std::vector<std::string>{day});
  const auto traces = test::ReadTraces(test::ReadFileText(tree / ("sds/" + day)));
  std::vector<std::int32_t> held;
  // The hour between the two files is a gap, so the samples are joined over however many traces
  // the reader returns, and only their order and values are checked.
  for (const auto& trace : traces)
    held.insert(held.end(), trace.samples.begin(), trace.samples.end());
  EXPECT_EQ(held, expected);

  // The mirror layout names its files by the station's text, and writes the codes upper case.
  std::vector<std::string> mirror = codes;
  mirror.insert(mirror.end(), {"-q", tree / "in", tree / "mirror"});
  const CliRun mirrored = RunCli(mirror);
  EXPECT_EQ(mirrored.status, 0) << mirrored.err;
  for (const std::string& station : stations) {
    // The file name keeps the station as written, such as abc_160110_100000.mseed, while the codes
    // compared below come from inside the file.
    const auto written = test::ReadTraces(
        test::ReadFileText(tree / ("mirror/" + station + "_160110_" +
                                   (station == "abc" ? "100000" : "110000") + ".mseed")));
    ASSERT_EQ(written.size(), 1u) << station;
    EXPECT_EQ(written[0].network + "." + written[0].station + "." + written[0].location + "." +
                  written[0].channel,
              "AB.ABC.0A.HHZ")
        << station;
  }
}

}  // namespace
}  // namespace tidewell
