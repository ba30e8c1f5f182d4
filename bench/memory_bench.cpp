// Memory over a long session: the built tethra in a process of its own
// (offscreen, a fresh home, its photo folder in it) with 8 simulated Canon
// EOS cameras, then with 8 simulated PTP cameras, shooting with every camera
// through the external API (a REQ socket on 127.0.0.1), the next shot as
// soon as every photo of the last one is in the photo folder. The program's
// resident memory is read once a fifth of the photos are in (the warm-up)
// and at the end: the growth per photo between the two, in KB, against the
// budget of 4 KB, beside the bytes of the records a photo needs (the
// reference), and the program's CPU time per photo. 10,000 photos per rig;
// --photos=N for fewer (CI runs it once so).
//
// The simulated cameras live in the program's process, so what their cards
// hold would count as the program's: both rigs save to the computer only,
// as a booth does. The Canon SDK's simulated cameras hand a photo made for
// the computer over and keep nothing of it; the PTP cameras are set to the
// storage "Disk", so the program removes each photo from the card once it
// is saved, and the run checks from the log that it removed every one.

#include <benchmark/benchmark.h>
#include <sys/inotify.h>
#include <poll.h>
#include <zmq.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "bench_options.h"
#include "net/nodeprocess.h"
#include "programrig.h"
#include "support/wait.h"
#include "vekt/camera/cameramodel.h"
#include "vekt/weft/weftphoto.h"

namespace {

namespace fs = std::filesystem;
using vekt_bench::program_running;

constexpr int kCameras = 8;
constexpr double kBudgetKb = 4.0;
// What a photo needs kept, its texts aside: its record on the camera
// thread, its mirror in the GUI's data surface and its weft record.
constexpr double kRecordsKb = (2.0 * sizeof(vekt::photo_t) + sizeof(vekt::weftphoto_t)) / 1024.0;

int g_photos = 10000;

struct rig_result_t {
  bool measured = false;
  double kbPerPhoto = 0, cpuMsPerPhoto = 0;
  long warmKb = 0, endKb = 0;
  int photos = 0;
};
rig_result_t g_results[2];

// Counts the photos that reach the folder: each is written under a hidden
// temporary name and then given its own, by a rename or a link.
class FolderWatch {
 public:
  explicit FolderWatch(const fs::path& folder) {
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd >= 0 && ::inotify_add_watch(m_fd, folder.c_str(), IN_MOVED_TO | IN_CREATE) < 0) {
      ::close(m_fd);
      m_fd = -1;
    }
  }
  ~FolderWatch() {
    if (m_fd >= 0) ::close(m_fd);
  }
  bool ok() const { return m_fd >= 0; }

  // Waits up to `ms` for news and returns the photos seen so far.
  int poll(int ms) {
    struct pollfd p = {m_fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return m_count;
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t got; (got = ::read(m_fd, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        auto* e = reinterpret_cast<inotify_event*>(buffer + at);
        if (e->len > 0 && e->name[0] != '.' && !(e->mask & IN_ISDIR)) ++m_count;
        at += (ssize_t)(sizeof(inotify_event) + e->len);
      }
    }
    return m_count;
  }

 private:
  int m_fd = -1;
  int m_count = 0;
};

std::string json_text(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

class ApiClient {
 public:
  explicit ApiClient(const std::string& endpoint) {
    m_context = zmq_ctx_new();
    m_socket = zmq_socket(m_context, ZMQ_REQ);
    int linger = 0;
    zmq_setsockopt(m_socket, ZMQ_LINGER, &linger, sizeof linger);
    // A reply that never comes ends the run instead of hanging it.
    int wait_ms = (int)vekt_test::kWaitCeiling.count();
    zmq_setsockopt(m_socket, ZMQ_RCVTIMEO, &wait_ms, sizeof wait_ms);
    zmq_connect(m_socket, endpoint.c_str());
  }
  ~ApiClient() {
    zmq_close(m_socket);
    zmq_ctx_term(m_context);
  }

  // Shoots with every camera; true when the program answered that it did.
  bool shootAll() { return request(R"("msg_id": "ShootMsg", "CameraSelection": "All")"); }

  // Sets a property of every camera; true when the program took it.
  bool setAll(const std::string& property, const std::string& value) {
    return request(R"("msg_id": "SetPropertyMsg", "CameraSelection": "All", "CameraPropertyType": )" +
                   json_text(property) + R"(, "CameraPropertyValue": )" + json_text(value));
  }

 private:
  // One request of the given fields; true when its answer says "Result": true.
  bool request(const std::string& fields) {
    std::string request =
        R"({"msg_type": "Request", "msg_ref_num": )" + std::to_string(++m_ref) + ", " + fields + "}";
    if (zmq_send(m_socket, request.data(), request.size(), 0) < 0) return false;
    char reply[4096];
    int got = zmq_recv(m_socket, reply, sizeof reply - 1, 0);
    if (got <= 0) return false;
    reply[std::min(got, (int)sizeof reply - 1)] = 0;
    static const std::regex done(R"re("Result"\s*:\s*true)re");
    return std::regex_search(reply, done);
  }

  void* m_context = nullptr;
  void* m_socket = nullptr;
  int m_ref = 0;
};

// Every photo of `shots` shots, one shot at a time; false, with `why` set,
// when the program stops answering or a shot's photos do not all come.
bool shoot(ApiClient& api, FolderWatch& watch, int shots, int* expected, pid_t pid, std::string* why) {
  for (int i = 0; i < shots; ++i) {
    if (!api.shootAll()) {
      *why = "the program did not take the shot";
      return false;
    }
    *expected += kCameras;
    const bool in = vekt_test::wait_for([&] { return watch.poll(50) >= *expected || !program_running(pid); },
                                        [] {}, std::chrono::microseconds(0));
    if (!program_running(pid)) {
      *why = "the program ended";
      return false;
    }
    if (!in) {
      *why = "a shot's photos did not all reach the folder";
      return false;
    }
  }
  return true;
}

void BM_MemoryPerPhoto(benchmark::State& state) {
  const bool ptp = state.range(0) == 1;
  const fs::path home =
      fs::temp_directory_path() / ("memory_bench_" + std::to_string(::getpid()) + (ptp ? "_ptp" : "_eos"));
  const fs::path data = home / ".local/share/Tethra 3";
  const fs::path photos = home / "photos";
  fs::remove_all(home);
  fs::create_directories(data);
  fs::create_directories(photos);
  const int server = net_test::free_port("127.0.0.1");
  const int publisher = net_test::free_port("127.0.0.1");
  if (server == 0 || publisher == 0 || server == publisher) {
    state.SkipWithError("no free port on 127.0.0.1");
    return;
  }
  const std::string endpoint = "tcp://127.0.0.1:" + std::to_string(server);
  {
    // The options the run needs; every other one keeps its default.
    std::ofstream options(data / "tethra3_options.json");
    options << "{\n  \"photoPath\": " << json_text(photos.string()) << ",\n  \"autoConnect\": true,\n"
            << "  \"enableAPI\": true,\n  \"apiServerEndpoint\": " << json_text(endpoint) << ",\n"
            << "  \"apiPublisherEndpoint\": " << json_text("tcp://127.0.0.1:" + std::to_string(publisher))
            << "\n}\n";
  }
  const int shots = std::max(2, g_photos / kCameras);
  const int warmShots = std::max(1, shots / 5);
  rig_result_t& result = g_results[ptp ? 1 : 0];
  for (auto _ : state) {
    FolderWatch watch(photos);
    if (!watch.ok()) {
      state.SkipWithError("cannot watch the photo folder");
      break;
    }
    const pid_t pid = vekt_bench::start_program(
        home, {{"QT_QPA_PLATFORM", "offscreen"},
               {"TETHRA_SIMULATED_EOS", ptp ? "0" : std::to_string(kCameras)},
               {"TETHRA_SIMULATED_PTP", ptp ? std::to_string(kCameras) : "0"}});
    if (pid < 0) {
      state.SkipWithError("could not start the program");
      break;
    }
    const fs::path log = data / "tethra3_log.txt";
    auto lines = [&](const std::string& line) {
      const std::string text = vekt_bench::read_all(log);
      int n = 0;
      for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
      return n;
    };
    const bool ready =
        vekt_test::wait_for([&] { return lines("Connected to camera") >= kCameras || !program_running(pid); }, [] {},
                            std::chrono::milliseconds(100));
    if (!ready || !program_running(pid)) {
      vekt_bench::stop_program(pid);
      state.SkipWithError("the cameras did not all connect");
      break;
    }
    ApiClient api(endpoint);
    if (ptp && !api.setAll("Storage", "Disk")) {
      vekt_bench::stop_program(pid);
      state.SkipWithError("the PTP cameras did not take the storage Disk");
      break;
    }
    int expected = 0;
    std::string why;
    bool ok = shoot(api, watch, warmShots, &expected, pid, &why);
    const long warmKb = vekt_bench::resident_kb(pid);
    const double warmCpu = vekt_bench::cpu_seconds(pid);
    const int warmPhotos = expected;
    ok = ok && shoot(api, watch, shots - warmShots, &expected, pid, &why);
    const long endKb = vekt_bench::resident_kb(pid);
    const double endCpu = vekt_bench::cpu_seconds(pid);
    // The last photos may still be leaving their cards.
    const bool removed =
        !ptp || vekt_test::wait_for([&] { return lines("Photo removed from camera") >= expected; }, [] {},
                                    std::chrono::milliseconds(50));
    vekt_bench::stop_program(pid);
    if (!ok) {
      state.SkipWithError(why.c_str());
      break;
    }
    if (!removed) {
      state.SkipWithError("the program did not remove every photo from its PTP camera's card");
      break;
    }
    if (warmKb < 0 || endKb < 0 || warmCpu < 0 || endCpu < 0) {
      state.SkipWithError("the program's memory could not be read");
      break;
    }
    const int measured = expected - warmPhotos;
    result.measured = true;
    result.photos = expected;
    result.warmKb = warmKb;
    result.endKb = endKb;
    result.kbPerPhoto = (double)(endKb - warmKb) / measured;
    result.cpuMsPerPhoto = (endCpu - warmCpu) * 1000.0 / measured;
    state.counters["kb_per_photo"] = result.kbPerPhoto;
    state.counters["budget_kb"] = kBudgetKb;
    state.counters["records_kb"] = kRecordsKb;
    state.counters["cpu_ms_per_photo"] = result.cpuMsPerPhoto;
  }
  std::error_code ec;
  fs::remove_all(home, ec);
}
BENCHMARK(BM_MemoryPerPhoto)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  g_photos = std::max(2 * kCameras, vekt_bench::take_int_option(&argc, argv, "photos", g_photos));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const char* names[] = {"EOS", "PTP"};
  for (int i = 0; i < 2; ++i) {
    const rig_result_t& r = g_results[i];
    if (!r.measured) continue;
    std::printf("memory per photo, %d simulated %s cameras, %d photos: %.2f KB per photo (budget %.0f KB; the "
                "records a photo needs, texts aside, %.2f KB), the simulated cards holding none; resident %ld MB "
                "after warm-up, %ld MB at the end, %.2f ms of CPU per photo\n",
                kCameras, names[i], r.photos, r.kbPerPhoto, kBudgetKb, kRecordsKb, r.warmKb / 1024, r.endKb / 1024,
                r.cpuMsPerPhoto);
  }
  return 0;
}
