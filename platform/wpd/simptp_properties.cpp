// A simulated PTP camera's device properties: those a camera without a real
// body starts with, and writes that show only some polls later.

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/wpd/simptp_bodies.h"
#include "platform/wpd/simptp_camera.h"
#include "platform/wpd/simptp_codec.h"

namespace simptp {

prop_t prop_of_body(const body_prop_t& b) {
  prop_t p;
  p.type = b.type;
  p.settable = b.settable;
  p.current = p.factory = b.current;
  p.range = b.form == FORM_RANGE;
  p.min = b.min, p.max = b.max, p.step = b.step;
  p.values = b.values;
  p.text = b.text;
  p.texts = b.texts;
  return p;
}

void default_props(camera_t& c, uint8_t battery, const uint8_t* levels, uint32_t level_count) {
  auto en = [&](uint16_t code, uint16_t type, int64_t current, std::vector<int64_t> values, bool settable = true) {
    prop_t p;
    p.type = type;
    p.current = p.factory = current;
    p.values = std::move(values);
    p.settable = settable;
    c.props[code] = p;
  };
  prop_t level;
  level.type = DT_UINT8;
  level.settable = false;
  level.range = level_count == 0;
  level.min = 0, level.max = 100, level.step = 1;
  for (uint32_t i = 0; i < level_count; ++i) level.values.push_back(levels[i]);
  level.current = level.factory = battery;
  c.props[DPC_BATTERY_LEVEL] = level;
  prop_t size;
  size.type = DT_STR;
  char t[3][32];
  std::snprintf(t[0], sizeof t[0], "%dx%d", c.width, c.height);
  std::snprintf(t[1], sizeof t[1], "%dx%d", c.width / 2, c.height / 2);
  std::snprintf(t[2], sizeof t[2], "%dx%d", c.width / 4, c.height / 4);
  size.texts = {t[0], t[1], t[2]};
  size.text = t[0];
  c.props[DPC_IMAGE_SIZE] = size;
  en(DPC_COMPRESSION_SETTING, DT_UINT8, 1, {1, 2, 3});  // JPEG, RAW, RAW + JPEG
  en(DPC_WHITE_BALANCE, DT_UINT16, 2, {1, 2, 4, 5, 6, 7});
  en(DPC_F_NUMBER, DT_UINT16, 560, {280, 350, 400, 560, 800, 1100, 1600, 2200});
  en(DPC_FOCUS_MODE, DT_UINT16, 2, {1, 2});
  en(DPC_EXPOSURE_METERING_MODE, DT_UINT16, 3, {2, 3, 4});
  en(DPC_EXPOSURE_TIME, DT_UINT32, 80, {300000, 20000, 10000, 5000, 2500, 1250, 800, 400, 200, 80, 40, 20, 10});
  en(DPC_EXPOSURE_PROGRAM_MODE, DT_UINT16, 1, {1, 2, 3, 4});
  en(DPC_EXPOSURE_INDEX, DT_UINT16, 100, {100, 200, 400, 800, 1600, 3200, 6400});
  en(DPC_EXPOSURE_BIAS_COMPENSATION, DT_INT16, 0,
     {-2000, -1667, -1333, -1000, -667, -333, 0, 333, 667, 1000, 1333, 1667, 2000});
  prop_t date;
  date.type = DT_STR;
  c.props[DPC_DATE_TIME] = date;
  en(DPC_STILL_CAPTURE_MODE, DT_UINT16, 1, {1, 2});
}

bool read_prop_value(const prop_t& p, const bytes_t& data, int64_t* v, std::string* text) {
  reader_t r(data);
  return p.type == DT_STR ? r.text(text) : r.scalar(p.type, v);
}

// A read of a property: a write the camera is still taking shows after the
// reads it was told to wait (each a poll of the host's), then the value
// changes and the camera says so.
void poll_prop(camera_t& c, uint16_t code, prop_t& p) {
  if (!p.pending) return;
  if (p.pending_polls > 0) {
    --p.pending_polls;
    return;
  }
  p.pending = false;
  p.current = p.pending_value;
  p.text = p.pending_text;
  uint32_t param = code;
  if (c.session) push_event(c, EC_DEVICE_PROP_CHANGED, 0, &param, 1);
}

}  // namespace simptp
