/*
 * Checks the road from a record file to miniSEED: the stamps become a start time, rate and options
 * become SEED codes, and interleaved samples become Steim-2 records. The time and code tests are
 * tables of inputs and expected results, refusals included. The fixture's tests write a file to
 * disk, convert it and read the output back with libmseed, so writer and reader are checked
 * against each other. The packer's tests go lower and compare its bytes with those libmseed packs
 * from the same samples. The sample makers take fixed seeds, and the fixture's options are shared
 * with the converter, so a test sets them before it converts.
 */
#include <gtest/gtest.h>
#include <libmseed.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/converter.h"
#include "engine/mseed_output.h"
#include "engine/mseed_writer.h"
#include "engine/seed_codes.h"
#include "engine/stamp_time.h"
#include "tests/support/big_text.h"
#include "tests/support/fake_events.h"
#include "tests/support/faulty_system.h"
#include "tests/support/mseed_reader.h"
#include "tests/support/record_file.h"

namespace tidewell {
namespace {

using test::ReadFileText;
using test::RecordFile;

// Puts the twelve characters in a file's header and lets ExamineRecordFile read them back, so the
// tests give StampTime what the engine parses and not stamps built by hand.
Stamps StampsOf(const std::string& twelveChars) {
  const auto bytes = RecordFile().Stamps(twelveChars).Data();
  return ExamineRecordFile(bytes, bytes.size()).stamps;
}

TEST(StampTimeTest, StampsAreATimeInUtcWithThePosixCenturyOrWhyNot) {
  const struct {
    const char* stamps;
    const char* time;  // ISO 8601, or empty when it is no time
    const char* why;
  } cases[] = {
      {"150327080509", "2015-03-27T08:05:09Z", ""},
      {"690101000000", "1969-01-01T00:00:00Z", ""},  // 69 to 99: the 1900s
      {"991231235959", "1999-12-31T23:59:59Z", ""},
      {"000101000000", "2000-01-01T00:00:00Z", ""},  // 00 to 68: the 2000s
      {"681231235959", "2068-12-31T23:59:59Z", ""},
      {"000229120000", "2000-02-29T12:00:00Z", ""},  // a leap year by the 400-year rule
      {"160229000000", "2016-02-29T00:00:00Z", ""},
      {" 1 1 1 0 0 0", "2001-01-01T00:00:00Z", ""},  // atoi's leading space
      {"150229000000", "", "day 29 of February 2015"},
      {"151327080509", "", "month 13"},
      {"150027080509", "", "month 0"},
      {"150431000000", "", "day 31 of April 2015"},
      {"150300000000", "", "day 0 of March 2015"},
      {"150327250509", "", "hour 25"},
      {"150327240000", "", "hour 24"},
      {"150327086009", "", "minute 60"},
      {"150327080561", "", "second 61"},
      {"150327080560", "", "second 60"},
      {"-10327080509", "", "year 255"},  // atoi's -1, its low eight bits
  };
  // An empty time in the table means that the stamps must be refused. The reason must then match
  // word for word, and for a valid time it must be empty.
  for (const auto& c : cases) {
    const StartTime start = StampTime(StampsOf(c.stamps));
    EXPECT_EQ(start.valid, *c.time != '\0') << c.stamps;
    // The microseconds are looked at only when the time is valid; a refused one counts as the
    // empty string.
    EXPECT_EQ(start.valid ? IsoTime(start.micros) : std::string(), c.time) << c.stamps;
    EXPECT_EQ(start.why, c.why) << c.stamps;
  }
  // Fixes the unit and the epoch without IsoTime, which could hide an error that StampTime shares
  // with it. The second value is a whole year before 1970: 365 x 86400 = 31536000 seconds,
  // negative.
  EXPECT_EQ(StampTime(StampsOf("150327080509")).micros, 1427443509 * kMicroseconds);
  EXPECT_EQ(StampTime(StampsOf("690101000000")).micros, -31536000 * kMicroseconds);
}

TEST(StampTimeTest, DaysOfTheYearAndMidnights) {
  const struct {
    const char* stamps;
    int year, dayOfYear;
    const char* nextMidnight;
  } cases[] = {
      {"150327080509", 2015, 86, "2015-03-28T00:00:00Z"},
      {"161231235959", 2016, 366, "2017-01-01T00:00:00Z"},
      {"170101000000", 2017, 1, "2017-01-02T00:00:00Z"},
      {"691231120000", 1969, 365, "1970-01-01T00:00:00Z"},
  };
  // Day numbers start at 1: 27 March 2015 is 31 + 28 + 27 = 86, and the last day of the leap year
  // 2016 is 366. A time exactly at midnight moves on a full day, as 2017-01-01 shows, and 1969
  // checks that times below zero round to the right day.
  for (const auto& c : cases) {
    const std::int64_t time = StampTime(StampsOf(c.stamps)).micros;
    EXPECT_EQ(DateOf(time).year, c.year) << c.stamps;
    EXPECT_EQ(DateOf(time).dayOfYear, c.dayOfYear) << c.stamps;
    EXPECT_EQ(IsoTime(NextMidnight(time)), c.nextMidnight) << c.stamps;
  }
  // A fraction is written with six digits, and only when there is one: the whole seconds above
  // have none.
  EXPECT_EQ(IsoTime(kMicroseconds / 4), "1970-01-01T00:00:00.250000Z");
}

TEST(StampTimeTest, TypedTimesAreIsoDatesWithAnOptionalTimeInUtc) {
  const struct {
    const char* text;
    const char* time;  // empty: refused
  } cases[] = {
      {"2024-05-17", "2024-05-17T00:00:00Z"},
      {"2024-05-17T12:30", "2024-05-17T12:30:00Z"},
      {"2024-05-17T12:30:05Z", "2024-05-17T12:30:05Z"},
      {"2024-05-17T12:30:05.25", "2024-05-17T12:30:05.250000Z"},
      {"2024-02-29T23:59:59.000001Z", "2024-02-29T23:59:59.000001Z"},
      {"1969-12-31T23:59:59", "1969-12-31T23:59:59Z"},
      {"2023-02-29", ""},
      {"2024-04-31", ""},
      {"2024-05-17T24:00", ""},
      {"2024-05-17T12:60", ""},
      {"2024-05-17T12", ""},
      {"2024-05-17T12:30:05.", ""},
      {"2024-05-17T12:30:05.1234567", ""},
      {"2024-05-17T12:30:05+02:00", ""},
      {"2024-5-17", ""},
      {"17.05.2024", ""},
      {"", ""},
  };
  // The expected text is what IsoTime makes of the parsed value, so a short form comes back
  // completed: 12:30 as 12:30:00Z, and .25 as .250000. More than six decimals are refused, since a
  // microsecond is the smallest step, and so is an offset other than Z.
  for (const auto& c : cases) {
    std::int64_t micros = 0;
    const bool parsed = ParseIsoTime(c.text, micros);
    EXPECT_EQ(parsed ? IsoTime(micros) : std::string(), c.time) << c.text;
  }
}

TEST(SeedCodesTest, CodesAreLettersAndDigitsOfTheirLength) {
  const struct {
    const char* code;
    std::size_t longest;
    bool valid;
  } cases[] = {
      {"XX", 2, true},     {"X", 2, true},         {"", 2, false},     {"XXX", 2, false},
      {"a1", 2, true},     {"a-", 2, false},       {"HHZ", 3, true},   {"HHZE", 3, false},
      {"H Z", 3, false},   {"\xC3\x89", 3, false}, {"ST001", 5, true}, {"ST0011", 5, false},
      {"ST_01", 5, false}, {"00", 2, true},        {"Z.", 2, false},
  };
  // The longest length is a limit and not an exact size, but an empty code is refused. The two
  // bytes C3 89 are within their limit of 3, so it is the bytes themselves that are refused: only
  // ASCII counts as a letter.
  for (const auto& c : cases) EXPECT_EQ(IsSeedCode(c.code, c.longest), c.valid) << c.code;
}

TEST(SeedCodesTest, BandCodeFollowsTheRate) {
  const struct {
    double rate;
    char band;
  } cases[] = {{20000, 'J'}, {5000, 'J'},   {4999.9, 'F'},  {1000, 'F'},     {999, 'C'},
               {250, 'C'},   {249.9, 'H'},  {100, 'H'},     {80, 'H'},       {79.9, 'B'},
               {40, 'B'},    {10, 'B'},     {9.99, 'M'},    {1.01, 'M'},     {1, 'L'},
               {0.5, 'L'},   {0.1, 'V'},    {0.05, 'V'},    {0.01, 'U'},     {0.005, 'U'},
               {0.001, 'R'}, {0.0001, 'R'}, {0.00005, 'P'}, {0.000005, 'T'}, {0.0000005, 'Q'}};
  // The pairs stand on both sides of a limit, and the limit belongs to the faster band: 80 gives H
  // and 79.9 gives B. The exception is 1 Hz, which is L, while 1.01 is still M.
  for (const auto& c : cases) EXPECT_EQ(BandCode(c.rate), c.band) << c.rate;
  // The first letter follows the rate, the second is H, and the third runs through Z, N and E for
  // as many channels as there are.
  EXPECT_EQ(DefaultChannelCodes(100, 3), (std::vector<std::string>{"HHZ", "HHN", "HHE"}));
  EXPECT_EQ(DefaultChannelCodes(40, 2), (std::vector<std::string>{"BHZ", "BHN"}));
  EXPECT_EQ(DefaultChannelCodes(1, 1), (std::vector<std::string>{"LHZ"}));
}

// Samples of 24 bits with steps of every size, so records hold different counts.
std::vector<std::uint32_t> Wandering(std::size_t count, unsigned seed) {
  // The standard fixes the sequence of mt19937 for a seed, so a failure comes back with the same
  // samples.
  std::mt19937 random(seed);
  std::vector<std::uint32_t> samples(count);
  std::uint32_t value = 1u << 23;
  for (auto& sample : samples) {
    const int bits = static_cast<int>(random() % 25);
    // With 0 bits the step is 0, as a remainder by 1 is; with 24 it can be nearly the full range.
    // The mask wraps the sum at 24 bits, so a sample near the top can fall to near zero, which
    // gives large negative steps as well.
    value = (value + random() % (1u << bits)) & 0xFFFFFFu;
    sample = value;
  }
  return samples;
}

// Appends the samples in the order given, so for several channels the caller interleaves them: one
// of each channel, then the next record.
RecordFile WithSamples(RecordFile file, const std::vector<std::uint32_t>& samples) {
  for (const std::uint32_t value : samples) file.Samples({value});
  return file;
}

// A converter with the miniSEED format, reading below "in" and writing below "out" in a temporary
// folder. The converter is declared last because it takes references to the window and the system:
// members are made in the order they are declared and destroyed in reverse, so it never outlives
// them.
class MseedConverterTest : public ::testing::Test {
 protected:
  MseedConverterTest() {
    mseed->sampleRate = 100;
    // The format is made by a callback that hands on the shared options. Tests change them through
    // the same pointer between conversions and count on the next file following them.
    converter.SetBatch({.source = dir / "in", .destination = dir / "out"},
                       [this](platform::System& files, const ConvertSetup& setup) {
                         return std::make_unique<MseedFormat>(files, setup, mseed);
                       });
  }

  // Writes the input, converts it and passes the result to the window, which gives the outcome.
  // What a test reads afterwards in window.last and window.problems comes from this step, so it
  // must follow the call.
  Outcome Convert(const std::string& relativePath, const std::vector<std::uint8_t>& bytes) {
    test::WriteFileBytes(dir / ("in/" + relativePath), bytes);
    return window.Handle(converter.ConvertFile(dir / ("in/" + relativePath), {turns++}), state);
  }

  test::TempDir dir;
  // Kept from one conversion to the next within a test, as is the count of turns, which gives each
  // file the next number.
  ConverterState state;
  test::FakeEvents window;
  test::FaultySystem system;
  std::shared_ptr<MseedOptions> mseed = std::make_shared<MseedOptions>();
  std::size_t turns = 0;
  Converter converter{window, system};
};

TEST_F(MseedConverterTest, EveryChannelComesBackThroughLibmseedsReader) {
  const struct {
    std::uint8_t channelByte;
    std::size_t channels;
    std::size_t samples;  // in the file; a last record cut short is left out
    int recordLength;
  } cases[] = {
      {1, 1, 5000, 4096},
      {2, 2, 9000, 4096},
      {3, 3, 12000, 4096},
      {0, 3, 12001, 4096},
      {3, 3, 3002, 512},
      {2, 2, 3, 512},
      {1, 1, 400000, 4096},   // read in pieces from the
                              // file, past its first read
      {3, 3, 1800001, 4096},  // three channels over rounds of pieces, packed while others are read
  };
  // Serves as the seed and as the name of the folder. Every round has the same station and stamps
  // and so the same file name; a folder of its own keeps the outputs apart.
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "channel byte " << int{c.channelByte} << ", " << c.samples << " samples");
    mseed->recordLength = c.recordLength;
    const std::vector<std::uint32_t> samples = Wandering(c.samples, static_cast<unsigned>(round));
    const std::string path = "r" + std::to_string(round++).append("/c.r15");
    ASSERT_EQ(Convert(path, WithSamples(RecordFile().Channels(c.channelByte), samples).Data()),
              Outcome::Converted);
    // The first two characters of the path are the round's folder, "r0" for "r0/c.r15". This holds
    // while the rounds have one digit: an eleventh case would need a longer cut.
    const std::string output = dir / ("out/" + path.substr(0, 2) + "/ST001_150327_080509.mseed");
    EXPECT_EQ(window.last.output, output);
    const std::string bytes = ReadFileText(output);
    EXPECT_EQ(window.last.bytes, bytes.size());
    const std::vector<test::ReadRecord> records = test::ParseMseed(bytes);
    ASSERT_FALSE(records.empty());
    // Every record is checked, not just the first: full length, Steim-2, big-endian (byte order 1)
    // and quality D.
    for (const test::ReadRecord& record : records) {
      EXPECT_EQ(record.length, c.recordLength);
      EXPECT_EQ(record.encoding, DE_STEIM2);
      EXPECT_EQ(record.byteOrder, 1);
      EXPECT_EQ(record.quality, 'D');
    }
    const std::vector<test::ReadTrace> traces = test::ReadTraces(bytes);
    ASSERT_EQ(traces.size(), c.channels);
    // The division drops a record cut short: 12001 samples in 3 channels are 4000 records, and the
    // one sample left over must not appear in any trace.
    const std::size_t recordCount = c.samples / c.channels;
    for (std::size_t channel = 0; channel < c.channels; ++channel) {
      const test::ReadTrace& trace = traces[channel];
      EXPECT_EQ(trace.network, "XX");
      EXPECT_EQ(trace.station, "ST001");
      EXPECT_EQ(trace.location, "");
      EXPECT_EQ(trace.channel, std::string("HH") + "ZNE"[channel]);
      EXPECT_EQ(IsoTime(trace.start), "2015-03-27T08:05:09Z");
      EXPECT_EQ(trace.rate, 100);
      std::vector<std::int32_t> expected;
      for (std::size_t i = 0; i < recordCount; ++i) {
        // Undoes the interleaving: with 3 channels, sample 2 of channel 1 is at 2 x 3 + 1 = 7.
        const std::size_t at = i * c.channels + channel;
        expected.push_back(static_cast<std::int32_t>(samples[at]));
      }
      EXPECT_EQ(trace.samples, expected) << "channel " << channel;
    }
  }
}

// A last record cut short is completed with zeros in the text, but miniSEED invents no sample:
// the record is left out, and a file without a whole record gives no miniSEED file at all.
TEST_F(MseedConverterTest, ACutShortRecordIsLeftOutAndNoWholeRecordGivesNoFile) {
  const struct {
    std::uint8_t channels;
    std::vector<std::uint8_t> tail;  // the bytes of the last record there are
  } cases[] = {
      {1, {0x05, 0x01}}, {2, {0x05, 0x01, 0x00, 0x07}}, {3, {0x05, 0x01, 0x00, 0x07, 0x00}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.channels} << " channels");
    std::vector<std::uint32_t> samples;
    // Two whole records in which no value occurs twice, so a sample given to the wrong channel or
    // record shows.
    for (std::uint32_t i = 0; i < 2u * c.channels; ++i) samples.push_back(8388608 + 3 * i);
    std::vector<std::uint8_t> bytes =
        WithSamples(RecordFile().Channels(c.channels), samples).Data();
    bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
    // Each round writes the same file names, so the outputs of the round before are removed and
    // cannot pass for this one's.
    std::filesystem::remove_all(dir / "out");
    std::filesystem::remove_all(dir / "text");

    // The text: three lines, the last completed with zeros, as before.
    test::FakeEvents textEvents;
    // A second converter, without a format callback, writes the text form of the same input. It
    // has its own events so that window.last stays that of the miniSEED conversion.
    Converter text(textEvents, system);
    text.SetBatch({.source = dir / "in", .destination = dir / "text"});
    test::WriteFileBytes(dir / "in/a.r15", bytes);
    ASSERT_EQ(text.ConvertFile(dir / "in/a.r15").outcome, Outcome::Converted);
    EXPECT_EQ(ReadFileText(dir / "text/ST001_150327_080509.A27"), test::ReferenceText(bytes));

    ASSERT_EQ(Convert("a.r15", bytes), Outcome::Converted);
    EXPECT_EQ(window.last.records, 2u);
    EXPECT_EQ(window.last.tailBytes, static_cast<int>(c.tail.size()));
    const auto traces = test::ReadTraces(ReadFileText(dir / "out/ST001_150327_080509.mseed"));
    ASSERT_EQ(traces.size(), c.channels);
    for (std::size_t channel = 0; channel < c.channels; ++channel) {
      // The first and second record of this channel. For channel 1 of 3 these are samples 1 and 4:
      // 8388611 and 8388620.
      EXPECT_EQ(
          traces[channel].samples,
          (std::vector<std::int32_t>{static_cast<std::int32_t>(samples[channel]),
                                     static_cast<std::int32_t>(samples[c.channels + channel])}))
          << "channel " << channel;
    }
  }
  // Emptied first, so that anything found in the folder below comes from this conversion. Four
  // bytes are less than one record of three channels; the outcome is still Converted, with a
  // message in place of an output path.
  std::filesystem::remove_all(dir / "out");
  ASSERT_EQ(Convert("b.r15", RecordFile().Channels(3).Bytes({1, 2, 3, 4}).Data()),
            Outcome::Converted);
  EXPECT_EQ(window.last.records, 0u);
  EXPECT_EQ(window.last.output, "");
  EXPECT_EQ(window.last.message, "it has no whole record: no miniSEED file is written");
  EXPECT_EQ(test::ListTree(dir / "out"), std::vector<std::string>{}) << "no empty .mseed";
}

TEST_F(MseedConverterTest, TheWidestStepsOfTwentyFourBitsFitSteimTwo) {
  std::vector<std::uint32_t> samples;
  // Each step is 16777215 up or down, which takes 25 bits with its sign. The widest Steim-2 field
  // has 30, so no 24-bit input can hold a step too wide for it.
  for (int i = 0; i < 3000; ++i) samples.push_back(i % 2 == 0 ? 0 : 16777215);
  ASSERT_EQ(Convert("a.r15", WithSamples(RecordFile().Channels(1), samples).Data()),
            Outcome::Converted);
  const auto traces = test::ReadTraces(ReadFileText(dir / "out/ST001_150327_080509.mseed"));
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0].samples, std::vector<std::int32_t>(samples.begin(), samples.end()));
}

TEST_F(MseedConverterTest, CodesAndRateComeFromTheOptionsAndAreWrittenUpperCase) {
  const struct {
    std::string station;  // the header's text
    std::string network, location;
    std::vector<std::string> channels;
    std::string expected;  // NET.STA.LOC.CHAN of each trace
  } cases[] = {
      {"ST001", "AB", "00", {"EHZ", "EH1", "X"}, "AB.ST001.00.EHZ AB.ST001.00.EH1"},
      {"abc", "ab", "0a", {"ehz", "bh1"}, "AB.ABC.0A.EHZ AB.ABC.0A.BH1"},
      {"Ab9", "XX", "", {}, "XX.AB9..MHZ XX.AB9..MHN"},
  };
  mseed->sampleRate = 2;
  // The file has two channels, so the third code of the first case is left unused and is no error.
  // Without any codes the defaults apply, and at 2 Hz their band is M.
  for (const auto& c : cases) {
    mseed->network = c.network;
    mseed->location = c.location;
    mseed->channels = c.channels;
    const RecordFile file =
        WithSamples(RecordFile().Station(c.station).Channels(2), Wandering(10, 1));
    ASSERT_EQ(Convert(c.station + "/a.r15", file.Data()), Outcome::Converted) << c.station;
    // The file's name keeps the station's text.
    const std::string output =
        dir / ("out/" + c.station + "/" + c.station + "_150327_080509.mseed");
    // All codes are joined into one string, so a missing, extra or misplaced trace fails the
    // comparison as well as a wrong code does.
    std::string codes;
    for (const auto& trace : test::ReadTraces(ReadFileText(output))) {
      if (!codes.empty()) codes += ' ';
      codes += trace.network + "." + trace.station + "." + trace.location + "." + trace.channel;
      EXPECT_EQ(trace.rate, 2);
    }
    EXPECT_EQ(codes, c.expected);
  }
}

TEST_F(MseedConverterTest, AFileThatGivesNoMseedIsNotConvertedAndSaysWhy) {
  const struct {
    RecordFile file;
    std::vector<std::string> channels;
    Outcome outcome;
    Cause cause;
    std::string why;
  } cases[] = {
      {RecordFile().Stamps("151327080509"),
       {},
       Outcome::InvalidTime,
       Cause::InvalidTime,
       "its stamps 151327_080509 are no valid time (month 13)"},
      {RecordFile().Stamps("150431080509"),
       {},
       Outcome::InvalidTime,
       Cause::InvalidTime,
       "its stamps 150431_080509 are no valid time (day 31 of April 2015)"},
      {RecordFile().Station(""),
       {},
       Outcome::NotWritten,
       Cause::NotMseed,
       "its station \"\" is no station code (1 to 5 ASCII letters or digits)"},
      {RecordFile().Station("A/B"),
       {},
       Outcome::NotWritten,
       Cause::NotMseed,
       "its station \"A_B\" is no station code (1 to 5 ASCII letters or digits)"},
      {RecordFile().Channels(3),
       {"HHZ", "HHN"},
       Outcome::NotWritten,
       Cause::NotMseed,
       "it has 3 channels and --channels gives 2"},
  };
  // Taken by copy, because Samples adds to the file and the table is const.
  for (auto c : cases) {
    // The window gathers problems from file to file. Cleared here, it must hold exactly one after
    // the conversion.
    window.problems.clear();
    mseed->channels = c.channels;
    EXPECT_EQ(Convert("a.r15", c.file.Samples({1, 2, 3}).Data()), c.outcome);
    EXPECT_EQ(window.last.cause, c.cause);
    ASSERT_EQ(window.problems.size(), 1u);
    // The reason is checked alone and then within the full sentence with the file's path. A slash
    // in the station is shown as an underscore, so "A/B" reads "A_B". Too few channel codes refuse
    // the file, though spare ones do not.
    EXPECT_EQ(window.problems[0].why, c.why);
    EXPECT_EQ(ProblemText(window.problems[0]),
              dir / "in/a.r15" + " is not converted: " + c.why + ".");
    // A refused file must leave nothing behind in the output folder, not even an empty file.
    EXPECT_EQ(test::ListTree(dir / "out"), std::vector<std::string>{});
  }
}

TEST(TracePackerTest, PackingInPiecesGivesTheRecordsOfPackingAtOnce) {
  const std::vector<std::uint32_t> wandering = Wandering(60000, 7);
  const std::vector<std::int32_t> samples(wandering.begin(), wandering.end());
  const TraceCodes codes{"XX", "ST001", "", "HHZ"};
  std::string whole;
  TracePacker once(codes, 100, 0, 512);
  // The last argument says that the trace ends here, so the samples still held go out in a final,
  // partly filled record. Without it they would wait for the next piece.
  ASSERT_EQ(once.Add(samples, whole, true), 0);

  std::string pieces;
  TracePacker inPieces(codes, 100, 0, 512);
  // Ends of the pieces, counted from the start. They include pieces of one sample and of three,
  // far fewer than fill a record, so the packer has to carry samples over from call to call.
  const std::size_t cuts[] = {1, 700, 703, 20000, 20001, 45000, samples.size()};
  std::size_t from = 0;
  for (const std::size_t cut : cuts) {
    const std::span<const std::int32_t> piece(samples.data() + from, cut - from);
    ASSERT_EQ(inPieces.Add(piece, pieces, cut == samples.size()), 0);
    from = cut;
  }
  EXPECT_EQ(pieces.size(), whole.size());
  // Compared as a plain truth value, so a failure does not print the binary contents.
  EXPECT_TRUE(pieces == whole);
  const auto records = test::ParseMseed(pieces);
  for (std::size_t i = 0; i < records.size(); ++i) {
    // The numbers start at 1 and run on across the pieces: a new call to Add must not start them
    // again.
    EXPECT_EQ(records[i].sequence, static_cast<int>(i + 1));
  }
}

// libmseed's own mst_pack over the whole trace in one call: the records TracePacker must write,
// whatever the pieces it is given.
int PackWithLibmseed(const TraceCodes& codes, const std::vector<std::int32_t>& samples, double rate,
                     std::int64_t start, int length, std::string& out) {
  MSTrace* trace = mst_init(nullptr);
  MSRecord* record = msr_init(nullptr);
  std::snprintf(record->network, sizeof record->network, "%s", codes.network.c_str());
  std::snprintf(record->station, sizeof record->station, "%s", codes.station.c_str());
  std::snprintf(record->location, sizeof record->location, "%s", codes.location.c_str());
  std::snprintf(record->channel, sizeof record->channel, "%s", codes.channel.c_str());
  record->dataquality = 'D';
  trace->starttime = start;
  trace->samprate = rate;
  trace->sampletype = 'i';
  // Allocated with malloc and not new, since libmseed manages a trace's samples with the C
  // allocator and frees them itself.
  auto* copy = static_cast<std::int32_t*>(std::malloc(samples.size() * sizeof(std::int32_t)));
  std::copy(samples.begin(), samples.end(), copy);
  trace->datasamples = copy;
  trace->numsamples = trace->samplecnt = static_cast<std::int64_t>(samples.size());
  std::int64_t packed = 0;
  // Captures nothing, so it can become the plain function pointer mst_pack asks for; the string
  // arrives through the handler's data pointer.
  const auto append = [](char* bytes, int size, void* to) {
    static_cast<std::string*>(to)->append(bytes, static_cast<std::size_t>(size));
  };
  // The 1 after the encoding asks for big-endian records and the 1 after the count for a flush, so
  // that the last, partly filled record is written too.
  const int result =
      mst_pack(trace, append, &out, length, DE_STEIM2, 1, &packed, 1, 0, record) < 0 ? -1 : 0;
  // msr_free would free the record's samples, and mst_free frees those of the trace. Clearing the
  // pointer leaves them to the trace alone, so they are freed once.
  record->datasamples = nullptr;
  msr_free(&record);
  mst_free(&trace);
  return result;
}

// Samples whose steps take random widths up to maxBits bits, either sign, kept within 31 bits.
std::vector<std::int32_t> Steps(std::size_t count, unsigned seed, int maxBits) {
  std::mt19937 random(seed);
  std::vector<std::int32_t> samples(count);
  std::int64_t value = 0;
  for (auto& sample : samples) {
    // A width of 1 to maxBits, and below it a step that fits this width with its sign. For 4 bits
    // the step is 0 to 7, and the other half of the draws turn it into -1 to -8.
    const int bits = 1 + static_cast<int>(random() % static_cast<unsigned>(maxBits));
    std::int64_t step = static_cast<std::int64_t>(random() % (1u << (bits - 1)));
    if (random() % 2) step = -step - 1;
    // Turning the step round with -step - 1 keeps its width (7 becomes -8) while it leads back
    // towards zero, so the limit does not change the mix of widths.
    if (value + step > (1 << 30) || value + step < -(1 << 30)) step = -step - 1;
    value += step;
    sample = static_cast<std::int32_t>(value);
  }
  return samples;
}

// Every step at the edges of Steim-2's field widths, then long runs of small steps.
std::vector<std::int32_t> EdgeSteps() {
  std::vector<std::int32_t> samples = {0};
  for (const int bits : {4, 5, 6, 7, 8, 9, 10, 11, 15, 16, 17, 29, 30}) {
    // The largest and smallest values of a signed field: 7 and -8 for 4 bits. The loop below also
    // takes one beyond each, which must go to a wider field.
    const std::int32_t high = (1 << (bits - 1)) - 1, low = -(1 << (bits - 1));
    for (const std::int32_t step : {high, low, high + 1, low - 1, 0, 1, -1, high, low}) {
      // Both signs are tested because the step is also used negated: -(1 << 29) fits 30 bits, but
      // its opposite does not.
      if (step > (1 << 29) - 1 || -step > (1 << 29) - 1) continue;  // wider than Steim-2 takes
      for (int repeat = 0; repeat < 8; ++repeat) {
        // Eight steps of alternating sign add up to zero, so every group starts again from 0 and
        // the samples cannot drift out of range.
        samples.push_back(samples.back() + (repeat % 2 ? step : -step));
      }
    }
  }
  for (int i = 0; i < 3000; ++i) samples.push_back(samples.back() + (i % 17 == 0 ? 40 : i % 3));
  return samples;
}

// A recording: noise of about `noise` counts around mid-scale, and an event (a decaying swing of
// 200,000 counts) at each of `events`.
std::vector<std::int32_t> Recording(std::size_t count, unsigned seed, int noise,
                                    const std::vector<std::size_t>& events = {}) {
  std::mt19937 random(seed);
  // Both ends are included. Unlike the generator, the distribution may give other numbers with
  // another standard library; the tests stand all the same, as they compare two packings of the
  // same samples.
  std::uniform_int_distribution<int> jitter(-noise, noise);
  std::vector<std::int32_t> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    double value = 8388608 + jitter(random);
    for (const std::size_t at : events) {
      if (i < at) continue;
      const double t = static_cast<double>(i - at);
      // The swing starts at zero, falls to about a third every 400 samples and repeats about every
      // 44 (2 pi x 7). Before its event a sample gets noise alone.
      value += 200000 * std::exp(-t / 400) * std::sin(t / 7);
    }
    samples[i] = static_cast<std::int32_t>(value);
  }
  return samples;
}

// Each case is packed twice, by libmseed in one call and by TracePacker in pieces, and the bytes
// must agree. The records are then decoded with DecodeSteim2, which must give what libmseed's
// reader gives.
TEST(TracePackerTest, RecordsAreThoseOfLibmseedsMstPackByteForByte) {
  constexpr std::size_t kPiece = 1u << 18;  // the writer's piece of records
  // The flat trace is 60000 samples of value 5, so all its differences are zero and its records
  // the fullest: 512 bytes hold 7 frames of 15 words, less two for the first and last sample, and
  // 103 words of 7 differences make 721. The event of the long recording lies in its second piece.
  const std::vector<std::int32_t> wide = Steps(40000, 1, 30), narrow = Steps(40000, 2, 9),
                                  edges = EdgeSteps(), flat(60000, 5),
                                  quiet = Recording(60000, 3, 3),
                                  noisy = Recording(60000, 4, 150, {9000, 41000}),
                                  campaign = Recording(3 * kPiece + 4321, 5, 3, {300000});
  std::vector<std::int32_t> swings(1000);
  // Steps of 2097152, too wide for 15 bits, so each takes a whole word of its own.
  for (std::size_t i = 0; i < swings.size(); ++i) swings[i] = i % 2 ? 1 << 20 : -(1 << 20);
  const std::int64_t day = 86'400'000'000;
  // The last cut must equal the count of samples, here and in the table, for it is what tells the
  // packer to finish the trace.
  const std::vector<std::size_t> longCuts = {kPiece, 2 * kPiece, 3 * kPiece, campaign.size()};
  const struct {
    const char* what;
    const std::vector<std::int32_t>* samples;
    std::size_t count;
    double rate;
    std::int64_t start;
    int length;
    std::vector<std::size_t> cuts;  // where the pieces end
  } cases[] = {
      {"wide steps whole", &wide, 40000, 100, 17 * day, 4096, {40000}},
      {"wide steps in pieces",
       &wide,
       40000,
       100,
       17 * day,
       512,
       {1, 700, 703, 20000, 39999, 40000}},
      {"narrow steps whole", &narrow, 40000, 40, 1234567, 4096, {40000}},
      {"narrow steps in pieces", &narrow, 40000, 3, 17 * day + 37, 512, {5000, 5001, 30000, 40000}},
      {"edge steps", &edges, edges.size(), 100, 0, 512, {edges.size()}},
      {"edge steps in pieces", &edges, edges.size(), 7, -day + 51, 4096, {100, 1000, edges.size()}},
      {"one sample", &narrow, 1, 100, 0, 512, {1}},
      {"six samples", &wide, 6, 100, 0, 512, {6}},
      {"eight samples in two", &narrow, 8, 100, 0, 512, {3, 8}},
      {"a frame and a sample", &narrow, 106, 0.5, 99, 512, {106}},
      {"wide steps to the last sample", &swings, 1000, 100, 0, 4096, {1000}},
      // Records of 721 samples 49.5 us apart: start times that only rounding puts on 0.1 ms.
      {"half-microsecond times", &flat, 60000, 1e6 / 49.5, 0, 512, {60000}},
      {"quiet samples", &quiet, 60000, 100, 17 * day, 4096, {60000}},
      {"quiet samples in pieces", &quiet, 60000, 100, 0, 512, {20000, 20001, 60000}},
      {"noise and events", &noisy, 60000, 100, 17 * day, 4096, {60000}},
      {"noise and events in pieces", &noisy, 60000, 40, 0, 512, {9000, 41003, 60000}},
      // Pieces as long as the writer's: every record's time from the trace's own start.
      {"33.3 Hz in long pieces", &campaign, campaign.size(), 33.3, 17 * day + 123, 512, longCuts},
      {"100 Hz in long pieces", &campaign, campaign.size(), 100, 17 * day + 123, 4096, longCuts},
      {"0.1 Hz in long pieces", &campaign, campaign.size(), 0.1, -day, 512, longCuts},
  };
  const TraceCodes codes[] = {{"XX", "ST001", "", "HHZ"}, {"GE", "ABC", "00", "BHN"}};
  // One packer for every case, as a writer keeps one per channel from file to file.
  TracePacker packer;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const std::vector<std::int32_t> samples(
        c.samples->begin(), c.samples->begin() + static_cast<std::ptrdiff_t>(c.count));
    std::string expected;
    ASSERT_EQ(PackWithLibmseed(codes[i % 2], samples, c.rate, c.start, c.length, expected), 0)
        << c.what;
    // Begin must drop all that the case before left in the packer. The codes alternate between two
    // stations, so a code that stayed behind would show in the header.
    packer.Begin(codes[i % 2], c.rate, c.start, c.length);
    std::string packed;
    std::size_t from = 0;
    for (const std::size_t cut : c.cuts) {
      ASSERT_EQ(packer.Add({samples.data() + from, cut - from}, packed, cut == samples.size()), 0)
          << c.what;
      from = cut;
    }
    // The sizes come first because the loop below reads both strings at the same place. It stops
    // at the first byte that differs and names it by its place in the whole output, with the
    // record counted from 0.
    ASSERT_EQ(packed.size(), expected.size()) << c.what;
    for (std::size_t at = 0; at < packed.size(); ++at) {
      ASSERT_EQ(packed[at], expected[at])
          << c.what << ": byte " << at << " of record " << at / static_cast<std::size_t>(c.length);
    }
    // Every record decodes to the samples libmseed's own decoder gives.
    const auto length = static_cast<std::size_t>(c.length);
    std::size_t decoded = 0;
    for (const test::ReadRecord& record : test::ParseMseed(expected)) {
      // The buffer is longer than the samples by the slack DecodeSteim2 is given, and is cut back
      // before the comparison. The frames start 64 bytes into each record, after the header.
      std::vector<std::int32_t> mine(record.samples.size() + kSteim2DecodeSlack);
      const auto* frames =
          reinterpret_cast<const std::uint8_t*>(expected.data()) + decoded * length + 64;
      ASSERT_TRUE(DecodeSteim2(frames, length - 64, record.samples.size(), mine.data())) << c.what;
      mine.resize(record.samples.size());
      ASSERT_EQ(mine, record.samples) << c.what << ": record " << decoded;
      ++decoded;
    }
    // A trace given up halfway, with records made and samples held, leaves nothing behind.
    std::string given;
    // Ends without the last flag, so the packer goes into the next case's Begin with a trace still
    // open.
    ASSERT_EQ(packer.Add(std::vector<std::int32_t>(5000, samples.back() + 1), given, false), 0);
  }
}

TEST(TracePackerTest, FramesWithFewerDifferencesOrAWordOfNoWidthDoNotDecode) {
  std::string packed;
  TracePacker packer({"XX", "ST001", "", "HHZ"}, 100, 0, 512);
  ASSERT_EQ(packer.Add(Steps(100, 3, 12), packed, true), 0);
  // Room for 200 samples, though the record holds 100: the second call asks for more than there
  // are and must be refused for the missing differences.
  std::vector<std::int32_t> out(200 + kSteim2DecodeSlack);
  auto* frames = reinterpret_cast<std::uint8_t*>(packed.data()) + 64;
  EXPECT_TRUE(DecodeSteim2(frames, 448, 100, out.data()));
  EXPECT_FALSE(DecodeSteim2(frames, 448, 200, out.data())) << "more samples than it holds";
  // The fourth word made a word of two-bit code 2 with no width (its own code 0).
  frames[0] = static_cast<std::uint8_t>((frames[0] & 0xFC) | 2);
  // The first byte of a frame holds the two-bit codes of its first four words, so its lowest two
  // bits belong to the fourth, at bytes 12 to 15. The top two bits of that word choose the width;
  // cleared, they name none.
  frames[12] &= 0x3F;
  EXPECT_FALSE(DecodeSteim2(frames, 448, 100, out.data()));
}

TEST(TracePackerTest, AStepWiderThanThirtyBitsIsRefused) {
  const TraceCodes codes{"XX", "ST001", "", "HHZ"};
  std::string packed;
  // The second step is 1 << 29, one more than a signed field of 30 bits can hold (536870911). The
  // last one, back down to 7, would fit. libmseed refuses the same samples, so the limit is
  // shared.
  const std::int32_t samples[] = {0, 5, (1 << 29) + 5, 7};
  TracePacker wide(codes, 100, 0, 512);
  EXPECT_EQ(wide.Add(samples, packed, true), -EINVAL);
  std::string expected;
  EXPECT_EQ(PackWithLibmseed(codes, {0, 5, (1 << 29) + 5, 7}, 100, 0, 512, expected), -1);
}

}  // namespace
}  // namespace tidewell
