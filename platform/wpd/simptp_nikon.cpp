// The Nikon personality of the simulated PTP camera.

#include "platform/wpd/simptp_nikon.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>

#include "platform/edsdk/testcard.h"
#include "platform/wpd/simptp_bodies.h"
#include "platform/wpd/simptp_codec.h"

namespace simptp {

namespace {

// Plays the vendor side of a Nikon body: nikon_run answers operations from the state in nikon_t
// and from the files and properties reached through core_t. Captures queue their events in
// nikon_t, where they wait until the host polls with 0x90C7. nikon_create makes the state, and
// nikon_add_properties must follow before shutter, media or liveview settings can be found. The
// wpd_sim_nikon functions at the end go through with_nikon to script answers, events and layouts,
// or to read the state back.
constexpr uint16_t RC_GENERAL = RC_GENERAL_ERROR;
constexpr uint16_t RC_NOT_SUPPORTED = RC_OPERATION_NOT_SUPPORTED;
constexpr uint16_t RC_BUSY = RC_DEVICE_BUSY;

// Nikon's own responses, events and properties.
enum : uint16_t {
  RC_BULB_RELEASE_BUSY = 0xA200,
  RC_NOT_LIVEVIEW = 0xA00B,

  EV_OBJECT_ADDED = EC_OBJECT_ADDED,
  EV_CAPTURE_COMPLETE = EC_CAPTURE_COMPLETE,
  EV_OBJECT_ADDED_IN_SDRAM = 0xC101,
  EV_CAPTURE_COMPLETE_IN_SDRAM = 0xC102,
  EV_RECORDING_INTERRUPTED = 0xC105,

  P_SHUTTER = 0xD100,
  P_DC_IN = 0xD101,
  P_MEDIA = 0xD10B,
  P_USB_SPEED = 0xD10C,
  P_AF_MODE = 0xD161,
  P_AF_AREA = 0xD05D,
  P_LV_STATUS = 0xD1A2,
  P_LV_ZOOM = 0xD1A3,
  P_LV_PREVIEW = 0xD1A5,
  P_LV_SIZE = 0xD1AC,
  P_APP_MODE = 0xD1F0,
};

const uint16_t k_operations[] = {0x90C0, 0x90C1, 0x90C2, 0x90C7, 0x90C8, 0x90CA, 0x9201, 0x9202, 0x9203,
                                 0x9204, 0x9205, 0x9207, 0x9209, 0x920A, 0x920B, 0x920C};
const uint16_t k_events[] = {EV_OBJECT_ADDED_IN_SDRAM, EV_CAPTURE_COMPLETE_IN_SDRAM, EV_RECORDING_INTERRUPTED};
// The P_SHUTTER value that makes start_capture hold the shot open until 0x920C.
constexpr uint32_t k_bulb = 0xFFFFFFFFu;
constexpr uint32_t k_fixed_sdram_handle = 0xFFFF0001u;
// Room kept for the information block in a liveview reply; liveview_reply fills the first 16 bytes
// and leaves the rest 0.
constexpr uint32_t k_info_bytes = 42;

// Low byte first, as in all PTP data; the liveview information block is the exception and does not
// use these helpers.
void put_u16(bytes_t* b, uint16_t v) {
  b->push_back((uint8_t)v);
  b->push_back((uint8_t)(v >> 8));
}
void put_u32(bytes_t* b, uint32_t v) {
  put_u16(b, (uint16_t)v);
  put_u16(b, (uint16_t)(v >> 16));
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string upper(const std::string& text) {
  std::string out;
  for (char c : text) out += (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
  return out;
}

// Whether the model text names one of the bodies as a whole word, case ignored.
bool model_is(const std::string& text, std::initializer_list<const char*> bodies) {
  // The cast matters: isalnum is undefined for a negative char, which a byte above 0x7F can be.
  auto word = [](char c) { return std::isalnum((unsigned char)c) != 0; };
  std::string model = upper(text);
  for (const char* body : bodies) {
    std::string b = upper(body);
    // Goes on after a hit inside a longer word. In "NIKON D300S" the name D300 is found at 6, but
    // the S at 10 continues the word, so it does not match; D300s has to be listed by itself.
    for (size_t at = model.find(b); at != std::string::npos; at = model.find(b, at + 1)) {
      size_t end = at + b.size();
      if ((at == 0 || !word(model[at - 1])) && (end == model.size() || !word(model[end]))) return true;
    }
  }
  return false;
}

bool names_nikon(const std::string& text) { return upper(text).find("NIKON") != std::string::npos; }

}  // namespace

// Each handle in sdram is also a file of the core, so the two must be added and removed together:
// the count of card files is the difference between them.
struct nikon_t {
  std::string model;
  std::vector<uint16_t> operations;  // the Nikon operations it lists
  bool fixed_sdram_handle = false;  // the early bodies name every SDRAM object 0xFFFF0001
  std::deque<uint16_t> ready;       // scripted DeviceReady answers
  std::deque<std::pair<uint16_t, uint32_t>> events;
  // A flag of its own, since a scripted reply may be empty and still has to be sent.
  bool raw_pending = false;
  bytes_t raw_events;
  // Overrides operations: a code in here counts as not listed even when the body has it.
  std::set<uint16_t> dropped;
  std::vector<uint16_t> vendor_props;
  std::vector<uint32_t> storage_ids{0x00010001};
  // Where each part starts in a liveview reply; a negative offset leaves that part out.
  int32_t jpeg_offset = 384, info_offset = 8;
  // Elements 2 and 3 bound the AF point that 0x9205 accepts. Elements 6 and 7 only give its
  // starting place, as replies carry af_x and af_y there.
  uint16_t info[8] = {0, 0, 6000, 4000, 6000, 4000, 3000, 2000};
  uint32_t af_x = 0, af_y = 0;
  bool recording = false;
  // Set by start_capture together with the media and shot below, which 0x920C needs to finish the
  // exposure.
  bool bulb_open = false;
  uint32_t bulb_media = 0;
  wpd_sim_shot_t bulb_shot = WPD_SIM_SHOT_FILES;
  uint32_t busy_polls = 0;  // DeviceReady answers Busy this many times (after an AfDrive)
  std::set<uint32_t> sdram;
  bytes_t frame;  // the liveview JPEG
};

namespace {

bool listed(const nikon_t& n, uint16_t code) {
  if (n.dropped.count(code)) return false;
  return std::find(n.operations.begin(), n.operations.end(), code) != n.operations.end();
}

// A shot's files go to the card or SDRAM by the media parameter (0 card,
// 1 SDRAM, 2 both), each with its events.
void capture(nikon_t& n, core_t& core, uint32_t media, wpd_sim_shot_t shot) {
  // Only media 1 ends with the SDRAM completion; a shot to both places ends with the standard one.
  uint16_t complete = media == 1 ? (uint16_t)EV_CAPTURE_COMPLETE_IN_SDRAM : (uint16_t)EV_CAPTURE_COMPLETE;
  // A full store reports just that: no object and no completion follow. A shot without a file,
  // below, still completes.
  if (shot == WPD_SIM_SHOT_STORE_FULL) {
    n.events.push_back({EC_STORE_FULL, core.storage_id()});
    return;
  }
  if (shot == WPD_SIM_SHOT_NO_FILE) {
    n.events.push_back({complete, 0});
    return;
  }
  std::vector<uint32_t> made = core.shoot();
  // By reference, because a fixed handle replaces the one the core gave.
  for (uint32_t& h : made) {
    if (media == 1 || media == 2) {
      if (n.fixed_sdram_handle) {
        // The fixed handle names one object at a time, so the older one makes way, even an earlier
        // file of the same shot.
        core.remove_file(k_fixed_sdram_handle);
        core.move_file(h, k_fixed_sdram_handle);
        n.sdram.erase(k_fixed_sdram_handle);
        h = k_fixed_sdram_handle;
      }
      n.sdram.insert(h);
      // Media 2 still makes a single file, announced twice under its handle and counted as an
      // SDRAM object.
      if (media == 2) n.events.push_back({EV_OBJECT_ADDED, h});
      // Bodies with the fixed handle announce 0, so the host has to know 0xFFFF0001 by itself.
      n.events.push_back({EV_OBJECT_ADDED_IN_SDRAM, n.fixed_sdram_handle ? 0 : h});
    } else {
      n.events.push_back({EV_OBJECT_ADDED, h});
    }
  }
  n.events.push_back({complete, 0});
}

uint16_t start_capture(nikon_t& n, core_t& core, uint32_t media) {
  // Checked before next_shot, so a refused capture asks for no shot.
  if (n.bulb_open) return RC_BULB_RELEASE_BUSY;
  wpd_sim_shot_t shot = core.next_shot();
  if (shot == WPD_SIM_SHOT_BUSY) return RC_BUSY;
  int64_t shutter = 0;
  if (core.property(P_SHUTTER, &shutter) && (uint32_t)shutter == k_bulb) {
    // Nothing is written or announced yet; capture runs when 0x920C ends the exposure.
    n.bulb_open = true;
    n.bulb_media = media;
    n.bulb_shot = shot;
    return RC_OK;
  }
  capture(n, core, media, shot);
  return RC_OK;
}

// A camera without the property counts as off.
bool liveview_on(core_t& core) {
  int64_t v = 0;
  return core.property(P_LV_STATUS, &v) && v != 0;
}

void liveview_reply(nikon_t& n, reply_t* out) {
  if (n.frame.empty()) {
    testcard_t card;
    card.width = 160;
    card.height = 120;
    card.liveview = true;
    testcard_jpeg(card, 70, &n.frame);
  }
  size_t jpeg_at = n.jpeg_offset < 0 ? 0 : (size_t)n.jpeg_offset;
  size_t info_end = n.info_offset < 0 ? 0 : (size_t)n.info_offset + k_info_bytes;
  // With the offsets 384 and 8 the block ends at 8 + 42 = 50, so the reply is 384 bytes plus the
  // JPEG. Without a JPEG it is at least 1024 bytes.
  size_t size = n.jpeg_offset < 0 ? std::max<size_t>(info_end, 1024) : std::max(info_end, jpeg_at + n.frame.size());
  out->has_data = true;
  out->data.assign(size, 0);
  if (n.info_offset >= 0) {
    uint16_t values[8];
    std::memcpy(values, n.info, sizeof values);
    values[6] = (uint16_t)n.af_x;
    values[7] = (uint16_t)n.af_y;
    for (int i = 0; i < 8; ++i) {
      // High byte first, unlike the PTP fields: 6000, which is 0x1770, goes out as 0x17 0x70.
      out->data[(size_t)n.info_offset + 2 * i] = (uint8_t)(values[i] >> 8);
      out->data[(size_t)n.info_offset + 2 * i + 1] = (uint8_t)values[i];
    }
  }
  // Copied last, so where scripted offsets make the two parts overlap, the JPEG's bytes win.
  if (n.jpeg_offset >= 0) std::memcpy(out->data.data() + jpeg_at, n.frame.data(), n.frame.size());
}

}  // namespace

// Gives null for a manufacturer text without "Nikon" in it, in any case of letters. From a body it
// keeps the operations from 0x9000 up, the range nikon_run answers for.
std::shared_ptr<nikon_t> nikon_create(const std::string& manufacturer, const std::string& model, const body_t* body) {
  if (!names_nikon(manufacturer)) return nullptr;
  auto n = std::make_shared<nikon_t>();
  n->model = model;
  if (body) {
    for (uint16_t op : body->operations)
      if (op >= 0x9000) n->operations.push_back(op);
    n->vendor_props = body->vendor_properties;
  } else {
    n->operations.assign(std::begin(k_operations), std::end(k_operations));
  }
  n->fixed_sdram_handle = model_is(model, {"D40", "D60", "D80", "D200"});
  // Where the bodies of each generation put the JPEG and the information block.
  n->jpeg_offset = model_is(model, {"D3", "D3x", "D300", "D300s", "D700"}) ? 64
                   : model_is(model, {"D3s", "D90", "D5000"})             ? 128
                                                                          : 384;
  // Chosen apart from the JPEG offset: a D300 gets 64 and 0, a D800 gets 384 and 0, and a model in
  // none of the lists 384 and 8.
  n->info_offset = model_is(model, {"D3", "D3s", "D3x", "D4", "D40", "D60", "D80", "D90", "D200", "D300", "D300s",
                                    "D700", "D800", "D800E", "D3000", "D3100", "D5000", "D5100", "D7000"})
                       ? 0
                       : 8;
  n->af_x = n->info[6];
  n->af_y = n->info[7];
  return n;
}

void nikon_add_properties(nikon_t& n, core_t& core) {
  // Forms as Nikon bodies give them: ranges for the switches and modes,
  // enumerations for shutter speeds and liveview choices.
  struct def_t {
    uint16_t code;
    uint16_t type;
    int64_t current;
    std::vector<int64_t> values;  // enumeration; a range when empty
    int64_t min, max;
    bool settable;
  };
  const def_t defs[] = {
      {P_SHUTTER, DT_UINT32, 0x000100FA, {0x00010FA0, 0x000100FA, 0x0001000A, 0x000A0001, 0x00030002, k_bulb}, 0, 0, true},
      {P_DC_IN, DT_UINT8, 0, {}, 0, 1, false},
      {P_MEDIA, DT_UINT8, 0, {}, 0, 1, true},
      {P_USB_SPEED, DT_UINT8, 1, {}, 0, 2, false},
      {P_AF_MODE, DT_UINT8, 0, {}, 0, 4, true},
      {P_AF_AREA, DT_UINT8, 0, {}, 0, 3, true},
      {P_LV_STATUS, DT_UINT8, 0, {}, 0, 1, false},
      {P_LV_ZOOM, DT_UINT8, 0, {}, 0, 5, true},
      {P_LV_PREVIEW, DT_UINT8, 0, {0, 1}, 0, 0, true},
      {P_LV_SIZE, DT_UINT8, 1, {1, 2, 3}, 0, 0, true},
      {P_APP_MODE, DT_UINT8, 0, {}, 0, 1, true},
  };
  for (const def_t& d : defs) {
    // An empty list means a range in steps of 1; otherwise min and max are ignored.
    if (d.values.empty())
      core.add_range_property(d.code, d.type, d.current, d.min, d.max, 1, d.settable);
    else
      core.add_property(d.code, d.type, d.current, d.values, d.settable);
    // 0x90CA reports from this list, so a property left out would work but never be named there.
    n.vendor_props.push_back(d.code);
  }
}

// Expects lists already holding the standard codes, adds the vendor operations and events, and may
// take properties out again.
void nikon_device_info(const nikon_t& n, std::vector<uint16_t>* operations, std::vector<uint16_t>* events,
                       std::vector<uint16_t>* properties) {
  for (uint16_t op : n.operations)
    if (listed(n, op)) operations->push_back(op);
  events->insert(events->end(), std::begin(k_events), std::end(k_events));
  if (!listed(n, 0x90CA)) return;  // without the vendor list they stay in DeviceInfo
  // The host gets these codes through 0x90CA instead: 0x5007 stays in DeviceInfo, 0xD100 goes.
  properties->erase(std::remove_if(properties->begin(), properties->end(),
                                   [](uint16_t code) { return code >= 0xD000; }),
                    properties->end());
}

// True means the reply is complete; false leaves the operation to the caller. Some cases, such as
// 0x90C2, set no code on success, so the reply must come in with the success code already in it.
bool nikon_run(nikon_t& n, core_t& core, uint16_t code, const uint32_t* p, uint32_t count, reply_t* out) {
  if (code == 0x100E) {  // the standard capture reports through GetEvent too
    out->code = start_capture(n, core, 0);
    return true;
  }
  if (code == 0x1009 && count && n.sdram.count(p[0])) {
    // An SDRAM object is gone once it has been fetched.
    core.answer(code, p, count, &out->code, &out->data);
    out->has_data = out->code == RC_OK;
    // After a failed fetch the object stays and can be asked for again.
    if (out->code == RC_OK) {
      n.sdram.erase(p[0]);
      core.remove_file(p[0]);
    }
    return true;
  }
  // Has to stand below the two standard operations handled above, which it would otherwise turn
  // away.
  if (code < 0x9000) return false;
  if (!listed(n, code)) {
    out->code = RC_NOT_SUPPORTED;
    return true;
  }
  int64_t v = 0;
  switch (code) {
    case 0x90C8:
      // Scripted answers come first, even during an open bulb exposure, and each is used once.
      if (!n.ready.empty()) {
        out->code = n.ready.front();
        n.ready.pop_front();
      } else if (n.bulb_open) {
        out->code = RC_BULB_RELEASE_BUSY;
      } else if (n.busy_polls > 0) {
        // After 0x90C1 two polls answer Busy, and the third leaves the code as it came in.
        --n.busy_polls;
        out->code = RC_BUSY;
      }
      break;
    case 0x90C7:
      out->has_data = true;
      // Replaces one reply only; the queued events stay for the next poll.
      if (n.raw_pending) {
        out->data = n.raw_events;
        n.raw_pending = false;
        break;
      }
      // A 16-bit count, then 6 bytes an event: two events make 2 + 12 = 14 bytes.
      put_u16(&out->data, (uint16_t)n.events.size());
      for (const auto& e : n.events) {
        put_u16(&out->data, e.first);
        put_u32(&out->data, e.second);
      }
      n.events.clear();
      break;
    case 0x90CA:
      out->has_data = true;
      {
        std::vector<uint16_t> codes;
        // Names only the properties the core has, so the codes are gathered first and the count
        // written after.
        for (uint16_t c : n.vendor_props)
          if (core.property(c, &v)) codes.push_back(c);
        put_u32(&out->data, (uint32_t)codes.size());
        for (uint16_t c : codes) put_u16(&out->data, c);
      }
      break;
    case 0x90C2:
      break;
    case 0x9207:
      // The second parameter chooses the media; without it the files go to the card.
      out->code = start_capture(n, core, count >= 2 ? p[1] : 0);
      break;
    case 0x90C0:
      out->code = start_capture(n, core, 1);
      break;
    case 0x920C:
      if (!n.bulb_open) {
        out->code = RC_GENERAL;
        break;
      }
      n.bulb_open = false;
      capture(n, core, n.bulb_media, n.bulb_shot);
      break;
    case 0x90C1:
      n.busy_polls = 2;
      break;
    case 0x9201:
      core.put_property(P_LV_STATUS, 1);
      break;
    // Also resets the zoom and stops a recording, without the interruption event that
    // wpd_sim_nikon_end_liveview queues.
    case 0x9202:
      core.put_property(P_LV_STATUS, 0);
      core.put_property(P_LV_ZOOM, 0);
      n.recording = false;
      break;
    case 0x9203:
      if (!liveview_on(core)) {
        out->code = RC_NOT_LIVEVIEW;
        break;
      }
      liveview_reply(n, out);
      break;
    case 0x9204:
      if (!liveview_on(core)) out->code = RC_NOT_LIVEVIEW;
      break;
    case 0x9205:
      // The limits are exclusive: with 6000 by 4000, the point 5999, 3999 is taken and 6000, 0
      // refused. They are 16-bit values, so an accepted point fits the 16-bit fields of the
      // liveview reply.
      if (count < 2 || p[0] >= n.info[2] || p[1] >= n.info[3]) {
        out->code = RC_INVALID_PARAMETER;
        break;
      }
      n.af_x = p[0];
      n.af_y = p[1];
      break;
    case 0x9209:
      out->has_data = true;
      put_u32(&out->data, (uint32_t)n.storage_ids.size());
      for (uint32_t id : n.storage_ids) put_u32(&out->data, id);
      break;
    case 0x920A:
      // Liveview is checked before the media, so with both wrong the host hears of liveview. A
      // missing media property refuses as well.
      if (!liveview_on(core))
        out->code = RC_NOT_LIVEVIEW;
      else if (!core.property(P_MEDIA, &v) || v != 0)
        out->code = RC_ACCESS_DENIED;  // movies go to the card only
      else
        n.recording = true;
      break;
    case 0x920B:
      n.recording = false;
      break;
    // Reached by a code that a body lists but that has no case here.
    default:
      out->code = RC_NOT_SUPPORTED;
      break;
  }
  return true;
}

}  // namespace simptp

using simptp::core_t;
using simptp::nikon_t;

bool wpd_sim_nikon_ready_answers(int camera, const uint16_t* answers, uint32_t count) {
  return simptp::with_nikon(camera, [&](nikon_t& n, core_t&) { n.ready.insert(n.ready.end(), answers, answers + count); });
}

// Queued as given, whether or not DeviceInfo lists the code.
bool wpd_sim_nikon_event(int camera, uint16_t code, uint32_t parameter) {
  return simptp::with_nikon(camera, [&](nikon_t& n, core_t&) { n.events.push_back({code, parameter}); });
}

// The bytes go out as they are at the next 0x90C7 poll; a second call before that poll replaces
// the first.
bool wpd_sim_nikon_event_reply(int camera, const uint8_t* data, size_t size) {
  return simptp::with_nikon(camera, [&](nikon_t& n, core_t&) {
    n.raw_events.assign(data, data + size);
    n.raw_pending = true;
  });
}

// Dropping 0x90CA also brings the vendor properties back into DeviceInfo.
bool wpd_sim_nikon_drop_operation(int camera, uint16_t code) {
  return simptp::with_nikon(camera, [&](nikon_t& n, core_t&) { n.dropped.insert(code); });
}

bool wpd_sim_nikon_liveview_layout(int camera, int32_t jpeg_offset, int32_t info_offset) {
  return simptp::with_nikon(camera, [&](nikon_t& n, core_t&) {
    n.jpeg_offset = jpeg_offset;
    n.info_offset = info_offset;
  });
}

// Needs all eight values. They also move the AF point and set new limits for 0x9205.
bool wpd_sim_nikon_liveview_info(int camera, const uint16_t values[8]) {
  return simptp::with_nikon(camera, [&](nikon_t& n, core_t&) {
    std::memcpy(n.info, values, sizeof n.info);
    n.af_x = values[6];
    n.af_y = values[7];
  });
}

// Ends liveview from the camera's side. The flag is tested before it is cleared, so the event is
// queued only if a movie was running.
bool wpd_sim_nikon_end_liveview(int camera) {
  return simptp::with_nikon(camera, [&](nikon_t& n, core_t& core) {
    core.put_property(simptp::P_LV_STATUS, 0);
    if (n.recording) n.events.push_back({simptp::EV_RECORDING_INTERRUPTED, 0});
    n.recording = false;
  });
}

bool wpd_sim_nikon_storage_ids(int camera, const uint32_t* ids, uint32_t count) {
  return simptp::with_nikon(camera, [&](nikon_t& n, core_t&) { n.storage_ids.assign(ids, ids + count); });
}

// The current value is kept even if the new list lacks it, and the property becomes settable.
// False when the camera has no such property.
bool wpd_sim_nikon_enumeration(int camera, uint16_t code, const int64_t* values, uint32_t count) {
  bool found = false;
  bool ok = simptp::with_nikon(camera, [&](nikon_t&, core_t& core) {
    int64_t current = 0;
    found = core.property(code, &current);
    if (found) core.add_property(code, core.property_type(code), current, std::vector<int64_t>(values, values + count), true);
  });
  return ok && found;
}

bool wpd_sim_nikon_recording(int camera) {
  bool recording = false;
  simptp::with_nikon(camera, [&](nikon_t& n, core_t&) { recording = n.recording; });
  return recording;
}

bool wpd_sim_nikon_af_point(int camera, uint32_t* x, uint32_t* y) {
  return simptp::with_nikon(camera, [&](nikon_t& n, core_t&) {
    *x = n.af_x;
    *y = n.af_y;
  });
}

// SDRAM objects are files of the core too, so they are taken off its count.
int wpd_sim_nikon_card_files(int camera) {
  int files = 0;
  simptp::with_nikon(camera, [&](nikon_t& n, core_t& core) { files = core.file_count() - (int)n.sdram.size(); });
  return files;
}

int wpd_sim_nikon_sdram_objects(int camera) {
  int objects = 0;
  simptp::with_nikon(camera, [&](nikon_t& n, core_t&) { objects = (int)n.sdram.size(); });
  return objects;
}
