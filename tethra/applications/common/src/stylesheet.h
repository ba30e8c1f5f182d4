#pragma once
// The application's look: Qt's "fusion" style under a dark style sheet. A
// "dark.qss" in the data folder replaces the built-in sheet.

#include "vekt/core/strview.h"

namespace vekt {

extern const char* const STYLESHEET_BUILTIN;

// stylesheet_apply_file with "dark.qss" and the built-in sheet.
void stylesheet_apply();
// The file `name` in the application's data folder when it can be loaded
// whole (logged with its text), else `fallback`; then the "fusion" style and
// the sheet. A missing, unreadable or empty file gives the fallback, silently.
void stylesheet_apply_file(strview_t name, const char* fallback);

}  // namespace vekt
