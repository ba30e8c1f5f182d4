#pragma once
// The log captured into a string, from any thread: install `sink` with the
// capture as its user pointer.

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "vekt/core/log.h"
#include "vekt/core/strview.h"

namespace vekt_test {

struct LogCapture {
  std::mutex lock;
  std::string text;

  static void sink(vekt::strview_t t, void* user) {
    auto* c = static_cast<LogCapture*>(user);
    std::lock_guard<std::mutex> g(c->lock);
    c->text.append(t.text, t.length);
  }
  bool contains(const std::string& needle) {
    std::lock_guard<std::mutex> g(lock);
    return text.find(needle) != std::string::npos;
  }
  std::string get() {
    std::lock_guard<std::mutex> g(lock);
    return text;
  }
  void clear() {
    std::lock_guard<std::mutex> g(lock);
    text.clear();
  }
};

// A capture that opens the log and listens for as long as it lives.
struct ScopedLogCapture : LogCapture {
  ScopedLogCapture() {
    vekt::log_open();
    vekt::log_set_sink(sink, this);
  }
  ~ScopedLogCapture() {
    vekt::log_set_sink(nullptr, nullptr);
    vekt::log_close();
  }
};

// The lines of `log` that hold a raw control byte (below 0x20 but tab, or
// 0x7f): outside text that reached the log unescaped. Lines end at newlines.
inline std::vector<std::string> lines_with_raw_controls(const std::string& log) {
  std::vector<std::string> found;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    for (char c : line) {
      const unsigned char b = (unsigned char)c;
      if ((b < 0x20 && b != '\t') || b == 0x7f) {
        found.push_back(line);
        break;
      }
    }
  }
  return found;
}

// The lines of `log` that begin with `text`.
inline std::vector<std::string> lines_beginning(const std::string& log, const std::string& text) {
  std::vector<std::string> found;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind(text, 0) == 0) found.push_back(line);
  return found;
}

}  // namespace vekt_test
