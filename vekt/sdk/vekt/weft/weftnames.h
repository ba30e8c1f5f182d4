#pragma once
// Name tables of the weft enumerations and the helpers the weft files share
// to read them and to clean text that comes from other nodes.

#include <cstdint>

#include "vekt/core/string.h"
#include "vekt/core/strview.h"

namespace vekt {

// The entry for `value`, or the empty view for a value outside the table:
// a damaged or foreign value must never index past it.
strview_t weft_name_of(const strview_t* table, int32_t count, int32_t value);
// Index of the entry equal to `text` ignoring ASCII case, or `fallback`.
// ASCII by hand: the runtime's case mapping follows the process locale.
int32_t weft_name_parse(const strview_t* table, int32_t count, strview_t text, int32_t fallback);

// Stores `text` when it differs from what `s` holds; true when it did.
bool weft_string_update(string_t* s, strview_t text);
// Stores `value` when it differs from what `field` holds; true when it did.
template <typename T>
bool weft_value_update(T* field, T value) {
  if (*field == value) return false;
  *field = value;
  return true;
}

// A name from another node (camera, node, barcode) as it may become part of
// a file name: no separators, control characters or runs of dots.
void weft_clean_name(string_t* out, strview_t text);
// Whether a text is an IPv4 address in dotted-decimal form ("10.0.0.2"), as
// the node network keys its nodes.
bool weft_address_is_ipv4(strview_t text);

// The port of an endpoint "tcp://<host>:<port>" with a port of 1 to 65535,
// or 0 when the text is no such endpoint. A non-empty `host` must be the
// endpoint's host exactly; an empty one takes any host.
uint32_t weft_endpoint_port(strview_t endpoint, strview_t host);

// A computed photo name from another node: a relative path whose every
// component is cleaned like a name, empty components dropped, joined by '/',
// so it can never climb out of the photo folder or start at the root.
void weft_clean_relative_path(string_t* out, strview_t text);

}  // namespace vekt
