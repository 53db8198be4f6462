/*
 * Runs the coverage command of the command-line program on a small tree of files and checks its
 * table, CSV and JSON, its exit status and its error text. The fixture writes the same five files
 * anew for each test, and a test may add more before it runs the program. The expected times, gaps
 * and percentages follow from the start and length of those files, so a change to the fixture
 * changes numbers in several tests. Exit status 1 stands for a problem with a file or the image,
 * and 2 for a call that is refused.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/stamp_time.h"
#include "tests/cli/cli_runner.h"
#include "tests/cli/csv_rows.h"
#include "tests/support/json_line.h"
#include "tests/support/mseed_pack.h"
#include "tests/support/record_file.h"

namespace tidewell {
namespace {

namespace fs = std::filesystem;

// Counted in microseconds, as the fixture adds 5 * kMicroseconds to start a file five seconds
// later.
const std::int64_t kBase = MidnightOf(2024, 5, 17);

using Object = std::map<std::string, test::JsonValue>;

std::vector<Object> JsonLines(const std::string& text) {
  return test::ParseJsonLines(text);
}

// The keys of a JSON line in their order.
std::vector<std::string> Keys(const std::string& line) {
  std::vector<std::string> keys;
  // A quote followed by a colon ends a key, and rfind goes back to the quote that opens it. In
  // {"kind":"gap"} this gives kind and passes over gap, which no colon follows. A value that held
  // a quote and then a colon would be taken for a key.
  for (std::size_t at = 0; (at = line.find("\":", at)) != std::string::npos; at += 2) {
    const std::size_t open = line.rfind('"', at - 1);
    keys.push_back(line.substr(open + 1, at - open - 1));
  }
  return keys;
}

// A record file of station ST001 at 1 Hz: `records` seconds from its stamps on.
std::vector<std::uint8_t> RecordSeconds(const char* stamps, std::uint32_t records) {
  // With one channel each sample is a record of its own, so at --sample-rate 1 a file of 100
  // samples lasts 100 s.
  return test::RecordFile().Stamps(stamps).Channels(1).VariedSamples(records).Data();
}

// Two record files of ST001 with 80 s between them; two miniSEED files of XX.ST002..HHZ that
// overlap by 5 s; a file that is neither.
class CoverageCliTest : public ::testing::Test {
 protected:
  CoverageCliTest() {
    // The two files cover 00:00:00 to 00:01:40 and 00:03:00 to 00:04:40: 200 s of data in a span
    // of 280 s.
    test::WriteFileBytes(dir / "in/rec/c1.r01", RecordSeconds("240517000000", 100));
    test::WriteFileBytes(dir / "in/rec/c2.r02", RecordSeconds("240517000300", 100));
    // The 1000 samples last 10 s, so this file ends at 00:00:10 and the next, begun 5 s later, at
    // 00:00:15.
    test::WriteFileText(
        dir / "in/sds/XX.ST002..HHZ.D.2024.138",
        test::PackWithLibmseed({.station = "ST002", .start = kBase, .samples = 1000}));
    test::WriteFileText(
        dir / "in/sds/more.mseed",
        test::PackWithLibmseed(
            {.station = "ST002", .start = kBase + 5 * kMicroseconds, .samples = 1000}));
    // Passed over without being a problem, so the exit status stays 0.
    test::WriteFileText(dir / "in/notes.txt", "field notes\n");
  }

  test::TempDir dir;
};

TEST_F(CoverageCliTest, JsonLinesHaveTheirKindsAndFieldsInOrder) {
  const CliRun run = RunCli({"coverage", "--sample-rate", "1", "--format", "json", dir / "in"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> lines = Lines(run.out);
  // Two streams, a gap, an overlap and the totals. The assertion ends the test before lines[4] is
  // read from a shorter output.
  ASSERT_EQ(lines.size(), 5u) << run.out;
  // The parsed objects are maps sorted by key, so the order of the fields has to be checked on the
  // raw line.
  EXPECT_EQ(Keys(lines[0]),
            (std::vector<std::string>{"kind", "id", "start", "end", "files", "gaps", "gap_seconds",
                                      "overlaps", "overlap_seconds", "availability"}));
  EXPECT_EQ(Keys(lines[1]), (std::vector<std::string>{"kind", "id", "start", "end", "seconds"}));
  EXPECT_EQ(Keys(lines[4]),
            (std::vector<std::string>{"kind", "files", "record_files", "mseed_files", "passed_over",
                                      "problems", "streams"}));
  const std::vector<Object> objects = JsonLines(run.out);
  // at() throws on a missing key, which fails the test and does not pass for an empty text.
  const auto text = [&](std::size_t line, const char* key) { return objects[line].at(key).text; };
  // The breaks of a stream come right after its own line and before the next stream.
  const std::vector<std::pair<std::string, std::string>> kinds = {{"stream", "ST001"},
                                                                  {"gap", "ST001"},
                                                                  {"stream", "XX.ST002..HHZ"},
                                                                  {"overlap", "XX.ST002..HHZ"}};
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    EXPECT_EQ(text(i, "kind"), kinds[i].first);
    EXPECT_EQ(text(i, "id"), kinds[i].second);
  }
  EXPECT_EQ(text(0, "start"), "2024-05-17T00:00:00.000000Z");
  EXPECT_EQ(text(0, "end"), "2024-05-17T00:04:40.000000Z");
  EXPECT_EQ(text(0, "gap_seconds"), "80");
  // The text is the same for a number and for a quoted string, so the kind is checked as well.
  EXPECT_EQ(objects[0].at("availability").kind, test::JsonValue::Kind::Number);
  EXPECT_EQ(text(0, "availability"), "71.4285");  // 200 of 280 s, cut to four places
  EXPECT_EQ(text(1, "start"), "2024-05-17T00:01:40.000000Z");
  EXPECT_EQ(text(1, "end"), "2024-05-17T00:03:00.000000Z");
  EXPECT_EQ(text(1, "seconds"), "80");
  EXPECT_EQ(text(2, "files"), "2");
  // The 15 s from the first start to the last end have no hole. The 5 s that are covered twice do
  // not raise the share above 100.
  EXPECT_EQ(text(2, "availability"), "100");
  EXPECT_EQ(text(2, "overlap_seconds"), "5");
  EXPECT_EQ(text(3, "start"), "2024-05-17T00:00:05.000000Z");
  EXPECT_EQ(text(3, "end"), "2024-05-17T00:00:10.000000Z");
  const std::map<std::string, std::string> totals = {{"files", "5"},       {"record_files", "2"},
                                                     {"mseed_files", "2"}, {"passed_over", "1"},
                                                     {"problems", "0"},    {"streams", "2"}};
  for (const auto& [key, value] : totals) EXPECT_EQ(text(4, key.c_str()), value) << key;
}

TEST_F(CoverageCliTest, CsvHoldsTheLinesOfTheJsonUnderOneHeader) {
  const CliRun csv = RunCli({"coverage", "--sample-rate", "1", "--format", "csv", dir / "in"});
  const CliRun json = RunCli({"coverage", "--sample-rate", "1", "--format", "json", dir / "in"});
  EXPECT_EQ(csv.status, 0) << csv.err;
  const std::vector<Row> rows = ParseCsv(csv.out);
  // One header serves lines of different kinds, so it joins the fields of stream, gap, problem and
  // totals lines. The path and message columns belong to problems, of which this tree has none.
  const Row header = {
      "kind",        "id",           "start",           "end",          "files",    "gaps",
      "gap_seconds", "overlaps",     "overlap_seconds", "availability", "seconds",  "path",
      "message",     "record_files", "mseed_files",     "passed_over",  "problems", "streams"};
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], header);
  const std::vector<Object> objects = JsonLines(json.out);
  ASSERT_EQ(rows.size(), objects.size() + 1);
  for (std::size_t i = 0; i < objects.size(); ++i) {
    ASSERT_EQ(rows[i + 1].size(), header.size());
    for (std::size_t column = 0; column < header.size(); ++column) {
      // A column that the line's kind lacks must be an empty cell: a gap line leaves files and
      // availability empty.
      const auto field = objects[i].find(header[column]);
      EXPECT_EQ(rows[i + 1][column], field == objects[i].end() ? "" : field->second.text)
          << header[column] << " of line " << i;
    }
  }
}

TEST_F(CoverageCliTest, TableIsAlignedAndListsTheLongestBreaksFirst) {
  // Twenty-five gaps of 10 s, one of 30 s, and an overlap.
  for (int i = 0; i < 26; ++i) {
    char stamps[16];
    // File i starts at second 20 * i and lasts 10 s, which leaves 10 s before the next one. The
    // last is moved from 500 to 520, so the gap before it runs from 490 to 520: 24 gaps of 10 s
    // and one of 30 s.
    const int second = 20 * i + (i == 26 - 1 ? 20 : 0);
    std::snprintf(stamps, sizeof stamps, "240601%02d%02d%02d", second / 3600, second / 60 % 60,
                  second % 60);
    test::WriteFileBytes(
        dir / ("in/many/c" + std::to_string(i) + ".r01"),
        test::RecordFile().Station("MANY").Stamps(stamps).Channels(1).VariedSamples(10).Data());
  }
  const CliRun run = RunCli({"coverage", "--sample-rate", "1", dir / "in"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0],
            "stream         start                 end                   files  gaps  gap time  "
            "overlaps  overlap time  availability");
  // The span is 530 s and 24 * 10 + 30 = 270 s are missing. 260 of 530 s is 49.0566 %, which is
  // cut to 49.05, not rounded to 49.06.
  EXPECT_EQ(lines[1],
            "MANY           2024-06-01T00:00:00Z  2024-06-01T00:08:50Z     26    25  00:04:30  "
            "       0      00:00:00       49.05 %");
  EXPECT_EQ(lines[2],
            "ST001          2024-05-17T00:00:00Z  2024-05-17T00:04:40Z      2     1  00:01:20  "
            "       0      00:00:00       71.42 %");
  EXPECT_EQ(lines[3],
            "XX.ST002..HHZ  2024-05-17T00:00:00Z  2024-05-17T00:00:15Z      2     0  00:00:00  "
            "       1      00:00:05      100.00 %");
  const auto at = std::find(lines.begin(), lines.end(), "MANY: 25 gaps, longest first");
  ASSERT_NE(at, lines.end()) << run.out;
  EXPECT_EQ(at[1], "  gap      2024-06-01T00:08:10Z  2024-06-01T00:08:40Z  00:00:30");
  // Among gaps of equal length the earliest is shown first.
  EXPECT_EQ(at[2], "  gap      2024-06-01T00:00:10Z  2024-06-01T00:00:20Z  00:00:10");
  // The heading is at[0] and twenty gaps fill at[1] to at[20], which leaves 5 of the 25 to be
  // counted here.
  EXPECT_EQ(at[21], "  ... and 5 more, which --format csv or json lists");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "XX.ST002..HHZ: 1 overlap"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "  overlap  2024-05-17T00:00:05Z  2024-05-17T00:00:10Z  00:00:05"),
            lines.end());
  EXPECT_EQ(lines.back(),
            "31 files: 28 record files, 2 miniSEED files, 1 passed over, 0 problems; 3 streams");
  const CliRun json = RunCli({"coverage", "--sample-rate", "1", "--format", "json", dir / "in"});
  // JSON leaves no break out: 3 streams, 25 gaps of MANY, the gap of ST001, the overlap and the
  // totals.
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 3 + 25 + 1 + 1 + 1);
}

TEST_F(CoverageCliTest, AWindowCutsTheDataAndCountsItsEdgesAsGaps) {
  // The window opens 60 s before the first data and closes 40 s before the second file ends. A
  // start without Z is taken as UTC, as the start of the first gap shows.
  const CliRun run = RunCli({"coverage", "--sample-rate", "1", "--format", "json", "--start",
                             "2024-05-16T23:59:00", "--end", "2024-05-17T00:04:00Z", dir / "in"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<Object> objects = JsonLines(run.out);
  ASSERT_GE(objects.size(), 3u);
  EXPECT_EQ(objects[0].at("id").text, "ST001");
  EXPECT_EQ(objects[0].at("end").text, "2024-05-17T00:04:00.000000Z");
  EXPECT_EQ(objects[0].at("gaps").text, "2");
  // 60 s from the window's start to the first file and 80 s between the files.
  EXPECT_EQ(objects[0].at("gap_seconds").text, "140");
  EXPECT_EQ(objects[1].at("start").text, "2024-05-16T23:59:00.000000Z");
  EXPECT_EQ(objects[1].at("end").text, "2024-05-17T00:00:00.000000Z");
}

TEST_F(CoverageCliTest, ProblemsAreToldAndMakeTheStatusOne) {
  // The stamps name 30 February. The file still counts as a record file, and as a problem besides.
  test::WriteFileBytes(dir / "in/rec/bad.r03", test::RecordFile().Stamps("240230000000").Data());
  const std::string message = dir / "in/rec/bad.r03" +
                              " is not converted: its stamps 240230_000000 are no valid time (day "
                              "30 of February 2024).";
  const CliRun table = RunCli({"coverage", "--sample-rate", "1", dir / "in"});
  EXPECT_EQ(table.status, 1);
  EXPECT_EQ(table.err, "tidewell-cli: " + message + "\n");
  // The message a conversion to miniSEED gives the same file.
  const CliRun converted =
      RunCli({"-q", "--format", "mseed", "--sample-rate", "1", dir / "in/rec", dir / "out"});
  EXPECT_TRUE(Contains(converted.err, message)) << converted.err;
  EXPECT_TRUE(Contains(table.out,
                       "6 files: 3 record files, 2 miniSEED files, 1 passed over, 1 "
                       "problem; 2 streams"))
      << table.out;
  const CliRun json = RunCli({"coverage", "--sample-rate", "1", "--format", "json", dir / "in"});
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.err, "") << "a problem is a line of the output";
  const std::vector<Object> objects = JsonLines(json.out);
  ASSERT_GE(objects.size(), 2u);
  // The problem stands right before the totals, which end the output. The assertion above keeps
  // the unsigned subtraction from wrapping.
  const Object& problem = objects[objects.size() - 2];
  EXPECT_EQ(problem.at("kind").text, "problem");
  EXPECT_EQ(problem.at("path").text, dir / "in/rec/bad.r03");
  EXPECT_EQ(problem.at("message").text, message);

  fs::create_directory(dir / "empty");
  // A folder without files is no error, and without record files no --sample-rate is needed.
  const CliRun empty = RunCli({"coverage", dir / "empty"});
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out,
            "0 files: 0 record files, 0 miniSEED files, 0 passed over, 0 problems; 0 "
            "streams\n");
}

TEST_F(CoverageCliTest, UsageErrorsAreStatusTwo) {
  // Each err is a part of the expected text. Among the cases, an exponent is refused as a number
  // of seconds, and so is a window whose end equals its start.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"coverage", dir / "in"},
       "tidewell-cli: " + dir / "in" +
           " holds record files: --sample-rate HZ gives their samples per second\n"},
      {{"coverage", "--sample-rate", "0", dir / "in"}, "--sample-rate must be a positive number"},
      {{"coverage", "--sample-rate", "-5", dir / "in"}, "--sample-rate"},
      {{"coverage", "--tolerance", "1e3", dir / "in"}, "--tolerance must be a number of seconds"},
      {{"coverage", "--start", "2024-02-30", dir / "in"}, "--start must be a time in ISO 8601"},
      {{"coverage", "--end", "yesterday", dir / "in"}, "--end must be a time"},
      {{"coverage", "--start", "2024-05-17", "--end", "2024-05-17", dir / "in"},
       "--end must come after --start"},
      {{"coverage", "--format", "xml", dir / "in"}, "--format"},
      {{"coverage"}, "SOURCE is required"},
      {{"coverage", ""}, "The source path is empty."},
      {{"coverage", dir / "missing"},
       "tidewell-cli: " + dir / "missing" + ": No such file or directory\n"},
      {{"coverage", dir / "in/notes.txt"}, "notes.txt is not a folder"},
  };
  for (const auto& c : cases) {
    const CliRun run = RunCli(c.args);
    EXPECT_EQ(run.status, 2) << c.args.back() << ": " << run.err;
    EXPECT_TRUE(Contains(run.err, c.err)) << run.err;
    EXPECT_EQ(run.out, "");
  }
  // The rate is needed for record files alone.
  const CliRun mseedOnly = RunCli({"coverage", dir / "in/sds"});
  EXPECT_EQ(mseedOnly.status, 0) << mseedOnly.err;
}

TEST_F(CoverageCliTest, AFolderNamedCoverageIsWrittenWithItsPath) {
  fs::rename(dir / "in", dir / "coverage");
  // The program runs inside the temporary folder, where the bare word could mean the command or
  // the folder. The first coverage is the command, the second its source.
  const CliRun covered = RunCli({"coverage", "--sample-rate", "1", "coverage"}, {dir.Path()});
  EXPECT_EQ(covered.status, 0) << covered.err;
  EXPECT_TRUE(Contains(covered.out, "2 streams")) << covered.out;
  // With ./ in front the word is a path and the call a conversion. It finds the two record files
  // and leaves the miniSEED files out of its count.
  const CliRun converted = RunCli({"-q", "./coverage", "out"}, {dir.Path()});
  EXPECT_EQ(converted.out, "2 file(s) found!\n2 of 2 file(s) converted\n");
  const CliRun help = RunCli({"--help"});
  EXPECT_TRUE(Contains(help.out, "tidewell-cli coverage")) << help.out;
  EXPECT_TRUE(Contains(help.out, "convert, list, plot, coverage or help")) << help.out;
}

#ifdef TIDEWELL_HAVE_PLOT
// Width and height of a PNG, from its IHDR chunk.
std::pair<unsigned, unsigned> PngSize(const std::string& png) {
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // A file too short to hold the size gives zeros, so the caller's check of the width fails and
  // nothing is read past the end.
  if (png.size() < 24) return {0, 0};
  const auto word = [&](std::size_t at) {
    unsigned value = 0;
    // The highest byte comes first. The cast keeps a byte of 0x80 or more from being widened as a
    // negative number.
    for (std::size_t i = 0; i < 4; ++i)
      value = value << 8 | static_cast<unsigned char>(png[at + i]);
    return value;
  };
  // The signature takes 8 bytes, the chunk's length 4 and its type 4, so the width is at 16 and
  // the height at 20.
  return {word(16), word(20)};
}

TEST_F(CoverageCliTest, PlotDrawsARowPerStreamBesideTheTable) {
  // The image is written beside the source folder, not into it, so it does not change the files
  // that later runs count.
  const CliRun run =
      RunCli({"coverage", "--sample-rate", "1", "--plot", dir / "two.png", dir / "in"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(Contains(run.out, "2 streams")) << run.out;
  const auto [width, height] = PngSize(test::ReadFileText(dir / "two.png"));
  EXPECT_EQ(width, 1600u);
  // Ten stations, M0 to M9, bring the streams from 2 to 12.
  for (int i = 0; i < 10; ++i) {
    test::WriteFileBytes(
        dir / ("in/more/c" + std::to_string(i) + ".r01"),
        test::RecordFile().Station("M" + std::to_string(i)).Samples({1, 2, 3}).Data());
  }
  const CliRun more =
      RunCli({"coverage", "--sample-rate", "1", "--plot", dir / "twelve.png", dir / "in"});
  EXPECT_EQ(more.status, 0) << more.err;
  const auto [moreWidth, moreHeight] = PngSize(test::ReadFileText(dir / "twelve.png"));
  EXPECT_EQ(moreWidth, 1600u);
  EXPECT_GT(moreHeight, height + 150) << "ten rows more";

  // The table is printed whether the image can be written or not.
  const CliRun unwritable =
      RunCli({"coverage", "--sample-rate", "1", "--plot", dir / "no/x.png", dir / "in"});
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_EQ(unwritable.err,
            "tidewell-cli: Cannot write " + dir / "no/x.png" + ": No such file or directory.\n");
  EXPECT_TRUE(Contains(unwritable.out, "12 streams")) << unwritable.out;

  fs::copy_file(TIDEWELL_CLI, dir / "tidewell-cli");
  // The copy has no tidewell-plot beside it. Unlike an image that cannot be written, this ends the
  // run with status 2 and without a table.
  const CliRun alone =
      RunCli({"coverage", "--sample-rate", "1", "--plot", dir / "a.png", dir / "in"},
             {".", dir / "tidewell-cli"});
  EXPECT_EQ(alone.status, 2);
  EXPECT_EQ(alone.err,
            "tidewell-cli: coverage --plot is not installed (tidewell-plot is missing)\n");
  EXPECT_EQ(alone.out, "");
}
#endif

}  // namespace
}  // namespace tidewell
