/*
 * Keeps a plain pointer to the installed window set; the caller still owns the set, and replacing
 * it destroys nothing.
 */
#include "tethra/logic/logicwindows.h"

namespace vekt {
namespace tethra {

namespace {

LogicWindows* g_windows = nullptr;

}  // namespace

LogicWindows::~LogicWindows() = default;

LogicWindows* logic_windows() { return g_windows; }

void logic_windows_set(LogicWindows* windows) { g_windows = windows; }

}  // namespace tethra
}  // namespace vekt
