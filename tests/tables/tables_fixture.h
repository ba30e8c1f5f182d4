#pragma once
// The camera and photo tables on the weft layer of the actions fixture: the
// "ui" surface fed by a processor that records every request, so a camera
// list or a property sent as camera events lands in the weft records on the
// next weft update (this node's tick), and an edit is recorded as the
// request it sends. The fixture's camera "Left" (number 5) is connected.

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QString>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "logic/actions_fixture.h"
#include "tethra/logic/appoptions.h"
#include "tethra/models/wefttablemodel.h"
#include "vekt/core/stringlist.h"

namespace tables_test {

using namespace vekt;

// What QAbstractItemModelTester found wrong while it lives.
class ModelTesterLog {
 public:
  ModelTesterLog() {
    messages().clear();
    s_previous = qInstallMessageHandler(handler);
  }
  ~ModelTesterLog() { qInstallMessageHandler(s_previous); }
  static std::vector<std::string>& messages() {
    static std::vector<std::string> list;
    return list;
  }

 private:
  static void handler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (context.category && std::string(context.category) == "qt.modeltest") {
      messages().push_back(text.toStdString());
      return;
    }
    if (s_previous) s_previous(type, context, text);
  }
  static inline QtMessageHandler s_previous = nullptr;
};

inline std::string text_of(const QVariant& value) { return value.toString().toStdString(); }

// The texts of one column, top row first.
inline std::vector<std::string> column_texts(const QAbstractItemModel& model, int column) {
  std::vector<std::string> out;
  for (int r = 0; r < model.rowCount(); ++r) out.push_back(text_of(model.index(r, column).data()));
  return out;
}

class TablesTest : public logic_test::ActionsTest {
 protected:
  void SetUp() override {
    ActionsTest::SetUp();
    string_assign_cstr(&tethra::app_options()->productName, "Tethra");
    left = cameraEntry(5, 0, "SN42", "Left");
  }

  // A camera as the camera layer lists it; Canon EOS R5 like the fixture's.
  camera_t cameraEntry(int32_t number, int64_t index, const std::string& serial, const std::string& name,
                       bool connected = true) {
    camera_t c;
    c.number = number;
    c.index = index;
    c.make = hold("Canon Inc.");
    c.model = hold("Canon EOS R5");
    c.serialNumber = hold(serial);
    c.name = hold(name);
    c.isValid = true;
    c.isConnected = connected;
    return c;
  }

  // The camera layer's list replaced, then the tick's weft update.
  // n entries as the processor would list them: "Left" (serial SN42) first,
  // then "M01", "M02", ... (serials SN001, SN002, ...).
  std::vector<camera_t> namedEntries(int n) {
    std::vector<camera_t> entries;
    for (int i = 0; i < n; ++i) {
      char name[16], serial[16];
      std::snprintf(name, sizeof name, "M%02d", i);
      std::snprintf(serial, sizeof serial, "SN%03d", i);
      entries.push_back(i == 0 ? cameraEntry(5, 0, "SN42", "Left") : cameraEntry(10 + i, i, serial, name));
    }
    return entries;
  }
  void tickCameras(std::vector<camera_t> cameras) {
    processor.broadcast(cameraevent_build_cameras_replaced(processor.builder(), cameras.data(), cameras.size()));
    weft_update();
  }

  // One camera property as the camera layer reports it, then the tick.
  void tickProperty(const camera_t& camera, int32_t type, int64_t valueIndex, bool writeable,
                    std::vector<const char*> names) {
    ++m_serial;
    tickSetting(camera, type, valueIndex, writeable, m_serial, m_serial, names);
  }
  // The same with the serials given, so that the value and the list can
  // change apart (a new lens: a new list, the same value).
  void tickSetting(const camera_t& camera, int32_t type, int64_t valueIndex, bool writeable, int32_t valueSerial,
                   int32_t rangeSerial, std::vector<const char*> names) {
    vector_t<stringid_t> list;
    for (const char* n : names) detail::vector_push(&list, hold(n));
    camerasetting_t setting;
    setting.valueIndex = valueIndex;
    setting.isWriteable = writeable;
    setting.valueChangeCount = valueSerial;
    setting.rangeChangeCount = rangeSerial;
    processor.broadcast(cameraevent_build_property(processor.builder(), camera_key(&camera), type, setting, &list));
    vector_free(&list);
    weft_update();
  }

  // A photo of `camera` as the camera layer reports it, then the tick; its
  // weft record.
  weftphoto_t* tickPhoto(int32_t index, const camera_t& camera, const std::string& name, bool deleted = false,
                         bool nameValid = true) {
    photo_t p;
    p.index = index;
    p.cameraNumber = camera.number;
    p.cameraIndex = camera.index;
    p.uuid = hold("photo-uuid-" + std::to_string(index));
    p.computedName = hold(name);
    p.originalName = hold("IMG_" + std::to_string(index) + ".JPG");
    p.format = IMAGE_FORMAT_JPEG;
    p.isDeleted = deleted;
    p.isFilenameValid = nameValid;
    processor.broadcast(cameraevent_build_photo_updated(processor.builder(), &p));
    weft_update();
    // What the logic does with every photo event.
    return weft_update_local_photo(surface->photoAt(index));
  }

  // A photo record of no camera, listed and announced.
  weftphoto_t* loosePhoto(const std::string& name) {
    weftphoto_t* p = weft_photo_find_or_create(hold("loose-" + name));
    string_assign_cstr(&p->computed_name, name.c_str());
    return p;
  }

  camera_t left;

 private:
  int32_t m_serial = 0;
};

}  // namespace tables_test
