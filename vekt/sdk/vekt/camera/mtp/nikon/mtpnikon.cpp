/*
 * Adapts the generic PTP device to Nikon cameras. Setup starts from the generic bindings,
 * completes and corrects the lists of operations and properties the camera reports, and then
 * replaces the entries those lists support. Opening allocates an mtpnikon_t in
 * device->vendor_state, which the event, storage and readiness code shares until closing frees it.
 * Polling asks the camera whether it is ready, settles pending work and only then reads events.
 * The storage slot merges the camera's RecordingMedia values with choices carried out here by
 * downloading, and liveview and movies can switch it temporarily and put it back.
 */
#include "vekt/camera/mtp/nikon/mtpnikon.h"

#include <charconv>
#include <cstring>
#include <new>

#include "vekt/camera/mtp/mtpgeneric.h"
#include "vekt/camera/mtp/mtpmanager.h"
#include "vekt/camera/mtp/mtpmodel.h"
#include "vekt/camera/mtp/mtpvendor.h"
#include "vekt/camera/mtp/ptpvocabulary.h"
#include "vekt/core/heap.h"
#include "vekt/core/log.h"
#include "vekt/core/utf8.h"

namespace vekt {

namespace {

const char* serial_of(const mtpdevice_t* device) { return device->device_info.serial_number.text; }

bool codes_contain(const vector_t<uint16_t>* codes, uint32_t code) {
  for (uint64_t i = 0; i < codes->count; ++i)
    if (codes->data[i] == code) return true;
  return false;
}

// Compares whole names, so "D3" in a list does not take in the D3s or D3x; each variant has to be
// listed. The array length is deduced from the argument.
template <size_t N>
bool model_in(const mtpdevice_t* device, const char* const (&models)[N]) {
  const char* name = mtp_model_name(device->model_id);
  for (const char* m : models)
    if (std::strcmp(name, m) == 0) return true;
  return false;
}

// The lengths are compared first because the view carries its own length and a mere prefix must
// not match. The casts keep bytes above 0x7F from turning negative before they are upper-cased.
bool equal_ignoring_case(strview_t text, const char* word) {
  uint64_t n = std::strlen(word);
  if (text.length != n) return false;
  for (uint64_t i = 0; i < n; ++i)
    if (char_to_upper((unsigned char)text.text[i]) != char_to_upper((unsigned char)word[i])) return false;
  return true;
}

// Per-model values of a new Nikon state.
void state_for_model(const mtpdevice_t* device, mtpnikon_t* s) {
  static const char* const offset64[] = {"D3", "D3x", "D300", "D300s", "D700"};
  static const char* const offset128[] = {"D3s", "D90", "D5000"};
  static const char* const info_at_0[] = {"D3",   "D3s",  "D3x",   "D4",    "D40",   "D60",   "D80",
                                          "D90",  "D200", "D300",  "D300s", "D700",  "D800",  "D800E",
                                          "D3000", "D3100", "D5000", "D5100", "D7000"};
  static const char* const zoom3[] = {"Df"};
  static const char* const zoom4[] = {"D4", "D800", "D800E"};
  static const char* const zoom5[] = {"D3",   "D3s",   "D3x",   "D90",   "D300",  "D300s", "D700",
                                      "D5000", "D5100", "D5200", "D5300", "D5500", "D7000"};
  static const char* const zoom6[] = {"D4s", "D5", "D500", "D600", "D610", "D750", "D810", "D7100", "D7200"};
  static const char* const size3[] = {"D5", "D500"};
  static const char* const sdram[] = {"D40", "D60", "D80", "D200"};
  *s = mtpnikon_t{};
  // A model in neither list falls to the last value: a D300 gets 64, a D90 gets 128 and a D5 gets
  // 384.
  s->liveview_offset = model_in(device, offset64) ? 64 : model_in(device, offset128) ? 128 : 384;
  s->liveview_info_offset = model_in(device, info_at_0) ? 0 : 8;
  // A model in none of the zoom lists, such as the D3100, gets -1. The lists share no model, so
  // the order of the tests does not matter.
  s->zoom_ratio = model_in(device, zoom3)   ? 3
                  : model_in(device, zoom4) ? 4
                  : model_in(device, zoom5) ? 5
                  : model_in(device, zoom6) ? 6
                                            : -1;
  s->liveview_size = model_in(device, size3) ? 3 : 2;
  // Zero means that the model has no fixed handle; nikon_handle_event then takes the handle from
  // the event.
  s->sdram_handle = model_in(device, sdram) ? 0xFFFF0001u : 0;
}

// --- Setup

void append_vendor_properties(mtpdevice_t* device) {
  mtpbuffer_t* buffer = mtp_device_command_buffer(device);
  // The reply opens with a 32-bit count, so anything under 4 bytes is dropped and the property
  // list stays as it was.
  if (!mtp_device_read(device, buffer, NIKON_OP_GET_VENDOR_PROP_CODES, nullptr, 0) || buffer->length < 4) return;
  uint64_t position = 0;
  uint32_t count = 0;
  mtpbuffer_read_u32(buffer, &position, &count);
  // The count is the camera's word: the codes end with the data, whatever it says.
  vector_t<uint16_t>* list = &device->device_info.supported_properties;
  uint16_t code;
  // With a 10-byte reply, 4 bytes go to the count and 6 hold three codes, so a count of 5 still
  // gives three pushes.
  for (uint32_t i = 0; i < count && mtpbuffer_read_u16(buffer, &position, &code); ++i) vector_push_u16(list, code);
}

void log_override(const char* name, bool supported) {
  log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Overriding %s to: %s", name, supported ? "supported" : "unsupported");
}

// Edits the reported operation list itself, so the binding tests in mtp_nikon_setup and later
// lookups see the corrected answer. Adding a code that is already there changes nothing.
void override_operation(mtpdevice_t* device, uint32_t code, bool supported) {
  vector_t<uint16_t>* ops = &device->device_info.supported_operations;
  log_override(mtp_operation_name(PTP_EXTENSION_NIKON, code), supported);
  if (supported) {
    if (!codes_contain(ops, code)) vector_push_u16(ops, code);
    return;
  }
  for (uint64_t i = 0; i < ops->count; ++i)
    if (ops->data[i] == code) {
      // Erasing moves the later codes down, so the loop ends here; only the first match is
      // removed.
      detail::vector_erase_at(ops, i);
      return;
    }
}

// Must run before mtp_nikon_setup binds operations. A D3x loses CaptureInMedia and so takes the
// SDRAM capture if it lists that, while the four entry models get the liveview bindings even when
// their own lists leave the operations out.
void correct_for_model(mtpdevice_t* device) {
  static const char* const d3x[] = {"D3x"};
  static const char* const entry[] = {"D3000", "D3100", "D3200", "D3300"};
  if (model_in(device, d3x)) override_operation(device, NIKON_OP_CAPTURE_IN_MEDIA, false);
  if (model_in(device, entry)) {
    for (uint32_t code : {NIKON_OP_GET_LIVEVIEW_IMAGE, NIKON_OP_START_LIVEVIEW, NIKON_OP_END_LIVEVIEW, NIKON_OP_MF_DRIVE})
      override_operation(device, code, true);
    vector_t<uint16_t>* props = &device->device_info.supported_properties;
    log_override(mtp_property_name(PTP_EXTENSION_NIKON, NIKON_PROP_LIVEVIEW_STATUS), true);
    if (!codes_contain(props, NIKON_PROP_LIVEVIEW_STATUS)) vector_push_u16(props, NIKON_PROP_LIVEVIEW_STATUS);
  }
}

// --- Connect and disconnect

void application_mode(mtpdevice_t* device, bool on) {
  // A camera that does not list the property is left alone, with nothing sent and nothing logged.
  if (!mtp_nikon_lists_property(device, NIKON_PROP_APPLICATION_MODE)) return;
  if (mtp_nikon_write_allowed(device, NIKON_PROP_APPLICATION_MODE, on ? 1 : 0))
    log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Nikon device ApplicationMode: %s", on ? "enabled" : "disabled");
  else
    log_text(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to enable Nikon device ApplicationMode");
}

bool nikon_open(mtpdevice_t* device) {
  // State left from an earlier open is released first, so that opening again does not leak it.
  heap_free(device->vendor_state, VEKT_HEAP_TAG);
  device->vendor_state = nullptr;
  void* block = heap_alloc(sizeof(mtpnikon_t), alignof(mtpnikon_t), VEKT_HEAP_TAG);
  if (!block) return false;
  // Built in raw heap memory and later given back by heap_free with no destructor call, so the
  // fields of mtpnikon_t must not own storage that needs freeing.
  mtpnikon_t* s = new (block) mtpnikon_t();
  state_for_model(device, s);
  device->vendor_state = s;
  // The entry is null when setup found neither battery property.
  if (device->poll_battery) device->poll_battery(device);
  if (mtp_nikon_lists_operation(device, NIKON_OP_CHANGE_CAMERA_MODE)) {
    uint32_t mode = 0;
    // The result is not looked at: a camera that refuses the mode change is still opened.
    mtp_device_send_command(device, NIKON_OP_CHANGE_CAMERA_MODE, &mode, 1);
  }
  application_mode(device, true);
  if (mtp_nikon_lists_property(device, NIKON_PROP_USB_SPEED)) {
    mtppropinfo_t* speed = mtp_device_get_property(device, NIKON_PROP_USB_SPEED, true);
    if (speed) {
      uint32_t v = mtpvalue_get_u32(&speed->current_value);
      static const char* const names[] = {"Full Speed", "High Speed", "Super Speed"};
      char number[16];
      string_snprintf(number, sizeof number, "%d", (int)v);
      // A value of 1 is logged as "High Speed"; 3 or more lies outside the name table and is
      // logged as its number.
      log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Nikon USB speed: %u - %s", v, v < 3 ? names[v] : number);
    }
  }
  if (mtp_nikon_lists_property(device, NIKON_PROP_RECORDING_MEDIA)) {
    // After every connect a Nikon camera records to the computer.
    mtpslot_t* slot = &device->slots[MTP_SLOT_STORAGE];
    // The update has to come first: it fills slot->codes, which nikon_set_storage needs to turn
    // choice 1 ("Disk") into the camera's enumeration index. With the codes still empty the choice
    // would be refused. Neither result affects the outcome of the open.
    if (slot->update) slot->update(device, slot);
    if (slot->set) slot->set(device, slot, 1);
  }
  return true;
}

void nikon_close(mtpdevice_t* device) {
  // A liveview or movie the camera ended on its own may still hold the
  // user's AF area mode and storage choice: they go back before we let go.
  mtpnikon_t* s = mtp_nikon_state(device);
  if (s) {
    mtp_nikon_restore_af_area(device);
    mtp_nikon_restore_storage(device);
  }
  // The state goes last because the restore steps above find it through device->vendor_state.
  // Clearing the pointer makes mtp_nikon_state return null from here on, which the handlers check.
  heap_free(device->vendor_state, VEKT_HEAP_TAG);
  device->vendor_state = nullptr;
}

// --- Events

void nikon_poll_events(mtpdevice_t* device) {
  // This call does more than test: it also settles a pending autofocus and starts a pending movie.
  // While the camera is busy or answers with an error, no events are read in this round.
  if (!mtp_nikon_device_ready(device)) return;
  mtpbuffer_t* buffer = mtp_device_command_buffer(device);
  if (!mtp_device_read(device, buffer, NIKON_OP_GET_EVENT, nullptr, 0)) return;
  mtp_nikon_read_events(device, buffer);
}

void nikon_handle_event(mtpdevice_t* device, uint32_t code, uint32_t parameter) {
  mtpnikon_t* s = mtp_nikon_state(device);
  if (!s) return;
  switch (code) {
    case NIKON_EVENT_OBJECT_ADDED:
      // storage_mode holds a choice the camera has no value of its own for: 1 and 2 download the
      // object, 3 only a JPEG. With storage_mode at -1, a recording_media of 0 makes the photo
      // without downloading it, and 1 or 2 makes none from this event.
      if (s->recording_media == 4)
        mtp_vendor_new_object(device, parameter, device->download_all, device->download_jpeg_only);
      else if (s->storage_mode == 1 || s->storage_mode == 2)
        mtp_vendor_new_object(device, parameter, true, false);
      else if (s->storage_mode == 3)
        mtp_vendor_new_object(device, parameter, true, true);
      else if (s->recording_media == 0)
        mtp_vendor_new_object(device, parameter, false, false);
      break;
    case NIKON_EVENT_OBJECT_ADDED_IN_SDRAM:
      // The per-model handle, where there is one, wins over the event's parameter. The download is
      // asked for whatever the storage choice is.
      mtp_vendor_new_object(device, s->sdram_handle ? s->sdram_handle : parameter, true, false);
      break;
    case NIKON_EVENT_CAPTURE_COMPLETE:
    case NIKON_EVENT_CAPTURE_COMPLETE_IN_SDRAM:
      // A completion is reported as a capture change only when one was pending, for instance not
      // for a shot taken on the camera itself. Fast polling ends in either case.
      if (device->capture_pending) {
        device->changes |= MTP_CHANGE_CAPTURE;
        device->capture_pending = 0;
        device->capture_failed = 0;
      }
      device->fast_poll = 0;
      break;
    case NIKON_EVENT_RECORDING_INTERRUPTED:
      mtp_nikon_recording_ended(device);
      break;
    default:
      break;
  }
}

// --- Battery, storage, shutter and focus

void nikon_poll_battery(mtpdevice_t* device) {
  // Source 2 with 0 percent stands when either record is missing. Otherwise an ExternalDCIn of 0,
  // "Not Connected" in the value texts, gives source 1 and any other value gives 0.
  mtppropinfo_t* level = mtp_device_get_property(device, NIKON_PROP_BATTERY_LEVEL, false);
  mtppropinfo_t* mains = mtp_device_get_property(device, NIKON_PROP_EXTERNAL_DC_IN, false);
  int32_t source = 2;
  uint8_t percent = 0;
  if (level && mains) {
    percent = (uint8_t)(mtp_battery_percent(level) & 0xFFu);
    source = mtpvalue_get_u32(&mains->current_value) == 0 ? 1 : 0;
  }
  // The change flag is raised only on a real difference, so repeated polls with the same reading
  // stay quiet.
  if (source != device->power_source || percent != device->battery_level) {
    device->power_source = source;
    device->battery_level = percent;
    device->changes |= MTP_CHANGE_BATTERY;
  }
}

// The position in this table is the storage choice used throughout. Choices 0 to 2 are also the
// RecordingMedia values; 3, "JPEG", has no camera value and is carried out by the download policy.
const char* const k_storage_texts[] = {"Card", "Disk", "Both", "JPEG"};
constexpr int32_t k_storage_choices = 4;

// The enumeration index of the camera value for a storage text, -1 none.
int32_t storage_entry(const mtpslot_t* slot, int32_t index) {
  // A codes list that has not been built yet gives -1, the same answer as a choice the camera
  // lacks, since the (uint32_t)-1 placeholder turns back into -1 in the cast below.
  if (index < 0 || index >= k_storage_choices || slot->codes.count < (uint64_t)k_storage_choices) return -1;
  return (int32_t)slot->codes.data[index];
}

bool nikon_update_storage(mtpdevice_t* device, mtpslot_t* slot) {
  // Two change counters drive the update: one for the description, which rebuilds the choices, and
  // one for the value, which refreshes the selection and the download policy. Outside a Nikon
  // state or without the record the slot is left untouched.
  mtpnikon_t* s = mtp_nikon_state(device);
  mtppropinfo_t* record = s ? mtp_device_get_property(device, NIKON_PROP_RECORDING_MEDIA, false) : nullptr;
  if (!record) return false;
  bool rebuilt = false;
  if (!changecounter_equal(record->desc_changes, slot->desc_pair)) {
    slot->desc_pair = record->desc_changes;
    mtpslot_empty_texts(slot);
    for (const char* text : k_storage_texts) stringlist_append(&slot->texts, strview_make(text));
    slot->codes.count = 0;
    // Each choice starts without a camera entry; the loop below fills in those the camera offers,
    // and "JPEG" keeps the placeholder.
    for (int32_t i = 0; i < k_storage_choices; ++i) vector_push_u32(&slot->codes, (uint32_t)-1);
    const mtpvalue_t* list = &record->form.values;
    bool integers = mtp_datatype_is_integer_array(list->type);
    uint64_t n = integers || list->type == MTP_TYPE_ASTR ? mtpvalue_count(list) : 0;
    for (uint64_t i = 0; i < n && i < 0x7FFFFFFF; ++i) {
      int32_t v = integers ? (int32_t)mtpvalue_item_u32(list, i) : 0;
      // Maps value to position: for the allowed values {2, 0} the codes become {1, -1, 0, -1}, so
      // "Card" is entry 1, "Both" is entry 0, and "Disk" and "JPEG" have to be emulated.
      if (v >= 0 && v <= 2)
        slot->codes.data[v] = (uint32_t)i;
      else
        log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Nikon storage mode invalid: %d", v);
    }
    rebuilt = true;
  }
  if (changecounter_equal(record->value_changes, slot->value_pair)) {
    // The rebuild emptied the texts, so the shown text is taken again although the selection has
    // not changed.
    if (rebuilt) mtpslot_take_text(slot, slot->index);
    return true;
  }
  slot->value_pair = record->value_changes;
  // The user cannot change the choice while liveview or a movie holds a temporary one, as the
  // saved choice is written back afterwards.
  slot->settable = record->getset && !s->storage_switched && !s->movie_storage_switched;
  // A value outside 0 to 2 is logged and leaves recording_media at its last accepted value.
  int32_t v = (int32_t)mtpvalue_get_u32(&record->current_value);
  if (v < 0 || v > 2)
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Nikon storage value invalid: %d", v);
  else
    s->recording_media = v;
  // Before the camera gave a valid value the slot shows none (index -1).
  int32_t index = s->storage_mode != -1 ? s->storage_mode : s->recording_media;
  // An emulated choice wins over the camera's value: with "JPEG" chosen the camera reports 0, but
  // storage_mode is 3 and the slot shows index 3.
  slot->index = index >= 0 && index < k_storage_choices ? index : -1;
  mtpslot_take_text(slot, slot->index);
  device->object_source = 1;
  device->photo_option = s->recording_media == 1;
  // "Disk" on a camera with no computer value is done as the generic
  // storage does it: every photo downloaded and the card copy removed.
  device->download_all = s->storage_mode == 2 || s->storage_mode == 1;
  device->download_jpeg_only = s->storage_mode == 3;
  device->delete_after_download = s->storage_mode == 1;
  return true;
}

bool nikon_set_storage(mtpdevice_t* device, mtpslot_t* slot, int32_t index) {
  // The index is a choice from k_storage_texts, not a camera value. The slot's codes must have
  // been built by nikon_update_storage, or the call fails without sending anything.
  mtpnikon_t* s = mtp_nikon_state(device);
  if (!s || !mtp_device_find_property(device, NIKON_PROP_RECORDING_MEDIA) || index < 0 || index >= k_storage_choices)
    return false;
  // With no card the other three choices cannot be met, so each becomes "Disk", and the caller
  // still gets true if that is accepted.
  if (device->card_count == 0 && index != 1) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_CAMERA, "No memory card present so unable to set storage mode: %s",
              k_storage_texts[index]);
    index = 1;
  }
  int32_t previous = s->storage_mode;
  s->storage_mode = -1;
  int32_t entry = storage_entry(slot, index);
  // The camera lacks this value, so it is told to record to the card and storage_mode makes the
  // downloads supply the rest. With codes {0, 1, -1, -1}, choosing "Both" sets storage_mode to 2
  // and writes entry 0; choosing "Disk" writes entry 1 and leaves storage_mode at -1.
  if (entry == -1) {
    s->storage_mode = index;
    entry = storage_entry(slot, 0);
  }
  if (entry == -1) {
    // Without a "Card" entry there is nothing to fall back on, so the earlier policy is put back
    // before giving up.
    s->storage_mode = previous;
    return false;
  }
  // The next update takes the choice whatever the camera's value.
  slot->value_pair = changecounter_t{};
  if (mtp_device_set_property(device, NIKON_PROP_RECORDING_MEDIA, entry)) {
    // Notes the RecordingMedia value just asked for: the choice itself when the camera has it, 0
    // when the card stands in for an emulated choice.
    s->asked_media = s->storage_mode == -1 ? index : 0;
    return true;
  }
  // A refused write leaves the download policy as the camera still has it.
  s->storage_mode = previous;
  return false;
}

bool nikon_update_shutter(mtpdevice_t* device, mtpslot_t* slot) {
  bool ok = mtpslot_update(device, slot);
  // Tested after the slot update, because it depends on the text of the current speed;
  // shutter_text yields "Bulb" for 0xFFFFFFFF.
  device->bulb_allowed = equal_ignoring_case(slot->text, "Bulb");
  device->changes |= MTP_CHANGE_BULB;
  return ok;
}

bool nikon_set_shutter(mtpdevice_t* device, mtpslot_t* slot, int32_t index) {
  // Raised before the write, so the bulb state is announced for another look even when the write
  // fails.
  device->changes |= MTP_CHANGE_BULB;
  return mtpslot_set(device, slot, index);
}

bool nikon_update_focus(mtpdevice_t* device, mtpslot_t* slot) {
  // The generic update goes first so that the override of settable below has the last word.
  bool ok = mtpslot_update(device, slot);
  mtppropinfo_t* record = mtp_device_find_property(device, NIKON_PROP_AF_MODE_SELECT);
  if (ok && record && mtpvalue_get_u32(&record->current_value) == 3) slot->settable = 0;  // "MF (fixed)"
  return ok;
}

// --- Cards

bool nikon_query_cards(mtpdevice_t* device, vector_t<uint32_t>* storage_ids) {
  mtpbuffer_t* buffer = mtp_device_command_buffer(device);
  // The reply is a 32-bit count followed by 32-bit ids. One too short for the count fails, while a
  // list cut short after it gives the ids that are there and still succeeds.
  if (!mtp_device_read(device, buffer, NIKON_OP_GET_VENDOR_STORAGE_IDS, nullptr, 0) || buffer->length < 4) return false;
  uint64_t position = 0;
  uint32_t count = 0, id = 0;
  mtpbuffer_read_u32(buffer, &position, &count);
  for (uint32_t i = 0; i < count && mtpbuffer_read_u32(buffer, &position, &id); ++i) vector_push_u32(storage_ids, id);
  return true;
}

bool nikon_format_cards(mtpdevice_t* device, CameraRequest* request, int32_t a, int32_t b) {
  if (!mtp_nikon_state(device)) return mtp_generic_format_cards(device, request, a, b);
  vector_t<uint32_t> ids;
  // The vector owns heap memory from here on, so each return path below has to free it.
  vector_init_u32(&ids, 4, false);
  if (!mtp_device_storage_ids(device, &ids)) {
    vector_free(&ids);
    return false;
  }
  bool cards = false;
  // A storage id with a zero low half is taken as a slot without a card: 0x00010000 does not
  // count, 0x00010001 does.
  for (uint64_t i = 0; i < ids.count; ++i) cards = cards || (ids.data[i] & 0xFFFFu) != 0;
  if (!cards) {
    log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Skipping formatting, no cards detected for: %s", serial_of(device));
    vector_free(&ids);
    // Having nothing to format is a success, not an error.
    return true;
  }
  // The storage choice goes back as the slot showed it ("Both" and "JPEG"
  // are ours, not the camera's); with none shown, the camera's own value.
  mtpslot_t* slot = &device->slots[MTP_SLOT_STORAGE];
  bool nikon_storage = slot->code == NIKON_PROP_RECORDING_MEDIA;
  // Index and camera value are both saved before the switch to "Card" below, which makes the next
  // slot update take a new selection.
  int32_t saved_index = slot->index;
  mtpvalue_t saved_value;
  mtppropinfo_t* media = nikon_storage ? mtp_device_find_property(device, NIKON_PROP_RECORDING_MEDIA) : nullptr;
  bool have_value = media && media->valid && mtpvalue_copy(&saved_value, &media->current_value);
  if (nikon_storage) nikon_set_storage(device, slot, 0);
  // Application mode is off only while formatting, and is switched on again even when a card
  // fails.
  application_mode(device, false);
  bool ok = true;
  // The first failure ends the loop, but the mode and the storage choice are still restored and
  // the failure is returned.
  for (uint64_t i = 0; ok && i < ids.count; ++i) ok = mtp_device_format_card(device, ids.data[i]);
  application_mode(device, true);
  if (nikon_storage) {
    if (saved_index >= 0 && saved_index < k_storage_choices)
      nikon_set_storage(device, slot, saved_index);
    else if (have_value)
      mtp_device_set_property_value(device, NIKON_PROP_RECORDING_MEDIA, &saved_value);
  }
  // Freed whether or not the copy took place; a value that was not filled is still of type
  // Undefined.
  mtpvalue_free(&saved_value);
  vector_free(&ids);
  return ok;
}

// --- Value texts

void append_number(string_t* out, float value) {
  // to_chars writes no terminator, so it is offered one byte less than the buffer and the zero is
  // added by hand. Its output does not depend on the locale, so the decimal separator stays a
  // point.
  char text[32];
  std::to_chars_result r = std::to_chars(text, text + sizeof text - 1, value, std::chars_format::general, 6);
  // On failure the pointer is moved to the start, which makes the text empty.
  if (r.ec != std::errc()) r.ptr = text;
  *r.ptr = 0;
  string_append_cstr(out, text);
}

void shutter_text(string_t* out, uint32_t v) {
  // The three special codes are tested before the split, since 0xFFFFFFFF would otherwise read as
  // 65535/65535, one second.
  if (v == 0xFFFFFFFFu) return (void)string_assign_cstr(out, "Bulb");
  if (v == 0xFFFFFFFEu) return (void)string_assign_cstr(out, "Flash");
  if (v == 0xFFFFFFFDu) return (void)string_assign_cstr(out, "Time");
  // The high half is the numerator and the low half the denominator: 0x000100FA is 1 over 250 and
  // gives "1/250", 0x001E0001 gives "30".
  uint32_t numerator = v >> 16, denominator = v & 0xFFFFu;
  // A zero on either side is no exposure time: it gets a text of its own
  // rather than "inf" or "1/inf".
  if (denominator == 0) return (void)string_assign_cstr(out, "unknown");
  if (numerator == 0) return (void)string_assign_cstr(out, "0");
  if (denominator == 1) return (void)string_format(out, "%u", numerator);
  if (numerator == 1) return (void)string_format(out, "%u/%u", 1u, denominator);
  float ratio = (float)numerator / (float)denominator;
  // Fractions with neither side 1 are shown as a decimal or as one over a decimal: 13/10 gives
  // "1.3" and 10/13 gives "1/1.3". append_number adds to the text, so this path counts on
  // mtp_nikon_value_text having cleared it.
  if (ratio >= 1.0f) return append_number(out, ratio);
  string_assign_cstr(out, "1/");
  append_number(out, 1.0f / ratio);
}

// The same number means different qualities by model: 3 is "JPEG Normal" on a D5, "RAW" on a D40
// and "TIFF" on models in neither list.
void quality_text(const mtpdevice_t* device, string_t* out, uint32_t v) {
  // Pairs of codes share a text here, so on these models a text alone does not identify one code.
  static const char* const pro[] = {"JPEG Basic",        "JPEG Basic",       "JPEG Normal",      "JPEG Normal",
                                    "JPEG Fine",         "JPEG Fine",        "TIFF",             "RAW",
                                    "RAW + JPEG Basic",  "RAW + JPEG Basic", "RAW + JPEG Normal", "RAW + JPEG Normal",
                                    "RAW + JPEG Fine",   "RAW + JPEG Fine"};
  static const char* const early[] = {"JPEG Basic",       "JPEG Normal",       "JPEG Fine",      "RAW",
                                      "RAW + JPEG Basic", "RAW + JPEG Normal", "RAW + JPEG Fine"};
  static const char* const others[] = {"JPEG Basic", "JPEG Normal",      "JPEG Fine",         "TIFF",
                                       "RAW",        "RAW + JPEG Basic", "RAW + JPEG Normal", "RAW + JPEG Fine"};
  static const char* const pro_models[] = {"D5", "D500"};
  static const char* const early_models[] = {"D40", "D60", "D80", "D200"};
  const char* const* names = others;
  uint32_t n = sizeof others / sizeof others[0];
  // The bound has to change with the table: 7 is "RAW + JPEG Fine" in the default table but lies
  // past the seven early entries and becomes "unknown".
  if (model_in(device, pro_models)) {
    names = pro;
    n = sizeof pro / sizeof pro[0];
  } else if (model_in(device, early_models)) {
    names = early;
    n = sizeof early / sizeof early[0];
  }
  string_assign_cstr(out, v < n ? names[v] : "unknown");
}

// Values without a name are printed as signed numbers, so 0xFFFFFFFF appears as -1.
void named_or_number(string_t* out, uint32_t v, const char* const* names, uint32_t n) {
  if (v < n)
    string_assign_cstr(out, names[v]);
  else
    string_format(out, "%d", (int)v);
}

}  // namespace

uint16_t mtp_nikon_info_value(const mtpnikon_t* state, uint32_t index) {
  uint16_t v = 0;
  // The limit of 8 keeps the read within the first 16 bytes: index 7 takes bytes 14 and 15.
  // Copying avoids an unaligned access and leaves the bytes in the machine's own order. An index
  // beyond that gives 0.
  if (index < 8) std::memcpy(&v, state->liveview_info + 2 * index, 2);
  return v;
}

// The extension is checked because vendor_state is an untyped pointer that is an mtpnikon_t only
// under the Nikon extension. The result is also null before nikon_open and after nikon_close, so
// callers have to test it.
mtpnikon_t* mtp_nikon_state(mtpdevice_t* device) {
  return device->extension == PTP_EXTENSION_NIKON ? static_cast<mtpnikon_t*>(device->vendor_state) : nullptr;
}

bool mtp_nikon_lists_operation(const mtpdevice_t* device, uint32_t code) {
  return codes_contain(&device->device_info.supported_operations, code);
}

bool mtp_nikon_lists_property(const mtpdevice_t* device, uint32_t code) {
  return codes_contain(&device->device_info.supported_properties, code);
}

// Takes a null record and returns -1, so the result of a property lookup can be passed straight
// in. For the allowed values {0, 1, 3}, value 3 gives index 2. The loop limit keeps the index
// within int32_t.
int32_t mtp_nikon_allowed_index(const mtppropinfo_t* record, uint32_t value) {
  if (!record || !mtp_datatype_is_integer_array(record->form.values.type)) return -1;
  uint64_t n = mtpvalue_count(&record->form.values);
  for (uint64_t i = 0; i < n && i < 0x7FFFFFFF; ++i)
    if (mtpvalue_item_u32(&record->form.values, i) == value) return (int32_t)i;
  return -1;
}

// mtp_device_set_property wants a position in the allowed list, not a value, so the value is
// looked up first. One the camera does not list is not sent and gives false.
bool mtp_nikon_write_allowed(mtpdevice_t* device, uint32_t code, uint32_t value) {
  int32_t index = mtp_nikon_allowed_index(mtp_device_get_property(device, code, true), value);
  return index >= 0 && mtp_device_set_property(device, code, index);
}

// Until this has run, mtp_vendor_setup gives Nikon cameras the generic setup.
void mtp_nikon_install() { mtp_vendor_install(MTP_VENDOR_NIKON, mtp_nikon_setup); }

void mtp_nikon_setup(mtpdevice_t* device) {
  // The standard table and slot bindings first; the Nikon entries replace
  // them where the camera lists what they need.
  mtp_generic_setup(device);
  // Set early because mtp_nikon_state and the name lookups for logging go by the extension.
  device->extension = PTP_EXTENSION_NIKON;
  device->open = nikon_open;
  device->close = nikon_close;
  device->handle_event = nikon_handle_event;
  device->format_cards = nikon_format_cards;
  device->value_text = mtp_nikon_value_text;
  // The generic entry is dropped so that polling is bound again only if a battery property is
  // listed below; nikon_open tests for null.
  device->poll_battery = nullptr;

  // The order matters: vendor properties are added, then the lists are corrected for the model,
  // and only then do the tests below read them. A binding made earlier would miss both changes.
  if (mtp_nikon_lists_operation(device, NIKON_OP_GET_VENDOR_PROP_CODES)) append_vendor_properties(device);
  correct_for_model(device);

  auto op = [device](uint32_t code) { return mtp_nikon_lists_operation(device, code); };
  auto prop = [device](uint32_t code) { return mtp_nikon_lists_property(device, code); };
  if (op(NIKON_OP_GET_EVENT)) {
    device->poll_events = nikon_poll_events;
    device->event_mode = 1;
  }
  // Capture to the card is preferred and capture to SDRAM is the second choice; with neither
  // listed the generic take_photo stays.
  if (op(NIKON_OP_CAPTURE_IN_MEDIA))
    device->take_photo = mtp_nikon_take_photo_media;
  else if (op(NIKON_OP_CAPTURE_IN_SDRAM))
    device->take_photo = mtp_nikon_take_photo_sdram;
  if (op(NIKON_OP_TERMINATE_CAPTURE)) {
    device->bulb_start = mtp_nikon_bulb_start;
    device->bulb_stop = mtp_nikon_bulb_stop;
  }
  if (op(NIKON_OP_GET_VENDOR_STORAGE_IDS)) device->query_cards = nikon_query_cards;
  if (op(NIKON_OP_AF_DRIVE)) device->autofocus = mtp_nikon_autofocus;
  // nikon_poll_battery needs both the level and the DC-in records to give a reading; a camera that
  // lists only the level gets the generic poll.
  if (prop(NIKON_PROP_EXTERNAL_DC_IN))
    device->poll_battery = nikon_poll_battery;
  else if (prop(NIKON_PROP_BATTERY_LEVEL))
    device->poll_battery = mtp_generic_poll_battery;
  if (op(NIKON_OP_GET_LIVEVIEW_IMAGE)) {
    device->enable_liveview = mtp_nikon_enable_liveview;
    device->poll_liveview = mtp_nikon_poll_liveview;
    device->fetch_liveview = mtp_nikon_fetch_liveview;
  }
  if (prop(NIKON_PROP_LIVEVIEW_ZOOM)) device->liveview_zoom = mtp_nikon_liveview_zoom;
  if (op(NIKON_OP_CHANGE_AF_AREA)) device->liveview_position = mtp_nikon_liveview_position;
  if (op(NIKON_OP_MF_DRIVE)) device->liveview_focus = mtp_nikon_liveview_focus;
  if (prop(NIKON_PROP_EXPOSURE_PREVIEW)) device->enable_dof = mtp_nikon_enable_dof;
  if (op(NIKON_OP_START_MOVIE)) {
    device->enable_video = mtp_nikon_enable_video;
    device->poll_video = mtp_nikon_poll_video;
  }

  // Both properties are required, as the quality slot is otherwise left with its generic binding.
  if (prop(NIKON_PROP_COMPRESSION) && prop(NIKON_PROP_IMAGE_SIZE)) {
    mtpslot_t* slot = &device->slots[MTP_SLOT_QUALITY];
    slot->code = NIKON_PROP_COMPRESSION;
    slot->update = mtpslot_update_quality;
    slot->set = mtpslot_set_quality;
    slot->text_of = mtp_nikon_value_text;
  }
  if (prop(NIKON_PROP_RECORDING_MEDIA)) {
    mtpslot_t* slot = &device->slots[MTP_SLOT_STORAGE];
    slot->code = NIKON_PROP_RECORDING_MEDIA;
    slot->update = nikon_update_storage;
    slot->set = nikon_set_storage;
    // No text function is needed, because nikon_update_storage fills the texts from
    // k_storage_texts itself.
    slot->text_of = nullptr;
  }
  if (prop(NIKON_PROP_SHUTTER_SPEED)) {
    mtpslot_t* slot = &device->slots[MTP_SLOT_SHUTTER_SPEED];
    slot->code = NIKON_PROP_SHUTTER_SPEED;
    slot->update = nikon_update_shutter;
    slot->set = nikon_set_shutter;
    slot->text_of = mtp_nikon_value_text;
  }
  if (prop(NIKON_PROP_AF_MODE_SELECT)) {
    mtpslot_t* slot = &device->slots[MTP_SLOT_FOCUS_MODE];
    slot->code = NIKON_PROP_AF_MODE_SELECT;
    slot->update = nikon_update_focus;
    slot->set = mtpslot_set;
    slot->text_of = mtp_nikon_value_text;
  }
}

bool mtp_nikon_device_ready(mtpdevice_t* device) {
  // Without a command function there is no camera to ask, and the device counts as ready.
  if (!device->command) return true;
  mtpnikon_t* s = mtp_nikon_state(device);
  if (!s) return false;
  // Declared outside the block so that the answer outlives the hold, which ends before the switch
  // sends commands of its own.
  uint32_t response;
  {
    // Under the transport lock like every other send: a download may be
    // on the wire on a "USBXFER" thread. A failure is counted (a dead link
    // must end in a disconnect) but not logged: the check runs every poll.
    mtp_hold_t<mtpdevice_t> hold(device);
    response = device->command(device->extension, NIKON_OP_DEVICE_READY, nullptr, 0, device->user);
    // The two busy answers are normal while the camera works, so they are kept out of the failure
    // count.
    if (response != kMtpResponseOk && response != NIKON_RC_DEVICE_BUSY && response != NIKON_RC_BULB_RELEASE_BUSY &&
        device->filter_failure)
      device->filter_failure(device, NIKON_OP_DEVICE_READY, response);
  }
  // Logged only when the answer differs from the last one, since this runs with every event poll.
  if ((int32_t)response != s->device_state) {
    s->device_state = (int32_t)response;
    log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Nikon device state: %s", mtp_response_name(device->extension, response));
  }
  switch (response) {
    case kMtpResponseOk:
      // An OK while autofocus is pending is taken as its success; any answer other than OK or busy
      // is taken as its failure further down.
      if (device->autofocus_pending) {
        device->changes |= MTP_CHANGE_AUTOFOCUS;
        device->autofocus_pending = 0;
        device->autofocus_result = 1;
        device->fast_poll = 0;
      }
      if (device->video_pending) {
        // A movie request waits in video_pending until the camera is ready. Storage moves to
        // "Card" before the start command, and the movie flag keeps the earlier choice in its own
        // saved field.
        mtp_nikon_switch_storage(device, 0, true);
        bool ok = mtp_device_send_command(device, NIKON_OP_START_MOVIE, nullptr, 0);
        device->changes |= MTP_CHANGE_VIDEO;
        // Cleared whether or not the start worked, so a refused movie is not tried again at the
        // next poll.
        device->video_pending = 0;
        device->video_recording = device->video_result = ok ? 1 : 0;
        device->fast_poll = 0;
        if (!ok) mtp_nikon_restore_movie_storage(device);
      }
      return true;
    case NIKON_RC_DEVICE_BUSY:
      // Pending work is left as it is, for a later poll to settle.
      return false;
    case NIKON_RC_BULB_RELEASE_BUSY:
      // This answer fits a running bulb exposure or a pending capture; at other times it is only
      // logged, and the camera still counts as not ready.
      if (!device->bulb_running && !device->capture_pending)
        log_text(LOG_LEVEL_WARNING, LOG_CAT_CAMERA, "Inconsitent bulb mode detected");
      return false;
    default:
      // Any other answer fails whatever was pending, and each operation raises its own change flag
      // so that a waiting caller is told.
      if (device->capture_pending) {
        device->changes |= MTP_CHANGE_CAPTURE;
        device->capture_pending = 0;
        device->capture_failed = 1;
        device->fast_poll = 0;
      }
      if (device->autofocus_pending) {
        device->changes |= MTP_CHANGE_AUTOFOCUS;
        device->autofocus_pending = 0;
        device->autofocus_result = 0;
        device->fast_poll = 0;
      }
      if (device->video_pending) {
        device->changes |= MTP_CHANGE_VIDEO;
        device->video_recording = device->video_pending = device->video_result = 0;
        device->fast_poll = 0;
      }
      return false;
  }
}

void mtp_nikon_read_events(mtpdevice_t* device, const mtpbuffer_t* reply) {
  // Also keeps the subtraction below from wrapping round on a reply shorter than the count.
  if (reply->length < 2) return;
  uint64_t position = 0;
  uint16_t count = 0;
  mtpbuffer_read_u16(reply, &position, &count);
  // After the 16-bit count each event takes 6 bytes, a 16-bit code and a 32-bit parameter. A
  // 14-byte reply holds (14 - 2) / 6 = 2 events, so a count of 3 is logged as a mismatch and two
  // are handled.
  uint64_t fit = (reply->length - 2) / 6;
  if (count != fit)
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Nikon event size mismatch: %u (expected %u)", (unsigned)count,
              (unsigned)fit);
  uint64_t n = count < fit ? count : fit;
  for (uint64_t i = 0; i < n; ++i) {
    uint16_t code = 0;
    uint32_t parameter = 0;
    if (!mtpbuffer_read_u16(reply, &position, &code) || !mtpbuffer_read_u32(reply, &position, &parameter)) break;
    // Goes through the core's event entry rather than calling nikon_handle_event directly.
    mtp_device_handle_event(device, code, &parameter, 1);
  }
}

void mtp_nikon_value_text(mtpdevice_t* device, string_t* out, const mtpvalue_t* value, uint32_t code) {
  string_clear(out);
  // Strings go to the generic text first, since mtpvalue_get_u32 would read them as 0 and pick the
  // wrong name.
  if (value->type == MTP_TYPE_STR) return mtp_generic_value_text(device, out, value, code);
  uint32_t v = mtpvalue_get_u32(value);
  static const char* const af_area[] = {"Face Detection AF", "Wide Area AF", "Normal Area AF", "Target Tracking AF"};
  static const char* const dc_in[] = {"Not Connected", "Connected"};
  static const char* const usb[] = {"Full Speed", "High Speed", "Super Speed"};
  static const char* const af_mode[] = {"AF Single", "AF Continuous", "AF Auto", "MF (fixed)", "MF"};
  static const char* const state[] = {"disabled", "enabled"};
  // The first entry only keeps the index equal to the value; 0 is printed as a number below.
  static const char* const lv_size[] = {"", "QVGA", "VGA", "XGA"};
  switch (code) {
    case NIKON_PROP_COMPRESSION:
      return quality_text(device, out, v);
    case NIKON_PROP_AF_AT_LIVEVIEW:
      return named_or_number(out, v, af_area, 4);
    case NIKON_PROP_SHUTTER_SPEED:
      return shutter_text(out, v);
    case NIKON_PROP_EXTERNAL_DC_IN:
      return named_or_number(out, v, dc_in, 2);
    case NIKON_PROP_USB_SPEED:
      return named_or_number(out, v, usb, 3);
    case NIKON_PROP_AF_MODE_SELECT:
      // Unlike the neighbouring properties, a mode outside the table becomes "unknown" rather than
      // its number.
      string_assign_cstr(out, v < 5 ? af_mode[v] : "unknown");
      return;
    case NIKON_PROP_LIVEVIEW_STATUS:
    case NIKON_PROP_APPLICATION_MODE:
      return named_or_number(out, v, state, 2);
    case NIKON_PROP_LIVEVIEW_ZOOM:
      string_format(out, "%d", (int)v);
      return;
    case NIKON_PROP_LIVEVIEW_SIZE:
      if (v >= 1 && v <= 3)
        string_assign_cstr(out, lv_size[v]);
      else
        string_format(out, "%d", (int)v);
      return;
    default:
      return mtp_generic_value_text(device, out, value, code);
  }
}

bool mtp_nikon_set_storage(mtpdevice_t* device, int32_t index) {
  mtpslot_t* slot = &device->slots[MTP_SLOT_STORAGE];
  // Refuses when the storage slot is not bound to RecordingMedia, because the slot's codes would
  // then not be positions in that property's list.
  return slot->code == NIKON_PROP_RECORDING_MEDIA && nikon_set_storage(device, slot, index);
}

void mtp_nikon_switch_storage(mtpdevice_t* device, int32_t index, bool movie) {
  mtpnikon_t* s = mtp_nikon_state(device);
  if (!s) return;
  // Liveview and movies each have their own flag and saved choice, so one can end while the other
  // still runs.
  uint8_t& switched = movie ? s->movie_storage_switched : s->storage_switched;
  int32_t& saved = movie ? s->movie_saved_storage : s->saved_storage;
  // Saved only on the first switch; a second one would otherwise replace the earlier choice with
  // the temporary one. The saved index can be -1 when the slot showed nothing.
  if (!switched) saved = device->slots[MTP_SLOT_STORAGE].index;
  switched = 1;
  mtp_nikon_set_storage(device, index);
}

namespace {

// Puts a saved storage choice back; the camera's value is read again either way.
void put_storage_back(mtpdevice_t* device, int32_t saved) {
  // A saved -1 means there was no choice to return to, so nothing is written and the property is
  // only marked.
  if (saved >= 0 && saved < k_storage_choices) mtp_nikon_set_storage(device, saved);
  mtp_device_mark_property(device, NIKON_PROP_RECORDING_MEDIA);
}

}  // namespace

// Undoes both switches at once. If "Both" was shown when liveview switched to another choice and a
// movie then started, saved_storage holds 2 and movie_saved_storage only the temporary choice, so
// 2 is the one written back.
void mtp_nikon_restore_storage(mtpdevice_t* device) {
  mtpnikon_t* s = mtp_nikon_state(device);
  if (!s || (!s->storage_switched && !s->movie_storage_switched)) return;
  // Liveview switched first (a movie needs it running): its saved choice is the user's.
  int32_t saved = s->storage_switched ? s->saved_storage : s->movie_saved_storage;
  // The flags are cleared before the choice is written, so that the slot update which follows no
  // longer sees a switch and can make the slot settable again.
  s->storage_switched = s->movie_storage_switched = 0;
  s->saved_storage = s->movie_saved_storage = -1;
  put_storage_back(device, saved);
}

// Undoes only the movie's switch. If liveview has switched as well, its flag and saved choice
// stay, the slot remains locked and the choice put back is the one the movie found.
void mtp_nikon_restore_movie_storage(mtpdevice_t* device) {
  mtpnikon_t* s = mtp_nikon_state(device);
  if (!s || !s->movie_storage_switched) return;
  int32_t saved = s->movie_saved_storage;
  s->movie_storage_switched = 0;
  s->movie_saved_storage = -1;
  put_storage_back(device, saved);
}

}  // namespace vekt
