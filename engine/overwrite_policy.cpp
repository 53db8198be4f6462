#include "engine/overwrite_policy.h"

namespace tidewell {

OverwriteStep OverwritePolicy::StepFor(OverwriteAnswer answer,
                                       platform::OutputAccess access) const {
  if (access == platform::OutputAccess::Missing) return OverwriteStep::Write;
  if (keepExisting) return OverwriteStep::Keep;
  // Only a file that can be read is asked about: one that cannot is written over, or refused.
  if (answer != OverwriteAnswer::Yes && access == platform::OutputAccess::ReadWrite) {
    return OverwriteStep::Ask;
  }
  return OverwriteStep::Write;
}

}  // namespace tidewell
