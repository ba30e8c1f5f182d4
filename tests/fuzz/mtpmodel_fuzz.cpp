// Identifies vendor and model from arbitrary text. A model found must be
// one of the listed names and appear in the text as a whole word.

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vekt/camera/mtp/mtpmodel.h"

using namespace vekt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  strview_t text = strview_make(reinterpret_cast<const char*>(data), size);
  int32_t vendor = mtp_vendor_from_manufacturer(text);
  if (vendor < MTP_VENDOR_CANON || vendor > MTP_VENDOR_OTHER) abort();
  uint32_t id = mtp_model_from_text(text);
  const char* name = mtp_model_name(id);
  if (id == kMtpModelUnknown) {
    if (std::strcmp(name, "unknown") != 0) abort();
    return 0;
  }
  if (std::strcmp(name, "unknown") == 0) abort();
  std::string upper_text(text.text, text.length), upper_name(name);
  for (char& c : upper_text) c = (char)std::toupper((unsigned char)c);
  for (char& c : upper_name) c = (char)std::toupper((unsigned char)c);
  auto word = [](char c) { return std::isalnum((unsigned char)c) != 0; };
  for (size_t at = upper_text.find(upper_name); at != std::string::npos; at = upper_text.find(upper_name, at + 1)) {
    size_t end = at + upper_name.size();
    if ((at == 0 || !word(upper_text[at - 1])) && (end == upper_text.size() || !word(upper_text[end]))) return 0;
  }
  fprintf(stderr, "model %s not a word of the text\n", name);
  abort();
}
