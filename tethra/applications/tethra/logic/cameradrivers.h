#pragma once
// The camera drivers of this run, chosen before any thread starts: the
// portable-device and the Canon EOS drivers are installed in the camera
// layer, and the two driver switches follow the options "supportPTP" and
// "supportCanonEOS". Cameras disabled on the command line turn both off for
// this run only; the options keep the user's choice.

#include "tethra/logic/options.h"
#include "vekt/camera/cameraprocessor.h"

namespace vekt {
namespace tethra {

void logic_select_camera_drivers(const options_t& options, bool disable_cameras);

// The choice of the options this run's drivers were selected from: what a
// changed "supportCanonEOS" or "supportPTP" must differ from to need a
// restart. After "-d" that is still the user's choice, not the drivers
// switched off for this run.
bool logic_driver_chosen_at_start(camera_driver_kind_t kind);

}  // namespace tethra
}  // namespace vekt
