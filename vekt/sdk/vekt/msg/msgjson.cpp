#include "vekt/msg/msgjson.h"

#include <cfloat>
#include <cstring>

#include "vekt/core/log.h"

namespace vekt {

namespace {

msgfield_t field_id(const msgdata_t* data) { return msgdata_header(data).id; }

bool write_members(const msg_t* msg, jsonwriter_t* writer, jsonscope_t* scope, int depth) {
  msg_t header = msg_header(msg);
  json_write_string(scope, strview_make("msg_type"), msg_type_name(header.type));
  json_write_string(scope, strview_make("msg_id"), msgfield_name(header.id));
  json_write_uint64(scope, strview_make("msg_ref_num"), header.ref_num);

  bool ok = true;
  msgvalue_t value;
  // Each key once in an object: a message from outside may repeat a field,
  // and then its first record stands, as msg_find_field reads it.
  bool written[MSGFIELD_COUNT] = {};
  const msgdata_t* data = msg_next_field(msg, nullptr);
  while (data && ok) {
    msgfield_t id = field_id(data);
    strview_t key = msgfield_name(id);
    const msgdata_t* next = msg_next_field(msg, data);
    msgdata_type_t type = msgfield_type(id);
    int32_t index = (int32_t)id;
    if (index < 0 || index >= MSGFIELD_COUNT || written[index]) {
      data = next;
      continue;
    }
    written[index] = true;
    if (type == msgdata_type_t::Msg) {
      // Every nested message with this id, wherever it stands, shares one array.
      jsonscope_t array;
      json_write_begin_array(writer, scope, &array, key, true);
      for (; data; data = msg_next_field(msg, data)) {
        if (field_id(data) != id) continue;
        jsonscope_t object;
        json_write_begin_object(writer, &array, &object, strview_empty, true);
        ok = depth < MSG_MAX_DEPTH && msgdata_get_value(data, &value) &&
             write_members(value.msg, writer, &object, depth + 1);
        json_write_end(&object);
        if (!ok) break;
      }
      json_write_end(&array);
      data = next;
      continue;
    }
    if (type != msgdata_type_t::Raw && msgdata_get_value(data, &value)) {
      switch (type) {
        case msgdata_type_t::Bool: json_write_bool(scope, key, value.b); break;
        case msgdata_type_t::Int32: json_write_int(scope, key, value.i32); break;
        case msgdata_type_t::Uint32: json_write_uint64(scope, key, value.u32); break;
        case msgdata_type_t::Int64: json_write_int64(scope, key, value.i64); break;
        case msgdata_type_t::Uint64: json_write_uint64(scope, key, value.u64); break;
        case msgdata_type_t::Float: json_write_float(scope, key, value.f); break;
        case msgdata_type_t::String: json_write_string(scope, key, value.string); break;
        case msgdata_type_t::StringList: {
          jsonscope_t array;
          json_write_begin_array(writer, scope, &array, key, true);
          for (uint64_t i = 0; i < value.strings.items.count; ++i)
            json_write_string(&array, strview_empty, value.strings.items.data[i]);
          json_write_end(&array);
          break;
        }
        default: break;
      }
    }
    data = next;
  }
  msgvalue_free(&value);
  return ok;
}

const char* json_kind_name(int32_t type) {
  switch (type) {
    case JSON_STRING: return "a string";
    case JSON_NUMBER: return "a number";
    case JSON_OBJECT: return "an object";
    case JSON_ARRAY: return "an array";
    case JSON_TRUE:
    case JSON_FALSE: return "a boolean";
    default: return "null";
  }
}

void refuse(strview_t key, const char* why) {
  log_print(LOG_LEVEL_WARNING | LOG_OUTSIDE, LOG_CAT_MESSAGE, "Refused JSON member \"%s\": %s", key.text, why);
}

void refuse_kind(strview_t key, const jsonnode_t* member, msgdata_type_t type) {
  log_print(LOG_LEVEL_WARNING | LOG_OUTSIDE, LOG_CAT_MESSAGE, "Refused JSON member \"%s\": %s cannot be a %s field",
            key.text, json_kind_name(member->type), msgdata_type_name(type).text);
}

// The number as an exact integer inside [low, high]; false for a fraction,
// and for a value the reader had to saturate.
bool exact_integer(const jsonnode_t* number, int64_t low, int64_t high, int64_t* out) {
  double real = json_number_to_double(number);
  int64_t whole = json_number_to_int64(number);
  if (!(real >= -9223372036854775808.0 && real < 9223372036854775808.0) || (double)whole != real) return false;
  if (whole < low || whole > high) return false;
  *out = whole;
  return true;
}

// Adds the member as a field of `id`, converted to the id's type. A member
// that does not fit the type is refused with a log line and adds nothing;
// false only when the builder could not grow.
bool add_member(msgbuilder_t* builder, msgfield_t id, strview_t key, const jsonnode_t* member) {
  msgdata_type_t type = msgfield_type(id);
  if (id == msgfield_t::FunctionPtr || id == msgfield_t::MemoryPtr) {
    refuse(key, "in-process fields are never taken from outside");
    return true;
  }
  int64_t whole = 0;
  switch (type) {
    case msgdata_type_t::Bool:
      if (member->type != JSON_TRUE && member->type != JSON_FALSE) break;
      return msg_add_bool(builder, id, member->type == JSON_TRUE);
    case msgdata_type_t::Int32:
      if (member->type != JSON_NUMBER) break;
      if (!exact_integer(member, INT32_MIN, INT32_MAX, &whole)) {
        refuse(key, "not an int32 value");
        return true;
      }
      return msg_add_int32(builder, id, (int32_t)whole);
    case msgdata_type_t::Uint32:
      if (member->type != JSON_NUMBER) break;
      if (!exact_integer(member, 0, UINT32_MAX, &whole)) {
        refuse(key, "not a uint32 value");
        return true;
      }
      return msg_add_uint32(builder, id, (uint32_t)whole);
    case msgdata_type_t::Int64:
      if (member->type != JSON_NUMBER) break;
      if (!exact_integer(member, INT64_MIN, INT64_MAX, &whole)) {
        refuse(key, "not an int64 value");
        return true;
      }
      return msg_add_int64(builder, id, whole);
    case msgdata_type_t::Uint64:
      if (member->type != JSON_NUMBER) break;
      // The reader keeps integers in int64, so larger values cannot be exact.
      if (!exact_integer(member, 0, INT64_MAX, &whole)) {
        refuse(key, "not a uint64 value below 2^63");
        return true;
      }
      return msg_add_uint64(builder, id, (uint64_t)whole);
    case msgdata_type_t::Float: {
      if (member->type != JSON_NUMBER) break;
      double real = json_number_to_double(member);
      if (real > FLT_MAX || real < -FLT_MAX) {
        refuse(key, "outside the float range");
        return true;
      }
      return msg_add_float(builder, id, (float)real);
    }
    case msgdata_type_t::String:
      if (member->type != JSON_STRING) break;
      return msg_add_string(builder, id, member->value.string);
    case msgdata_type_t::StringList: {
      if (member->type != JSON_ARRAY) break;
      stringlist_t list;
      stringlist_init(&list);
      bool ok = true;
      for (const jsonnode_t* item = json_child(member); item && ok; item = json_next(item)) {
        if (item->type != JSON_STRING) {
          stringlist_free(&list);
          refuse(key, "a string list holds strings only");
          return true;
        }
        ok = stringlist_append(&list, item->value.string);
      }
      ok = ok && msg_add_string_list(builder, id, &list);
      stringlist_free(&list);
      return ok;
    }
    default: break;
  }
  refuse_kind(key, member, type);
  return true;
}

// The key of the first member that repeats a key the message reads, or the
// empty view. Readers differ on which of equal keys holds; a message that
// one reads as a shot and another as a ping is taken by neither.
strview_t repeated_key(const jsonnode_t* root) {
  static const strview_t header[] = {strview_make("msg_type"), strview_make("msg_id"), strview_make("msg_ref_num")};
  bool header_seen[3] = {};
  bool field_seen[MSGFIELD_COUNT] = {};
  for (const jsonnode_t* member = json_child(root); member; member = json_next(member)) {
    bool* seen = nullptr;
    strview_t name = strview_empty;
    for (int h = 0; h < 3 && !seen; ++h)
      if (strview_equal(member->key, header[h])) {
        seen = &header_seen[h];
        name = header[h];
      }
    if (!seen) {
      msgfield_t id = msgfield_find(member->key);
      int32_t index = (int32_t)id;
      if (id == msgfield_t::Unknown || index < 0 || index >= MSGFIELD_COUNT) continue;  // not read: ignored
      seen = &field_seen[index];
      name = msgfield_name(id);
    }
    if (*seen) return name;
    *seen = true;
  }
  return strview_empty;
}

}  // namespace

bool msg_to_json(const msg_t* msg, jsonwriter_t* writer, jsonscope_t* scope) {
  return msg && write_members(msg, writer, scope, 0);
}

bool msg_to_json_text(const msg_t* msg, string_t* text) {
  jsonwriter_t writer;
  json_writer_init(&writer);
  // Socket peers read the text as it is: no byte-order mark in front.
  json_writer_open_string_nobom(&writer, text);
  jsonscope_t root;
  json_write_begin_object(&writer, nullptr, &root, strview_empty, true);
  bool ok = msg_to_json(msg, &writer, &root);
  json_write_end(&root);
  ok = json_writer_close(&writer) && ok;
  json_writer_free(&writer);
  return ok;
}

msg_t* msg_from_json(msgbuilder_t* builder, const jsonnode_t* root) {
  if (!root || root->type != JSON_OBJECT) return nullptr;
  strview_t twice = repeated_key(root);
  if (twice.length) {
    refuse(twice, "it stands more than once: the message is refused");
    return nullptr;
  }
  // A number outside the header's 32 bits would be answered as another.
  const jsonnode_t* ref = json_get_member(root, strview_make("msg_ref_num"));
  int64_t ref_num = 0;
  if (ref && ref->type == JSON_NUMBER && !exact_integer(ref, 0, UINT32_MAX, &ref_num)) {
    refuse(strview_make("msg_ref_num"), "not a uint32 value: the message is refused");
    return nullptr;
  }
  strview_t type_text;
  strview_t id_text;
  json_get_string(&type_text, root, strview_make("msg_type"));
  json_get_string(&id_text, root, strview_make("msg_id"));
  if (!msg_begin(builder, msgfield_find(id_text))) return nullptr;

  for (const jsonnode_t* member = json_child(root); member; member = json_next(member)) {
    msgfield_t id = msgfield_find(member->key);
    if (id == msgfield_t::Unknown) continue;  // not a field name: ignored without a word
    // A field the builder could not add is left out, like any builder failure.
    add_member(builder, id, msgfield_name(id), member);
  }

  msg_t* msg = msg_end(builder);
  if (!msg) return nullptr;
  msg->ref_num = (uint32_t)ref_num;
  msg->type = msg_type_t::Unknown;
  for (uint8_t code = 1; code <= 3; ++code)
    if (strview_equal(type_text, msg_type_name((msg_type_t)code))) msg->type = (msg_type_t)code;
  msg->src_id = 0;
  msg->dst_id = 0;
  msg->flags = 0;
  return msg;
}

}  // namespace vekt
