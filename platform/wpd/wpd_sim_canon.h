#pragma once
// Test hooks of the simulated cameras made with the Canon personality
// (wpd_sim_camera_desc_t::personality = WPD_SIM_CANON). Each returns false
// for a camera that has no Canon personality.

#include <cstddef>
#include <cstdint>

#include "platform/wpd/wpd_sim.h"

// A property as the user would change it on the camera: the value record
// comes with the next Canon_GetEvent.
bool wpd_sim_canon_set_property(int camera, uint16_t code, uint32_t value);
bool wpd_sim_canon_property(int camera, uint16_t code, uint32_t* value);
// The property is described (its list is reported) but its value is told
// neither in the records nor when asked for, until it is set.
bool wpd_sim_canon_withhold_value(int camera, uint16_t code);
// The allowed values of a property, reported with the next Canon_GetEvent.
bool wpd_sim_canon_set_list(int camera, uint16_t code, const uint32_t* values, uint32_t count);
// The image format: a RAW file, a JPEG, or both per shot.
bool wpd_sim_canon_set_quality(int camera, bool raw, bool jpeg);
// Raw bytes appended to the records of the next Canon_GetEvent reply.
bool wpd_sim_canon_push_record(int camera, const uint8_t* bytes, size_t size);
// A transfer request for a file already in the camera (wpd_sim_camera_add_file),
// as if a shot had been saved to the computer.
bool wpd_sim_canon_push_transfer(int camera, uint32_t handle, uint16_t format, uint32_t size);
// Raw bytes that replace the next Canon_GetViewFinderData reply.
bool wpd_sim_canon_push_viewfinder(int camera, const uint8_t* bytes, size_t size);
// Remote-release state: 0 released, 1 half, 2 fully pressed.
int wpd_sim_canon_shutter(int camera);
// Transfers requested and not yet completed or cancelled; transfers cancelled.
int wpd_sim_canon_transfers(int camera);
int wpd_sim_canon_cancelled(int camera);
// Liveview frames sent.
uint32_t wpd_sim_canon_frames(int camera);
