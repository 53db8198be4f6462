// convert --format mseed: the options, the mirror layout and what a file that gives no miniSEED
// does to the batch.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/system.h"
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

class MseedCliTest : public ::testing::Test {
 protected:
  MseedCliTest() { fs::copy(golden + "/in", dir / "in", fs::copy_options::recursive); }

  const std::string golden = TIDEWELL_DATA "/golden";
  test::TempDir dir;
};

TEST_F(MseedCliTest, GoldenTreeGivesItsMiniSeedByteForByte) {
  const CliRun run = RunCli({"-q", "--format", "mseed", "--sample-rate", "100", "--record-length",
                             "512", dir / "in", dir / "out"});
  EXPECT_EQ(run.status, 1) << "notes.r01 carries no signature";
  EXPECT_EQ(run.out, "3 file(s) found!\n2 of 3 file(s) converted\n");
  const auto produced = test::ListTree(dir / "out");
  EXPECT_EQ(produced, (std::vector<std::string>{"ST002_160110_235959.mseed",
                                                "site4/ST001_150327_080509.mseed"}));
  EXPECT_EQ(produced, test::ListTree(golden + "/mseed"));
  for (const auto& file : produced) {
    EXPECT_TRUE(test::ReadFileText(dir / ("out/" + file)) ==
                test::ReadFileText(golden + "/mseed/" + file))
        << file;
  }
  const auto traces = test::ReadTraces(test::ReadFileText(dir / "out/ST002_160110_235959.mseed"));
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0].samples, (std::vector<std::int32_t>{1, 11259375}));
  // Two whole records and eight bytes of a third: the third is left out.
  const auto site =
      test::ReadTraces(test::ReadFileText(dir / "out/site4/ST001_150327_080509.mseed"));
  ASSERT_EQ(site.size(), 3u);
  EXPECT_EQ(site[0].samples, (std::vector<std::int32_t>{12345, 1}));
  EXPECT_EQ(site[2].samples, (std::vector<std::int32_t>{0, 1000000}));
}

TEST_F(MseedCliTest, TheReportSaysWhereALastRecordWasCutShortInEitherFormat) {
  for (const bool mseed : {false, true}) {
    std::vector<std::string> args = {"-q", "--report", dir / "r.jsonl"};
    if (mseed) args.insert(args.end(), {"--format", "mseed", "--sample-rate", "100"});
    args.insert(args.end(), {dir / "in", dir / (mseed ? "mseed" : "text")});
    RunCli(args);
    std::map<std::string, std::string> cutShort;
    for (auto& object : ParseReport(test::ReadFileText(dir / "r.jsonl"))) {
      if (object.count("totals") != 0) continue;
      const std::string source = fs::path(object["source"].text).filename().string();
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
  const auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), mseed.begin(), mseed.end());
    return more;
  };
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
    args.push_back(dir / "in");
    args.push_back(dir / "out");
    const CliRun run = RunCli(args);
    EXPECT_EQ(run.status, 2) << c.err << ": " << run.err;
    EXPECT_TRUE(Contains(run.err, c.err)) << run.err;
    EXPECT_EQ(run.out, "") << c.err;
  }
  EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST_F(MseedCliTest, AFileWithoutAValidTimeIsToldAndReportedAndTheBatchGoesOn) {
  fs::remove(dir / "in/notes.r01");
  test::WriteFileBytes(dir / "in/bad/c.r01",
                       test::RecordFile().Stamps("150431080509").Samples({1, 2, 3}).Data());
  const std::string report = dir / "report.jsonl";
  const CliRun run = RunCli({"-q", "-j", "1", "--format", "mseed", "--sample-rate", "100",
                             "--report", report, dir / "in", dir / "out"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "3 file(s) found!\n2 of 3 file(s) converted\n");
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
  EXPECT_EQ(outcomes[dir / "in/bad/c.r01"], "invalid_time");
  EXPECT_EQ(outcomes[dir / "in/c0000001.r00"], "converted");
}

TEST_F(MseedCliTest, AnExistingMiniSeedFileIsAskedAboutAsATextIs) {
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
  std::vector<std::int32_t> expected[2];
  for (int i = 0; i < 40; ++i) {
    char stamps[16];
    std::snprintf(stamps, sizeof stamps, "16011%d%02d%02d%02d", i < 20 ? 0 : 1, i < 20 ? 23 : 0,
                  i < 20 ? 59 : 0, i < 20 ? 40 + i : i - 20);
    test::RecordFile file;
    file.Station("ST009").Stamps(stamps).Channels(1);
    for (int k = 0; k < 100; ++k) {
      const auto sample = static_cast<std::uint32_t>(i * 1000 + k);
      file.Samples({sample});
      expected[i < 20 ? 0 : 1].push_back(static_cast<std::int32_t>(sample));
    }
    test::WriteFileBytes(
        tree / ("in/d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".r01"), file.Data());
  }
  const std::vector<std::string> args = {
      "-q", "-j", "2", "--format", "mseed", "--sample-rate", "100", "--layout", "sds"};
  std::vector<std::string> run = args;
  run.insert(run.end(), {"--report", tree / "report.jsonl", tree / "in", tree / "out"});
  const CliRun first = RunCli(run);
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "40 file(s) found!\n40 of 40 file(s) converted\n");
  const std::vector<std::string> days = {"2016/XX/ST009/HHZ.D/XX.ST009..HHZ.D.2016.010",
                                         "2016/XX/ST009/HHZ.D/XX.ST009..HHZ.D.2016.011"};
  // Each beside its lock file, which stays.
  EXPECT_EQ(test::ListTree(tree / "out"),
            (std::vector<std::string>{"2016/XX/ST009/HHZ.D/.XX.ST009..HHZ.D.2016.010.lock",
                                      "2016/XX/ST009/HHZ.D/.XX.ST009..HHZ.D.2016.011.lock", days[0],
                                      days[1]}));
  std::string written[2];
  for (std::size_t day = 0; day < 2; ++day) {
    written[day] = test::ReadFileText(tree / ("out/" + days[day]));
    const auto traces = test::ReadTraces(written[day]);
    ASSERT_EQ(traces.size(), 1u) << days[day];
    EXPECT_EQ(traces[0].samples, expected[day]) << days[day];
  }
  std::size_t named = 0;
  for (auto& object : ParseReport(test::ReadFileText(tree / "report.jsonl"))) {
    if (object.count("totals")) continue;
    EXPECT_EQ(object["outputs"].items.size(), 1u);
    EXPECT_EQ(object["output"].text, object["outputs"].items.at(0));
    named += object["outputs"].items.at(0) == tree / ("out/" + days[1]);
  }
  EXPECT_EQ(named, 20u);

  // A rerun, here with one job, leaves the day files as they were.
  std::vector<std::string> again = args;
  again[2] = "1";
  again.insert(again.end(), {tree / "in", tree / "out"});
  const CliRun second = RunCli(again);
  EXPECT_EQ(second.status, 0) << second.err;
  for (std::size_t day = 0; day < 2; ++day) {
    EXPECT_TRUE(test::ReadFileText(tree / ("out/" + days[day])) == written[day]) << days[day];
  }

  // A record file with other samples at a time already there is refused, and named.
  test::RecordFile clash;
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
      expected.push_back(i * 1000 + k);
    }
    test::WriteFileBytes(tree / ("in/" + stations[i] + ".r01"), file.Data());
  }
  const std::vector<std::string> codes = {"--format",   "mseed", "--sample-rate", "100",
                                          "--network",  "ab",    "--location",    "0a",
                                          "--channels", "hhz"};
  std::vector<std::string> sds = codes;
  sds.insert(sds.end(), {"-q", "--layout", "sds", tree / "in", tree / "sds"});
  const CliRun archived = RunCli(sds);
  EXPECT_EQ(archived.status, 0) << archived.err;
  const std::string day = "2016/AB/ABC/HHZ.D/AB.ABC.0A.HHZ.D.2016.010";
  EXPECT_EQ(test::ListTree(tree / "sds"),
            (std::vector<std::string>{"2016/AB/ABC/HHZ.D/.AB.ABC.0A.HHZ.D.2016.010.lock", day}));
  const auto traces = test::ReadTraces(test::ReadFileText(tree / ("sds/" + day)));
  std::vector<std::int32_t> held;
  for (const auto& trace : traces)
    held.insert(held.end(), trace.samples.begin(), trace.samples.end());
  EXPECT_EQ(held, expected);

  // The mirror layout names its files by the station's text, and writes the codes upper case.
  std::vector<std::string> mirror = codes;
  mirror.insert(mirror.end(), {"-q", tree / "in", tree / "mirror"});
  const CliRun mirrored = RunCli(mirror);
  EXPECT_EQ(mirrored.status, 0) << mirrored.err;
  for (const std::string& station : stations) {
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

// The samples of a day file, trace after trace.
std::vector<std::int32_t> DaySamples(const std::string& dayFile) {
  std::vector<std::int32_t> all;
  for (const auto& trace : test::ReadTraces(test::ReadFileText(dayFile))) {
    all.insert(all.end(), trace.samples.begin(), trace.samples.end());
  }
  return all;
}

TEST_F(MseedCliTest, SharesOfAnArchiveGoByStationInConvertAndInList) {
  // Five stations' texts ("st2" and "ST2" being one station), three hourly files each.
  test::TempDir tree;
  const std::vector<std::string> stations = {"ST1", "st2", "ST2", "ST3", "ST4"};
  std::map<std::string, std::string> stationOf;  // by the file's path below the source
  for (std::size_t s = 0; s < stations.size(); ++s) {
    for (int hour = 0; hour < 3; ++hour) {
      test::RecordFile file;
      char stamps[16];
      std::snprintf(stamps, sizeof stamps, "1601100%d%d000", static_cast<int>(s), hour);
      file.Station(stations[s]).Stamps(stamps).Channels(1).Samples({1, 2, 3});
      const std::string relative = stations[s] + "/f" + std::to_string(hour) + ".r01";
      test::WriteFileBytes(tree / ("in/" + relative), file.Data());
      stationOf[relative] = stations[s] == "st2" ? "ST2" : stations[s];
    }
  }
  const std::vector<std::string> sds = {"--format", "mseed",    "--sample-rate",
                                        "100",      "--layout", "sds"};
  for (const int shares : {2, 3}) {
    std::map<std::string, int> shareOf;  // by station
    std::size_t converted = 0;
    for (int k = 0; k < shares; ++k) {
      const std::string shard = std::to_string(k) + "/" + std::to_string(shares);
      const std::string out = tree / ("out" + std::to_string(shares) + "-" + std::to_string(k));
      std::vector<std::string> args = {"-q", "--shard", shard, "--report", out + ".jsonl"};
      args.insert(args.end(), sds.begin(), sds.end());
      args.insert(args.end(), {tree / "in", out});
      const CliRun run = RunCli(args);
      std::set<std::string> convertedHere;
      for (auto& object : ParseReport(test::ReadFileText(out + ".jsonl"))) {
        if (object.count("totals") != 0) continue;
        const std::string relative = object["source"].text.substr((tree / "in/").size());
        convertedHere.insert(relative);
        const auto [it, added] = shareOf.try_emplace(stationOf[relative], k);
        EXPECT_EQ(it->second, k) << relative << ": a station's files in one share";
        EXPECT_EQ(object["outcome"].text, "converted") << relative;
      }
      converted += convertedHere.size();
      // list shows the same share.
      const CliRun listed =
          RunCli({"list", "--shard", shard, "--layout", "sds", "--format", "json", tree / "in"});
      EXPECT_EQ(listed.status, 0) << listed.err;
      std::set<std::string> inList;
      for (auto& object : ParseReport(listed.out)) inList.insert(object["path"].text);
      EXPECT_EQ(inList, convertedHere) << shard;
      EXPECT_EQ(run.status, 0) << run.err;
    }
    EXPECT_EQ(converted, stationOf.size()) << shares << " shares: every file once";
  }
  EXPECT_EQ(RunCli({"list", "--layout", "tree", tree / "in"}).status, 2);
}

TEST_F(MseedCliTest, TwoRunsIntoOneDayFileAtOnceKeepEverySample) {
  // One station's 40 files of half an hour, one after the other, shared out between two runs as
  // two tasks of an array would take them, started together while another writer holds the day
  // file (this test, through the lock every writer takes): both wait, then take turns.
  test::TempDir tree;
  std::vector<std::int32_t> expected;
  std::string lists[2];
  constexpr int kSamples = 180000;
  for (int i = 0; i < 40; ++i) {
    test::RecordFile file;
    char stamps[16];
    std::snprintf(stamps, sizeof stamps, "160110%02d%02d00", 2 + i / 2, i % 2 * 30);
    file.Station("ST009").Stamps(stamps).Channels(1);
    for (int k = 0; k < kSamples; ++k) {
      const std::int32_t sample = (i * kSamples + k) % 16000000;
      file.Samples({static_cast<std::uint32_t>(sample)});
      expected.push_back(sample);
    }
    const std::string path = tree / ("in/f" + std::to_string(i) + ".r01");
    test::WriteFileBytes(path, file.Data());
    lists[i % 2] += path + "\n";
  }
  for (int k = 0; k < 2; ++k) test::WriteFileText(tree / ("list" + std::to_string(k)), lists[k]);
  const std::string folder = tree / "out/2016/XX/ST009/HHZ.D";
  for (int trial = 0; trial < 3; ++trial) {
    std::filesystem::remove_all(tree / "out");
    std::filesystem::create_directories(folder);
    platform::System& system = platform::RealSystem();
    const int held =
        system.Open(folder + "/.XX.ST009..HHZ.D.2016.010.lock", O_RDWR | O_CREAT, 0666);
    ASSERT_GE(held, 0);
    ASSERT_EQ(system.Lock(held), 0);
    std::vector<std::unique_ptr<Child>> runs;
    for (int k = 0; k < 2; ++k) {
      runs.push_back(std::make_unique<Child>(std::vector<std::string>{
          "-q", "--format", "mseed", "--sample-rate", "100", "--layout", "sds", "--files-from",
          tree / ("list" + std::to_string(k)), tree / "in", tree / "out"}));
    }
    for (auto& run : runs) ASSERT_TRUE(run->WaitFor("20 file(s) found!"));
    system.Close(held);
    for (auto& run : runs) {
      EXPECT_EQ(run->Wait(), 0) << run->Err();
      EXPECT_TRUE(Contains(run->Text(), "20 of 20 file(s) converted")) << run->Text();
    }
    EXPECT_TRUE(DaySamples(folder + "/XX.ST009..HHZ.D.2016.010") == expected) << "trial " << trial;
  }
}

TEST_F(MseedCliTest, ADayFileThatIsNoRegularFileOrCannotBeReadIsNamedAndLeftAsItIs) {
  // Run as an ordinary user, for whom permissions hold.
  test::TempDir tree;
  ::chmod(tree.Path().c_str(), 0755);
  const std::string program = tree / "tidewell-cli";
  fs::copy_file(TIDEWELL_CLI, program);
  const auto recordFile = [&](const std::string& name, const char* stamps) {
    test::WriteFileBytes(
        tree / ("in/" + name),
        test::RecordFile().Station("ST009").Stamps(stamps).Channels(1).Samples({1, 2}).Data());
  };
  const std::string folder = tree / "out/2016/XX/ST009/HHZ.D";
  const std::string fifo = folder + "/XX.ST009..HHZ.D.2016.010";
  const std::string unreadable = folder + "/XX.ST009..HHZ.D.2016.011";
  fs::create_directories(folder);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  recordFile("b.r01", "160111080000");
  ASSERT_EQ(RunCli({"-q", "--format", "mseed", "--sample-rate", "100", "--layout", "sds",
                    tree / "in", tree / "out"})
                .status,
            0);
  fs::remove(tree / "in/b.r01");
  const std::string before = test::ReadFileText(unreadable);
  for (const auto& entry : fs::recursive_directory_iterator(tree / "out")) {
    ::chmod(entry.path().c_str(), entry.is_directory() ? 0777 : 0666);
  }
  ::chmod((tree / "out").c_str(), 0777);
  ::chmod(unreadable.c_str(), 0222);
  recordFile("a.r01", "160110080000");
  recordFile("c.r01", "160111090000");
  const CliRun run = RunCli({"-q", "-j", "1", "--format", "mseed", "--sample-rate", "100",
                             "--layout", "sds", tree / "in", tree / "out"},
                            {.program = program, .unprivileged = true});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(
      Contains(run.err, "File cannot be opened!\ntidewell-cli: " + fifo + ": Not a regular file\n"))
      << run.err;
  EXPECT_TRUE(Contains(run.err, "Cannot read " + unreadable + ": Permission denied.\n")) << run.err;
  EXPECT_TRUE(fs::is_fifo(fifo));
  ::chmod(unreadable.c_str(), 0644);
  EXPECT_TRUE(test::ReadFileText(unreadable) == before);
}

TEST_F(MseedCliTest, ConflictingFilesGiveOneArchiveWhateverTheJobs) {
  // Four pairs of files of one station at one time each, with other samples: the second of each
  // pair, later in the list, is refused, whichever job meets it first.
  test::TempDir tree;
  std::string list;
  for (const int second : {0, 1}) {
    for (int pair = 0; pair < 4; ++pair) {
      test::RecordFile file;
      char stamps[16];
      std::snprintf(stamps, sizeof stamps, "160110%02d0000", 8 + pair);
      file.Station("ST009").Stamps(stamps).Channels(1);
      for (int k = 0; k < 30000; ++k) {
        file.Samples({static_cast<std::uint32_t>(1000 * pair + 500 * second + k)});
      }
      const std::string path =
          tree / ("in/p" + std::to_string(pair) + (second ? "b" : "a") + ".r01");
      test::WriteFileBytes(path, file.Data());
      list += path + "\n";
    }
  }
  test::WriteFileText(tree / "list", list);
  const std::string day = "out/2016/XX/ST009/HHZ.D/XX.ST009..HHZ.D.2016.010";
  std::string reference;
  std::string refused;
  for (const char* jobs : {"1", "2", "8", "2", "8", "2", "8"}) {
    fs::remove_all(tree / "out");
    const CliRun run =
        RunCli({"-q", "-j", jobs, "--format", "mseed", "--sample-rate", "100", "--layout", "sds",
                "--files-from", tree / "list", tree / "in", tree / "out"});
    EXPECT_EQ(run.status, 1) << jobs;
    // The messages in the order of the list: the refused files alone.
    std::vector<std::string> lines = Lines(run.err);
    std::sort(lines.begin(), lines.end());
    std::string messages;
    for (const std::string& line : lines) messages += line + "\n";
    if (reference.empty()) {
      reference = test::ReadFileText(tree / day);
      refused = messages;
    }
    EXPECT_TRUE(test::ReadFileText(tree / day) == reference) << "-j " << jobs;
    EXPECT_EQ(messages, refused) << "-j " << jobs;
  }
  for (int pair = 0; pair < 4; ++pair) {
    EXPECT_TRUE(
        Contains(refused, (tree / ("in/p" + std::to_string(pair) + "b.r01")) + " is not converted"))
        << refused;
  }
}

// The peak resident size of a process's own program, in KiB, as its VmHWM says: read until it
// ends (ru_maxrss would count the pages of the program that started it too).
long PeakOfRunning(pid_t pid, int& status) {
  long peak = 0;
  for (;;) {
    std::ifstream statusFile("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(statusFile, line);) {
      if (line.rfind("VmHWM:", 0) == 0) peak = std::max(peak, std::atol(line.c_str() + 6));
    }
    if (::waitpid(pid, &status, WNOHANG) == pid) return peak;
    ::usleep(1000);
  }
}

TEST_F(MseedCliTest, ARecordFileLargerThanTheMemoryBudgetConvertsWithinIt) {
  // 200 MB of three channels (zeros: the file is sparse), 62 hours of samples at 100 Hz, into an
  // archive with the default jobs: the peak resident size (of the whole program: its libraries
  // and threads too) stays below 64 MiB, where the samples alone take 254 MiB.
  test::TempDir tree;
  const std::string path = tree / "in/big.r03";
  test::WriteFileBytes(path, test::RecordFile().Station("BIG03").Stamps("160110080000").Data());
  std::filesystem::resize_file(path, 200'000'000);
  const std::vector<std::string> args = {"-q",        "--format", "mseed", "--sample-rate",
                                         "100",       "--layout", "sds",   tree / "in",
                                         tree / "out"};
  auto argv = Argv(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  const long peak = PeakOfRunning(pid, status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_GT(peak, 0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // (A sanitizer's build keeps freed memory in quarantine: its peak says nothing of the program.)
  EXPECT_LT(peak, 64 * 1024) << "KiB";
#endif
  std::size_t samples = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree / "out")) {
    if (!entry.is_regular_file() || entry.path().filename().string()[0] == '.') continue;
    for (const auto& trace : test::ReadTraces(test::ReadFileText(entry.path()))) {
      samples += trace.samples.size();
    }
  }
  EXPECT_EQ(samples, 3u * ((200'000'000 - 128) / 9));
}

}  // namespace
}  // namespace tidewell
