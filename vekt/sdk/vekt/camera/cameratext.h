#pragma once
// Outside texts on their way into status texts, log lines and kept records.
// Camera, photo and owner names, the camera's own file names, barcodes and
// renames come from cameras, scripts and other nodes: a control character in
// one must not start a forged line, and a huge one must not be kept whole.

#include <cstdint>

#include "vekt/core/string.h"
#include "vekt/core/strview.h"

namespace vekt {

// Camera names (and the serials they are kept by) are kept to this many
// bytes; longer ones are cut at a character boundary.
constexpr uint64_t CAMERA_NAME_MAX_BYTES = 255;

// A name too long to be used is shown in status texts and log lines cut to
// this many bytes.
constexpr uint64_t CAMERA_SHOWN_NAME_BYTES = 128;

// True when the byte is a control character: below 0x20, or 0x7f.
inline bool camera_text_is_control(unsigned char c) { return string_is_control(c); }

// Appends `text` with every control character (string_control_length:
// controls, format characters, separators, default-ignorable code points)
// shown as \n, \r, \t, \xHH, \uHHHH or \UHHHHHHHH. False when `out` cannot
// grow.
bool camera_text_append_escaped(string_t* out, strview_t text);

// The longest start of `text` that has at most `max` bytes and does not
// end inside a UTF-8 sequence.
strview_t camera_text_cap(strview_t text, uint64_t max);

// Appends `text` without its control characters (the same ones), so a
// name cannot show other than it is ("\u202Egpj.exe" reads as "exe.jpg").
bool camera_text_append_without_controls(string_t* out, strview_t text);

// An escaped copy of an outside text for one log line or status text:
//   log_print(..., "Camera has been removed: %s", camera_escaped_t(name).text());
// A text longer than `max` bytes is cut and ends in "...".
class camera_escaped_t {
 public:
  explicit camera_escaped_t(strview_t text, uint64_t max = UINT64_MAX);
  ~camera_escaped_t();
  camera_escaped_t(const camera_escaped_t&) = delete;
  camera_escaped_t& operator=(const camera_escaped_t&) = delete;
  const char* text() const { return m_text.text; }

 private:
  string_t m_text;
};

}  // namespace vekt
