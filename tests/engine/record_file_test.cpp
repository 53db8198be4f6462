/*
 * Feeds record files built in memory to ExamineRecordFile and compares the facts it reports:
 * signature, station, stamps, samples, record count, output name and the reason for a refusal.
 * test::RecordFile supplies a header with default fields; a test alters the field it is about,
 * takes the bytes with Data() and hands them on, mostly through Examine. Where the file's length
 * must differ from the bytes at hand, RecordCount or ExamineRecordFile is called directly. The
 * tests share no state and may run in any order.
 */
#include "engine/record_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/record_file.h"

namespace tidewell {
namespace {

// Gives the buffer's own size as the file length, so the facts are those of a file that is wholly
// in memory.
RecordFileFacts Examine(const std::vector<std::uint8_t>& bytes) {
  return ExamineRecordFile(bytes, bytes.size());
}

TEST(ExamineRecordFile, ReadsStationStampsSamplesRecordsAndTheOutputName) {
  const auto bytes =
      test::RecordFile().Station("ST001").Stamps("150327080509").Channels(2).Samples({1, 2}).Data();
  const RecordFileFacts facts = Examine(bytes);
  EXPECT_TRUE(facts.signature);
  EXPECT_TRUE(facts.WholeHeader());
  EXPECT_TRUE(facts.IsRecordFile());
  EXPECT_EQ(facts.WhyNotRecordFile(), "");
  EXPECT_EQ(facts.length, bytes.size());
  EXPECT_EQ(facts.station, "ST001");
  // Two characters make one stamp: "150327080509" gives 15, 03, 27, 08, 05, 09. The third one, 27,
  // is also the number in the extension.
  EXPECT_EQ(facts.stamps, (Stamps{15, 3, 27, 8, 5, 9}));
  EXPECT_EQ(facts.samples, 2);
  EXPECT_EQ(facts.records, 1u);
  EXPECT_EQ(facts.outputName, "ST001_150327_080509.A27");
}

// Leading blanks are skipped, reading stops at the first character that is no digit, and a field
// without a number is 0. "-1" is kept as its low eight bits, 255.
TEST(ExamineRecordFile, StampFieldsFollowAtoiAndKeepTheLowEightBits) {
  const struct {
    const char* field;
    int value;
  } cases[] = {{"  ", 0}, {"9 ", 9},   {" 7", 7}, {"07", 7},  {"7x", 7},
               {"ab", 0}, {"-1", 255}, {"+5", 5}, {"99", 99}, {"\t4", 4}};
  for (const auto& c : cases) {
    const std::string field = c.field;
    // Four characters go before the field under test, so it becomes the third stamp, stamps[2].
    const auto bytes = test::RecordFile().Stamps("0000" + field + "000000").Data();
    EXPECT_EQ(Examine(bytes).stamps[2], c.value) << "field '" << c.field << "'";
  }
}

TEST(ExamineRecordFile, StationIsSpeltAsTheOutputNameHasIt) {
  const struct {
    std::vector<std::uint8_t> station;  // the five bytes at offset 8
    std::string spelt;
  } cases[] = {
      {{'A', 'B', 0, 'C', 'D'}, "AB"},  // it ends at a zero byte
      {{0, 'A', 'B', 'C', 'D'}, ""},
      {{'A', '/', 'B', '/', '/'}, "A_B__"},  // a separator cannot lead out of the folder
      {{'.', '.', '/', '.', '.'}, ".._.."},
  };
  for (const auto& c : cases) {
    auto bytes = test::RecordFile().Data();
    // Written straight over the header bytes, so that a zero byte stands in the station field
    // exactly as listed.
    std::copy(c.station.begin(), c.station.end(), bytes.begin() + 8);
    const RecordFileFacts facts = Examine(bytes);
    EXPECT_EQ(facts.station, c.spelt);
    EXPECT_EQ(facts.outputName, c.spelt + "_150327_080509.A27");
  }
}

TEST(ExamineRecordFile, OutputNameShowsEachStampAsAtLeastTwoDigits) {
  // The second case splits into "9 ", "-1", "  ", "07", "x7", "ab", which read as 9, 255, 0, 7, 0,
  // 0. Padded to two digits they join as 0925500 and 070000, and the third stamp gives A00.
  const std::pair<std::string, std::string> cases[] = {
      {"150327080509", "ST001_150327_080509.A27"},
      {"9 -1  07x7ab", "ST001_0925500_070000.A00"},
      {"0000-1000000", "ST001_0000255_000000.A255"},  // the extension grows with the third stamp
  };
  for (const auto& [stamps, name] : cases) {
    const RecordFileFacts facts = Examine(test::RecordFile().Stamps(stamps).Data());
    EXPECT_EQ(facts.outputName, name) << stamps;
    // "ST001_" is six characters long, so this cuts out what stands between the station and the
    // dot. StampText must spell the stamps in the same way.
    EXPECT_EQ(facts.outputName.substr(6, facts.outputName.find('.') - 6), StampText(facts.stamps))
        << stamps;
  }
}

TEST(ExamineRecordFile, OneAndTwoChannelsStandForThemselvesEverythingElseIsThree) {
  // The byte counts as a number, not as a character: 0x31 is the digit 1 in ASCII, yet it gives 3.
  const std::pair<int, int> cases[] = {{1, 1}, {2, 2}, {0, 3}, {3, 3}, {7, 3}, {0x31, 3}, {255, 3}};
  for (const auto& [byte, samples] : cases) {
    const auto bytes = test::RecordFile().Channels(static_cast<std::uint8_t>(byte)).Data();
    EXPECT_EQ(Examine(bytes).samples, samples) << "channel byte " << byte;
  }
}

// An empty file is told apart first, then a wrong signature, then a short header. "HEADER" is both
// too short and without the signature, and the signature is what gets reported.
TEST(ExamineRecordFile, TellsWhyAFileIsNoRecordFile) {
  const auto header = test::RecordFile().Data();
  const auto first = [&](std::ptrdiff_t count) {
    return std::vector<std::uint8_t>(header.begin(), header.begin() + count);
  };
  const auto text = [](const std::string& bytes) {
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  };
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool signature, wholeHeader;
    std::string why;
  } cases[] = {
      {"empty", {}, false, false, "is empty"},
      {"less than the signature", text("HEADER"), false, false,
       "does not begin with the signature HEADER1"},
      {"lower case", text("header1 and more"), false, false,
       "does not begin with the signature HEADER1"},
      {"another digit", text("HEADER2 and more"), false, false,
       "does not begin with the signature HEADER1"},
      {"the signature alone", first(7), true, false, "shorter than the 128-byte header (7 bytes)"},
      {"a byte short", first(127), true, false, "shorter than the 128-byte header (127 bytes)"},
      {"the header alone", first(128), true, true, ""},
      {"a header without the signature", test::RecordFile().Signature("NOTREC1").Data(), false,
       true, "does not begin with the signature HEADER1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RecordFileFacts facts = Examine(c.bytes);
    EXPECT_EQ(facts.signature, c.signature);
    EXPECT_EQ(facts.WholeHeader(), c.wholeHeader);
    EXPECT_EQ(facts.IsRecordFile(), c.signature && c.wholeHeader);
    EXPECT_EQ(facts.WhyNotRecordFile(), c.why);
    // Either failing is enough: with the signature NOTREC1 the header is whole, but its fields
    // must stay unread all the same.
    if (!facts.IsRecordFile()) {
      // Nothing of a header that is not there.
      EXPECT_EQ(facts.station, "");
      EXPECT_EQ(facts.samples, 0);
      EXPECT_EQ(facts.records, 0u);
      EXPECT_EQ(facts.outputName, "");
    }
  }
}

// A record takes three bytes per sample, and a started record counts. With 3 samples a record is 9
// bytes: 137 bytes leave 9 after the header, one record; 138 leave 10, two records.
TEST(ExamineRecordFile, CountsRecordsFromTheLengthWithALastOneCutShort) {
  const struct {
    std::uint64_t length;
    int samples;
    std::uint64_t records;
  } cases[] = {{0, 3, 0},
               {127, 3, 0},
               {128, 3, 0},
               {129, 3, 1},
               {137, 3, 1},
               {138, 3, 2},
               {134, 2, 1},
               {135, 2, 2},
               {131, 1, 1},
               {132, 1, 2},
               {128 + 9 * 100000 + 4, 3, 100001}};
  for (const auto& c : cases) {
    EXPECT_EQ(RecordCount(c.length, c.samples), c.records) << c.length << " bytes, " << c.samples;
  }
  // The header alone is read; the length says how many records follow it.
  const auto header = test::RecordFile().Channels(1).Data();
  const std::vector<std::uint8_t> first(header.begin(), header.begin() + kHeaderSize);
  // 3001 bytes follow the header. At 3 bytes a record that is 1000 whole records and one cut
  // short, although the buffer holds none of them.
  const RecordFileFacts facts = ExamineRecordFile(first, 128 + 3 * 1000 + 1);
  EXPECT_EQ(facts.length, 128u + 3 * 1000 + 1);
  EXPECT_EQ(facts.records, 1001u);
}

}  // namespace
}  // namespace tidewell
