/*
 * Defines the virtual destructors, so deleting through these abstract interfaces reaches the
 * implementation's own.
 */
#include "tethra/display/displaymenus.h"

namespace vekt {
namespace tethra {

DisplayCameraMenu::~DisplayCameraMenu() = default;
DisplayPhotoMenu::~DisplayPhotoMenu() = default;
DisplayMenus::~DisplayMenus() = default;

}  // namespace tethra
}  // namespace vekt
