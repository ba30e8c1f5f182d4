// Simulated PTP cameras made with their personalities: the calls that make
// cameras (wpd_sim_camera_add, and the cameras the environment asks for)
// give the camera core the table of the Canon and Nikon personalities'
// entry points, which the core calls them through. So the core calls no
// personality by name: the personalities hang below it, and this file
// stands above both.

#include <cstdio>
#include <cstdlib>

#include "platform/wpd/simptp_camera.h"
#include "platform/wpd/simptp_canon.h"
#include "platform/wpd/simptp_nikon.h"
#include "platform/wpd/simptp_vendor.h"
#include "platform/wpd/wpd_sim.h"
#include "vekt/core/log.h"
#include "vekt/core/string.h"

namespace {

const simptp::vendors_t k_vendors = {
    simptp::canon_create,     simptp::canon_set_value_delay, simptp::canon_operations,     simptp::canon_events,
    simptp::canon_takes_data, simptp::canon_run,             simptp::nikon_create,         simptp::nikon_add_properties,
    simptp::nikon_device_info, simptp::nikon_run,
};

}  // namespace

int wpd_sim_camera_add(const wpd_sim_camera_desc_t* desc) { return simptp::camera_add(desc, k_vendors); }

namespace wpd {

// TETHRA_SIMULATED_PTP=N asks for N cameras when no test made any.
void sim_add_environment_cameras() {
  if (!simptp::environment_cameras_due()) return;
  int n = 0;
  if (!vekt::string_parse_count(std::getenv("TETHRA_SIMULATED_PTP"), 64, &n)) return;  // not a count: no cameras
  for (int i = 0; i < n; ++i) {
    char model[48];
    std::snprintf(model, sizeof model, "Simulated PTP Camera %d", i + 1);
    wpd_sim_camera_desc_t desc;
    desc.model = model;
    wpd_sim_camera_add(&desc);
  }
  if (n > 0) vekt::log_print(vekt::LOG_LEVEL_INFO, vekt::LOG_CAT_CAMERA, "Simulated PTP cameras: %d", n);
}

}  // namespace wpd
