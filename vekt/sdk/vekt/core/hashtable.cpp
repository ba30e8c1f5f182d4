/*
 * Binds the bucket templates to three entry shapes (a pointer, a 64-byte record, a string id) and
 * adds a dictionary searched by text. Buckets are stored type-erased, so a table must be set up,
 * filled, searched and walked through functions of one entry shape. Name-keyed calls pick and
 * order buckets by pointer, the dictionary by characters, so the two kinds of insert cannot share
 * a table.
 */
#include "vekt/core/hashtable.h"

#include <cstring>

namespace vekt {

namespace {
struct record64_t {
  uint8_t bytes[64];
};
inline const char* name_of_record(const void* record) { return static_cast<const stringid_t*>(record)->text; }
inline const char* name_of_named(void* const& p) { return name_of_record(p); }
inline const char* name_of_cameraname(const record64_t& r) { return name_of_record(&r); }
}  // namespace

uint64_t hashtable_bucket_of(int32_t key, uint64_t bucket_count) {
  // For example, key 44 becomes 11 and lands in bucket 1 of 10. Key -8 becomes -2, which reads as
  // 2^64 - 2 and lands in bucket 4 of 10. The bucket count must not be 0.
  int64_t shifted = (int64_t)(key >> 2);
  return (uint64_t)shifted % bucket_count;
}

bool hashtable_init_ptr(hashtable_t* table, uint64_t n) { return detail::hashtable_init<void*>(table, n); }
bool hashtable_init_x64(hashtable_t* table, uint64_t n) { return detail::hashtable_init<record64_t>(table, n); }
bool hashtable_init_x16(hashtable_t* table, uint64_t n) { return detail::hashtable_init<stringid_t>(table, n); }

void hashtable_free(hashtable_t* table) {
  // Each bucket owns a block of its own, so these go before the outer block that holds their
  // pointers. Records stored by pointer are not freed.
  for (uint64_t b = 0; b < table->buckets.count; ++b) {
    vector_free(&table->buckets.data[b]);
    table->buckets.data[b] = vector_t<uint8_t>{};
  }
  vector_free(&table->buckets);
  table->entries = 0;
}

void hashtable_for_each_ptr(hashtable_t* t, hashtable_fn fn, void* user) { detail::hashtable_for_each<void*>(t, fn, user); }
void hashtable_for_each_x64(hashtable_t* t, hashtable_fn fn, void* user) { detail::hashtable_for_each<record64_t>(t, fn, user); }
void hashtable_for_each_x16(hashtable_t* t, hashtable_fn fn, void* user) { detail::hashtable_for_each<stringid_t>(t, fn, user); }

bool hashtable_insert_named(hashtable_t* table, void* record) {
  return detail::hashtable_insert_keyed<void*>(table, record, name_of_named);
}

void* hashtable_find_named(hashtable_t* table, stringid_t name) {
  void** e = detail::hashtable_find_keyed<void*>(table, name.text, name_of_named);
  return e ? *e : nullptr;
}

void* hashtable_find_cameraname(hashtable_t* table, stringid_t name) {
  // The result points into the bucket's block, so a later insert may move the record it refers to.
  return detail::hashtable_find_keyed<record64_t>(table, name.text, name_of_cameraname);
}

bool hashtable_insert_cameraname(hashtable_t* table, const void* record64) {
  record64_t r;
  std::memcpy(&r, record64, sizeof r);
  return detail::hashtable_insert_keyed<record64_t>(table, r, name_of_cameraname);
}

uint32_t hashtable_elf_hash(const char* text) {
  uint32_t h = 0;
  for (const char* p = text; *p; ++p) {
    // Bytes of 0x80 and above are added as negative numbers: 0xE9 adds -23. For "ab" the hash is
    // 97 * 16 + 98 = 1650.
    h = (h << 4) + (uint32_t)(int32_t)(signed char)*p;
    uint32_t g = h & 0xF0000000u;
    // Folding the top four bits into bits 4 to 7 and then clearing them keeps the hash below 2^28.
    if (g) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

namespace {
uint64_t lower_bound_text(vector_t<stringid_t>* bucket, const char* text, bool* found) {
  uint64_t lo = 0, hi = bucket->count;
  while (lo < hi) {
    uint64_t mid = lo + (hi - lo) / 2;
    if (std::strcmp(bucket->data[mid].text, text) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  *found = lo < bucket->count && std::strcmp(bucket->data[lo].text, text) == 0;
  return lo;
}
}  // namespace

stringid_t* vector_find_stringid(vector_t<stringid_t>* bucket, const char* text) {
  bool found;
  uint64_t at = lower_bound_text(bucket, text, &found);
  return found ? &bucket->data[at] : nullptr;
}

bool hashtable_insert_stringid(hashtable_t* table, stringid_t id) {
  if (!table->buckets.count) return false;
  uint64_t b = hashtable_elf_hash(id.text) % table->buckets.count;
  vector_t<stringid_t>* bucket = detail::hashtable_bucket<stringid_t>(table, b);
  bool found;
  uint64_t at = lower_bound_text(bucket, id.text, &found);
  // False means either that the text is already present or, below, that memory ran out.
  if (found) return false;
  if (!detail::vector_insert(bucket, id, at)) return false;
  ++table->entries;
  return true;
}

}  // namespace vekt
