/*
 * Typed readers for the fields of a message. The scalar and string readers share one template that
 * finds the field, decodes it and checks its type twice, while raw bytes and nested messages have
 * readers of their own because they hand out a pointer. Except for the nested reader, which
 * returns null, they report failure as false and leave the outputs untouched, so a default set
 * beforehand survives.
 */
#include "vekt/weft/weftfields.h"

namespace vekt {

namespace {

// The field's value when it reads as `type`; `Member` picks it out.
template <typename T, typename Member>
bool read_as(const msg_t* message, msgfield_t id, msgdata_type_t type, Member member, T* out) {
  // The id carries its own type, so a reader called with an id of another type fails before any
  // search.
  if (!message || msgfield_type(id) != type) return false;
  const msgdata_t* field = msg_find_field(message, id, nullptr);
  msgvalue_t value;
  // The decoded value's type is checked as well, because the member read next is meaningful only
  // for that type.
  if (!field || !msgdata_get_value(field, &value) || value.type != type) return false;
  *out = value.*member;
  return true;
}

}  // namespace

// In each of these readers the type and the member pointer must match: the template checks the
// type but trusts the member it is given.
bool weft_field_string(const msg_t* message, msgfield_t id, strview_t* value) {
  return read_as(message, id, msgdata_type_t::String, &msgvalue_t::string, value);
}
bool weft_field_bool(const msg_t* message, msgfield_t id, bool* value) {
  return read_as(message, id, msgdata_type_t::Bool, &msgvalue_t::b, value);
}
bool weft_field_uint32(const msg_t* message, msgfield_t id, uint32_t* value) {
  return read_as(message, id, msgdata_type_t::Uint32, &msgvalue_t::u32, value);
}
bool weft_field_int32(const msg_t* message, msgfield_t id, int32_t* value) {
  return read_as(message, id, msgdata_type_t::Int32, &msgvalue_t::i32, value);
}
bool weft_field_int64(const msg_t* message, msgfield_t id, int64_t* value) {
  return read_as(message, id, msgdata_type_t::Int64, &msgvalue_t::i64, value);
}
bool weft_field_uint64(const msg_t* message, msgfield_t id, uint64_t* value) {
  return read_as(message, id, msgdata_type_t::Uint64, &msgvalue_t::u64, value);
}
bool weft_field_float(const msg_t* message, msgfield_t id, float* value) {
  return read_as(message, id, msgdata_type_t::Float, &msgvalue_t::f, value);
}

// Kept apart from the template because two members, pointer and size, are set together. The
// pointer is the decoded value's own; no buffer is allocated here for the caller to free.
bool weft_field_raw(const msg_t* message, msgfield_t id, const void** bytes, uint32_t* size) {
  if (!message || msgfield_type(id) != msgdata_type_t::Raw) return false;
  const msgdata_t* field = msg_find_field(message, id, nullptr);
  msgvalue_t value;
  if (!field || !msgdata_get_value(field, &value) || value.type != msgdata_type_t::Raw) return false;
  *bytes = value.raw;
  *size = value.raw_bytes;
  return true;
}

// Takes a field already found instead of a message and an id, so the null of a failed search can
// be passed straight in and comes back as null.
const msg_t* weft_field_nested(const msgdata_t* field) {
  if (!field || msgfield_type(msgdata_header(field).id) != msgdata_type_t::Msg) return nullptr;
  msgvalue_t v;
  return msgdata_get_value(field, &v) ? v.msg : nullptr;
}

}  // namespace vekt
