#pragma once
// The log captured into a string, from any thread: install `sink` with the
// capture as its user pointer.

#include <mutex>
#include <string>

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

}  // namespace vekt_test
