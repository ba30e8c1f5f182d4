#pragma once
// New random UUIDs as text.

#include "vekt/core/string.h"

namespace vekt {

// out becomes "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower case. False,
// with out empty and one log line, when no UUID can be made.
bool uuid_create_string(string_t* out);

}  // namespace vekt
