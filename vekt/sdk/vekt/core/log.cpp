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
constexpr int kLevelBits = 0xFF;
// Text shapes the outside road tells apart; past that, the rest share one.
constexpr uint32_t kShapes = 256;

// One text shape on the outside road.
struct outside_shape_t {
  uint64_t key = 0;   // 0: a free slot
  uint32_t told = 0;  // lines written in this stretch
  uint64_t held = 0;  // lines not written since the last one written
  timeout_t stretch;  // a new one starts with the first line after it expired
};

thread_local int t_outside_depth = 0;
// Lines of the entry being written's shape that were not written; said at its end.
thread_local uint64_t t_held = 0;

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
  outside_shape_t shapes[kShapes];
  outside_shape_t other_shapes;  // every shape once the table is full
  uint32_t shapes_used = 0;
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

// FNV-1a over the format, then its level and category, from `seed`.
uint64_t shape_key(int level, int category, const char* shape, uint64_t seed = 14695981039346656037ull) {
  uint64_t h = seed;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(shape); p && *p; ++p)
    h = (h ^ *p) * 1099511628211ull;
  h = (h ^ (uint64_t)(level & kLevelBits)) * 1099511628211ull;
  h = (h ^ (uint64_t)category) * 1099511628211ull;
  return h ? h : 1;
}

outside_shape_t* find_shape(uint64_t key) {
  log_state_t& s = state();
  // A shape whose stretch is over and that owes no count has nothing left
  // to tell: its slot serves a new shape, so a full table does not leave
  // every later shape to the one shared budget for good.
  outside_shape_t* spent = nullptr;
  for (uint32_t probe = 0; probe < kShapes; ++probe) {
    outside_shape_t* shape = &s.shapes[(key + probe) & (kShapes - 1)];
    if (shape->key == key) return shape;
    if (shape->key == 0) {
      if (!spent && s.shapes_used + 1 < kShapes) {  // a free slot stays, so a probe always ends
        ++s.shapes_used;
        spent = shape;
      }
      break;
    }
    if (!spent && shape->held == 0 && shape->stretch.start && timeout_expired(&shape->stretch)) spent = shape;
  }
  if (!spent) return &s.other_shapes;
  *spent = outside_shape_t{};
  spent->key = key;
  return spent;
}

// Under the lock: whether a line of this shape is written now; `*held` is
// then how many were not since the last one.
bool outside_due(uint64_t key, uint64_t* held) {
  outside_shape_t* shape = find_shape(key);
  if (!shape->stretch.start || timeout_expired(&shape->stretch)) {
    shape->told = 0;
    timeout_start(&shape->stretch, LOG_REPEAT_SECONDS, TIMEUNIT_SECONDS);
  } else if (shape->told >= LOG_OUTSIDE_BURST) {
    ++shape->held;
    return false;
  }
  ++shape->told;
  *held = shape->held;
  shape->held = 0;
  return true;
}

// A scope puts its thread's warnings and errors on the road; `scoped` false
// leaves only the mark.
bool is_outside(int level, bool scoped) {
  return (level & LOG_OUTSIDE) || (scoped && t_outside_depth > 0 && (level & (LOG_LEVEL_ERROR | LOG_LEVEL_WARNING)));
}

// log_begin for an entry of `shape` (from `source`, when one is named), on
// the outside road when its level says so.
bool begin_entry(int level, int category, const char* shape, bool scoped, const void* source = nullptr) {
  category = clamp_category(category);
  if (!log_enabled(level, category)) return false;
  lock();
  uint64_t held = 0;
  uint64_t seed = 14695981039346656037ull ^ (uint64_t)(uintptr_t)source;
  if (!state().line || (is_outside(level, scoped) && !outside_due(shape_key(level, category, shape, seed), &held))) {
    unlock();
    return false;
  }
  t_held = held;
  write_prefix_unlocked(level & kLevelBits, category);
  return true;
}

}  // namespace

log_outside_scope_t::log_outside_scope_t() { ++t_outside_depth; }
log_outside_scope_t::~log_outside_scope_t() { --t_outside_depth; }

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
  return (state().masks[clamp_category(category)].load(std::memory_order_relaxed) & (uint8_t)(level & kLevelBits)) != 0;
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
  // Composed entries take the road only when marked: a scope alone leaves them be.
  return begin_entry(level, category, "", false);
}

void log_end() {
  if (t_held) {
    uint64_t held = t_held;
    t_held = 0;
    log_format(" (%llu more like it since the last such line)", (unsigned long long)held);
  }
  sink_write(strview_t{"\n", 1});
  unlock();
}

void log_prefix(int level, int category) {
  lock();
  if (state().line) write_prefix_unlocked(level & kLevelBits, clamp_category(category));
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
  if (!begin_entry(level, category, format, true)) return;
  va_list args;
  va_start(args, format);
  log_vformat(format, args);
  va_end(args);
  log_end();
}

void log_print_from(const void* source, int level, int category, const char* format, ...) {
  if (!begin_entry(level | LOG_OUTSIDE, category, format, true, source)) return;
  va_list args;
  va_start(args, format);
  log_vformat(format, args);
  va_end(args);
  log_end();
}

void log_text(int level, int category, const char* text) {
  if (!begin_entry(level, category, text, true)) return;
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
  // A new log starts every shape's budget afresh.
  for (outside_shape_t& shape : s.shapes) shape = outside_shape_t{};
  s.other_shapes = outside_shape_t{};
  s.shapes_used = 0;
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

}  // namespace vekt
