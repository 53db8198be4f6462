/*
 * Checks the run report, written as one JSON object per line for each file and a closing line of
 * totals. A Report is opened on a path, where nothing stands under the name until Finish, or on a
 * stream of the caller's, where a line is out by the time Add returns. Failures are negative errno
 * values: Open tells of a bad path at once, while a failed write is told by Finish. The lines are
 * compared as text or read back with ParseJsonLine.
 */
#include "batch/report.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

#include "tests/support/faulty_system.h"
#include "tests/support/json_line.h"
#include "tests/support/record_file.h"

namespace tidewell {
namespace {

// Leaves outputs empty, as for a file with a single output; a test that needs day files sets the
// list afterwards.
FileResult Result(std::string source, std::string output, Outcome outcome, std::uint64_t records,
                  std::uint64_t bytes, std::string message) {
  FileResult result;
  result.source = std::move(source);
  result.output = std::move(output);
  result.outcome = outcome;
  result.records = records;
  result.bytes = bytes;
  result.message = std::move(message);
  return result;
}

TEST(Report, DayFilesAreListedAfterTheMessageAndOnlyWhereThereAreAny) {
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  Report report;
  report.OpenStream(stream);
  report.Add(Result("in/a.r01", "out/A_1.A01", Outcome::Converted, 3, 51, ""));
  FileResult days = Result("in/b.r01", "out/2016/d.010", Outcome::Converted, 2, 512, "");
  days.outputs = {"out/2016/d.010", "out/2016/d.011"};
  report.Add(days);
  // The byte FF is not valid UTF-8. The readable field shows the replacement character EF BF BD
  // instead, and a base64 field beside it carries the exact bytes.
  FileResult odd = Result("in/c.r01", "o\xff/d.010", Outcome::Converted, 1, 512, "");
  // One bad name is enough to put the whole list in base64 as well, the valid o/d.011 included, so
  // that both lists match index by index.
  odd.outputs = {"o\xff/d.010", "o/d.011"};
  report.Add(odd);
  // C requires a flush or a reposition between writing and reading one stream; this also goes back
  // to the start.
  std::rewind(stream);
  char buffer[4096] = {};
  const std::size_t got = std::fread(buffer, 1, sizeof buffer - 1, stream);
  std::fclose(stream);
  const std::string text(buffer, got);
  EXPECT_EQ(text,
            "{\"source\":\"in/a.r01\",\"output\":\"out/A_1.A01\",\"outcome\":\"converted\","
            "\"records\":3,\"bytes\":51,\"message\":\"\"}\n"
            "{\"source\":\"in/b.r01\",\"output\":\"out/2016/d.010\",\"outcome\":\"converted\","
            "\"records\":2,\"bytes\":512,\"message\":\"\",\"outputs\":[\"out/2016/d.010\","
            "\"out/2016/d.011\"]}\n"
            "{\"source\":\"in/c.r01\",\"output\":\"o\xEF\xBF\xBD/d.010\",\"output_base64\":"
            "\"b/8vZC4wMTA=\",\"outcome\":\"converted\",\"records\":1,\"bytes\":512,\"message\":"
            "\"\",\"outputs\":[\"o\xEF\xBF\xBD/d.010\",\"o/d.011\"],\"outputs_base64\":["
            "\"b/8vZC4wMTA=\",\"by9kLjAxMQ==\"]}\n");
  std::map<std::string, test::JsonValue> object;
  // The second line starts just after the first newline, and its own newline is left out of the
  // text to parse.
  const std::size_t second = text.find('\n') + 1;
  ASSERT_TRUE(test::ParseJsonLine(text.substr(second, text.find('\n', second) - second), object));
  EXPECT_EQ(object["outputs"].items,
            (std::vector<std::string>{"out/2016/d.010", "out/2016/d.011"}));
}

TEST(Report, OneLinePerFileThenTheTotalsAppearOnlyWhenFinished) {
  test::TempDir dir;
  Report report;
  ASSERT_EQ(report.Open(dir / "run.jsonl"), 0);
  report.Add(Result("in/a.r01", "out/A_1.A01", Outcome::Converted, 3, 51, ""));
  // An empty output must come out as null, and the FF in the source calls for source_base64.
  report.Add(Result("in/\xff.r02", "", Outcome::NotARecordFile, 0, 0, ""));
  report.Add(Result("in/b.r03", "out/B.A03", Outcome::WriteError, 0, 0,
                    "Cannot write out/B.A03: No space left on device."));
  EXPECT_FALSE(test::FileExists(dir / "run.jsonl")) << "nothing stands under the name before";
  // The shard text is passed through to the totals line unchanged.
  ASSERT_EQ(report.Finish("in", "out", "0/1"), 0);
  // The report is the one file in the folder, so no temporary stays beside it.
  EXPECT_EQ(test::ListTree(dir.Path()), std::vector<std::string>{"run.jsonl"});

  std::vector<std::map<std::string, test::JsonValue>> lines;
  for (const std::string& line : [&] {
         std::vector<std::string> split;
         std::string text = test::ReadFileText(dir / "run.jsonl");
         // Only text closed by a newline is taken as a line. A totals line without its newline
         // would be dropped, and the count of four below would fail.
         for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
              start = end + 1) {
           split.push_back(text.substr(start, end - start));
         }
         return split;
       }()) {
    std::map<std::string, test::JsonValue> object;
    ASSERT_TRUE(test::ParseJsonLine(line, object)) << line;
    lines.push_back(object);
  }
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0]["outcome"].text, "converted");
  EXPECT_EQ(lines[0]["records"].text, "3");
  EXPECT_EQ(lines[0]["bytes"].text, "51");
  // A name that is valid UTF-8 gets no base64 field.
  EXPECT_EQ(lines[0].count("source_base64"), 0u);
  EXPECT_EQ(lines[1]["outcome"].text, "not_record_file");
  // The kind tells a bare null from the string "null", whose text would be equal.
  EXPECT_EQ(lines[1]["output"].kind, test::JsonValue::Kind::Literal);
  EXPECT_EQ(lines[1]["output"].text, "null");
  EXPECT_EQ(lines[1]["source"].text, "in/\xef\xbf\xbd.r02");
  std::string bytes;
  ASSERT_TRUE(test::DecodeBase64(lines[1]["source_base64"].text, bytes));
  EXPECT_EQ(bytes, "in/\xff.r02");
  EXPECT_EQ(lines[2]["outcome"].text, "write_error");
  EXPECT_EQ(lines[2]["message"].text, "Cannot write out/B.A03: No space left on device.");
  EXPECT_EQ(lines[3]["totals"].text, "true");
  EXPECT_EQ(lines[3]["files"].text, "3");
  EXPECT_EQ(lines[3]["converted"].text, "1");
  EXPECT_EQ(lines[3]["write_error"].text, "1");
  EXPECT_EQ(lines[3]["not_reached"].text, "0");
  // The sum over the files: 51 from the converted one and 0 from each of the other two.
  EXPECT_EQ(lines[3]["bytes"].text, "51");
  EXPECT_EQ(lines[3]["shard"].text, "0/1");
}

TEST(Report, FailingDiskLeavesNoReportAndNoTemporary) {
  test::TempDir dir;
  test::FaultySystem system;
  system.Fail(test::Call::WriteAt, ENOSPC, "run.jsonl");
  Report report(system);
  // Opening succeeds although writes will fail; the full disk comes out at Finish, which must also
  // clear away what was begun.
  ASSERT_EQ(report.Open(dir / "run.jsonl"), 0);
  report.Add(Result("in/a.r01", "out/A.A01", Outcome::Converted, 1, 17, ""));
  EXPECT_EQ(report.Finish("in", "out", "0/1"), -ENOSPC);
  EXPECT_EQ(test::ListTree(dir.Path()), std::vector<std::string>{});
}

TEST(Report, StreamGetsEachLineAtOnceAndItsFailureIsTold) {
  test::TempDir dir;
  std::FILE* stream = std::fopen((dir / "stream").c_str(), "w");
  ASSERT_NE(stream, nullptr);
  Report report;
  report.OpenStream(stream);
  report.Add(Result("in/a.r01", "out/A.A01", Outcome::Converted, 1, 17, ""));
  // Read while the stream is still open, so the line must have been flushed and not left in the
  // stream's buffer. The 21 characters reach just past the first comma.
  EXPECT_EQ(test::ReadFileText(dir / "stream").substr(0, 21), "{\"source\":\"in/a.r01\",");
  EXPECT_EQ(report.Finish("in", "out", "0/1"), 0);
  // Finish leaves the stream open, since it belongs to the caller.
  std::fclose(stream);
  EXPECT_EQ(test::ListTree(dir.Path()), std::vector<std::string>{"stream"});

  // Linux fails writes to this device with ENOSPC, which stands in for a full disk.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  Report failing;
  failing.OpenStream(full);
  failing.Add(Result("in/a.r01", "out/A.A01", Outcome::Converted, 1, 17, ""));
  // Add returns nothing that is checked here; its failure is remembered and told at the end.
  EXPECT_EQ(failing.Finish("in", "out", "0/1"), -ENOSPC);
  std::fclose(full);
}

TEST(Report, OpenFailsForAMissingFolderOrAFolderName) {
  test::TempDir dir;
  Report missing, folder;
  EXPECT_EQ(missing.Open(dir / "no/such/run.jsonl"), -ENOENT);
  // No folder sub exists; the separator at the end is enough to make the name a folder's.
  EXPECT_EQ(folder.Open(dir / "sub/"), -EISDIR);
}

}  // namespace
}  // namespace tidewell
