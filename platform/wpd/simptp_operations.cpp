// What a simulated PTP camera answers to each operation it is sent: its
// personality's answer where it has one, else the standard's.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/wpd/simptp_camera.h"
#include "platform/wpd/simptp_codec.h"
#include "vekt/core/time.h"

namespace simptp {

// Turns one parsed command container into an answer_t, changing the camera's session, files,
// properties and clock on the way. Checks run in a fixed order: the strict capture rule, the Nikon
// personality, the two operations that need no session, the Canon personality, then the operation
// list and the open session, and last a switch over the standard operations. The answer is only
// described here; the pipe queues it for the host and makes a capture's files afterwards. A
// personality can come back in through core_view_t::answer for the standard's own reply, with
// standard_only set for that one call.
constexpr uint16_t k_rc_no_thumbnail = 0x2010;

namespace {

// A Canon operation, answered by the personality; false for any other.
bool run_canon(camera_t& c, const container_t& cmd, const bytes_t& data, answer_t* a) {
  simptp::canon_host_t host;
  host.model = c.model;
  // The callbacks hold the camera by reference, so they must not be called after the camera is
  // gone.
  host.jpeg = [&c]() -> shared_bytes { return shot_jpeg(c); };
  host.add_file = [&c](const std::string& name, uint16_t format, shared_bytes d) {
    return add_file(c, name, format, std::move(d), c.width, c.height);
  };
  host.remove_file = [&c](uint32_t handle) { c.files.erase(handle); };
  host.next_shot = [&c]() { return next_shot(c); };
  host.storage_id = c.storage_id();
  simptp::canon_reply_t reply;
  bool canon_code = false;
  // The personality's own list decides what counts as a Canon code; any other code returns false,
  // and run() goes on to the standard operations.
  for (uint16_t op : c.vendors->canon_operations()) canon_code = canon_code || op == cmd.code;
  if (!canon_code) return false;
  // A body answers only what it lists (a PowerShot has no Canon device info).
  if (!listed(lists_of(c).operations, cmd.code)) {
    a->code = RC_OPERATION_NOT_SUPPORTED;
    return true;
  }
  // Comes after the list check, so an unlisted Canon code gets OperationNotSupported even with no
  // session open.
  if (!c.session) {
    a->code = RC_SESSION_NOT_OPEN;
    return true;
  }
  if (!c.vendors->canon_run(*c.canon, host, cmd.code, cmd.params, cmd.param_count, data, &reply)) return false;
  a->code = reply.code;
  if (reply.data) a->data(reply.data);
  return true;
}

// The objects GetNumObjects and GetObjectHandles give: of the storage (or
// all), of the format (0: any), under the parent (0: anywhere, 0xFFFFFFFF:
// the root).
std::vector<uint32_t> handles_of(const camera_t& c, const uint32_t* p, uint32_t n) {
  // A parameter the host left out counts as 0, which filters nothing. The storage in p[0] is not
  // looked at here; run() has checked it before the call.
  std::vector<uint32_t> handles;
  uint32_t format = n >= 2 ? p[1] : 0;
  uint32_t parent = n >= 3 ? p[2] : 0;
  for (const auto& f : c.files) {
    if (format && format != f.second.format) continue;
    // Parent 0xFFFFFFFF keeps only entries whose own parent is 0, while parent 0 keeps all. With a
    // folder 5 in the root and a file 6 inside it, 0xFFFFFFFF gives 5, 5 gives 6, and 0 gives
    // both.
    if (parent == 0xFFFFFFFFu ? f.second.parent != 0 : (parent && f.second.parent != parent)) continue;
    handles.push_back(f.first);
  }
  return handles;
}

}  // namespace

answer_t run(camera_t& c, const container_t& cmd, const bytes_t& data) {
  answer_t a;
  const uint32_t* p = cmd.params;
  uint32_t n = cmd.param_count;
  // InitiateCapture has two parameters, StorageID and ObjectFormatCode (0
  // for the camera's choice); a strict camera takes nothing less.
  if (c.strict && c.session && !c.standard_only && cmd.code == OC_INITIATE_CAPTURE && n < 2 &&
      listed(lists_of(c).operations, cmd.code)) {
    // Decided before the Nikon personality sees the command. With no session, or with the
    // operation unlisted, the command passes on to get the more specific codes below.
    a.code = RC_GENERAL_ERROR;
    return a;
  }
  // The standard_only test keeps a request made through core_view_t::answer from being handed to
  // the Nikon personality again, which could otherwise recurse without end.
  if (c.nikon && c.session && !c.standard_only) {
    core_view_t core(c);
    simptp::reply_t r;
    if (c.vendors->nikon_run(*c.nikon, core, cmd.code, p, n, &r)) {
      a.code = r.code;
      // The flag decides whether there is a data phase, not the size of the data.
      if (r.has_data) a.data(std::make_shared<bytes_t>(std::move(r.data)));
      return a;
    }
  }
  auto file = [&](uint32_t handle) -> file_t* {
    auto it = c.files.find(handle);
    return it == c.files.end() ? nullptr : &it->second;
  };
  // Answers for what the camera does not know: a specific code, or
  // GeneralError from a camera that gives nothing more.
  auto unknown = [&](uint16_t specific) { return c.strict ? (uint16_t)RC_GENERAL_ERROR : specific; };
  // Answered ahead of the session check, so a host can read it before OpenSession.
  if (cmd.code == OC_GET_DEVICE_INFO) {
    a.data(device_info(c));
    return a;
  }
  if (cmd.code == OC_OPEN_SESSION) {
    if (n < 1 || p[0] == 0) {
      a.code = RC_INVALID_PARAMETER;
    } else if (cmd.transaction_id != 0) {
      a.code = RC_INVALID_TRANSACTION_ID;  // OpenSession is transaction 0
    } else if (c.session) {
      a.code = RC_SESSION_ALREADY_OPEN;
      // The session already open stays, and its ID goes back: with session 1 open, OpenSession(2)
      // in transaction 0 answers SessionAlreadyOpen with parameter 1.
      a.params[0] = c.session;
      a.count = 1;
    } else {
      c.session = p[0];
    }
    return a;
  }
  // Must stay ahead of the list check, since run_canon makes its own list and session checks, and
  // after OpenSession, which has to work on a Canon body too.
  if (c.canon && run_canon(c, cmd, data, &a)) return a;
  // A personality's request skips the list, so it gets the standard answer even for an operation
  // the body does not list.
  bool known = c.standard_only || listed(lists_of(c).operations, cmd.code);
  if (!known) {
    a.code = RC_OPERATION_NOT_SUPPORTED;
    return a;
  }
  if (!c.session) {
    a.code = RC_SESSION_NOT_OPEN;
    return a;
  }
  const uint32_t storage = c.storage_id();
  switch (cmd.code) {
    case OC_CLOSE_SESSION:
      c.session = 0;
      break;
    case OC_GET_STORAGE_IDS:
      a.data(writer_t().u32_array({storage}).shared());
      break;
    case OC_GET_STORAGE_INFO:
      if (n < 1 || p[0] != storage)
        a.code = RC_INVALID_STORAGE_ID;
      else
        a.data(storage_info(c));
      break;
    case OC_GET_NUM_OBJECTS:
    case OC_GET_OBJECT_HANDLES: {
      if (n >= 1 && p[0] != storage && p[0] != 0xFFFFFFFFu) {
        a.code = RC_INVALID_STORAGE_ID;
        break;
      }
      // The count and the list come from the same filter, so they agree for the same parameters.
      std::vector<uint32_t> handles = handles_of(c, p, n);
      if (cmd.code == OC_GET_NUM_OBJECTS) {
        a.params[0] = (uint32_t)handles.size();
        a.count = 1;
      } else {
        a.data(writer_t().u32_array(handles).shared());
      }
      break;
    }
    case OC_GET_OBJECT_INFO:
      if (file_t* f = n ? file(p[0]) : nullptr)
        a.data(object_info(c, *f));
      else
        a.code = RC_INVALID_OBJECT_HANDLE;
      break;
    case OC_GET_OBJECT:
      if (file_t* f = n ? file(p[0]) : nullptr)
        a.data(f->data, f->zeros);
      else
        a.code = RC_INVALID_OBJECT_HANDLE;
      break;
    case OC_GET_THUMB: {
      file_t* f = n ? file(p[0]) : nullptr;
      if (!f)
        a.code = RC_INVALID_OBJECT_HANDLE;
      else if (!is_image(*f))
        a.code = k_rc_no_thumbnail;
      else
        a.data(thumbnail(c));
      break;
    }
    case OC_GET_PARTIAL_OBJECT: {
      file_t* f = n ? file(p[0]) : nullptr;
      if (!f || n < 3) {
        // An unknown handle is reported ahead of missing parameters.
        a.code = f ? RC_INVALID_PARAMETER : RC_INVALID_OBJECT_HANDLE;
        break;
      }
      size_t size = f->size();
      // Clamping the offset first keeps size - offset from wrapping below zero. For a 1000-byte
      // file, offset 900 and length 200 give 100 bytes; offset 1500 becomes 1000 and gives 0
      // bytes, still with OK.
      size_t offset = p[1] < size ? p[1] : size;
      size_t length = std::min<size_t>(p[2], size - offset);
      a.body = f->data;
      a.offset = offset;
      a.length = length;
      a.params[0] = (uint32_t)length;
      a.count = 1;
      break;
    }
    case OC_DELETE_OBJECT:
      if (n && p[0] == 0xFFFFFFFFu) {
        // Handle 0xFFFFFFFF deletes all files but keeps the folders. erase() returns the next
        // entry, so the loop never steps from an erased one.
        for (auto it = c.files.begin(); it != c.files.end();) it = it->second.folder ? std::next(it) : c.files.erase(it);
      } else if (!n || !c.files.count(p[0]) || c.files[p[0]].folder) {
        a.code = RC_INVALID_OBJECT_HANDLE;
      } else {
        c.files.erase(p[0]);
      }
      break;
    case OC_INITIATE_CAPTURE: {
      if (n >= 1 && p[0] != 0 && p[0] != storage) {
        a.code = unknown(RC_INVALID_STORAGE_ID);
        break;
      }
      if (n >= 2 && p[1] != 0 && !listed(lists_of(c).capture_formats, (uint16_t)p[1])) {
        a.code = unknown(RC_INVALID_PARAMETER);
        break;
      }
      // Taken only once the parameters have passed, so a refused request uses up no shot.
      a.shot = next_shot(c);
      if (a.shot == WPD_SIM_SHOT_BUSY) {
        a.code = RC_DEVICE_BUSY;
        break;
      }
      a.capture = true;  // its files come after the answer (make_capture)
      break;
    }
    case OC_FORMAT_STORE:
      if (n < 1 || p[0] != storage) {
        a.code = RC_INVALID_STORAGE_ID;
        break;
      }
      for (auto it = c.files.begin(); it != c.files.end();) it = it->second.folder ? std::next(it) : c.files.erase(it);
      ++c.formats;
      break;
    case OC_GET_DEVICE_PROP_DESC:
    case OC_GET_DEVICE_PROP_VALUE: {
      auto it = n ? c.props.find((uint16_t)p[0]) : c.props.end();
      if (it == c.props.end()) {
        a.code = unknown(RC_DEVICE_PROP_NOT_SUPPORTED);
        break;
      }
      // Runs before the value is read, so what it changes shows in this same answer.
      poll_prop(c, it->first, it->second);
      // The date text is made anew at each read.
      if (it->first == DPC_DATE_TIME) it->second.text = camera_date(c);
      if (cmd.code == OC_GET_DEVICE_PROP_DESC) {
        a.data(prop_desc(it->first, it->second));
      } else {
        writer_t w;
        write_value(w, it->second, it->second.current, it->second.text);
        a.data(w.shared());
      }
      break;
    }
    case OC_SET_DEVICE_PROP_VALUE: {
      auto it = n ? c.props.find((uint16_t)p[0]) : c.props.end();
      if (it == c.props.end()) {
        a.code = unknown(RC_DEVICE_PROP_NOT_SUPPORTED);
        break;
      }
      prop_t& prop = it->second;
      int64_t v = 0;
      std::string text;
      bool listed_value = false;
      // A read-only property is refused before its data is even decoded.
      if (!prop.settable) {
        a.code = RC_ACCESS_DENIED;
      } else if (!read_prop_value(prop, data, &v, &text)) {
        a.code = RC_INVALID_DATASET;
      } else if (it->first == DPC_DATE_TIME) {
        // A date is kept as an offset from the wall clock, not as a property value: listed_value
        // stays false, so the break below skips the storing.
        int64_t when = 0;
        if (date_parse(text, &when))
          c.clock_offset_us = when - vekt::time_wall_us();
        else
          a.code = RC_INVALID_DEVICE_PROP_VALUE;
      } else if (prop.type == DT_STR) {
        // With no list of texts, any string is accepted.
        listed_value = prop.texts.empty() || std::find(prop.texts.begin(), prop.texts.end(), text) != prop.texts.end();
        if (!listed_value) a.code = RC_INVALID_DEVICE_PROP_VALUE;
      } else {
        // A number passes inside the range, or when there is neither range nor list; the loop then
        // also admits listed values. With values 200 and 400 and no range, 400 passes and 300 is
        // refused.
        listed_value = prop.range ? (v >= prop.min && v <= prop.max) : prop.values.empty();
        for (int64_t x : prop.values) listed_value = listed_value || x == v;
        if (!listed_value) a.code = RC_INVALID_DEVICE_PROP_VALUE;
      }
      if (!listed_value) break;
      if (c.value_delay == 0) {
        prop.current = v;
        if (prop.type == DT_STR) prop.text = text;
      } else {
        // The host gets OK now while the current value stays as it was. Another set before the
        // change lands replaces the pending value and starts the count again.
        prop.pending = true;
        prop.pending_value = v;
        prop.pending_text = prop.type == DT_STR ? text : prop.text;
        prop.pending_polls = c.value_delay;
      }
      break;
    }
    default:
      a.code = RC_OPERATION_NOT_SUPPORTED;  // listed, but not one the simulation answers
      break;
  }
  return a;
}

// Gives a personality the standard's answer by building a command and sending it through run()
// with an empty data phase. Parameters beyond k_command_params are dropped, and *data is left
// untouched when the answer has no body.
void core_view_t::answer(uint16_t code, const uint32_t* params, uint32_t count, uint16_t* response, bytes_t* data) {
  container_t cmd;
  cmd.code = code;
  cmd.param_count = count < k_command_params ? count : k_command_params;
  for (uint32_t i = 0; i < cmd.param_count; ++i) cmd.params[i] = params[i];
  c_.standard_only = true;
  answer_t a = run(c_, cmd, bytes_t());
  // Must be cleared before returning, or the host's next commands would pass by the Nikon
  // personality and the operation list.
  c_.standard_only = false;
  *response = a.code;
  if (a.body) *data = a.bytes();
}

}  // namespace simptp
