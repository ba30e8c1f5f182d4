#include "tethra/logic/cameradrivers.h"

#include "vekt/camera/cameraprocessor.h"
#include "vekt/camera/eos/eosdriver.h"
#include "vekt/mtp/wpddriver.h"

namespace vekt {
namespace tethra {

void logic_select_camera_drivers(const options_t& options, bool disable_cameras) {
  wpd_driver_install();
  eos_driver_install();
  camera_driver_set_enabled(CAMERA_DRIVER_CanonEos, options.supportCanonEOS && !disable_cameras);
  camera_driver_set_enabled(CAMERA_DRIVER_PortableDevice, options.supportPTP && !disable_cameras);
}

}  // namespace tethra
}  // namespace vekt
