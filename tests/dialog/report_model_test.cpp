/*
 * Checks how a ReportModel turns the results of a batch into table cells, totals, row orders and
 * saved reports. The tests fill a BatchResults by hand, give it to SetResults, and then read Cell,
 * Rows, Shown and Totals or write a report and read it back. Rows and Shown hold indexes into the
 * list of results, so an order reads as numbers counted from 0. SaveReport writes a whole batch,
 * while the model's Save writes just the rows shown.
 */
#include "dialog/report_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/record_file.h"

namespace tidewell {
namespace {

using Column = ReportModel::Column;

// Builds five results with five different outcomes. Files 1, 2 and 4 are the ones the model takes
// for problems; a converted or kept file is not one. File 1 lies in a subfolder, so an order by
// file name differs from the list's order. Only file 0 has records and bytes, so the other four
// tie when sorted by size.
BatchResults ThreeFiles() {
  BatchResults results{test::Native("/in"), test::Native("/out"), {}};
  results.files.push_back(
      {test::Native("/in/b.r01"), test::Native("/out/B.A01"), Outcome::Converted, 30, 900, ""});
  results.files.push_back({test::Native("/in/sub/a.r02"), "", Outcome::NotARecordFile, 0, 0,
                           "does not begin with the signature HEADER1", Cause::NoSignature});
  results.files.push_back(
      {test::Native("/in/c.r03"), test::Native("/out/sub/C.A03"), Outcome::NotWritten, 0, 0,
       "The filename: /out/sub/C.A03 already exists.\r\nDo you want...", Cause::OverwriteRefused});
  results.files.push_back(
      {test::Native("/in/d.r04"), test::Native("/out/D.A04"), Outcome::Kept, 0, 0, ""});
  results.files.push_back({test::Native("/in/e.r05"), "", Outcome::NotReached, 0, 0, ""});
  return results;
}

TEST(ReportModelTest, CellsSayWhatHappenedAndWhyWithPathsBelowTheirFolders) {
  ReportModel model;
  const BatchResults results = ThreeFiles();
  model.SetResults(&results);
  ASSERT_EQ(model.Files(), 5u);
  const struct {
    std::size_t file;
    Column column;
    std::string text;
  } cases[] = {
      {0, ReportModel::kNumber, "1"},
      {0, ReportModel::kFile, "b.r01"},
      {0, ReportModel::kHappened, "converted"},
      {0, ReportModel::kReason, ""},
      {0, ReportModel::kRecords, "30"},
      {1, ReportModel::kFile, test::Native("sub/a.r02")},
      {1, ReportModel::kHappened, "passed over: no signature"},
      {1, ReportModel::kReason, "does not begin with the signature HEADER1"},
      {2, ReportModel::kHappened, "not written: overwrite refused"},
      {2, ReportModel::kReason, "its text file exists, and the answer to replacing it was No"},
      {2, ReportModel::kOutput, test::Native("sub/C.A03")},
      {3, ReportModel::kHappened, "kept"},
      {3, ReportModel::kReason, "its text file exists and was kept as it is"},
      {4, ReportModel::kHappened, "not reached"},
      {4, ReportModel::kReason, "the batch ended before its turn"},
  };
  for (const auto& c : cases) {
    // The reason is not always the stored message: for file 2 the model puts its own sentence in
    // place of the question the message holds, while file 1 shows its message as it is.
    EXPECT_EQ(model.Cell(c.file, c.column), c.text) << c.file << " " << c.column;
  }
  // The third argument asks for the full path instead of the one below the destination.
  EXPECT_EQ(model.Cell(2, ReportModel::kOutput, true), test::Native("/out/sub/C.A03"));
  EXPECT_EQ(model.Totals(), "From " + test::Native("/in") + " to " + test::Native("/out") +
                                "\n5 file(s): 1 converted, 1 passed over, 1 kept, 1 not written, "
                                "1 not reached; 30 records, 900 bytes written");
  // A message's lines become one.
  BatchResults twoLines{"/in", "/out", {{"/in/x.r01", "", Outcome::NotWritten, 0, 0, "a\r\nb"}}};
  model.SetResults(&twoLines);
  EXPECT_EQ(model.Cell(0, ReportModel::kReason), "a b");
  // A null pointer empties the model, so the files of the batch before must not linger in the
  // counts.
  model.SetResults(nullptr);
  EXPECT_EQ(model.Totals(), "No batch has run yet.");
  EXPECT_EQ(model.Files(), 0u);
}

TEST(ReportModelTest, RowsAreCutToTheProblemsAndSortedByAColumn) {
  ReportModel model;
  BatchResults results = ThreeFiles();
  model.SetResults(&results);
  results.files.clear();  // the model keeps its own copy
  using Rows = std::vector<std::size_t>;
  EXPECT_EQ(model.Rows(false), (Rows{0, 1, 2, 3, 4}));
  EXPECT_EQ(model.Rows(true), (Rows{1, 2, 4}));
  // Compared by the path below the source folder, so "sub/a.r02" comes after "e.r05" although its
  // own name begins with "a".
  EXPECT_EQ(model.Rows(false, ReportModel::kFile), (Rows{0, 2, 3, 4, 1}));
  EXPECT_EQ(model.Rows(true, ReportModel::kNumber, false), (Rows{4, 2, 1}));
  // Numbers by value, ties in the list's order.
  EXPECT_EQ(model.Rows(false, ReportModel::kBytes, false), (Rows{0, 1, 2, 3, 4}));
  // Sorting the other way does not reverse ties: files 1 to 4 all have 0 bytes and keep the list's
  // order both times; only file 0 with its 900 bytes changes ends.
  EXPECT_EQ(model.Rows(false, ReportModel::kBytes), (Rows{1, 2, 3, 4, 0}));
}

TEST(ReportModelTest, ShowsTheRowsCutAndSortedAsAskedThroughANewBatch) {
  ReportModel model;
  const BatchResults results = ThreeFiles();
  using Rows = std::vector<std::size_t>;
  model.SetResults(&results);
  EXPECT_EQ(model.Shown(), (Rows{0, 1, 2, 3, 4}));
  model.ClickHeader(ReportModel::kFile);
  EXPECT_EQ(model.Shown(), (Rows{0, 2, 3, 4, 1}));
  model.ClickHeader(ReportModel::kFile);
  EXPECT_EQ(model.Shown(), (Rows{1, 4, 3, 2, 0})) << "the same header again: the other way";
  EXPECT_FALSE(model.Ascending());
  model.SetProblemsOnly(true);
  // The cut keeps the order in force: 1, 4, 3, 2, 0 without the kept file 3 and the converted file
  // 0.
  EXPECT_EQ(model.Shown(), (Rows{1, 4, 2}));
  model.ClickHeader(ReportModel::kBytes);
  EXPECT_TRUE(model.Ascending()) << "another header: ascending";
  EXPECT_EQ(model.Shown(), (Rows{1, 2, 4}));
  // The next batch keeps the cut and the order.
  BatchResults next = ThreeFiles();
  // Without its second file the list is b, c, d, e. The problems are now c at index 1 and e at
  // index 3, so indexes from the batch before would point at the wrong rows.
  next.files.erase(next.files.begin() + 1);
  model.SetResults(&next);
  EXPECT_EQ(model.Shown(), (Rows{1, 3}));
  model.SetResults(nullptr);
  EXPECT_TRUE(model.Shown().empty());
}

TEST(ReportModelTest, SaveWritesTheRowsShownInTheirOrderOrSaysWhyItCannot) {
  test::TempDir dir;
  ReportModel model;
  const BatchResults results = ThreeFiles();
  model.SetResults(&results);
  model.SetProblemsOnly(true);
  // Descending by number, the three problems are saved as files 4, 2 and 1, which is the order of
  // the lines expected below.
  model.SortBy(ReportModel::kNumber, false);
  EXPECT_EQ(model.Save(dir / "r.csv"), "");
  EXPECT_EQ(test::ReadFileText(dir / "r.csv"),
            "source,output,outcome,records,bytes,message\r\n" + test::Native("/in/e.r05") +
                ",,not_reached,0,0,\r\n" + test::Native("/in/c.r03") + "," +
                test::Native("/out/sub/C.A03") +
                ",not_written,0,0,The filename: /out/sub/C.A03 already exists. Do you "
                "want...\r\n" +
                test::Native("/in/sub/a.r02") +
                ",,not_record_file,0,0,does not begin with the signature HEADER1\r\n");
  // Save gives a full sentence with the path, ready to show; SaveReport gives only the system's
  // reason. An empty string means success for both.
  EXPECT_EQ(
      model.Save(dir / "missing/r.jsonl"),
      "Cannot write the report " + (dir / "missing/r.jsonl") + ": No such file or directory.");
}

TEST(ReportModelTest, SavesAsCsvOrJsonLinesByTheName) {
  test::TempDir dir;
  const BatchResults results = ThreeFiles();
  // The ending is matched without regard to case, so "r.CSV" is written as CSV.
  EXPECT_EQ(SaveReport(results, dir / "r.CSV"), "");
  const std::string csv = test::ReadFileText(dir / "r.CSV");
  EXPECT_EQ(csv.substr(0, csv.find("\r\n")), "source,output,outcome,records,bytes,message");
  EXPECT_NE(csv.find(test::Native("/in/b.r01") + "," + test::Native("/out/B.A01") +
                     ",converted,30,900,\r\n"),
            std::string::npos);
  EXPECT_EQ(SaveReport(results, dir / "r.jsonl"), "");
  // Searching backwards from position 0 can match only at the start, so this asks whether the
  // first byte is a brace.
  EXPECT_EQ(test::ReadFileText(dir / "r.jsonl").rfind("{", 0), 0u);
  EXPECT_EQ(SaveReport(results, dir / "missing/r.jsonl"), "No such file or directory");

  // A message box's two lines are one line in a saved report, whichever its form.
  BatchResults twoLines{
      "/in", "/out", {{test::Native("/in/x.r01"), "", Outcome::NotWritten, 0, 0, "a\r\nb"}}};
  EXPECT_EQ(SaveReport(twoLines, dir / "two.csv"), "");
  EXPECT_EQ(test::ReadFileText(dir / "two.csv"), "source,output,outcome,records,bytes,message\r\n" +
                                                     test::Native("/in/x.r01") +
                                                     ",,not_written,0,0,a b\r\n");
  EXPECT_EQ(SaveReport(twoLines, dir / "two.jsonl"), "");
  EXPECT_NE(test::ReadFileText(dir / "two.jsonl").find(",\"message\":\"a b\"}\n"),
            std::string::npos);
}

}  // namespace
}  // namespace tidewell

namespace tidewell {
namespace {

TEST(ReportModelTest, OutputCellOfAnArchiveNamesEveryDayFileBelowTheDestination) {
  FileResult merged{test::Native("/in/c.r01"),
                    test::Native("/out/2024/XX/ST1/HHZ.D/d1"),
                    Outcome::Converted,
                    10,
                    2048,
                    ""};
  // An archive can spread one record file over several outputs. The list then takes the place of
  // the single output path, which names just the first of them; the cell joins the paths with ";
  // ".
  merged.outputs = {test::Native("/out/2024/XX/ST1/HHZ.D/d1"),
                    test::Native("/out/2024/XX/ST1/HHZ.D/d2")};
  const BatchResults results{test::Native("/in"), test::Native("/out"), {merged}};
  ReportModel model;
  model.SetResults(&results);
  EXPECT_EQ(model.Cell(0, ReportModel::kOutput),
            test::Native("2024/XX/ST1/HHZ.D/d1") + "; " + test::Native("2024/XX/ST1/HHZ.D/d2"));
  EXPECT_EQ(
      model.Cell(0, ReportModel::kOutput, true),
      test::Native("/out/2024/XX/ST1/HHZ.D/d1") + "; " + test::Native("/out/2024/XX/ST1/HHZ.D/d2"));
}

}  // namespace
}  // namespace tidewell
