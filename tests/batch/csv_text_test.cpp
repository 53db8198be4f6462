/*
 * CsvText is held to a table of texts and the cells they must give. The apostrophe before a
 * leading formula character goes in before any quoting, so =A1,"b" ends as one quoted cell whose
 * first character is the apostrophe.
 */
#include "batch/csv_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tidewell {
namespace {

TEST(CsvText, QuotesAsRfc4180AndWritesAFormulaAsText) {
  const struct {
    std::string text;
    std::string cell;
  } cases[] = {
      {"", ""},
      {"site/a.r15", "site/a.r15"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"a\nb", "\"a\nb\""},
      {"=1+1", "'=1+1"},
      {"+A1", "'+A1"},
      {"-2", "'-2"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tx", "'\tx"},
      {"\rx", "\"'\rx\""},
      {"=A1,\"b\"", "\"'=A1,\"\"b\"\"\""},
      {"a=1", "a=1"},  // only the first character counts
  };
  for (const auto& c : cases) EXPECT_EQ(CsvText(c.text), c.cell) << c.text;
}

}  // namespace
}  // namespace tidewell
