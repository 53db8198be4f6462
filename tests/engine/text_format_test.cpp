/*
 * Checks the fast formatting of records as text lines against printf's output. PutEightDigits
 * writes a sample, LineCounter the line number, FormatRecords whole lines built from both kinds of
 * number, and TextOffset tells where a line begins in the text. A line is a number of at least six
 * digits, a space and eight digits per sample, and a carriage return with a line feed. The writers
 * return or imply an end instead of adding a terminating zero, so the tests build strings from
 * explicit bounds.
 */
#include "engine/text_format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tidewell {
namespace {

TEST(PutEightDigits, MatchesPrintfForEvery24BitValue) {
  // Exactly eight characters with no room for a terminator, which is why the length is passed when
  // a string is made from it.
  char ours[8];
  char theirs[16];
  for (std::uint32_t value = 0; value <= 0xFFFFFFu; ++value) {
    PutEightDigits(ours, value);
    std::snprintf(theirs, sizeof theirs, "%08u", value);
    if (std::string(ours, 8) != theirs) {
      FAIL() << "value " << value << " gave " << std::string(ours, 8);
    }
  }
}

// The counter started at `first` and stepped `steps` times prints what printf's "%06llu" does.
void ExpectCounterMatchesPrintf(std::uint64_t first, int steps) {
  LineCounter counter(first);
  char ours[32];
  char theirs[32];
  for (std::uint64_t line = first; line < first + static_cast<std::uint64_t>(steps); ++line) {
    const char* end = counter.Put(ours);
    std::snprintf(theirs, sizeof theirs, "%06llu", static_cast<unsigned long long>(line));
    ASSERT_EQ(std::string(static_cast<const char*>(ours), end), theirs) << "line " << line;
    // Put writes the current number and Increment moves on to the next, so the two must alternate
    // to stay level with line.
    counter.Increment();
  }
}

TEST(LineCounter, WidensExactlyWhereADigitIsAdded) {
  // All these numbers fit in six digits, so the width must not change, whatever digits carry.
  ExpectCounterMatchesPrintf(0, 20000);
  ExpectCounterMatchesPrintf(999990, 20);    // 999999 -> 1000000
  ExpectCounterMatchesPrintf(9999990, 20);   // 9999999 -> 10000000
  ExpectCounterMatchesPrintf(99999990, 20);  // nine digits
  ExpectCounterMatchesPrintf(123456789012, 5);
}

TEST(TextOffset, GrowsByEachLinesLength) {
  // A line of three samples takes 6 + 3 * 9 + 2 = 35 characters while its number has six digits.
  EXPECT_EQ(TextOffset(1000000, 3), 1000000u * 35);
  EXPECT_EQ(TextOffset(10000000, 3), 10000000u * 35 + 9000000);  // a seventh digit from 10^6 on
  for (int samples = 1; samples <= 3; ++samples) {
    EXPECT_EQ(TextOffset(0, samples), 0u);
    // Apart from 0, each start lies ten lines before a power of ten, so the 2000 lines cross the
    // point where the number widens.
    for (const std::uint64_t first : {0ull, 999990ull, 9999990ull, 99999990ull, 999999999990ull}) {
      for (std::uint64_t line = first; line < first + 2000; ++line) {
        // With a null buffer of size 0, snprintf writes nothing and returns the length the number
        // would have.
        const auto length = static_cast<std::uint64_t>(
            std::snprintf(nullptr, 0, "%06llu", static_cast<unsigned long long>(line)) +
            9 * samples + 2);
        ASSERT_EQ(TextOffset(line + 1, samples) - TextOffset(line, samples), length)
            << "line " << line << " of " << samples << " samples";
      }
    }
  }
}

TEST(FormatRecords, WritesTheLineOfThePublishedExample) {
  // Samples 39 30 00, FF FF FF and 00 00 00, as the first record of a file.
  const std::uint8_t record[9 + kInputSlack] = {0x39, 0x30, 0x00, 0xFF, 0xFF, 0xFF, 0, 0, 0};
  LineCounter line(0);
  char out[64 + kFormatSlack];
  const char* end = FormatRecords(record, 1, 3, line, out);
  EXPECT_EQ(std::string(static_cast<const char*>(out), end),
            "000000 00012345 16777215 00000000\r\n");
}

TEST(FormatRecords, LaysOutOneTwoAndThreeSamples) {
  // The same bytes serve all three cases: two records use the first 6, 12 or 18 of them, depending
  // on the sample count.
  const std::uint8_t records[18 + kInputSlack] = {1, 0, 0, 2, 0, 0, 3, 0, 0,
                                                  4, 0, 0, 5, 0, 0, 6, 0, 0};
  const std::pair<int, std::string> cases[] = {
      {1, "000007 00000001\r\n000008 00000002\r\n"},
      {2, "000007 00000001 00000002\r\n000008 00000003 00000004\r\n"},
      {3, "000007 00000001 00000002 00000003\r\n000008 00000004 00000005 00000006\r\n"},
  };
  for (const auto& [samples, expected] : cases) {
    LineCounter line(7);
    char out[128 + kFormatSlack];
    const char* end = FormatRecords(records, 2, samples, line, out);
    EXPECT_EQ(std::string(static_cast<const char*>(out), end), expected) << samples << " samples";
  }
}

TEST(FormatRecords, NumbersLinesRightAcrossEveryWidening) {
  // One call across each place where the number gains a digit or its digits above the last
  // eight change, for every sample count, against snprintf.
  std::vector<std::uint8_t> records(60 * 9 + kInputSlack);
  for (std::size_t i = 0; i < records.size(); ++i)
    records[i] = static_cast<std::uint8_t>(i * 37 + 11);
  // Each run has 30 lines before the change and 30 after it. From 199999970 the width stays at
  // nine digits, but the last eight roll over to zeros and the leading 1 becomes 2; in the longest
  // number the same carry turns 1234567899 into 1234567900.
  for (const std::uint64_t first :
       {999970ull, 9999970ull, 99999970ull, 199999970ull, 999999970ull, 123456789999999970ull}) {
    for (int samples = 1; samples <= 3; ++samples) {
      std::string expected;
      char piece[32];
      const std::uint8_t* in = records.data();
      for (std::uint64_t line = first; line < first + 60; ++line) {
        std::snprintf(piece, sizeof piece, "%06llu", static_cast<unsigned long long>(line));
        expected += piece;
        // in moves on by three bytes per sample and is not reset between lines, since records
        // follow each other without gaps.
        for (int s = 0; s < samples; ++s, in += 3) {
          std::snprintf(piece, sizeof piece, " %08u", in[0] | in[1] << 8 | in[2] << 16);
          expected += piece;
        }
        expected += "\r\n";
      }
      LineCounter line(first);
      std::vector<char> out(expected.size() + kFormatSlack);
      const char* end = FormatRecords(records.data(), 60, samples, line, out.data());
      ASSERT_EQ(std::string(static_cast<const char*>(out.data()), end), expected)
          << "from line " << first << ", " << samples << " samples";
      // The counter goes on where the text stopped.
      end = line.Put(out.data());
      // After 60 lines the counter must stand at first + 60, so that a further call can continue
      // the numbering.
      std::snprintf(piece, sizeof piece, "%06llu", static_cast<unsigned long long>(first + 60));
      EXPECT_EQ(std::string(static_cast<const char*>(out.data()), end), piece);
    }
  }
}

}  // namespace
}  // namespace tidewell
