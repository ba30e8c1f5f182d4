#pragma once
// The process-wide log. A per-category level mask decides what is written;
// an entry reaches the sink as its prefix, its text pieces and "\n", all under
// one re-entrant lock so entries of different threads never interleave.

#include <cstdarg>
#include <cstdint>

#include "vekt/core/strview.h"
#include "vekt/core/time.h"

namespace vekt {

// One bit per level; a level mask is a byte of these bits.
enum log_level_t : int {
  LOG_LEVEL_INFO = 1,
  LOG_LEVEL_DEBUG = 2,
  LOG_LEVEL_ERROR = 4,
  LOG_LEVEL_TRACE = 8,
  LOG_LEVEL_WARNING = 16,
  LOG_LEVEL_VERBOSE = 32,
};

enum log_category_t : int {
  LOG_CAT_UNKNOWN = 0,
  LOG_CAT_APP = 1,
  LOG_CAT_CAMERA = 2,
  LOG_CAT_EXAMPLE = 3,
  LOG_CAT_FONT = 4,
  LOG_CAT_GENERAL = 5,
  LOG_CAT_GRAPHICS = 6,
  LOG_CAT_IMAGE = 7,
  LOG_CAT_MESSAGE = 8,
  LOG_CAT_NETWORK = 9,
  LOG_CAT_SCRIPT = 10,
  LOG_CAT_TEST = 11,
  LOG_CAT_MAX = 12,  // the number of categories; never logged to
};

using log_sink_fn = void (*)(strview_t text, void* user);

void log_print(int level, int category, const char* format, ...) __attribute__((format(printf, 3, 4)));
void log_text(int level, int category, const char* text);

// Composing one entry from several pieces: log_begin, then log_format,
// log_write and log_hexdump, then log_end. log_begin holds the lock on true.
bool log_begin(int level, int category);
void log_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_vformat(const char* format, va_list args);
void log_write(const char* text);
void log_hexdump(const void* bytes, uint64_t size);
void log_end();
void log_prefix(int level, int category);

// Lines that an outside party (a host, a peer, a client, a file it hands
// over) can cause again and again go through one road: a burst of
// LOG_OUTSIDE_BURST lines of one text shape (its format, level and
// category) in each stretch of LOG_REPEAT_SECONDS, the rest counted, and the
// next line of that shape after the stretch says how many were not
// written. A line is on that road when its level carries LOG_OUTSIDE, or
// when it is a warning or an error written while its thread handles input
// from outside (log_outside_scope_t). Entries composed with log_begin take
// the road only with LOG_OUTSIDE, as one shape per level and category.
constexpr int LOG_OUTSIDE = 0x100;
constexpr uint32_t LOG_OUTSIDE_BURST = 16;
constexpr uint32_t LOG_REPEAT_SECONDS = 60;

// log_print on the outside road, with a budget apart for each `source`: the
// lines of one format from several sources (the node network's guard, the
// API server's) are counted apart, so that one source's flood leaves
// another's lines be. `source` only tells them apart; it is never written.
void log_print_from(const void* source, int level, int category, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// While one lives, the thread handles input from outside: a datagram, a
// peer's message, a client's request. Nests.
struct log_outside_scope_t {
  log_outside_scope_t();
  ~log_outside_scope_t();
  log_outside_scope_t(const log_outside_scope_t&) = delete;
  log_outside_scope_t& operator=(const log_outside_scope_t&) = delete;
};

// Reference-counted; the first open resets the masks to Info, Error, Warning.
bool log_open();
void log_close();

// Installs the sink; null installs log_default_sink. A new non-null sink is
// handed the UTF-8 byte-order mark first, so a file sink starts with it.
void log_set_sink(log_sink_fn fn, void* user);
// Standard error when a debugger is attached (standing in for the debugger
// output), then standard output, flushed.
void log_default_sink(strview_t text, void* user);
void log_enable(int level_bits, int category, bool on);
bool log_enabled(int level, int category);

strview_t log_level_name(int level);
strview_t log_category_name(int category);

// The prefix "[hh:mm:ss.mmm category    level] " for a given local time;
// returns the characters written.
int log_prefix_format(char* out, uint64_t size, int hour, int minute, int second, int millisecond,
                      int level, int category);

void console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vekt
