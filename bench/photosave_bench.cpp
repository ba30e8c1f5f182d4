// Saving a downloaded 25 MB photo with its SHA-1 (CameraPhoto::save: free
// name, temporary file written and synced, no-replace rename, digest)
// against the shell doing the same with `cp`, `sync` of the copy and
// `sha1sum`, in the same run on the same disk. The figure is "ratio" = save
// time / cp + sync + sha1sum time; below 1 the pipeline is faster.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vekt/camera/cameramodel.h"
#include "vekt/camera/cameraprocessor.h"
#include "vekt/core/file.h"
#include "vekt/core/log.h"
#include "vekt/core/path.h"
#include "vekt/core/stringid.h"

namespace {

constexpr uint64_t kPhotoBytes = 25u << 20;

void quiet_sink(vekt::strview_t, void*) {}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_PhotoSaveVsCpSha1sum(benchmark::State& state) {
  vekt::log_open();
  vekt::log_set_sink(quiet_sink, nullptr);
  vekt::stringid_open();
  char folder[] = "/tmp/vekt-photosave-XXXXXX";
  if (!mkdtemp(folder)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  std::string dir = folder;
  std::vector<char> bytes(kPhotoBytes);
  uint32_t x = 2463534242u;  // camera-like noise, so nothing compresses or dedupes
  for (char& b : bytes) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = (char)x;
  }
  std::string source = dir + "/source.jpg";
  vekt::file_save(vekt::strview_make(source.c_str()), vekt::strview_t{bytes.data(), bytes.size()}, false);
  std::string copy = dir + "/copy.jpg";
  std::string shell = "cp " + source + " " + copy + " && sync " + copy + " && sha1sum " + copy + " > /dev/null";

  vekt::CameraProcessor* processor = new vekt::CameraProcessor();
  vekt::dir_normalise(&processor->photoFolder, vekt::strview_make((dir + "/photos").c_str()));
  double save = 0, tools = 0;
  for (auto _ : state) {
    vekt::CameraPhoto photo(nullptr, nullptr);
    photo.processor = processor;
    vekt::stringid_create(&photo.computedName, vekt::strview_make("ORB_1.jpg"));
    vekt::stringid_create(&photo.extension, vekt::strview_make(".jpg"));
    auto start = std::chrono::steady_clock::now();
    bool saved = photo.save(bytes.data(), bytes.size());
    double s = seconds_since(start);
    start = std::chrono::steady_clock::now();
    int rc = std::system(shell.c_str());
    double t = seconds_since(start);
    if (!saved || rc != 0) {
      state.SkipWithError("save or cp + sync + sha1sum failed");
      break;
    }
    state.SetIterationTime(s);
    save += s;
    tools += t;
    ::unlink(photo.filePath.text);
    std::remove(copy.c_str());
  }
  state.counters["save_ms"] = benchmark::Counter(save * 1000.0, benchmark::Counter::kAvgIterations);
  state.counters["cp_sync_sha1sum_ms"] = benchmark::Counter(tools * 1000.0, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = tools > 0 ? save / tools : 0;
  state.SetBytesProcessed((int64_t)(state.iterations() * kPhotoBytes));
  delete processor;
  std::remove(source.c_str());
  std::string cleanup = "rm -rf " + dir;
  if (std::system(cleanup.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", folder);
  vekt::stringid_close();
  vekt::log_set_sink(nullptr, nullptr);
  vekt::log_close();
}

BENCHMARK(BM_PhotoSaveVsCpSha1sum)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
