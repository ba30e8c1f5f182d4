/*
 * Measures latency with pings and uses their answers to notice when another node's data has to be
 * fetched anew. A ping answer carries a version; if it differs from the one last seen and no
 * request is waiting, a synchronise request goes out. The serving side raises its version for that
 * requester and writes its reports, in parts if they grow large. The asking side dispatches the
 * nested reports and stores the version from the last part, which quiets the following pings. The
 * pending flag, its timer and the reference number on the node record tie request and answer
 * together.
 */
#include "vekt/weft/weftsynchronise.h"

#include "vekt/core/log.h"
#include "vekt/core/time.h"
#include "vekt/weft/weft.h"
#include "vekt/weft/weftbuild.h"
#include "vekt/weft/weftfields.h"
#include "vekt/weft/weftmsg.h"
#include "vekt/weft/weftreport.h"
#include "vekt/weft/weftsharedoptions.h"

namespace vekt {

namespace {

using namespace weft_build;

// ---- ping -----------------------------------------------------------------------

// Whether a synchronise request to the node still waits for its answer. One
// unanswered for too long was lost: the node may be asked again.
bool sync_waiting(weftnode_t* node) {
  if (!node->sync_pending) return false;
  if (!timeout_expired(&node->sync_timer)) return true;
  log_print(LOG_LEVEL_WARNING | LOG_OUTSIDE, LOG_CAT_NETWORK, "Synchronise request to node %s unanswered after %u s",
            node->header.name.text, WEFT_SYNC_TIMEOUT_SECONDS);
  // Asking the question gives the lost request up as well: with the flag cleared, take_synchronise
  // ignores an answer that arrives late, and the caller is free to ask again.
  node->sync_pending = false;
  return false;
}

// The round trip of a ping this node sent at `stamp` (its own wall clock,
// echoed). A stamp from the future or one absurdly old was not this node's.
int32_t latency_of(uint64_t stamp) {
  int64_t now = time_wall_us();
  // Tested before the subtraction, which is unsigned: a stamp ahead of the clock would wrap to a
  // huge value instead of giving 0.
  if (now <= 0 || stamp > (uint64_t)now) return 0;
  uint64_t ms = ((uint64_t)now - stamp) / 1000;
  // A stamp 45,900 us old gives 45 ms, the rest cut off; one 40 s old is capped at 30000.
  return ms > WEFT_LATENCY_MAX_MS ? (int32_t)WEFT_LATENCY_MAX_MS : (int32_t)ms;
}

}  // namespace

void weft_ping_handle_message(weftnode_t* sender, const msg_t* message) {
  uint64_t stamp = 0;
  if (!weft_field_uint64(message, msgfield_t::NetworkTimestamp, &stamp)) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_APP, "Ping does not contain timestamp");
    weft_msg_mark_ignored();
    return;
  }
  msg_t header = msg_header(message);
  if (header.type == msg_type_t::Response) {
    sender->latency_ms = latency_of(stamp);
  } else if (weft_msg_begin(msgfield_t::NetworkPingMsg)) {
    msg_add_bool(builder(), msgfield_t::Result, true);
    // The stamp goes back unchanged, so the round trip is measured on the asker's clock alone and
    // the two clocks need not agree.
    msg_add_uint64(builder(), msgfield_t::NetworkTimestamp, stamp);
    msg_add_int32(builder(), msgfield_t::NodeSyncVersion, sender->sync_version);
    if (msg_t* response = finish(msg_type_t::Response)) {
      response->ref_num = header.ref_num;
      response->flags = MSG_FLAG_QUIET;
      weft_node_send(sender, response);
    }
  }
  int32_t version = 0;
  // The waiting test also expires a lost request, so a later ping is what gets it repeated.
  // Example: the sender reports 3 and 2 was last seen, so it is asked; serving raises its count to
  // 4, the last part brings 4 here, and the next ping with 4 asks nothing.
  if (weft_field_int32(message, msgfield_t::NodeSyncVersion, &version) && !sync_waiting(sender) &&
      version != sender->sync_version_seen)
    weft_node_synchronise(sender);
}

namespace {

// ---- synchronise ----------------------------------------------------------------

// Writes a synchronise response, in parts when it grows past the part size;
// every part answers the request, the last also carries the sync version.
class SyncWriter {
 public:
  SyncWriter(weftnode_t* requester, uint32_t ref_num)
      : m_requester(requester),
        m_ref(ref_num),
        m_part_bytes(requester->is_api ? WEFT_SYNC_API_PART_BYTES : weft_layer()->sync_part_bytes) {}

  // Each part opens with its own Result. If the builder cannot open, m_open stays false and later
  // add and end calls do nothing.
  bool begin() {
    m_open = weft_msg_begin(msgfield_t::SynchroniseMsg);
    if (m_open) msg_add_bool(builder(), msgfield_t::Result, true);
    return m_open;
  }
  // One nested report, built by `build` inside the open part.
  template <typename Build>
  void add(Build build) {
    if (!m_open) return;
    // Checked before a report is built, so a part may pass the limit by one report. For the API's
    // 16384 bytes, a part at 16,000 still takes a report of 1,000, and the next add sends it off
    // first.
    if ((uint32_t)builder()->used > m_part_bytes) {
      send_part();
      if (!begin()) return;
    }
    build();
  }
  void end(int32_t version) {
    if (!m_open) return;
    msg_add_int32(builder(), msgfield_t::NodeSyncVersion, version);
    send_part();
    if (m_parts > 1)
      log_print(LOG_LEVEL_INFO | LOG_OUTSIDE, LOG_CAT_NETWORK, "Synchronise response for node %s sent in %d parts",
                m_requester->header.name.text, m_parts);
  }

 private:
  void send_part() {
    // Closed before finishing, so a part that fails to finish is not written to again.
    m_open = false;
    msg_t* part = finish(msg_type_t::Response);
    if (!part) return;
    part->ref_num = m_ref;
    ++m_parts;
    uint32_t size = msg_header(part).num_bytes;
    // The part size is only a threshold between reports, so one very large report can still push a
    // part past what a node accepts.
    if (size > WEFT_MESSAGE_MAX_BYTES) {
      log_print(LOG_LEVEL_ERROR, LOG_CAT_NETWORK,
                "Synchronise response for node %s not sent: %u bytes are more than a node accepts (%u)",
                m_requester->header.name.text, size, WEFT_MESSAGE_MAX_BYTES);
      return;
    }
    weft_node_send(m_requester, part);
  }

  weftnode_t* m_requester;
  uint32_t m_ref;
  uint32_t m_part_bytes;
  bool m_open = false;
  int32_t m_parts = 0;
};

void serve_synchronise(weftnode_t* requester, const msg_t* request) {
  bool local_only = false;
  weft_field_bool(request, msgfield_t::NodeSyncLocal, &local_only);
  // Raised before the reports are written, so the last part carries the number that later pings
  // repeat. After INT32_MAX it restarts at 1, which avoids a signed overflow.
  requester->sync_version = requester->sync_version == INT32_MAX ? 1 : requester->sync_version + 1;
  weftnode_t* local = weft_local_node();
  SyncWriter writer(requester, msg_header(request).ref_num);
  if (!writer.begin()) return;
  // Only nodes that answered this one: a record made from a datagram or
  // another node's word alone may be anybody's invention.
  for (int64_t i = 0; i < weft_node_count(); ++i) {
    const weftnode_t* node = weft_node_at(i);
    if (!node->is_internal && node->state != WEFT_NODE_Removed && (node->is_local || node->ready_count > 0))
      writer.add([node] { weft_build_node_endpoint(node); });
  }
  if (local) {
    writer.add([local] { weft_build_node_report(local); });
    if (local->is_master) writer.add([] { weft_build_options(); });
  }
  auto cameras = [&](auto each) {
    if (!local_only) {
      for (int64_t i = 0; i < weft_camera_count(); ++i)
        if (weft_camera_at(i)->status != WEFT_CAMERA_Absent) each(weft_camera_at(i));
    } else if (local) {
      for (uint64_t i = 0; i < local->cameras.count; ++i) each(local->cameras.data[i]);
    }
  };
  cameras([&](const weftcamera_t* camera) { writer.add([camera] { weft_build_camera_report(camera); }); });
  if (!local_only) {
    for (int64_t i = 0; i < weft_photo_count(); ++i) {
      const weftphoto_t* photo = weft_photo_at(i);
      writer.add([photo] { weft_build_photo_report(photo); });
    }
  } else if (local) {
    for (uint64_t i = 0; i < local->photos.count; ++i) {
      const weftphoto_t* photo = local->photos.data[i];
      writer.add([photo] { weft_build_photo_report(photo); });
    }
  }
  cameras([&](const weftcamera_t* camera) {
    // The local-only walk does not filter absent cameras: they get a camera report in the first
    // pass but no properties in this one.
    if (camera->status != WEFT_CAMERA_Absent)
      writer.add([camera] { weft_build_property_report(camera, WEFT_PROPERTY_ALL_BITS); });
  });
  writer.end(requester->sync_version);
}

// The reports a synchronise response may carry; nothing else in it is run.
bool carried_in_synchronise(msgfield_t id) {
  switch (id) {
    case msgfield_t::CameraUpdatedMsg:
    case msgfield_t::NodeUpdatedMsg:
    case msgfield_t::PhotoUpdatedMsg:
    case msgfield_t::PropertyUpdatedMsg:
    case msgfield_t::NodeEndpointMsg:
    case msgfield_t::SetOptionsMsg: return true;
    // A nested NetworkPingMsg or SynchroniseMsg, for example, ends here and is never dispatched
    // from a response.
    default: return false;
  }
}

void take_synchronise(weftnode_t* sender, const msg_t* response) {
  msg_t header = msg_header(response);
  if (!sender->sync_pending || header.ref_num != sender->sync_ref_num) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK, "Synchronise response %u from node %s ignored: nothing asked",
              header.ref_num, sender->header.name.text);
    return;
  }
  int32_t version = 0;
  // Earlier parts lack the version and leave the request pending, so the parts after them still
  // pass the check above.
  if (weft_field_int32(response, msgfield_t::NodeSyncVersion, &version)) {
    weft_layer()->node_data_changed = true;
    sender->sync_pending = false;
    timeout_stop(&sender->sync_timer);
    sender->sync_version_seen = version;
  }
  for (const msgdata_t* field = msg_next_field(response, nullptr); field; field = msg_next_field(response, field)) {
    const msg_t* nested = weft_field_nested(field);
    // Plain fields such as Result and the version are stepped over.
    if (!nested) continue;
    msgfield_t id = msg_header(nested).id;
    if (carried_in_synchronise(id))
      weft_node_dispatch(sender, nested);
    else
      weft_msg_ignored(sender, response, "a nested %s is no report", msgfield_name(id).text);
  }
}

}  // namespace

void weft_synchronise_handle_message(weftnode_t* sender, const msg_t* message) {
  if (msg_header(message).type == msg_type_t::Request)
    serve_synchronise(sender, message);
  else
    take_synchronise(sender, message);
}

void weft_send_ping() {
  if (!may_send() || !weft_msg_begin(msgfield_t::NetworkPingMsg)) return;
  int64_t now = time_wall_us();
  // A clock at or below zero is sent as 0. If the clock is right when the answer comes, that stamp
  // looks very old and the latency is capped.
  msg_add_uint64(builder(), msgfield_t::NetworkTimestamp, now > 0 ? (uint64_t)now : 0);
  msg_t* message = finish(msg_type_t::Request);
  if (!message) return;
  message->flags = MSG_FLAG_QUIET;
  weft_send_to_all_nodes(message);
}

void weft_node_synchronise(weftnode_t* node) {
  if (!node || sync_waiting(node)) return;
  // Set before the local test, so a call for the local node still marks the data changed although
  // nothing is sent.
  weft_layer()->node_data_changed = true;
  if (weft_node_is_local(node)) return;
  log_print(LOG_LEVEL_INFO | LOG_OUTSIDE, LOG_CAT_NETWORK, "Synchronising node: %s", node->header.name.text);
  weft_node_request_synchronise(node);
}

}  // namespace vekt
