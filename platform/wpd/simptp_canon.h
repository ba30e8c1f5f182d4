#pragma once
// The Canon personality of a simulated PTP camera: what a Canon EOS body
// answers to Canon's vendor operations (device info lists, remote and
// event mode, the GetEvent record stream, property requests and writes,
// remote release, viewfinder data, autofocus, zoom and transfers). The
// shared camera runs the standard operations (simptp_operations.cpp) and
// holds the files (simptp_storage.cpp); it hands every Canon operation here,
// under its own lock, through the table of simptp_vendor.h.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/wpd/simptp_vendor.h"
#include "platform/wpd/wpd_sim.h"

namespace simptp {

std::shared_ptr<canon_camera_t> canon_create(int camera, const std::string& serial);
// A value written by the host comes in a GetEvent reply only after this
// many replies without it (0: the next reply).
void canon_set_value_delay(canon_camera_t& camera, uint32_t replies);
// Operations and events the DeviceInfo lists besides the standard ones.
const std::vector<uint16_t>& canon_operations();
const std::vector<uint16_t>& canon_events();
// Operations whose data phase the host sends.
bool canon_takes_data(uint16_t code);
// False for an operation that is not Canon's (the standard camera answers it).
bool canon_run(canon_camera_t& camera, canon_host_t& host, uint16_t code, const uint32_t* params, uint32_t count,
               const bytes_t& data, canon_reply_t* out);

}  // namespace simptp
