/*
 * Runs the list and plot commands, and conversions beside them, on files the tests write, and
 * checks what they print and leave on disk. The fixture builds seven files to be listed and the
 * row expected of each; the CSV and JSON tests compare their whole output with that one map. The
 * place in the batch is taken off a row before the comparison, because it depends on the order of
 * the scan. JSON is read by the strict parser below, or by the shared one where values are looked
 * up by key. The plot tests need TIDEWELL_HAVE_PLOT.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/cli/cli_runner.h"
#include "tests/cli/csv_rows.h"
#include "tests/support/json_line.h"
#include "tests/support/record_file.h"

namespace tidewell {
namespace {

namespace fs = std::filesystem;

// A JSON object's members in their order; nothing for null.
using JsonObject = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The tests read rows by index into this list: 8 is start, 11 output, 12 status, 13 message and 14
// same_output_as. A column added before the end shifts those indices and the rows of the fixture.
const Row kColumns = {"path",    "station", "s1",     "s2",      "s3",
                      "s4",      "s5",      "s6",     "start",   "samples",
                      "records", "output",  "status", "message", "same_output_as",
                      "place"};

// Takes the place off the end of a row, and gives it.
std::string TakePlace(Row& row) {
  // The place has to be the last column and the row not empty. The caller's row is changed, so
  // tests that still need the place keep what is returned.
  std::string place = row.back();
  row.pop_back();
  return place;
}

// The places of n files: 1 to n, each once.
std::multiset<std::string> Places(std::size_t n) {
  // A multiset, so that a place given twice does not hide behind another: places 1, 1 and 3 differ
  // from 1, 2 and 3.
  std::multiset<std::string> places;
  for (std::size_t i = 1; i <= n; ++i) places.insert(std::to_string(i));
  return places;
}

void AppendUtf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Reads one JSON Lines object of strings, numbers and nulls. A "KEY_base64" member right after
// KEY gives KEY's exact bytes: they take the place of its text, and it is no member of its own.
JsonObject ParseJsonLine(const std::string& line) {
  JsonObject object;
  std::size_t i = 0;
  // A mismatch is recorded as a failure and still steps on, so the parser goes through the rest of
  // the line and may report more failures that follow from the first.
  const auto expect = [&](char c) {
    EXPECT_LT(i, line.size());
    EXPECT_EQ(line[i], c) << "at " << i << " of " << line;
    ++i;
  };
  // Reads a quoted string from i on and leaves i after its closing quote. It serves for keys,
  // texts and base64 alike.
  const auto string = [&] {
    std::string out;
    expect('"');
    while (i < line.size() && line[i] != '"') {
      const auto byte = static_cast<unsigned char>(line[i]);
      EXPECT_GE(byte, 0x20) << "a raw control character in " << line;
      if (line[i] != '\\') {
        out += line[i++];
        continue;
      }
      const char kind = line[i + 1];
      i += 2;
      if (kind == 'u') {
        // Each escape is decoded by itself, so a code in the surrogate range fails whether or not
        // its partner follows.
        const unsigned code = static_cast<unsigned>(std::stoul(line.substr(i, 4), nullptr, 16));
        i += 4;
        EXPECT_FALSE(code >= 0xD800 && code <= 0xDFFF) << "a lone surrogate in " << line;
        AppendUtf8(out, code);
      } else {
        const std::map<char, char> simple = {{'"', '"'},  {'\\', '\\'}, {'/', '/'},  {'n', '\n'},
                                             {'r', '\r'}, {'t', '\t'},  {'b', '\b'}, {'f', '\f'}};
        EXPECT_TRUE(simple.count(kind)) << kind;
        // An unknown escape is first reported by the line above, then at() throws and ends the
        // test.
        out += simple.at(kind);
      }
    }
    expect('"');
    return out;
  };
  expect('{');
  while (i < line.size() && line[i] != '}') {
    if (!object.empty()) expect(',');
    std::string key = string();
    expect(':');
    const std::string base64 = "_base64";
    // The length is compared too, so a key that is just _base64 counts as a member of its own.
    if (key.size() > base64.size() && key.ends_with(base64)) {
      EXPECT_FALSE(object.empty()) << line;
      // back() on an empty object would be undefined, so the parser gives up here after the
      // failure has been recorded.
      if (object.empty()) return object;
      // A reference into the object: the assignment to text below replaces the value of the member
      // already stored. That is why a line with base64 members still has as many members as there
      // are columns.
      auto& [before, text] = object.back();
      EXPECT_EQ(before + base64, key) << "the bytes come right after their text in " << line;
      // Only a text that is not UTF-8 has them; it shows U+FFFD where they are not.
      EXPECT_NE(text.value_or("").find("\xEF\xBF\xBD"), std::string::npos) << line;
      std::string bytes;
      EXPECT_TRUE(test::DecodeBase64(string(), bytes)) << line;
      text = bytes;
    } else if (line[i] == '"') {
      object.emplace_back(std::move(key), string());
    } else if (line.compare(i, 4, "null") == 0) {
      object.emplace_back(std::move(key), std::nullopt);
      i += 4;
    } else {
      // Numbers are plain digits. A minus sign fails the check below, and a fraction fails at its
      // point, where a comma or the closing brace is expected.
      const std::size_t end = line.find_first_not_of("0123456789", i);
      EXPECT_NE(end, i) << "a number at " << i << " of " << line;
      object.emplace_back(std::move(key), line.substr(i, end - i));
      i = end;
    }
  }
  expect('}');
  // Nothing may follow the closing brace.
  EXPECT_EQ(i, line.size());
  return object;
}

// A tree with a file of every status, a station with '/', a name that is not UTF-8 and one
// that needs quoting.
class ListTest : public ::testing::Test {
 protected:
  ListTest() {
    // The stamps are read in pairs and need not be a time: "9 " gives 9, "-1" gives 255, the
    // blanks 0, "07" 7, and "x7" and "ab" 0. The start is then empty, but the file is still ok.
    // Three samples on two channels count as 2 records, and the '/' of the station becomes '_' so
    // that it makes no folder in the output name.
    test::WriteFileBytes(dir / "in/site/a.r15", test::RecordFile()
                                                    .Station("A/B")
                                                    .Stamps("9 -1  07x7ab")
                                                    .Channels(2)
                                                    .Samples({1, 2, 3})
                                                    .Data());
    // E9 followed by a point is not valid UTF-8, which the formats have to show each in its own
    // way.
    test::WriteFileBytes(dir / "in/caf\xE9.r01", test::RecordFile().Samples({1, 2, 3}).Data());
    // The comma, the quotes and the line break need quoting in CSV and escapes in JSON and the
    // table.
    test::WriteFileBytes(
        dir / "in/q,\"x\"\nz.r02",
        test::RecordFile().Stamps("160110235959").Channels(1).Samples({5, 6, 7, 8}).Data());
    // This name has a letter of two bytes that is valid UTF-8. The file has a header and no
    // samples, which is ok with 0 records.
    test::WriteFileBytes(dir / "in/z\xC3\xBCrich.r06",
                         test::RecordFile().Stamps("170101000000").Data());
    test::WriteFileBytes(dir / "in/notes.r03", test::RecordFile().Signature("NOTREC1").Data());
    std::vector<std::uint8_t> cut = test::RecordFile().Data();
    // 100 bytes keep the signature but not the whole 128-byte header, so the status is short and
    // not no-signature.
    cut.resize(100);
    test::WriteFileBytes(dir / "in/cut.r04", cut);
    // Opening a pipe that has no writer would block a reader, so the program has to tell it by its
    // type.
    EXPECT_EQ(::mkfifo((dir / "in/pipe.r05").c_str(), 0600), 0);
    // The ending is not that of a record file, so this one must not appear in a list or in a
    // count.
    test::WriteFileText(dir / "in/readme.txt", "not listed");

    const std::string noSignature = "does not begin with the signature HEADER1";
    // Rows without the place, in the order of kColumns. A file without a usable header has empty
    // cells from station to output and its reason in the message.
    expected = {
        {"site/a.r15",
         {"site/a.r15", "A_B", "9", "255", "0", "7", "0", "0", "", "2", "2",
          "site/A_B_0925500_070000.A00", "ok", "", ""}},
        {"caf\xE9.r01",
         {"caf\xE9.r01", "ST001", "15", "3", "27", "8", "5", "9", "2015-03-27T08:05:09Z", "3", "1",
          "ST001_150327_080509.A27", "ok", "", ""}},
        {"q,\"x\"\nz.r02",
         {"q,\"x\"\nz.r02", "ST001", "16", "1", "10", "23", "59", "59", "2016-01-10T23:59:59Z", "1",
          "4", "ST001_160110_235959.A10", "ok", "", ""}},
        {"z\xC3\xBCrich.r06",
         {"z\xC3\xBCrich.r06", "ST001", "17", "1", "1", "0", "0", "0", "2017-01-01T00:00:00Z", "3",
          "0", "ST001_170101_000000.A01", "ok", "", ""}},
        {"notes.r03",
         {"notes.r03", "", "", "", "", "", "", "", "", "", "", "", "no-signature", noSignature,
          ""}},
        {"cut.r04",
         {"cut.r04", "", "", "", "", "", "", "", "", "", "", "", "short",
          "shorter than the 128-byte header (100 bytes)", ""}},
        {"pipe.r05",
         {"pipe.r05", "", "", "", "", "", "", "", "", "", "", "", "unreadable",
          "not a regular file", ""}},
    };
  }

  test::TempDir dir;
  std::map<std::string, Row> expected;  // by path
};

TEST_F(ListTest, CsvParsesBackFieldByField) {
  const CliRun run = RunCli({"list", "--format", "csv", dir / "in"});
  // The list is complete all the same; the status tells that some file in it would not be
  // converted.
  EXPECT_EQ(run.status, 1) << "not every file is ok";
  EXPECT_EQ(run.err, "");
  const std::vector<Row> rows = ParseCsv(run.out);
  ASSERT_EQ(rows.size(), expected.size() + 1);
  EXPECT_EQ(rows.front(), kColumns);
  std::map<std::string, Row> byPath;
  std::multiset<std::string> places;
  std::vector<std::string> paths;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    // A copy, as TakePlace shortens the row it is given.
    Row row = rows[i];
    places.insert(TakePlace(row));
    paths.push_back(row.at(0));
    byPath[row.at(0)] = row;
  }
  // The number of rows was checked above, so a file listed twice would leave this map one entry
  // short and fail here.
  EXPECT_EQ(byPath, expected);
  EXPECT_EQ(places, Places(expected.size()));
  // std::string compares its chars as unsigned bytes, so E9 sorts after the ASCII letters.
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end())) << "by the bytes of the path";
  // Only the field that needs them is quoted.
  EXPECT_TRUE(Contains(run.out, "\r\n\"q,\"\"x\"\"\nz.r02\",ST001,")) << run.out;
}

// A cell that begins with =, +, -, @ or a tab gets an apostrophe in front, so that a spreadsheet
// does not calculate it. The three files put such a start into the path, the station and the
// output name.
TEST_F(ListTest, CsvTextThatBeginsLikeAFormulaIsWrittenAsText) {
  const std::string in = dir / "formulas";
  test::WriteFileBytes(in + "/=1+1.r01",
                       test::RecordFile().Station("@A1").Samples({1, 2, 3}).Data());
  test::WriteFileBytes(in + "/-2,3.r02",
                       test::RecordFile().Station("+A1").Samples({1, 2, 3}).Data());
  test::WriteFileBytes(in + "/\tx.r03",
                       test::RecordFile().Station("=1+1").Samples({1, 2, 3}).Data());
  const CliRun run = RunCli({"list", "--format", "csv", in});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<Row> rows = ParseCsv(run.out);
  ASSERT_EQ(rows.size(), 4u) << run.out;
  std::map<std::string, Row> byPath;
  for (std::size_t i = 1; i < rows.size(); ++i) byPath[rows[i].at(0)] = rows[i];
  // The nine cells between station and output, which are the same for the three files: six stamps,
  // the start, 3 samples and 1 record.
  const std::string numbers = "15,3,27,8,5,9,2015-03-27T08:05:09Z,3,1,";
  const std::map<std::string, std::string> cells = {
      {"'=1+1.r01", "'@A1," + numbers + "'@A1_150327_080509.A27"},
      {"'-2,3.r02", "'+A1," + numbers + "'+A1_150327_080509.A27"},
      {"'\tx.r03", "'=1+1," + numbers + "'=1+1_150327_080509.A27"},
  };
  for (const auto& [path, middle] : cells) {
    // Checked before the lookup below, since operator[] would add an empty row for a missing path
    // and at index 1 read past its end.
    ASSERT_TRUE(byPath.count(path)) << path << "\n" << run.out;
    std::string joined;
    // Joins cells 1 to 11, station to output, after ParseCsv has removed the quotes, so the comma
    // in -2,3.r02 does not matter here.
    for (std::size_t i = 1; i <= 11; ++i) joined += byPath[path][i] + (i < 11 ? "," : "");
    EXPECT_EQ(joined, middle) << path;
  }
}

TEST_F(ListTest, JsonLinesParseBackKeyByKey) {
  const CliRun run = RunCli({"list", "--format", "json", dir / "in"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  const auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), expected.size());
  std::map<std::string, Row> byPath;
  std::multiset<std::string> places;
  for (const std::string& line : lines) {
    const JsonObject object = ParseJsonLine(line);
    // A base64 member has been merged into its text by then, so even a line with such members has
    // one entry for each column.
    ASSERT_EQ(object.size(), kColumns.size()) << line;
    Row row;
    for (std::size_t i = 0; i < object.size(); ++i) {
      EXPECT_EQ(object[i].first, kColumns[i]);
      // Null becomes an empty text, which lets the same expected rows serve CSV and JSON. The loop
      // below checks where null stood.
      row.push_back(object[i].second.value_or(""));
    }
    // Stamps, samples and records are numbers, and null only where a file has no header; the
    // start is a text, empty where the stamps are no time.
    const bool hasHeader = row[12] == "ok";
    for (std::size_t i = 1; i <= 11; ++i) {
      EXPECT_EQ(object[i].second.has_value(), hasHeader) << kColumns[i] << " in " << line;
    }
    if (hasHeader) {
      // The parser gives the same text for 255 and "255", so the raw line is searched to see that
      // the value is not quoted. For the start it is the other way round: quotes are needed, even
      // around nothing.
      EXPECT_TRUE(Contains(line, "\"s2\":" + row[3] + ",")) << line;
      EXPECT_TRUE(Contains(line, "\"records\":" + row[10] + ",")) << line;
      EXPECT_TRUE(Contains(line, "\"start\":\"" + row[8] + "\",")) << line;
    }
    // With the closing brace in the pattern this also shows that the place is the last member.
    EXPECT_TRUE(Contains(line, ",\"place\":" + row.back() + "}")) << "a number: " << line;
    places.insert(TakePlace(row));
    byPath[row[0]] = row;
  }
  EXPECT_EQ(byPath, expected);
  EXPECT_EQ(places, Places(expected.size()));
  // U+FFFD for the byte that is not UTF-8, and the name's bytes beside it.
  EXPECT_TRUE(
      Contains(run.out, "\"path\":\"caf\xEF\xBF\xBD.r01\",\"path_base64\":\"Y2Fm6S5yMDE=\","))
      << run.out;
  EXPECT_TRUE(Contains(run.out, "\"path\":\"q,\\\"x\\\"\\nz.r02\"")) << run.out;
}

// A text member of a JSON object as bytes: from its base64 where it has one.
std::string BytesOf(const std::map<std::string, test::JsonValue>& object, const std::string& key) {
  const auto base64 = object.find(key + "_base64");
  // No base64 member means that the text is already exact.
  if (base64 == object.end()) return object.at(key).text;
  std::string bytes;
  EXPECT_TRUE(test::DecodeBase64(base64->second.text, bytes)) << base64->second.text;
  return bytes;
}

// The lines of a JSON Lines text, each parsed; the totals of a report left out.
std::vector<std::map<std::string, test::JsonValue>> JsonObjects(const std::string& text) {
  std::vector<std::map<std::string, test::JsonValue>> objects;
  for (const std::string& line : Lines(text)) {
    std::map<std::string, test::JsonValue> object;
    EXPECT_TRUE(test::ParseJsonLine(line, object)) << line;
    // A report ends with a line of totals, which describes no file. The output of list has no such
    // line, so the function serves both.
    if (object.count("totals") == 0) objects.push_back(std::move(object));
  }
  return objects;
}

TEST_F(ListTest, ListAndReportWriteANameThatIsNotUtf8Alike) {
  // The byte that is not UTF-8 stands in the file's name and in the station, so it reaches the
  // output's name as well.
  test::WriteFileBytes(dir / "u8/caf\xE9.r01",
                       test::RecordFile().Station("\xE9T01").Samples({1, 2, 3}).Data());
  const CliRun listed = RunCli({"list", "--format", "json", "u8"}, {dir.Path()});
  // With - the report goes to standard output, where one line for the file and one for the totals
  // are expected.
  const CliRun reported = RunCli({"--report", "-", "u8", "out"}, {dir.Path()});
  ASSERT_EQ(listed.status, 0) << listed.err;
  ASSERT_EQ(reported.status, 0) << reported.err;
  const auto listLines = Lines(listed.out);
  const auto reportLines = Lines(reported.out);
  ASSERT_EQ(listLines.size(), 1u) << listed.out;
  ASSERT_EQ(reportLines.size(), 2u) << reported.out;  // the file, then the totals

  // U+FFFD in the text for the byte that is not UTF-8, its exact bytes beside it.
  const std::string fffd = "\xEF\xBF\xBD";
  // The same file in both outputs: list gives paths relative to the source and the destination,
  // the report gives them with ./u8/ and ./out// in front. The base64 differs accordingly, as it
  // covers the whole path.
  const struct {
    std::string inList, inReport;
  } members[] = {
      {"\"path\":\"caf" + fffd + ".r01\",\"path_base64\":\"Y2Fm6S5yMDE=\",",
       "\"source\":\"./u8/caf" + fffd + ".r01\",\"source_base64\":\"Li91OC9jYWbpLnIwMQ==\","},
      {"\"output\":\"" + fffd +
           "T01_150327_080509.A27\",\"output_base64\":" + "\"6VQwMV8xNTAzMjdfMDgwNTA5LkEyNw==\",",
       "\"output\":\"./out//" + fffd + "T01_150327_080509.A27\",\"output_base64\":" +
           "\"Li9vdXQvL+lUMDFfMTUwMzI3XzA4MDUwOS5BMjc=\","},
  };
  for (const auto& member : members) {
    EXPECT_TRUE(Contains(listLines[0], member.inList)) << listLines[0];
    EXPECT_TRUE(Contains(reportLines[0], member.inReport)) << reportLines[0];
  }
  EXPECT_TRUE(
      Contains(listLines[0], "\"station\":\"" + fffd + "T01\",\"station_base64\":\"6VQwMQ==\""))
      << listLines[0];

  // Either gives the very bytes back.
  const auto list = JsonObjects(listed.out);
  const auto report = JsonObjects(reported.out);
  ASSERT_EQ(list.size(), 1u);
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(BytesOf(list[0], "path"), "caf\xE9.r01");
  EXPECT_EQ(BytesOf(report[0], "source"), "./u8/caf\xE9.r01");
  EXPECT_EQ(BytesOf(list[0], "station"), "\xE9T01");
  // The prefix is all that separates the two, so the list's output name can be used to find the
  // converted file.
  EXPECT_EQ("./out//" + BytesOf(list[0], "output"), BytesOf(report[0], "output"));
  // Looked up by the decoded bytes: the file on disk has the byte E9 in its name, not the U+FFFD
  // of the text.
  EXPECT_TRUE(test::FileExists(dir / ("out/" + BytesOf(list[0], "output"))));
}

TEST_F(ListTest, ListSaysWhatTheConversionMakesOfEachFile) {
  const CliRun listed = RunCli({"list", "--format", "json", "in"}, {dir.Path()});
  const CliRun reported = RunCli({"--report", "-", "in", "out"}, {dir.Path()});
  EXPECT_EQ(listed.status, 1);
  EXPECT_EQ(reported.status, 1);
  std::map<std::string, std::map<std::string, test::JsonValue>> bySource;
  // Keyed by exact bytes, so that the file whose name is not UTF-8 is found under the path that
  // list gives.
  for (const auto& file : JsonObjects(reported.out)) bySource[BytesOf(file, "source")] = file;
  const auto list = JsonObjects(listed.out);
  ASSERT_EQ(list.size(), expected.size());
  // The report has a line for each of the seven files, also for the three that cannot be
  // converted.
  ASSERT_EQ(bySource.size(), expected.size());
  for (const auto& row : list) {
    const std::string path = BytesOf(row, "path");
    SCOPED_TRACE(path);
    ASSERT_EQ(bySource.count("./in/" + path), 1u);
    const auto& file = bySource.at("./in/" + path);
    if (row.at("status").text == "ok") {
      EXPECT_EQ(file.at("outcome").text, "converted");
      EXPECT_EQ(file.at("records").text, row.at("records").text);
      // Below the destination, with the separator doubled for a file directly in the source.
      const std::string output = BytesOf(row, "output");
      // A file in the source itself gives ./out//ST001_150327_080509.A27, while site/a.r15 gives
      // ./out/site/A_B_0925500_070000.A00.
      EXPECT_EQ(BytesOf(file, "output"),
                (output.find('/') == std::string::npos ? "./out//" : "./out/") + output);
      EXPECT_TRUE(test::FileExists(dir / ("out/" + output)));
    } else {
      EXPECT_EQ(file.at("outcome").text, "not_record_file");
      // The shared parser gives a JSON null as the text null, unlike the parser above, which gives
      // no value.
      EXPECT_EQ(file.at("output").text, "null");
      EXPECT_EQ(BytesOf(file, "message"), BytesOf(row, "message"));
    }
  }
}

TEST_F(ListTest, AFileWhoseOutputNameAnEarlierFileHasIsMarkedWithThatFile) {
  // Six samples on three channels are two records. The output name is made from the station and
  // the stamps, so copies in one folder compete for it.
  const auto bytes = test::RecordFile().Station("SAME").Samples({1, 2, 3, 4, 5, 6}).Data();
  const std::string in = dir / "same";
  test::WriteFileBytes(in + "/a.r01", bytes);
  test::WriteFileBytes(in + "/b.r02", bytes);
  // A copy cut short has the same header, so the same name; one in another folder has its own.
  test::WriteFileBytes(in + "/d.r04", std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 4));
  test::WriteFileBytes(in + "/sub/c.r03", bytes);
  // The name goes to whichever file comes first: b.r02 in the first order, and in the second
  // d.r04, although its data is cut short. The third leaves the order to the scan, so which file
  // wins is not fixed there.
  const struct {
    std::string list;  // the batch's order; empty for the scan's
  } orders[] = {{"b.r02\na.r01\nsub/c.r03\nd.r04\n"}, {"d.r04\nsub/c.r03\nb.r02\na.r01\n"}, {""}};
  for (const auto& order : orders) {
    // Sorted by batch, the first row seen with the name is also the first of the batch, which the
    // loop below relies on.
    std::vector<std::string> args = {"list", "--format", "csv", "--sort", "batch"};
    if (!order.list.empty()) args.insert(args.end(), {"--files-from", "-"});
    args.push_back(in);
    // The third argument is the text on standard input, from which --files-from - reads the order.
    const CliRun run = RunCli(args, {}, order.list);
    EXPECT_EQ(run.status, 1) << "two files are not converted";
    const std::vector<Row> rows = ParseCsv(run.out);
    ASSERT_EQ(rows.size(), 5u) << run.out;
    // The first of the batch's order with the name keeps it, whatever the others are.
    std::string first;
    for (std::size_t i = 1; i < rows.size(); ++i) {
      const Row& row = rows[i];
      SCOPED_TRACE(row[0]);
      // The file in sub has its output in sub too, so its name is free in each of the orders.
      if (row[0] == "sub/c.r03") {
        EXPECT_EQ(row[12], "ok");
      } else if (first.empty()) {
        first = row[0];
        EXPECT_EQ(row[12], "ok");
        EXPECT_EQ(row[14], "");
      } else {
        EXPECT_EQ(row[12], "same-output");
        EXPECT_EQ(row[14], first);
        EXPECT_EQ(row[13], "gives the output name of " + first +
                               ", which comes first in the batch: not converted");
        EXPECT_EQ(row[11], "SAME_150327_080509.A27") << "its output name as for any file";
      }
    }
    if (!order.list.empty()) {
      // The names are five characters long, so this is the first line of the list. The scan's
      // order is not known beforehand and is left out.
      EXPECT_EQ(first, order.list.substr(0, 5));
    }
  }
  const CliRun table = RunCli({"list", in});
  // The same-output count appears here because it is not zero; the totals of trees without such
  // files leave it out. The marked files are still counted under their station.
  EXPECT_EQ(Lines(table.out).back(),
            "4 files: 2 ok, 2 same-output, 0 no-signature, 0 short, "
            "0 unreadable; stations: SAME 4");
  const CliRun json = RunCli({"list", "--format", "json", in});
  for (const std::string& line : Lines(json.out)) {
    const bool marked = Contains(line, "\"status\":\"same-output\"");
    // Null exactly where the file is not marked. A marked file has a readable header, so its
    // station is given as for the others.
    EXPECT_EQ(Contains(line, "\"same_output_as\":null"), !marked) << line;
    EXPECT_EQ(Contains(line, "\"station\":\"SAME\""), true) << line;
  }
}

TEST_F(ListTest, AnEmptyFileIsSaidToBeEmptyByListAndTheReport) {
  test::WriteFileText(dir / "empty/e.r01", "");
  const CliRun listed = RunCli({"list", "--format", "csv", dir / "empty"});
  const std::vector<Row> rows = ParseCsv(listed.out);
  ASSERT_EQ(rows.size(), 2u) << listed.out;
  // Zero bytes count as a missing signature, not as a header cut short, and the message is one of
  // its own.
  EXPECT_EQ(rows[1][12], "no-signature");
  EXPECT_EQ(rows[1][13], "is empty");
  const CliRun reported = RunCli({"--report", "-", dir / "empty", dir / "out"});
  EXPECT_TRUE(Contains(reported.out,
                       "\"outcome\":\"not_record_file\",\"records\":0,\"bytes\":0,"
                       "\"message\":\"is empty\"}"))
      << reported.out;
}

TEST_F(ListTest, ListSortsByThePathsBytesAndGivesEachFilesPlaceInTheBatch) {
  // Byte order: "B" < "Z" < "_" < "a" < the first byte of "é"; the batch's order is the list's.
  const std::vector<std::string> batch = {"a.r02", "\xC3\xA9.r04", "Z/x.r05", "B.r01", "_.r03"};
  const std::vector<std::string> byPath = {"B.r01", "Z/x.r05", "_.r03", "a.r02", "\xC3\xA9.r04"};
  // Equal stations would give equal output names, and the files would be marked same-output with
  // exit status 1.
  char station = 'A';  // an output name each
  for (const std::string& name : batch) {
    test::WriteFileBytes(dir / ("sorted/" + name),
                         test::RecordFile().Station(std::string(1, station++)).Data());
  }
  std::string list;
  for (const std::string& name : batch) list += name + "\n";
  // Runs list with the batch on standard input and keeps the path and the place of each row.
  const auto placesOf = [&](const std::vector<std::string>& args) {
    const CliRun run = RunCli(args, {}, list);
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::pair<std::string, std::string>> rows;
    for (const Row& row : ParseCsv(run.out)) rows.emplace_back(row[0], row.back());
    rows.erase(rows.begin());  // the header
    return rows;
  };
  using Placed = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(placesOf({"list", "--format", "csv", "--files-from", "-", dir / "sorted"}),
            (Placed{{byPath[0], "4"},
                    {byPath[1], "3"},
                    {byPath[2], "5"},
                    {byPath[3], "1"},
                    {byPath[4], "2"}}));
  EXPECT_EQ(
      placesOf({"list", "--format", "csv", "--sort", "batch", "--files-from", "-", dir / "sorted"}),
      (Placed{
          {batch[0], "1"}, {batch[1], "2"}, {batch[2], "3"}, {batch[3], "4"}, {batch[4], "5"}}));
  // The scan's own order, whatever it is, is the batch's: sorted by place it is the conversion's.
  const CliRun table = RunCli({"list", "--sort", "batch", dir / "sorted"});
  // One job at a time, so that the files are printed in the order of the batch.
  const CliRun converted = RunCli({"-j", "1", dir / "sorted", dir / "out"});
  const auto lines = Lines(table.out);
  // The header, five files and the totals.
  ASSERT_EQ(lines.size(), 7u) << table.out;
  const std::size_t pathAt = lines.front().find("path");
  const auto convertedLines = Lines(converted.out);
  for (std::size_t i = 1; i <= 5; ++i) {
    // The place is the first column; stoul skips the blanks before it and stops after the digits.
    EXPECT_EQ(std::stoul(lines[i]), i) << lines[i];
    // A path ends at the first blank, which works because none of these names has one.
    const std::string path = lines[i].substr(pathAt, lines[i].find(' ', pathAt) - pathAt);
    // The table shows names escaped, the conversion as they are: both ASCII here but for "é".
    if (path.find('\\') == std::string::npos) {
      EXPECT_EQ(convertedLines[i], dir / ("sorted/" + path));
    }
  }
}

TEST_F(ListTest, TableIsAlignedAndEndsWithTheTotals) {
  const CliRun run = RunCli({"list", dir / "in"});
  EXPECT_EQ(run.status, 1);
  const auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), expected.size() + 2);
  // The stations are counted over the four files with a header; the other three have none to give.
  EXPECT_EQ(lines.back(),
            "7 files: 4 ok, 1 no-signature, 1 short, 1 unreadable; stations: A_B 1, ST001 3");
  // Every line has its status where the header has it.
  const std::size_t statusAt = lines.front().find("status");
  ASSERT_NE(statusAt, std::string::npos);
  EXPECT_EQ(lines.front().rfind("place  path", 0), 0u);
  const std::size_t pathAt = lines.front().find("path");
  std::map<std::string, std::string> statusByPath;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    // The status at the header's column, counted in characters: "ü" is two bytes and one place.
    std::size_t at = 0;
    // Steps over the bytes until statusAt characters have passed. In the line of z\xC3\xBCrich.r06
    // the two-byte letter puts the status one byte further on than in the header.
    for (std::size_t place = 0; at < line.size(); ++at) {
      // Bytes of the form 10xxxxxx continue a character and take no column of their own.
      if ((static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) continue;
      if (place++ == statusAt) break;
    }
    const std::string status = line.substr(at);
    // Names are cut at the first blank, and once escaped none in this tree has one. The keys below
    // are therefore the names as the table shows them.
    statusByPath[line.substr(pathAt, line.find(' ', pathAt) - pathAt)] =
        status.substr(0, status.find(' '));
    EXPECT_EQ(line.find('\r'), std::string::npos);
  }
  EXPECT_EQ(statusByPath.at("site/a.r15"), "ok");
  EXPECT_EQ(statusByPath.at("notes.r03"), "no-signature");
  EXPECT_EQ(statusByPath.at("cut.r04"), "short");
  EXPECT_EQ(statusByPath.at("pipe.r05"), "unreadable");
  EXPECT_EQ(statusByPath.at("z\xC3\xBCrich.r06"), "ok");
  EXPECT_EQ(statusByPath.at("caf\\xe9.r01"), "ok") << "a byte that is not UTF-8 shows escaped";
  // A line break in a name shows escaped, so that each file keeps one line.
  EXPECT_EQ(statusByPath.at("q,\"x\"\\nz.r02"), "ok");
}

TEST_F(ListTest, TableEscapesEveryControlInAName) {
  // C2 9B is CSI, which with "2J" clears the screen; E2 80 A8 starts a line on some terminals.
  char station = 'A';  // an output name each
  // The second name is written as two literals because the 2 after \x9B is a hexadecimal digit and
  // would be read as part of the escape.
  for (const char* name : {"esc\033]0;x\a.r01",
                           "csi\xC2\x9B"
                           "2J.r02",
                           "sep\xE2\x80\xA8.r03"}) {
    test::WriteFileBytes(
        dir / "odd/" + name,
        test::RecordFile().Station(std::string(1, station++)).Samples({1, 2, 3}).Data());
  }
  const CliRun run = RunCli({"list", dir / "odd"});
  EXPECT_EQ(run.status, 0) << run.err;
  const auto lines = Lines(run.out);
  // The header, three files and the totals: a control written as it is could have split a line.
  ASSERT_EQ(lines.size(), 5u) << run.out;
  std::set<std::string> paths;
  const std::size_t pathAt = lines.front().find("path");
  for (std::size_t i = 1; i <= 3; ++i) {
    paths.insert(lines[i].substr(pathAt, lines[i].find(' ', pathAt) - pathAt));
  }
  // Compared as a set, as the order of the rows is not the matter here. ESC and BEL have short
  // escapes, and the others are shown by their code.
  EXPECT_EQ(paths,
            (std::set<std::string>{"esc\\e]0;x\\a.r01", "csi\\u009b2J.r02", "sep\\u2028.r03"}));
}

TEST_F(ListTest, ExitStatusAndUsage) {
  for (const char* name :
       {"notes.r03", "cut.r04", "pipe.r05", "caf\xE9.r01", "q,\"x\"\nz.r02", "z\xC3\xBCrich.r06"}) {
    // Removes six of the seven files, so that site/a.r15 is left as the one to be listed and the
    // status can be 0.
    fs::remove(dir / ("in/" + std::string(name)));
  }
  const CliRun allOk = RunCli({"list", "in"}, {dir.Path()});  // a relative path
  EXPECT_EQ(allOk.status, 0) << allOk.err;
  EXPECT_TRUE(Contains(allOk.out, "site/a.r15")) << allOk.out;
  EXPECT_EQ(Lines(allOk.out).back(),
            "1 file: 1 ok, 0 no-signature, 0 short, 0 unreadable; stations: A_B 1");

  fs::create_directory(dir / "empty");
  const CliRun empty = RunCli({"list", "--format", "json", dir / "empty"});
  EXPECT_EQ(empty.status, 0);
  // JSON has no header and no totals, so an empty folder gives no output at all.
  EXPECT_EQ(empty.out, "");

  const struct {
    std::vector<std::string> args;
    std::string err;
  } usage[] = {
      {{"list"}, "SOURCE is required"},
      {{"list", "--format", "xml", dir / "in"}, "--format"},
      {{"list", dir / "missing"}, "missing: No such file or directory"},
      {{"list", dir / "in/site/a.r15"}, "a.r15 is not a folder"},
      {{"list", ""}, "The source path is empty."},
      {{"list", dir / "in", dir / "out"}, "not expected"},
  };
  for (const auto& c : usage) {
    const CliRun run = RunCli(c.args);
    EXPECT_EQ(run.status, 2) << c.args.back() << run.err;
    // The text may come on either stream; the status 2 is what these cases have in common.
    EXPECT_TRUE(Contains(run.err, c.err) || Contains(run.out, c.err)) << run.err;
  }
}

TEST_F(ListTest, ListAndConvertNameAMissingSourceAlike) {
  // The message repeats the source as it was typed, so a bare name does not gain a ./ in front.
  for (const std::string& source :
       std::vector<std::string>{"nonexist", "./nonexist", dir / "nonexist"}) {
    const CliRun listed = RunCli({"list", source}, {dir.Path()});
    const CliRun converted = RunCli({source, "out"}, {dir.Path()});
    EXPECT_EQ(listed.status, 2);
    EXPECT_EQ(converted.status, 2);
    EXPECT_EQ(listed.err, "tidewell-cli: " + source + ": No such file or directory\n");
    EXPECT_EQ(converted.err, listed.err);
  }
}

TEST_F(ListTest, AFolderNamedListIsWrittenWithItsPath) {
  fs::rename(dir / "in", dir / "list");
  // The first list is the command and the second the folder, which is found because the program
  // runs in the temporary folder.
  const CliRun listed = RunCli({"list", "--format", "csv", "list"}, {dir.Path()});
  EXPECT_EQ(ParseCsv(listed.out).size(), expected.size() + 1);
  // "./list" converts the folder; "convert" and the bare form are the same command.
  const CliRun bare = RunCli({"-q", "./list", "out"}, {dir.Path()});
  const CliRun named = RunCli({"convert", "-q", "./list", "out2"}, {dir.Path()});
  EXPECT_EQ(bare.status, 1);
  EXPECT_EQ(named.status, 1);
  // Seven files are found and the four ok ones converted, which agrees with the statuses that list
  // gives for this tree.
  EXPECT_EQ(bare.out, "7 file(s) found!\n4 of 7 file(s) converted\n");
  EXPECT_EQ(named.out, bare.out);
  EXPECT_EQ(test::ListTree(dir / "out"), test::ListTree(dir / "out2"));
  EXPECT_EQ(test::ListTree(dir / "out").size(), 4u);

  const CliRun help = RunCli({"--help"});
  EXPECT_TRUE(Contains(help.out, "tidewell-cli list")) << help.out;
  EXPECT_TRUE(Contains(help.out, "is written ./list")) << help.out;
}

#ifdef TIDEWELL_HAVE_PLOT
TEST_F(ListTest, PlotWritesAPngOfTheAskedSize) {
  const CliRun run = RunCli(
      {"plot", dir / "in/site/a.r15", "-o", dir / "a.png", "--width", "500", "--height", "300"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "");
  const std::string png = test::ReadFileText(dir / "a.png");
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // Width and height, big-endian, in the IHDR chunk.
  EXPECT_EQ(png.substr(16, 8), std::string("\0\0\x01\xf4\0\0\x01\x2c", 8));

  const CliRun defaults = RunCli({"plot", dir / "in/site/a.r15", "-o", dir / "b.png"});
  EXPECT_EQ(defaults.status, 0) << defaults.err;
  // 0x640 is 1600 and 0x384 is 900, the size used when none is asked for.
  EXPECT_EQ(test::ReadFileText(dir / "b.png").substr(16, 8),
            std::string("\0\0\x06\x40\0\0\x03\x84", 8));  // 1600 x 900

  // Leading zeros keep a number decimal.
  const CliRun zeros = RunCli(
      {"plot", dir / "in/site/a.r15", "-o", dir / "c.png", "--width", "0500", "--height", "0300"});
  // Read as octal, 0500 would be 320 and 0300 would be 192.
  EXPECT_EQ(zeros.status, 0) << zeros.err;
  EXPECT_EQ(test::ReadFileText(dir / "c.png").substr(16, 8),
            std::string("\0\0\x01\xf4\0\0\x01\x2c", 8));
}

TEST_F(ListTest, PlotWritesTheFormatItsNameAsksFor) {
  // The ending chooses the format whether it is written in capitals or not, and .jpg and .jpeg
  // mean the same. The first bytes show that the content follows the name.
  const struct {
    std::string name;
    std::string magic;  // the first bytes of the format
  } cases[] = {
      {"plot.png", "\x89PNG\r\n\x1a\n"},
      {"plot.PNG", "\x89PNG\r\n\x1a\n"},
      {"plot.jpg", "\xff\xd8\xff"},
      {"plot.JPEG", "\xff\xd8\xff"},
  };
  for (const auto& c : cases) {
    const CliRun run = RunCli(
        {"plot", dir / "in/site/a.r15", "-o", dir / c.name, "--width", "400", "--height", "300"});
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
    const std::string bytes = test::ReadFileText(dir / c.name);
    EXPECT_EQ(bytes.substr(0, c.magic.size()), c.magic) << c.name;
  }
}

TEST_F(ListTest, PlotErrors) {
  test::WriteFileText(dir / "in/empty.r07", "");
  // Taken after the empty file is added and before the first run, so that whatever a failed plot
  // leaves behind shows up at the end.
  const std::vector<std::string> before = test::ListTree(dir.Path());
  // Status 1 is for a file that cannot be read or an image that cannot be written, and 2 for
  // arguments that are refused. The name png without a point is refused as well: it is a name, not
  // an ending.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"plot", dir / "in/notes.r03", "-o", dir / "x.png"},
       1,
       "tidewell-cli: " + dir / "in/notes.r03" + ": does not begin with the signature HEADER1\n"},
      {{"plot", dir / "in/cut.r04", "-o", dir / "x.png"},
       1,
       "tidewell-cli: " + dir / "in/cut.r04" + ": shorter than the 128-byte header (100 bytes)\n"},
      {{"plot", dir / "in/missing.r06", "-o", dir / "x.png"},
       1,
       "tidewell-cli: " + dir / "in/missing.r06" + ": No such file or directory\n"},
      {{"plot", dir / "in/site/a.r15", "-o", dir / "no/x.png"},
       1,
       "tidewell-cli: Cannot write " + dir / "no/x.png" + ": No such file or directory.\n"},
      {{"plot", dir / "in/empty.r07", "-o", dir / "x.png"},
       1,
       "tidewell-cli: " + dir / "in/empty.r07" + ": is empty\n"},
      {{"plot", dir / "in/site/a.r15", "-o", dir / "x.gif"},
       2,
       "tidewell-cli: -o " + dir / "x.gif" +
           ": the image's name must end in .png, .jpg or .jpeg\n"},
      {{"plot", dir / "in/site/a.r15", "-o", dir / "png"}, 2, "must end in .png"},
      {{"plot", dir / "in/site/a.r15"}, 2, "--output is required"},
      {{"plot", dir / "in/site/a.r15", "-o", dir / "x.png", "--width", "10"}, 2, "--width"},
      {{"plot", dir / "in/site/a.r15", "-o", dir / "x.png", "--height", "huge"}, 2, "--height"},
      // Only plain decimal numbers.
      {{"plot", dir / "in/site/a.r15", "-o", dir / "x.png", "--width", "0x640"}, 2, "--width"},
      {{"plot", dir / "in/site/a.r15", "-o", dir / "x.png", "--width", "+800"}, 2, "--width"},
      {{"plot", dir / "in/site/a.r15", "-o", dir / "x.png", "--height", "4e2"}, 2, "--height"},
      {{"plot", dir / "in/site/a.r15", "-o", dir / "x.png", "--height", " 400"}, 2, "--height"},
  };
  for (const auto& c : cases) {
    const CliRun run = RunCli(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    // An err that ends with a line break is the whole of standard error and is compared exactly;
    // the others need only occur in it.
    if (c.err.ends_with("\n")) {
      EXPECT_EQ(run.err, c.err);
    } else {
      EXPECT_TRUE(Contains(run.err, c.err)) << run.err;
    }
  }
  EXPECT_FALSE(test::FileExists(dir / "x.png"));
  EXPECT_EQ(test::ListTree(dir.Path()), before) << "no image and no temporary file";
}

// What stands at a path, links not followed: its type and mode, where a link points, a file's
// bytes.
std::string Snapshot(const std::string& path) {
  struct stat info {};
  // lstat looks at the link itself, so that a link replaced by a file shows as a change.
  if (::lstat(path.c_str(), &info) != 0) return "missing";
  std::string what = std::to_string(info.st_mode) + " " + std::to_string(info.st_rdev);
  if (S_ISLNK(info.st_mode)) what += " -> " + fs::read_symlink(path).string();
  // Content is read from regular files alone, since reading a pipe would wait for a writer.
  if (S_ISREG(info.st_mode)) what += " " + test::ReadFileText(path);
  return what;
}

TEST_F(ListTest, PlotLeavesWhatItMayNotReplaceAsItIs) {
  // Run as an ordinary user, for whom permissions hold, from copies that user may start.
  for (const char* program : {"tidewell-cli", "tidewell-plot"}) {
    // Both programs are copied, as plot needs tidewell-plot beside tidewell-cli.
    fs::copy_file(fs::path(TIDEWELL_CLI).parent_path() / program, dir / program);
  }
  ::chmod(dir.Path().c_str(), 0755);
  const std::string img = dir / "img";
  fs::create_directory(img);
  ::chmod(img.c_str(), 0777);
  // The folder may be written by everyone but this file may not. Replacing it by a rename would
  // succeed there, so the refusal has to come from the permissions of the file itself.
  test::WriteFileText(img + "/ro.png", "old");
  ::chmod((img + "/ro.png").c_str(), 0444);
  ASSERT_EQ(::mkfifo((img + "/fifo.png").c_str(), 0666), 0);
  // A link is judged by what it leads to: this one ends at a pipe and is refused, while the link
  // to a regular file further down is replaced.
  fs::create_symlink("fifo.png", img + "/link.png");
  fs::create_directory(img + "/folder.png");
  // A device node of its own where one may be made; the system's null device otherwise.
  if (::mknod((img + "/dev.png").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) {
    // Making a device node needs privileges. The link leads to a device all the same, so the
    // expected reason does not change.
    fs::create_symlink("/dev/null", img + "/dev.png");
  }
  const struct {
    const char* name;
    std::string reason;
  } cases[] = {
      {"ro.png", "Permission denied"},    {"fifo.png", "Not a regular file"},
      {"link.png", "Not a regular file"}, {"dev.png", "Not a regular file"},
      {"folder.png", "Is a directory"},
  };
  for (const auto& c : cases) {
    const std::string path = img + "/" + c.name;
    // Type, mode and content are compared before and after, so a file emptied or replaced during
    // the failed run is noticed even where the error text is right.
    const std::string before = Snapshot(path);
    const CliRun run = RunCli({"plot", dir / "in/site/a.r15", "-o", path},
                              {.program = dir / "tidewell-cli", .unprivileged = true});
    EXPECT_EQ(run.status, 1) << c.name << ": " << run.err;
    EXPECT_TRUE(Contains(run.err, "tidewell-cli: Cannot write " + path + ": " + c.reason + ".\n"))
        << c.name << ": " << run.err;
    EXPECT_EQ(Snapshot(path), before) << c.name;
  }
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(img)) names.insert(entry.path().filename());
  // The five names that were put there and nothing more.
  EXPECT_EQ(names,
            (std::set<std::string>{"dev.png", "fifo.png", "folder.png", "link.png", "ro.png"}))
      << "no temporary file is left";

  // A link to a file that may be written is replaced by the image, as a text file's link would
  // be; the file it named stays as it is.
  test::WriteFileText(img + "/target.png", "old");
  ::chmod((img + "/target.png").c_str(), 0666);
  fs::create_symlink("target.png", img + "/latest.png");
  const CliRun linked = RunCli({"plot", dir / "in/site/a.r15", "-o", img + "/latest.png"},
                               {.program = dir / "tidewell-cli", .unprivileged = true});
  EXPECT_EQ(linked.status, 0) << linked.err;
  // The image takes the place of the link, so the path now names a regular file; the checks below
  // tell the image from the old target.
  EXPECT_FALSE(fs::is_symlink(img + "/latest.png"));
  EXPECT_EQ(test::ReadFileText(img + "/latest.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(test::ReadFileText(img + "/target.png"), "old");
}

TEST_F(ListTest, PlotWithoutItsProgramSaysSo) {
  // tidewell-cli alone, without tidewell-plot beside it.
  fs::copy_file(TIDEWELL_CLI, dir / "tidewell-cli");
  // The second option names the copied program, which is run in place of the installed one.
  const CliRun run =
      RunCli({"plot", dir / "in/site/a.r15", "-o", dir / "a.png"}, {".", dir / "tidewell-cli"});
  // A missing plot program counts as a call that cannot be carried out, hence 2 and not the 1 of
  // an image that cannot be written.
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "tidewell-cli: the plot command is not installed (tidewell-plot is missing)\n");
  EXPECT_FALSE(test::FileExists(dir / "a.png"));
}
#endif

}  // namespace
}  // namespace tidewell
