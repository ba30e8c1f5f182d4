// A headless node: the weft layer over simulated Canon cameras on a camera
// thread, the node network bound on the given 127.0.0.x address and the
// external API on 127.0.0.1, ticking as the application does and serving
// its sockets between ticks as they become readable. Tests and
// benchmarks start several, drive them through the API and the node network,
// and use a few commands on standard input for what only the process itself
// can see (its simulated cameras, the time of a shot). It writes its log to a
// file and says "ready" on standard output once bound with every camera
// connected; end of input ends it.
//
// Commands, one per line; each answer is one line:
//   shoot          the master's shoot-all now: "shot <steady ns>"
//   times          each camera's first shutter call since the last "clear":
//                  "times <camera>:<steady ns> ..."
//   clear          forgets those calls: "cleared"
//   shots          "shots <photos taken by all cameras>"
//   saved          "saved <photos of its cameras downloaded to its disk>"
//   photo <path>   the file becomes a photo of this node on its disk, reported
//                  to the other nodes: "photo <key>"
//   add <address>  the node at the address is added by hand: "added"
//   cameras        "cameras <Ready cameras of every node it knows>"
//   ready <address> "ready <1 when the node at the address is Ready, else 0>"
//   nodes          "nodes <network nodes known> <of them Pending or Ready>"
//   quit

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/edsdk/edsdk_sim.h"
#include "vekt/camera/cameradatasurface.h"
#include "vekt/camera/cameraprocessor.h"
#include "vekt/camera/camerarequest.h"
#include "vekt/camera/eos/eosdriver.h"
#include "vekt/camera/filenameexpression.h"
#include "vekt/core/log.h"
#include "vekt/core/stringid.h"
#include "vekt/core/time.h"
#include "vekt/msg/messagequeue.h"
#include "vekt/msg/messagethread.h"
#include "vekt/weft/weft.h"
#include "vekt/weft/weftaction.h"
#include "vekt/weft/weftapi.h"
#include "vekt/weft/weftkey.h"
#include "vekt/weft/weftnetwork.h"
#include "vekt/weft/wefttransfer.h"
#include "../socketwait.h"

using namespace vekt;

namespace {

struct Args {
  std::string address = "127.0.0.2";
  int port = 0;
  std::string server, publisher;  // API endpoints; empty: no API
  int cameras = 0;
  std::string folder;
  std::string name = "node";
  std::string transfer = "None";
  bool master = false;
  bool consumer = false;
  int tick_us = 30000;
  std::string key;  // the network key as typed; empty: none
};

bool parse(int argc, char** argv, Args* a) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i], value = argv[i + 1];
    if (key == "--address") a->address = value;
    else if (key == "--port") a->port = std::atoi(value.c_str());
    else if (key == "--api-server") a->server = value;
    else if (key == "--api-publisher") a->publisher = value;
    else if (key == "--cameras") a->cameras = std::atoi(value.c_str());
    else if (key == "--folder") a->folder = value;
    else if (key == "--name") a->name = value;
    else if (key == "--transfer") a->transfer = value;
    else if (key == "--master") a->master = value == "1";
    else if (key == "--consumer") a->consumer = value == "1";
    else if (key == "--tick-us") a->tick_us = std::atoi(value.c_str());
    else if (key == "--key") a->key = value;
    else return false;
  }
  return a->port > 0 && !a->folder.empty();
}

void file_sink(strview_t text, void* user) {
  std::fwrite(text.text, 1, text.length, static_cast<FILE*>(user));
  std::fflush(static_cast<FILE*>(user));
}

int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

const char* g_address = nullptr;
bool own_address(void*, stringlist_t* addresses) {
  stringlist_append(addresses, strview_make(g_address));
  return true;
}

// What the application's logic does with camera events: the weft layer
// mirrors each change of the surface.
bool on_camera_event(void* user, const CameraEvent& event) {
  CameraDataSurface* surface = static_cast<CameraDataSurface*>(user);
  switch (event.kind) {
    case CAMERA_EVENT_Synchronised:
    case CAMERA_EVENT_CamerasReplaced: weft_update_local(); break;
    case CAMERA_EVENT_PhotoTaken:
    case CAMERA_EVENT_PhotoDownloaded:
    case CAMERA_EVENT_PhotoUpdated:
      if (event.photoIndex >= 0 && (uint64_t)event.photoIndex < surface->photoCount())
        weft_update_local_photo(surface->photoAt(event.photoIndex));
      break;
    case CAMERA_EVENT_CameraUpdated:
      if (event.cameraKey.index >= 0 && (uint64_t)event.cameraKey.index < surface->cameraCount())
        weft_update_local_camera(surface->cameraAt(event.cameraKey.index));
      break;
    default: break;
  }
  return false;
}

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void shutter_times() {
  std::string line = "times";
  int cameras = eds_sim_camera_count();
  for (int camera = 1; camera <= cameras; ++camera) {
    uint32_t n = eds_sim_trace_count();
    for (uint32_t i = 0; i < n; ++i) {
      eds_sim_call_t c;
      if (!eds_sim_trace_at(i, &c) || c.camera != camera || std::strcmp(c.function, "EdsSendCommand") != 0 ||
          c.result != EDS_ERR_OK)
        continue;
      bool fires = c.args[0] == EDS_CMD_TAKE_PICTURE ||
                   (c.args[0] == EDS_CMD_PRESS_SHUTTER_BUTTON && c.args[1] != EDS_SHUTTER_OFF);
      if (!fires) continue;
      line += " " + std::to_string(camera) + ":" + std::to_string(c.steadyNs);
      break;
    }
  }
  say(line);
}

int g_served = 0;
void serve_photo(const std::string& path) {
  std::string key = "served-" + std::to_string(getpid()) + "-" + std::to_string(++g_served);
  stringid_t id;
  stringid_create(&id, strview_make(key.c_str()));
  weftphoto_t* photo = weft_photo_find_or_create(id);
  stringid_release(&id);
  if (!photo) return say("photo none");
  weft_photo_set_node(weft_local_node(), photo);
  string_assign_cstr(&photo->computed_name, (key + ".jpg").c_str());
  filename_set(&photo->local_path, strview_make(path.c_str()));
  photo_compute_sha1_file(&photo->local_sha1, photo->computed_name, strview_make(path.c_str()));
  std::error_code ec;
  photo->file_size = std::filesystem::file_size(path, ec);
  photo->format = IMAGE_FORMAT_JPEG;
  photo->location = WEFT_PHOTO_LocalDisk;
  photo->is_local_copy = true;
  weft_photo_updated(photo);
  say("photo " + key);
}

// One command from standard input; false at its end or on "quit".
bool command(const std::string& line) {
  if (line == "quit") return false;
  if (line == "shoot") {
    weftselection_t all;
    weft_selection_init(&all);
    all.kind = WEFT_SELECTION_All;
    int64_t at = steady_ns();
    weft_cameras_shoot(&all);
    weft_selection_clear(&all);
    say("shot " + std::to_string(at));
  } else if (line == "times") {
    shutter_times();
  } else if (line == "clear") {
    eds_sim_trace_clear();
    say("cleared");
  } else if (line == "shots") {
    uint32_t shots = 0;
    for (int camera = 1; camera <= eds_sim_camera_count(); ++camera) shots += eds_sim_camera_shots(camera);
    say("shots " + std::to_string(shots));
  } else if (line == "saved") {
    CameraDataSurface* surface = weft_camera_surface();
    uint64_t saved = 0;
    for (uint64_t i = 0; surface && i < surface->photoCount(); ++i) saved += surface->photoAt((int64_t)i)->isDownloaded;
    say("saved " + std::to_string(saved));
  } else if (line.rfind("photo ", 0) == 0) {
    serve_photo(line.substr(6));
  } else if (line.rfind("add ", 0) == 0) {
    std::string address = line.substr(4);
    network_add_manual_node(strview_make(address.c_str()));
    say("added");
  } else if (line.rfind("ready ", 0) == 0) {
    stringid_t id;
    stringid_create(&id, strview_make(line.substr(6).c_str()));
    weftnode_t* node = weft_node_find(id);
    stringid_release(&id);
    say(std::string("ready ") + (node && node->state == WEFT_NODE_Ready ? "1" : "0"));
  } else if (line == "nodes") {
    int32_t connected = 0, known = 0;
    network_node_counts(&connected, &known);
    say("nodes " + std::to_string(known) + " " + std::to_string(connected));
  } else if (line == "cameras") {
    int ready = 0;
    for (int64_t i = 0; i < weft_camera_count(); ++i) ready += weft_camera_at(i)->status == WEFT_CAMERA_Ready;
    say("cameras " + std::to_string(ready));
  }
  return true;
}

// Reads what standard input holds now; false once it has ended.
bool read_commands(std::string* pending) {
  struct pollfd in = {0, POLLIN, 0};
  while (::poll(&in, 1, 0) > 0) {
    char buffer[4096];
    ssize_t got = ::read(0, buffer, sizeof buffer);
    if (got <= 0) return false;
    pending->append(buffer, (size_t)got);
  }
  for (size_t end; (end = pending->find('\n')) != std::string::npos;) {
    std::string line = pending->substr(0, end);
    pending->erase(0, end + 1);
    if (!command(line)) return false;
  }
  return true;
}

bool all_connected(CameraDataSurface* surface, int cameras) {
  if (surface->cameraCount() < (uint64_t)cameras) return false;
  for (int i = 0; i < cameras; ++i)
    if (!surface->cameraAt(i)->isConnected) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (!parse(argc, argv, &args)) {
    std::fprintf(stderr, "usage: net_node --port N --folder DIR [--address A] [--api-server EP --api-publisher EP] "
                         "[--cameras N] [--name X] [--transfer None|All|JPEG] [--master 1] [--consumer 1] "
                         "[--tick-us N] [--key TEXT]\n");
    return 2;
  }
  std::filesystem::create_directories(args.folder + "/photos");
  FILE* logfile = std::fopen((args.folder + "/node.log").c_str(), "w");
  log_open();
  log_set_sink(logfile ? file_sink : nullptr, logfile);
  stringid_open();
  eds_sim_reset();
  initialiseMessageQueues();
  enableMessageQueues();
  camera_driver_set_enabled(CAMERA_DRIVER_PortableDevice, false);
  camera_driver_set_enabled(CAMERA_DRIVER_CanonEos, true);
  eos_driver_install();

  MessageQueue queue;
  if (!queue.open()) return 1;
  CameraDataSurface* surface = new CameraDataSurface(CAMERA_SURFACE_UI);
  queue.registerProcessor(surface);
  MessageThread* thread = new MessageThread();
  thread->addProcessor(new CameraProcessor());
  if (!thread->start("CAMERA", nullptr, nullptr) || !surface->start()) return 1;

  weft_init();
  weft_set_camera_surface(surface);
  surface->addListener(surface, on_camera_event);
  weftoptions_t* o = weft_options();
  string_assign_cstr(&o->photo_path, (args.folder + "/photos").c_str());
  // The master shares its expression: the node's name in it keeps the
  // nodes' photo names apart.
  string_assign_cstr(&o->filename_expression, "[A]_[N2]_[S3]");
  string_assign_cstr(&o->default_storage, "Disk");  // the application's default: photos come to the computer
  string_assign_cstr(&o->node_name, args.name.c_str());
  o->generate_filename = true;
  o->is_master = args.master;
  o->is_liveview_consumer = args.consumer;
  o->transfer_mode = weft_transfer_mode_parse(strview_make(args.transfer.c_str()));
  weft_key_store(strview_make(args.key.c_str()), &o->network_key);
  weft_apply_options();

  eds_sim_camera_desc_t desc;
  desc.photoWidth = 320;
  desc.photoHeight = 240;
  // Serial numbers of this node's own, so no two nodes share a camera key.
  std::vector<std::string> serials;
  for (int i = 0; i < args.cameras; ++i) serials.push_back(std::to_string(getpid()) + std::to_string(1001 + i));
  for (int i = 0; i < args.cameras; ++i) {
    desc.serial = serials[i].c_str();
    eds_sim_camera_add(&desc);
  }

  g_address = args.address.c_str();
  network_set_address_provider(own_address, nullptr);
  network_open();
  api_init();
  network_handle_options(true, args.port);
  if (!args.server.empty())
    api_apply_options(true, strview_make(args.server.c_str()), strview_make(args.publisher.c_str()));

  bool ready = false, asked = false;
  std::string pending;
  for (;;) {
    processThreadMessages();
    network_update();
    api_update();
    weft_update();
    if (!asked && surface->cameraCount() >= (uint64_t)args.cameras && args.cameras > 0) {
      surface->allCameras = true;
      ConnectRequest(surface).send();
      asked = true;
    }
    if (!ready && network_state() == 1 && all_connected(surface, args.cameras)) {
      ready = true;
      say("ready " + args.address + " " + std::to_string(args.port));
    }
    if (!read_commands(&pending)) break;
    // Between ticks the sockets are served as they become readable, and the
    // commands as they come.
    auto next = std::chrono::steady_clock::now() + std::chrono::microseconds(args.tick_us);
    bool open = true;
    while (open && net_test::serve_sockets_until(next, 0)) open = read_commands(&pending);
    if (!open) break;
  }

  api_release();
  network_close();
  surface->removeListener(surface);
  disableMessageQueues();
  thread->stop(nullptr, nullptr);
  delete thread;
  weft_set_camera_surface(nullptr);
  weft_shutdown();
  delete surface;
  queue.close();
  eds_sim_reset();
  releaseMessageQueues();
  stringid_close();
  log_set_sink(nullptr, nullptr);
  log_close();
  if (logfile) std::fclose(logfile);
  return 0;
}
