/*
 * Finds a model id by cutting a text into upper-case words and trying a fixed list of word rules
 * on them; the first rule that holds gives the id. That id is also the row number in a table of
 * names and feature flags, which the other functions read. The tables are constant and the token
 * buffer lives on the caller's stack, so no state is kept between calls and they may come in any
 * order.
 */
#include "vekt/camera/eos/canonmodels.h"

#include <cstring>

namespace vekt {

namespace {

// One row per model; the row carries no id of its own, its position is the id.
struct eos_model_info_t {
  const char* name;
  bool isType1;
  bool autofocus;
};

// Rows must stand in the order of eos_model_t, because the id is used as the index: id 9 reads the
// tenth row, "5D Mark III". The last row also answers for ids out of range.
const eos_model_info_t eos_models[] = {
    {"1D Mark III", false, false}, {"1Ds Mark III", false, false}, {"1D Mark IV", false, true},
    {"1D C", false, true},         {"1D X", false, true},          {"5D", true, false},
    {"5DS", false, true},          {"5DS R", false, true},         {"5D Mark II", false, true},
    {"5D Mark III", false, true},  {"5D Mark IV", false, true},    {"6D", false, true},
    {"7D", false, true},           {"7D Mark II", false, true},    {"40D", false, false},
    {"50D", false, true},          {"60D", false, true},           {"70D", false, true},
    {"100D", false, true},         {"350D", true, false},          {"400D", false, false},
    {"450D", false, false},        {"500D", false, true},          {"550D", false, true},
    {"600D", false, true},         {"650D", false, true},          {"700D", false, true},
    {"750D", false, true},         {"760D", false, true},          {"1000D", false, false},
    {"1100D", false, true},        {"1200D", false, true},         {"1300D", false, true},
    {"Unknown", false, true},
};
// Catches a row added or dropped without its id, but not two rows that changed places.
static_assert(sizeof(eos_models) / sizeof(eos_models[0]) == EOS_MODEL_UNKNOWN + 1, "one entry per model id");

// One alternative of a rule: a token that must be present, or two that must
// both be. Listed in rule order, alternatives of a rule left to right, so the
// first match is the answer.
struct eos_model_rule_t {
  // Written in upper case, since the text is folded to upper case before the comparison.
  const char* token;
  const char* partner;  // null for a single token
  int32_t id;
};

// For 5D, 5DS and 7D the pairs must stand before the lone token. "5D Mark II" holds both 5D and II
// and gives 8; with the lone 5D rule first it would give 5.
const eos_model_rule_t eos_model_rules[] = {
    {"1DC", nullptr, 3},     {"1D", "C", 3},          {"1DX", nullptr, 4},     {"1D", "X", 4},
    {"1DS", "III", 1},       {"1D", "III", 0},        {"1D", "IV", 2},         {"5D", "III", 9},
    {"5D", "II", 8},         {"5D", "IV", 10},        {"5D", nullptr, 5},      {"5DS", "R", 7},
    {"5DS", nullptr, 6},     {"6D", nullptr, 11},     {"7D", "II", 13},        {"7D", nullptr, 12},
    {"40D", nullptr, 14},    {"50D", nullptr, 15},    {"60D", nullptr, 16},    {"70D", nullptr, 17},
    {"100D", nullptr, 18},   {"REBEL", "SL1", 18},    {"KISS", "X7", 18},      {"350D", nullptr, 19},
    {"REBEL", "XT", 19},     {"KISS", "N", 19},       {"400D", nullptr, 20},   {"REBEL", "XTI", 20},
    {"KISS", "X", 20},       {"450D", nullptr, 21},   {"REBEL", "XSI", 21},    {"KISS", "X2", 21},
    {"500D", nullptr, 22},   {"REBEL", "T1I", 22},    {"KISS", "X3", 22},      {"550D", nullptr, 23},
    {"REBEL", "T2I", 23},    {"KISS", "X4", 23},      {"600D", nullptr, 24},   {"REBEL", "T3I", 24},
    {"KISS", "X5", 24},      {"650D", nullptr, 25},   {"REBEL", "T4I", 25},    {"KISS", "X6I", 25},
    {"700D", nullptr, 26},   {"REBEL", "T5I", 26},    {"KISS", "X7I", 26},     {"750D", nullptr, 27},
    {"REBEL", "T6I", 27},    {"KISS", "X8I", 27},     {"760D", nullptr, 28},   {"REBEL", "T6S", 28},
    {"8000D", nullptr, 28},  {"1000D", nullptr, 29},  {"REBEL", "XS", 29},     {"KISS", "F", 29},
    {"1100D", nullptr, 30},  {"REBEL", "T3", 30},     {"KISS", "X50", 30},     {"1200D", nullptr, 31},
    {"REBEL", "T5", 31},     {"KISS", "X70", 31},     {"1300D", nullptr, 32},  {"REBEL", "T6", 32},
    {"KISS", "X80", 32},
};

constexpr uint64_t kMaxChars = 256;
constexpr int kMaxTokens = 32;

// The tokens are views into `text` of the same object, so a copied struct would still point into
// the first one. It is therefore handed on by pointer or reference.
struct eos_tokens_t {
  char text[kMaxChars + 1];
  strview_t tokens[kMaxTokens];
  int count = 0;
};

bool eos_is_separator(char c) {
  return c == ' ' || c == '-' || c == '_' || c == ',' || c == '.' || c == '\t';
}

void eos_tokenise(strview_t source, eos_tokens_t* out) {
  uint64_t n = 0;
  // A NUL ends the text, as it would for the fixed-size description field.
  while (n < source.length && n < kMaxChars && source.text[n] != '\0') {
    char c = source.text[n];
    // Folds ASCII letters only, without the locale; other bytes pass unchanged.
    out->text[n] = (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
    ++n;
  }
  out->text[n] = '\0';
  uint64_t i = 0;
  while (i < n && out->count < kMaxTokens) {
    while (i < n && eos_is_separator(out->text[i])) ++i;
    uint64_t start = i;
    while (i < n && !eos_is_separator(out->text[i])) ++i;
    // Trailing separators leave `start` at the end of the text, and that must not become an empty
    // token.
    if (i > start) out->tokens[out->count++] = strview_t{out->text + start, i - start};
  }
}

// Compares whole tokens, so XT does not match XTI and 5D does not match 5DS.
bool eos_has_token(const eos_tokens_t& t, const char* token) {
  strview_t wanted = strview_make(token);
  for (int i = 0; i < t.count; ++i)
    if (strview_equal(t.tokens[i], wanted)) return true;
  return false;
}

}  // namespace

strview_t eos_model_name(int32_t id) {
  if (id < 0 || id > EOS_MODEL_UNKNOWN) id = EOS_MODEL_UNKNOWN;
  return strview_make(eos_models[id].name);
}

// "EOS REBEL T3i" becomes EOS, REBEL and T3I, and the REBEL/T3I rule gives 24. The partner may
// stand anywhere in the text, before or after the token.
int32_t eos_model_from_text(strview_t text) {
  eos_tokens_t t;
  eos_tokenise(text, &t);
  for (const eos_model_rule_t& rule : eos_model_rules) {
    if (!eos_has_token(t, rule.token)) continue;
    if (rule.partner && !eos_has_token(t, rule.partner)) continue;
    return rule.id;
  }
  return EOS_MODEL_UNKNOWN;
}

// The range check comes first, as it guards the table index.
bool eos_model_is_type1(int32_t id) {
  return id >= 0 && id < EOS_MODEL_UNKNOWN && eos_models[id].isType1;
}

bool eos_model_supports_autofocus(int32_t id) {
  if (id < 0 || id > EOS_MODEL_UNKNOWN) id = EOS_MODEL_UNKNOWN;
  return eos_models[id].autofocus;
}

}  // namespace vekt
