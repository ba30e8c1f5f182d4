// A simulated PTP camera's card: the files and folders on it, and the photos
// a shot puts there.

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/edsdk/testcard.h"
#include "platform/wpd/simptp_camera.h"
#include "platform/wpd/simptp_codec.h"
#include "vekt/core/time.h"

namespace simptp {

constexpr uint32_t k_folder_handles = 0x00F00001;  // the first folder's handle on a body's card

// `length` bytes of a body from `offset`, its zero padding past the end included.
bytes_t held_bytes(const shared_bytes& body, size_t offset, size_t length) {
  bytes_t out(length, 0);
  if (offset < body->size()) std::memcpy(out.data(), body->data() + offset, std::min(length, body->size() - offset));
  return out;
}

uint32_t add_file(camera_t& c, const std::string& name, uint16_t format, shared_bytes data, int width, int height,
                  size_t zeros) {
  file_t f;
  f.handle = c.next_handle++;
  f.name = name;
  f.format = format;
  f.data = std::move(data);
  f.zeros = zeros;
  f.date = camera_date(c);
  f.width = (uint32_t)width;
  f.height = (uint32_t)height;
  f.parent = c.photo_folder;
  c.files[f.handle] = f;
  return f.handle;
}

// A body's card holds its folders (DCIM and the photo folder inside it).
void make_folders(camera_t& c) {
  if (!c.body) return;
  uint32_t parent = 0;
  uint32_t handle = k_folder_handles;
  for (const std::string& name : c.body->folders) {
    file_t f;
    f.handle = handle++;
    f.name = name;
    f.format = OFC_ASSOCIATION;
    f.data = std::make_shared<bytes_t>();
    f.date = camera_date(c);
    f.parent = parent;
    f.folder = true;
    c.files[f.handle] = f;
    parent = f.handle;
  }
  c.photo_folder = parent;
}

wpd_sim_shot_t next_shot(camera_t& c) {
  if (c.shot_rules.empty()) return WPD_SIM_SHOT_FILES;
  shot_rule_t& r = c.shot_rules.front();
  wpd_sim_shot_t shot = r.shot;
  if (r.times > 0 && --r.times == 0) c.shot_rules.pop_front();
  return shot;
}

namespace {

// The JPEG of a new shot (null when it cannot be made), and the zeros that
// pad it to the camera's smallest file size (the caller holds or sends them).
std::shared_ptr<bytes_t> shot_jpeg(camera_t& c, size_t* zeros) {
  ++c.shots;
  testcard_t card;
  card.width = c.width;
  card.height = c.height;
  card.camera = c.number;
  card.count = c.shots;
  time_t seconds = (time_t)((vekt::time_wall_us() + c.clock_offset_us) / 1000000);
  struct tm now;
  localtime_r(&seconds, &now);
  card.hour = now.tm_hour, card.minute = now.tm_min, card.second = now.tm_sec;
  auto jpeg = std::make_shared<bytes_t>();
  if (!testcard_jpeg(card, 85, jpeg.get())) return nullptr;
  *zeros = jpeg->size() < c.min_file_size ? (size_t)(c.min_file_size - jpeg->size()) : 0;
  return jpeg;
}

}  // namespace

// The JPEG of a new shot with its padding held.
std::shared_ptr<bytes_t> shot_jpeg(camera_t& c) {
  size_t zeros = 0;
  std::shared_ptr<bytes_t> jpeg = shot_jpeg(c, &zeros);
  if (jpeg) jpeg->resize(jpeg->size() + zeros, 0);
  return jpeg;
}

// The files of one shot, by the compression setting: a JPEG, a raw file
// holding it, or both. Nikon bodies name theirs DSC_ and make NEF files of
// format Undefined (0x3000), as real ones do.
std::vector<uint32_t> shoot(camera_t& c) {
  size_t zeros = 0;
  std::shared_ptr<bytes_t> jpeg = shot_jpeg(c, &zeros);
  if (!jpeg) return {};
  int64_t quality = c.props[DPC_COMPRESSION_SETTING].current;
  bool raw, with_jpeg;
  std::string prefix = "IMG_", raw_extension = ".TIF";
  uint16_t raw_format = OFC_TIFF_EP;
  if (c.body && c.personality == WPD_SIM_NIKON_D750) {
    raw = quality >= 4;  // NEF, NEF + JPEG Basic, Normal, Fine
    with_jpeg = quality != 4;
  } else {
    raw = quality == 2 || quality == 3;
    with_jpeg = quality != 2;
  }
  if (c.body) {
    prefix = c.body->file_prefix, raw_extension = c.body->raw_extension, raw_format = c.body->raw_format;
  } else if (c.nikon) {
    prefix = "DSC_", raw_extension = ".NEF", raw_format = OFC_UNDEFINED;
  }
  char name[32];
  std::vector<uint32_t> made;
  if (raw) {
    auto bytes = std::make_shared<bytes_t>();
    testcard_raw(held_bytes(jpeg, 0, jpeg->size() + zeros), c.width, c.height, c.model, bytes.get());
    std::snprintf(name, sizeof name, "%s%04u%s", prefix.c_str(), c.shots % 10000, raw_extension.c_str());
    made.push_back(add_file(c, name, raw_format, bytes, c.width, c.height));
  }
  if (with_jpeg) {
    std::snprintf(name, sizeof name, "%s%04u.JPG", prefix.c_str(), c.shots % 10000);
    made.push_back(add_file(c, name, OFC_EXIF_JPEG, jpeg, c.width, c.height, zeros));
  }
  return made;
}

namespace {

// The cameras' processors: one thread that makes every camera's capture
// files in the order they were taken, so that the host's threads never
// pay for a camera's image processing.
struct maker_job_t {
  camera_ptr camera;
  uint32_t generation = 0, tid = 0;
  wpd_sim_shot_t shot = WPD_SIM_SHOT_FILES;
};

struct maker_t {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<maker_job_t> jobs;
  bool started = false;
};

// It lives as long as the process, as its thread does.
maker_t& maker() {
  static maker_t* m = new maker_t;
  return *m;
}

void finish_capture(camera_t& c, uint32_t tid, wpd_sim_shot_t shot) {
  std::vector<uint32_t> added;
  if (shot == WPD_SIM_SHOT_FILES) added = shoot(c);
  push_capture_events(c, tid, shot, added);
}

void maker_main() {
  maker_t& m = maker();
  for (;;) {
    maker_job_t job;
    {
      std::unique_lock<std::mutex> g(m.lock);
      m.wake.wait(g, [&] { return !m.jobs.empty(); });
      job = std::move(m.jobs.front());
      m.jobs.pop_front();
    }
    camera_t& c = *job.camera;
    std::lock_guard<std::mutex> g(c.lock);
    // A camera unplugged meanwhile lost the capture with its session.
    if (c.generation == job.generation) finish_capture(c, job.tid, job.shot);
    --c.making;
    c.wake.notify_all();
  }
}

}  // namespace

void make_capture(camera_t& c, uint32_t tid, wpd_sim_shot_t shot) {
  camera_ptr self = c.self.lock();
  maker_t& m = maker();
  std::lock_guard<std::mutex> g(m.lock);
  if (!self) {
    finish_capture(c, tid, shot);
    return;
  }
  if (!m.started) {
    std::thread(maker_main).detach();
    m.started = true;
  }
  ++c.making;
  m.jobs.push_back(maker_job_t{std::move(self), c.generation, tid, shot});
  m.wake.notify_one();
}

}  // namespace simptp
