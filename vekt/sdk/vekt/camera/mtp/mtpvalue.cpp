/*
 * Holds one value of any supported PTP data type and moves it between memory and the camera's byte
 * format. The type tag decides which member is in use: `integer` for scalars, one of four vectors
 * by element width for integer arrays, `text` for STR and `strings` for ASTR. mtpvalue_init must
 * set the tag before reading, as the other functions choose their branch by it, and mtpvalue_free
 * returns it to Undefined. Integers read here are kept as zero-extended bits; the sign is applied
 * only when a number is taken out or printed.
 */
#include "vekt/camera/mtp/mtpvalue.h"

#include <cstring>
#include <type_traits>

#include "vekt/core/log.h"

namespace vekt {

namespace {

constexpr uint64_t kArrayRoom = 8;

// The mask of a type's low bytes: width 2 gives 0xFFFF. Width 8 is split off because a shift by 64
// is undefined.
uint64_t width_mask(uint32_t width) { return width >= 8 ? ~0ull : (1ull << (8 * width)) - 1; }

// Calls f with the vector of an integer array value's width.
template <typename V, typename F>
auto with_items(V* value, F&& f) {
  // f must return the same type for each of the four vectors, or the deduced return type would
  // clash. Callers check for an integer array first, since the default branch takes whatever is
  // not 1, 2 or 4 bytes wide.
  switch (mtp_datatype_width(value->type)) {
    case 1: return f(value->items8);
    case 2: return f(value->items16);
    case 4: return f(value->items32);
    default: return f(value->items64);
  }
}

// The same for two values of one type.
template <typename A, typename B, typename F>
auto with_item_pairs(A* a, B* b, F&& f) {
  // The width comes from `a` alone, so both values must already have the same type: mtpvalue_copy
  // gives the target the source's type, and mtpvalue_differs compares the types first.
  switch (mtp_datatype_width(a->type)) {
    case 1: return f(a->items8, b->items8);
    case 2: return f(a->items16, b->items16);
    case 4: return f(a->items32, b->items32);
    default: return f(a->items64, b->items64);
  }
}

// One name overloaded by element type, so that the generic lambda in mtpvalue_differs can call it
// for any width.
bool items_differ(const vector_t<uint8_t>* a, const vector_t<uint8_t>* b) { return vector_differs_u8(a, b); }
bool items_differ(const vector_t<uint16_t>* a, const vector_t<uint16_t>* b) { return vector_differs_u16(a, b); }
bool items_differ(const vector_t<uint32_t>* a, const vector_t<uint32_t>* b) { return vector_differs_u32(a, b); }
bool items_differ(const vector_t<uint64_t>* a, const vector_t<uint64_t>* b) { return vector_differs_64(a, b); }

// The element at an index of an integer array, as stored bits.
uint64_t element_bits(const mtpvalue_t* list, uint64_t index) {
  // Does no bounds check; callers compare the index with the count. The cast zero-extends and
  // gives all widths the one return type with_items needs.
  return with_items(list, [index](const auto& items) { return (uint64_t)items.data[index]; });
}

// Narrow signed types are sign-extended to 32 bits: INT16 0xFFFF becomes 0xFFFFFFFF, while UINT16
// 0xFFFF stays 0x0000FFFF. Of a 64-bit value only the low 32 bits remain.
uint32_t as_u32(uint32_t type, uint64_t bits) {
  uint32_t width = mtp_datatype_width(type);
  if (width == 1 || width == 2) return (uint32_t)mtp_integer_signed(type, bits);
  return (uint32_t)bits;
}

// `after` is the separator, empty for a scalar. Types below 8 bytes fit an int or unsigned, so
// only the 64-bit ones need the long long formats.
void print_integer(uint32_t type, uint64_t bits, const char* after) {
  uint32_t width = mtp_datatype_width(type);
  bool is_signed = mtp_datatype_is_signed(type);
  if (width == 8) {
    if (is_signed) log_format("%lld%s", (long long)mtp_integer_signed(type, bits), after);
    else log_format("%llu%s", (unsigned long long)bits, after);
  } else if (is_signed) {
    log_format("%d%s", (int)mtp_integer_signed(type, bits), after);
  } else {
    log_format("%u%s", (unsigned)bits, after);
  }
}

}  // namespace

const char* mtp_datatype_name(uint32_t type) {
  static const char* const kScalars[] = {"Undefined", "INT8",  "UINT8",  "INT16",  "UINT16", "INT32",
                                         "UINT32",    "INT64", "UINT64", "INT128", "UINT128"};
  static const char* const kArrays[] = {"AINT8",  "AUINT8", "AINT16", "AUINT16", "AINT32",
                                        "AUINT32", "AINT64", "AUINT64", "AINT128", "AUINT128"};
  // The tables are indexed by type code, so their names must stay in the order of the codes.
  if (type <= MTP_TYPE_UINT128) return kScalars[type];
  if (type >= MTP_TYPE_AINT8 && type <= MTP_TYPE_AUINT128) return kArrays[type - MTP_TYPE_AINT8];
  if (type == MTP_TYPE_ASTR) return "ASTR";
  if (type == MTP_TYPE_STR) return "STR";
  return "unknown";
}

uint32_t mtp_datatype_array(uint32_t type) {
  if (type == MTP_TYPE_UNDEFINED) return MTP_TYPE_UNDEFINED;
  if (type == MTP_TYPE_STR) return MTP_TYPE_ASTR;
  // A scalar's list type is its code with bit 0x4000 set: UINT16, code 4, gives 0x4004, AUINT16.
  // An array type comes back unchanged. mtpvalue_item clears the same bit to go the other way.
  return type | 0x4000;
}

// Turns stored bits into a signed number; bits of an unsigned type pass through as they are.
int64_t mtp_integer_signed(uint32_t type, uint64_t bits) {
  uint32_t width = mtp_datatype_width(type);
  if (!mtp_datatype_is_signed(type) || width >= 8) return (int64_t)bits;
  uint64_t sign = 1ull << (8 * width - 1);
  // Drops anything above the type's width, so bits that were already sign-extended give the same
  // result.
  bits &= width_mask(width);
  // Flipping the sign bit and subtracting it extends the sign. INT8 0xFE: 0xFE ^ 0x80 = 0x7E, and
  // 0x7E - 0x80 = -2. A positive 0x05 becomes 0x85 and then 5 again.
  return (int64_t)((bits ^ sign) - sign);
}

// Prepares just the member that the type uses. Only an integer array can fail, when its vector
// gets no room, and the type is set even then. A value in use should go through mtpvalue_free
// first, as mtpvalue_copy and mtpvalue_item do.
bool mtpvalue_init(mtpvalue_t* value, uint32_t type) {
  // Must come before with_items, which picks the vector by this field.
  value->type = type;
  value->integer = 0;
  if (mtp_datatype_is_integer_array(type))
    return with_items(value, [](auto& items) { return detail::vector_init(&items, kArrayRoom, false); });
  if (type == MTP_TYPE_ASTR) {
    stringlist_init(&value->strings);
  } else if (type == MTP_TYPE_STR) {
    string_init(&value->text);
  }
  return true;
}

void mtpvalue_free(mtpvalue_t* value) {
  if (mtp_datatype_is_integer_array(value->type)) {
    with_items(value, [](auto& items) { vector_free(&items); });
  } else if (value->type == MTP_TYPE_ASTR) {
    stringlist_free(&value->strings);
  } else if (value->type == MTP_TYPE_STR) {
    string_free(&value->text);
  }
  // Reset last, because the branches above need the old type to find the storage. Afterwards a
  // second free has nothing to release.
  value->type = MTP_TYPE_UNDEFINED;
  value->integer = 0;
}

// Empties the value but keeps its type, so it can be filled again without mtpvalue_init; an
// integer array also keeps its storage.
void mtpvalue_reset(mtpvalue_t* value) {
  if (mtp_datatype_is_integer_array(value->type)) {
    with_items(value, [](auto& items) { items.count = 0; });
  } else if (value->type == MTP_TYPE_ASTR) {
    stringlist_clear(&value->strings);
  } else if (value->type == MTP_TYPE_STR) {
    string_clear(&value->text);
  } else {
    value->integer = 0;
  }
}

bool mtpvalue_copy(mtpvalue_t* target, const mtpvalue_t* source) {
  // Without this the free below would wipe the source before it is read.
  if (target == source) return true;
  mtpvalue_free(target);
  // The target's old content is gone by now, so a failed copy does not leave the previous value
  // behind.
  if (!mtpvalue_init(target, source->type)) return false;
  uint32_t type = source->type;
  if (mtp_datatype_is_integer_array(type))
    return with_item_pairs(target, source, [](auto& to, const auto& from) { return detail::vector_assign(&to, &from); });
  if (type == MTP_TYPE_ASTR) {
    stringlist_copy(&target->strings, &source->strings);
    // The copy's outcome is judged by the counts: fewer texts in the target than in the source
    // means failure.
    return target->strings.items.count == source->strings.items.count;
  }
  // A null result counts as failure only if there was text to copy; an empty source succeeds
  // either way.
  if (type == MTP_TYPE_STR) return string_assign(&target->text, source->text) != nullptr || source->text.length == 0;
  target->integer = source->integer;
  return true;
}

bool mtpvalue_differs(const mtpvalue_t* a, const mtpvalue_t* b) {
  if (a->type != b->type) return true;
  uint32_t type = a->type;
  if (mtp_datatype_is_integer(type)) return a->integer != b->integer;
  if (mtp_datatype_is_integer_array(type))
    return with_item_pairs(a, b, [](const auto& x, const auto& y) { return items_differ(&x, &y); });
  if (type == MTP_TYPE_ASTR) return !vector_equal_string(&a->strings.items, &b->strings.items);
  if (type == MTP_TYPE_STR) return !strview_equal(a->text, b->text);
  // A type with no comparison above counts as different, even from itself.
  return true;
}

// Reads what the value's type asks for, so the type must be set beforehand; a type without a
// branch fails and leaves the position alone.
bool mtpvalue_read(mtpvalue_t* value, const mtpbuffer_t* buffer, uint64_t* position) {
  uint32_t type = value->type;
  if (mtp_datatype_is_integer(type)) {
    switch (mtp_datatype_width(type)) {
      case 1: {
        // Read into a variable of the exact width and then widened, which clears the upper bits of
        // `integer`. On failure the old number stays.
        uint8_t v;
        if (!mtpbuffer_read_u8(buffer, position, &v)) return false;
        value->integer = v;
        return true;
      }
      case 2: {
        uint16_t v;
        if (!mtpbuffer_read_u16(buffer, position, &v)) return false;
        value->integer = v;
        return true;
      }
      case 4: {
        uint32_t v;
        if (!mtpbuffer_read_u32(buffer, position, &v)) return false;
        value->integer = v;
        return true;
      }
      default: return mtpbuffer_read_u64(buffer, position, &value->integer);
    }
  }
  // An array value brings its own count in the data, unlike the items of mtpvalue_read_items.
  if (mtp_datatype_is_integer_array(type)) {
    switch (mtp_datatype_width(type)) {
      case 1: return mtpbuffer_read_u8_array(buffer, position, &value->items8);
      case 2: return mtpbuffer_read_u16_array(buffer, position, &value->items16);
      case 4: return mtpbuffer_read_u32_array(buffer, position, &value->items32);
      default: return mtpbuffer_read_u64_array(buffer, position, &value->items64);
    }
  }
  if (type == MTP_TYPE_ASTR) return mtpbuffer_read_strings(buffer, position, &value->strings);
  if (type == MTP_TYPE_STR) return mtpbuffer_read_string(buffer, position, &value->text);
  return false;
}

// For lists whose count the caller has already read, such as the enumeration form with its uint16
// count. The value must have a list type; a scalar fails.
bool mtpvalue_read_items(mtpvalue_t* value, const mtpbuffer_t* buffer, uint64_t* position, uint64_t count) {
  uint32_t type = value->type;
  if (mtp_datatype_is_integer_array(type)) {
    switch (mtp_datatype_width(type)) {
      case 1: return mtpbuffer_read_u8_items(buffer, position, &value->items8, count);
      case 2: return mtpbuffer_read_u16_items(buffer, position, &value->items16, count);
      case 4: return mtpbuffer_read_u32_items(buffer, position, &value->items32, count);
      default: return mtpbuffer_read_u64_items(buffer, position, &value->items64, count);
    }
  }
  if (type == MTP_TYPE_ASTR) return mtpbuffer_read_strings_items(buffer, position, &value->strings, count);
  return false;
}

bool mtpvalue_write(const mtpvalue_t* value, mtpbuffer_t* buffer, uint64_t* position) {
  uint32_t type = value->type;
  if (type == MTP_TYPE_STR) return mtpbuffer_write_string(buffer, position, value->text);
  // Lists are turned down here, before anything is written.
  if (!mtp_datatype_is_integer(type)) return false;
  switch (mtp_datatype_width(type)) {
    // The casts keep the low bytes, so a negative number is written correctly whether its bits
    // were zero-extended or sign-extended.
    case 1: return mtpbuffer_write_u8(buffer, position, (uint8_t)value->integer);
    case 2: return mtpbuffer_write_u16(buffer, position, (uint16_t)value->integer);
    case 4: return mtpbuffer_write_u32(buffer, position, (uint32_t)value->integer);
    default: return mtpbuffer_write_u64(buffer, position, value->integer);
  }
}

uint64_t mtpvalue_size(const mtpvalue_t* value) {
  uint32_t type = value->type;
  if (mtp_datatype_is_integer(type)) return mtp_datatype_width(type);
  // A 4-byte count, then the elements: three UINT16 items take 4 + 2 * 3 = 10 bytes.
  if (mtp_datatype_is_integer_array(type)) return 4 + mtp_datatype_width(type) * mtpvalue_count(value);
  // Two bytes for each UTF-16 unit plus three for the length byte and the terminator: 5 units take
  // 2 * 5 + 3 = 13 bytes.
  if (type == MTP_TYPE_STR) return 2 * mtpbuffer_string_units(value->text) + 3;
  if (type == MTP_TYPE_ASTR) {
    uint64_t size = 4;
    for (uint64_t i = 0; i < value->strings.items.count; ++i)
      size += 2 * mtpbuffer_string_units(value->strings.items.data[i]) + 3;
    return size;
  }
  return 0;
}

uint32_t mtpvalue_get_u32(const mtpvalue_t* value) {
  // The 0 for a type that is no integer looks the same as a stored 0, so callers that care must
  // check the type.
  if (!mtp_datatype_is_integer(value->type)) return 0;
  return as_u32(value->type, value->integer);
}

uint32_t mtpvalue_item_u32(const mtpvalue_t* list, uint64_t index) {
  if (!mtp_datatype_is_integer_array(list->type) || index >= mtpvalue_count(list)) return 0;
  return as_u32(list->type, element_bits(list, index));
}

uint64_t mtpvalue_count(const mtpvalue_t* value) {
  if (mtp_datatype_is_integer_array(value->type))
    return with_items(value, [](const auto& items) { return items.count; });
  if (value->type == MTP_TYPE_ASTR) return value->strings.items.count;
  // Anything that is not a list counts as one, so a count of 1 does not prove that the value has
  // items.
  return 1;
}

// Returns the first match, so among duplicates the lowest index wins.
int32_t mtpvalue_find(const mtpvalue_t* list, const mtpvalue_t* value) {
  bool scalar = mtp_datatype_is_integer(value->type) || value->type == MTP_TYPE_STR;
  // The types must pair exactly: a UINT16 is looked up in an AUINT16 and never in an AUINT32, even
  // if the numbers agree.
  if (!scalar || mtp_datatype_array(value->type) != list->type) return -1;
  uint64_t count = mtpvalue_count(list);
  // The result is an int32_t, so items past that range are not searched.
  if (count > (uint64_t)INT32_MAX) count = INT32_MAX;
  for (uint64_t i = 0; i < count; ++i) {
    bool equal = list->type == MTP_TYPE_ASTR ? strview_equal(list->strings.items.data[i], value->text)
                                             : element_bits(list, i) == value->integer;
    if (equal) return (int32_t)i;
  }
  return -1;
}

bool mtpvalue_item(mtpvalue_t* target, const mtpvalue_t* list, uint64_t index) {
  // Tested apart from the index, because mtpvalue_count gives 1 for a scalar and index 0 would
  // pass.
  bool is_list = mtp_datatype_is_integer_array(list->type) || list->type == MTP_TYPE_ASTR;
  if (!is_list || index >= mtpvalue_count(list)) return false;
  uint32_t type = list->type == MTP_TYPE_ASTR ? (uint32_t)MTP_TYPE_STR : list->type & ~0x4000u;
  // A bad index has returned by now with the target untouched. The target must not be the list
  // itself, whose items would be freed here before the one wanted is read.
  mtpvalue_free(target);
  mtpvalue_init(target, type);
  if (type == MTP_TYPE_STR) return string_assign(&target->text, list->strings.items.data[index]) != nullptr ||
                                    list->strings.items.data[index].length == 0;
  target->integer = element_bits(list, index);
  return true;
}

bool mtpvalue_push_integer(mtpvalue_t* list, uint64_t bits) {
  if (!mtp_datatype_is_integer_array(list->type)) return false;
  return with_items(list, [bits](auto& items) {
    using element_t = std::remove_reference_t<decltype(items.data[0])>;
    // Keeps only the element's low bytes, which is how expand's sign-extended numbers get back to
    // the width of the list.
    return detail::vector_push(&items, (element_t)bits);
  });
}

void mtpvalue_print(const mtpvalue_t* value) {
  uint32_t type = value->type;
  if (mtp_datatype_is_integer(type)) {
    print_integer(type, value->integer, "");
  } else if (mtp_datatype_is_integer_array(type)) {
    // Each item is followed by a comma and a blank, the last one too; an empty list prints
    // nothing.
    for (uint64_t i = 0; i < mtpvalue_count(value); ++i) print_integer(type, element_bits(value, i), ", ");
  } else if (type == MTP_TYPE_ASTR) {
    for (uint64_t i = 0; i < value->strings.items.count; ++i) log_format("%s, ", value->strings.items.data[i].text);
  } else if (type == MTP_TYPE_STR) {
    log_format("%s", value->text.text);
  }
}

}  // namespace vekt
