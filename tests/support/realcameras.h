#pragma once
// Real cameras' recorded sessions, the test data that lives beside the
// repository (shared/data/real-cameras/, never in it): where they are, and a
// reader of the one-transaction-a-line form of the recorded PTP sessions
// ("T <log line> <operation> <parameters> <host data> <camera data>
// <response> <response parameters>", numbers in hexadecimal, "-" for none;
// the folder's README describes it). Tests that use them skip with a message
// where they are absent.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vekt_test {

// TETHRA_REAL_CAMERAS, else shared/data/real-cameras beside the repository
// or beside a folder above it (a worktree sits deeper).
inline std::string real_cameras_folder() {
  namespace fs = std::filesystem;
  if (const char* env = std::getenv("TETHRA_REAL_CAMERAS")) return env;
  std::error_code e;
  // This file is tests/support/ of the repository.
  fs::path source = fs::weakly_canonical(fs::path(__FILE__).parent_path() / ".." / "..", e);
  for (fs::path p = source.parent_path(); !p.empty(); p = p.parent_path()) {
    fs::path candidate = p / "shared" / "data" / "real-cameras";
    if (fs::is_directory(candidate, e)) return candidate.string();
    if (p == p.parent_path()) break;
  }
  return (source.parent_path() / "shared" / "data" / "real-cameras").string();
}

// One recorded transaction.
struct recorded_transaction_t {
  int line = 0;  // in the log it was taken from
  uint16_t code = 0;
  std::vector<uint32_t> params;
  bool host_sent = false;  // the host sent a data phase
  std::vector<uint8_t> host_data;
  bool camera_sent = false;  // the camera sent a data phase
  std::vector<uint8_t> camera_data;
  uint16_t response = 0;
  std::vector<uint32_t> response_params;
};

namespace realcameras_detail {

inline bool hex_bytes(const std::string& field, bool* present, std::vector<uint8_t>* out) {
  out->clear();
  *present = field != "-";
  if (!*present) return true;
  if (field.size() % 2) return false;
  for (size_t i = 0; i < field.size(); i += 2) {
    char* end = nullptr;
    std::string pair = field.substr(i, 2);
    unsigned long v = std::strtoul(pair.c_str(), &end, 16);
    if (*end) return false;
    out->push_back((uint8_t)v);
  }
  return true;
}

inline bool hex_words(const std::string& field, std::vector<uint32_t>* out) {
  out->clear();
  if (field == "-") return true;
  std::istringstream in(field);
  std::string word;
  while (std::getline(in, word, ',')) {
    char* end = nullptr;
    unsigned long v = std::strtoul(word.c_str(), &end, 16);
    if (word.empty() || *end) return false;
    out->push_back((uint32_t)v);
  }
  return true;
}

}  // namespace realcameras_detail

// The transactions of a recorded session, in the order the host sent them;
// false (with the line that does not read) for a file that is not one.
inline bool read_recorded_session(const std::string& path, std::vector<recorded_transaction_t>* out,
                                  std::string* error) {
  using namespace realcameras_detail;
  out->clear();
  std::ifstream f(path);
  if (!f) {
    *error = "cannot open " + path;
    return false;
  }
  std::string text;
  for (int n = 1; std::getline(f, text); ++n) {
    if (text.empty()) continue;
    std::istringstream in(text);
    std::string kind, line, code, params, host, camera, response, response_params;
    in >> kind >> line >> code >> params >> host >> camera >> response >> response_params;
    recorded_transaction_t t;
    char* end = nullptr;
    bool ok = kind == "T" && !response_params.empty();
    t.line = ok ? (int)std::strtol(line.c_str(), &end, 10) : 0;
    ok = ok && !*end;
    t.code = ok ? (uint16_t)std::strtoul(code.c_str(), &end, 16) : 0;
    ok = ok && !*end && hex_words(params, &t.params) && hex_bytes(host, &t.host_sent, &t.host_data) &&
         hex_bytes(camera, &t.camera_sent, &t.camera_data);
    t.response = ok ? (uint16_t)std::strtoul(response.c_str(), &end, 16) : 0;
    ok = ok && !*end && hex_words(response_params, &t.response_params);
    if (!ok) {
      *error = path + ":" + std::to_string(n) + " does not read: " + text.substr(0, 80);
      return false;
    }
    out->push_back(std::move(t));
  }
  return true;
}

}  // namespace vekt_test
