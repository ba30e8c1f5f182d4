/*
 * Builds, reads, checks and prints messages made of a header followed by a chain of typed field
 * records, all in one contiguous block. While writing, msg_begin places a header in the builder's
 * growing buffer, msg_add_field links records behind it and msg_end fills in the size; a nested
 * message is simply the value of a record in its parent. Links are relative byte offsets, so a
 * finished message can be copied anywhere and walked again with msg_next_field. msgdata_get_value
 * turns a record into a typed value but does not compare it with the end of the message, so
 * foreign bytes have to pass msg_validate_container first. The functions share no state beyond the
 * atomic kind-name lookup used for printing.
 */
#include "vekt/msg/msg.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "vekt/core/heap.h"
#include "vekt/core/log.h"
#include "vekt/core/string.h"

namespace vekt {

// Values are written in native order and the wire order is little-endian.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "msg_t needs a little-endian host");

namespace {

// Headers, records and values are copied out: a received message may start
// at any byte, and unaligned loads through typed pointers are undefined.
template <typename T>
T load(const void* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// Counterpart of load for a header or record that was copied out, changed and has to go back to a
// possibly unaligned address.
template <typename T>
void store(void* at, const T& value) {
  std::memcpy(at, &value, sizeof value);
}

const uint8_t* bytes_of(const void* at) { return static_cast<const uint8_t*>(at); }

// Both the detection and the stripping below rely on this test, so a further field id that must
// not leave the process has to be added here.
bool is_inprocess_field(msgfield_t id) { return id == msgfield_t::FunctionPtr || id == msgfield_t::MemoryPtr; }

// True when the record's value lies inside the message's num_bytes.
bool value_inside(const msg_t* msg, const msgdata_t* data) {
  // The sum is taken in 64 bits: base_offset and num_bytes are 32-bit values from the message, and
  // two large ones would wrap in 32 bits and appear to fit. `data` must be a record of `msg`, or
  // the distance between them means nothing.
  msg_t header = msg_header(msg);
  msgdata_t record = msgdata_header(data);
  uint64_t at = (uint64_t)(bytes_of(data) - bytes_of(msg));
  return at + record.base_offset + record.num_bytes <= header.num_bytes;
}

// Null until a lookup is installed; printing then names every kind "Unknown". The acquire load
// pairs with the release store in msg_set_kind_name_lookup, so what the installing thread prepared
// beforehand is visible to the lookup.
std::atomic<msg_kind_name_fn> g_kind_lookup{nullptr};

// print_msg passes the result's text to %s, so an installed lookup has to return NUL-terminated
// names.
strview_t kind_name_of(int32_t client_id) {
  msg_kind_name_fn lookup = g_kind_lookup.load(std::memory_order_acquire);
  return lookup ? lookup(client_id) : strview_make("Unknown");
}

// N counts the terminating NUL, which the view leaves out: "Event" has N = 6 and gives length 5.
// The NUL still follows the text, so it can be printed with %s.
template <uint64_t N>
constexpr strview_t literal(const char (&text)[N]) {
  return strview_t{text, N - 1};
}

// Constant-initialised, so other modules' static initialisers may print.
constexpr strview_t kTypeNames[] = {literal("Unknown"), literal("Request"), literal("Response"), literal("Event")};

// Reserves the record first, then copies into it. `bytes` must not point into this builder's
// buffer, because growing the buffer frees the old block before the copy is made. A size of 0
// skips the copy, so `bytes` may be null then.
bool add_bytes(msgbuilder_t* builder, msgfield_t id, const void* bytes, uint32_t size, uint32_t alignment) {
  int32_t record = msg_add_field(builder, id, size, alignment);
  if (record < 0) return false;
  if (size) std::memcpy(msgbuilder_value(builder, record), bytes, size);
  return true;
}

}  // namespace

// Overwrites without freeing: a value whose string list is in use goes through msgvalue_free
// first.
void msgvalue_init(msgvalue_t* value) { *value = msgvalue_t{}; }

void msgvalue_free(msgvalue_t* value) { stringlist_free(&value->strings); }

// For a new or freed builder; a buffer it still holds would be lost, since the pointer is
// overwritten and not released.
void msgbuilder_init(msgbuilder_t* builder) { *builder = msgbuilder_t{}; }

// Keeps the buffer and its capacity for the next message. Messages returned by msg_end lie in that
// buffer, so they are overwritten once building starts again. With `used` back at 0, msg_begin
// starts an outermost message instead of a nested one.
void msgbuilder_reset(msgbuilder_t* builder) {
  builder->used = 0;
  builder->open = 0;
  builder->last = 0;
}

// Leaves the builder as msgbuilder_init does, so it can be used again and will allocate a new
// buffer on demand.
void msgbuilder_free(msgbuilder_t* builder) {
  heap_free(builder->buffer, VEKT_HEAP_TAG);
  *builder = msgbuilder_t{};
}

// Reserves `n` bytes at the next multiple of `alignment` and returns their offset, or -1 with the
// builder unchanged. Offsets are returned because the buffer may move here: any pointer into it
// taken before the call may be dangling afterwards.
int32_t msgbuilder_alloc(msgbuilder_t* builder, uint32_t n, uint32_t alignment) {
  if (alignment == 0) alignment = 1;
  // Rounds up to the alignment, counted from the buffer's start: used 13 with alignment 4 gives
  // (13 + 3) / 4 * 4 = 16. The arithmetic is 64-bit so that it cannot overflow before the size
  // check below.
  int64_t offset = ((int64_t)builder->used + alignment - 1) / alignment * alignment;
  int64_t end = offset + n;
  // Equality grows too, so a zero-byte request on an empty builder still gets a buffer, and the
  // memset below never sees a null one.
  if (end >= builder->capacity) {
    // More than doubling keeps the number of copies low while fields are added. An empty builder
    // asked for 64 bytes gets 64 + 0 + 1024 = 1088; at that capacity, with 1000 bytes used, a
    // request for 100 more grows it to 100 + 2176 + 1024 = 3300.
    int64_t size = (int64_t)n + 2 * (int64_t)builder->capacity + 1024;
    // Offsets and capacity are stored as int32_t, so a larger buffer could not be addressed.
    if (size > INT32_MAX) {
      heap_report_failure((uint64_t)size);
      return -1;
    }
    uint8_t* block = static_cast<uint8_t*>(heap_alloc((uint64_t)size, 16, VEKT_HEAP_TAG));
    if (!block) return -1;
    if (builder->buffer) std::memcpy(block, builder->buffer, (size_t)builder->capacity);
    heap_free(builder->buffer, VEKT_HEAP_TAG);
    builder->buffer = block;
    builder->capacity = (int32_t)size;
  }
  // Alignment gaps are zeroed so that no stale heap bytes leave the process.
  std::memset(builder->buffer + builder->used, 0, (size_t)(offset - builder->used));
  builder->used = (int32_t)end;
  return (int32_t)offset;
}

// Appends a record and room for its value to the open message and returns the record's offset, or
// -1. The value bytes are left for the caller to fill. When the second allocation fails, nothing
// has been linked yet, so the chain built so far still holds.
int32_t msg_add_field(msgbuilder_t* builder, msgfield_t id, uint32_t size, uint32_t alignment) {
  if (builder->used == 0) return -1;  // no message begun: there is nothing to link into
  int32_t record = msgbuilder_alloc(builder, sizeof(msgdata_t), 4);
  if (record < 0) return -1;
  int32_t value = msgbuilder_alloc(builder, size, alignment);
  if (value < 0) return -1;
  // Formed after both allocations, since either one can move the buffer. The record sits at a
  // multiple of 4, which allows the direct writes here, unlike in received messages.
  msgdata_t* data = reinterpret_cast<msgdata_t*>(builder->buffer + record);
  data->num_bytes = size;
  data->id = id;
  data->next_offset = 0;
  // Measured from the record to its value, so it includes any alignment gap between them.
  data->base_offset = (uint32_t)(value - record);
  // A `last` of 0 means the open message has no record yet. That is unambiguous because offset 0
  // holds the outermost header. The first record is linked from the message header, later ones
  // from the record before them.
  if (builder->last != 0) {
    msgdata_t* previous = reinterpret_cast<msgdata_t*>(builder->buffer + builder->last);
    previous->next_offset = (uint32_t)(record - builder->last);
  } else {
    msg_t* open = reinterpret_cast<msg_t*>(builder->buffer + builder->open);
    open->data_offset = (uint32_t)(record - builder->open);
  }
  builder->last = record;
  return record;
}

// Opens the outermost message when the builder is empty, otherwise a message nested as the value
// of a new field `id` in the open one. Fields added from here on belong to the new message until
// msg_end.
bool msg_begin(msgbuilder_t* builder, msgfield_t id) {
  int32_t offset;
  int32_t enclosing = 0;
  int32_t carrier = 0;
  if (builder->used == 0) {
    offset = msgbuilder_alloc(builder, sizeof(msg_t), 4);
    if (offset < 0) return false;
  } else {
    enclosing = builder->open;
    // The record is given the size of a bare header for now; msg_end replaces it once the nested
    // message's full length is known.
    carrier = msg_add_field(builder, id, sizeof(msg_t), 4);
    if (carrier < 0) return false;
    offset = carrier + (int32_t)reinterpret_cast<msgdata_t*>(builder->buffer + carrier)->base_offset;
  }
  // While the message is open, src_id and dst_id serve as a stack: they hold the enclosing
  // message's offset and the carrying record, which msg_end needs to return to the parent. Real
  // ids written before msg_end would break that and be erased anyway.
  msg_t* msg = reinterpret_cast<msg_t*>(builder->buffer + offset);
  *msg = msg_t{VEKT_MSG_MARKER, 0, id, 0, 0, enclosing, carrier, 0, msg_type_t::Unknown, 0};
  builder->open = offset;
  builder->last = 0;
  return true;
}

// Closes the innermost open message and makes its parent current again. The returned pointer lies
// in the builder's buffer and lasts until that grows, is reset or is freed. After the outermost
// message `used` stays above 0, so msgbuilder_reset has to come before the next independent
// message.
msg_t* msg_end(msgbuilder_t* builder) {
  if (!builder->buffer || builder->used == 0) return nullptr;
  msg_t* msg = reinterpret_cast<msg_t*>(builder->buffer + builder->open);
  // Everything reserved since the header belongs to this message: opened at offset 80 with `used`
  // at 200, it is 120 bytes long, nested messages and gaps included.
  msg->num_bytes = (uint32_t)(builder->used - builder->open);
  // Read back before the two ids are cleared. `last` becomes the carrying record, so the parent's
  // next field is linked behind the nested message.
  builder->open = msg->src_id;
  builder->last = msg->dst_id;
  msg->src_id = 0;
  msg->dst_id = 0;
  // Brings the carrying record up to the nested message's final size; validate rejects a record
  // whose size differs from its child's. An outermost message has no carrier and leaves `last` at
  // 0.
  if (builder->last != 0) reinterpret_cast<msgdata_t*>(builder->buffer + builder->last)->num_bytes = msg->num_bytes;
  return msg;
}

bool msg_add_bool(msgbuilder_t* builder, msgfield_t id, bool value) {
  // Written as one explicit byte, 0 or 1, whatever size and representation bool has on the host.
  uint8_t byte = value ? 1 : 0;
  return add_bytes(builder, id, &byte, 1, 1);
}

bool msg_add_int32(msgbuilder_t* builder, msgfield_t id, int32_t value) {
  return add_bytes(builder, id, &value, 4, 4);
}

bool msg_add_uint32(msgbuilder_t* builder, msgfield_t id, uint32_t value) {
  return add_bytes(builder, id, &value, 4, 4);
}

bool msg_add_int64(msgbuilder_t* builder, msgfield_t id, int64_t value) {
  return add_bytes(builder, id, &value, 8, 8);
}

bool msg_add_uint64(msgbuilder_t* builder, msgfield_t id, uint64_t value) {
  return add_bytes(builder, id, &value, 8, 8);
}

bool msg_add_float(msgbuilder_t* builder, msgfield_t id, float value) { return add_bytes(builder, id, &value, 4, 4); }

// Stores the text with a terminating NUL that counts towards the record's size: "abc" takes 4
// bytes. As in add_bytes, the text must not lie in this builder's buffer.
bool msg_add_string(msgbuilder_t* builder, msgfield_t id, strview_t text) {
  // Leaves room for the NUL, so that length + 1 still fits the 32-bit size and the builder's
  // int32_t offsets.
  if (text.length >= INT32_MAX) {
    heap_report_failure(text.length + 1);
    return false;
  }
  int32_t record = msg_add_field(builder, id, (uint32_t)text.length + 1, 1);
  if (record < 0) return false;
  char* value = static_cast<char*>(msgbuilder_value(builder, record));
  std::memcpy(value, text.text, text.length);
  value[text.length] = 0;
  return true;
}

// Packs the items back to back, a NUL after each: "a" and "bc" take 2 + 3 = 5 bytes. An empty list
// becomes a zero-byte value and an empty item a single NUL. An item with a NUL inside would be
// read back as two.
bool msg_add_string_list(msgbuilder_t* builder, msgfield_t id, const stringlist_t* list) {
  // Items, not the storage: a split list keeps its delimiters' NULs between items.
  uint64_t total = 0;
  for (uint64_t i = 0; i < list->items.count; ++i) total += list->items.data[i].length + 1;
  if (total >= INT32_MAX) {
    heap_report_failure(total);
    return false;
  }
  int32_t record = msg_add_field(builder, id, (uint32_t)total, 1);
  if (record < 0) return false;
  char* at = static_cast<char*>(msgbuilder_value(builder, record));
  for (uint64_t i = 0; i < list->items.count; ++i) {
    const strview_t& item = list->items.data[i];
    std::memcpy(at, item.text, item.length);
    at[item.length] = 0;
    at += item.length + 1;
  }
  return true;
}

bool msg_add_raw(msgbuilder_t* builder, msgfield_t id, const void* bytes, uint32_t size, uint32_t alignment) {
  return add_bytes(builder, id, bytes, size, alignment);
}

// Steps from `after`, or from the header when it is null, to the next record; null ends the walk.
// It ensures that the record itself fits in the message, not its value, which is why callers on
// unchecked messages add value_inside.
const msgdata_t* msg_next_field(const msg_t* msg, const msgdata_t* after) {
  if (!msg) return nullptr;
  msg_t header = msg_header(msg);
  uint64_t at;
  if (!after) {
    if (header.data_offset == 0) return nullptr;
    at = header.data_offset;
  } else {
    msgdata_t record = msgdata_header(after);
    // Each step thus moves forward by at least one record, so a walk over damaged bytes still
    // comes to an end.
    if (record.next_offset < sizeof(msgdata_t)) return nullptr;  // 0 ends the chain; less would not move on
    at = (uint64_t)(bytes_of(after) - bytes_of(msg)) + record.next_offset;
  }
  if (at < sizeof(msg_t) || at + sizeof(msgdata_t) > header.num_bytes) return nullptr;
  return reinterpret_cast<const msgdata_t*>(bytes_of(msg) + at);
}

// Passing the previous hit as `after` resumes behind it, so fields that repeat an id can be
// visited in turn.
const msgdata_t* msg_find_field(const msg_t* msg, msgfield_t id, const msgdata_t* after) {
  for (const msgdata_t* data = msg_next_field(msg, after); data; data = msg_next_field(msg, data))
    if (msgdata_header(data).id == id) return data;
  return nullptr;
}

// Replaces the list's contents. For the 5 bytes "a", NUL, "bc", NUL the loop finds length 1 at
// offset 0, length 2 at offset 2 and stops at 5. On a missing final NUL it returns false with the
// earlier items already in the list.
bool msgdata_get_string_list(const msgdata_t* data, stringlist_t* list) {
  msgdata_t record = msgdata_header(data);
  if (msgfield_type(record.id) != msgdata_type_t::StringList) return false;
  stringlist_clear(list);
  const char* value = reinterpret_cast<const char*>(bytes_of(data) + record.base_offset);
  uint64_t at = 0;
  while (at < record.num_bytes) {
    const void* nul = std::memchr(value + at, 0, record.num_bytes - at);
    if (!nul) return false;
    uint64_t length = (uint64_t)(static_cast<const char*>(nul) - (value + at));
    if (!stringlist_append(list, strview_t{value + at, length})) return false;
    at += length + 1;
  }
  return true;
}

// Strings, raw bytes and nested messages come back as pointers into the message, so they last no
// longer than it does. The type is set even when the result is false. The caller must know that
// the value lies inside the message.
bool msgdata_get_value(const msgdata_t* data, msgvalue_t* value) {
  msgdata_t record = msgdata_header(data);
  msgdata_type_t type = msgfield_type(record.id);
  value->type = type;
  const uint8_t* at = bytes_of(data) + record.base_offset;
  uint32_t width = msgdata_type_width(type);
  // A width of 0 marks types of variable length, whose sizes are checked in their own cases.
  if (width && record.num_bytes != width) return false;
  switch (type) {
    case msgdata_type_t::Bool: value->b = *at != 0; return true;
    case msgdata_type_t::Int32: value->i32 = load<int32_t>(at); return true;
    case msgdata_type_t::Uint32: value->u32 = load<uint32_t>(at); return true;
    case msgdata_type_t::Int64: value->i64 = load<int64_t>(at); return true;
    case msgdata_type_t::Uint64: value->u64 = load<uint64_t>(at); return true;
    case msgdata_type_t::Float: value->f = load<float>(at); return true;
    case msgdata_type_t::String:
      if (record.num_bytes == 0 || at[record.num_bytes - 1] != 0) return false;
      value->string = strview_t{reinterpret_cast<const char*>(at), record.num_bytes - 1u};
      return true;
    case msgdata_type_t::StringList: return msgdata_get_string_list(data, &value->strings);
    case msgdata_type_t::Raw:
      value->raw = at;
      value->raw_bytes = record.num_bytes;
      return true;
    case msgdata_type_t::Msg: {
      if (record.num_bytes < sizeof(msg_t)) return false;
      msg_t child = msg_header(reinterpret_cast<const msg_t*>(at));
      // A child smaller than its record is accepted here; validate is stricter and demands equal
      // sizes.
      if (child.marker != VEKT_MSG_MARKER || child.num_bytes > record.num_bytes) return false;
      value->msg = reinterpret_cast<const msg_t*>(at);
      return true;
    }
    default: return false;
  }
}

// Accepts a null record, which lets msg_find_value pass on a failed search directly. On a type
// mismatch it returns false although `value` has been filled.
bool msgdata_get_typed_value(const msgdata_t* data, msgdata_type_t type, msgvalue_t* value) {
  return data && msgdata_get_value(data, value) && value->type == type;
}

bool msg_find_value(const msg_t* msg, msgfield_t id, msgdata_type_t type, msgvalue_t* value) {
  return msgdata_get_typed_value(msg_find_field(msg, id, nullptr), type, value);
}

namespace {

// Checks a message and, recursively, its children against the container from `start` to `end`.
// Each size or offset is tested before anything is read through it, so the order of the checks
// matters.
bool validate(const msg_t* msg, const void* start, const void* end, int depth) {
  const uintptr_t base = (uintptr_t)start;
  const uintptr_t limit = (uintptr_t)end;
  const uintptr_t msg_base = (uintptr_t)msg;
  uintptr_t msg_end = 0;
  uintptr_t data_base = 0;
  uintptr_t data_end = 0;
  // Bytes come from outside: both lines take the outside road, and name
  // offsets into the container ("none" where none was reached), never
  // addresses of this process.
  char offsets[5][24];
  // Each position has its own buffer because all five texts are used in a single log call.
  // Positions before the container come out negative, and 24 bytes hold any 64-bit number with its
  // sign and NUL.
  auto at = [&](int i, uintptr_t p) -> const char* {
    if (!p) return "none";
    std::snprintf(offsets[i], sizeof offsets[i], "%lld", (long long)(p - base));
    return offsets[i];
  };
  auto fail = [&](const char* check) {
    log_print(LOG_LEVEL_ERROR | LOG_OUTSIDE, LOG_CAT_MESSAGE, "Failed msg validation: %s", check);
    log_print(LOG_LEVEL_WARNING | LOG_OUTSIDE, LOG_CAT_MESSAGE,
              "Malformed msg detected: container(0 - %s), msg(%s - %s) data(%s - %s)", at(0, limit), at(1, msg_base),
              at(2, msg_end), at(3, data_base), at(4, data_end));
    return false;
  };

  if (msg_base < base) return fail("msg_base >= base");
  // The first half keeps the subtraction in the second from wrapping below zero.
  if (msg_base > limit || limit - msg_base < sizeof(msg_t)) return fail("msg_base + sizeof(msg_t) <= end");
  msg_t header = msg_header(msg);
  if (header.marker != VEKT_MSG_MARKER) return fail("msg->marker == VEKT_MSG_MARKER");
  msg_end = msg_base + header.num_bytes;
  if (msg_end > limit) return fail("msg_end <= end");
  // A size below the header would let a reader take the header's own bytes as the next message.
  if (header.num_bytes < sizeof(msg_t)) return fail("msg->num_bytes >= sizeof(msg_t)");
  if (header.data_offset == 0) return true;
  if (header.data_offset < sizeof(msg_t)) return fail("msg->data_offset >= sizeof(msg_t)");
  if ((uint64_t)header.data_offset + sizeof(msgdata_t) > header.num_bytes)
    return fail("msg->data_offset + sizeof(msgdata_t) <= msg->num_bytes");

  data_base = msg_base + header.data_offset;
  for (;;) {
    // Cleared for each record, so a failure before its end is computed is logged as "none" and not
    // with the previous record's end.
    data_end = 0;
    if (data_base + sizeof(msgdata_t) > msg_end) return fail("data_base + sizeof(msgdata_t) <= msg_end");
    const msgdata_t* data = reinterpret_cast<const msgdata_t*>(data_base);
    msgdata_t record = msgdata_header(data);
    if (record.base_offset < sizeof(msgdata_t)) return fail("data->base_offset >= sizeof(msgdata_t)");
    data_end = data_base + record.base_offset + record.num_bytes;
    // Must come before the string checks below, which read the value's last byte.
    if (data_end > msg_end) return fail("data_end <= msg_end");

    msgdata_type_t type = msgfield_type(record.id);
    const uint8_t* value = reinterpret_cast<const uint8_t*>(data_base + record.base_offset);
    uint32_t width = msgdata_type_width(type);
    // Readers trust these, so a value cannot make them read past its record.
    if (width && record.num_bytes != width) return fail("data->num_bytes == msgdata_type_width(type)");
    if (type == msgdata_type_t::String && (record.num_bytes == 0 || value[record.num_bytes - 1] != 0))
      return fail("data->num_bytes > 0 && value[data->num_bytes - 1] == 0");
    if (type == msgdata_type_t::StringList && record.num_bytes != 0 && value[record.num_bytes - 1] != 0)
      return fail("data->num_bytes == 0 || value[data->num_bytes - 1] == 0");
    if (type == msgdata_type_t::Msg) {
      // The outermost message has depth 0, so MSG_MAX_DEPTH levels may be nested beneath it. This
      // bounds the recursion on hostile or damaged input.
      if (depth >= MSG_MAX_DEPTH) return fail("depth < MSG_MAX_DEPTH");
      msgvalue_t child;
      if (!msgdata_get_value(data, &child)) return fail("msgdata_get(data, child)");
      if (msg_header(child.msg).num_bytes != record.num_bytes) return fail("data->num_bytes == child->num_bytes");
      // The child must lie within this message, not just within the outer container. A failure in
      // a child is logged again by every enclosing level, innermost first, with offsets counted
      // from that level's own container.
      if (!validate(child.msg, msg, (const void*)msg_end, depth + 1))
        return fail("msg_validate_container(child, msg_base, msg_end)");
    }
    if (record.next_offset == 0) return true;
    // The next record may not overlap this value: with base_offset 32 and num_bytes 4, a
    // next_offset of 35 fails and 36 passes. It also makes the loop advance on every pass until it
    // ends or meets msg_end.
    if ((uint64_t)record.next_offset < (uint64_t)record.base_offset + record.num_bytes)
      return fail("data->next_offset >= data->base_offset + data->num_bytes");
    data_base += record.next_offset;
  }
}

// Stops at the first hit. Children that are too deep, or whose value leaves the message, are
// skipped without being searched.
bool has_inprocess(const msg_t* msg, int depth) {
  for (const msgdata_t* data = msg_next_field(msg, nullptr); data; data = msg_next_field(msg, data)) {
    msgfield_t id = msgdata_header(data).id;
    if (is_inprocess_field(id)) return true;
    if (msgfield_type(id) != msgdata_type_t::Msg || depth >= MSG_MAX_DEPTH || !value_inside(msg, data)) continue;
    msgvalue_t child;
    if (msgdata_get_value(data, &child) && has_inprocess(child.msg, depth + 1)) return true;
  }
  return false;
}

// Takes the records out of the chain in place and returns how many, nested ones included. Only
// links change: sizes and the positions of the remaining records stay as they were, so no parent
// needs adjusting.
uint32_t strip_inprocess(msg_t* msg, int depth) {
  uint32_t removed = 0;
  msgdata_t* previous = nullptr;
  msgdata_t* data = const_cast<msgdata_t*>(msg_next_field(msg, nullptr));
  while (data) {
    msgdata_t* next = const_cast<msgdata_t*>(msg_next_field(msg, data));
    msgdata_t record = msgdata_header(data);
    if (is_inprocess_field(record.id)) {
      // Unlink: the link that reached this record now reaches its successor.
      uint32_t skip = next ? record.next_offset : 0;
      if (previous) {
        msgdata_t before = msgdata_header(previous);
        // Links are relative, so the two distances add up: a record at 100 linking 40 ahead to one
        // at 140, which links 24 ahead, afterwards links 64 ahead to 164. Reading the link afresh
        // lets several neighbouring removals accumulate. A skip of 0 makes this record the last.
        before.next_offset = skip ? before.next_offset + skip : 0;
        store(previous, before);
      } else {
        msg_t header = msg_header(msg);
        header.data_offset = skip ? header.data_offset + skip : 0;
        store(msg, header);
      }
      ++removed;
    } else {
      if (msgfield_type(record.id) == msgdata_type_t::Msg && depth < MSG_MAX_DEPTH && value_inside(msg, data)) {
        msgvalue_t child;
        if (msgdata_get_value(data, &child)) removed += strip_inprocess(const_cast<msg_t*>(child.msg), depth + 1);
      }
      // Only records that stay become `previous`; a removed one must not receive later links.
      previous = data;
    }
    data = next;
  }
  return removed;
}

void print_float(float value) {
  char digits[64];
  string_fixed(digits, sizeof digits, value, 6);
  log_format("%s\n", digits);
}

void print_msg(const msg_t* msg, int indent, int depth) {
  // Keeps the padding within pad's 16 spaces plus NUL; deeper levels print at the same indent.
  if (indent < 0) indent = 0;
  if (indent > 16) indent = 16;
  char pad[17];
  std::memset(pad, ' ', (size_t)indent);
  pad[indent] = 0;

  msg_t header = msg_header(msg);
  log_format("%snum_bytes: %d\n", pad, (int)header.num_bytes);
  log_format("%sfield:     %s\n", pad, msgfield_name(header.id).text);
  log_format("%sref_num:   %d\n", pad, (int)header.ref_num);
  log_format("%ssrc_id:    %d - %s %s\n", pad, header.src_id, kind_name_of(header.src_id).text,
             msgclient_role_name(header.src_id).text);
  log_format("%sdst_id:    %d - %s %s\n", pad, header.dst_id, kind_name_of(header.dst_id).text,
             msgclient_role_name(header.dst_id).text);
  log_format("%sflags:     0x%08x\n", pad, (unsigned)header.flags);
  log_format("%stype:      %s\n", pad, msg_type_name(header.type).text);

  int count = 0;
  // One value serves all fields, so a string list's storage is reused between them and released
  // once after the loop.
  msgvalue_t value;
  for (const msgdata_t* data = msg_next_field(msg, nullptr); data; data = msg_next_field(msg, data), ++count) {
    log_format("%sfield %d: %s = ", pad, count, msgfield_name(msgdata_header(data).id).text);
    if (!value_inside(msg, data) || !msgdata_get_value(data, &value)) {
      log_write("unknown\n");
      continue;
    }
    switch (value.type) {
      case msgdata_type_t::Bool: log_format("%s\n", value.b ? "true" : "false"); break;
      case msgdata_type_t::Int32: log_format("%d\n", value.i32); break;
      case msgdata_type_t::Uint32: log_format("%u\n", value.u32); break;
      case msgdata_type_t::Int64: log_format("%lld\n", (long long)value.i64); break;
      case msgdata_type_t::Uint64: log_format("%llu\n", (unsigned long long)value.u64); break;
      case msgdata_type_t::Float: print_float(value.f); break;
      case msgdata_type_t::String: log_format("'%s'\n", value.string.text); break;
      case msgdata_type_t::StringList:
        for (uint64_t i = 0; i < value.strings.items.count; ++i) log_format("'%s',", value.strings.items.data[i].text);
        log_write("\n");
        break;
      case msgdata_type_t::Raw:
        log_format("%u bytes\n", value.raw_bytes);
        // Caps the dump at 128 bytes; the line before still gives the full size.
        log_hexdump(value.raw, value.raw_bytes < 128 ? value.raw_bytes : 128);
        break;
      case msgdata_type_t::Msg:
        if (depth >= MSG_MAX_DEPTH) {
          log_write("unknown\n");
          break;
        }
        log_write("\n");
        print_msg(value.msg, indent + 2, depth + 1);
        break;
      default: log_write("unknown\n"); break;
    }
  }
  msgvalue_free(&value);
}

}  // namespace

bool msg_validate_container(const msg_t* msg, const void* start, const void* end) {
  return validate(msg, start, end, 0);
}

bool msg_has_inprocess_fields(const msg_t* msg) { return msg && has_inprocess(msg, 0); }

uint32_t msg_strip_inprocess_fields(msg_t* msg) { return msg ? strip_inprocess(msg, 0) : 0; }

void msg_print(const msg_t* msg) {
  if (msg) msg_print_indented(msg, 0);
}

void msg_print_indented(const msg_t* msg, int indent) {
  if (msg) print_msg(msg, indent, 0);
}

// Null is accepted and brings back "Unknown" for every kind.
void msg_set_kind_name_lookup(msg_kind_name_fn lookup) { g_kind_lookup.store(lookup, std::memory_order_release); }

// Negative ids are unknown, 1 and 2 are events, 3 to 5 servers; everything else is a client, 0
// included.
strview_t msgclient_role_name(int32_t client_id) {
  if (client_id < 0) return strview_make("Unknown");
  if (client_id == 1 || client_id == 2) return strview_make("EVENT");
  if (client_id >= 3 && client_id <= 5) return strview_make("SERVER");
  return strview_make("CLIENT");
}

strview_t msg_type_name(msg_type_t type) {
  // The type may come from a received message and hold any value, so codes from 4 up fall back to
  // "Unknown". A new type needs both a name in kTypeNames, at its own code, and a higher bound
  // here.
  uint8_t code = (uint8_t)type;
  return code < 4 ? kTypeNames[code] : kTypeNames[0];
}

}  // namespace vekt
