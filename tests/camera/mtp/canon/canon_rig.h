#pragma once
// Simulated Canon bodies (the Canon personality of the simulated PTP
// camera) driven through their MTP devices, with the record builders of
// Canon's event and viewfinder streams and the call log of the remote
// release.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera/mtp/mtp_fixture.h"
#include "camera/mtp/mtp_rig.h"
#include "platform/wpd/wpd_sim_canon.h"
#include "vekt/camera/mtp/canon/mtpcanon.h"

namespace mtp_test {

// Canon event and viewfinder records: u32 size with the header, u32 type, payload.
struct Records {
  Bytes bytes;
  Records& raw(uint32_t size, uint32_t type, const Bytes& payload = {}) {
    Writer w;
    w.u32(size).u32(type);
    Bytes head = w.bytes();
    bytes.insert(bytes.end(), head.begin(), head.end());
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return *this;
  }
  Records& record(uint32_t type, const Bytes& payload) { return raw((uint32_t)payload.size() + 8, type, payload); }
  Records& words(uint32_t type, const std::vector<uint32_t>& values) {
    Writer w;
    for (uint32_t v : values) w.u32(v);
    return record(type, w.bytes());
  }
  Records& value(uint32_t code, uint32_t v) { return words(0xC189, {code, v}); }
  Records& list(uint32_t code, const std::vector<uint32_t>& values) {
    std::vector<uint32_t> w{code, 3, (uint32_t)values.size()};
    w.insert(w.end(), values.begin(), values.end());
    return words(0xC18A, w);
  }
  Records& end() { return raw(8, 0); }
  vekt::mtpbuffer_t view() { return borrow(bytes); }
};

// One image-format entry: kind (1 JPEG, 6 RAW), size, quality.
struct FormatEntry {
  uint32_t kind, size, quality;
};

inline Bytes image_format(const std::vector<FormatEntry>& entries, uint32_t count = UINT32_MAX) {
  Writer w;
  w.u32(count == UINT32_MAX ? (uint32_t)entries.size() : count);
  for (const FormatEntry& e : entries) w.u32(16).u32(e.kind).u32(e.size).u32(e.quality);
  return w.bytes();
}

inline uint64_t packed_format(const std::vector<FormatEntry>& entries) {
  uint64_t p = entries.size();
  for (size_t i = 0; i < entries.size() && i < 2; ++i)
    p |= (uint64_t)entries[i].kind << (8 + 8 * i) | (uint64_t)entries[i].size << (24 + 8 * i) |
         (uint64_t)entries[i].quality << (40 + 8 * i);
  return p;
}

inline std::string text_of(vekt::strview_t v) { return std::string(v.text ? v.text : "", v.length); }

// A simulated Canon body with the Canon personality and small photos.
inline wpd_sim_camera_desc_t canon_body_desc() {
  wpd_sim_camera_desc_t d;
  d.manufacturer = "Canon Inc.";
  d.model = "Canon EOS 80D";
  d.personality = WPD_SIM_CANON;
  d.photo_width = 160;
  d.photo_height = 120;
  return d;
}

class CanonRig : public MtpRig {
 protected:
  static wpd_sim_camera_desc_t canon_desc() { return canon_body_desc(); }

  Camera* connect_canon() {
    wpd_sim_camera_desc_t d = canon_desc();
    return connect_camera(&d);
  }

  // One event poll and the update that acts on what it raised; the change bits.
  uint32_t pump(Camera* c) {
    vekt::mtp_canon_parse_events(&c->mtp);
    uint32_t changes = c->mtp.changes;
    c->mtp.poll_timer = vekt::timeout_t{};
    return changes | vekt::mtp_device_update(&c->mtp);
  }

  uint32_t trace_mark() { return wpd_sim_trace_count(); }

  // The operations with these codes since the mark, as "code(p0,p1)=response" words.
  std::string calls_since(uint32_t mark, const std::vector<uint16_t>& codes) {
    std::string out;
    for (uint32_t i = mark; i < wpd_sim_trace_count(); ++i) {
      wpd_sim_op_t op;
      if (!wpd_sim_trace_at(i, &op)) continue;
      bool wanted = false;
      for (uint16_t c : codes) wanted = wanted || c == op.code;
      if (!wanted) continue;
      char word[64];
      std::string params;
      for (uint32_t p = 0; p < op.param_count; ++p) params += (p ? "," : "") + std::to_string(op.params[p]);
      std::snprintf(word, sizeof word, "%s%04X(%s)=%04X", out.empty() ? "" : " ", op.code, params.c_str(), op.response);
      out += word;
    }
    return out;
  }
};

}  // namespace mtp_test
