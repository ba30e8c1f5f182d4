#pragma once
// Faults that tests put on the calls of the simulated camera SDK. Defined in
// platform_edsdk_faults, which only tests and their simulation helpers link:
// the program's binary carries none of it. Hooks may be called from any
// thread; eds_sim_reset forgets them.

#include <cstdint>

#include "platform/edsdk/edsdk_types.h"

// Faults by SDK function name ("EdsDownload"): the next `times` calls (-1:
// every call, 0: clears) return `code` and do nothing else; camera 0 matches
// calls of any camera and calls that concern none.
void eds_sim_fail(const char* function, eds_error_t code, int times, int camera = 0);
// The same after the next `after` calls went through as usual: a fault in
// the middle of a download of many parts, say.
void eds_sim_fail_after(const char* function, eds_error_t code, int after, int times, int camera = 0);
// Every call of the function first sleeps `ms` milliseconds (0 clears), on
// the project's clock, so a driven clock moves on instead of waiting.
void eds_sim_delay(const char* function, uint32_t ms);
