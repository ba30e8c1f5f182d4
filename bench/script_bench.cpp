// Script throughput: 1,000 property queries and 100 shoot-all actions on
// four simulated cameras, once from a Tcl script through the "Tethra"
// command on the "TCL" thread and once as the same reads and requests made
// directly from C++ on the "ui" surface. Wall time on the real clock; the
// ratio is the script layer's cost per call. Each call of the command paces
// itself (two status checks of 33 ms, plus one for a request): "floor_ms"
// is that pacing, the least a call can take.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "eosrig.h"
#include "ratio_reporter.h"
#include "tethra/logic/cameracommand.h"
#include "tethra/logic/tclclient.h"
#include "tethra/logic/tclserver.h"
#include "vekt/msg/hub.h"
#include "vekt/msg/msgthread.h"

namespace {

constexpr int kCameras = 4;
constexpr int kQueries = 1000;
constexpr int kShots = 100;

// The EOS road of eosrig.h plus the script runner as the application runs
// it: the "TCL" thread with the script server and the "Tethra" command, and
// the script client on this thread.
class ScriptRig {
 public:
  ScriptRig() {
    eds_sim_camera_desc_t desc;
    desc.photoWidth = 160;  // small photos: the downloads are not what is timed
    desc.photoHeight = 120;
    if (!eos.ok() || !eos.connectCameras(kCameras, desc) || !vekt::msgdistributor_init()) return;
    distributor = true;
    vekt::tclserver_t* server = vekt::tclserver_create();
    if (!server || !vekt::msgthread_init(&tcl, vekt::strview_make("TCL")) ||
        !vekt::msgthread_add_server(&tcl, &server->server) || !vekt::msgthread_start(&tcl))
      return;
    tclStarted = true;
    if (!vekt::tcl_client_init(&client, this, nullptr, nullptr, onStatus)) return;
    clientOpen = true;
    opened = vekt::tcl_client_register_command(&client, vekt::script_extension_create) >= 0 &&
             pumpUntil([this] { return client.request.pending == 0; });
  }

  ~ScriptRig() {
    if (clientOpen) {
      vekt::tcl_client_stop_script(&client);
      vekt::tcl_client_unregister_command(&client, vekt::script_extension_create);
      vekt::tcl_client_release(&client);
    }
    if (tclStarted) {
      vekt::msgthread_stop(&tcl, nullptr, nullptr);
      vekt::msgthread_destroy(&tcl);
    }
    if (distributor) vekt::msgdistributor_close();
  }

  bool ok() const { return opened; }

  bool pumpUntil(const std::function<bool()>& done) {
    return eos.drainUntil(
        [&] {
          vekt::msg_process(nullptr);
          return done();
        },
        600000);
  }

  // Runs a script to its end; its result, or false when it failed.
  bool run(const std::string& script, std::string* result) {
    ended = false;
    session = vekt::tcl_client_run_script(&client, vekt::strview_empty, vekt::strview_make(script.c_str()));
    if (session < 0 || !pumpUntil([this] { return ended; })) return false;
    *result = endText;
    return endStatus == vekt::TCL_STATUS_FINISHED;
  }

  eos_bench::EosRig eos;

 private:
  static void onStatus(void* owner, int32_t session, vekt::tcl_status_t status, vekt::strview_t result) {
    ScriptRig* rig = static_cast<ScriptRig*>(owner);
    if (session != rig->session || (status != vekt::TCL_STATUS_FINISHED && status != vekt::TCL_STATUS_ERROR)) return;
    rig->ended = true;
    rig->endStatus = status;
    rig->endText.assign(result.text, result.length);
  }

  vekt::msgthread_t tcl;
  vekt::tclclient_t client;
  bool distributor = false, tclStarted = false, clientOpen = false, opened = false;
  int32_t session = -1;
  bool ended = false;
  vekt::tcl_status_t endStatus = 0;
  std::string endText;
};

ScriptRig* g_rig = nullptr;

bool rig_ready(benchmark::State& state) {
  if (g_rig && g_rig->ok()) return true;
  state.SkipWithError("the cameras or the script runner did not come up");
  return false;
}

// A script whose result is the microseconds its timed part took.
void time_script(benchmark::State& state, const std::string& script, int calls, double floorMs) {
  if (!rig_ready(state)) return;
  double us = 0;
  for (auto _ : state) {
    std::string result;
    if (!g_rig->run(script, &result)) {
      state.SkipWithError(("the script failed: " + result).c_str());
      return;
    }
    us = std::atof(result.c_str());
    state.SetIterationTime(us / 1e6);
  }
  state.counters["per_call_ms"] = us / 1000.0 / calls;
  state.counters["floor_ms"] = floorMs;
}

// A script that runs `body` `count` times after `setup`, then `finish`, and
// gives the microseconds the loop and `finish` took.
std::string timed_loop(const std::string& setup, int count, const std::string& body, const std::string& finish) {
  return setup + "set t0 [clock microseconds]\nfor {set i 0} {$i < " + std::to_string(count) + "} {incr i} {\n" + body +
         "\n}\n" + finish + "set elapsed [expr {[clock microseconds] - $t0}]\n";
}

void BM_PropertyQueriesScript(benchmark::State& state) {
  time_script(state, timed_loop("Tethra SetActiveCamera 0\n", kQueries, "Tethra Get Iso", ""), kQueries, 66);
}

void BM_PropertyQueriesDirect(benchmark::State& state) {
  if (!rig_ready(state)) return;
  vekt::CameraDataSurface* ui = g_rig->eos.surface;
  ui->currentCamera = vekt::camera_key(ui->cameraAt(0));
  for (auto _ : state) {
    int64_t begin = eos_bench::steady_ns();
    uint64_t named = 0;
    for (int i = 0; i < kQueries; ++i) {
      vekt::processThreadMessages();
      const vekt::camerapropertyentry_t* iso = ui->getProperty(vekt::CAMERA_PROPERTY_Iso);
      int64_t index = ui->getSetting(vekt::CAMERA_PROPERTY_Iso)->valueIndex;
      if (index >= 0 && (uint64_t)index < iso->valueNames.count) named += iso->valueNames.data[index].length;
    }
    benchmark::DoNotOptimize(named);
    double seconds = (double)(eos_bench::steady_ns() - begin) / 1e9;
    state.SetIterationTime(seconds);
    state.counters["per_call_ms"] = seconds * 1000.0 / kQueries;
  }
}

void BM_ShootAllScript(benchmark::State& state) {
  time_script(state,
              timed_loop("Tethra EnableMultiMode\n", kShots, "if {![Tethra TakePhoto]} { error \"shot $i failed\" }",
                         "if {![Tethra DownloadAll]} { error \"downloads failed\" }\n"),
              kShots, 100);
}

void BM_ShootAllDirect(benchmark::State& state) {
  if (!rig_ready(state)) return;
  eos_bench::EosRig& eos = g_rig->eos;
  eos.surface->allCameras = true;
  for (auto _ : state) {
    uint64_t before = eos.surface->photoCount();
    int64_t begin = eos_bench::steady_ns();
    for (int i = 0; i < kShots; ++i) {
      if (!vekt::TakePhotoRequest(eos.surface).send(0.0f) || !eos.drainUntil([&] { return eos.idle(); }, 60000)) {
        state.SkipWithError("a shot was not answered");
        return;
      }
    }
    if (!eos.drainUntil([&] { return eos.photosSettled(before + (uint64_t)kShots * kCameras); }, 300000)) {
      state.SkipWithError("the photos did not all arrive");
      return;
    }
    double seconds = (double)(eos_bench::steady_ns() - begin) / 1e9;
    state.SetIterationTime(seconds);
    state.counters["per_call_ms"] = seconds * 1000.0 / kShots;
  }
}

BENCHMARK(BM_PropertyQueriesScript)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PropertyQueriesDirect)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShootAllScript)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShootAllDirect)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ScriptRig rig;
  g_rig = &rig;
  vekt_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("property queries, script over C++: %.0f\n",
              reporter.ratio("BM_PropertyQueriesScript/iterations:1/manual_time",
                             "BM_PropertyQueriesDirect/iterations:1/manual_time"));
  std::printf("shoot-all, script over C++: %.2f\n", reporter.ratio("BM_ShootAllScript/iterations:1/manual_time",
                                                                   "BM_ShootAllDirect/iterations:1/manual_time"));
  g_rig = nullptr;
  benchmark::Shutdown();
  return 0;
}
