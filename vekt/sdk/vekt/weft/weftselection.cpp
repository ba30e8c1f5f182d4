/*
 * Names, parses and manages the choice of cameras or photos an action works on. One table serves
 * both directions between kind and text, while init, clear and copy keep kind, single record and
 * list together. Records are handled as bare pointers, so no reference count changes here.
 */
#include "vekt/weft/weftselection.h"

#include "vekt/weft/weftnames.h"

namespace vekt {

namespace {

// Indexed by the enum's values, so the order must follow it, and each length must match its text.
const strview_t kKindNames[WEFT_SELECTION_KIND_COUNT] = {{"None", 4}, {"Single", 6}, {"Multiple", 8}, {"All", 3}};

}  // namespace

strview_t weft_selection_kind_name(int32_t kind) { return weft_name_of(kKindNames, WEFT_SELECTION_KIND_COUNT, kind); }

int32_t weft_selection_kind_parse(strview_t text) {
  return weft_name_parse(kKindNames, WEFT_SELECTION_KIND_COUNT, text, -1);
}

void weft_selection_init(weftselection_t* selection) {
  selection->kind = WEFT_SELECTION_None;
  selection->record = nullptr;
  vector_init_u64(&selection->records, 0, false);
}

void weft_selection_clear(weftselection_t* selection) {
  selection->kind = WEFT_SELECTION_None;
  selection->record = nullptr;
  vector_free(&selection->records);
}

bool weft_selection_is_valid(const weftselection_t* selection) {
  switch (selection->kind) {
    case WEFT_SELECTION_Single: return selection->record != nullptr;
    case WEFT_SELECTION_Multiple: return selection->records.count > 0;
    case WEFT_SELECTION_All: return true;
    default: return false;
  }
}

bool weft_selection_copy(weftselection_t* destination, const weftselection_t* source) {
  if (destination == source) return true;
  destination->kind = source->kind;
  destination->record = source->record;
  uint64_t n = source->records.count;
  // Emptied before reserving, so a failed reserve leaves no stale records. Kind and record are
  // already copied by then, and a Multiple selection left this way tests as invalid.
  destination->records.count = 0;
  if (n > destination->records.capacity && !vector_reserve_u64(&destination->records, n)) return false;
  for (uint64_t i = 0; i < n; ++i) destination->records.data[i] = source->records.data[i];
  destination->records.count = n;
  return true;
}

}  // namespace vekt
