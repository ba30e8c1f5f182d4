#pragma once
// msg_t: the message that crosses threads and leaves the process. One flat
// block, a 32-byte header followed by field records and their values; every
// link is an offset from the record that holds it, so a message can be
// copied, sent, received into any buffer and nested whole inside another
// without fixing up. Numbers are little-endian.
//
// A received message may sit at any address (framed streams pack messages
// back to back), so this module reads headers, records and values by copy.
// Anything that arrives from outside goes through msg_validate_container
// before it is read; a message that passes can be walked, printed and
// converted without reading past its end.

#include <cstdint>
#include <cstring>

#include "vekt/core/stringlist.h"
#include "vekt/core/strview.h"
#include "vekt/msg/msgids.h"

namespace vekt {

// The four ASCII bytes "vekt" in this order, read as a little-endian u32.
constexpr uint32_t VEKT_MSG_MARKER = 0x746B6576u;

enum class msg_type_t : uint8_t { Unknown = 0, Request = 1, Response = 2, Event = 3 };

// Header flag bit 0: not written to the log when framed, sent over the node
// network or published on the external API.
constexpr uint16_t MSG_FLAG_QUIET = 1;

// Deepest nesting that validation accepts (the outermost message is depth 0).
constexpr int MSG_MAX_DEPTH = 16;

struct msg_t {
  uint32_t marker;       // VEKT_MSG_MARKER
  uint32_t num_bytes;    // the whole message, header, records and values
  msgfield_t id;         // what the message is
  uint32_t data_offset;  // first record from the message start; 0 without fields, else >= 32
  uint32_t ref_num;      // a client's request number, copied into the response
  int32_t src_id;        // sender's client id; while nested and open: enclosing message offset
  int32_t dst_id;        // receiver's client id, 0 every client; while open: carrying record offset
  uint16_t flags;        // MSG_FLAG_QUIET; other bits unused
  msg_type_t type;
  uint8_t spare;
};
static_assert(sizeof(msg_t) == 32, "msg_t header layout");

// A copy of the header. Messages from a framer or a socket may sit at any
// byte; read their header through this rather than through the pointer.
inline msg_t msg_header(const msg_t* msg) {
  msg_t header;
  std::memcpy(&header, msg, sizeof header);
  return header;
}

// One field record. Records and values follow one another in the order they
// were added; each value starts at a multiple of its alignment counted from
// the outermost message's start, records at a multiple of 4.
struct msgdata_t {
  uint32_t num_bytes;    // size of the value
  msgfield_t id;         // also gives the value's type
  uint32_t next_offset;  // next record from this record; 0 for the last
  uint32_t base_offset;  // the value from this record; >= 16
};
static_assert(sizeof(msgdata_t) == 16, "msgdata_t record layout");

// A copy of a record, for the same reason as msg_header.
inline msgdata_t msgdata_header(const msgdata_t* data) {
  msgdata_t record;
  std::memcpy(&record, data, sizeof record);
  return record;
}

// A value read out of a record. Only the member of `type` is meaningful;
// string, raw and msg point into the message and live as long as it does.
// The string list holds copies: release it with msgvalue_free.
struct msgvalue_t {
  msgdata_type_t type = msgdata_type_t::Invalid;
  bool b = false;
  int32_t i32 = 0;
  uint32_t u32 = 0;
  int64_t i64 = 0;
  uint64_t u64 = 0;
  float f = 0.0f;
  strview_t string;         // length num_bytes - 1, NUL-terminated
  stringlist_t strings;
  const void* raw = nullptr;
  uint32_t raw_bytes = 0;
  const msg_t* msg = nullptr;
};

void msgvalue_init(msgvalue_t* value);
void msgvalue_free(msgvalue_t* value);

// Builds messages in one growable block, one thread per builder.
struct msgbuilder_t {
  uint8_t* buffer = nullptr;  // 16-byte aligned; the outermost message starts at offset 0
  int32_t capacity = 0;       // size of the block
  int32_t used = 0;           // bytes used
  int32_t open = 0;           // offset of the innermost message being built
  int32_t last = 0;           // offset of the open message's last record; 0 while it has none
};

void msgbuilder_init(msgbuilder_t* builder);
// Empties the builder for the next message and keeps the block.
void msgbuilder_reset(msgbuilder_t* builder);
void msgbuilder_free(msgbuilder_t* builder);
// `n` bytes at the next multiple of `alignment`; the offset, or -1 after the
// allocation failure is logged. Growth copies the block, so addresses into
// it are stale after any call that allocates.
int32_t msgbuilder_alloc(msgbuilder_t* builder, uint32_t n, uint32_t alignment);

// Begins a message: the outermost one when the builder is empty, else one
// nested as a field `id` of the open message. False when allocation fails.
bool msg_begin(msgbuilder_t* builder, msgfield_t id);
// Ends the innermost open message (its num_bytes and its carrying record's
// size are set) and returns it; null when nothing was begun. The sender
// stamps ref_num, src_id, dst_id, flags and type of the outermost message.
msg_t* msg_end(msgbuilder_t* builder);

// Adds a record and room for its value to the open message; the record's
// offset in the buffer, or -1. Write the value at msgbuilder_value.
int32_t msg_add_field(msgbuilder_t* builder, msgfield_t id, uint32_t size, uint32_t alignment);
inline void* msgbuilder_value(msgbuilder_t* builder, int32_t record) {
  msgdata_t* data = reinterpret_cast<msgdata_t*>(builder->buffer + record);
  return builder->buffer + record + data->base_offset;
}

// Typed adders with the width and alignment of the type table; false when
// the field cannot be added (the message built so far stays).
bool msg_add_bool(msgbuilder_t* builder, msgfield_t id, bool value);
bool msg_add_int32(msgbuilder_t* builder, msgfield_t id, int32_t value);
bool msg_add_uint32(msgbuilder_t* builder, msgfield_t id, uint32_t value);
bool msg_add_int64(msgbuilder_t* builder, msgfield_t id, int64_t value);
bool msg_add_uint64(msgbuilder_t* builder, msgfield_t id, uint64_t value);
bool msg_add_float(msgbuilder_t* builder, msgfield_t id, float value);
bool msg_add_string(msgbuilder_t* builder, msgfield_t id, strview_t text);
bool msg_add_string_list(msgbuilder_t* builder, msgfield_t id, const stringlist_t* list);
bool msg_add_raw(msgbuilder_t* builder, msgfield_t id, const void* bytes, uint32_t size, uint32_t alignment);

// The first record with `id` after `after` (from the first record when
// after is null); null when the chain ends.
const msgdata_t* msg_find_field(const msg_t* msg, msgfield_t id, const msgdata_t* after);
// The record after `after` whatever its id (the first when after is null).
// The walk stops at a link that leaves the message or does not move forward.
const msgdata_t* msg_next_field(const msg_t* msg, const msgdata_t* after);

// Reads a record's value by its id's type. A fixed-width value must have
// exactly its width, a string its NUL inside the value, a nested message a
// header that fits; otherwise, and for Invalid ids, false.
bool msgdata_get_value(const msgdata_t* data, msgvalue_t* value);
// The record's value when it reads and has `type`; false for none.
bool msgdata_get_typed_value(const msgdata_t* data, msgdata_type_t type, msgvalue_t* value);
// The value of the first record with `id` when it has `type`.
bool msg_find_value(const msg_t* msg, msgfield_t id, msgdata_type_t type, msgvalue_t* value);
// Fills `list` with the texts of a string-list value (an empty text between
// two NULs is an item); false for any other type or a last text without NUL.
bool msgdata_get_string_list(const msgdata_t* data, stringlist_t* list);

// Checks that `msg` lies whole inside [start, end) and that its header, every
// record, every value and every nested message are consistent. The first
// failing check is logged (Error, Message) with the bounds (Warning).
bool msg_validate_container(const msg_t* msg, const void* start, const void* end);

// The raw fields that carry in-process addresses (FunctionPtr, MemoryPtr)
// mean nothing outside this process and must never be taken from outside.
// Both walk nested messages too and expect a validated message.
bool msg_has_inprocess_fields(const msg_t* msg);
// Unlinks every such record from its chain; returns how many were removed.
uint32_t msg_strip_inprocess_fields(msg_t* msg);

// Dumps a message into the log entry the caller has begun (log_begin);
// nothing for null. The indent is that many blanks, at most 16.
void msg_print(const msg_t* msg);
void msg_print_indented(const msg_t* msg, int indent);

// Printed messages name client ids by kind. The message distributor installs
// its lookup while it runs; without one every kind prints as "Unknown".
using msg_kind_name_fn = strview_t (*)(int32_t client_id);
void msg_set_kind_name_lookup(msg_kind_name_fn lookup);
// "Unknown" for a negative id, "EVENT" for 1 and 2, "SERVER" for 3 to 5,
// "CLIENT" for every other id.
strview_t msgclient_role_name(int32_t client_id);

strview_t msg_type_name(msg_type_t type);

}  // namespace vekt
