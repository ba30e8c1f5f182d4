#pragma once
// The named modes that the options file stores as text: the node discovery
// mode and the display mode (the transfer mode's names are the weft layer's). Names are
// the file's words; a value outside its table has the empty name.

#include <cstdint>

#include "vekt/core/strview.h"
#include "vekt/weft/weftoptions.h"  // the transfer-mode names

namespace vekt {

namespace tethra {

enum network_discovery_t : int32_t {
  NETWORK_DISCOVERY_MANUAL = 0,
  NETWORK_DISCOVERY_BROADCAST = 1,
  NETWORK_DISCOVERY_MULTICAST = 2,
};

strview_t network_discovery_name(int32_t mode);
// Case-insensitive; any other text is Manual.
network_discovery_t network_discovery_parse(strview_t text);

// What a display view shows; the option "defaultDisplayMode" stores a mode
// by its name.
enum displaymode_t : int32_t {
  DISPLAYMODE_RecentPhoto = 0,      // the cell of the photo last viewed
  DISPLAYMODE_ActiveCamera = 1,     // the cell of the application's selected camera
  DISPLAYMODE_FixedCamera = 2,      // the cell of a camera the view chose
  DISPLAYMODE_MultipleCameras = 3,  // every cell, fitted
  DISPLAYMODE_MultipleLiveview = 4, // every cell, fitted, without photos
  DISPLAYMODE_Disabled = 5,         // nothing but the background colour and the overlay
};
constexpr int32_t DISPLAYMODE_COUNT = 6;

// "Recent Photo", "Active Camera", "Fixed Camera", "Multiple Cameras",
// "Multiple Liveview", "Disabled"; the empty text outside 0 to 5.
strview_t displaymode_name(int32_t mode);

}  // namespace tethra
}  // namespace vekt
