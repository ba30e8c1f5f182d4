/*
 * Stretches a typed key text into a 32-byte root with PBKDF2, then splits the root by HMAC-SHA256
 * under two labels into a CURVE secret and a digest key. weft_key_derive runs that chain: it gets
 * the stored form from weft_key_store, reads its digits back into the root and computes the public
 * key from the secret. Signing needs the digest key alone, and verifying signs the message again
 * and compares.
 */
#include "vekt/weft/weftkey.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <zmq.h>

#include <cstring>

namespace vekt {

namespace {

// Fixed: every node must come to the same keys from the same text.
const char kSalt[] = "tethra node network key";
constexpr int kIterations = 200000;
// Different labels under one root give unrelated keys, so neither derived key reveals the other;
// changing a label changes that key on this node only and parts it from its peers.
const char kCurveLabel[] = "weft curve secret";
const char kDigestLabel[] = "weft discovery digest";
const uint8_t kTrailerMarker[4] = {'W', 'K', 'D', '1'};

// Upper-case digits give -1, so a text holding one is not a stored form and is derived like any
// typed text.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool hmac(const uint8_t* key, uint64_t key_size, const void* data, uint64_t size, uint8_t out[32]) {
  unsigned int length = 0;
  return HMAC(EVP_sha256(), key, (int)key_size, static_cast<const unsigned char*>(data), (size_t)size, out, &length) &&
         length == 32;
}

// The 32 bytes of a stored form.
void stored_bytes(strview_t stored, uint8_t out[WEFT_KEY_BYTES]) {
  // Needs 64 valid digits, which weft_key_store gives for any text that is not empty: "3f" becomes
  // 3 << 4 | 15 = 63.
  for (uint64_t i = 0; i < WEFT_KEY_BYTES; ++i)
    out[i] = (uint8_t)(hex_value(stored.text[2 * i]) << 4 | hex_value(stored.text[2 * i + 1]));
}

}  // namespace

bool weft_key_is_stored(strview_t text) {
  if (text.length != WEFT_KEY_STORED_BYTES) return false;
  for (uint64_t i = 0; i < text.length; ++i)
    if (hex_value(text.text[i]) < 0) return false;
  return true;
}

bool weft_key_store(strview_t text, string_t* stored) {
  // Storing a stored form again changes nothing, so weft_key_derive can take either form.
  if (text.length == 0 || weft_key_is_stored(text)) return string_assign(stored, text) != nullptr;
  uint8_t bytes[WEFT_KEY_BYTES];
  if (PKCS5_PBKDF2_HMAC(text.text, (int)text.length, reinterpret_cast<const unsigned char*>(kSalt), sizeof kSalt - 1,
                        kIterations, EVP_sha256(), (int)sizeof bytes, bytes) != 1)
    return false;
  static const char digits[] = "0123456789abcdef";
  char hex[WEFT_KEY_STORED_BYTES];
  for (uint64_t i = 0; i < WEFT_KEY_BYTES; ++i) {
    hex[2 * i] = digits[bytes[i] >> 4];
    hex[2 * i + 1] = digits[bytes[i] & 15];
  }
  bool ok = string_assign(stored, strview_t{hex, sizeof hex}) != nullptr;
  OPENSSL_cleanse(bytes, sizeof bytes);
  OPENSSL_cleanse(hex, sizeof hex);
  return ok;
}

bool weft_key_derive(strview_t text, weftkey_t* key) {
  // Cleared first, so each early return leaves a key that is not set.
  weft_key_clear(key);
  if (text.length == 0) return true;
  if (!zmq_has("curve")) return false;
  string_t stored;
  string_init(&stored);
  uint8_t root[WEFT_KEY_BYTES];
  bool ok = weft_key_store(text, &stored);
  if (ok) {
    stored_bytes(stored, root);
    // Z85 writes 5 characters for 4 bytes: 32 bytes take 40, and the NUL makes 41.
    char secret_text[41] = {}, public_text[41] = {};
    ok = hmac(root, sizeof root, kCurveLabel, sizeof kCurveLabel - 1, key->curve_secret) &&
         hmac(root, sizeof root, kDigestLabel, sizeof kDigestLabel - 1, key->digest_key) &&
         zmq_z85_encode(secret_text, key->curve_secret, WEFT_KEY_BYTES) &&
         zmq_curve_public(public_text, secret_text) == 0 && zmq_z85_decode(key->curve_public, public_text);
    OPENSSL_cleanse(secret_text, sizeof secret_text);
  }
  OPENSSL_cleanse(root, sizeof root);
  // The whole block is wiped, before string_free gives it up.
  if (stored.buffer.allocation) OPENSSL_cleanse(stored.buffer.allocation, stored.buffer.capacity);
  string_free(&stored);
  if (!ok) {
    weft_key_clear(key);
    return false;
  }
  key->set = true;
  return true;
}

void weft_key_clear(weftkey_t* key) {
  OPENSSL_cleanse(key, sizeof *key);
  key->set = false;
}

bool weft_key_equal(const weftkey_t& a, const weftkey_t& b) {
  if (a.set != b.set) return false;
  // The secret alone decides, as the other two keys come from the same root.
  return !a.set || CRYPTO_memcmp(a.curve_secret, b.curve_secret, WEFT_KEY_BYTES) == 0;
}

void weft_key_sign(const weftkey_t* key, const void* message, uint64_t size, uint8_t trailer[WEFT_KEY_TRAILER_BYTES]) {
  std::memcpy(trailer, kTrailerMarker, sizeof kTrailerMarker);
  if (!hmac(key->digest_key, WEFT_KEY_BYTES, message, size, trailer + sizeof kTrailerMarker))
    std::memset(trailer + sizeof kTrailerMarker, 0, 32);
}

bool weft_key_verify(const weftkey_t* key, const void* message, uint64_t size, const void* tail, uint64_t tail_size) {
  // Bytes past the 36 of the trailer are not looked at.
  if (!key || !key->set || !tail || tail_size < WEFT_KEY_TRAILER_BYTES) return false;
  uint8_t expected[WEFT_KEY_TRAILER_BYTES];
  weft_key_sign(key, message, size, expected);
  bool same = CRYPTO_memcmp(expected, tail, WEFT_KEY_TRAILER_BYTES) == 0;
  OPENSSL_cleanse(expected, sizeof expected);
  return same;
}

}  // namespace vekt
