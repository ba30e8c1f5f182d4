#pragma once
// The Nikon personality of the simulated PTP camera: a camera whose
// manufacturer text names Nikon answers the Nikon vendor operations too.
// DeviceReady gives scripted answers (OK after them); events queue for
// GetEvent (6 bytes each) instead of going on the interrupt pipe; the
// vendor properties come from GetVendorPropCodes with enumeration forms;
// captures go to the card or to SDRAM by their media parameter, and a
// shutter speed of Bulb holds the shutter open until TerminateCapture;
// liveview replies carry the information block and a JPEG where the test
// puts them (by default where the model's generation does); movies record
// to the card while liveview runs.
//
// The first part is what the personality gives the camera core, which
// calls it through the table of simptp_vendor.h; the second the controls
// tests use.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/wpd/simptp_vendor.h"
#include "platform/wpd/wpd_sim.h"

namespace simptp {

// A personality for a camera whose manufacturer names Nikon, else null; a
// real body's lists replace the personality's own.
std::shared_ptr<nikon_t> nikon_create(const std::string& manufacturer, const std::string& model,
                                      const body_t* body = nullptr);
void nikon_add_properties(nikon_t& nikon, core_t& core);
// Adds the Nikon operations and events to the DeviceInfo lists; the vendor
// properties leave it (GetVendorPropCodes lists them).
void nikon_device_info(const nikon_t& nikon, std::vector<uint16_t>* operations, std::vector<uint16_t>* events,
                       std::vector<uint16_t>* properties);
// True when the personality answered the operation.
bool nikon_run(nikon_t& nikon, core_t& core, uint16_t code, const uint32_t* params, uint32_t count, reply_t* out);

}  // namespace simptp

// Scripted answers for the next Nikon_DeviceReady requests, in order.
bool wpd_sim_nikon_ready_answers(int camera, const uint16_t* answers, uint32_t count);
// Queues an event for Nikon_GetEvent.
bool wpd_sim_nikon_event(int camera, uint16_t code, uint32_t parameter);
// The next Nikon_GetEvent reply, byte for byte (queued events wait).
bool wpd_sim_nikon_event_reply(int camera, const uint8_t* data, size_t size);
// The operation leaves the DeviceInfo and is answered OperationNotSupported.
bool wpd_sim_nikon_drop_operation(int camera, uint16_t code);
// Where liveview replies put the JPEG (-1: no JPEG at all) and the
// information block; it may move at any time. By default each body puts
// them where its generation does (64, 128 or 384; 0 or 8).
bool wpd_sim_nikon_liveview_layout(int camera, int32_t jpeg_offset, int32_t info_offset);
// The eight values of the information block (the centre follows ChangeAfArea).
bool wpd_sim_nikon_liveview_info(int camera, const uint16_t values[8]);
// The camera ends liveview itself (and a recording with a RecordingInterrupted event).
bool wpd_sim_nikon_end_liveview(int camera);
bool wpd_sim_nikon_storage_ids(int camera, const uint32_t* ids, uint32_t count);
// Replaces a property's allowed values by an enumeration, keeping its type
// and current value.
bool wpd_sim_nikon_enumeration(int camera, uint16_t code, const int64_t* values, uint32_t count);
bool wpd_sim_nikon_recording(int camera);
// The last point ChangeAfArea was sent.
bool wpd_sim_nikon_af_point(int camera, uint32_t* x, uint32_t* y);
// Files on the card, objects waiting in SDRAM left out.
int wpd_sim_nikon_card_files(int camera);
// Objects in SDRAM that were not downloaded yet.
int wpd_sim_nikon_sdram_objects(int camera);
