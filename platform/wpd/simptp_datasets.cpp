// The datasets a simulated PTP camera sends of itself: its DeviceInfo from
// what it lists, its card's StorageInfo, its files' ObjectInfo with their
// thumbnails, its properties' DevicePropDesc.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/edsdk/testcard.h"
#include "platform/wpd/simptp_camera.h"
#include "platform/wpd/simptp_codec.h"
#include "vekt/core/time.h"

namespace simptp {

// Builds, with writer_t, the byte datasets a camera answers with, fresh on each call from the
// state in camera_t. What a camera supports has one source, lists_of: device_info writes its
// lists, and push_event asks it before sending. A camera with a body takes lists and storage
// fields from that body; without one they come from the constants here and the personalities. The
// host reads these bytes by position, so the order of the writes is the format and no write can
// move alone.
constexpr uint64_t k_card_capacity = 32ull << 30;

const uint16_t k_operations[] = {0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006, 0x1007, 0x1008, 0x1009,
                                 0x100B, 0x100E, 0x100F, 0x1014, 0x1015, 0x1016, 0x101B};
const uint16_t k_events[] = {0x4002, 0x4003, 0x4004, 0x4005, 0x4006, 0x400A, 0x400D};
const uint16_t k_formats[] = {0x3801, 0x3802};

namespace {

// Takes out every occurrence of a code, from the operations only. Both paths of lists_of call it
// last, so it also reaches codes that a body or a personality added.
void drop_unlisted(const camera_t& c, lists_t* l) {
  for (uint16_t code : c.unlisted) l->operations.erase(std::remove(l->operations.begin(), l->operations.end(), code), l->operations.end());
}

}  // namespace

// With a body the personalities are not consulted: its lists stand as they are, less the unlisted
// operations.
lists_t lists_of(const camera_t& c) {
  lists_t l;
  if (c.body) {
    l.operations = c.body->operations;
    l.events = c.body->events;
    l.properties = c.body->properties;
    l.capture_formats = c.body->capture_formats;
    l.playback_formats = c.body->playback_formats;
    drop_unlisted(c, &l);
    return l;
  }
  // A personality lists its own operations and events after the standard ones.
  l.operations.assign(std::begin(k_operations), std::end(k_operations));
  l.events.assign(std::begin(k_events), std::end(k_events));
  for (const auto& p : c.props) l.properties.push_back(p.first);
  if (c.canon) {
    l.operations.insert(l.operations.end(), c.vendors->canon_operations().begin(), c.vendors->canon_operations().end());
    l.events.insert(l.events.end(), c.vendors->canon_events().begin(), c.vendors->canon_events().end());
  }
  // Has to follow the copying of c.props: the call may erase codes from 0xD000 up, and properties
  // copied after it would stay in the list.
  if (c.nikon) c.vendors->nikon_device_info(*c.nikon, &l.operations, &l.events, &l.properties);
  l.capture_formats.assign(std::begin(k_formats), std::end(k_formats));
  l.playback_formats = l.capture_formats;
  drop_unlisted(c, &l);
  return l;
}

bool listed(const std::vector<uint16_t>& codes, uint16_t code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

std::string camera_date(const camera_t& c) { return date_text(vekt::time_wall_us() + c.clock_offset_us); }

shared_bytes device_info(const camera_t& c) {
  // Worked out anew for each answer, so a change to the properties or the unlisted codes shows in
  // the next DeviceInfo.
  lists_t l = lists_of(c);
  writer_t w;
  w.u16(100);
  if (c.body) {
    w.u32(c.body->extension_id).u16(c.body->extension_version).text(c.body->extension_desc);
  } else {
    w.u32(6).u16(100).text("microsoft.com: 1.0;");
  }
  w.u16(0);
  w.u16_array(l.operations).u16_array(l.events).u16_array(l.properties);
  w.u16_array(l.capture_formats).u16_array(l.playback_formats);
  // Ready-made UTF-16 units win over the plain name, because text() takes ASCII only.
  if (c.manufacturer_units.empty())
    w.text(c.manufacturer);
  else
    w.units(c.manufacturer_units);
  w.text(c.model).text(c.version).text(c.serial);
  return w.shared();
}

namespace {

uint64_t used_bytes(const camera_t& c) {
  uint64_t used = 0;
  for (const auto& f : c.files)
    if (!f.second.folder) used += f.second.size();
  return used;
}

}  // namespace

shared_bytes storage_info(const camera_t& c) {
  writer_t w;
  uint64_t used = used_bytes(c);
  // Clamped because the subtraction is unsigned: 33 GiB of files on the 32 GiB card give 0 free
  // bytes, not a huge wrapped number.
  uint64_t free_bytes = used < k_card_capacity ? k_card_capacity - used : 0;
  if (c.body) {
    const body_storage_t& s = c.body->storage;
    w.u16(s.type).u16(s.filesystem).u16(s.access).u64(k_card_capacity).u64(free_bytes).u32(0xFFFFFFFFu);
    w.text(s.description).text(s.label);
  } else {
    w.u16(4).u16(2).u16(0).u64(k_card_capacity).u64(free_bytes).u32(0xFFFFFFFFu);  // removable RAM, generic hierarchical
    w.text("SD").text("CARD");
  }
  return w.shared();
}

// A small JPEG for the thumbnails of image files.
const shared_bytes& thumbnail(camera_t& c) {
  // Drawn on the first call and kept in the camera, so a later change of c.number does not show in
  // it. The 160 by 120 is repeated as literals in object_info and must change there too.
  if (!c.thumb) {
    testcard_t card;
    card.width = 160;
    card.height = 120;
    card.camera = c.number;
    auto bytes = std::make_shared<bytes_t>();
    testcard_jpeg(card, 70, bytes.get());
    c.thumb = bytes;
  }
  return c.thumb;
}

// A known width is enough, so a TIFF/EP file with dimensions gets a thumbnail as well as a JPEG.
bool is_image(const file_t& f) { return !f.folder && (f.format == OFC_EXIF_JPEG || f.width > 0); }

shared_bytes object_info(camera_t& c, const file_t& f) {
  writer_t w;
  w.u32(c.storage_id()).u16(f.format).u16(0);
  w.u32(f.folder ? 0 : (uint32_t)f.size());
  bool thumb = is_image(f);
  // For folders and files that are not images all four fields are 0, and the thumbnail is not even
  // drawn.
  w.u16(thumb ? OFC_JFIF : 0).u32(thumb ? (uint32_t)thumbnail(c)->size() : 0).u32(thumb ? 160 : 0).u32(thumb ? 120 : 0);
  w.u32(f.width).u32(f.height).u32(f.folder ? 0 : 24);
  w.u32(f.parent);
  w.u16(f.folder ? 1 : 0);  // association type: generic folder
  w.u32(0).u32(0);
  if (f.units.empty())
    w.text(f.name);
  else
    w.units(f.units);
  w.text(f.date).text(f.date).text("");
  return w.shared();
}

// Callers pass both forms and the property's type picks one; the other is ignored. The host finds
// the value's width from the type sent before it.
void write_value(writer_t& w, const prop_t& p, int64_t v, const std::string& text) {
  if (p.type == DT_STR)
    w.text(text);
  else
    w.scalar(p.type, v);
}

shared_bytes prop_desc(uint16_t code, const prop_t& p) {
  writer_t w;
  w.u16(code).u16(p.type).u8(p.settable ? 1 : 0);
  bool str = p.type == DT_STR;
  // A string property has no separate factory text: the first listed text serves, or the current
  // one when there is no list.
  write_value(w, p, p.factory, str ? (p.texts.empty() ? p.text : p.texts[0]) : "");
  write_value(w, p, p.current, p.text);
  // The range flag wins: a property with both a range and a list of values is sent as a range.
  if (p.range) {
    w.u8(FORM_RANGE);
    write_value(w, p, p.min, "");
    write_value(w, p, p.max, "");
    write_value(w, p, p.step, "");
  } else if (!p.values.empty() || !p.texts.empty()) {
    w.u8(FORM_ENUMERATION);
    // The count and the loop below must pick the same list, or the host would read too few or too
    // many elements.
    w.u16((uint16_t)(str ? p.texts.size() : p.values.size()));
    if (str)
      for (const std::string& t : p.texts) w.text(t);
    else
      for (int64_t v : p.values) w.scalar(p.type, v);
  } else {
    w.u8(FORM_NONE);
  }
  return w.shared();
}

}  // namespace simptp
