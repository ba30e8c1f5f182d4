#include "vekt/camera/mtp/canon/mtpcanon.h"

#include <cstring>

#include "vekt/camera/mtp/mtpgeneric.h"
#include "vekt/camera/mtp/ptpvocabulary.h"
#include "vekt/core/log.h"

namespace vekt {

using namespace canon_detail;

namespace {

uint32_t canon_datatype(uint32_t code) {
  if (is_image_format(code)) return MTP_TYPE_UINT64;
  if (is_text(code)) return MTP_TYPE_STR;
  return MTP_TYPE_UINT32;
}

// --- Property descriptions and values from the event stream.

bool list_has(const mtpvalue_t* list, uint32_t value) {
  uint64_t n = mtpvalue_count(list);
  if (!mtp_datatype_is_integer_array(list->type)) return false;
  for (uint64_t i = 0; i < n; ++i)
    if (mtpvalue_item_u32(list, i) == value) return true;
  return false;
}

void put_current_alone(mtppropinfo_t* r) {
  mtpvalue_t* list = &r->form.values;
  mtpvalue_reset(list);
  if (mtp_datatype_is_integer_array(list->type))
    mtpvalue_push_integer(list, r->current_value.integer);
  else if (list->type == MTP_TYPE_ASTR && r->current_value.type == MTP_TYPE_STR)
    stringlist_append(&list->strings, r->current_value.text);
}

}  // namespace

namespace canon_detail {

bool is_text(uint32_t code) {
  switch (code) {
    case PROP_OWNER:
    case PROP_SERIAL_NUMBER:
    case PROP_ARTIST:
    case PROP_COPYRIGHT:
    case PROP_LENS_NAME:
      return true;
    default:
      return false;
  }
}

void normalise(mtppropinfo_t* r) {
  if (r->form.formflag != MTP_FORM_ENUMERATION) return;
  // The value the list is checked against: none before the body told one.
  const bool known = r->has_value && !r->value_stale;
  mtpvalue_t* list = &r->form.values;
  if (r->code == PROP_CAPTURE_DESTINATION) {
    if (!list_has(list, 4)) mtpvalue_push_integer(list, 4);
    // A body without a card lists the computer alone while it still reports
    // the card: both stay, so the computer can still be chosen.
    if (known && !list_has(list, mtpvalue_get_u32(&r->current_value)))
      mtpvalue_push_integer(list, r->current_value.integer);
  }
  if (r->code == PROP_MIRROR_LOCKUP_STATE) {
    mtpvalue_reset(list);
    if (mtpvalue_get_u32(&r->current_value) == 2) {
      mtpvalue_push_integer(list, 2);
      changecounter_touch(&r->desc_changes);
    } else {
      mtpvalue_push_integer(list, 0);
      mtpvalue_push_integer(list, 1);
    }
  }
  bool listed = mtpvalue_count(list) > 1 && (mtp_datatype_is_integer_array(list->type) || list->type == MTP_TYPE_ASTR);
  if (listed && (!known || mtpvalue_find(list, &r->current_value) >= 0)) {
    // A list that comes before the first value is kept whole: the value
    // it would be checked against is not known yet.
    r->getset = 1;
  } else {
    changecounter_touch(&r->desc_changes);
    put_current_alone(r);
    r->getset = 0;
  }
}


// Describes a Canon property from a value list (or, with none, from
// nothing but its code, when a value comes before its list).
void describe(mtppropinfo_t* r, uint32_t code, const mtpbuffer_t* list, uint64_t* position) {
  uint32_t type = canon_datatype(r->code);
  uint32_t form = is_text(r->code) ? MTP_FORM_NONE : MTP_FORM_ENUMERATION;
  if (r->code != code) {
    log_text(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "MTP propertyinfo code mismatch");
    return;
  }
  if (!r->valid || r->datatype != type) {
    mtpvalue_free(&r->default_value);
    mtpvalue_free(&r->current_value);
    mtpvalue_init(&r->default_value, type);
    mtpvalue_init(&r->current_value, type);
    r->has_value = 0;
    mtpform_free(&r->form);
    mtpform_init(&r->form, form, type);
  }
  r->valid = 1;
  r->desc_stale = 0;
  r->datatype = (uint16_t)type;
  r->formflag = (uint8_t)form;
  r->form.formflag = form;
  r->getset = 0;
  changecounter_touch(&r->value_changes);
  changecounter_touch(&r->desc_changes);
  if (list) {
    uint32_t count = 0;
    if (mtpbuffer_read_u32(list, position, &count)) {
      if (is_image_format(r->code)) {
        mtpvalue_reset(&r->form.values);
        for (uint32_t i = 0; i < count; ++i) {
          uint64_t packed;
          if (!mtp_canon_read_image_format(list, position, &packed)) break;
          mtpvalue_push_integer(&r->form.values, packed);
        }
      } else {
        mtpvalue_read_items(&r->form.values, list, position, count);
      }
    }
  }
  normalise(r);
}

}  // namespace canon_detail

bool mtp_canon_get_property_desc(mtpdevice_t* device, mtppropinfo_t* property) {
  if (mtp_property_owner(device->extension, property->code) == 0)
    return mtp_generic_get_property_desc(device, property);
  // Canon descriptions come only from value-list records.
  property->desc_stale = 0;
  return true;
}

bool mtp_canon_get_property_value(mtpdevice_t* device, mtppropinfo_t* property) {
  if (mtp_property_owner(device->extension, property->code) == 0)
    return mtp_generic_get_property_value(device, property);
  if (!property->valid) return false;
  // A body that cannot be asked (a PowerShot lists no such request) tells
  // every value unasked: the last one it told is the value.
  if (!lists_operation(device, OP_REQUEST_PROP_VALUE)) {
    property->value_stale = 0;
    return true;
  }
  // The value itself comes later, in a value record.
  return mtp_device_send_command(device, OP_REQUEST_PROP_VALUE, &property->code, 1);
}

bool mtp_canon_set_property_value(mtpdevice_t* device, mtppropinfo_t* property, const mtpvalue_t* value) {
  uint32_t code = property->code;
  if (mtp_property_owner(device->extension, code) == 0) return mtp_generic_set_property_value(device, property, value);
  mtpcanon_t* st = mtp_canon_state(device);
  mtpbuffer_t* buffer = mtp_device_command_buffer(device);
  if (!buffer) return false;
  buffer->length = 0;
  uint64_t p = 0;
  bool ok;
  if (is_image_format(code)) {
    uint64_t packed = value->type == MTP_TYPE_UINT64 ? value->integer : 0;
    uint32_t n = mtp_canon_image_format_count(packed);
    if (n > 2) n = 2;
    ok = value->type == MTP_TYPE_UINT64 && mtpbuffer_write_u32(buffer, &p, 8 + (n * 16 + 4)) &&
         mtpbuffer_write_u32(buffer, &p, code) && mtp_canon_write_image_format(buffer, &p, packed);
  } else if (code == PROP_MIRROR_LOCKUP_STATE) {
    ok = st && st->mirror_function != -1 && st->mirror_group != -1;
    const uint32_t words[] = {40, PROP_CUSTOM_FUNC_EX, 32, 1, (uint32_t)(st ? st->mirror_group : 0), 20, 1,
                              (uint32_t)(st ? st->mirror_function : 0), 1, mtpvalue_get_u32(value)};
    for (uint32_t w : words) ok = ok && mtpbuffer_write_u32(buffer, &p, w);
  } else {
    ok = mtpbuffer_write_u32(buffer, &p, (uint32_t)(8 + mtpvalue_size(value))) && mtpbuffer_write_u32(buffer, &p, code) &&
         mtpvalue_write(value, buffer, &p);
  }
  if (!ok) {
    log_text(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to fill MTP transfer buffer");
    return false;
  }
  return mtp_device_write(device, buffer, OP_SET_PROP_VALUE_EX, nullptr, 0);
}

void mtp_canon_value_text(mtpdevice_t* device, string_t* out, const mtpvalue_t* value, uint32_t code) {
  if ((code == PROP_APERTURE || code == PROP_SHUTTER_SPEED) && mtp_datatype_is_integer(value->type)) {
    uint32_t v = mtpvalue_get_u32(value);
    const char* name = mtp_value_name(PTP_EXTENSION_CANON, code, v);
    // 0 is the camera choosing the value itself (no shutter speed in Av
    // mode); a value without a name shows its number, as other properties'
    // do, so no choice is an empty text.
    if (v == 0) name = "Auto";
    if (std::strcmp(name, "unknown") != 0) {
      string_assign_cstr(out, name);
      return;
    }
  }
  if (is_image_format(code)) {
    mtp_canon_quality_text(out, value);
    return;
  }
  mtp_generic_value_text(device, out, value, code);
}

}  // namespace vekt
