#pragma once
// The network key of a rig (the option "networkKey"): a secret every node of
// one rig holds. From it every node derives the same ZeroMQ CURVE key pair,
// so that only nodes holding the key connect to one another and all node
// traffic is encrypted, and a key for the digest that discovery datagrams
// carry. Without a key the node network speaks as it always did.
//
// The key is a secret: no log line and no widget shows it, and the options
// file keeps only its stored form (a derivation of what the user typed,
// never the text itself).

#include <cstdint>

#include "vekt/core/string.h"
#include "vekt/core/strview.h"

namespace vekt {

constexpr uint64_t WEFT_KEY_BYTES = 32;
// The stored form: the 32 derived bytes as 64 lower-case hexadecimal digits.
constexpr uint64_t WEFT_KEY_STORED_BYTES = 2 * WEFT_KEY_BYTES;
// What a keyed discovery datagram carries after its message: a marker and
// the HMAC-SHA256 of the message's bytes.
constexpr uint64_t WEFT_KEY_TRAILER_BYTES = 4 + 32;

// The keys one node uses. `set` is false without a network key.
struct weftkey_t {
  bool set = false;
  uint8_t curve_secret[WEFT_KEY_BYTES] = {};
  uint8_t curve_public[WEFT_KEY_BYTES] = {};
  uint8_t digest_key[WEFT_KEY_BYTES] = {};
};

// Whether the text is a stored form.
bool weft_key_is_stored(strview_t text);
// The stored form of a key: a stored form as it is, the empty text as it
// is, and any other text (what the user typed) derived with PBKDF2-HMAC-
// SHA256, so the same text gives the same stored form on every node.
// False when the derivation fails.
bool weft_key_store(strview_t text, string_t* stored);
// The keys from a key text in any form; an empty text gives a key that is
// not set. False (and a key not set) when they cannot be derived, or when
// this libzmq has no CURVE.
bool weft_key_derive(strview_t text, weftkey_t* key);
// Wipes the key's bytes.
void weft_key_clear(weftkey_t* key);
// Whether two keys are the same (both not set, or the same bytes).
bool weft_key_equal(const weftkey_t& a, const weftkey_t& b);

// The trailer of a discovery datagram whose message is `message`.
void weft_key_sign(const weftkey_t* key, const void* message, uint64_t size, uint8_t trailer[WEFT_KEY_TRAILER_BYTES]);
// Whether the `tail_size` bytes at `tail`, which follow the message in a
// datagram, are its trailer under `key`.
bool weft_key_verify(const weftkey_t* key, const void* message, uint64_t size, const void* tail, uint64_t tail_size);

}  // namespace vekt
