#include "vekt/msg/msgids.h"

#include <cstring>

namespace vekt {

namespace {

struct msgfield_entry_t {
  strview_t name;
  msgdata_type_t type;
};

constexpr msgfield_entry_t kFields[MSGFIELD_COUNT] = {
#define VEKT_MSGFIELD_ENTRY(id, name, text, type) {strview_t{text, sizeof(text) - 1}, msgdata_type_t::type},
    VEKT_MSGFIELDS(VEKT_MSGFIELD_ENTRY)
#undef VEKT_MSGFIELD_ENTRY
};

// The table is indexed by id, so the list must run 0, 1, 2, ... without a gap.
constexpr int32_t kListedIds[] = {
#define VEKT_MSGFIELD_ID(id, name, text, type) id,
    VEKT_MSGFIELDS(VEKT_MSGFIELD_ID)
#undef VEKT_MSGFIELD_ID
};
constexpr bool listed_in_order() {
  for (int32_t i = 0; i < MSGFIELD_COUNT; ++i)
    if (kListedIds[i] != i) return false;
  return true;
}
static_assert(sizeof(kListedIds) / sizeof(kListedIds[0]) == MSGFIELD_COUNT && listed_in_order(),
              "msg field ids must be listed in order, 0 to 171");

template <uint64_t N>
constexpr strview_t literal(const char (&text)[N]) {
  return strview_t{text, N - 1};
}

constexpr strview_t kTypeNames[] = {
    literal("bool"),   literal("int32"),  literal("uint32"), literal("int64"), literal("uint64"), literal("float"),
    literal("string"), literal("string list"), literal("raw"), literal("msg"), literal("invalid"),
};

bool in_table(msgfield_t id) { return (int32_t)id >= 0 && (int32_t)id < MSGFIELD_COUNT; }

}  // namespace

msgdata_type_t msgfield_type(msgfield_t id) {
  return in_table(id) ? kFields[(int32_t)id].type : msgdata_type_t::Invalid;
}

strview_t msgfield_name(msgfield_t id) { return in_table(id) ? kFields[(int32_t)id].name : kFields[0].name; }

namespace {

// Slots of the table by name: a power of two, over twice the ids, so that
// probes stay short.
constexpr uint32_t kNameSlots = 512;
static_assert(kNameSlots >= 2 * MSGFIELD_COUNT && (kNameSlots & (kNameSlots - 1)) == 0, "slots by name");

uint32_t name_hash(strview_t name) {
  uint32_t h = 2166136261u;
  for (uint64_t i = 0; i < name.length; ++i) h = (h ^ (unsigned char)name.text[i]) * 16777619u;
  return h;
}

// Every JSON member of every request is looked up by its name: the ids in
// a table hashed by name, made once. A name listed more than once finds
// its first id.
struct byname_t {
  int16_t slots[kNameSlots];  // id + 1; 0 is free

  byname_t() {
    std::memset(slots, 0, sizeof slots);
    for (int32_t id = 0; id < MSGFIELD_COUNT; ++id) {
      uint32_t at = name_hash(kFields[id].name) & (kNameSlots - 1);
      while (slots[at] && !strview_equal(kFields[slots[at] - 1].name, kFields[id].name)) at = (at + 1) & (kNameSlots - 1);
      if (!slots[at]) slots[at] = (int16_t)(id + 1);
    }
  }

  msgfield_t find(strview_t name) const {
    for (uint32_t at = name_hash(name) & (kNameSlots - 1); slots[at]; at = (at + 1) & (kNameSlots - 1))
      if (strview_equal(kFields[slots[at] - 1].name, name)) return (msgfield_t)(slots[at] - 1);
    return msgfield_t::Unknown;
  }
};

}  // namespace

msgfield_t msgfield_find(strview_t name) {
  static const byname_t byname;
  return byname.find(name);
}

uint32_t msgdata_type_width(msgdata_type_t type) {
  switch (type) {
    case msgdata_type_t::Bool: return 1;
    case msgdata_type_t::Int32:
    case msgdata_type_t::Uint32:
    case msgdata_type_t::Float: return 4;
    case msgdata_type_t::Int64:
    case msgdata_type_t::Uint64: return 8;
    default: return 0;
  }
}

uint32_t msgdata_type_alignment(msgdata_type_t type) {
  switch (type) {
    case msgdata_type_t::Int32:
    case msgdata_type_t::Uint32:
    case msgdata_type_t::Float:
    case msgdata_type_t::Raw:
    case msgdata_type_t::Msg: return 4;
    case msgdata_type_t::Int64:
    case msgdata_type_t::Uint64: return 8;
    default: return 1;
  }
}

strview_t msgdata_type_name(msgdata_type_t type) {
  int32_t code = (int32_t)type;
  if (code < 0 || code > (int32_t)msgdata_type_t::Invalid) code = (int32_t)msgdata_type_t::Invalid;
  return kTypeNames[code];
}

}  // namespace vekt
