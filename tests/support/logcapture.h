#pragma once
// The log captured into a string, from any thread: install `sink` with the
// capture as its user pointer.

#include <mutex>
#include <string>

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

}  // namespace vekt_test
