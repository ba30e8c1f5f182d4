// Walks over a JPEG stream's markers: where the stream ends, and how much
// entropy-coded data its scans hold.

#include "vekt/image/jpegmarkers.h"

#include <cstring>

namespace vekt {

uint64_t jpeg_entropy_length(strview_t bytes) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.text);
  const uint64_t n = bytes.length;
  uint64_t entropy = 0;
  uint64_t at = 2;
  while (at + 1 < n && p[at] == 0xFF) {
    uint8_t marker = p[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xD9) break;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    if (n - at < 4) break;
    at += 2 + ((uint64_t)p[at + 2] << 8 | p[at + 3]);
    if (marker != 0xDA) continue;
    // A scan's data runs to the first marker other than a stuffed FF (FF 00)
    // or a restart marker (FF D0-D7), which belong to it.
    uint64_t begin = at < n ? at : n;
    uint64_t i = begin;
    while (i < n) {
      // Most of a scan is bytes other than FF: they are skipped a word at a
      // time, since every liveview frame is measured here on the GUI thread.
      const void* ff = std::memchr(p + i, 0xFF, n - i);
      if (!ff) {
        i = n;
        break;
      }
      i = (uint64_t)(static_cast<const uint8_t*>(ff) - p);
      if (i + 1 >= n) break;
      uint8_t next = p[i + 1];
      if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
        i += 2;
        continue;
      }
      break;
    }
    entropy += (i < n ? i : n) - begin;
    at = i;
    if (at >= n) break;
  }
  return entropy;
}

uint64_t jpeg_payload_length(strview_t bytes) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.text);
  const uint64_t n = bytes.length;
  if (n < 2) return 0;
  uint64_t at = 2;
  while (at <= n - 2 && p[at] == 0xFF) {
    uint8_t marker = p[at + 1];
    if (marker == 0xFF) {  // fill byte
      if (n - at < 3) return 0;
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    if (marker == 0xD9) return at + 2;
    if (marker == 0xDA) {
      // Entropy-coded data stuffs every FF it holds (FF 00) and restart
      // markers are FF D0-D7, so the first FF D9 after the scan ends it.
      uint64_t i = at + 2;
      while (i + 1 < n && !(p[i] == 0xFF && p[i + 1] == 0xD9)) ++i;
      if (i + 1 >= n) return 0;
      at = i;
      continue;
    }
    if (n - at < 4) return 0;
    at += 2 + ((uint64_t)p[at + 2] << 8 | p[at + 3]);
  }
  return 0;
}

}  // namespace vekt
