#pragma once

// The Windows data-protection facility: DPAPI in user scope
// (CryptProtectData / CryptUnprotectData).

#include "platform/data_protection.h"

namespace korvane::platform::win32 {

// Lives for the whole process.
DataProtection* user_data_protection();

}  // namespace korvane::platform::win32
