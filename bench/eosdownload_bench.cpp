// Chunked download and save of 25 MB photos from 8 simulated cameras at
// once: the whole road from the TakePhoto request to every file saved with
// its SHA-1, in MB/s ("MBps"), against `cp` and `sha1sum` of the same saved
// files run in the same process ("cp_sha1sum_MBps"); "ratio" is the road's
// rate over theirs. Wall time: the camera thread keeps its real period.

#include <benchmark/benchmark.h>

#include "downloadroad.h"

namespace {

constexpr int kCameras = 8;
constexpr uint64_t kPhotoBytes = 25ull * 1000 * 1000;
constexpr int kShots = 3;

void BM_EosDownloadAndSave(benchmark::State& state) {
  eos_bench::EosRig rig;
  eds_sim_camera_desc_t desc;
  desc.photoWidth = 320;  // the image is small; the padding makes up the size
  desc.photoHeight = 240;
  desc.minFileSize = kPhotoBytes;
  if (!rig.ok() || !rig.connectCameras(kCameras, desc)) {
    state.SkipWithError("the cameras did not connect");
    return;
  }
  eos_bench::download_road(state, rig, kCameras);
}
BENCHMARK(BM_EosDownloadAndSave)->Iterations(kShots)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
