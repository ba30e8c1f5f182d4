/*
 * Runs the weft layer in one thread with recorders at its edges, so a test can compare plain
 * strings. Camera events built by the helpers go out through the fake processor's broadcast, reach
 * the weft layer by way of the data surface, and come out as listener callbacks in Ear. Requests
 * travel the other way and end in the processor's list, while messages to network nodes land in
 * the shared wire() list. WeftTest owns the order: log, string ids and clock come up before the
 * queue and surface, the weft layer comes last, and teardown undoes this so that nothing outlives
 * what it points to.
 */
#pragma once
// The weft layer on a real "ui" camera data surface, fed by a fake camera
// processor in the same queue (same-thread sends are delivered at once), on
// the driven clock. Helpers build surface entries and WEFT messages.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/logcapture.h"
#include "vekt/camera/cameradatasurface.h"
#include "vekt/camera/cameraevent.h"
#include "vekt/camera/cameramessage.h"
#include "vekt/camera/camerarequest.h"
#include "vekt/core/log.h"
#include "vekt/core/stringid.h"
#include "vekt/core/time.h"
#include "vekt/msg/messagelocation.h"
#include "vekt/msg/messagequeue.h"
#include "vekt/msg/msg.h"
#include "vekt/weft/weft.h"
#include "vekt/weft/weftfields.h"

namespace weft_test {

using namespace vekt;

// One request as the processor received it.
struct Seen {
  // A value of -1 means the request carried no such field; the strings below stay empty in that
  // case.
  int32_t type = -1;
  int32_t photoIndex = -1;
  std::string photoName, photoFolder, applicationName, expression;
  // The type and every target and argument field present, in a fixed order:
  // "TakePhoto key=3 bulb=2 by=ui", "Download photo=4", "SetTime offset=-90000".
  std::string text;
};

// Plays the camera processor: answers Synchronise, records every request and
// broadcasts the events a test hands it.
class FakeProcessor : public MessageProcessor {
 public:
  FakeProcessor() : MessageProcessor("vekt::CameraProcessor", true) {}

  // Records the request first, then runs the hook, and only then answers, so a hook acts before
  // the sender has a reply. Only Synchronise is answered; other requests are recorded and left
  // without a response, and a test that needs an outcome broadcasts the event itself.
  void handleRequest(Message message) override {
    Seen seen;
    message_get_int(message, CAMERA_FIELD_RequestType, &seen.type);
    message_get_index(message, CAMERA_FIELD_PhotoIndex, &seen.photoIndex);
    const char* text = nullptr;
    if (message_get_string(message, CAMERA_FIELD_PhotoName, &text)) seen.photoName = text;
    if (message_get_string(message, CAMERA_FIELD_PhotoFolder, &text)) seen.photoFolder = text;
    if (message_get_string(message, CAMERA_FIELD_ApplicationName, &text)) seen.applicationName = text;
    if (message_get_string(message, CAMERA_FIELD_FilenameExpression, &text)) seen.expression = text;
    seen.text = describe(message, seen.type);
    requests.push_back(seen);
    // The hook gets a reference into requests, which is good only until that vector changes; a
    // hook that leads to another request should copy what it needs first.
    if (hook) hook(requests.back());
    if (seen.type != CAMERA_REQUEST_Synchronise) return;
    MessageBuilder* b = builder();
    if (!b->begin()) return;
    b->addInt(CAMERA_FIELD_RequestType, seen.type);
    b->addBool(CAMERA_FIELD_Success, true);
    sendResponse(b->finish(), message);
  }

  void broadcast(Message event) { sendEvent(event, getLocationId(strview_make(CAMERA_EVENT_BROADCAST), true)); }

  // Adds the comparison itself, 1 for a match and 0 otherwise. Unlike texts(), it can count
  // Synchronise too.
  int count(int32_t type) const {
    int n = 0;
    for (const Seen& s : requests) n += s.type == type;
    return n;
  }
  // The texts of every request but the data surface's own Synchronise.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const Seen& s : requests)
      if (s.type != CAMERA_REQUEST_Synchronise) out.push_back(s.text);
    return out;
  }

  // Builds the line that tests compare whole, so the order of the checks below is part of the
  // expected text. A field that is absent adds nothing, and a new field placed in the middle
  // changes the expected strings of requests that carry it.
  static std::string describe(Message m, int32_t type) {
    std::string out = camera_request_type_name(type);
    char part[160];
    bool flag = false;
    int32_t n = 0, n2 = 0;
    float f = 0;
    const char* text = nullptr;
    // Printed only when the field is present and true; a false AllCameras reads the same as a
    // missing one.
    if (message_get_bool(m, CAMERA_FIELD_AllCameras, &flag) && flag) out += " all";
    camerakey_t key;
    if (message_get_camera_key(m, CAMERA_FIELD_CameraKey, &key)) out += " key=" + std::to_string(key.number);
    if (message_get_index(m, CAMERA_FIELD_PhotoIndex, &n)) out += " photo=" + std::to_string(n);
    if (message_get_float(m, CAMERA_FIELD_BulbSeconds, &f)) {
      // The %g format drops trailing zeros, so 2.0 reads "bulb=2" and 0.5 reads "bulb=0.5", where
      // std::to_string would give "2.000000".
      std::snprintf(part, sizeof part, " bulb=%g", f);
      out += part;
    }
    // Only the state is printed, not which field held it; the request type at the start of the
    // line tells them apart. Here false does show, as " off", because switching off is a request
    // of its own.
    for (int32_t field : {CAMERA_FIELD_EnableLiveview, CAMERA_FIELD_EnableLiveviewZoom,
                          CAMERA_FIELD_EnableLiveviewRecord, CAMERA_FIELD_EnableDof, CAMERA_FIELD_EnableVideo})
      if (message_get_bool(m, field, &flag)) out += flag ? " on" : " off";
    if (message_get_int(m, CAMERA_FIELD_LiveviewFocusStep, &n)) out += " step=" + std::to_string(n);
    // Both rates must be present: 10 and 30 give " fps=10/30", while one alone prints nothing.
    if (message_get_int(m, CAMERA_FIELD_LiveviewFPS, &n) && message_get_int(m, CAMERA_FIELD_VideoFPS, &n2))
      out += " fps=" + std::to_string(n) + "/" + std::to_string(n2);
    const void* elements = nullptr;
    uint32_t count = 0;
    // The position is an array of 4-byte integers and is printed only with exactly two elements,
    // so xy[0] and xy[1] are never read past the end.
    if (message_get_array(m, CAMERA_FIELD_LiveviewPosition, 4, &elements, &count) && count == 2) {
      const int32_t* xy = static_cast<const int32_t*>(elements);
      out += " xy=" + std::to_string(xy[0]) + "," + std::to_string(xy[1]);
    }
    if (message_get_index(m, CAMERA_FIELD_PropertyType, &n)) out += " property=" + std::to_string(n);
    if (message_get_string(m, CAMERA_FIELD_PropertyValue, &text)) out += std::string(" value=") + text;
    if (message_get_int(m, CAMERA_FIELD_ShutterButton, &n)) out += " button=" + std::to_string(n);
    if (message_get_string(m, CAMERA_FIELD_CameraName, &text)) out += std::string(" name=") + text;
    if (message_get_string(m, CAMERA_FIELD_CameraSerial, &text)) out += std::string(" serial=") + text;
    if (message_get_string(m, CAMERA_FIELD_PhotoName, &text)) out += std::string(" to=") + text;
    int64_t offset = 0;
    // Read as a 64-bit record; the sign is kept, so a clock set back shows as a negative offset.
    if (m.getRecord(CAMERA_FIELD_ClockOffset, &offset)) out += " offset=" + std::to_string(offset);
    // The sequence number, like the batch number below, is printed only for the request that sets
    // it. Any other request carrying the field keeps a text without it.
    if (message_get_int(m, CAMERA_FIELD_SequenceNum, &n) && type == CAMERA_REQUEST_SetSequenceNum)
      out += " seq=" + std::to_string(n);
    if (message_get_int(m, CAMERA_FIELD_BatchNum, &n) && type == CAMERA_REQUEST_SetBatchNum)
      out += " batch=" + std::to_string(n);
    if (message_get_string(m, CAMERA_FIELD_Requester, &text)) out += std::string(" by=") + text;
    return out;
  }

  std::vector<Seen> requests;
  std::function<void(const Seen&)> hook;  // called with each request as it arrives
};

// What listeners heard, by callback.
struct Ear {
  weftlistener_t listener;
  std::vector<std::string> heard;  // "camera_added Canon|R5|1", "node_updated local", ...
  std::vector<uint32_t> propertyBits;
  int warnings = 0;
  int optionsUpdated = 0;
  int cameraStats = 0;

  // Turns the owner pointer given at registration back into the Ear. The Ear must therefore stay
  // at the same address until its listener is unregistered.
  static Ear* of(void* owner) { return static_cast<Ear*>(owner); }
  static std::string key(const object_t& header) { return std::string(header.name.text, header.name.length); }

  // Registers with this Ear as owner, then fills in the callbacks. The lambdas capture nothing and
  // find their Ear through the owner argument. Unregistering is left to the fixture, which does it
  // before the weft layer shuts down.
  void attach() {
    weft_listener_register(&listener, this);
    listener.camera_added = [](void* o, weftcamera_t* c) { of(o)->heard.push_back("camera_added " + key(c->header)); };
    listener.photo_added = [](void* o, weftphoto_t* p) { of(o)->heard.push_back("photo_added " + key(p->header)); };
    listener.node_added = [](void* o, weftnode_t* n) { of(o)->heard.push_back("node_added " + key(n->header)); };
    listener.camera_updated = [](void* o, weftcamera_t* c) {
      of(o)->heard.push_back("camera_updated " + key(c->header));
    };
    listener.photo_updated = [](void* o, weftphoto_t* p) { of(o)->heard.push_back("photo_updated " + key(p->header)); };
    listener.node_updated = [](void* o, weftnode_t* n) { of(o)->heard.push_back("node_updated " + key(n->header)); };
    listener.photo_saved = [](void* o, weftphoto_t* p) { of(o)->heard.push_back("photo_saved " + key(p->header)); };
    // Keeps only the bits, one entry per call; which camera they belong to is not recorded.
    listener.property_updated = [](void* o, weftcamera_t*, uint32_t bits) { of(o)->propertyBits.push_back(bits); };
    listener.warnings_updated = [](void* o, weftwarnings_t*) { ++of(o)->warnings; };
    // Both counted and put in heard, so a test can check its order among the other callbacks;
    // warnings and camera stats are counted only.
    listener.options_updated = [](void* o, weftoptions_t*) {
      ++of(o)->optionsUpdated;
      of(o)->heard.push_back("options_updated");
    };
    listener.camera_stats_updated = [](void* o) { ++of(o)->cameraStats; };
  }
  int count(const std::string& what) const {
    int n = 0;
    for (const std::string& h : heard) n += h == what;
    return n;
  }
  // Forgets what was heard but leaves the listener registered, so a test can call it between two
  // steps.
  void clear() {
    heard.clear();
    propertyBits.clear();
    warnings = optionsUpdated = cameraStats = 0;
  }
};

// A WEFT message built field by field; nested messages begin inside the
// open one.
class Wmsg {
 public:
  // Opens the outer message at once, and done() closes it. Each begin() in between needs its own
  // end() before done(), or done() would close the nested message instead.
  explicit Wmsg(msgfield_t id, msg_type_t type = msg_type_t::Event) : m_type(type) {
    msgbuilder_init(&m_b);
    msg_begin(&m_b, id);
  }
  ~Wmsg() { msgbuilder_free(&m_b); }
  Wmsg& str(msgfield_t id, const char* text) {
    msg_add_string(&m_b, id, strview_make(text));
    return *this;
  }
  Wmsg& i32(msgfield_t id, int32_t v) {
    msg_add_int32(&m_b, id, v);
    return *this;
  }
  Wmsg& f32(msgfield_t id, float v) {
    msg_add_float(&m_b, id, v);
    return *this;
  }
  Wmsg& b(msgfield_t id, bool v) {
    msg_add_bool(&m_b, id, v);
    return *this;
  }
  // The width is chosen by method name and not by overload, so a literal such as 5 cannot silently
  // pick another field size.
  Wmsg& i64(msgfield_t id, int64_t v) {
    msg_add_int64(&m_b, id, v);
    return *this;
  }
  Wmsg& u32(msgfield_t id, uint32_t v) {
    msg_add_uint32(&m_b, id, v);
    return *this;
  }
  Wmsg& u64(msgfield_t id, uint64_t v) {
    msg_add_uint64(&m_b, id, v);
    return *this;
  }
  // Any bytes under any id, whatever the id's type says.
  Wmsg& bytes(msgfield_t id, const void* data, uint32_t size, uint32_t alignment = 1) {
    msg_add_raw(&m_b, id, data, size, alignment);
    return *this;
  }
  // The sender fields a network node at `address` writes first.
  Wmsg& from(const char* address) {
    str(msgfield_t::NetworkAddress, address);
    // The temporary string lives until the end of the full expression, which covers the str() call
    // that reads it.
    return str(msgfield_t::NetworkEndpoint, ("tcp://" + std::string(address) + ":5000").c_str());
  }
  Wmsg& list(msgfield_t id, std::vector<const char*> texts) {
    stringlist_t l;
    stringlist_init(&l);
    for (const char* t : texts) stringlist_append(&l, strview_make(t));
    msg_add_string_list(&m_b, id, &l);
    stringlist_free(&l);
    return *this;
  }
  Wmsg& begin(msgfield_t id) {
    msg_begin(&m_b, id);
    return *this;
  }
  Wmsg& end() {
    msg_end(&m_b);
    return *this;
  }
  // Closes the outer message and returns it. The type is written only now because msg_begin takes
  // just an id. Call it once, as the last step, and keep the Wmsg alive while the message is in
  // use, as readyNode does.
  msg_t* done() {
    msg_t* m = msg_end(&m_b);
    m->type = m_type;
    return m;
  }

 private:
  msgbuilder_t m_b;
  msg_type_t m_type;
};

// The caller owns the returned id and must release it; hold() does this for ids that have to last
// until close.
inline stringid_t id_of(const std::string& text) {
  stringid_t id;
  stringid_create(&id, strview_make(text.c_str()));
  return id;
}

// Copies by length, so the view need not end in a null character.
inline std::string text_of(strview_t v) { return std::string(v.text, v.length); }

// A string field's text, or "<none>" when the message has no such field.
inline std::string field_text(const msg_t* m, msgfield_t id) {
  strview_t v;
  return weft_field_string(m, id, &v) ? text_of(v) : "<none>";
}

// What send callbacks were handed: a copy of every message, by node.
struct Sent {
  std::string node;
  std::vector<uint8_t> bytes;
  // Reads the copied bytes as a message in place, so the pointer is good only as long as this Sent
  // and its bytes are.
  const msg_t* msg() const { return reinterpret_cast<const msg_t*>(bytes.data()); }
  msgfield_t id() const { return msg_header(msg()).id; }
  msg_type_t type() const { return msg_header(msg()).type; }
  uint32_t ref() const { return msg_header(msg()).ref_num; }
  // "ShootMsg to 10.0.0.2"
  std::string text() const { return std::string(msgfield_name(id()).text) + " to " + node; }
};
// One list for the whole program, since a send callback is a plain function with no test object to
// write to. It outlives each test, which is why the fixture empties it in both SetUp and TearDown.
inline std::vector<Sent>& wire() {
  static std::vector<Sent> sent;
  return sent;
}
// Copies num_bytes from the start of the message, so a test can inspect it after the sender is
// done with its own. The node is kept by name, not by pointer, and the entry still reads well if
// the node goes away.
inline void wire_send(weftnode_t* node, msg_t* message) {
  const uint8_t* at = reinterpret_cast<const uint8_t*>(message);
  wire().push_back(Sent{text_of(node->header.name), std::vector<uint8_t>(at, at + msg_header(message).num_bytes)});
}
inline std::vector<std::string> wire_texts() {
  std::vector<std::string> out;
  for (const Sent& s : wire()) out.push_back(s.text());
  return out;
}
// Reports and pings go out beside every change; commands are what remains.
inline bool is_report(msgfield_t id) {
  // Judged by id alone, so a response to a ping is left out of the commands just as a ping event
  // is.
  switch (id) {
    case msgfield_t::CameraUpdatedMsg:
    case msgfield_t::NodeUpdatedMsg:
    case msgfield_t::PhotoUpdatedMsg:
    case msgfield_t::PropertyUpdatedMsg:
    case msgfield_t::NetworkPingMsg: return true;
    default: return false;
  }
}
inline std::vector<Sent> wire_commands() {
  std::vector<Sent> out;
  for (const Sent& s : wire())
    if (!is_report(s.id())) out.push_back(s);
  return out;
}
inline std::vector<std::string> command_texts() {
  std::vector<std::string> out;
  for (const Sent& s : wire_commands()) out.push_back(s.text());
  return out;
}

// The camera layer as the weft layer meets it: the GUI side's data surface
// "ui", fed by a processor that plays the camera thread, on this thread's
// message queue. Ids it holds for entries are released at close.
struct CameraLayerRig {
  // The processor is registered before the surface starts, because the surface's Synchronise needs
  // someone there to answer it. Returns false when the queue cannot be opened or the surface does
  // not start.
  bool open() {
    initialiseMessageQueues();
    enableMessageQueues();
    if (!queue.open()) return false;
    queue.registerProcessor(&processor);
    surface = new CameraDataSurface(CAMERA_SURFACE_UI);
    queue.registerProcessor(surface);
    return surface->start();
  }
  // Undoes open() in reverse. The surface leaves the queue before it is deleted, so the queue
  // never holds a pointer to a dead processor, and the held ids go last, when nothing here uses
  // them any more.
  void close() {
    queue.unregisterProcessor(surface);
    delete surface;
    surface = nullptr;
    queue.unregisterProcessor(&processor);
    queue.close();
    disableMessageQueues();
    releaseMessageQueues();
    dropHeld();
  }

  // The returned id is a copy of the one in held and is released through that list, so callers
  // must not release it themselves.
  stringid_t hold(const char* text) {
    stringid_t id = id_of(text);
    held.push_back(id);
    return id;
  }
  void dropHeld() {
    for (stringid_t& id : held) stringid_release(&id);
    held.clear();
  }
  // A connected, idle camera as the camera layer lists it.
  camera_t entry(int32_t number, int64_t index, const char* make, const char* model, const char* serial,
                 const char* name) {
    camera_t c;
    c.number = number;
    c.index = index;
    c.make = hold(make);
    c.model = hold(model);
    c.serialNumber = hold(serial);
    c.name = hold(name);
    c.isValid = true;
    c.isConnected = true;
    c.batteryLevel = 0.8f;
    return c;
  }
  // Sends the whole list of cameras, as opposed to sendCamera, which reports one. The vector is
  // taken by value and lives until the broadcast returns.
  void sendCameras(std::vector<camera_t> cameras) {
    processor.broadcast(cameraevent_build_cameras_replaced(processor.builder(), cameras.data(), cameras.size()));
  }

  MessageQueue queue;
  FakeProcessor processor;
  CameraDataSurface* surface = nullptr;
  std::vector<stringid_t> held;
};

class WeftTest : public ::testing::Test, protected CameraLayerRig {
 protected:
  // Log capture comes first so that it sees the messages of everything opened after it.
  void SetUp() override {
    ASSERT_TRUE(log_open());
    log_set_sink(vekt_test::LogCapture::sink, &log);
    stringid_open();
    // The driven clock makes time repeatable. The ll suffix matters: 1700000000 times 1000000 is
    // 1.7e15, far beyond a 32-bit int.
    clock_drive_start(1, 1700000000ll * 1000000);
    ASSERT_TRUE(CameraLayerRig::open());
    weft_init();
    weft_set_camera_surface(surface);
    ear.attach();
    // Opening the surface has already produced its Synchronise; clearing here lets each test start
    // from an empty record.
    processor.requests.clear();
    wire().clear();
  }
  // The ear goes first, so the shutdown is not reported to it. The weft layer stops before the rig
  // closes because it was given the surface that close() deletes. String ids close only after the
  // held ones are released, and the log stays open to the end to catch messages from the steps
  // before it.
  void TearDown() override {
    weft_listener_unregister(&ear.listener);
    weft_shutdown();
    CameraLayerRig::close();
    wire().clear();
    processor.hook = nullptr;
    if (!folder.empty()) std::filesystem::remove_all(folder);
    clock_drive_stop();
    stringid_close();
    log_set_sink(nullptr, nullptr);
    log_close();
  }

  // The weft layer from scratch, on the same surface.
  void restart() {
    // Only the ear is cleared here: processor.requests and wire() keep what they had, so a test
    // that looks at them after a restart should clear them itself.
    weft_listener_unregister(&ear.listener);
    weft_shutdown();
    weft_init();
    weft_set_camera_surface(surface);
    ear.clear();
    ear.attach();
  }

  // Photos made here share their names, format, sequence and batch number; index and uuid tell
  // them apart. The camera is given by both number and index, so pass the same entry that was sent
  // to the surface.
  photo_t photoEntry(int32_t index, const char* uuid, const camera_t& camera) {
    photo_t p;
    p.index = index;
    p.uuid = hold(uuid);
    p.cameraNumber = camera.number;
    p.cameraIndex = camera.index;
    p.computedName = hold("ORB_0001.jpg");
    p.originalName = hold("IMG_0001.JPG");
    p.format = IMAGE_FORMAT_JPEG;
    p.sequenceNum = 1;
    p.batchNum = 1;
    return p;
  }

  void sendCamera(const camera_t& camera) {
    processor.broadcast(cameraevent_build_camera(processor.builder(), CAMERA_EVENT_CameraUpdated, &camera));
  }
  void sendPhoto(const photo_t& photo) {
    processor.broadcast(cameraevent_build_photo_updated(processor.builder(), &photo));
  }
  void sendProperty(const camera_t& camera, int32_t type, camerasetting_t setting, std::vector<const char*> names,
                    bool withNames = true) {
    // With withNames false the event is built with a null list, which is not the same as passing
    // an empty one. Freeing the vector drops only the array, since the ids belong to held.
    vector_t<stringid_t> list;
    for (const char* n : names) detail::vector_push(&list, hold(n));
    processor.broadcast(cameraevent_build_property(processor.builder(), camera_key(&camera), type, setting,
                                                   withNames ? &list : nullptr));
    vector_free(&list);
  }

  // A network node that is connected and has answered.
  weftnode_t* readyNode(const char* key) {
    stringid_t id = id_of(key);
    weftnode_t* node = weft_node_find_or_create(id);
    stringid_release(&id);
    weft_node_connect(node, nullptr, nullptr, this, strview_make(("tcp://" + std::string(key) + ":5000").c_str()));
    Wmsg response(msgfield_t::NetworkPingMsg, msg_type_t::Response);
    response.from(key).b(msgfield_t::Result, true).u64(msgfield_t::NetworkTimestamp, (uint64_t)time_wall_us());
    EXPECT_TRUE(weft_node_receive(node, response.done()));
    return node;
  }
  // A network node that is connected (its send callback records) and has answered.
  weftnode_t* connectedNode(const char* key) {
    // The callback is set only after the ping response has been taken in, so wire() holds nothing
    // from the connecting itself.
    weftnode_t* node = readyNode(key);
    node->send = wire_send;
    return node;
  }
  // The external API's pseudo-node as the API makes it: internal, the
  // layer's event sink, connected without a connection.
  weftnode_t* apiNode(weftnode_send_fn send = nullptr) {
    stringid_t id = id_of("api");
    weftnode_t* api = weft_node_find_or_create(id);
    stringid_release(&id);
    weft_node_connect(api, send, nullptr, nullptr, strview_make("api"));
    weft_node_set_internal(api);
    weft_node_set_api(api);
    return api;
  }
  // An empty folder of this test's own, removed at the end.
  std::string tempFolder() {
    // Made on the first call and reused after that, so paths built from several calls in one test
    // share a folder. Test name and process id keep parallel runs apart, and a leftover folder of
    // the same name is removed first.
    if (folder.empty()) {
      const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
      folder = std::filesystem::path(::testing::TempDir()) /
               ("weft_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
      std::filesystem::remove_all(folder);
      std::filesystem::create_directories(folder);
      // Resolves symbolic links in the temporary path, so that it compares equal to paths that
      // have been made canonical elsewhere.
      folder = std::filesystem::weakly_canonical(folder);
    }
    return folder.string();
  }
  // The key has the form make|model|serial, as in "Nikon|Z6|9". An unknown key creates a camera,
  // so a mistyped one gives a new record and not a null; a node has to be set separately.
  weftcamera_t* camera(const char* key) {
    stringid_t id = id_of(key);
    weftcamera_t* c = weft_camera_find_or_create(id);
    stringid_release(&id);
    return c;
  }
  // Keyed by the photo's uuid text, and like camera() it creates the record when there is none.
  weftphoto_t* photo(const char* key) {
    stringid_t id = id_of(key);
    weftphoto_t* p = weft_photo_find_or_create(id);
    stringid_release(&id);
    return p;
  }

  vekt_test::LogCapture log;
  Ear ear;
  // Empty until tempFolder() is called, and TearDown deletes the folder only when it is set.
  std::filesystem::path folder;
};

}  // namespace weft_test
