/*
 * Checks the decision taken before an output is written: write it, keep what is there, or ask.
 * StepFor combines the policy's keepExisting, the answer so far and the access to the output,
 * while Reply, EndsBatch and BatchAsksHost turn a reply into an answer and say what it means for
 * the rest of a batch.
 */
#include "engine/overwrite_policy.h"

#include <gtest/gtest.h>

namespace tidewell {
namespace {

using platform::OutputAccess;

TEST(OverwritePolicy, AsksOnlyAboutAReadableOutputUntilAYesStands) {
  // With keepExisting set, an output that exists is kept whatever its access, and even an earlier
  // Yes does not change that. Without it, only ReadWrite leads to a question; WriteOnly and Denied
  // go straight to Write. A missing output is written in both cases.
  const struct {
    bool keepExisting;
    OverwriteAnswer answer;
    OutputAccess access;
    OverwriteStep step;
  } cases[] = {
      {false, OverwriteAnswer::NotAsked, OutputAccess::Missing, OverwriteStep::Write},
      {false, OverwriteAnswer::NotAsked, OutputAccess::ReadWrite, OverwriteStep::Ask},
      {false, OverwriteAnswer::No, OutputAccess::ReadWrite, OverwriteStep::Ask},  // asked again
      {false, OverwriteAnswer::Yes, OutputAccess::ReadWrite, OverwriteStep::Write},
      {false, OverwriteAnswer::NotAsked, OutputAccess::WriteOnly, OverwriteStep::Write},
      {false, OverwriteAnswer::NotAsked, OutputAccess::Denied, OverwriteStep::Write},
      {true, OverwriteAnswer::NotAsked, OutputAccess::Missing, OverwriteStep::Write},
      {true, OverwriteAnswer::NotAsked, OutputAccess::ReadWrite, OverwriteStep::Keep},
      {true, OverwriteAnswer::Yes, OutputAccess::ReadWrite, OverwriteStep::Keep},
      {true, OverwriteAnswer::No, OutputAccess::WriteOnly, OverwriteStep::Keep},
      {true, OverwriteAnswer::NotAsked, OutputAccess::Denied, OverwriteStep::Keep},
  };
  for (const auto& c : cases) {
    const OverwritePolicy policy{.keepExisting = c.keepExisting};
    EXPECT_EQ(policy.StepFor(c.answer, c.access), c.step)
        << c.keepExisting << " " << static_cast<int>(c.answer) << " " << static_cast<int>(c.access);
  }
}

TEST(OverwritePolicy, AYesStandsAndANoEndsTheBatch) {
  EXPECT_EQ(OverwritePolicy::Reply(true), OverwriteAnswer::Yes);
  EXPECT_EQ(OverwritePolicy::Reply(false), OverwriteAnswer::No);
  EXPECT_FALSE(OverwritePolicy::EndsBatch(OverwriteAnswer::Yes));
  EXPECT_FALSE(OverwritePolicy::EndsBatch(OverwriteAnswer::NotAsked));
  EXPECT_TRUE(OverwritePolicy::EndsBatch(OverwriteAnswer::No));
  // Within a batch, a reply given stands for the files under way that ask meanwhile.
  EXPECT_TRUE(OverwritePolicy::BatchAsksHost(OverwriteAnswer::NotAsked));
  EXPECT_FALSE(OverwritePolicy::BatchAsksHost(OverwriteAnswer::Yes));
  // A No also counts as a reply given, so the batch does not ask again, although StepFor by itself
  // still says Ask after a No.
  EXPECT_FALSE(OverwritePolicy::BatchAsksHost(OverwriteAnswer::No));
}

}  // namespace
}  // namespace tidewell
