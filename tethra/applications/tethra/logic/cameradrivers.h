#pragma once
// The camera drivers of this run, chosen before any thread starts: the
// portable-device and the Canon EOS drivers are installed in the camera
// layer, and the two driver switches follow the options "supportPTP" and
// "supportCanonEOS". Cameras disabled on the command line turn both off for
// this run only; the options keep the user's choice.

#include "tethra/logic/options.h"

namespace vekt {
namespace tethra {

void logic_select_camera_drivers(const options_t& options, bool disable_cameras);

}  // namespace tethra
}  // namespace vekt
