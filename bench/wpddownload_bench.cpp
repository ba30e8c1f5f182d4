// The download road of PTP cameras: 25 MB photos from 2 USB controllers x 4
// simulated PTP cameras, from the TakePhoto request to every file saved with
// its SHA-1, in MB/s ("MBps"), against `cp` and `sha1sum` of the same saved
// files in the same process ("cp_sha1sum_MBps"); "ratio" is the road's rate
// over theirs, as in the EOS download benchmark. A generic PTP camera
// reports a new photo through a WPD object event, and the camera thread
// reads it through the WPD content stream; the card copy goes once saved.
// Wall time: the camera thread keeps its real period.

#include <benchmark/benchmark.h>

#include "downloadroad.h"

namespace {

constexpr int kControllers = 2, kCamerasPerController = 4;
constexpr int kCameras = kControllers * kCamerasPerController;
constexpr uint64_t kPhotoBytes = 25ull * 1000 * 1000;
constexpr int kShots = 3;

void BM_WpdDownloadAndSave(benchmark::State& state) {
  eos_bench::EosRig rig(true);
  // Plugged in in turn on the two controllers' buses.
  int plugged = 0;
  bool connected = rig.ok() && rig.connect(kCameras, [&plugged] {
    wpd_sim_camera_desc_t desc;
    desc.photo_width = 320;  // the image is small; the padding makes up the size
    desc.photo_height = 240;
    desc.min_file_size = kPhotoBytes;
    desc.bus = 1 + (uint32_t)(plugged++ % kControllers);
    return wpd_sim_camera_add(&desc) > 0;
  });
  if (!connected) {
    state.SkipWithError("the cameras did not connect");
    return;
  }
  eos_bench::download_road(state, rig, kCameras);
  state.counters["controllers"] = kControllers;
}
BENCHMARK(BM_WpdDownloadAndSave)->Iterations(kShots)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
