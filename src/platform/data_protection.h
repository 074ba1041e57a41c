#pragma once

// The current user's data-protection facility: it seals bytes so that only
// the same user account on the same system can open them again. The state
// file keeps the device's private keys and bearer token sealed this way.
//   Windows: DPAPI in user scope (CryptProtectData / CryptUnprotectData).
//   Linux:   no such facility exists without a keyring service, so there is
//            none; the secrets then stay in plain form and the state file is
//            made readable by its owner alone.

#include <string>
#include <string_view>

#include "result.h"

namespace korvane::platform {

class DataProtection {
 public:
  virtual ~DataProtection() = default;
  // The sealed form of `plain`; the message is the system's text.
  virtual Result<std::string> protect(std::string_view plain) = 0;
  // The plain bytes of `sealed`; fails for bytes sealed by another user or
  // system, and for bytes that were never sealed.
  virtual Result<std::string> unprotect(std::string_view sealed) = 0;
};

// The facility of the system the program runs on, or null where there is
// none. Lives for the whole process. The set-up (src/backends.cpp) binds it.
DataProtection* user_data_protection();

}  // namespace korvane::platform
