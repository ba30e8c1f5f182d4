#pragma once
// Presets, barcodes and the two panels on the weft layer of the actions
// tests (a "ui" surface and a fake camera processor that records every
// request), with the preset store and the barcode scanner started as the
// product's application class starts them. Barcodes are drawn here as real
// symbols: Code 128 (the simulated cameras' own encoder), EAN-13 and EAN-8.

#include <gtest/gtest.h>

#include <QStandardItemModel>

#include <cstdint>
#include <string>
#include <vector>

#include "logic/actions_fixture.h"
#include "platform/edsdk/testcard.h"
#include "tethra/logic/appoptions.h"
#include "tethra/logic/barcode.h"
#include "tethra/logic/camerapresets.h"
#include "vekt/colour/pixelbuffer.h"

namespace presets_test {

using namespace vekt;

// Bar and space widths of a symbol, bar first.
using Widths = std::vector<int>;

inline Widths code128(const std::string& text) {
  Widths w;
  testcard_code128(text, &w);
  return w;
}

// Run lengths of a module string ('1' bar, '0' space) that starts with a bar.
inline Widths runs_of(const std::string& modules) {
  Widths w;
  for (size_t i = 0; i < modules.size();) {
    size_t j = i;
    while (j < modules.size() && modules[j] == modules[i]) ++j;
    w.push_back((int)(j - i));
    i = j;
  }
  return w;
}

inline int ean_check(const std::string& digits) {
  // Weights 3 and 1 from the rightmost data digit leftwards.
  int sum = 0;
  for (size_t i = 0; i < digits.size(); ++i) {
    int d = digits[digits.size() - 1 - i] - '0';
    sum += (i % 2 == 0) ? 3 * d : d;
  }
  return (10 - sum % 10) % 10;
}

const char* const kEanL[10] = {"0001101", "0011001", "0010011", "0111101", "0100011",
                               "0110001", "0101111", "0111011", "0110111", "0001011"};
const char* const kEanG[10] = {"0100111", "0110011", "0011011", "0100001", "0011101",
                               "0111001", "0000101", "0010001", "0001001", "0010111"};
const char* const kEanR[10] = {"1110010", "1100110", "1101100", "1000010", "1011100",
                               "1001110", "1010000", "1000100", "1001000", "1110100"};
const char* const kEanParity[10] = {"LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG",
                                    "LGGLLG", "LGGGLL", "LGLGLG", "LGLGGL", "LGGLGL"};

// Twelve data digits; the check digit is added. `full` receives all thirteen.
inline Widths ean13(const std::string& twelve, std::string* full = nullptr) {
  std::string d = twelve + std::to_string(ean_check(twelve));
  if (full) *full = d;
  std::string m = "101";
  const char* parity = kEanParity[d[0] - '0'];
  for (int i = 1; i <= 6; ++i) m += (parity[i - 1] == 'L' ? kEanL : kEanG)[d[i] - '0'];
  m += "01010";
  for (int i = 7; i <= 12; ++i) m += kEanR[d[i] - '0'];
  m += "101";
  return runs_of(m);
}

// Seven data digits and the check digit.
inline Widths ean8(const std::string& seven, std::string* full = nullptr) {
  std::string d = seven + std::to_string(ean_check(seven));
  if (full) *full = d;
  std::string m = "101";
  for (int i = 0; i < 4; ++i) m += kEanL[d[i] - '0'];
  m += "01010";
  for (int i = 4; i < 8; ++i) m += kEanR[d[i] - '0'];
  m += "101";
  return runs_of(m);
}

inline int modules_of(const Widths& w) {
  int n = 0;
  for (int x : w) n += x;
  return n;
}

// Black bars of `module` pixels, centred, over the middle half of the
// rows, into a buffer of 1, 3 or 4 bytes a pixel that is white elsewhere.
inline void draw_symbol(pixelbuffer_t* buffer, const Widths& widths, int module) {
  const int bpp = (int)pixelformat_bytes_per_pixel(buffer->format);
  for (int y = 0; y < buffer->height; ++y)
    std::memset(buffer->data + (size_t)y * buffer->stride * bpp, 255, (size_t)buffer->width * bpp);
  int x = (buffer->width - modules_of(widths) * module) / 2;
  bool bar = true;
  for (int w : widths) {
    if (bar)
      for (int y = buffer->height / 4; y < buffer->height * 3 / 4; ++y)
        for (int px = x; px < x + w * module; ++px)
          if (px >= 0 && px < buffer->width)
            for (int c = 0; c < bpp && c < 3; ++c) buffer->data[((size_t)y * buffer->stride + px) * bpp + c] = 0;
    x += w * module;
    bar = !bar;
  }
}

// An owned buffer of the format holding the symbol.
struct Drawn {
  pixelbuffer_t buffer;
  Drawn(pixelformat_t format, int width, int height, const Widths& widths, int module, int pitch = 0) {
    pixelbuffer_allocate(&buffer, format, width, height, pitch ? pitch : width);
    draw_symbol(&buffer, widths, module);
  }
  ~Drawn() { pixelbuffer_free(&buffer); }
  Drawn(const Drawn&) = delete;
  Drawn& operator=(const Drawn&) = delete;
};

inline std::string read_code(const pixelbuffer_t* buffer) {
  string_t text;
  string_init(&text);
  std::string out = tethra::barcode_read(buffer, &text) ? std::string(text.text, text.length) : std::string("<none>");
  string_free(&text);
  return out;
}

// Table rows carrying the photos, as a photo view hands them to the actions.
inline QModelIndexList photo_rows(QStandardItemModel* model, const std::vector<weftphoto_t*>& photos) {
  model->clear();
  QModelIndexList list;
  for (weftphoto_t* p : photos) {
    auto* item = new QStandardItem();
    item->setData(QVariant::fromValue(p), Qt::UserRole);
    model->appendRow(item);
    list.append(item->index());
  }
  return list;
}

// The actions tests' weft layer and fake processor, with the store and the
// scanner running.
class PresetsTest : public logic_test::ActionsTest {
 protected:
  void SetUp() override {
    ActionsTest::SetUp();
    tethra::camerapreset_init();
    tethra::barcode_init();
  }
  void TearDown() override {
    tethra::barcode_release();
    tethra::camerapreset_release();
    ActionsTest::TearDown();
  }

  tethra::options_t& options() { return *tethra::app_options(); }

  // Requests of one type, as texts.
  std::vector<std::string> sent(int32_t type) const {
    std::vector<std::string> out;
    for (const weft_test::Seen& s : processor.requests)
      if (s.type == type) out.push_back(s.text);
    return out;
  }

  // A second camera of this node, "Right", beside the fixture's "Left".
  weftcamera_t* addSecondCamera() {
    camera_t both[2] = {*surface->cameraAt(0), *surface->cameraAt(0)};
    both[1].number = 6;
    both[1].index = 1;
    both[1].serialNumber = hold("SN43");
    both[1].name = hold("Right");
    processor.broadcast(cameraevent_build_cameras_replaced(processor.builder(), both, 2));
    weft_update();
    processor.requests.clear();
    return weft_camera_count() == 2 ? weft_camera_at(1) : nullptr;
  }

  // The camera's slot offers these values, the first current.
  static void offer(weftcamera_t* camera, int32_t slot, std::vector<std::string> values, int64_t current = 0) {
    weftproperty_t& p = camera->properties[slot];
    stringlist_free(&p.range);
    stringlist_init(&p.range);
    for (const std::string& v : values) stringlist_append(&p.range, strview_make(v.c_str()));
    p.value_index = values.empty() ? -1 : current;
    weft_property_refresh_value(&p);
  }
};

}  // namespace presets_test
