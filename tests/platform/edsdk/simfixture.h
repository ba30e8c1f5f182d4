#pragma once
// Shared fixture of the simulated camera SDK tests: a clean simulator, the SDK
// initialised on the test thread, and recording handlers.

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>

#include "platform/edsdk/edsdk.h"
#include "platform/edsdk/edsdk_sim.h"
#include "platform/edsdk/edsdk_sim_faults.h"
#include "platform/pump/pump.h"
#include "vekt/core/time.h"

struct recorded_event_t {
  char kind = 0;  // 'p' property, 'o' object, 's' state, 'a' camera added
  uint32_t event = 0;
  uint32_t a = 0, b = 0;
  eds_dir_item_info_t item{};  // object events with a directory item
  eds_error_t itemResult = EDS_ERR_OK;
  eds_ref_t ref = nullptr;     // kept when the recorder keeps items
  std::thread::id thread;
};

inline recorded_event_t make_event(char kind, uint32_t event, uint32_t a = 0, uint32_t b = 0) {
  recorded_event_t e;
  e.kind = kind;
  e.event = event;
  e.a = a;
  e.b = b;
  e.thread = std::this_thread::get_id();
  return e;
}

struct recorder_t {
  std::vector<recorded_event_t> events;
  bool keepItems = false;  // hand items to the test instead of releasing them

  static eds_error_t on_property(uint32_t event, uint32_t property, uint32_t param, void* context) {
    recorded_event_t e = make_event('p', event, property, param);
    static_cast<recorder_t*>(context)->events.push_back(e);
    return EDS_ERR_OK;
  }
  static eds_error_t on_object(uint32_t event, eds_ref_t ref, void* context) {
    auto* self = static_cast<recorder_t*>(context);
    recorded_event_t e = make_event('o', event);
    if (event != EDS_OBJECT_EVENT_VOLUME_UPDATE_ITEMS) e.itemResult = EdsGetDirectoryItemInfo(ref, &e.item);
    if (self->keepItems)
      e.ref = ref;
    else
      EdsRelease(ref);
    self->events.push_back(e);
    return EDS_ERR_OK;
  }
  static eds_error_t on_state(uint32_t event, uint32_t data, void* context) {
    recorded_event_t e = make_event('s', event, data);
    static_cast<recorder_t*>(context)->events.push_back(e);
    return EDS_ERR_OK;
  }
  static eds_error_t on_added(void* context) {
    recorded_event_t e = make_event('a', 0);
    static_cast<recorder_t*>(context)->events.push_back(e);
    return EDS_ERR_OK;
  }
  void release_items() {
    for (auto& e : events)
      if (e.ref) EdsRelease(e.ref), e.ref = nullptr;
  }
};

// Runs every handler queued on this thread, also those they queue in turn.
inline int pump_all() {
  int ran = 0;
  while (uint32_t n = platform::pump_pending()) ran += (int)n;
  return ran;
}

struct jpeg_size_t {
  bool ok = false;
  int width = 0, height = 0;
};

// Decodes a JPEG held in memory whole; ok only when libjpeg read every line.
inline jpeg_size_t decode_jpeg(const uint8_t* data, size_t size, std::vector<uint8_t>* rgb = nullptr) {
  struct failure_t {
    jpeg_error_mgr base;
    jmp_buf escape;
  } failure;
  jpeg_decompress_struct info;
  info.err = jpeg_std_error(&failure.base);
  failure.base.error_exit = [](j_common_ptr c) { longjmp(reinterpret_cast<failure_t*>(c->err)->escape, 1); };
  jpeg_size_t result;
  if (setjmp(failure.escape)) {
    jpeg_destroy_decompress(&info);
    return jpeg_size_t{};
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, (unsigned long)size);
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  result.width = (int)info.output_width;
  result.height = (int)info.output_height;
  if (rgb) rgb->resize((size_t)result.width * result.height * 3);
  std::vector<uint8_t> line((size_t)result.width * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = rgb ? rgb->data() + (size_t)info.output_scanline * result.width * 3 : line.data();
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  result.ok = true;
  return result;
}

class SimulatedSdk : public ::testing::Test {
 protected:
  void SetUp() override {
    eds_sim_reset();
    pump_all();  // leftovers of an earlier test are dropped, not delivered
    ASSERT_EQ(EdsInitializeSDK(), EDS_ERR_OK);
  }
  void TearDown() override {
    vekt::clock_drive_stop();  // also when a test that drove it failed half-way
    recorder.release_items();
    eds_sim_reset();
    pump_all();
  }

  // The camera at a list index, with one reference for the caller.
  eds_ref_t list_camera(int index) {
    eds_ref_t list = nullptr, camera = nullptr;
    EXPECT_EQ(EdsGetCameraList(&list), EDS_ERR_OK);
    EXPECT_EQ(EdsGetChildAtIndex(list, index, &camera), EDS_ERR_OK);
    EdsRelease(list);
    return camera;
  }

  // Adds a camera and returns its reference with an open session and the
  // recorder on all three handlers.
  eds_ref_t open_camera(const eds_sim_camera_desc_t* desc = nullptr, int* number = nullptr) {
    int n = eds_sim_camera_add(desc);
    EXPECT_GT(n, 0);
    if (number) *number = n;
    eds_ref_t camera = list_camera(n - 1);
    EXPECT_EQ(EdsSetPropertyEventHandler(camera, EDS_PROPERTY_EVENT_ALL, recorder_t::on_property, &recorder),
              EDS_ERR_OK);
    EXPECT_EQ(EdsSetObjectEventHandler(camera, EDS_OBJECT_EVENT_ALL, recorder_t::on_object, &recorder), EDS_ERR_OK);
    EXPECT_EQ(EdsSetCameraStateEventHandler(camera, EDS_STATE_EVENT_ALL, recorder_t::on_state, &recorder),
              EDS_ERR_OK);
    EXPECT_EQ(EdsOpenSession(camera), EDS_ERR_OK);
    return camera;
  }

  eds_error_t set_u32(eds_ref_t camera, uint32_t property, uint32_t value, int32_t param = 0) {
    return EdsSetPropertyData(camera, property, param, 4, &value);
  }

  uint32_t get_u32(eds_ref_t camera, uint32_t property, int32_t param = 0) {
    uint32_t value = 0xDEADBEEF;
    EXPECT_EQ(EdsGetPropertyData(camera, property, param, 4, &value), EDS_ERR_OK) << std::hex << property;
    return value;
  }

  void allow_host(eds_ref_t camera) {
    eds_capacity_t capacity{0x7FFFFFFF, 4096, 1};
    ASSERT_EQ(EdsSetCapacity(camera, capacity), EDS_ERR_OK);
  }

  recorder_t recorder;
};
