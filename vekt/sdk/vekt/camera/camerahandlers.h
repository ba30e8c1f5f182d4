#pragma once
// The handler and the report of every camera request type. The router calls
// the handler once a request's camera and photo are known: it reads the
// request's fields, shows a progress text, checks its arguments and hands the
// work to one camera or to every camera (CameraRequest::serve, then the
// device slot), or changes the processor's own options; false marks the
// request failed. The report runs at the request's last completion and tells
// the user the outcome.

#include <cstdint>

#include "vekt/msg/message.h"

namespace vekt {

class CameraRequest;

struct camerahandler_t {
  bool (*handle)(CameraRequest* request, Message message);
  void (*report)(CameraRequest* request);  // null: the type has no report
};

// The entry of a type 0 to 28; null for any other value.
const camerahandler_t* camerahandler_of(int32_t type);

}  // namespace vekt
