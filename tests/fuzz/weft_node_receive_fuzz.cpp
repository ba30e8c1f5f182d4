// Arbitrary frames from the node network, taken as the network layer takes
// them (at least a header, the marker, a byte count within the frame), fed
// to weft_node_receive on a weft layer with records present: cameras and
// photos of this node and of other nodes, a camera of no node, connected
// and disconnected nodes and the API's event sink. The first byte picks
// the node the frame arrived from (or the API, through
// weft_node_handle_message) and shifts the frame off alignment. A
// synchronise and a photo transfer wait for the peer's answers (reference
// number 1). Every message the layer sends or publishes must itself be
// whole. A liveview frame taken is offered to a display afterwards.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vekt/camera/cameradatasurface.h"
#include "vekt/core/log.h"
#include "vekt/core/stringid.h"
#include "vekt/msg/messagelocation.h"
#include "vekt/msg/messagequeue.h"
#include "vekt/weft/weft.h"
#include "vekt/weft/weftliveview.h"
#include "vekt/weft/weftmsg.h"
#include "vekt/weft/wefttransfer.h"

using namespace vekt;

namespace {

void discard(strview_t, void*) {}

// Requests reach the camera thread's processor, which does nothing with them.
class NullProcessor : public MessageProcessor {
 public:
  NullProcessor() : MessageProcessor("vekt::CameraProcessor", true) {}
  void handleRequest(Message) override {}
};

void check_sent(weftnode_t*, msg_t* message) {
  const uint8_t* start = reinterpret_cast<const uint8_t*>(message);
  if (!msg_validate_container(message, start, start + msg_header(message).num_bytes)) abort();
}

struct World {
  MessageQueue queue;
  NullProcessor processor;
  CameraDataSurface* surface = nullptr;

  bool open() {
    log_open();
    log_set_sink(discard, nullptr);
    // Trace on, so that every ignored command formats its line.
    log_enable(LOG_LEVEL_TRACE | LOG_LEVEL_VERBOSE, LOG_CAT_NETWORK, true);
    stringid_open();
    initialiseMessageQueues();
    enableMessageQueues();
    if (!queue.open()) return false;
    queue.registerProcessor(&processor);
    surface = new CameraDataSurface(CAMERA_SURFACE_UI);
    queue.registerProcessor(surface);
    return surface->start();
  }
};

// A network node; a connected one has answered, so it is Ready.
weftnode_t* node(const char* key, bool connected) {
  stringid_t id;
  stringid_create(&id, strview_make(key));
  weftnode_t* n = weft_node_find_or_create(id);
  stringid_release(&id);
  if (!connected) return n;
  std::string endpoint = "tcp://" + std::string(key) + ":5000";
  weft_node_connect(n, check_sent, nullptr, &n->header, strview_make(endpoint.c_str()));
  n->state = WEFT_NODE_Ready;
  return n;
}

weftcamera_t* camera(const char* key, weftnode_t* owner) {
  stringid_t id;
  stringid_create(&id, strview_make(key));
  weftcamera_t* c = weft_camera_find_or_create(id);
  stringid_release(&id);
  weft_camera_set_node(owner, c);
  return c;
}

weftphoto_t* photo(const char* key, weftnode_t* owner, weftcamera_t* taken_by) {
  stringid_t id;
  stringid_create(&id, strview_make(key));
  weftphoto_t* p = weft_photo_find_or_create(id);
  stringid_release(&id);
  weft_photo_set_node(owner, p);
  weft_photo_set_camera(taken_by, p);
  return p;
}

// The same records for every input, so that a finding replays alike.
void build_records(CameraDataSurface* surface, weftnode_t** senders) {
  weft_init();
  weft_set_camera_surface(surface);
  weft_set_local_address(strview_make("10.0.0.1"), strview_make("tcp://10.0.0.1:5000"));
  weftnode_t* local = weft_local_node();
  weftnode_t* peer = node("10.0.0.2", true);
  weftnode_t* other = node("10.0.0.3", true);
  weftnode_t* gone = node("10.0.0.4", false);
  stringid_t id;
  stringid_create(&id, strview_make("api"));
  weftnode_t* api = weft_node_find_or_create(id);
  stringid_release(&id);
  weft_node_connect(api, check_sent, nullptr, nullptr, strview_make("api"));
  weft_node_set_internal(api);
  weft_node_set_api(api);
  weftcamera_t* a = camera("Canon|EOS R5|0001", local);
  camera("Canon|EOS R6|0002", local);
  weftcamera_t* b = camera("Nikon|Z6|9", peer);
  camera("Nikon|Z7|3", other);
  camera("Nikon|Z6|8", gone);
  camera("Sony|A7|7", nullptr);
  photo("photo-left", local, a);
  weftphoto_t* fetched = photo("photo-peer", peer, b);
  photo("photo-away", gone, nullptr);
  // A synchronise asked of the peer and a transfer running from it, each
  // answered with reference number 1, so that their answers are taken.
  weft_node_request_synchronise(peer);
  peer->sync_ref_num = 1;
  fetched->location = WEFT_PHOTO_LocalDisk;
  fetched->file_size = 4096;
  weft_photo_queue_transfer(fetched);
  weft_update_transfers();
  fetched->transfer_ref = 1;
  senders[0] = peer;
  senders[1] = other;
  senders[2] = api;
  senders[3] = local;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  static bool opened = world.open();
  if (!opened) abort();
  if (size < 1 + sizeof(msg_t)) return 0;
  size_t shift = data[0] & 7;
  int from = (data[0] >> 3) & 3;
  std::vector<uint8_t> bytes(shift + size - 1);
  std::memcpy(bytes.data() + shift, data + 1, size - 1);
  const msg_t* message = reinterpret_cast<const msg_t*>(bytes.data() + shift);
  msg_t header = msg_header(message);
  // What the network layer hands on, and nothing else.
  if (header.marker != VEKT_MSG_MARKER || header.num_bytes < sizeof(msg_t) || header.num_bytes > size - 1) return 0;

  weftnode_t* senders[4];
  build_records(world.surface, senders);
  if (from == 2)
    weft_node_handle_message(senders[2], message);
  else
    weft_node_receive(senders[from], message);
  if (weft_layer()->handling || weft_layer()->depth != 0) abort();
  // A liveview frame it left is taken at the tick and offered to a display,
  // as the GUI does: the checks before any decode, and the decode itself.
  weft_liveview_tick();
  for (int64_t i = 0; i < weft_camera_count(); ++i) {
    weft_liveview_prepare(weft_camera_at(i));
    weft_liveview_decode(weft_camera_at(i));
  }
  weft_shutdown();
  return 0;
}
