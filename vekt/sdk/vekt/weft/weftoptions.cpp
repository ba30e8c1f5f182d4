/*
 * Translates transfer modes to and from their names, and empties or resets an options record. A
 * reset frees the strings before a fresh record is assigned over them.
 */
#include "vekt/weft/weftoptions.h"

#include "vekt/weft/weftnames.h"

namespace vekt {

namespace {

// Indexed by the enum's value, so the order must follow wefttransfer_mode_t; each number is its
// text's length.
const strview_t kModeNames[WEFT_TRANSFER_MODE_COUNT] = {{"None", 4}, {"All", 3}, {"JPEG", 4}};

}  // namespace

strview_t weft_transfer_mode_name(int32_t mode) { return weft_name_of(kModeNames, WEFT_TRANSFER_MODE_COUNT, mode); }

wefttransfer_mode_t weft_transfer_mode_parse(strview_t text) {
  return (wefttransfer_mode_t)weft_name_parse(kModeNames, WEFT_TRANSFER_MODE_COUNT, text, WEFT_TRANSFER_None);
}

void weft_options_defaults(weftoptions_t* options) {
  weft_options_free(options);
  *options = weftoptions_t{};
}

void weft_options_free(weftoptions_t* options) {
  // A string added to weftoptions_t belongs in this list too, or a reset would lose its
  // allocation.
  string_t* texts[] = {&options->photo_path,  &options->liveview_path,      &options->filename_expression,
                       &options->filename_validation, &options->node_name, &options->unique_tag,
                       &options->barcode,     &options->default_storage,    &options->default_focus_mode,
                       &options->network_key};
  for (string_t* text : texts) string_free(text);
}

}  // namespace vekt
