/*
 * Registers the display mode with Qt's metatype system and holds two settings to their ranges.
 */
#include "tethra/display/displayoptions.h"

namespace vekt {
namespace tethra {

void displaymode_register_metatype() {
  // A static local is initialised once, so repeated calls register nothing further.
  static const int id = qRegisterMetaType<vekt::tethra::displaymode_t>("vekt::tethra::displaymode_t");
  (void)id;
}

int32_t display_clamp_grid(int32_t divisions) {
  return divisions < DISPLAY_GRID_MIN ? DISPLAY_GRID_MIN : divisions > DISPLAY_GRID_MAX ? DISPLAY_GRID_MAX : divisions;
}

int32_t display_clamp_review_time(int32_t seconds) {
  return seconds < 0 ? 0 : seconds > DISPLAY_REVIEW_MAX ? DISPLAY_REVIEW_MAX : seconds;
}

}  // namespace tethra
}  // namespace vekt
