/*
 * Turns what a camera reports about itself into vendor and model ids, and a model id back into a
 * name. A model text is tested against the words of kSearchOrder in turn; the first hit is looked
 * up in kModelNames, and its position there becomes the low half of the id. Both tables must list
 * the same models, since a word with no entry in kModelNames is passed over. Nothing here keeps
 * state between calls.
 */
#include "vekt/camera/mtp/mtpmodel.h"

#include <cstring>

#include "vekt/core/utf8.h"

namespace vekt {

namespace {

// Index 1 to 56 of every listed model, as its id's low 16 bits.
constexpr const char* kModelNames[] = {
    nullptr, "40D", "50D", "60D", "70D", "80D", "100D", "450D", "500D", "550D", "600D", "650D", "700D",
    "750D", "760D", "1000D", "1100D", "1200D", "1300D",
    // Nikon from index 19
    "D3", "D3s", "D3x", "D4", "D4s", "D5", "D40", "D60", "D80", "D90", "D200", "D300", "D300s", "D500",
    "D600", "D610", "D700", "D750", "D800", "D800E", "D810", "D3000", "D3100", "D3200", "D3300", "D5000",
    "D5100", "D5200", "D5300", "D5500", "D7000", "D7100", "D7200", "Df", "S2800", "S3600", "S6700", "S9100",
};
constexpr uint32_t kModelCount = sizeof(kModelNames) / sizeof(kModelNames[0]);
// Names before this position get the Canon half of the id, so adding a Canon model means moving
// it, and shifts the ids of the names behind.
constexpr uint32_t kFirstNikon = 19;

// Longer names first, so that a text naming more than one listed model
// ("D3 / D3000") gives the longer one.
constexpr const char* kSearchOrder[] = {
    "1000D", "1100D", "1200D", "1300D", "D3000", "D300S", "D3100", "D3200", "D3300", "D5000", "D5100", "D5200",
    "D5300", "D5500", "D7000", "D7100", "D7200", "D800E", "S2800", "S3600", "S6700", "S9100", "100D",  "450D",
    "500D",  "550D",  "600D",  "650D",  "700D",  "750D",  "760D",  "D200",  "D300",  "D500",  "D600",  "D610",
    "D700",  "D750",  "D800",  "D810",  "40D",   "50D",   "60D",   "70D",   "80D",   "D3S",   "D3X",   "D40",
    "D4S",   "D60",   "D80",   "D90",   "D3",    "D4",    "D5",    "DF",
};

char upper(char c) { return (char)char_to_upper((unsigned char)c); }

bool is_word_char(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Only `text` is upper-cased here, so `upper_word` must be already. Both need at least n
// characters: no terminator is looked for.
bool equal_upper(const char* text, const char* upper_word, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i)
    if (upper(text[i]) != upper_word[i]) return false;
  return true;
}

// Whether the text holds the upper-case word, case ignored; with `whole`,
// only where no letter or digit touches it on either side.
bool contains(strview_t text, const char* upper_word, bool whole) {
  uint64_t n = std::strlen(upper_word);
  if (n == 0 || n > text.length) return false;
  for (uint64_t at = 0; at + n <= text.length; ++at) {
    if (!equal_upper(text.text + at, upper_word, n)) continue;
    if (!whole) return true;
    bool open_before = at == 0 || !is_word_char(text.text[at - 1]);
    bool open_after = at + n == text.length || !is_word_char(text.text[at + n]);
    // A refused hit does not end the search: in "D7500 D750" the first D750 is followed by a 0,
    // the second one counts.
    if (open_before && open_after) return true;
  }
  return false;
}

// Index 36, the D750, gives 0x20024.
uint32_t model_id(uint32_t index) { return ((index < kFirstNikon ? 1u : 2u) << 16) | index; }

}  // namespace

int32_t mtp_vendor_from_manufacturer(strview_t manufacturer) {
  if (contains(manufacturer, "CANON", false)) return MTP_VENDOR_CANON;
  if (contains(manufacturer, "NIKON", false)) return MTP_VENDOR_NIKON;
  return MTP_VENDOR_OTHER;
}

int32_t mtp_vendor_from_usb_id(uint16_t vendor_id) {
  if (vendor_id == 0x04A9) return MTP_VENDOR_CANON;
  if (vendor_id == 0x04B0) return MTP_VENDOR_NIKON;
  return MTP_VENDOR_OTHER;
}

uint16_t mtp_usb_id_of_path(const char16_t* path) {
  if (!path) return 0;
  for (const char16_t* p = path; p[0]; ++p) {
    // Each character is read only when the one before it is not the terminator, so a path ending
    // in "vi" is not read past its end.
    char16_t v = p[0], i = p[1], d = v && i ? p[2] : 0, u = d ? p[3] : 0;
    if ((v != u'v' && v != u'V') || (i != u'i' && i != u'I') || (d != u'd' && d != u'D') || u != u'_') continue;
    uint16_t id = 0;
    for (int k = 4; k < 8; ++k) {
      char16_t c = p[k];
      int digit = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'a' && c <= u'f' ? c - u'a' + 10 : c >= u'A' && c <= u'F' ? c - u'A' + 10 : -1;
      // The terminator is no hex digit either, so a short id stops here. The first "vid_" decides:
      // a bad digit gives 0 without looking for another.
      if (digit < 0) return 0;
      id = (uint16_t)(id * 16 + digit);
    }
    return id;
  }
  return 0;
}

uint32_t mtp_model_from_text(strview_t model) {
  for (const char* word : kSearchOrder) {
    if (!contains(model, word, true)) continue;
    // The table spells "D3s" where the search word is "D3S", hence the upper-casing. Equal lengths
    // keep "D3" from matching the start of "D3s".
    for (uint32_t index = 1; index < kModelCount; ++index)
      if (std::strlen(kModelNames[index]) == std::strlen(word) && equal_upper(kModelNames[index], word, std::strlen(word)))
        return model_id(index);
  }
  return kMtpModelUnknown;
}

const char* mtp_model_name(uint32_t model_id_value) {
  uint32_t index = model_id_value & 0xFFFF;
  // Rebuilding the id checks the vendor half too: 0x10024 has a listed index but the wrong vendor.
  // kMtpModelUnknown has index 57, the first past the table, so a longer table would collide with
  // it.
  if (index == 0 || index >= kModelCount || model_id(index) != model_id_value) return "unknown";
  return kModelNames[index];
}

}  // namespace vekt
