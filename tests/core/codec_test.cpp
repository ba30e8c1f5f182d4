/*
 * Checks base64, SHA-1, random ids and 4 x 4 matrix products against fixed tables, OpenSSL's SHA1
 * and a plain triple loop. The codec tests run on the shared fixture, which captures the log and
 * supplies a folder for the file to be hashed; the matrix test needs neither. Most outputs are
 * reused from one call to the next, so a call must replace or empty what the last one left.
 * Strings and buffers are initialised before their first use and freed by the test itself.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <string>

#include "capture_fixture.h"
#include "vekt/core/base64.h"
#include "vekt/core/heap.h"
#include "vekt/core/matrix.h"
#include "vekt/core/sha1.h"
#include "vekt/core/uuid.h"

using namespace vekt;
using core_test::str;
using core_test::view;

namespace {

class Codec : public core_test::CoreTest {};

// The length is passed on, so decoded bytes after a zero are compared as well.
std::string decoded(const buffer_t& b) { return std::string(static_cast<const char*>(b.data), b.length); }

// Gives OpenSSL's one-shot digest as 40 lower-case hex digits, the form the code under test must
// match.
std::string reference_sha1(const std::string& bytes) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  char text[41];
  // Each call writes two digits and a zero, and the next call overwrites that zero. The last one
  // lands in text[40], which is why the array has 41 places.
  for (int i = 0; i < 20; ++i) snprintf(text + 2 * i, 3, "%02x", digest[i]);
  return text;
}

}  // namespace

TEST_F(Codec, Base64EncodeTable) {
  struct Case {
    std::string bytes;
    const char* text;  // null: refused
  };
  // A tail of two bytes ends in one pad and a tail of one byte in two. The five raw bytes contain
  // a zero, so their length is given explicitly.
  const Case cases[] = {
      {"Man", "TWFu"},
      {"Ma", "TWE="},
      {"M", "TQ=="},
      {"", nullptr},
      {std::string("\xff\xfe\xfd\x00\x01", 5), "//79AAE="},
      {"any carnal pleasure.", "YW55IGNhcm5hbCBwbGVhc3VyZS4="},
  };
  string_t out;
  string_init(&out);
  for (const Case& c : cases) {
    // Old text is put in before each case, so that a refused input is seen to empty the output and
    // not merely to leave it alone.
    string_assign(&out, strview_make("stale"));
    bool ok = base64_encode(view(c.bytes), &out);
    EXPECT_EQ(ok, c.text != nullptr) << c.bytes;
    EXPECT_EQ(str(out), c.text ? c.text : "") << "emptied first: " << c.bytes;
    EXPECT_EQ(out.text[out.length], 0);
  }
  string_free(&out);
}

TEST_F(Codec, Base64DecodeTable) {
  struct Case {
    std::string text;
    bool ok;
    std::string bytes;
  };
  // Only a length that is no multiple of 4, or zero, is refused. In "T===" the T is 19, binary
  // 010011, which followed by zero bits gives 0x4C, the letter L, and then two zero bytes.
  const Case cases[] = {
      {"TWE=", true, "Ma"},
      {"TQ==", true, "M"},
      {"TWFu", true, "Man"},
      {"TWFuTWE=", true, "ManMa"},
      {"TWFuT", false, ""},  // 5 characters
      {"", false, ""},
      {"T===", true, std::string("L\0\0", 3)},  // three pads leave the length
      {"!!!!", true, std::string(3, '\0')},      // outside the alphabet counts as 0
      // High bytes must not index before the table.
      {"\xff\x80\xc3\xa9", true, std::string(3, '\0')},
  };
  // One buffer serves all cases, so a refusal must also bring the length back to 0.
  buffer_t out{};
  for (const Case& c : cases) {
    EXPECT_EQ(base64_decode(&out, view(c.text)), c.ok) << c.text;
    EXPECT_EQ(decoded(out), c.bytes) << c.text;
    if (c.ok) {
      // A zero byte follows the data and is not part of the length.
      EXPECT_EQ(static_cast<char*>(out.data)[out.length], 0) << c.text;
    }
  }
  buffer_free(&out);
}

TEST_F(Codec, Base64RoundTripsEveryByteAtEveryTailLength) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += (char)i;
  string_t text;
  string_init(&text);
  buffer_t back{};
  for (size_t n : {1, 2, 3, 4, 5, 255, 256}) {
    // The last n byte values: for n = 3 these are 0xFD, 0xFE and 0xFF, and n = 256 covers all of
    // them.
    std::string bytes = all.substr(256 - n);
    ASSERT_TRUE(base64_encode(view(bytes), &text));
    // Each started group of three bytes gives four characters: 4 bytes give (4 + 2) / 3 * 4 = 8,
    // and 256 give 344.
    EXPECT_EQ(text.length, (n + 2) / 3 * 4);
    ASSERT_TRUE(base64_decode(&back, text));
    EXPECT_EQ(decoded(back), bytes) << n;
  }
  string_free(&text);
  buffer_free(&back);
}

TEST_F(Codec, Sha1OfBytesAndFiles) {
  struct Case {
    std::string bytes;
    const char* hex;
  };
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
  };
  string_t out;
  string_init(&out);
  for (const Case& c : cases) {
    sha1_hex(&out, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(str(out), c.hex);
    sha1_hex_buffer(&out, view(c.bytes));
    EXPECT_EQ(str(out), c.hex);
  }

  // Larger than one read chunk, and not a multiple of it.
  std::string big(3 * (1 << 20) + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = (char)(i * 131 + (i >> 11));
  std::ofstream(path("big.bin"), std::ios::binary) << big;
  ASSERT_TRUE(sha1_hex_file(&out, view(path("big.bin"))));
  EXPECT_EQ(str(out), reference_sha1(big));

  EXPECT_FALSE(sha1_hex_file(&out, view(path("missing.bin"))));
  // The output still held the digest of the big file, so a failed read must clear it.
  EXPECT_EQ(out.length, 0u);
  EXPECT_TRUE(log.contains("Failed to open file: " + path("missing.bin")));
  string_free(&out);
}

TEST_F(Codec, Sha1StreamedInPiecesIsTheDigestOfTheWhole) {
  std::string big(2 * (1 << 20) + 5, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = (char)(i * 7 + (i >> 9));
  string_t out;
  string_init(&out);
  // Pieces of every size a transfer may hand on, an empty one among them.
  for (size_t piece : {size_t(1), size_t(63), size_t(4096), size_t(1 << 20), big.size()}) {
    sha1_stream_t stream;
    ASSERT_TRUE(sha1_stream_begin(&stream));
    // An empty update succeeds and leaves the digest unchanged.
    ASSERT_TRUE(sha1_stream_update(&stream, big.data(), 0));
    // The last piece is cut to what remains: at 4096 bytes there are 512 full pieces and one of 5.
    // Pieces of 63 bytes do not line up with SHA-1's 64-byte blocks, so part of a block must be
    // carried over between calls.
    for (size_t at = 0; at < big.size(); at += piece)
      ASSERT_TRUE(sha1_stream_update(&stream, big.data() + at, std::min(piece, big.size() - at)));
    ASSERT_TRUE(sha1_stream_finish(&stream, &out)) << piece;
    EXPECT_EQ(str(out), reference_sha1(big)) << piece;
    EXPECT_EQ(stream.context, nullptr);
  }
  // A stream once finished, or never begun, gives no digest and takes nothing.
  sha1_stream_t stream;
  EXPECT_FALSE(sha1_stream_update(&stream, "abc", 3));
  EXPECT_FALSE(sha1_stream_finish(&stream, &out));
  EXPECT_EQ(out.length, 0u);
  // Begun again, it starts from nothing; free lets go of an unfinished one.
  ASSERT_TRUE(sha1_stream_begin(&stream));
  ASSERT_TRUE(sha1_stream_update(&stream, "x", 1));
  // Beginning again in mid-stream drops the "x", so the digest below is that of "abc" alone.
  ASSERT_TRUE(sha1_stream_begin(&stream));
  ASSERT_TRUE(sha1_stream_update(&stream, "abc", 3));
  ASSERT_TRUE(sha1_stream_finish(&stream, &out));
  EXPECT_EQ(str(out), "a9993e364706816aba3e25717850c26c9cd0d89d");
  ASSERT_TRUE(sha1_stream_begin(&stream));
  sha1_stream_free(&stream);
  // The first call left the context null, so a second one must do no harm.
  sha1_stream_free(&stream);
  EXPECT_EQ(stream.context, nullptr);
  string_free(&out);
}

TEST_F(Codec, UuidTextIsRandomVersionFour) {
  string_t a, b;
  string_init(&a);
  string_init(&b);
  ASSERT_TRUE(uuid_create_string(&a));
  ASSERT_TRUE(uuid_create_string(&b));
  // The third group starts with the version digit 4. The fourth starts with 8, 9, a or b, whose
  // top two bits are the variant's 10.
  std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(str(a), form)) << str(a);
  EXPECT_NE(str(a), str(b));

  // A failure is reported, never turned into the all-zero id.
  string_t c;
  string_init(&c);
  heap_fail_next(1);
  EXPECT_FALSE(uuid_create_string(&c));
  // Disarms the forced failure, so that none is left over for later allocations.
  heap_fail_next(0);
  EXPECT_EQ(str(c), "");
  string_free(&a);
  string_free(&b);
  string_free(&c);
}

TEST(Matrix, ProductIsRightWhenOutputAliasesAnInput) {
  matrix_t identity{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
  matrix_t a, b;
  // a runs from 1 to 16 and b cycles through -2 to 2. These are small whole numbers, so the
  // products are exact in float.
  for (int i = 0; i < 16; ++i) {
    a.m[i] = (float)(i + 1);
    b.m[i] = (float)(i % 5) - 2.0f;
  }
  matrix_t expected;
  // The reference product a x b, with rows stored one after another: element (r, c) is m[4 * r +
  // c].
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += a.m[4 * r + k] * b.m[4 * k + c];
      expected.m[4 * r + c] = sum;
    }
  matrix_t out;
  matrix_multiply(&out, &identity, &a);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out.m[i], a.m[i]) << "identity x a";

  // The output is now one of the inputs. Storing element 0 straight away would spoil the rest of
  // row 0, which still needs the old value.
  matrix_t left = a;
  matrix_multiply(&left, &left, &b);
  matrix_t right = b;
  matrix_multiply(&right, &a, &right);
  matrix_t square = a;
  matrix_multiply(&square, &square, &square);
  for (int i = 0; i < 16; ++i) {
    EXPECT_FLOAT_EQ(left.m[i], expected.m[i]) << "out is a, element " << i;
    EXPECT_FLOAT_EQ(right.m[i], expected.m[i]) << "out is b, element " << i;
  }
  // Row 0 of a times its column 0: 1 * 1 + 2 * 5 + 3 * 9 + 4 * 13 = 90.
  float a2_0 = a.m[0] * a.m[0] + a.m[1] * a.m[4] + a.m[2] * a.m[8] + a.m[3] * a.m[12];
  EXPECT_FLOAT_EQ(square.m[0], a2_0) << "out is both";
}
