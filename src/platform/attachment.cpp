/*
 * Runs prepare, then apply, then verify; an error from either step returns unchanged, so verify
 * runs only after both have succeeded.
 */
#include "platform/attachment.h"

namespace korvane::platform::attachment {

Result<void> attach_checked(const std::function<Result<void>()>& prepare,
                            const std::function<Result<void>()>& apply,
                            const std::function<bool()>& verify) {
  TRY(prepare());
  TRY(apply());
  if (!verify()) return fail("Desktop attachment is no longer valid");
  return success();
}

}  // namespace korvane::platform::attachment
