// The PTP datasets this layer reads itself (DeviceInfo and ObjectInfo), from
// the standard, apart from the camera driver's own readers.

#include <string>
#include <vector>

#include "platform/wpd/wpdinternal.h"

namespace wpd {

namespace {

// Little-endian fields and PTP strings of a dataset, bounds checked.
class reader_t {
 public:
  explicit reader_t(const std::vector<uint8_t>& data) : d_(data) {}
  bool u16(uint16_t* out) {
    if (at_ + 2 > d_.size()) return false;
    *out = (uint16_t)(d_[at_] | d_[at_ + 1] << 8);
    at_ += 2;
    return true;
  }
  bool u32(uint32_t* out) {
    if (at_ + 4 > d_.size()) return false;
    *out = (uint32_t)d_[at_] | (uint32_t)d_[at_ + 1] << 8 | (uint32_t)d_[at_ + 2] << 16 | (uint32_t)d_[at_ + 3] << 24;
    at_ += 4;
    return true;
  }
  bool u16s(std::vector<uint16_t>* out) {
    uint32_t n = 0;
    if (!u32(&n) || n > (d_.size() - at_) / 2) return false;
    out->resize(n);
    for (uint32_t i = 0; i < n; ++i) u16(&(*out)[i]);
    return true;
  }
  // A count of UTF-16 units with the NUL, then the units.
  bool text(std::string* out) {
    if (at_ >= d_.size()) return false;
    uint8_t n = d_[at_++];
    if (at_ + 2u * n > d_.size()) return false;
    std::u16string wide;
    for (uint8_t i = 0; i < n; ++i) {
      char16_t c = (char16_t)(d_[at_ + 2 * i] | d_[at_ + 2 * i + 1] << 8);
      if (c == 0) break;
      wide.push_back(c);
    }
    at_ += 2u * n;
    *out = utf8_of(wide.c_str());
    return true;
  }

 private:
  const std::vector<uint8_t>& d_;
  size_t at_ = 0;
};

}  // namespace

bool ptp_device_info_t::read(const std::vector<uint8_t>& data) {
  reader_t r(data);
  uint16_t standard = 0, extension_version = 0, mode = 0;
  return r.u16(&standard) && r.u32(&extension_id) && r.u16(&extension_version) && r.text(&extensions) &&
         r.u16(&mode) && r.u16s(&operations) && r.u16s(&events) && r.u16s(&properties) && r.u16s(&capture_formats) &&
         r.u16s(&image_formats) && r.text(&manufacturer) && r.text(&model) && r.text(&version) && r.text(&serial);
}

bool ptp_device_info_t::supports(uint16_t operation) const {
  for (uint16_t o : operations)
    if (o == operation) return true;
  return false;
}

bool ptp_object_info_t::read(const std::vector<uint8_t>& data) {
  reader_t r(data);
  uint16_t protection = 0, thumb_format = 0, association = 0;
  uint32_t thumb_size = 0, thumb_width = 0, thumb_height = 0, depth = 0, association_desc = 0, sequence = 0;
  if (!(r.u32(&storage) && r.u16(&format) && r.u16(&protection) && r.u32(&size) && r.u16(&thumb_format) &&
        r.u32(&thumb_size) && r.u32(&thumb_width) && r.u32(&thumb_height) && r.u32(&width) && r.u32(&height) &&
        r.u32(&depth) && r.u32(&parent) && r.u16(&association) && r.u32(&association_desc) && r.u32(&sequence) &&
        r.text(&name)))
    return false;
  if (!r.text(&captured)) captured.clear();  // a camera that gives no date still gives the object
  return true;
}

bool ptp_object_info_t::date(SYSTEMTIME* out) const {
  // PTP's DateTime is "YYYYMMDDThhmmss" and an optional tail (tenths, zone).
  // Digits only: sscanf's %u would take a sign and wrap it.
  const char* t = captured.c_str();
  auto number = [&](int at, int digits) {
    unsigned v = 0;
    for (int i = 0; i < digits; ++i) v = v * 10 + unsigned(t[at + i] - '0');
    return v;
  };
  if (captured.size() < 15 || t[8] != 'T') return false;
  for (int i = 0; i < 15; ++i)
    if (i != 8 && (t[i] < '0' || t[i] > '9')) return false;
  const unsigned y = number(0, 4), mo = number(4, 2), d = number(6, 2);
  const unsigned h = number(9, 2), mi = number(11, 2), sec = number(13, 2);
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60) return false;
  *out = SYSTEMTIME{};
  out->wYear = (uint16_t)y;
  out->wMonth = (uint16_t)mo;
  out->wDay = (uint16_t)d;
  out->wHour = (uint16_t)h;
  out->wMinute = (uint16_t)mi;
  out->wSecond = (uint16_t)sec;
  return true;
}

}  // namespace wpd
