/*
 * Sets up, empties and frees a slot's texts, codes and bindings. `text` is a view of an item in
 * `texts`, so whatever empties or frees that list also resets the view.
 */
#include "vekt/camera/mtp/mtpslot.h"

namespace vekt {

void mtpslot_init(mtpslot_t* slot, int32_t type) {
  *slot = mtpslot_t{};
  slot->type = type;
  stringlist_init(&slot->texts);
  vector_init_u32(&slot->codes, 8, false);
}

// `type` stays, being the slot's index in the device. Zeroed pairs match no property's pair, whose
// count starts at 1.
void mtpslot_clear(mtpslot_t* slot) {
  slot->code = kMtpSlotUnbound;
  slot->settable = 0;
  mtpslot_empty_texts(slot);
  slot->codes.count = 0;
  slot->value_pair = changecounter_t{};
  slot->desc_pair = changecounter_t{};
  slot->desc_pair2 = changecounter_t{};
  slot->value_pair2 = changecounter_t{};
  slot->update = nullptr;
  slot->set = nullptr;
  slot->text_of = nullptr;
}

void mtpslot_free(mtpslot_t* slot) {
  stringlist_free(&slot->texts);
  vector_free(&slot->codes);
  slot->text = strview_empty;
}

void mtpslot_empty_texts(mtpslot_t* slot) {
  stringlist_clear(&slot->texts);
  slot->index = 0;
  slot->text = strview_empty;
}

void mtpslot_take_text(mtpslot_t* slot, int32_t index) {
  if (index >= 0 && (uint64_t)index < slot->texts.items.count)
    slot->text = slot->texts.items.data[index];
  else
    slot->text = strview_empty;
}

}  // namespace vekt
