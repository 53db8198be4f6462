/*
 * Tests the check that turns settings given as text into typed options. CheckMseedSettings returns
 * nothing for good settings, and otherwise a problem with the setting at fault and the reason.
 * Each bad case spoils one setting, while the good cases compare the options that were filled in.
 */
#include "batch/mseed_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tidewell {
namespace {

// Sets the rate alone: an empty rate is refused, while the other fields have defaults that pass.
MseedSettingsText Settings(std::string rate) {
  MseedSettingsText text;
  text.sampleRate = std::move(rate);
  return text;
}

TEST(MseedSettings, TheRulesGiveTheSettingAndTheReasonWithoutAnOptionsName) {
  // Starts from settings that pass, so the one change is the only possible cause of the problem.
  const auto with = [](auto change) {
    MseedSettingsText text = Settings("100");
    change(text);
    return text;
  };
  // A rate is a plain decimal above zero, so 1e3 is refused for its form and 0.0 for its value.
  // Channel codes are compared in upper case: hhz and HHZ clash. The reason ends with the text as
  // it was given, not in upper case.
  const struct {
    MseedSettingsText text;
    MseedSetting setting;
    std::string reason;
  } cases[] = {
      {Settings(""), MseedSetting::SampleRate,
       "must be a positive number of samples per second (such as 100 or 0.5): "},
      {Settings("1e3"), MseedSetting::SampleRate,
       "must be a positive number of samples per second (such as 100 or 0.5): 1e3"},
      {Settings("0.0"), MseedSetting::SampleRate,
       "must be a positive number of samples per second (such as 100 or 0.5): 0.0"},
      {with([](auto& t) { t.network = "ABC"; }), MseedSetting::Network,
       "must be 1 or 2 ASCII letters or digits: ABC"},
      {with([](auto& t) { t.network = ""; }), MseedSetting::Network,
       "must be 1 or 2 ASCII letters or digits: "},
      {with([](auto& t) { t.location = "0 "; }), MseedSetting::Location,
       "must be empty or 1 or 2 ASCII letters or digits: 0 "},
      {with([](auto& t) { t.channels = "HHZ,,HHE"; }), MseedSetting::Channels,
       "must be codes of 1 to 3 ASCII letters or digits, divided by commas: HHZ,,HHE"},
      {with([](auto& t) { t.channels = "A,B,C,D"; }), MseedSetting::Channels,
       "takes at most three codes, one per channel: A,B,C,D"},
      {with([](auto& t) { t.channels = "HHZ,HHZ,HHE"; }), MseedSetting::Channels,
       "gives HHZ twice; each channel needs a code of its own: HHZ,HHZ,HHE"},
      {with([](auto& t) { t.channels = "hhz,HHN,HHZ"; }), MseedSetting::Channels,
       "gives HHZ twice; each channel needs a code of its own: hhz,HHN,HHZ"},
      // A code that is no code is told as such even when it is given twice.
      {with([](auto& t) { t.channels = "H-Z,H-Z"; }), MseedSetting::Channels,
       "must be codes of 1 to 3 ASCII letters or digits, divided by commas: H-Z,H-Z"},
      {with([](auto& t) { t.recordLength = "1024"; }), MseedSetting::RecordLength,
       "must be 512 or 4096: 1024"},
      {with([](auto& t) { t.layout = "tree"; }), MseedSetting::Layout,
       "must be mirror or sds: tree"},
  };
  for (const auto& c : cases) {
    MseedOptions options;
    const auto problem = CheckMseedSettings(c.text, options);
    // An assertion that returns, because problem is dereferenced next.
    ASSERT_TRUE(problem.has_value()) << c.reason;
    EXPECT_EQ(problem->setting, c.setting) << c.reason;
    EXPECT_EQ(problem->reason, c.reason);
  }
}

TEST(MseedSettings, GoodSettingsFillTheOptionsWithTheCodesUpperCase) {
  // The braces fill the text fields by position: rate, network, location, channels, record length,
  // layout. All are strings, so a change in their order would still compile and put values in the
  // wrong settings. The first case shows the defaults.
  const struct {
    MseedSettingsText text;
    double rate;
    std::string network, location;
    std::vector<std::string> channels;
    int recordLength;
    MseedLayout layout;
  } cases[] = {
      {Settings("100"), 100, "XX", "", {}, 4096, MseedLayout::Mirror},
      {{"0.5", "ab", "0a", "ehz,Eh1,x", "512", "sds"},
       0.5,
       "AB",
       "0A",
       {"EHZ", "EH1", "X"},
       512,
       MseedLayout::Sds},
      {{"33.3", "G", "", "BHZ", "4096", "mirror"},
       33.3,
       "G",
       "",
       {"BHZ"},
       4096,
       MseedLayout::Mirror},
  };
  for (const auto& c : cases) {
    // New options for each case, so that a value left by an earlier one can't pass for a result.
    MseedOptions options;
    const auto problem = CheckMseedSettings(c.text, options);
    ASSERT_FALSE(problem.has_value()) << problem->reason;
    // 33.3 has no exact binary form; equality holds because the text must be rounded to the same
    // double as the literal.
    EXPECT_EQ(options.sampleRate, c.rate);
    EXPECT_EQ(options.network, c.network);
    EXPECT_EQ(options.location, c.location);
    EXPECT_EQ(options.channels, c.channels);
    EXPECT_EQ(options.recordLength, c.recordLength);
    EXPECT_EQ(options.layout, c.layout);
  }
}

}  // namespace
}  // namespace tidewell
