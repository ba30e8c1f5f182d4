#pragma once
// Helpers the weft layer's report, options and synchronise builders share:
// the one builder, a finished message with its type, runs of fields added
// in one call, and whether a report may go out now.

#include <cstdint>
#include <initializer_list>

#include "vekt/core/strview.h"
#include "vekt/msg/msg.h"
#include "vekt/weft/weft.h"
#include "vekt/weft/weftmsg.h"
#include "vekt/weft/weftselection.h"

namespace vekt {

namespace weft_build {

inline msgbuilder_t* builder() { return weft_msg_builder(); }

inline msg_t* finish(msg_type_t type) {
  msg_t* message = weft_msg_finish();
  if (message) message->type = type;
  return message;
}

inline strview_t single() { return weft_selection_kind_name(WEFT_SELECTION_Single); }

template <typename T>
struct field_value {
  msgfield_t id;
  T value;
};

inline void add_strings(std::initializer_list<field_value<strview_t>> fields) {
  for (const auto& f : fields) msg_add_string(builder(), f.id, f.value);
}
inline void add_bools(std::initializer_list<field_value<bool>> fields) {
  for (const auto& f : fields) msg_add_bool(builder(), f.id, f.value);
}
inline void add_int32s(std::initializer_list<field_value<int32_t>> fields) {
  for (const auto& f : fields) msg_add_int32(builder(), f.id, f.value);
}
inline void add_floats(std::initializer_list<field_value<float>> fields) {
  for (const auto& f : fields) msg_add_float(builder(), f.id, f.value);
}

// Reports go out as top-level messages only, never into one being built.
inline bool may_send() { return weft_layer()->depth == 0 && weft_relay_allowed(); }


}  // namespace weft_build

}  // namespace vekt
