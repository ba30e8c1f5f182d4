/*
 * Keeps which driver options this run began with in g_chosen, before disable_cameras is applied,
 * and sets the camera layer's switches from both, so a later query still answers with the option.
 */
#include "tethra/logic/cameradrivers.h"

#include "vekt/camera/cameraprocessor.h"
#include "vekt/camera/eos/eosdriver.h"
#include "vekt/camera/wpd/wpddriver.h"

namespace vekt {
namespace tethra {

namespace {

// By driver kind; -1 until a selection ran, and then the switches tell.
int g_chosen[CAMERA_DRIVER_KindCount] = {-1, -1};

}  // namespace

void logic_select_camera_drivers(const options_t& options, bool disable_cameras) {
  g_chosen[CAMERA_DRIVER_CanonEos] = options.supportCanonEOS;
  g_chosen[CAMERA_DRIVER_PortableDevice] = options.supportPTP;
  wpd_driver_install();
  eos_driver_install();
  camera_driver_set_enabled(CAMERA_DRIVER_CanonEos, options.supportCanonEOS && !disable_cameras);
  camera_driver_set_enabled(CAMERA_DRIVER_PortableDevice, options.supportPTP && !disable_cameras);
}

bool logic_driver_chosen_at_start(camera_driver_kind_t kind) {
  // The kind indexes g_chosen, so a value outside the enum must leave here.
  if (kind < 0 || kind >= CAMERA_DRIVER_KindCount) return false;
  return g_chosen[kind] < 0 ? camera_driver_enabled(kind) : g_chosen[kind] != 0;
}

}  // namespace tethra
}  // namespace vekt
