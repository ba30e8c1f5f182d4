#pragma once
// Inside of the simulated camera SDK, shared by the SDK calls (edsdk.cpp), its
// objects (simobjects.cpp), its events (simevents.cpp), the simulated cameras
// (simcamera.cpp, capture.cpp) and their test hooks (simhooks.cpp). One lock
// guards all of it; it is never held while a handler runs.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/edsdk/edsdk_sim.h"
#include "platform/pump/pump.h"

namespace edsdk_sim {

// A file on the camera. A photo's image is made after its shot (capture.cpp):
// until `ready` only its format and group are known; its name, time and bytes
// come with the image. Its event is delivered once it is ready, so nobody
// reaches the rest before.
struct file_t {
  std::string name;
  uint32_t format = 0;
  uint32_t groupId = 0;
  uint32_t dateTime = 0;
  std::vector<uint8_t> data;  // name, dateTime, data and zeros are written once, before `ready`
  // Zero bytes after `data`: the padding a camera description asks for is
  // held as a count, as a camera's own memory is not the computer's, so a
  // big file costs the simulator no allocation, page faults or filling.
  uint64_t zeros = 0;
  uint64_t size() const { return data.size() + zeros; }
  // Gone from the camera: its card was formatted or taken out, or a file
  // made for the computer alone was handed over. A gone file's bytes are
  // freed once made; an item the program still holds finds no entry.
  bool deleted = false;
  bool onCard = false;  // a card holds it
  std::atomic<bool> ready{true};
  std::mutex readyLock;
  std::condition_variable readyWait;
};

// The file leaves the camera: its bytes are freed when made, so a long
// session holds only what its cards hold. A file still being made keeps
// what its image brings.
inline void file_remove(file_t* file) {
  file->deleted = true;
  file->onCard = false;
  if (file->ready.load(std::memory_order_acquire)) {
    std::vector<uint8_t>().swap(file->data);
    file->zeros = 0;
  }
}

// Waits, in real time, until the file's image is made. Never with the state
// lock held: the image is made without it, but a wait under it would stall
// every SDK call meanwhile.
void file_wait_ready(file_t* file);

struct card_t {
  eds_sim_card_t state = EDS_SIM_CARD_PRESENT;
  uint64_t capacity = 32ull << 30;
  uint64_t used = 0;    // bytes of files[0, counted)
  size_t counted = 0;   // the files after it may still be being made
  std::vector<std::shared_ptr<file_t>> files;
  int formats = 0;
  // Images are made in shot order, so the files made since the last call
  // follow the counted ones.
  uint64_t free_space() {
    while (counted < files.size() && files[counted]->ready.load(std::memory_order_acquire))
      used += files[counted++]->size();
    if (state != EDS_SIM_CARD_PRESENT) return 0;
    return used < capacity ? capacity - used : 0;
  }
  // Formatted or taken out: the files are gone.
  void empty() {
    for (auto& file : files) file_remove(file.get());
    files.clear();
    used = 0;
    counted = 0;
  }
};

enum prop_kind_t { PROP_U32, PROP_TEXT, PROP_BYTES };

struct prop_t {
  prop_kind_t kind = PROP_U32;
  uint32_t value = 0;
  std::string text;
  std::vector<uint8_t> bytes;
  std::vector<int32_t> list;  // the values the camera offers; empty: no list
  bool readOnly = false;
};

// One simulated camera body; it outlives its connections (references).
struct camera_t {
  int number = 0;
  std::string description, portName;
  bool liveview = true, shutterButton = true;
  int photoWidth = 0, photoHeight = 0, evfWidth = 0, evfHeight = 0, sensorWidth = 0, sensorHeight = 0;
  uint64_t minFileSize = 0;
  uint32_t commandLatencyUs = 0;
  std::map<uint64_t, prop_t> props;  // by property_key
  std::vector<card_t> cards;

  bool plugged = true;
  uintptr_t connection = 0;  // the camera object while plugged in and listed
  uint32_t shots = 0, frames = 0;
  int evfNotReady = 2, evfNotReadyLeft = 0;
  bool reportsFocus = true;
  std::string barcode;
  std::string filePrefix;  // empty: "IMG" and "MVI"
  int busyCalls = 0;
  int64_t clockOffsetUs = 0;
  uint64_t hostCapacity = 0;  // bytes, from EdsSetCapacity
  bool bulbOpen = false;
  bool shutterDown = false;  // the button is held fully pressed
  eds_point_t zoomPosition{0, 0};
};

enum object_kind_t { OBJ_LIST, OBJ_CAMERA, OBJ_VOLUME, OBJ_ITEM, OBJ_STREAM, OBJ_EVF };

struct handler_t {
  void* fn = nullptr;
  void* context = nullptr;
  uint32_t event = 0;
  platform::pump_t* pump = nullptr;  // of the registering thread; retained
  uint32_t serial = 0;
};

struct object_t {
  object_kind_t kind = OBJ_LIST;
  uint32_t refs = 0;
  int camera = 0;            // camera, volume, item: the camera's number
  uintptr_t connection = 0;  // volume, item: the camera object it came from
  std::vector<uintptr_t> cameras;  // list: camera objects when it was made
  bool session = false, unplugged = false;  // camera
  handler_t property, object, state;        // camera
  int slot = 0;                             // volume
  std::shared_ptr<file_t> file;             // item
  uint64_t readOffset = 0;                  // item
  uint8_t* buffer = nullptr;                // stream
  uint64_t capacity = 0, position = 0;      // stream
  uintptr_t stream = 0;                     // evf
  eds_size_t coordinates{0, 0};             // evf, from its last download
  eds_rect_t zoomRect{0, 0, 0, 0};          // evf
};

struct state_t {
  std::recursive_mutex lock;  // recursive: a pump may discard a queued handler while we hold it
  bool initialised = false;
  uint32_t generation = 0;  // raised by every terminate; queued handlers of older ones are dropped
  bool hasOwner = false;
  std::thread::id owner;
  uint32_t foreignCalls = 0;
  std::vector<std::unique_ptr<camera_t>> cameras;
  std::unordered_map<uintptr_t, std::unique_ptr<object_t>> objects;
  uintptr_t nextId = 0x10000;
  handler_t added;
  uint32_t nextSerial = 1;
  std::deque<eds_sim_call_t> trace;
  int64_t refsAtTerminate = -1;
};

state_t& state();
using guard_t = std::lock_guard<std::recursive_mutex>;

inline uint64_t property_key(uint32_t property, int32_t param) {
  return ((uint64_t)property << 32) | (uint32_t)param;
}

// All below expect the lock held.
object_t* find(eds_ref_t ref, object_kind_t kind);
object_t* find_id(uintptr_t id);
camera_t* camera_of(const object_t* obj);
camera_t* camera_number(int number);
uintptr_t make_object(object_kind_t kind, uint32_t refs, object_t** out);
void release_id(uintptr_t id);
void clear_handler(handler_t* h);
void set_handler(handler_t* h, void* fn, void* context, uint32_t event);
// The camera object for a plugged camera, made on first need (while initialised).
uintptr_t connect(camera_t* cam);
// Closes a session: its camera goes back to rest.
void end_session(object_t* conn, camera_t* cam);
// The camera as a lost connection leaves it: bulb closed, shutter button up,
// no liveview to the computer.
void camera_rest(camera_t* cam);
// The SDK terminates: every object and handler goes, the cameras rest.
void terminate_locked();

// Camera calls: the camera object a volume or item came from, and whether it
// can be talked to now (plugged, session open, not busy).
eds_error_t camera_ready(object_t* conn);
object_t* connection_of(const object_t* obj);

// Handler posts; nothing is posted without a session or a matching handler.
void post_property_event(uintptr_t conn, uint32_t event, uint32_t property, uint32_t param);
void post_object_event(uintptr_t conn, uint32_t event, const std::shared_ptr<file_t>& file, int slot);
void post_state_event(uintptr_t conn, uint32_t event, uint32_t data);
void post_camera_added();

// Camera behaviour.
void camera_defaults(camera_t* cam, const eds_sim_camera_desc_t& desc);
eds_error_t camera_get_property(camera_t* cam, uint32_t property, int32_t param, uint32_t size, void* out);
eds_error_t camera_set_property(camera_t* cam, uint32_t property, int32_t param, uint32_t size, const void* data);
eds_error_t camera_command(camera_t* cam, uint32_t command, int32_t param);
eds_error_t camera_evf_frame(camera_t* cam, object_t* evf, object_t* stream);
void camera_format(camera_t* cam, int slot);

// The cameras' image processor (capture.cpp): a shot's files are queued as it
// is taken and their images made afterwards on a thread of the simulator,
// oldest shot first. It takes no state lock; the job carries what it needs.
struct capture_job_t {
  // A JPG, or a CR2 and a JPG, not ready: only their format and group are
  // set; the name, time and bytes come with the image.
  std::vector<std::shared_ptr<file_t>> files;
  int camera = 0;
  uint32_t count = 0;
  int width = 0, height = 0;
  int64_t cameraTimeUs = 0;  // the camera's clock at the shot
  std::string barcode, model;
  std::string filePrefix;
  uint64_t minFileSize = 0;
};
void capture_queue(capture_job_t job);
// A file's name and time stamp as the camera gives them ("IMG_0001.JPG").
// `prefix` replaces "IMG" and "MVI" when it is not empty.
std::string file_name(uint32_t format, uint32_t group, const std::string& prefix);
uint32_t file_date_time(struct tm local);
// The shots not made yet are dropped: their files become ready, and empty.
void capture_drop();
// Starts the image thread, so the first shot does not.
void capture_prepare();

}  // namespace edsdk_sim
