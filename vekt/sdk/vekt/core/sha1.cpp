/*
 * Computes SHA-1 digests through OpenSSL's EVP interface for a block of memory, a whole file or a
 * stream of pieces. The three routes share digest_begin, digest_update and digest_finish, and
 * differ in who holds the context: digest_t frees it at the end of a scope, while a stream keeps
 * it between calls. An OpenSSL failure is logged once by check and then travels up as false or an
 * empty output string.
 */
#include "vekt/core/sha1.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "vekt/core/heap.h"
#include "vekt/core/log.h"

namespace vekt {

namespace {

const uint64_t k_file_chunk = 1 << 20;

bool check(bool ok) {
  if (!ok) log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "SHA1 digest failed");
  return ok;
}

// The caller owns the returned context. A null context short-circuits before the init call, and
// EVP_MD_CTX_free accepts null, so both failures share one exit.
EVP_MD_CTX* digest_begin() {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (check(context && EVP_DigestInit_ex(context, EVP_sha1(), nullptr) == 1)) return context;
  EVP_MD_CTX_free(context);
  return nullptr;
}

bool digest_update(EVP_MD_CTX* context, const void* bytes, uint64_t length) {
  // The interface takes size_t; feed very large ranges in slices.
  const char* p = static_cast<const char*>(bytes);
  // 2.5 GiB goes in as slices of 1, 1 and 0.5 GiB. A length of 0 succeeds without touching the
  // pointer.
  while (length > 0) {
    size_t n = length > (1ull << 30) ? (size_t)(1ull << 30) : (size_t)length;
    if (!check(EVP_DigestUpdate(context, p, n) == 1)) return false;
    p += n;
    length -= n;
  }
  return true;
}

bool digest_finish(EVP_MD_CTX* context, string_t* out) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // The size test guards the loop below, which writes two digits per byte into the 40 bytes
  // reserved.
  if (!check(EVP_DigestFinal_ex(context, digest, &size) == 1 && size == 20)) return false;
  char* text = nullptr;
  if (!string_reserve(out, 40, &text) || !text) return false;
  static const char hex[] = "0123456789abcdef";
  for (unsigned int i = 0; i < size; ++i) {
    // The high half comes first: byte 0xA9 becomes "a9".
    text[2 * i] = hex[digest[i] >> 4];
    text[2 * i + 1] = hex[digest[i] & 15];
  }
  string_set_length(out, 40);
  return true;
}

// Sole owner of its context: a copy would free it twice, and a second begin would lose the first
// one.
struct digest_t {
  EVP_MD_CTX* context = nullptr;
  ~digest_t() { EVP_MD_CTX_free(context); }
  bool begin() { return (context = digest_begin()) != nullptr; }
  bool update(const void* bytes, uint64_t length) { return digest_update(context, bytes, length); }
  bool finish(string_t* out) { return digest_finish(context, out); }
};

}  // namespace

// The bytes must not lie in out's own allocation, since clearing out overwrites its first byte
// before the hashing starts.
void sha1_hex(string_t* out, const void* bytes, uint64_t length) {
  string_clear(out);
  digest_t d;
  if (!d.begin() || !d.update(bytes, length) || !d.finish(out)) string_clear(out);
}

void sha1_hex_buffer(string_t* out, strview_t bytes) { sha1_hex(out, bytes.text, bytes.length); }

bool sha1_hex_file(string_t* out, strview_t path) {
  string_clear(out);
  std::string p(path.text, path.length);
  // The "e" flag makes glibc open the file close-on-exec, so child programs do not inherit the
  // descriptor.
  FILE* file = p.empty() ? nullptr : std::fopen(p.c_str(), "rbe");
  if (!file) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "Failed to open file: %s - %s", p.c_str(), std::strerror(errno));
    return false;
  }
  // The size of the file opened, not of whatever the path names later.
  struct stat before;
  bool sized = ::fstat(fileno(file), &before) == 0;
  char* chunk = static_cast<char*>(heap_alloc(k_file_chunk, 16, VEKT_HEAP_TAG));
  digest_t d;
  bool ok = sized && chunk && d.begin();
  uint64_t hashed = 0;
  int error = 0;
  while (ok) {
    size_t n = std::fread(chunk, 1, k_file_chunk, file);
    if (n > 0) ok = d.update(chunk, n);
    hashed += n;
    // A short read means the end or an error, and ferror tells which. A file of exactly 2 MiB
    // needs a third read, which returns 0 bytes.
    if (n < k_file_chunk) {
      if (std::ferror(file)) error = errno ? errno : EIO;
      break;
    }
  }
  // A file that grew or shrank while it was read (or a short read) hashed
  // something that is not the file: its digest must not be recorded.
  struct stat after;
  uint64_t expected = sized ? (uint64_t)before.st_size : 0;
  // The second fstat must succeed before after.st_size is read, hence the order of the tests. A
  // file that reports size 0 but yields bytes, as many under /proc do, fails here too.
  if (ok && (error || hashed != expected || ::fstat(fileno(file), &after) != 0 ||
             (uint64_t)after.st_size != expected)) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "File size read mismatch: %llu (expected %llu) - %s",
              (unsigned long long)hashed, (unsigned long long)expected, std::strerror(error));
    ok = false;
  }
  std::fclose(file);
  heap_free(chunk, VEKT_HEAP_TAG);
  // The digest is finished only after the size checks, so out receives no digits for a rejected
  // file.
  if (ok && d.finish(out)) return true;
  string_clear(out);
  return false;
}

// Frees any earlier digest first, so a stream can be restarted midway; its context must therefore
// be null or valid on entry.
bool sha1_stream_begin(sha1_stream_t* stream) {
  sha1_stream_free(stream);
  stream->context = digest_begin();
  return stream->context != nullptr;
}

bool sha1_stream_update(sha1_stream_t* stream, const void* bytes, uint64_t length) {
  // After a failed update the context is null, so later updates and the finish fail as well.
  if (!stream->context) return false;
  if (digest_update(static_cast<EVP_MD_CTX*>(stream->context), bytes, length)) return true;
  sha1_stream_free(stream);  // a digest that missed bytes can never be right
  return false;
}

bool sha1_stream_finish(sha1_stream_t* stream, string_t* out) {
  string_clear(out);
  bool ok = stream->context && digest_finish(static_cast<EVP_MD_CTX*>(stream->context), out);
  if (!ok) string_clear(out);
  sha1_stream_free(stream);
  return ok;
}

void sha1_stream_free(sha1_stream_t* stream) {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(stream->context));
  stream->context = nullptr;
}

}  // namespace vekt
