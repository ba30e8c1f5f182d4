#pragma once
// Hash table of sorted buckets with 32-bit keys. As a rule the key is the
// low 32 bits of an interned name's text pointer; distinct names can share
// those bits, so entries with equal keys are told apart by the full pointer.

#include <cstdint>

#include "vekt/core/stringid.h"
#include "vekt/core/vector.h"

namespace vekt {

struct hashtable_t {
  uint64_t entries = 0;                       // entries in all buckets
  vector_t<vector_t<uint8_t>> buckets;        // one bucket vector each; its count is fixed
};

using hashtable_fn = void (*)(void* entry, void* user);

bool hashtable_init_ptr(hashtable_t* table, uint64_t bucket_count);
bool hashtable_init_x64(hashtable_t* table, uint64_t bucket_count);
bool hashtable_init_x16(hashtable_t* table, uint64_t bucket_count);
void hashtable_free(hashtable_t* table);

void hashtable_for_each_ptr(hashtable_t* table, hashtable_fn fn, void* user);
void hashtable_for_each_x64(hashtable_t* table, hashtable_fn fn, void* user);
void hashtable_for_each_x16(hashtable_t* table, hashtable_fn fn, void* user);

// Bucket of a 32-bit key: (key >> 2, sign kept) widened and taken modulo the
// bucket count as unsigned 64-bit numbers.
uint64_t hashtable_bucket_of(int32_t key, uint64_t bucket_count);
inline int32_t hashtable_key_of(const void* name_text) { return (int32_t)(uint32_t)(uintptr_t)name_text; }

// Records that begin with their name id (parameter scope), stored by pointer.
bool hashtable_insert_named(hashtable_t* table, void* record);
void* hashtable_find_named(hashtable_t* table, stringid_t name);

// Stored camera names: 64-byte records that begin with their name id.
void* hashtable_find_cameraname(hashtable_t* table, stringid_t name);
bool hashtable_insert_cameraname(hashtable_t* table, const void* record64);

// The string-id dictionary: keyed by the ELF hash of the text, strcmp order.
uint32_t hashtable_elf_hash(const char* text);
bool hashtable_insert_stringid(hashtable_t* table, stringid_t id);
stringid_t* vector_find_stringid(vector_t<stringid_t>* bucket, const char* text);

}  // namespace vekt

#include "vekt/core/inline/hashtable_core.h"
