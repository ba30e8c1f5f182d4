// Runs the transfer buffer's readers over arbitrary bytes as a little
// program: each step reads one opcode byte from the data, then the reader it
// names at the current position, until a read fails or the data ends. Every
// reader must stay inside the data and never reserve room for more than the
// data can hold; values of every data type that read also survive a write
// and a second read.

#include <cstdint>

#include "mtp_fuzz.h"
#include "vekt/camera/mtp/mtpbuffer.h"
#include "vekt/camera/mtp/mtpvalue.h"

using namespace vekt;
using namespace mtp_fuzz;

namespace {

// A value step picks its type here by a selector modulo the count of 22, so selector 23 gives
// entry 1, MTP_TYPE_INT8. Reordering or adding entries changes what an existing input exercises.
const uint32_t kTypes[] = {MTP_TYPE_UNDEFINED, MTP_TYPE_INT8,    MTP_TYPE_UINT8,   MTP_TYPE_INT16,  MTP_TYPE_UINT16,
                           MTP_TYPE_INT32,     MTP_TYPE_UINT32,  MTP_TYPE_INT64,   MTP_TYPE_UINT64, MTP_TYPE_INT128,
                           MTP_TYPE_UINT128,   MTP_TYPE_AINT8,   MTP_TYPE_AUINT8,  MTP_TYPE_AINT16, MTP_TYPE_AUINT16,
                           MTP_TYPE_AINT32,    MTP_TYPE_AUINT32, MTP_TYPE_AINT64,  MTP_TYPE_AUINT64, MTP_TYPE_AINT128,
                           MTP_TYPE_ASTR,      MTP_TYPE_STR};
constexpr uint32_t kTypeCount = sizeof(kTypes) / sizeof(kTypes[0]);

// A vector never gets room beyond what the bytes left could fill (or its
// starting room).
template <typename T>
void check_room(const vector_t<T>* v, uint64_t left) {
  // With 40 bytes left, a vector of uint32_t may have room for 10 elements; with 12 bytes left the
  // data holds only 3, but a capacity up to 8 still passes.
  check(v->capacity <= 8 || v->capacity <= left / sizeof(T), "room reserved beyond the data");
}

// The bytes left are counted before the read, because the read moves the position. The room is
// checked even when the read failed, since a count that is too large could reserve memory first
// and fail afterwards.
template <typename T, typename F>
bool run_vector(const mtpbuffer_t* b, uint64_t* p, F read) {
  vector_t<T> v;
  uint64_t left = mtpbuffer_remaining(b, *p);
  bool ok = read(b, p, &v);
  check_room(&v, left);
  vector_free(&v);
  return ok;
}

// A value that read is written and read again; what comes back must be the
// same value (texts within what one string can carry).
void round_trip(const mtpvalue_t* value) {
  mtpbuffer_t out;
  uint64_t w = 0;
  bool written = mtpvalue_write(value, &out, &w);
  bool writable = mtp_datatype_is_integer(value->type) || value->type == MTP_TYPE_STR;
  // The equality works both ways: integers and texts must be written, and a value of another type,
  // such as an array, must be refused.
  check(written == writable, "write of a readable scalar or text");
  if (written) {
    check(out.length == mtpvalue_size(value), "wire size");
    mtpvalue_t again;
    mtpvalue_init(&again, value->type);
    uint64_t r = 0;
    check(mtpvalue_read(&again, &out, &r), "reading back a written value");
    check(r == out.length, "read back to the end");
    // A text above the limit is exempt from the comparison only; its wire size and the read back
    // to the end are still checked.
    if (value->type != MTP_TYPE_STR || value->text.length <= kMtpStringMaxUnits)
      check(!mtpvalue_differs(value, &again), "value changed on the way");
    mtpvalue_free(&again);
  }
  mtpbuffer_free(&out);
}

// Takes a u16 type selector from the data, then the value. With items set, a u16 count comes next
// and the elements are read by that count; otherwise mtpvalue_read gets the position right after
// the selector.
bool run_value(const mtpbuffer_t* b, uint64_t* p, bool items) {
  uint16_t selector;
  if (!mtpbuffer_read_u16(b, p, &selector)) return false;
  uint32_t type = kTypes[selector % kTypeCount];
  mtpvalue_t value;
  mtpvalue_init(&value, type);
  bool ok;
  if (items) {
    uint16_t count;
    ok = mtpbuffer_read_u16(b, p, &count) && mtpvalue_read_items(&value, b, p, count);
  } else {
    ok = mtpvalue_read(&value, b, p);
  }
  if (ok) {
    uint64_t n = mtpvalue_count(&value);
    // The cap of 64 bounds the work on long lists, as each element taken out is also searched for
    // in the whole value.
    for (uint64_t i = 0; i < n && i < 64; ++i) {
      (void)mtpvalue_item_u32(&value, i);
      mtpvalue_t one;
      // With duplicates the index found may differ from i, so the check only asks that the element
      // is found.
      if (mtpvalue_item(&one, &value, i)) check(mtpvalue_find(&value, &one) >= 0, "an element is found in its list");
      mtpvalue_free(&one);
    }
    (void)mtpvalue_get_u32(&value);
    if (log_begin(LOG_LEVEL_INFO, LOG_CAT_CAMERA)) {
      mtpvalue_print(&value);
      log_end();
    }
    round_trip(&value);
    mtpvalue_t copy;
    check(mtpvalue_copy(&copy, &value), "copy");
    bool comparable = mtp_datatype_is_integer(type) || mtp_datatype_is_integer_array(type) ||
                      type == MTP_TYPE_ASTR || type == MTP_TYPE_STR;
    // For the types outside comparable the demand is reversed: mtpvalue_differs must report a
    // difference even between a value and its own copy.
    check(mtpvalue_differs(&copy, &value) != comparable, "a copy equals its source");
    mtpvalue_free(&copy);
  }
  // Reached after a failed read too, so a partly read value must still be fit to free.
  mtpvalue_free(&value);
  return ok;
}

// Runs one reader and returns whether it succeeded; false ends the program. Opcode 24 gives 24 %
// 17 = 7, a u32 count followed by that many u8 items.
bool step(const mtpbuffer_t* b, uint64_t* p, uint8_t op) {
  switch (op % 17) {
    case 0: { uint16_t v; return mtpbuffer_read_u16(b, p, &v); }
    case 1: { uint32_t v; return mtpbuffer_read_u32(b, p, &v); }
    case 2: { uint64_t v; return mtpbuffer_read_u64(b, p, &v); }
    case 3: return run_vector<uint8_t>(b, p, mtpbuffer_read_u8_array);
    case 4: return run_vector<uint16_t>(b, p, mtpbuffer_read_u16_array);
    case 5: return run_vector<uint32_t>(b, p, mtpbuffer_read_u32_array);
    case 6: return run_vector<uint64_t>(b, p, mtpbuffer_read_u64_array);
    case 7:
    case 8:
    case 9:
    case 10: {
      uint32_t count;
      // The count comes straight from the data and may be as large as 32 bits allow. run_vector
      // measures the bytes left after it, so the count itself adds nothing to the room permitted.
      if (!mtpbuffer_read_u32(b, p, &count)) return false;
      switch (op % 17) {
        case 7: return run_vector<uint8_t>(b, p, [count](const mtpbuffer_t* x, uint64_t* y, vector_t<uint8_t>* v) { return mtpbuffer_read_u8_items(x, y, v, count); });
        case 8: return run_vector<uint16_t>(b, p, [count](const mtpbuffer_t* x, uint64_t* y, vector_t<uint16_t>* v) { return mtpbuffer_read_u16_items(x, y, v, count); });
        case 9: return run_vector<uint32_t>(b, p, [count](const mtpbuffer_t* x, uint64_t* y, vector_t<uint32_t>* v) { return mtpbuffer_read_u32_items(x, y, v, count); });
        default: return run_vector<uint64_t>(b, p, [count](const mtpbuffer_t* x, uint64_t* y, vector_t<uint64_t>* v) { return mtpbuffer_read_u64_items(x, y, v, count); });
      }
    }
    case 11: {
      string_t s;
      string_init(&s);
      bool ok = mtpbuffer_read_string(b, p, &s);
      for (uint64_t i = 0; ok && i < s.length; ++i) check(s.text[i] >= 0x20 && s.text[i] <= 0x7E, "printable ASCII only");
      string_free(&s);
      return ok;
    }
    case 12:
    case 13: {
      stringlist_t list;
      stringlist_init(&list);
      bool ok;
      // Opcode 12 leaves the number of strings to the reader, while 13 reads a u32 count first and
      // hands it over. The list is freed on either path, also after a failure.
      if (op % 17 == 12) {
        ok = mtpbuffer_read_strings(b, p, &list);
      } else {
        uint32_t count;
        ok = mtpbuffer_read_u32(b, p, &count) && mtpbuffer_read_strings_items(b, p, &list, count);
      }
      stringlist_free(&list);
      return ok;
    }
    case 14: {
      date_t d;
      bool ok = mtpbuffer_read_date(b, p, &d);
      // A failed read must still leave a timestamp of 0, so that a caller who ignores the result
      // sees no date.
      check(ok || d.timestamp == 0, "a failed date reads as none");
      return ok;
    }
    case 15: return run_value(b, p, false);
    // Only 16 is left here, as op % 17 cannot be larger.
    default: return run_value(b, p, true);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  open_quiet_log();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mtpbuffer_t b;
  // The buffer borrows the fuzzer's bytes. Const is cast away only to fill the field, and step
  // receives the buffer as const.
  b.data = const_cast<uint8_t*>(data);
  b.length = size;
  b.capacity = size;
  b.owned = 0;
  uint64_t p = 0;
  uint8_t op;
  // Each turn uses up at least the opcode byte, so the loop ends even if a reader succeeds without
  // moving. With three bytes of which the first is 0, the opcode moves p to 1, the u16 read moves
  // it to 3 and the next opcode read fails.
  while (mtpbuffer_read_u8(&b, &p, &op)) {
    uint64_t before = p;
    bool ok = step(&b, &p, op);
    // Both position checks come before the break, so they hold for failed reads as well.
    check(p <= b.length, "position past the end");
    check(p >= before, "position moved back");
    if (!ok) break;
  }
  return 0;
}
