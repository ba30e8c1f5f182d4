#pragma once
// The JSON form of a msg_t, as the external API speaks it: one object with
// "msg_type" (the type's name), "msg_id" (the message id's name),
// "msg_ref_num", then one member per field in chain order keyed by the
// field's name. Raw fields have no member; a run of consecutive nested
// messages with one id becomes one array of objects; src_id, dst_id and
// flags are not carried.

#include "vekt/core/json.h"
#include "vekt/core/jsonwriter.h"
#include "vekt/core/string.h"
#include "vekt/msg/msg.h"

namespace vekt {

// Writes the members into an object scope that the caller opened and closes
// afterwards. Fields whose value cannot be read are skipped. A nested
// message that cannot be read is written as an empty object and the call
// returns false once its array is closed: publish nothing for it.
bool msg_to_json(const msg_t* msg, jsonwriter_t* writer, jsonscope_t* scope);

// The whole JSON text of a message in `text`, pretty-printed and without a
// byte-order mark, ready to be sent over a socket. False when the message
// could not be converted or the text could not grow.
bool msg_to_json_text(const msg_t* msg, string_t* text);

// Builds a message in `builder` (reset by the caller) from a parsed object.
// The message id is the id named by "msg_id" (Unknown when none is), the type
// the one named exactly by "msg_type" (else Unknown), ref_num the number
// "msg_ref_num" cut to 32 bits. Every member keyed by a field name adds one
// field converted to that id's type; a member that cannot convert (wrong
// JSON kind, fraction or range, raw and msg fields, the in-process fields)
// is left out with a log line. Other members are ignored. Null when the
// builder cannot grow or `root` is not an object.
msg_t* msg_from_json(msgbuilder_t* builder, const jsonnode_t* root);

}  // namespace vekt
