#pragma once
// Many strings in one text block. Items point into the storage; their
// offsets re-point them when the storage moves.

#include "vekt/core/strview.h"
#include "vekt/core/vector.h"

namespace vekt {

struct stringlist_t {
  vector_t<strview_t> items;   // one view per string, into the storage
  char* storage = nullptr;     // the text block, or null
  uint64_t capacity = 0;       // bytes of the storage
  uint64_t length = 0;         // bytes used (each string is followed by its NUL)
  vector_t<uint64_t> offsets;  // each item's offset in the storage
};

void stringlist_init(stringlist_t* list);
bool stringlist_append(stringlist_t* list, strview_t text);
// Empties the list; its storage is kept for the next strings.
void stringlist_clear(stringlist_t* list);
void stringlist_copy(stringlist_t* destination, const stringlist_t* source);
// Splits at any of the delimiter characters; runs and ends give no empty items.
bool stringlist_split(stringlist_t* list, strview_t text, const char* delimiters);
void stringlist_free(stringlist_t* list);

}  // namespace vekt
