/*
 * Checks the JSON reader, its lookups and the JSON writer with GoogleTest, feeding them small
 * texts and comparing exact results. Reader tests parse into a shared fixture document, then
 * inspect nodes, looked-up values and the captured log text. Writer tests send output to a string
 * or file and compare bytes, and several feed that output back to the parser. A writer goes
 * through a fixed order: init, open, begin and end of scopes, close, free. Fault injection in the
 * heap and file layers drives the paths where output is lost or cannot be saved.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "json_tree.h"
#include "support/text.h"
#include "vekt/core/file.h"
#include "vekt/core/heap.h"
#include "vekt/core/json.h"
#include "vekt/core/jsonwriter.h"
#include "vekt/core/log.h"

using namespace vekt;

namespace {

// The UTF-8 byte order mark as three bytes, prepended to inputs and expected at the start of
// output from the openers without "nobom".
const std::string kBom = "\xEF\xBB\xBF";

// Takes no length, so a text holding a NUL byte has to go through the std::string overload below.
// Both overloads only borrow: a view of a temporary string is good until the end of the full
// expression that made it.
strview_t sv(const char* text) { return strview_make(text); }
// Passes the size along, so NUL bytes inside the string stay part of the view.
strview_t sv(const std::string& text) { return strview_make(text.data(), text.size()); }
using vekt_test::str;

// A parsed document plus the log lines its parse wrote.
class JsonTest : public ::testing::Test {
 protected:
  // The sink gets this fixture as its user pointer, which is why TearDown unhooks it before the
  // object goes away.
  void SetUp() override {
    ASSERT_TRUE(log_open());
    log_set_sink(sink, this);
    log_text_.clear();
    json_init(&doc_);
  }
  void TearDown() override {
    json_free(&doc_);
    log_set_sink(nullptr, nullptr);
    log_close();
  }
  // Static because the log takes a plain function pointer; the fixture comes back through the user
  // pointer. It appends, so one parse can gather several messages.
  static void sink(strview_t text, void* user) { static_cast<JsonTest*>(user)->log_text_.append(text.text, text.length); }

  // Empties the captured log first, so logged() and error_lines() speak of the latest parse alone.
  // The same document is reused without a json_free in between, which makes repeated calls a test
  // of reparsing too.
  bool parse(const std::string& text) {
    log_text_.clear();
    return json_parse(&doc_, sv(text));
  }
  // The numbers of every "JSON error line %d" logged since the last parse.
  std::vector<int> error_lines() const {
    // Collects the numbers in the order they were logged, repeats included, because the expected
    // lists check order as well. atoi stops at the first character that is not a digit, so the
    // rest of the message does no harm.
    std::vector<int> lines;
    const std::string marker = "JSON error line ";
    for (size_t at = log_text_.find(marker); at != std::string::npos; at = log_text_.find(marker, at + 1))
      lines.push_back(std::atoi(log_text_.c_str() + at + marker.size()));
    return lines;
  }
  // A plain substring search, so callers should pass wording that cannot turn up inside some other
  // message.
  bool logged(const std::string& text) const { return log_text_.find(text) != std::string::npos; }

  const jsonnode_t* root_object() const { return json_root_object(&doc_); }
  const jsonnode_t* root() const { return json_root(&doc_); }

  json_t doc_;
  std::string log_text_;
};

// The writer around one top-level scope, into a std::string.
std::string write_with(bool pretty, bool bom, void (*body)(jsonscope_t*), bool array = false) {
  // The body is a plain function pointer, so a lambda passed here cannot capture; tests that need
  // a changing value keep it in a static variable. The checks inside are EXPECT because ASSERT
  // does a bare return, which a function returning a string does not allow.
  jsonwriter_t w;
  json_writer_init(&w);
  string_t out;
  string_init(&out);
  EXPECT_TRUE(bom ? json_writer_open_string(&w, &out) : json_writer_open_string_nobom(&w, &out));
  // The outermost scope has no parent and no name, hence the null pointer and the empty view at
  // both begin calls.
  jsonscope_t top;
  if (array)
    json_write_begin_array(&w, nullptr, &top, strview_empty, pretty);
  else
    json_write_begin_object(&w, nullptr, &top, strview_empty, pretty);
  body(&top);
  json_write_end(&top);
  EXPECT_TRUE(json_writer_close(&w));
  // Taken after the close, when the output is complete, and before string_free releases the bytes.
  std::string result = str(out);
  string_free(&out);
  json_writer_free(&w);
  return result;
}

// A fresh folder under the test's temp dir, removed again with the object.
struct TempFolder {
  // The process id in the folder name keeps test processes that run at the same time from sharing
  // or deleting each other's files.
  explicit TempFolder(const char* name)
      : path(::testing::TempDir() + "json_test_" + std::to_string(::getpid()) + "_" + name) {
    std::filesystem::create_directories(path);
  }
  ~TempFolder() {
    // The overload with an error code does not report a failed removal by throwing, which matters
    // because an exception leaving a destructor ends the program.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

// Opens in binary mode so that the byte order mark and line ends arrive unchanged. A file that
// cannot be opened reads as an empty string, not as a failure.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every node kind, escapes, unquoted and empty keys, nesting and the
// numbers whose three fields are easy to get wrong.
const char kEveryKind[] =
    "\xEF\xBB\xBF{\n"
    "  \"text\": \"plain\", \"escaped\": \"q\\\" b\\\\ s\\/ \\b\\f\\n\\r\\t\", \"empty\": \"\",\n"
    "  \"unicode\": \"\\u00e9\\u20AC\\uD83D\\uDE00\", \"raw\": \"caf\xC3\xA9\",\n"
    "  \"control\": \"\\u0001\\u001f\",\n"
    "  unquoted_key: 1, \"\": \"empty key\",\n"
    "  \"numbers\": [0, -0, 7, -12, 1.05, -0.5, 0.05, 2.5e2, 1E-3, -1.5e+1, 9223372036854775807,\n"
    "              -9223372036854775808, 123456789012345678901234, 0.000001, -0.0, -0e0,\n"
    "              21376441472232730004e-1, 1.000000000000000111022302462515654042363166809082031250001],\n"
    "  \"literals\": [true, false, null],\n"
    "  \"nested\": {\"a\": [[], {}, [{\"deep\": [1, [2, [3]]]}]], \"b\": {}},\n"
    "  \"dup\": 1, \"dup\": \"second\"\n"
    "}";

}  // namespace

// Writes the parsed tree in the four combinations of layout and mark, parses that text into a
// second document and compares the two trees. An empty difference means they match; otherwise the
// returned text and the written JSON show up in the failure.
TEST_F(JsonTest, RoundTripKeepsEveryNodeKindPrettyAndCompact) {
  ASSERT_TRUE(parse(kEveryKind));
  // A second document, so that the tree in doc_ stays alive as the reference while this one is
  // overwritten on each pass.
  json_t again;
  json_init(&again);
  for (bool pretty : {true, false}) {
    for (bool bom : {true, false}) {
      SCOPED_TRACE(std::string(pretty ? "pretty" : "compact") + (bom ? " with mark" : " without mark"));
      jsonwriter_t w;
      json_writer_init(&w);
      string_t out;
      string_init(&out);
      ASSERT_TRUE(bom ? json_writer_open_string(&w, &out) : json_writer_open_string_nobom(&w, &out));
      json_tree::write_document(&w, root(), pretty);
      ASSERT_TRUE(json_writer_close(&w));
      std::string text = str(out);
      // Compares two truths: the output starts with the mark exactly when the opener that writes
      // it was used.
      EXPECT_EQ(text.compare(0, 3, kBom) == 0, bom);
      ASSERT_TRUE(json_parse(&again, sv(text))) << text;
      EXPECT_EQ(json_tree::difference(root(), json_root(&again)), "") << text;
      string_free(&out);
      json_writer_free(&w);
    }
  }
  json_free(&again);
}

// Sends the limits of the integer types, control bytes and binary data through the writer and
// back, checking the raw text where reading alone would hide a difference. UINT64_MAX is such a
// case: it is written in full, yet the reader can only return INT64_MAX for it.
TEST_F(JsonTest, WrittenValuesReadBackThroughLookups) {
  std::string text = write_with(false, false, [](jsonscope_t* s) {
    json_write_string(s, sv("name"), sv("a \"quoted\" \\ path\x01"));
    json_write_int(s, sv("int"), INT32_MIN);
    json_write_int64(s, sv("big"), INT64_MAX);
    json_write_int64(s, sv("small"), INT64_MIN);
    json_write_uint64(s, sv("unsigned"), UINT64_MAX);
    json_write_float(s, sv("half"), 0.5f);
    json_write_bool(s, sv("yes"), true);
    json_write_bool(s, sv("no"), false);
    json_write_null(s, sv("nothing"));
    // Starts with a zero byte and holds bytes that are not UTF-8, so the data survives only if the
    // explicit length is used and the base64 coding is exact.
    const unsigned char bytes[] = {0, 1, 2, 0xFF, 0xFE};
    json_write_base64(s, sv("blob"), strview_t{reinterpret_cast<const char*>(bytes), sizeof bytes});
    json_write_base64(s, sv("no_blob"), strview_empty);
  });
  EXPECT_NE(text.find("\"unsigned\": 18446744073709551615"), std::string::npos) << text;
  EXPECT_NE(text.find("\"half\": 0.500000"), std::string::npos) << text;
  EXPECT_NE(text.find("\\u0001"), std::string::npos) << text;
  ASSERT_TRUE(parse(text)) << text;
  const jsonnode_t* o = root_object();
  strview_t name;
  json_get_string(&name, o, sv("name"));
  EXPECT_EQ(str(name), "a \"quoted\" \\ path\x01");
  EXPECT_EQ(json_get_int(o, sv("int")), INT32_MIN);
  EXPECT_EQ(json_get_int(o, sv("big")), INT64_MAX);
  EXPECT_EQ(json_get_int(o, sv("small")), INT64_MIN);
  EXPECT_EQ(json_get_int(o, sv("unsigned")), INT64_MAX);  // beyond int64: saturated
  EXPECT_EQ(json_get_float(o, sv("half")), 0.5f);
  EXPECT_TRUE(json_get_bool(o, sv("yes")));
  EXPECT_FALSE(json_get_bool(o, sv("no")));
  // A member written as null exists and has type JSON_NULL, whereas a missing member gives a null
  // pointer.
  ASSERT_NE(json_get_member(o, sv("nothing")), nullptr);
  EXPECT_EQ(json_get_member(o, sv("nothing"))->type, JSON_NULL);
  buffer_t blob;
  buffer_init(&blob);
  json_get_base64(o, sv("blob"), &blob);
  ASSERT_EQ(blob.length, 5u);
  // The expected string needs its length of 5 spelled out, since the literal begins with a NUL and
  // would otherwise count as empty.
  EXPECT_EQ(std::string(static_cast<char*>(blob.data), blob.length), std::string("\0\1\2\xFF\xFE", 5));
  // Reuses the buffer that still holds five bytes, so a length of 0 shows that the call replaced
  // the old contents and did not append or leave them.
  json_get_base64(o, sv("no_blob"), &blob);
  EXPECT_EQ(blob.length, 0u);
  buffer_free(&blob);
}

// Pins down which texts parse and which numbers the parser logs on the way out of a failure. The
// lists are compared exactly, so a parser change that alters the logged numbers has to change this
// table with it.
TEST_F(JsonTest, ParseOutcomesAndErrorLines) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<int> lines;
  };
  // Numbers run from the innermost failure outwards: the bad "nul" in {"a":[1,{"b":nul}]} logs
  // 200, then 521 for the member, 589 for the array element and 521 for the outer member. Text
  // that simply ends, such as "[1," or "{", fails with an empty list, while "[1,]" does log 589.
  const Case cases[] = {
      {"[]", true, {}},
      {"{}", true, {}},
      {"  \r\n\t[ ]  trailing text is not examined", true, {}},
      {"{a_b:1}", true, {}},
      {"{1:2}", true, {}},
      {"true", false, {}},
      {"\"text\"", false, {}},
      {"[", false, {}},
      {"{", false, {}},
      {"[1,", false, {}},
      {"[1,]", false, {589}},
      {"{\"a\":1,}", false, {429, 512}},
      {"{\"a\":1,", false, {}},
      {"{-:1}", false, {429, 512}},
      {"{\"a\" 1}", false, {517}},
      {"{\"a\":}", false, {521}},
      {"{\"a\":1", false, {543}},
      {"[1 2]", false, {612}},
      {"[01]", false, {612}},
      {"[tru]", false, {126, 589}},
      {"[true x]", false, {137, 589}},
      {"[fals]", false, {164, 589}},
      {"[nul]", false, {200, 589}},
      {"[-]", false, {257, 589}},
      {"[1.]", false, {271, 589}},
      {"[1e+]", false, {309, 589}},
      {"[\"abc]", false, {409, 589}},
      {"[\"ab\\", false, {409, 589}},
      {"[\"\\x\"]", false, {397, 589}},
      {"[\"\\u12G4\"]", false, {395, 589}},
      {"[\"\\u0000\"]", false, {395, 589}},
      {"{\"a\":[1,{\"b\":nul}]}", false, {200, 521, 589, 521}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse(c.text), c.ok);
    EXPECT_EQ(error_lines(), c.lines);
    // The summary message accompanies failures whose list of numbers is empty as well, so it is
    // checked separately from them.
    EXPECT_EQ(logged("JSON parse failed at character"), !c.ok);
    EXPECT_EQ(root() != nullptr, c.ok);
  }
  // Kept out of the table because an empty text fails without logging even the summary message
  // that the loop expects.
  EXPECT_FALSE(parse(""));
  EXPECT_EQ(log_text_, "");
}

// Positions count from zero: in {"a":1,} the closing brace is character 7, after the comma at 6.
// The message goes on with the text from that point.
TEST_F(JsonTest, FailureNamesPositionAndText) {
  EXPECT_FALSE(parse("{\"a\":1,}"));
  EXPECT_TRUE(logged("JSON parse failed at character 7:\n}")) << log_text_;
  // The root is kept as an index, and -1 stands for no root.
  EXPECT_EQ(doc_.root, -1);
}

// An empty array or object takes one node for itself and none for its contents, with or without
// white space between the brackets.
TEST_F(JsonTest, EmptyContainersAreOneNode) {
  for (const char* text : {"[]", "{}", "[ ]", "{\n}"}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(parse(text));
    EXPECT_EQ(doc_.nodes.count, 1u);
    EXPECT_EQ(json_child(root()), nullptr);
  }
}

// Reads numbers as a double and as an int64_t. The integer reading drops the fraction towards
// zero, so -2.7 gives -2, and stops at INT64_MIN or INT64_MAX when the value is out of range. The
// double reading stops at DBL_MAX instead of becoming infinite, and exponents too long for an
// integer type must give the same results as merely large ones.
TEST_F(JsonTest, NumberReadings) {
  struct Case {
    const char* text;
    double value;
    int64_t integer;
  };
  const Case cases[] = {
      {"0", 0.0, 0},
      {"-0.5", -0.5, 0},
      {"0.05", 0.05, 0},
      {"1.5e1", 15.0, 15},
      {"1.05", 1.05, 1},
      {"2.7", 2.7, 2},
      {"-2.7", -2.7, -2},
      {"1e3", 1000.0, 1000},
      {"2.5e2", 250.0, 250},
      {"1e-3", 0.001, 0},
      {"0.1", 0.1, 0},
      {"123.456e-2", 1.23456, 1},
      {"-1.5E+1", -15.0, -15},
      {"9223372036854775807", 9223372036854775807.0, INT64_MAX},
      {"-9223372036854775808", -9223372036854775808.0, INT64_MIN},
      {"9223372036854775808", 9223372036854775808.0, INT64_MAX},
      {"-9223372036854775809", -9223372036854775809.0, INT64_MIN},
      {"123456789012345678901234", 123456789012345678901234.0, INT64_MAX},
      {"922337203685477580.0001", 922337203685477580.0001, 922337203685477580},
      {"1.7976931348623157e308", DBL_MAX, INT64_MAX},
      {"1e400", DBL_MAX, INT64_MAX},
      {"-1e400", -DBL_MAX, INT64_MIN},
      {"1e99999999999999999999999", DBL_MAX, INT64_MAX},
      {"1e-400", 0.0, 0},
      {"-1e-99999999999999999999999", 0.0, 0},
      {"0.000000000000000000000000001", 1e-27, 0},
      {"3.14159265358979323846264338327950288", 3.14159265358979323846, 3},
      {"4.9406564584124654e-324", 4.9406564584124654e-324, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(parse(std::string("{\"n\":") + c.text + "}"));
    const jsonnode_t* n = json_get_member(root_object(), sv("n"));
    ASSERT_NE(n, nullptr);
    ASSERT_EQ(n->type, JSON_NUMBER);
    // EXPECT_DOUBLE_EQ allows a few units in the last place and takes 0.0 and -0.0 as equal; the
    // next test compares bits for the cases where that is too lenient.
    EXPECT_DOUBLE_EQ(json_number_to_double(n), c.value);
    EXPECT_EQ(json_number_to_int64(n), c.integer);
    // The lookup by name has to agree with the direct reading of the node, including where the
    // value is cut off at a limit.
    EXPECT_EQ(json_get_int(root_object(), sv("n")), c.integer);
  }
  // Exactly what the node keeps: 1.05 is 10, 5 and exponent -1.
  ASSERT_TRUE(parse("[1.05, -0.5]"));
  // The stored parts combine as 10.5 times ten to the power -1, which is 1.05. A fraction kept as
  // the plain number 5 could not tell .05 from .5, so the zero after the point goes into the
  // integer part and the exponent makes up for it.
  const jsonnode_t* a = json_child(root());
  EXPECT_EQ(a->value.number.integer, 10);
  EXPECT_EQ(a->value.number.fraction, 5);
  EXPECT_EQ(a->exponent, -1);
  const jsonnode_t* b = json_next(a);
  // The integer part is 0 and cannot carry a sign, so the minus of -0.5 sits on the fraction.
  EXPECT_EQ(b->value.number.integer, 0);
  EXPECT_EQ(b->value.number.fraction, -5);
}

// Readings that only the number's whole text gets right: digits past what
// the fields keep, halfway cases decided by a distant digit, truncation
// that must not round up, and zero's sign.
TEST_F(JsonTest, NumberReadingsUseEveryDigit) {
  struct Case {
    const char* text;
    double value;  // compared bit for bit, so the sign of zero counts
    int64_t integer;
  };
  // The value 9007199254740993 is 2^53 + 1, halfway between two doubles, and goes to the even one,
  // ...992. Adding .00001 tips it up to ...994, while the integer reading stays ...993 in both
  // cases and so cannot come from the double. Likewise 18446744073709553664 is 2^64 + 2048, half
  // of the 4096 step at that size, and rounds down until its last digit grows by one.
  const Case cases[] = {
      {"1.000000000000000111022302462515654042363166809082031250001", 1.0000000000000002, 1},
      {"1.00000000000000011102230246251565404236316680908203125", 1.0, 1},  // exactly halfway: to even
      {"9007199254740993.00001", 9007199254740994.0, 9007199254740993},
      {"9007199254740993", 9007199254740992.0, 9007199254740993},
      {"18446744073709553664", 18446744073709551616.0, INT64_MAX},
      {"18446744073709553665", 18446744073709555712.0, INT64_MAX},
      {"21376441472232730004e-1", 2137644147223273000.4, 2137644147223273000},
      {"-21376441472232730004e-1", -2137644147223273000.4, -2137644147223273000},
      {"9223372036854775807.9", 9223372036854775807.9, INT64_MAX},
      {"-9223372036854775808.9", -9223372036854775808.9, INT64_MIN},
      {"92233720368547758079e-1", 9223372036854775807.9, INT64_MAX},
      {"0.0000000000000000000000000000000000000000000000000000000000000000000000000000001234e79", 1.234, 1},
      {"1234567890123456789012345678901234567890e-30", 1234567890.123456789, 1234567890},
      {"0e999999999999", 0.0, 0},
      {"-0", -0.0, 0},
      {"-0.0", -0.0, 0},
      {"-0e0", -0.0, 0},
      {"-0.000e-5", -0.0, 0},
      {"-1e-400", -0.0, 0},
      {"-0.5", -0.5, 0},
      {"0", 0.0, 0},
      {"1e-400", 0.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(parse(std::string("[") + c.text + "]"));
    const jsonnode_t* n = json_child(root());
    ASSERT_NE(n, nullptr);
    double d = json_number_to_double(n);
    // Compares bytes because == would treat 0.0 and -0.0 as equal.
    EXPECT_EQ(std::memcmp(&d, &c.value, sizeof d), 0) << d << " vs " << c.value;
    EXPECT_EQ(json_number_to_int64(n), c.integer);
  }
  // Zero's sign survives the float reading too, and is written back.
  ASSERT_TRUE(parse("{\"z\": -0.0}"));
  float z = json_get_float(root_object(), sv("z"));
  EXPECT_TRUE(std::signbit(z));
  // Static so that the lambda below can use it without a capture, which write_with's function
  // pointer would not accept.
  static float value;
  value = z;
  EXPECT_EQ(write_with(false, false, [](jsonscope_t* s) { json_write_float(s, sv("z"), value); }),
            "{ \"z\": -0.000000 }");
}

// 1e300 fits a double but lies far beyond a float, so the float lookup gives the largest float
// with the same sign and not an infinity.
TEST_F(JsonTest, FloatReadingStaysInsideTheFloatRange) {
  ASSERT_TRUE(parse("{\"big\": 1e300, \"tiny\": -1e300, \"fine\": 0.25}"));
  EXPECT_EQ(json_get_float(root_object(), sv("big")), FLT_MAX);
  EXPECT_EQ(json_get_float(root_object(), sv("tiny")), -FLT_MAX);
  EXPECT_EQ(json_get_float(root_object(), sv("fine")), 0.25f);
}

// A surrogate pair becomes one code point: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
// 0x1F600, four bytes in UTF-8. A surrogate without its partner becomes U+FFFD, bytes EF BF BD,
// and what follows it is still read normally: after a first lone D83D, the second one pairs with
// DE00.
TEST_F(JsonTest, StringEscapesDecodeToUtf8) {
  struct Case {
    const char* escaped;
    const char* bytes;
  };
  const Case cases[] = {
      {"\\n", "\n"},
      {"\\/\\\"\\\\", "/\"\\"},
      {"\\u0041", "A"},
      {"\\u00e9", "\xC3\xA9"},
      {"\\u20AC", "\xE2\x82\xAC"},
      {"\\uD83D\\uDE00", "\xF0\x9F\x98\x80"},
      {"\\udbff\\udfff", "\xF4\x8F\xBF\xBF"},
      {"\\uD83Dx", "\xEF\xBF\xBDx"},                // lone high surrogate
      {"\\uDE00", "\xEF\xBF\xBD"},                  // lone low surrogate
      {"\\uD83D", "\xEF\xBF\xBD"},                  // high surrogate at the end
      {"\\uD83D\\u0041", "\xEF\xBF\xBD" "A"},       // high surrogate before a plain escape
      {"\\uD83D\\uD83D\\uDE00", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"a\\tb", "a\tb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.escaped);
    ASSERT_TRUE(parse(std::string("[\"") + c.escaped + "\"]")) << log_text_;
    strview_t text;
    json_get_string_at(&text, root(), 0);
    EXPECT_EQ(str(text), c.bytes);
    // A string value is followed by a NUL that its length does not count, whether or not it
    // contained escapes.
    EXPECT_EQ(text.text[text.length], 0);
  }
}

// A quoted string without escapes is a view into the document's own copy of the text; a decoded
// one is shorter than its source and is kept elsewhere. Such views therefore depend on the
// document, not on the string given to parse().
TEST_F(JsonTest, StringsWithoutEscapesStayInTheCopy) {
  ASSERT_TRUE(parse("{\"plain\": \"abc\", \"escaped\": \"a\\nb\", \"empty\": \"\"}"));
  const char* begin = doc_.text.text;
  const char* end = begin + doc_.text.length;
  strview_t plain, escaped, empty;
  json_get_string(&plain, root_object(), sv("plain"));
  json_get_string(&escaped, root_object(), sv("escaped"));
  json_get_string(&empty, root_object(), sv("empty"));
  // The range is half open: begin belongs to the copy, end is one past it.
  EXPECT_TRUE(plain.text >= begin && plain.text < end);
  EXPECT_EQ(str(plain), "abc");
  EXPECT_FALSE(escaped.text >= begin && escaped.text < end);
  EXPECT_EQ(str(escaped), "a\nb");
  // Compares pointers, not contents: an empty string gives the shared empty view, not a place
  // inside the copy.
  EXPECT_EQ(empty.text, strview_empty.text);
}

TEST_F(JsonTest, ReparsingDropsTheEarlierPool) {
  const std::string text = "[\"a\\n\", \"b\\t\", {k: 1}]";
  ASSERT_TRUE(parse(text));
  uint64_t pooled = doc_.strings.count;
  // The three entries are the two strings with escapes and the unquoted key k.
  EXPECT_EQ(pooled, 3u);
  // If old entries were kept, the count would grow by three on each round, to 18 after these five.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(parse(text));
  EXPECT_EQ(doc_.strings.count, pooled);
}

TEST_F(JsonTest, NestingDepthIsCapped) {
  // Builds nested containers around a single 1; nested(2, true) gives {"k":{"k":1}}. Both kinds
  // are tried because arrays and objects each have to count towards the limit.
  auto nested = [](int depth, bool objects) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += objects ? "{\"k\":" : "[";
    s += "1";
    for (int i = 0; i < depth; ++i) s += objects ? "}" : "]";
    return s;
  };
  for (bool objects : {false, true}) {
    SCOPED_TRACE(objects ? "objects" : "arrays");
    // The limit is inclusive: JSON_MAX_DEPTH levels, counting the outermost one, still parse, and
    // one more fails.
    EXPECT_TRUE(parse(nested(JSON_MAX_DEPTH, objects)));
    EXPECT_FALSE(logged("nesting"));
    EXPECT_FALSE(parse(nested(JSON_MAX_DEPTH + 1, objects)));
    EXPECT_TRUE(logged("JSON nesting deeper than 256 levels"));
  }
  // Far too deep for a recursive parser without the cap.
  EXPECT_FALSE(parse(std::string(1000000, '[')));
  EXPECT_TRUE(logged("JSON nesting deeper than 256 levels"));
}

TEST_F(JsonTest, ByteOrderMarkIsOptional) {
  for (const std::string& prefix : {std::string(), kBom, kBom + "  \n"}) {
    ASSERT_TRUE(parse(prefix + "{\"a\": [1]}"));
    const jsonnode_t* a = json_get_array(root_object(), sv("a"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->value.children.count, 1);
  }
  // Only the whole mark is skipped.
  EXPECT_FALSE(parse("\xEF\xBB{}"));
}

// Exactly the leniency the header lists: marks between tokens, raw control
// characters and unchecked high bytes in strings, unquoted keys, trailing
// text.
TEST_F(JsonTest, ReaderAcceptsWhatTheHeaderLists) {
  // Raw control characters, a line break and bytes that are not valid UTF-8, which must come back
  // from the string unchanged.
  const std::string raw = "tab\tline\nbell\x07 esc\x1B high\xFF\xC3";
  struct Case {
    std::string text;
    std::string key;
    std::string value;
  };
  // An empty key marks a case where only the success of the parse is checked, because its value
  // sits in an array and not directly under a name.
  const Case cases[] = {
      {kBom + "{" + kBom + "\"k\"" + kBom + ":" + kBom + "\"v\"" + kBom + "}", "k", "v"},
      {"{\"k\": [" + kBom + "\"v\"" + kBom + "," + kBom + "true" + kBom + "]}", "", ""},
      {"{\"k\": \"" + raw + "\"}", "k", raw},
      {"{\"k" + std::string("\x01\x80") + "\": \"v\"}", std::string("k\x01\x80"), "v"},
      {"{k_1\xC3\xA9: \"v\"}", "k_1\xC3\xA9", "v"},
      {"{\"k\": \"v\"} and then anything", "k", "v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(parse(c.text)) << log_text_;
    if (c.key.empty()) continue;
    strview_t value;
    json_get_string(&value, root_object(), sv(c.key));
    EXPECT_EQ(str(value), c.value);
  }
  // And what it does not: a NUL inside the value, a mark cut short, a
  // scalar at the top.
  for (const std::string& text : {std::string("{\"k\": \"a\0b\"}", 12), std::string("[1,\xEF\xBB 2]"), std::string("1")}) {
    SCOPED_TRACE(text);
    // The first text is built with its length of 12 because the NUL is its ninth byte; made from
    // the literal alone, it would end there and test an unfinished string instead.
    EXPECT_FALSE(parse(text));
  }
}

// Lookups do not convert between types: a missing member or one of another type gives 0, false,
// 0.0f, a null pointer or an empty string. Callers that must tell a real 0 from an absent value
// need json_has_member or json_get_member.
TEST_F(JsonTest, LookupsGiveDefaultsForMissingOrWrongMembers) {
  ASSERT_TRUE(parse("{\"s\": \"7\", \"f\": false, \"x\": \"first\", \"x\": 5, \"list\": [{\"id\": 1}, \"two\", 3],"
                    " \"obj\": {\"in\": true}}"));
  const jsonnode_t* o = root_object();
  EXPECT_EQ(json_get_int(o, sv("s")), 0);
  EXPECT_FALSE(json_get_bool(o, sv("f")));
  EXPECT_FALSE(json_get_bool(o, sv("missing")));
  EXPECT_EQ(json_get_float(o, sv("s")), 0.0f);
  EXPECT_EQ(json_get_int(o, sv("x")), 0);  // the first "x" is a string; the later number is not consulted
  EXPECT_TRUE(json_has_member(o, sv("x")));
  // Names are compared with regard to case.
  EXPECT_FALSE(json_has_member(o, sv("X")));
  EXPECT_EQ(json_get_object(o, sv("list")), nullptr);
  EXPECT_EQ(json_get_array(o, sv("obj")), nullptr);
  // Lookups can be chained like this without a check in between, since a null object is accepted
  // too, as shown further down.
  EXPECT_TRUE(json_get_bool(json_get_object(o, sv("obj")), sv("in")));
  const jsonnode_t* list = json_get_array(o, sv("list"));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(json_get_int(json_get_object_at(list, 0), sv("id")), 1);
  EXPECT_EQ(json_get_object_at(list, 1), nullptr);
  // The list has three elements, so 3 is the first index past the end; it and -1 give null.
  EXPECT_EQ(json_get_object_at(list, 3), nullptr);
  EXPECT_EQ(json_get_object_at(list, -1), nullptr);
  strview_t text;
  json_get_string_at(&text, list, 1);
  EXPECT_EQ(str(text), "two");
  json_get_string_at(&text, list, 2);
  // The view still held "two" from the call before, so a length of 0 shows that a failed lookup
  // overwrites its result.
  EXPECT_EQ(text.length, 0u);
  // Lookups on what is not an object, or on nothing.
  EXPECT_EQ(json_get_member(list, sv("id")), nullptr);
  EXPECT_EQ(json_get_member(nullptr, sv("id")), nullptr);
  json_get_string(&text, nullptr, sv("s"));
  EXPECT_EQ(text.length, 0u);
  EXPECT_EQ(json_get_object_at(o, 0), nullptr);
}

// A failed parse also discards the tree of the successful one before it, so node pointers must not
// be kept across parses.
TEST_F(JsonTest, NoRootBeforeAParseOrAfterAFailedOne) {
  EXPECT_EQ(root(), nullptr);
  ASSERT_TRUE(parse("{\"a\": 1}"));
  EXPECT_NE(root(), nullptr);
  EXPECT_FALSE(parse("{\"a\": }"));
  EXPECT_EQ(root(), nullptr);
  EXPECT_FALSE(parse(""));
  EXPECT_EQ(root(), nullptr);
}

// Spells out the layouts byte by byte. Pretty output indents by two spaces per level and puts an
// empty array's closing bracket on its own line; compact output puts a space inside the brackets
// and after commas. A nested scope is begun with its parent and ended before the parent is used
// again, and values in an array pass an empty name, which is not written.
TEST(JsonWriter, LayoutPrettyAndCompact) {
  EXPECT_EQ(write_with(true, true,
                       [](jsonscope_t* s) {
                         json_write_int(s, sv("a"), 1);
                         jsonscope_t b;
                         json_write_begin_array(s->writer, s, &b, sv("b"), true);
                         json_write_bool(&b, strview_empty, true);
                         json_write_end(&b);
                       }),
            kBom + "{\n  \"a\": 1,\n  \"b\": [\n    true\n  ]\n}");
  EXPECT_EQ(write_with(false, true,
                       [](jsonscope_t* s) {
                         json_write_int(s, sv("a"), 1);
                         jsonscope_t b;
                         json_write_begin_array(s->writer, s, &b, sv("b"), false);
                         json_write_bool(&b, strview_empty, true);
                         json_write_int(&b, strview_empty, -2);
                         json_write_end(&b);
                       }),
            kBom + "{ \"a\": 1, \"b\": [ true, -2 ] }");
  EXPECT_EQ(write_with(true, false,
                       [](jsonscope_t* s) {
                         jsonscope_t e;
                         json_write_begin_array(s->writer, s, &e, sv("e"), true);
                         json_write_end(&e);
                       }),
            "{\n  \"e\": [\n  ]\n}");
  // The final argument makes the top scope an array, so this shows the compact form of an empty
  // one.
  EXPECT_EQ(write_with(false, false, [](jsonscope_t*) {}, true), "[ ]");
  // An object member with the empty key still gets its key.
  EXPECT_EQ(write_with(false, false, [](jsonscope_t* s) { json_write_int(s, strview_empty, 3); }), "{ \"\": 3 }");
}

TEST(JsonWriter, QuotingEscapesWhatJsonForbids) {
  // U+FFFD in UTF-8, the replacement expected for bytes that do not form a character.
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string text;
    std::string quoted;
  };
  // Bytes that could still begin a valid character are replaced together: E2 82 before an x gives
  // one replacement. Where the second byte already rules the sequence out, as in E0 80 80, the
  // bytes count singly and give three. A NUL ends the text, even when the view is longer. The
  // literal "a\x80" "b" is split because b is a hex digit and would be taken into the escape.
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"say \"hi\" \\ there", "\"say \\\"hi\\\" \\\\ there\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {std::string("cut\0here", 8), "\"cut\""},
      {"caf\xC3\xA9 /", "\"caf\xC3\xA9 /\""},
      // Whatever bytes a camera name or owner text holds, the output is
      // valid UTF-8: each ill-formed sequence becomes one U+FFFD, as strict
      // readers (Python's json among them) count them.
      {"a\x80" "b", "\"a" + R + "b\""},                   // stray continuation byte
      {"\xC3", "\"" + R + "\""},                          // cut short at the end
      {"\xC3(", "\"" + R + "(\""},                        // cut short before ASCII
      {"\xC0\x80", "\"" + R + R + "\""},                  // overlong lead, then a stray byte
      {"\xE0\x80\x80", "\"" + R + R + R + "\""},          // overlong three-byte form
      {"\xE2\x82x", "\"" + R + "x\""},                    // two of three bytes: one replacement
      {"\xED\xA0\x80", "\"" + R + R + R + "\""},          // a surrogate
      {"\xF0\x9F\x98", "\"" + R + "\""},                 // three of four bytes
      {"\xF4\x90\x80\x80", "\"" + R + R + R + R + "\""},  // beyond U+10FFFF
      {"\xF5\x80", "\"" + R + R + "\""},                  // a byte that never starts a sequence
      {"\xFF\xFE", "\"" + R + R + "\""},
      {"\x01\x80\"", "\"\\u0001" + R + "\\\"\""},        // beside escapes
      {"\xE2\x82\xAC \xF0\x9F\x98\x80 " + R, "\"\xE2\x82\xAC \xF0\x9F\x98\x80 " + R + "\""},
      {"\xF4\x8F\xBF\xBF\xEE\x80\x80", "\"\xF4\x8F\xBF\xBF\xEE\x80\x80\""},  // U+10FFFF, U+E000
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quoted);
    jsonwriter_t w;
    json_writer_init(&w);
    string_t out;
    string_init(&out);
    ASSERT_TRUE(json_writer_open_string_nobom(&w, &out));
    // Writes a quoted text with no scope around it, so the output has neither brackets nor
    // separators.
    json_write_quoted(&w, sv(c.text));
    EXPECT_TRUE(json_writer_close(&w));
    EXPECT_EQ(str(out), c.quoted);
    string_free(&out);
    json_writer_free(&w);
  }
  // Keys too.
  EXPECT_EQ(write_with(false, false, [](jsonscope_t* s) { json_write_int(s, sv("k\xFF"), 1); }),
            "{ \"k" + R + "\": 1 }");
}

// The writer gathers short pieces before they reach the target: texts of
// every length around that gathering come out whole and in order, and so
// does a text that lies in the output written so far, which moves as the
// output grows.
TEST(JsonWriter, TextsOfEveryLengthAndTextsFromTheOutputItselfComeOutWhole) {
  jsonwriter_t w;
  json_writer_init(&w);
  string_t out;
  string_init(&out);
  ASSERT_TRUE(json_writer_open_string_nobom(&w, &out));
  jsonscope_t root;
  json_write_begin_array(&w, nullptr, &root, strview_empty, false);
  std::string expected = "[";
  bool first = true;
  // The lengths sit just below, at and just above powers of two, where gathering in fixed pieces
  // is most likely to lose or repeat a byte.
  for (size_t length : {0, 1, 2, 63, 64, 127, 128, 129, 200, 255, 256, 257, 511, 512, 4096, 100000}) {
    std::string text(length, 'a');
    // Steps of 7 through 26 letters, shifted by the length, so that neighbouring letters differ
    // and a lost or misplaced piece changes the text.
    for (size_t i = 0; i < length; ++i) text[i] = (char)('a' + (i * 7 + length) % 26);
    if (length > 2) text[length / 2] = '"';  // escaped in the middle of a run
    json_write_string(&root, strview_empty, sv(text));
    std::string quoted = text;
    if (length > 2) quoted.replace(length / 2, 1, "\\\"");
    // The first element follows the bracket with a space only; later ones need the comma as well.
    expected += (first ? " \"" : ", \"") + quoted + "\"";
    first = false;
  }
  json_write_end(&root);
  ASSERT_TRUE(json_writer_close(&w));
  expected += " ]";
  EXPECT_EQ(str(out), expected);

  // Quoting what the output holds, again and again, so that it moves: the
  // text's second run is read after its first has grown the output. A new
  // output, so that it grows from nothing.
  string_free(&out);
  // The writer itself stays initialised: after a close it can be opened again on another output.
  string_init(&out);
  ASSERT_TRUE(json_writer_open_string_nobom(&w, &out));
  const std::string half(150, 'x');
  json_write_quoted(&w, sv(half + "\"" + half));
  // The expected form of the first text between its quotes: 150 letters, a backslash and a quote,
  // then 150 letters, 302 bytes in all.
  const std::string held = half + "\\\"" + half;  // the output's first text, escaped once
  expected = "\"" + held + "\"";
  for (int i = 0; i < 8; ++i) {
    // The text to be quoted next must already have reached the output while the writer is still
    // open; the extra 1 is the opening quote.
    ASSERT_GE(out.length, 1 + held.size());
    ASSERT_EQ(std::string(out.text + 1, held.size()), held);
    // The view is made afresh on each pass because out.text may have moved when the output grew.
    json_write_quoted(&w, strview_t{out.text + 1, held.size()});
    // Escaping the held backslash and quote once more turns each into two characters, so three
    // backslashes and a quote stand between the halves. The source stays the first text, so the
    // escapes do not pile up from pass to pass.
    expected += "\"" + half + "\\\\\\\"" + half + "\"";
  }
  ASSERT_TRUE(json_writer_close(&w));
  EXPECT_EQ(str(out), expected);
  string_free(&out);
  json_writer_free(&w);
}

TEST(JsonWriter, FloatsHaveSixDecimalsAndNonFiniteBecomesNull) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {0.5f, "0.500000"},
      {-1.25f, "-1.250000"},
      {0.0f, "0.000000"},
      {1e10f, "10000000000.000000"},
      {1e-7f, "0.000000"},
      {NAN, "null"},
      {INFINITY, "null"},
      {-INFINITY, "null"},
  };
  // This test has no fixture, so it opens the log and installs a sink itself and has to undo both
  // at the end.
  ASSERT_TRUE(log_open());
  std::string logged;
  log_set_sink([](strview_t t, void* user) { static_cast<std::string*>(user)->append(t.text, t.length); }, &logged);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    static float value;
    // Assigned separately because the initialiser of a static variable would run only on the first
    // pass of the loop.
    value = c.value;
    logged.clear();
    std::string text = write_with(false, false, [](jsonscope_t* s) { json_write_float(s, strview_empty, value); }, true);
    EXPECT_EQ(text, std::string("[ ") + c.text + " ]");
    // The warning must appear exactly when the value is NaN or infinite, and stay away for
    // ordinary numbers.
    EXPECT_EQ(logged.find("not finite") != std::string::npos, std::isfinite(c.value) == 0);
  }
  log_set_sink(nullptr, nullptr);
  log_close();
}

TEST_F(JsonTest, NumbersIgnoreACommaDecimalLocale) {
  // Copied into a string because later setlocale calls may overwrite the text that the returned
  // pointer refers to.
  std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  bool switched = false;
  // The same locale goes by different names on different systems; setlocale returns null for a
  // name that is not installed, and the first that works is used.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"})
    if (std::setlocale(LC_NUMERIC, name)) {
      switched = true;
      break;
    }
  if (!switched) GTEST_SKIP() << "no comma-decimal locale installed";
  std::string text = write_with(false, false, [](jsonscope_t* s) { json_write_float(s, sv("v"), 1.5f); });
  bool parsed = parse("{\"v\": 2.25}");
  double read = parsed ? json_number_to_double(json_get_member(root_object(), sv("v"))) : 0.0;
  // Restored before the checks: a failing ASSERT returns at once and would leave the comma locale
  // in force for the tests that follow.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(text, "{ \"v\": 1.500000 }");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(read, 2.25);
}

// Covers opening, saving and the ways a save can fail. The output is held back until close, so
// problems with the disk show up in the result of json_writer_close and not in the write calls.
TEST_F(JsonTest, FileWriterSavesWithTheMarkAndReportsFailure) {
  TempFolder temp("file");
  const std::string& folder = temp.path;
  std::string path = folder + "/options.json";
  jsonwriter_t w;
  json_writer_init(&w);
  string_t other;
  string_init(&other);

  EXPECT_FALSE(json_writer_open_file(&w, strview_empty));
  ASSERT_TRUE(json_writer_open_file(&w, sv(path)));
  // The refused opens must leave the first one untouched, since the writes below still end up in
  // its file.
  EXPECT_FALSE(json_writer_open_file(&w, sv(path)));  // already open
  EXPECT_FALSE(json_writer_open_string(&w, &other));
  jsonscope_t top;
  json_write_begin_object(&w, nullptr, &top, strview_empty, true);
  json_write_string(&top, sv("photoPath"), sv("/photos"));
  json_write_end(&top);
  EXPECT_FALSE(file_exists(sv(path)));  // written only at close
  ASSERT_TRUE(json_writer_close(&w));
  std::string saved = read_file(path);
  EXPECT_EQ(saved, kBom + "{\n  \"photoPath\": \"/photos\"\n}");
  EXPECT_TRUE(parse(saved));
  EXPECT_TRUE(json_writer_close(&w));  // closing a closed writer does nothing

  // Every write failing: the temporary file and the direct save.
  ASSERT_TRUE(json_writer_open_file(&w, sv(path)));
  json_write_begin_array(&w, nullptr, &top, strview_empty, false);
  json_write_end(&top);
  // A count well above the number of writes one save makes, so that the fallback fails as well as
  // the first attempt.
  file_fail_next_write(100);
  EXPECT_FALSE(json_writer_close(&w));
  // Clears what is left of the count, which would otherwise make later saves fail.
  file_fail_next_write(0);
  // A failed save leaves the earlier file exactly as it was.
  EXPECT_EQ(read_file(path), saved);

  // A folder that does not exist.
  ASSERT_TRUE(json_writer_open_file(&w, sv(folder + "/missing/x.json")));
  // Opening succeeded although the folder does not exist, because the path is not used on disk
  // before close. The close then fails and does not create the folder.
  json_write_begin_array(&w, nullptr, &top, strview_empty, false);
  json_write_end(&top);
  EXPECT_FALSE(json_writer_close(&w));
  EXPECT_FALSE(file_exists(sv(folder + "/missing/x.json")));

  string_free(&other);
  json_writer_free(&w);
}

// One failed allocation makes the whole output unusable: later writes are still accepted, but
// close reports failure and leaves no file behind. Callers can thus write without checking each
// call, as long as they check the close.
TEST_F(JsonTest, OutputLostToAllocationFailureIsNotSaved) {
  TempFolder temp("alloc");
  const std::string& folder = temp.path;
  std::string path = folder + "/db.json";
  jsonwriter_t w;
  json_writer_init(&w);
  ASSERT_TRUE(json_writer_open_file(&w, sv(path)));
  jsonscope_t top;
  json_write_begin_object(&w, nullptr, &top, strview_empty, false);
  // Large enough that the output has to grow while this text is written, so the injected failure
  // strikes there.
  const std::string big(100000, 'x');
  heap_fail_next(1);
  json_write_string(&top, sv("cameras"), sv(big));
  // Switches the injection off again, so that what follows fails only because of the earlier loss.
  heap_fail_next(0);
  json_write_string(&top, sv("nodes"), sv("after"));
  json_write_end(&top);
  EXPECT_FALSE(json_writer_close(&w));
  EXPECT_FALSE(file_exists(sv(path)));
  // Nothing is parsed in this test, so the captured log still holds what the writer reported.
  EXPECT_TRUE(logged("JSON output incomplete, not saved"));

  // The writer is usable again after the failure.
  string_t out;
  string_init(&out);
  // Opening again clears the failed state, and the new output holds nothing from the lost one.
  ASSERT_TRUE(json_writer_open_string_nobom(&w, &out));
  json_write_begin_array(&w, nullptr, &top, strview_empty, false);
  json_write_end(&top);
  EXPECT_TRUE(json_writer_close(&w));
  EXPECT_EQ(str(out), "[ ]");
  string_free(&out);
  json_writer_free(&w);
}
