#include "platform/data_protection.h"

namespace korvane::platform {

#ifndef _WIN32
// A file key or a key derived from something the same user can read would
// sit beside what it locks and protect nothing, so Linux honestly has none.
DataProtection* user_data_protection() { return nullptr; }
#endif

}  // namespace korvane::platform
