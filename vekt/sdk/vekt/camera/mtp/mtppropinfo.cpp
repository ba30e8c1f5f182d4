/*
 * Parses a camera's property description out of a byte buffer into a record and keeps the record's
 * flags and change counts in step with it. mtppropinfo_read empties the old values, then takes the
 * fields in the order they lie in the data; the data type found early on decides how both values
 * and the form are parsed. mtpform_init gives a form its flag and types before mtpform_read fills
 * it, and an enumeration and a range both end up as one list in `values`. The record turns valid,
 * and its counts go up, only after the last field was read.
 */
#include "vekt/camera/mtp/mtppropinfo.h"

#include "vekt/camera/mtp/ptpvocabulary.h"
#include "vekt/core/log.h"

namespace vekt {

namespace {

void log_range_stop(const char* why, uint32_t datatype) {
  log_print(LOG_LEVEL_WARNING, LOG_CAT_CAMERA, "MTP dataset range %s (%s)", why, mtp_datatype_name(datatype));
}

// Every value from min to max by step, in the type's signedness. The walk
// ends at max, at a step that would never get there (0, or negative for a
// signed type), where the next value would wrap past the type's top, and
// after kMtpRangeMaxValues values: a camera's UINT32 0 to 0xFFFFFFFF step 1
// must not become four billion texts.
template <typename T>
void expand(mtpvalue_t* values, T min, T max, T step, T type_max, uint32_t datatype) {
  uint64_t count = 0;
  for (T v = min; v <= max; v += step) {
    // Checked before the push, so a range of exactly 10000 values is kept whole and logs nothing;
    // it takes one value more to bring the warning.
    if (count == kMtpRangeMaxValues) {
      log_range_stop("cut at 10000 values", datatype);
      return;
    }
    // A negative v goes in as its two's complement bits, of which the list keeps the low bytes: -2
    // in an AINT8 list is stored as 0xFE. If a push fails, the values so far remain.
    if (!mtpvalue_push_integer(values, (uint64_t)v)) return;
    ++count;
    if (step <= 0) {
      // min is already in the list here. With min equal to max the range is complete, so a step of
      // 0 is worth a warning only when there was more to reach.
      if (v < max) log_range_stop("has no forward step", datatype);
      return;
    }
    // Written as a subtraction because v + step could itself wrap. UINT8 from 250 to 255 by 10
    // stops after 250, as 250 > 255 - 10. With a 64-bit type a wrapped v would be below max again
    // and the loop would run on.
    if (v > type_max - step) return;
  }
}

// The bounds must be of an integer type, which read_range checks first. They are held as
// zero-extended bits, so signed types are widened before the walk: an INT8 min of 0xFE has to
// start at -2, not at 254.
void expand_range(mtpform_t* form) {
  uint32_t type = form->min_value.type;
  uint32_t width = mtp_datatype_width(type);
  mtpvalue_reset(&form->values);
  if (mtp_datatype_is_signed(type)) {
    // The type's largest value: for width 1, (1 << 7) - 1 = 127.
    int64_t top = (int64_t)((1ull << (8 * width - 1)) - 1);
    expand<int64_t>(&form->values, mtp_integer_signed(type, form->min_value.integer),
                    mtp_integer_signed(type, form->max_value.integer), mtp_integer_signed(type, form->step.integer),
                    top, type);
  } else {
    // Shifting a 64-bit number by 64 is undefined, hence the separate case for 8 bytes. Width 2
    // gives 0xFFFF.
    uint64_t top = width >= 8 ? ~0ull : (1ull << (8 * width)) - 1;
    expand<uint64_t>(&form->values, form->min_value.integer, form->max_value.integer, form->step.integer, top, type);
  }
}

bool read_range(const mtpbuffer_t* buffer, uint64_t* position, mtpform_t* form) {
  struct bound_t {
    mtpvalue_t* value;
    const char* failure;
  };
  const bound_t bounds[] = {
      {&form->min_value, "Failed to extract MTP dataset: min_value"},
      {&form->max_value, "Failed to extract MTP dataset: max_value"},
      {&form->step, "Failed to extract MTP dataset: step"},
  };
  for (const bound_t& b : bounds) {
    if (!mtpvalue_read(b.value, buffer, position)) {
      log_text(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, b.failure);
      return false;
    }
  }
  // Comes after the reads, so with a type such as STR the position has already moved past three
  // texts when this fails.
  if (!mtp_datatype_is_integer(form->min_value.type)) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Invalid type for dataset range: %s: ",
              mtp_datatype_name(form->min_value.type));
    return false;
  }
  expand_range(form);
  return true;
}

// Returns false so that a caller can log and fail in one statement. The name is looked up by the
// code the record was made for, since the dataset's own code may not have been read yet.
bool propinfo_failed(const mtppropinfo_t* record, const char* field) {
  log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to extract MTP propertyinfo: %s (%s)", field,
            mtp_property_name(record->extension, record->code));
  return false;
}

}  // namespace

const char* mtp_form_name(uint32_t formflag) {
  static const char* const kNames[] = {"None",     "Range",            "Enumeration", "DateTime",
                                       "FixedLengthArray", "RegularExpression", "ByteArray",   "LongString"};
  return formflag < sizeof(kNames) / sizeof(kNames[0]) ? kNames[formflag] : "unknown";
}

void mtpform_init(mtpform_t* form, uint32_t formflag, uint32_t datatype) {
  form->formflag = formflag;
  mtpvalue_init(&form->min_value, datatype);
  mtpvalue_init(&form->max_value, datatype);
  mtpvalue_init(&form->step, datatype);
  mtpvalue_init(&form->values, mtp_datatype_array(datatype));
}

// Each value ends as Undefined, so a second call finds nothing to release, and the form needs
// mtpform_init before it can be read into again.
void mtpform_free(mtpform_t* form) {
  mtpvalue_free(&form->min_value);
  mtpvalue_free(&form->max_value);
  mtpvalue_free(&form->step);
  mtpvalue_free(&form->values);
  form->formflag = MTP_FORM_NONE;
}

bool mtpform_read(const mtpbuffer_t* buffer, uint64_t* position, mtpform_t* form) {
  switch (form->formflag) {
    case MTP_FORM_NONE: return true;
    case MTP_FORM_RANGE: return read_range(buffer, position, form);
    case MTP_FORM_ENUMERATION: {
      // This count has 16 bits and stands outside the list, so the items are read with a given
      // count and not as an array value that brings its own.
      uint16_t count;
      if (!mtpbuffer_read_u16(buffer, position, &count)) return false;
      return mtpvalue_read_items(&form->values, buffer, position, count);
    }
    // Flags such as DateTime have a name but no parser here, so a property with such a form makes
    // mtppropinfo_read fail and stays not valid.
    default: return false;
  }
}

void mtppropinfo_init(mtppropinfo_t* record, uint32_t extension, uint32_t code) {
  *record = mtppropinfo_t{};
  record->extension = extension;
  record->code = code;
  changecounter_init(&record->value_changes);
  changecounter_init(&record->desc_changes);
  // With the Undefined type none of the form's values gets storage; the real types come with the
  // first dataset.
  mtpform_init(&record->form, MTP_FORM_NONE, MTP_TYPE_UNDEFINED);
}

bool mtppropinfo_read(mtppropinfo_t* record, const mtpbuffer_t* buffer, uint64_t* position) {
  // Cleared before the first read, so a failure at any later field leaves the record not valid.
  // The stale flags and change counts are not touched until success.
  record->valid = 0;
  record->dataset_code = 0x5000;
  record->datatype = 0;
  record->getset = 0;
  mtpvalue_free(&record->default_value);
  mtpvalue_free(&record->current_value);
  record->formflag = 0;
  mtpform_free(&record->form);

  uint16_t code;
  if (!mtpbuffer_read_u16(buffer, position, &code)) return propinfo_failed(record, "code");
  // Stored ahead of the check below, so after a mismatch the record still shows which code came.
  record->dataset_code = code;
  uint16_t datatype;
  if (!mtpbuffer_read_u16(buffer, position, &datatype)) return propinfo_failed(record, "datatype");
  record->datatype = datatype;
  if (!mtpbuffer_read_u8(buffer, position, &record->getset)) return propinfo_failed(record, "getset");
  if (code != record->code) {
    log_text(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "MTP propertyinfo code mismatch");
    return false;
  }
  // The type has to be set first: mtpvalue_read picks its parser by it, and after a failed read
  // mtpvalue_free still knows what to release.
  mtpvalue_init(&record->default_value, datatype);
  if (!mtpvalue_read(&record->default_value, buffer, position)) return propinfo_failed(record, "default_value");
  mtpvalue_init(&record->current_value, datatype);
  if (!mtpvalue_read(&record->current_value, buffer, position)) return propinfo_failed(record, "current_value");
  if (!mtpbuffer_read_u8(buffer, position, &record->formflag)) return propinfo_failed(record, "formflag");
  mtpform_init(&record->form, record->formflag, datatype);
  if (!mtpform_read(buffer, position, &record->form)) return propinfo_failed(record, "dataset");

  record->valid = 1;
  record->has_value = 1;
  record->value_stale = 0;
  record->desc_stale = 0;
  // Both counts go up on each successful read, even when the new value equals the old one.
  changecounter_touch(&record->value_changes);
  changecounter_touch(&record->desc_changes);
  return true;
}

// Code, flags and change counts stay as they are.
void mtppropinfo_free(mtppropinfo_t* record) {
  mtpvalue_free(&record->default_value);
  mtpvalue_free(&record->current_value);
  mtpform_free(&record->form);
}

void mtppropinfo_print(const mtppropinfo_t* record, int indent) {
  log_format("\n%*sProperty:  %s", indent, "", mtp_property_name(record->extension, record->code));
  log_format("\n%*sData type: %s", indent, "", mtp_datatype_name(record->datatype));
  log_format("\n%*sGet/Set:   %u", indent, "", (unsigned)record->getset);
  log_format("\n%*sDefault:   ", indent, "");
  mtpvalue_print(&record->default_value);
  log_format("\n%*sCurrent:   ", indent, "");
  mtpvalue_print(&record->current_value);
  log_format("\n%*sForm flag: %s", indent, "", mtp_form_name(record->formflag));
  if (record->formflag != 0) log_format("\n%*sData set:  ", indent, "");
  // Runs for any flag: without a form the list is empty and prints nothing. A range shows its
  // expanded values, not its bounds.
  mtpvalue_print(&record->form.values);
}

}  // namespace vekt
