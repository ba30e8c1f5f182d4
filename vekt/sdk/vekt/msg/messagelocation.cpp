#include "vekt/msg/messagelocation.h"

#include <cstring>
#include <mutex>

#include "vekt/core/heap.h"
#include "vekt/core/log.h"
#include "vekt/core/vector.h"

namespace vekt {

namespace {

struct location_t {
  const char* text;  // one of the registry's name copies; null when released
  uint64_t length;
  bool shared;       // asked for with reuse: never released
};

struct registry_t {
  std::mutex lock;
  vector_t<location_t> locations;
  // Every distinct name once. Many ids share a name (one per data surface),
  // and these copies are never freed, so a name read out stays valid.
  vector_t<const char*> texts;
  LocationId limit = LOCATION_ID_INVALID - 1;
  uint64_t cursor = 0;  // last id handed out again after running out
};

registry_t& registry() {
  static registry_t* r = new registry_t;  // outlives static destructors that log
  return *r;
}

const char* intern(registry_t& r, strview_t name) {
  for (uint64_t i = 0; i < r.texts.count; ++i) {
    const char* t = r.texts.data[i];
    if (std::strlen(t) == name.length && std::memcmp(t, name.text, name.length) == 0) return t;
  }
  char* copy = static_cast<char*>(heap_alloc(name.length + 1, 1, VEKT_HEAP_TAG));
  if (!copy) return nullptr;
  std::memcpy(copy, name.text, name.length);
  copy[name.length] = 0;
  if (!detail::vector_push(&r.texts, (const char*)copy)) {
    heap_free(copy, VEKT_HEAP_TAG);
    return nullptr;
  }
  return copy;
}

bool ensure_broadcast(registry_t& r) {
  if (r.locations.count) return true;
  const char* text = intern(r, strview_make("BROADCAST"));
  return text && detail::vector_push(&r.locations, location_t{text, 9, true});
}

// A position for a new id: appended while below the limit, else the next
// released one after the cursor. 0 when there is none.
uint64_t free_position(registry_t& r) {
  if (r.locations.count <= r.limit) {
    if (!detail::vector_push(&r.locations, location_t{nullptr, 0, false})) return 0;
    return r.locations.count - 1;
  }
  uint64_t last = r.limit;
  for (uint64_t step = 0; step < last; ++step) {
    uint64_t candidate = (r.cursor + step) % last + 1;  // 1 .. last
    if (candidate < r.locations.count && !r.locations.data[candidate].text) {
      r.cursor = candidate;
      return candidate;
    }
  }
  return 0;
}

}  // namespace

LocationId getLocationId(strview_t name, bool reuse) {
  registry_t& r = registry();
  LocationId id = LOCATION_ID_INVALID;
  bool created = false;
  bool failed = false;
  const char* text = nullptr;
  {
    std::lock_guard<std::mutex> g(r.lock);
    if (!ensure_broadcast(r) || !(text = intern(r, name))) {
      failed = true;
    } else {
      if (reuse) {
        for (uint64_t i = 1; i < r.locations.count; ++i) {
          if (r.locations.data[i].text == text) {
            r.locations.data[i].shared = true;
            id = (LocationId)i;
            break;
          }
        }
      }
      if (id == LOCATION_ID_INVALID) {
        uint64_t position = free_position(r);
        if (position) {
          r.locations.data[position] = location_t{text, name.length, reuse};
          id = (LocationId)position;
          created = true;
        }
      }
    }
  }
  if (created) {
    log_print(LOG_LEVEL_INFO, LOG_CAT_MESSAGE, "Location ID for %s: %d", text, (int)id);
  } else if (id == LOCATION_ID_INVALID && !failed) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_MESSAGE, "No free location ID for %.*s", (int)name.length, name.text);
  }
  return id;
}

strview_t getLocationName(LocationId id) {
  registry_t& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  if (id >= r.locations.count || !r.locations.data[id].text) return strview_empty;
  return strview_make(r.locations.data[id].text, r.locations.data[id].length);
}

void releaseLocationId(LocationId id) {
  registry_t& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  if (id == LOCATION_ID_BROADCAST || id >= r.locations.count) return;
  location_t& l = r.locations.data[id];
  if (l.shared) return;
  l.text = nullptr;
  l.length = 0;
}

void location_set_id_limit_for_test(LocationId last) {
  registry_t& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  r.limit = last < LOCATION_ID_INVALID ? last : LOCATION_ID_INVALID - 1;
}

}  // namespace vekt
