#include "vekt/core/log.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "vekt/core/heap.h"
#include "vekt/core/time.h"

namespace vekt {

namespace {

const char* const kLevelNames[] = {"Info", "Debug", "Error", "Trace", "Warning", "Verbose"};
const char* const kCategoryNames[] = {"Unknown",  "App",     "Camera", "Example", "Font",
                                      "General",  "Graphics", "Image",  "Message", "Network",
                                      "Script",   "Test",     "Max"};
const char kBom[] = "\xEF\xBB\xBF";
constexpr uint64_t kInitialLineSize = 2048;

struct log_state_t {
  std::recursive_mutex lock;
  std::atomic<int> held{0};  // depth of the lock, for the exit path
  log_sink_fn sink = nullptr;
  void* user = nullptr;
  char* line = nullptr;
  uint64_t line_size = 0;
  int open_count = 0;
  std::atomic<uint8_t> masks[LOG_CAT_MAX + 1] = {};
  std::atomic<bool> debugger{false};
};

log_state_t& state() {
  // Never destroyed: static destructors of other modules may still log.
  static log_state_t* s = new log_state_t;
  return *s;
}

// Out-of-range categories are written as Unknown rather than indexing past the masks.
int clamp_category(int category) { return (category < 0 || category > LOG_CAT_MAX) ? LOG_CAT_UNKNOWN : category; }

void lock() {
  state().lock.lock();
  state().held.fetch_add(1, std::memory_order_relaxed);
}
void unlock() {
  state().held.fetch_sub(1, std::memory_order_relaxed);
  state().lock.unlock();
}

void sink_write(strview_t view) {
  log_state_t& s = state();
  if (s.sink) s.sink(view, s.user);
}

bool debugger_attached() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return false;
  char line[256];
  bool attached = false;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "TracerPid:", 10) == 0) {
      attached = std::atoi(line + 10) != 0;
      break;
    }
  }
  std::fclose(f);
  return attached;
}

void write_prefix_unlocked(int level, int category) {
  // The wall clock's seam, so driven tests show their driven time.
  uint64_t us = time_wall_us();
  struct tm local;
  time_t secs = (time_t)(us / 1000000);
  localtime_r(&secs, &local);
  char prefix[64];
  log_prefix_format(prefix, sizeof prefix, local.tm_hour, local.tm_min, local.tm_sec,
                    (int)((us / 1000) % 1000), level, category);
  sink_write(strview_make(prefix));
}

}  // namespace

strview_t log_level_name(int level) {
  switch (level) {
    case LOG_LEVEL_INFO: return strview_make(kLevelNames[0]);
    case LOG_LEVEL_DEBUG: return strview_make(kLevelNames[1]);
    case LOG_LEVEL_ERROR: return strview_make(kLevelNames[2]);
    case LOG_LEVEL_TRACE: return strview_make(kLevelNames[3]);
    case LOG_LEVEL_WARNING: return strview_make(kLevelNames[4]);
    case LOG_LEVEL_VERBOSE: return strview_make(kLevelNames[5]);
    default: return strview_make("None");
  }
}

strview_t log_category_name(int category) {
  if (category < 0 || category > LOG_CAT_MAX) return strview_make(kCategoryNames[0]);
  return strview_make(kCategoryNames[category]);
}

int log_prefix_format(char* out, uint64_t size, int hour, int minute, int second, int millisecond,
                      int level, int category) {
  return std::snprintf(out, (size_t)size, "[%02d:%02d:%02d.%03d %8.8s %8.8s] ", hour, minute, second,
                       millisecond, log_category_name(category).text, log_level_name(level).text);
}

void console_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
}

void log_default_sink(strview_t text, void* user) {
  (void)user;
  if (state().debugger.load(std::memory_order_relaxed)) {
    std::fputs(text.text, stderr);
  }
  console_printf("%s", text.text);
  std::fflush(stdout);
}

bool log_enabled(int level, int category) {
  return (state().masks[clamp_category(category)].load(std::memory_order_relaxed) & (uint8_t)level) != 0;
}

void log_enable(int level_bits, int category, bool on) {
  std::atomic<uint8_t>& mask = state().masks[clamp_category(category)];
  if (on)
    mask.fetch_or((uint8_t)level_bits, std::memory_order_relaxed);
  else
    mask.fetch_and((uint8_t)~level_bits, std::memory_order_relaxed);
}

void log_set_sink(log_sink_fn fn, void* user) {
  // Under the lock, so a thread in the middle of an entry never sees half a swap.
  lock();
  log_state_t& s = state();
  s.sink = fn ? fn : log_default_sink;
  s.user = fn ? user : nullptr;
  if (fn) fn(strview_t{kBom, 3}, user);
  unlock();
}

bool log_begin(int level, int category) {
  category = clamp_category(category);
  if (!log_enabled(level, category)) return false;
  lock();
  if (!state().line) {
    unlock();
    return false;
  }
  write_prefix_unlocked(level, category);
  return true;
}

void log_end() {
  sink_write(strview_t{"\n", 1});
  unlock();
}

void log_prefix(int level, int category) {
  lock();
  if (state().line) write_prefix_unlocked(level, clamp_category(category));
  unlock();
}

void log_write(const char* text) {
  lock();
  sink_write(strview_make(text));
  unlock();
}

void log_vformat(const char* format, va_list args) {
  lock();
  log_state_t& s = state();
  if (!s.line) {
    unlock();
    return;
  }
  for (;;) {
    va_list copy;
    va_copy(copy, args);
    int count = std::vsnprintf(s.line, (size_t)s.line_size, format, copy);
    va_end(copy);
    if (count <= 0) break;
    uint64_t counted = (uint64_t)count >= s.line_size ? s.line_size : (uint64_t)count;
    if (counted < s.line_size) {
      sink_write(strview_t{s.line, counted});
      break;
    }
    uint64_t want = 2 * counted + 2;
    char* grown = static_cast<char*>(heap_alloc(want, 16, VEKT_HEAP_TAG));
    if (!grown) break;  // the text is dropped; heap_alloc logged the failure
    heap_free(s.line, VEKT_HEAP_TAG);
    s.line = grown;
    s.line_size = want;
  }
  unlock();
}

void log_format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_vformat(format, args);
  va_end(args);
}

void log_print(int level, int category, const char* format, ...) {
  if (!log_begin(level, category)) return;
  va_list args;
  va_start(args, format);
  log_vformat(format, args);
  va_end(args);
  log_end();
}

void log_text(int level, int category, const char* text) {
  if (!log_begin(level, category)) return;
  log_write(text);
  log_end();
}

void log_hexdump(const void* bytes, uint64_t size) {
  log_format("%llu bytes\n", (unsigned long long)size);
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  char row[96];
  for (uint64_t offset = 0; offset < size; offset += 16) {
    int n = std::snprintf(row, sizeof row, "%08llx", (unsigned long long)offset);
    for (int group = 0; group < 2; ++group) {
      row[n++] = ' ';
      for (int i = 0; i < 8; ++i) {
        uint64_t at = offset + (uint64_t)(group * 8 + i);
        if (at < size)
          n += std::snprintf(row + n, sizeof row - (size_t)n, " %02X", p[at]);
        else
          n += std::snprintf(row + n, sizeof row - (size_t)n, "   ");
      }
    }
    row[n++] = ' ';
    row[n++] = ' ';
    row[n++] = '|';
    for (uint64_t at = offset; at < offset + 16 && at < size; ++at)
      row[n++] = (p[at] >= 32 && p[at] <= 126) ? (char)p[at] : '.';
    row[n++] = '|';
    row[n++] = '\n';
    row[n] = 0;
    log_write(row);
  }
}

bool log_open() {
  lock();
  log_state_t& s = state();
  if (++s.open_count != 1) {
    unlock();
    return true;
  }
  s.line = static_cast<char*>(heap_alloc(kInitialLineSize, 16, VEKT_HEAP_TAG));
  if (!s.line) {
    s.open_count = 0;
    unlock();
    if (debugger_attached()) std::fputs("ERROR: Failed to allocate log buffer\n", stderr);
    console_printf("ERROR: Failed to allocate log buffer\n");
    std::fflush(stdout);
    return false;
  }
  s.line_size = kInitialLineSize;
  s.sink = log_default_sink;
  s.user = nullptr;
  s.debugger.store(debugger_attached(), std::memory_order_relaxed);
  for (int c = 0; c < LOG_CAT_MAX; ++c) s.masks[c].store(LOG_LEVEL_INFO | LOG_LEVEL_ERROR | LOG_LEVEL_WARNING);
  sink_write(strview_t{kBom, 3});
  write_prefix_unlocked(LOG_LEVEL_INFO, LOG_CAT_GENERAL);
  sink_write(strview_make("Log opened: linux x64 gcc\n"));
  unlock();
  return true;
}

void log_close() {
  lock();
  log_state_t& s = state();
  if (s.open_count > 1) {
    --s.open_count;
    unlock();
    return;
  }
  if (s.line) {
    write_prefix_unlocked(LOG_LEVEL_INFO, LOG_CAT_GENERAL);
    sink_write(strview_make("Log closed\n"));
    heap_free(s.line, VEKT_HEAP_TAG);
  }
  s.sink = nullptr;
  s.user = nullptr;
  s.line = nullptr;
  s.line_size = 0;
  s.open_count = 0;
  unlock();
}

bool log_repeat_due(logrepeat_t* repeat, uint64_t* times) {
  ++repeat->count;
  if (repeat->stretch.start && !timeout_expired(&repeat->stretch)) {
    if (repeat->told >= repeat->burst) return false;
  } else {
    repeat->told = 0;
    timeout_start(&repeat->stretch, LOG_REPEAT_SECONDS, TIMEUNIT_SECONDS);
  }
  ++repeat->told;
  *times = repeat->count;
  repeat->count = 0;
  return true;
}

void log_repeated(logrepeat_t* repeat, int level, int category, const char* format, ...) {
  uint64_t times = 0;
  if (!log_repeat_due(repeat, &times) || !log_begin(level, category)) return;
  va_list args;
  va_start(args, format);
  log_vformat(format, args);
  va_end(args);
  if (times > 1) log_format(" (%llu more like it since the last such line)", (unsigned long long)(times - 1));
  log_end();
}

}  // namespace vekt
