/*
 * Checks the functions that decode a record file's header from raw bytes. HasSignature looks at
 * the first seven bytes, ParseHeader takes out station, stamps and channel byte, and
 * SamplesPerRecord turns a channel byte into the number of samples in a record.
 */
#include "engine/record_header.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/record_file.h"

namespace tidewell {
namespace {

TEST(ParseHeader, ReadsStationStampsAndChannels) {
  const auto bytes = test::RecordFile().Station("ST001").Stamps("150327080509").Channels(2).Data();
  const RecordHeader header = ParseHeader(bytes);
  // The comparison reads szStation as a C string, so ParseHeader has to end a station that fills
  // all five characters with a zero byte.
  EXPECT_STREQ(header.szStation, "ST001");
  EXPECT_EQ(header.abStamp, (std::array<std::uint8_t, 6>{15, 3, 27, 8, 5, 9}));
  EXPECT_EQ(header.bChannels, 2);
}

TEST(ParseHeader, StampFieldsFollowAtoiAndKeepTheLowEightBits) {
  const struct {
    const char* field;
    int value;
  } cases[] = {{"  ", 0}, {"9 ", 9},   {" 7", 7}, {"07", 7},  {"7x", 7},
               {"ab", 0}, {"-1", 255}, {"+5", 5}, {"99", 99}, {"\t4", 4}};
  for (const auto& c : cases) {
    const std::string field = c.field;
    // The field under test is the third of six, which ParseHeader puts in abStamp[2].
    const auto bytes = test::RecordFile().Stamps("0000" + field + "000000").Data();
    EXPECT_EQ(ParseHeader(bytes).abStamp[2], c.value) << "field '" << c.field << "'";
  }
}

TEST(ParseHeader, StationEndsAtAZeroByte) {
  auto bytes = test::RecordFile().Data();
  const unsigned char station[5] = {'A', 'B', 0, 'C', 'D'};
  std::copy(station, station + 5, bytes.begin() + 8);
  EXPECT_STREQ(ParseHeader(bytes).szStation, "AB");
}

TEST(SamplesPerRecord, OneAndTwoStandForThemselvesEverythingElseIsThree) {
  // Zero and everything above 2 give three, so no channel byte is rejected.
  const std::pair<int, int> cases[] = {{1, 1}, {2, 2}, {0, 3}, {3, 3}, {7, 3}, {0x31, 3}, {255, 3}};
  for (const auto& [byte, samples] : cases) {
    EXPECT_EQ(SamplesPerRecord(static_cast<std::uint8_t>(byte)), samples)
        << "channel byte " << byte;
  }
}

TEST(HasSignature, NeedsTheSevenLettersExactly) {
  // Text after the seventh letter does not matter. "HEADER" and the empty input are too short to
  // match and must give false.
  const std::pair<std::string, bool> cases[] = {{"HEADER1", true},  {"HEADER1 and more", true},
                                                {"header1", false}, {"HEADER", false},
                                                {"HEADER2", false}, {"", false}};
  for (const auto& [text, expected] : cases) {
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    EXPECT_EQ(HasSignature(bytes), expected) << "'" << text << "'";
  }
}

}  // namespace
}  // namespace tidewell
