#include "vekt/core/stringid.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "vekt/core/hashtable.h"
#include "vekt/core/heap.h"
#include "vekt/core/log.h"

namespace vekt {

namespace {

struct dictionary_t {
  std::mutex lock;
  hashtable_t table;
  int open_count = 0;
};

dictionary_t& dictionary() {
  // Never destroyed: ids may be released by static destructors after main.
  static dictionary_t* d = new dictionary_t;
  return *d;
}

std::atomic<int32_t>* count_of(const char* text) {
  return reinterpret_cast<std::atomic<int32_t>*>(const_cast<char*>(text) - sizeof(int32_t));
}

bool is_empty(const stringid_t& id) { return id.text == strview_empty_text || id.text == nullptr; }

void add_ref(const stringid_t& id) {
  if (!is_empty(id)) count_of(id.text)->fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t), "count layout");

void stringid_open() {
  dictionary_t& d = dictionary();
  std::lock_guard<std::mutex> g(d.lock);
  if (++d.open_count == 1) hashtable_init_x16(&d.table, 1000);
}

void stringid_close() {
  dictionary_t& d = dictionary();
  std::lock_guard<std::mutex> g(d.lock);
  if (d.open_count <= 1) {
    hashtable_free(&d.table);
    d.open_count = 0;
  } else {
    --d.open_count;
  }
}

namespace {

// The interned id of the text under the lock, with one reference for the
// caller; when it is not there and `intern` is set, it is added.
stringid_t lookup(strview_t view, bool intern) {
  dictionary_t& d = dictionary();
  stringid_t result;  // empty
  std::lock_guard<std::mutex> g(d.lock);
  if (d.open_count <= 0 || !d.table.buckets.count) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "string id dictionary is closed: %.*s", (int)view.length, view.text);
    return result;
  }
  // The dictionary works on NUL-terminated text; a view may be a slice.
  char small[256];
  char* key = small;
  if (view.length >= sizeof small) key = static_cast<char*>(heap_alloc(view.length + 1, 1, VEKT_HEAP_TAG));
  if (!key) return result;
  std::memcpy(key, view.text, view.length);
  key[view.length] = 0;
  uint64_t b = hashtable_elf_hash(key) % d.table.buckets.count;
  stringid_t* found = vector_find_stringid(detail::hashtable_bucket<stringid_t>(&d.table, b), key);
  if (found) {
    result = *found;
    add_ref(result);
  } else if (intern) {
    uint64_t len = std::strlen(key);  // an embedded NUL ends the text
    char* block = static_cast<char*>(heap_alloc(len + 5, 4, VEKT_HEAP_TAG));
    if (block) {
      new (block) std::atomic<int32_t>(2);  // the dictionary's and the caller's
      std::memcpy(block + 4, key, len + 1);
      result.text = block + 4;
      result.length = len;
      hashtable_insert_stringid(&d.table, result);
    }
  }
  if (key != small) heap_free(key, VEKT_HEAP_TAG);
  return result;
}

// Release the old value last: it may be the very id just found.
void replace(stringid_t* id, stringid_t result) {
  stringid_t old = *id;
  *id = result;
  stringid_release(&old);
}

}  // namespace

void stringid_create(stringid_t* id, strview_t view) { replace(id, lookup(view, true)); }

bool stringid_find(stringid_t* id, strview_t view) {
  stringid_t result = lookup(view, false);
  replace(id, result);
  return !is_empty(result);
}

void stringid_assign(stringid_t* destination, stringid_t source) {
  add_ref(source);
  stringid_t old = *destination;
  *destination = source;
  stringid_release(&old);
}

void stringid_release(stringid_t* id) {
  if (is_empty(*id)) return;
  int32_t now = count_of(id->text)->fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (now <= 0) {
    // The dictionary's own reference has gone: keep the block readable.
    count_of(id->text)->fetch_add(1, std::memory_order_relaxed);
    log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "string id released too many times: %s", id->text);
  }
}

void stringid_clear(stringid_t* id) {
  stringid_release(id);
  *id = stringid_t{};
}

int32_t stringid_refcount(stringid_t id) {
  if (is_empty(id)) return 0;
  return count_of(id.text)->load(std::memory_order_relaxed);
}

void stringid_report_entry(void* entry, void* user) {
  (void)user;
  stringid_t* id = static_cast<stringid_t*>(entry);
  int32_t count = stringid_refcount(*id);
  if (count > 1) log_format("\nref_count %d: %s", (int)count, id->text);
}

void stringid_report_unfreed() {
  dictionary_t& d = dictionary();
  std::lock_guard<std::mutex> g(d.lock);
  if (d.table.entries == 0) return;
  if (!log_begin(LOG_LEVEL_WARNING, LOG_CAT_GENERAL)) return;
  log_format("string id dictionary: %llu unfreed entries", (unsigned long long)d.table.entries);
  hashtable_for_each_x16(&d.table, stringid_report_entry, nullptr);
  log_end();
}

}  // namespace vekt
