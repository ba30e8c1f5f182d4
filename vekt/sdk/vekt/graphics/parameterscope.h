#pragma once
// A device's store of named shader parameters: named, versioned blocks of
// bytes that anything looks up by name and writes, and that programs,
// vertex formats and the fixed-function matrices read by name. Parameters
// with one name are one parameter, which is how a vertex format feeds a
// program and how two programs share "Tethra_Timer".

#include <cstdint>
#include <mutex>

#include "vekt/core/hashtable.h"
#include "vekt/core/stringid.h"
#include "vekt/core/strview.h"

namespace vekt {

// Begins with its name, as hashtable_insert_named expects.
struct ScopeParameter {
  stringid_t name;       // one reference held
  int32_t id = 0;        // serial id from the process-wide instance counter
  int32_t version = 1;   // writers raise it after changing the data
  void* data = nullptr;  // zeroed at first; only ever grows
  uint64_t size = 0;     // bytes of data
  uint64_t alignment = 0;
};

// Writers raise the version after they changed the data.
inline void scopeparameter_touch(ScopeParameter* p) { ++p->version; }

struct ParameterScope {
  std::mutex lock;     // held by get and release; data is read and written unlocked, on the GL thread
  hashtable_t table;   // ScopeParameter pointers keyed by name
  bool open = false;   // between initialise and release

  // Empty scope with 100 buckets; false when the table cannot be made.
  bool initialise();
  // The parameter of that name, created (serial id, version 1, no data) on
  // first use, with a data block of at least `size` bytes at `alignment`:
  // a block that is smaller or less aligned is replaced by one of the larger
  // size and alignment, the old bytes copied and the rest zeroed. Null for
  // an empty name or when the record cannot be made; a block that cannot
  // grow stays as it was (the size field tells).
  ScopeParameter* get(strview_t name, uint64_t size, uint64_t alignment);
  // The same for a name already interned (no reference is taken from the
  // caller).
  ScopeParameter* get(stringid_t name, uint64_t size, uint64_t alignment);
  // Logs "scope contents: %d entries" and frees every parameter and the table.
  void release();
};

}  // namespace vekt
