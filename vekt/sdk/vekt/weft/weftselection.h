#pragma once
// Which cameras or which photos an action is about. One record type serves
// both: the records are weftcamera_t* or weftphoto_t*. A selection holds no
// references; the records it points at live until the weft layer shuts down.

#include <cstdint>

#include "vekt/core/strview.h"
#include "vekt/core/vector.h"

namespace vekt {

enum weftselection_kind_t : int32_t {
  WEFT_SELECTION_None = 0,
  WEFT_SELECTION_Single = 1,
  WEFT_SELECTION_Multiple = 2,
  WEFT_SELECTION_All = 3,  // every record of the list as it is when the action runs
};
constexpr int32_t WEFT_SELECTION_KIND_COUNT = 4;

struct weftselection_t {
  weftselection_kind_t kind = WEFT_SELECTION_None;
  void* record = nullptr;   // the record of a Single selection
  vector_t<void*> records;  // the records of a Multiple selection, in order
};

// "None", "Single", "Multiple", "All" (the texts of the selection fields);
// the empty text for any other value.
strview_t weft_selection_kind_name(int32_t kind);
// Case-insensitive; -1 for any other text.
int32_t weft_selection_kind_parse(strview_t text);

// None, no record, an empty list without storage.
void weft_selection_init(weftselection_t* selection);
// None, no record, the list storage freed.
void weft_selection_clear(weftselection_t* selection);
// False for None, Single without a record and Multiple with an empty list;
// All is always valid.
bool weft_selection_is_valid(const weftselection_t* selection);
// Kind, record and list into `destination`, whose storage is reserved for
// the count first. False (destination list emptied) when it cannot grow.
bool weft_selection_copy(weftselection_t* destination, const weftselection_t* source);

}  // namespace vekt
