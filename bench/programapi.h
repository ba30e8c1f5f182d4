#pragma once
// Shooting with the built program from outside, for the benchmarks that run
// it in a process of its own: the options a run needs for the external API
// on 127.0.0.1 and a photo folder, a REQ client that shoots with every
// camera, and a watch that counts the photos reaching the folder.

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <zmq.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "net/nodeprocess.h"
#include "programrig.h"
#include "support/wait.h"

namespace vekt_bench {

inline std::string json_text(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The options file in `data` (the program's data folder): photos into
// `photos`, cameras connected when found, the external API on the two
// endpoints; every other option keeps its default.
inline bool write_api_options(const std::filesystem::path& data, const std::filesystem::path& photos,
                              const std::string& serverEndpoint, const std::string& publisherEndpoint) {
  std::ofstream options(data / "tethra3_options.json");
  options << "{\n  \"photoPath\": " << json_text(photos.string()) << ",\n  \"autoConnect\": true,\n"
          << "  \"enableAPI\": true,\n  \"apiServerEndpoint\": " << json_text(serverEndpoint) << ",\n"
          << "  \"apiPublisherEndpoint\": " << json_text(publisherEndpoint) << "\n}\n";
  return bool(options);
}

// A fresh home (its earlier one removed) for a run that shoots through the
// API: its data and photo folders, the log, and the API on two free ports
// of 127.0.0.1 written into its options file; `ok` false when no ports
// were free or the file could not be written.
struct api_home_t {
  std::filesystem::path home, data, photos, log;
  std::string endpoint;
  bool ok = false;
};
inline api_home_t make_api_home(const std::string& name) {
  api_home_t h;
  h.home = std::filesystem::temp_directory_path() / name;
  h.data = h.home / ".local/share/Tethra 3";
  h.photos = h.home / "photos";
  h.log = h.data / "tethra3_log.txt";
  std::error_code ec;
  std::filesystem::remove_all(h.home, ec);
  std::filesystem::create_directories(h.data, ec);
  std::filesystem::create_directories(h.photos, ec);
  const int server = net_test::free_port("127.0.0.1");
  const int publisher = net_test::free_port("127.0.0.1");
  h.endpoint = "tcp://127.0.0.1:" + std::to_string(server);
  h.ok = server != 0 && publisher != 0 && server != publisher &&
         write_api_options(h.data, h.photos, h.endpoint, "tcp://127.0.0.1:" + std::to_string(publisher));
  return h;
}

// How many times the program's log says `line`.
inline int log_count(const std::filesystem::path& log, const std::string& line) {
  const std::string text = read_all(log);
  int n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

// Until the log says that `cameras` cameras are connected; false when the
// program ended first or at the wait ceiling.
inline bool wait_connected(const std::filesystem::path& log, int cameras, pid_t pid) {
  const bool seen = vekt_test::wait_for(
      [&] { return log_count(log, "Connected to camera") >= cameras || !program_running(pid); }, [] {},
      std::chrono::milliseconds(100));
  return seen && program_running(pid);
}

// Counts the photos that reach the folder: each is written under a hidden
// temporary name and then given its own, by a rename or a link.
class FolderWatch {
 public:
  explicit FolderWatch(const std::filesystem::path& folder) {
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd >= 0 && ::inotify_add_watch(m_fd, folder.c_str(), IN_MOVED_TO | IN_CREATE) < 0) {
      ::close(m_fd);
      m_fd = -1;
    }
  }
  ~FolderWatch() {
    if (m_fd >= 0) ::close(m_fd);
  }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;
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
  ApiClient(const ApiClient&) = delete;
  ApiClient& operator=(const ApiClient&) = delete;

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

// Every photo of `shots` shots with `cameras` cameras, one shot at a time;
// false, with `why` set, when the program stops answering or a shot's
// photos do not all come.
inline bool shoot_and_wait(ApiClient& api, FolderWatch& watch, int cameras, int shots, int* expected, pid_t pid,
                           std::string* why) {
  for (int i = 0; i < shots; ++i) {
    if (!api.shootAll()) {
      *why = "the program did not take the shot";
      return false;
    }
    *expected += cameras;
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

}  // namespace vekt_bench
