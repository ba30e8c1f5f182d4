#pragma once
// SHA-1 digests as 40 lower-case hexadecimal digits.

#include <cstdint>

#include "vekt/core/string.h"
#include "vekt/core/strview.h"

namespace vekt {

// out is emptied first and stays empty when the digest cannot be made.
void sha1_hex(string_t* out, const void* bytes, uint64_t length);
void sha1_hex_buffer(string_t* out, strview_t bytes);
// The digest of a file, read in chunks; false (out empty, one log line)
// when the file cannot be read, or when the bytes hashed are not the file's
// size as it was opened and as it is afterwards ("File size read mismatch").
bool sha1_hex_file(string_t* out, strview_t path);

// A digest fed piece by piece as bytes arrive, so that no one step hashes a
// whole photo. Begin, update any number of times, finish once; free lets go
// of an unfinished one (finish frees too; free of a finished one is a no-op).
struct sha1_stream_t {
  void* context = nullptr;
};
bool sha1_stream_begin(sha1_stream_t* stream);
bool sha1_stream_update(sha1_stream_t* stream, const void* bytes, uint64_t length);
// out is emptied first and stays empty when the digest cannot be made.
bool sha1_stream_finish(sha1_stream_t* stream, string_t* out);
void sha1_stream_free(sha1_stream_t* stream);

}  // namespace vekt
