/*
 * Checks how a camera's product text becomes a model id, and which name and capabilities belong to
 * an id. The text is upper-cased, split at separators and matched by whole tokens, with limits on
 * the tokens and characters read; the long generated texts sit on either side of those limits. Id
 * 33 is the answer when nothing matches, and the last test shows what callers get for it and for
 * ids outside the table.
 */
#include "vekt/camera/eos/canonmodels.h"

#include <gtest/gtest.h>

#include <string>

using namespace vekt;

namespace {

struct ModelCase {
  std::string text;
  int32_t id;
};

// Puts `last` at token number filler + 1, so a filler of 31 makes it the 32nd token.
std::string many_tokens(int filler, const char* last) {
  std::string s;
  for (int i = 0; i < filler; ++i) s += "X ";
  return s + last;
}

}  // namespace

TEST(CanonModels, TextGivesModelId) {
  const ModelCase cases[] = {
      {"Canon EOS 5D Mark III", 9},
      {"Canon EOS-1D X", 4},  // the "-" separates EOS from 1D
      {"Canon EOS 1DC", 3},
      {"Canon EOS 1D C", 3},
      {"Canon EOS 1D C Mark III", 3},  // rule order: 1D+C before 1D+III
      {"Canon EOS-1D Mark III", 0},
      {"Canon EOS-1D Mark IV", 2},
      {"Canon EOS-1Ds Mark III", 1},
      {"Canon EOS 1Ds", 33},  // 1DS without III matches nothing
      {"Canon EOS 5DS R", 7},
      {"Canon EOS 5DS", 6},
      {"Canon EOS 5D", 5},
      {"Canon EOS 5D Mark II", 8},
      {"Canon EOS 5D Mark IV", 10},
      {"Canon EOS 7D Mark II", 13},
      {"Canon EOS 7D", 12},
      {"Canon EOS 6D", 11},
      {"Canon EOS 40D", 14},
      {"Canon EOS 70D", 17},
      {"Canon EOS REBEL T3i", 24},
      {"Canon EOS Kiss X5", 24},
      {"canon eos rebel t3i", 24},  // upper-cased first
      {"Canon EOS DIGITAL REBEL XT", 19},
      {"Canon EOS Kiss Digital X", 20},
      {"Canon EOS Kiss N", 19},
      {"Canon EOS Kiss X7", 18},   // not the X7i, which is 700D
      {"Canon EOS Kiss X7i", 26},
      {"Canon EOS 8000D", 28},
      {"Canon EOS Rebel T6", 32},
      {"Canon EOS Rebel T6s", 28},
      {"Canon EOS 1300D", 32},
      {"Canon_EOS,1100D", 30},  // every separator splits
      {"Canon EOS\t1200D", 31},
      {"Canon EOS 80D", 33},
      {"Canon EOS REBEL", 33},  // REBEL or KISS alone is no model
      {"Canon EOS KISS", 33},
      {"", 33},
      {"5D5D", 33},  // a token must match whole
      {many_tokens(31, "5D"), 5},      // the 32nd token still counts
      {many_tokens(32, "5D"), 33},     // the 33rd does not
      {std::string(250, ' ') + "5D", 5},  // ends at character 252
      {std::string(255, ' ') + "5D", 33},  // cut at 256: only "5" is left
  };
  for (const ModelCase& c : cases)
    EXPECT_EQ(eos_model_from_text(strview_make(c.text.c_str(), c.text.size())), c.id) << '"' << c.text << '"';
}

TEST(CanonModels, TextEndsAtNulOrAtItsLength) {
  const char text[] = "Canon EOS 5D\0 Mark III";
  // The length given runs past the embedded NUL to the end of "Mark III". Reading on would give
  // model 9, so the 5D result shows that the NUL ends the text first.
  EXPECT_EQ(eos_model_from_text(strview_make(text, sizeof(text) - 1)), EOS_MODEL_5D);
  // 13 characters end right after "60D", where no NUL stands, so here the length alone must stop
  // the reading.
  EXPECT_EQ(eos_model_from_text(strview_make("Canon EOS 60D Mark", 13)), EOS_MODEL_60D);
}

TEST(CanonModels, NamesAndCapabilities) {
  struct Case {
    int32_t id;
    const char* name;
    bool type1;
    // Ids outside the table, -1 and 34, answer like 33: not type 1, but with autofocus.
    bool autofocus;
  };
  const Case cases[] = {
      {0, "1D Mark III", false, false}, {5, "5D", true, false},      {9, "5D Mark III", false, true},
      {14, "40D", false, false},        {19, "350D", true, false},   {29, "1000D", false, false},
      {32, "1300D", false, true},       {33, "Unknown", false, true}, {-1, "Unknown", false, true},
      {34, "Unknown", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(eos_model_name(c.id).text, c.name) << c.id;
    EXPECT_EQ(eos_model_is_type1(c.id), c.type1) << c.id;
    EXPECT_EQ(eos_model_supports_autofocus(c.id), c.autofocus) << c.id;
  }
}
