// The download threads alone: one 25 MB GetObject from each of 2
// controllers x 4 simulated cameras as jobs through the MTP driver manager
// (its "USBXFER" threads, delivered on this thread, no camera layer),
// against reading the same bytes from the same cameras one after another
// on one thread. The ratio is the parallel speed-up.

#include <cstdio>
#include <memory>
#include <vector>

#include "platform/pump/pump.h"
#include "platform/wpd/usbhost.h"
#include "platform/wpd/wpd.h"
#include "platform/wpd/wpd_sim.h"
#include "ratio_reporter.h"
#include "simptp_rig.h"
#include "vekt/camera/mtp/mtpdevice.h"
#include "vekt/camera/mtp/mtpgeneric.h"
#include "vekt/camera/mtp/mtpmanager.h"
#include "vekt/camera/wpd/wpdtransport.h"
#include "vekt/core/log.h"
#include "vekt/core/time.h"

namespace {

// Fetches the same large object from every simulated camera in two ways and compares the elapsed
// times. Both benchmarks share one rig, which adds the cameras, connects each and reads the object
// info that a download needs. The parallel run queues a job per camera and polls the manager until
// none is pending, with results counted in delivered(). The serial run skips the manager and
// issues the read commands directly through each camera's transport.
constexpr size_t kObjectBytes = 25u << 20;
constexpr int kControllers = 2, kCamerasPerController = 4;

// The transport's user pointer leads back to this struct, so its address must not change; the rig
// therefore holds each one by unique_ptr, which survives growth of the vector.
struct camera_t {
  IPortableDevice* device = nullptr;
  LPWSTR id = nullptr;
  vekt::wpdtransport_t t;
  vekt::mtpdevice_t mtp;
  vekt::mtpobjectinfo_t object;
  int delivered = 0;
  int failed = 0;
};

// A job counts as good only with exactly 26214400 bytes, so a short transfer is a failure even if
// marked successful.
bool delivered(vekt::mtpdownload_t* job, void* user) {
  auto* c = static_cast<camera_t*>(static_cast<vekt::wpdtransport_t*>(user)->camera);
  if (job->success && job->buffer && job->buffer->length == kObjectBytes)
    ++c->delivered;
  else
    ++c->failed;
  return false;  // nothing is saved, so the card copy stays for the next run
}

// The constructor returns early on any failure and leaves ok false, so callers must test ok before
// using the cameras.
struct rig_t {
  vekt::mtpmanager_t manager;
  std::vector<std::unique_ptr<camera_t>> cameras;
  bool ok = false;

  rig_t() {
    vekt_bench::simptp_start(&manager);
    std::vector<uint8_t> bytes(kObjectBytes);
    // i * 31 alone would repeat every 256 bytes; i / 4093 shifts the pattern by one each 4093
    // bytes, so byte 4093 is 164 instead of 163.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (uint8_t)(i * 31 + i / 4093);
    for (int i = 0; i < kControllers * kCamerasPerController; ++i) {
      wpd_sim_camera_desc_t desc;
      // Cameras alternate between the buses: 0, 2, 4 and 6 go on bus 1, the others on bus 2.
      desc.bus = 1 + (uint32_t)(i % kControllers);
      int n = wpd_sim_camera_add(&desc);
      if (n <= 0 || !wpd_sim_camera_add_file(n, "BIG.JPG", 0x3801, bytes.data(), bytes.size())) return;
    }
    for (LPWSTR id : vekt_bench::simptp_device_ids()) {
      auto c = std::make_unique<camera_t>();
      c->id = id;
      if (!vekt_bench::simptp_open_mtp(id, &c->device, &c->t, &c->mtp, &manager, delivered, c.get())) return;
      if (!vekt::mtp_device_connect(&c->mtp)) return;
      vekt::mtpobjectinfo_init(&c->object);
      vekt::mtpbuffer_t info;
      uint32_t handle = 1;
      uint64_t position = 0;
      bool read = vekt::mtp_device_read(&c->mtp, &info, 0x1008, &handle, 1) &&
                  vekt::mtpobjectinfo_read(&c->object, &info, &position);
      // Freed before the result is tested, so the early return does not leak it.
      vekt::mtpbuffer_free(&info);
      if (!read) return;
      c->object.handle = handle;
      cameras.push_back(std::move(c));
    }
    // Needs all 8 cameras and one manager slot per controller; otherwise the run would not measure
    // the intended layout.
    ok = cameras.size() == (size_t)(kControllers * kCamerasPerController) && manager.slots.count == kControllers;
  }
};

// Built on the first call and kept until the process ends, so the second benchmark finds the
// cameras already connected.
rig_t& rig() {
  static rig_t* r = new rig_t;
  return *r;
}

void BM_ManagerDownloads8x25MB(benchmark::State& state) {
  rig_t& r = rig();
  if (!r.ok) {
    state.SkipWithError("no simulated cameras");
    return;
  }
  for (auto _ : state) {
    // All jobs are queued before the first poll, so both controllers have work from the start.
    for (auto& c : r.cameras) vekt::mtp_device_download(&c->mtp, &c->object, 0, nullptr);
    bool busy = true;
    while (busy) {
      vekt::mtp_manager_poll(&r.manager);
      busy = false;
      // Checked after the poll, so the loop ends without a further pause once the last job is
      // delivered.
      for (auto& c : r.cameras) busy = busy || c->mtp.pending_downloads > 0;
      if (busy) vekt::time_pause_ms(1);
    }
  }
  int failed = 0;
  for (auto& c : r.cameras) failed += c->failed;
  if (failed) state.SkipWithError("a download failed");
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)(kObjectBytes * r.cameras.size()));
}
// Wall time is needed because this thread mostly sleeps while others transfer; its CPU time would
// hide the work.
BENCHMARK(BM_ManagerDownloads8x25MB)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_OneThreadReads8x25MB(benchmark::State& state) {
  rig_t& r = rig();
  if (!r.ok) {
    state.SkipWithError("no simulated cameras");
    return;
  }
  // One buffer serves every read and is freed once after the loop.
  vekt::mtpbuffer_t buffer;
  for (auto _ : state) {
    for (auto& c : r.cameras) {
      uint32_t handle = c->object.handle;
      if (vekt::wpd_mtp_command_read(0, 0x1009, &handle, 1, &buffer, &c->t) != 0x2001 || buffer.length != kObjectBytes)
        state.SkipWithError("GetObject failed");
      benchmark::DoNotOptimize(buffer.data);
    }
  }
  vekt::mtpbuffer_free(&buffer);
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)(kObjectBytes * r.cameras.size()));
}
BENCHMARK(BM_OneThreadReads8x25MB)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vekt_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Serial time over parallel time: 800 ms against 400 ms would print 2.00.
  double ratio = reporter.ratio("BM_OneThreadReads8x25MB/min_time:2.000/real_time",
                                "BM_ManagerDownloads8x25MB/min_time:2.000/real_time");
  if (ratio > 0)
    std::printf("8 cameras on 2 controllers download %.2f x as fast through the manager's threads as on one thread\n",
                ratio);
  benchmark::Shutdown();
  return 0;
}
