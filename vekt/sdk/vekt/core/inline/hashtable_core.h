#pragma once
// Template core for hash-table entries keyed by an interned name pointer.
// NameOf(entry) returns the name's text pointer. Inside a bucket entries are
// ordered by signed key, then by the full pointer, so a lookup never returns
// another name's entry and an insert never refuses a distinct name.

#include <cstring>

namespace vekt {
namespace detail {

template <typename E>
inline vector_t<E>* hashtable_bucket(hashtable_t* table, uint64_t index) {
  return reinterpret_cast<vector_t<E>*>(&table->buckets.data[index]);
}

template <typename E>
bool hashtable_init(hashtable_t* table, uint64_t bucket_count) {
  table->entries = 0;
  if (bucket_count == 0) bucket_count = 1;
  if (!vector_init_x32(&table->buckets, bucket_count, false)) return false;
  for (uint64_t i = 0; i < bucket_count; ++i) {
    vector_t<E> bucket;
    if (!vector_init(&bucket, 8, true)) {
      hashtable_free(table);
      return false;
    }
    vector_t<uint8_t> raw;
    std::memcpy(static_cast<void*>(&raw), &bucket, sizeof raw);
    detail::vector_push(&table->buckets, raw);
  }
  return true;
}

// Position of the first entry not below (key, pointer); `found` when equal.
template <typename E, typename NameOf>
uint64_t hashtable_search(vector_t<E>* bucket, const char* name, NameOf name_of, bool* found) {
  int32_t key = hashtable_key_of(name);
  uint64_t lo = 0, hi = bucket->count;
  while (lo < hi) {
    uint64_t mid = lo + (hi - lo) / 2;
    const char* other = name_of(bucket->data[mid]);
    int32_t okey = hashtable_key_of(other);
    bool less = okey < key || (okey == key && (uintptr_t)other < (uintptr_t)name);
    if (less)
      lo = mid + 1;
    else
      hi = mid;
  }
  *found = lo < bucket->count && name_of(bucket->data[lo]) == name;
  return lo;
}

template <typename E, typename NameOf>
E* hashtable_find_keyed(hashtable_t* table, const char* name, NameOf name_of) {
  if (!table->buckets.count) return nullptr;
  vector_t<E>* bucket =
      hashtable_bucket<E>(table, hashtable_bucket_of(hashtable_key_of(name), table->buckets.count));
  bool found;
  uint64_t at = hashtable_search(bucket, name, name_of, &found);
  return found ? &bucket->data[at] : nullptr;
}

template <typename E, typename NameOf>
bool hashtable_insert_keyed(hashtable_t* table, const E& entry, NameOf name_of) {
  if (!table->buckets.count) return false;
  const char* name = name_of(entry);
  vector_t<E>* bucket =
      hashtable_bucket<E>(table, hashtable_bucket_of(hashtable_key_of(name), table->buckets.count));
  bool found;
  uint64_t at = hashtable_search(bucket, name, name_of, &found);
  if (found) return false;
  if (!vector_insert(bucket, entry, at)) return false;
  ++table->entries;
  return true;
}

template <typename E, typename NameOf>
void hashtable_erase_keyed(hashtable_t* table, const char* name, NameOf name_of) {
  if (!table->buckets.count) return;
  vector_t<E>* bucket =
      hashtable_bucket<E>(table, hashtable_bucket_of(hashtable_key_of(name), table->buckets.count));
  bool found;
  uint64_t at = hashtable_search(bucket, name, name_of, &found);
  if (!found) return;
  vector_erase_at(bucket, at);
  --table->entries;
}

template <typename E>
void hashtable_for_each(hashtable_t* table, hashtable_fn fn, void* user) {
  for (uint64_t b = 0; b < table->buckets.count; ++b) {
    vector_t<E>* bucket = hashtable_bucket<E>(table, b);
    for (uint64_t i = 0; i < bucket->count; ++i) fn(&bucket->data[i], user);
  }
}

}  // namespace detail
}  // namespace vekt
