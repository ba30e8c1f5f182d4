/*
 * Turns mode numbers into the names that the options file stores and, for the discovery mode,
 * names back into numbers. Both directions use the same tables, in which a name's position is its
 * enum value.
 */
#include "tethra/logic/optionmodes.h"

#include <strings.h>

namespace vekt {

namespace {

const char* const kDiscoveryModes[] = {"Manual", "Broadcast", "Multicast"};
const char* const kDisplayModes[] = {"Recent Photo",     "Active Camera",     "Fixed Camera",
                                     "Multiple Cameras", "Multiple Liveview", "Disabled"};

template <int N>
strview_t name_of(const char* const (&names)[N], int32_t value) {
  return value >= 0 && value < N ? strview_make(names[value]) : strview_empty;
}

// The index of the name equal to `text` ignoring case, or -1.
template <int N>
int32_t parse_name(const char* const (&names)[N], strview_t text) {
  for (int32_t i = 0; i < N; ++i) {
    strview_t name = strview_make(names[i]);
    // The length test is needed because strncasecmp looks at no more than the text's length:
    // without it "Man" would match "Manual".
    if (name.length == text.length && strncasecmp(name.text, text.text, (size_t)text.length) == 0) return i;
  }
  return -1;
}

}  // namespace

namespace tethra {

strview_t network_discovery_name(int32_t mode) { return name_of(kDiscoveryModes, mode); }

network_discovery_t network_discovery_parse(strview_t text) {
  int32_t mode = parse_name(kDiscoveryModes, text);
  // Covers the -1 for an unknown name, which is no value of the enum.
  return mode < 0 ? NETWORK_DISCOVERY_MANUAL : (network_discovery_t)mode;
}

strview_t displaymode_name(int32_t mode) { return name_of(kDisplayModes, mode); }

}  // namespace tethra
}  // namespace vekt
