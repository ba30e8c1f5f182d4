// A 25 MB GetObject through the whole portable-device path (the WPD
// transport's pass-through commands, the stand-in's PTP-over-USB containers
// on the bulk pipe, the simulated camera) against a memcpy of the same
// bytes, and round trips per second of an operation with parameters only.

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/wpd/usbhost.h"
#include "platform/wpd/wpd.h"
#include "platform/wpd/wpd_sim.h"
#include "ratio_reporter.h"
#include "vekt/camera/wpd/wpdtransport.h"
#include "vekt/core/log.h"

namespace {

// 25u << 20 is 26,214,400 bytes, so a megabyte here is 2^20. Both the transfer and the memcpy use
// this size, which is what makes their times comparable.
constexpr size_t kObjectBytes = 25u << 20;

void discard(vekt::strview_t, void*) {}

// One simulated camera with an open device and the transport that reaches it. t holds the
// addresses of serial and mismatches, so a rig must stay where it was built and must not be
// copied.
struct rig_t {
  IPortableDevice* device = nullptr;
  LPWSTR id = nullptr;
  vekt::string_t serial;
  int32_t mismatches = 0;
  vekt::wpdtransport_t t;
  uint32_t handle = 0;
  // Stays false on every early return of the constructor. The benchmarks test it first because t
  // is filled in only at the end.
  bool ok = false;

  rig_t() {
    vekt::log_open();
    vekt::log_set_sink(discard, nullptr);
    vekt::string_init(&serial);
    wpd::usb_set_enabled(false);
    wpd_register_classes();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // The file is added to camera 1 by number below, so any other result ends the setup.
    if (wpd_sim_camera_add(nullptr) != 1) return;
    std::vector<uint8_t> object(kObjectBytes);
    for (size_t i = 0; i < object.size(); ++i) object[i] = (uint8_t)(i * 31);
    handle = wpd_sim_camera_add_file(1, "BIG.JPG", 0x3801, object.data(), object.size());
    IPortableDeviceManager* m = nullptr;
    if (CoCreateInstance(CLSID_PortableDeviceManager, nullptr, CLSCTX_INPROC_SERVER, IPortableDeviceManager::iid(), (void**)&m) != S_OK)
      return;
    // n goes in as the room in id, one entry, and comes back as the number of devices.
    DWORD n = 1;
    m->GetDevices(&id, &n);
    m->Release();
    if (n != 1 || CoCreateInstance(CLSID_PortableDevice, nullptr, CLSCTX_INPROC_SERVER, IPortableDevice::iid(), (void**)&device) != S_OK)
      return;
    ok = device->Open(id, nullptr) == S_OK && handle != 0;
    t.device = device;
    t.pnp_device_id = id;
    t.serial = &serial;
    t.mismatch_reads = &mismatches;
  }
};

rig_t& rig() {
  // Built on the first call, outside the timed loops, and never deleted. COM is initialised for
  // the calling thread only, so the benchmarks have to run on that same thread.
  static rig_t* r = new rig_t;
  return *r;
}

void BM_WpdGetObject25MB(benchmark::State& state) {
  rig_t& r = rig();
  if (!r.ok) {
    state.SkipWithError("no simulated camera");
    return;
  }
  vekt::mtpbuffer_t buffer;
  for (auto _ : state) {
    uint32_t code = vekt::wpd_mtp_command_read(0, 0x1009, &r.handle, 1, &buffer, &r.t);
    // 0x2001 is PTP's OK response. The length is checked too, because a short object would pass
    // for a fast transfer.
    if (code != 0x2001 || buffer.length != kObjectBytes) state.SkipWithError("GetObject failed");
    benchmark::DoNotOptimize(buffer.data);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kObjectBytes);
  vekt::mtpbuffer_free(&buffer);
}
BENCHMARK(BM_WpdGetObject25MB)->MinTime(1.0)->Unit(benchmark::kMillisecond);

void BM_Memcpy25MB(benchmark::State& state) {
  // Filling both vectors touches their pages before the loop, so the copy is not charged for
  // first-touch page faults.
  std::vector<uint8_t> from(kObjectBytes, 7), to(kObjectBytes, 1);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kObjectBytes);
    benchmark::DoNotOptimize(to.data());
    // Makes the compiler assume the copied bytes are read, so it cannot drop the memcpy.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kObjectBytes);
}
BENCHMARK(BM_Memcpy25MB)->MinTime(1.0)->Unit(benchmark::kMillisecond);

// GetNumObjects: parameters out, a parameter back, no data phase.
void BM_WpdParameterRoundTrip(benchmark::State& state) {
  rig_t& r = rig();
  if (!r.ok) {
    state.SkipWithError("no simulated camera");
    return;
  }
  // As a storage ID, 0xFFFFFFFF asks for the objects of all storages.
  uint32_t all = 0xFFFFFFFFu;
  for (auto _ : state)
    if (vekt::wpd_mtp_command(0, 0x1006, &all, 1, &r.t) != 0x2001) state.SkipWithError("GetNumObjects failed");
  state.SetItemsProcessed((int64_t)state.iterations());
}
BENCHMARK(BM_WpdParameterRoundTrip)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vekt_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The names must match the registered ones with the suffix MinTime adds: changing MinTime(1.0)
  // above means changing "min_time:1.000" here.
  double ratio = reporter.ratio("BM_WpdGetObject25MB/min_time:1.000", "BM_Memcpy25MB/min_time:1.000");
  if (ratio > 0) std::printf("25 MB GetObject through the portable-device path takes %.2f x the time of memcpy\n", ratio);
  double trip = reporter.times["BM_WpdParameterRoundTrip/min_time:0.500"];
  // Without a Unit call the time is in nanoseconds: 20,000 ns a trip prints 50,000 round trips per
  // second.
  if (trip > 0) std::printf("Parameter-only operation: %.0f round trips per second\n", 1e9 / trip);
  benchmark::Shutdown();
  return 0;
}
