#pragma once
// The log captured into a string, from any thread: install `sink` with the
// capture as its user pointer.

#include <cstdint>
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

// Whether a code point is one that outside text must not bring into a log
// line raw: a C0 control but tab, DEL, a C1 control, and the invisible ones
// Unicode lists as format characters, separators or default-ignorable
// (bidi marks, overrides and isolates, zero-width characters, soft hyphen,
// fillers, variation selectors, interlinear annotation, tags). Written out
// here, apart from the program's own test of them.
inline bool is_raw_control(uint32_t cp) {
  static const uint32_t ranges[][2] = {
      {0x00, 0x08},       {0x0A, 0x1F},       {0x7F, 0x9F},       {0xAD, 0xAD},       {0x34F, 0x34F},
      {0x600, 0x605},     {0x61C, 0x61C},     {0x6DD, 0x6DD},     {0x70F, 0x70F},     {0x115F, 0x1160},
      {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x206F},
      {0x3164, 0x3164},   {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},
      {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
  };
  for (const auto& r : ranges)
    if (cp >= r[0] && cp <= r[1]) return true;
  return false;
}

// The code points of a UTF-8 text, one by one; a byte that starts no
// well-formed sequence is given as U+FFFD (the program keeps such bytes as
// they are: they are no characters).
inline std::vector<uint32_t> code_points(const std::string& text) {
  std::vector<uint32_t> out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  while (p < end) {
    const unsigned char b = *p;
    int n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    uint32_t cp = n == 1 ? b : n == 2 ? (b & 0x1Fu) : n == 3 ? (b & 0x0Fu) : (b & 0x07u);
    for (int i = 1; n && i < n; ++i) {
      if (p + i >= end || (p[i] & 0xC0) != 0x80) {
        n = 0;
        break;
      }
      cp = (cp << 6) | (p[i] & 0x3Fu);
    }
    if (n == 0) {
      out.push_back(0xFFFD);
      ++p;
      continue;
    }
    out.push_back(cp);
    p += n;
  }
  return out;
}

// The lines of `log` that hold a raw control character (is_raw_control):
// outside text that reached the log unescaped. Lines end at newlines. The
// byte-order mark the log begins with is its own.
inline std::vector<std::string> lines_with_raw_controls(const std::string& log) {
  std::vector<std::string> found;
  std::istringstream lines(log.rfind("\xef\xbb\xbf", 0) == 0 ? log.substr(3) : log);
  std::string line;
  while (std::getline(lines, line)) {
    for (uint32_t cp : code_points(line)) {
      if (is_raw_control(cp)) {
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
