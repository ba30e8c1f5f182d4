#pragma once
// Shared by the PTP wire fuzz targets: a broken invariant aborts with its
// name, and the log is open (so that failure lines are formatted as in the
// program) but written nowhere.

#include <cstdio>
#include <cstdlib>

#include "vekt/core/log.h"

namespace mtp_fuzz {

inline void check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "broken: %s\n", what);
    abort();
  }
}

inline void discard(vekt::strview_t, void*) {}

inline void open_quiet_log() {
  vekt::log_open();
  vekt::log_set_sink(discard, nullptr);
}

}  // namespace mtp_fuzz
