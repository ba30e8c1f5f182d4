#pragma once
// What the benchmarks of the camera thread's own work share: its cycle, a
// log sink that drops every line, a subscriber that receives the camera
// events and answers as a surface on another thread would (without the cost
// of applying them), and the processor started beside it on the benchmark's
// thread with every camera its drivers find connected.

#include <cstdint>

#include "vekt/camera/cameraevent.h"
#include "vekt/camera/cameraprocessor.h"
#include "vekt/camera/camerarequest.h"
#include "vekt/core/strview.h"
#include "vekt/msg/message.h"
#include "vekt/msg/messageprocessor.h"
#include "vekt/msg/messagequeue.h"
#include "vekt/msg/messagethread.h"

namespace vekt_bench {

// The camera thread's cycle, which its per-cycle work is measured against.
constexpr double kCameraCycleSeconds = vekt::MESSAGE_THREAD_PERIOD_MS / 1000.0;

inline void quiet_sink(vekt::strview_t, void*) {}

class Subscriber : public vekt::MessageProcessor {
 public:
  Subscriber() : vekt::MessageProcessor("bench::Subscriber", false) {}
  void handleEvent(vekt::Message) override { ++events; }
  void handleResponse(vekt::Message) override { ++responses; }
  uint64_t events = 0;
  uint64_t responses = 0;
};

// A processor with the drivers whose switches are on, registered in `queue`
// with `subscriber` (which hears the camera events), after one detection and
// a connection of every camera found. Null when it does not initialise.
inline vekt::CameraProcessor* start_processor(vekt::MessageQueue* queue, Subscriber* subscriber) {
  auto* processor = new vekt::CameraProcessor();
  if (!processor->initialise()) {
    delete processor;
    return nullptr;
  }
  queue->registerProcessor(processor);
  queue->registerProcessor(subscriber);
  subscriber->subscribe(vekt::CAMERA_EVENT_BROADCAST);
  processor->detectCameras();
  vekt::ConnectRequest connect(subscriber);
  connect.allCameras = true;
  connect.send();
  return processor;
}

}  // namespace vekt_bench
