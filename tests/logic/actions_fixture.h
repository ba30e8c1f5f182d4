#pragma once
// Actions and dialogs on the weft layer, in the test application: the "ui"
// surface and a fake camera processor that records every request share the
// GUI thread's queue, so a request is recorded before the action returns.

#include <gtest/gtest.h>

#include <QStandardItemModel>

#include <filesystem>
#include <string>
#include <vector>

#include "app/app_fixture.h"
#include "common/src/prompter_fake.h"
#include "logic/logicwindows_fake.h"
#include "tethra/logic/actions.h"
#include "tethra/logic/appoptions.h"
#include "tethra/logic/weftmetatypes.h"
#include "weft/weft_fixture.h"

namespace logic_test {

using namespace vekt;

class ActionsTest : public app_test::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    iconset_load(&app->iconSet());
    enableMessageQueues();
    ASSERT_TRUE(queue.open());
    queue.registerProcessor(&processor);
    surface = new CameraDataSurface(CAMERA_SURFACE_UI);
    queue.registerProcessor(surface);
    ASSERT_TRUE(surface->start());
    weft_init();
    weft_set_camera_surface(surface);
    photoFolder = home.path() + "/photos";
    std::filesystem::create_directories(photoFolder);
    string_assign_cstr(&tethra::app_options()->photoPath, photoFolder.c_str());
    string_assign_cstr(&weft_options()->photo_path, photoFolder.c_str());

    camera_t entry;
    entry.number = 5;
    entry.index = 0;
    entry.make = hold("Canon Inc.");
    entry.model = hold("Canon EOS R5");
    entry.serialNumber = hold("SN42");
    entry.name = hold("Left");
    entry.isValid = entry.isConnected = true;
    processor.broadcast(cameraevent_build_cameras_replaced(processor.builder(), &entry, 1));
    weft_update();
    ASSERT_EQ(weft_camera_count(), 1);
    camera = weft_camera_at(0);
    actions = new tethra::Actions(nullptr);
    processor.requests.clear();
  }

  void TearDown() override {
    delete actions;
    weft_shutdown();
    queue.unregisterProcessor(surface);
    delete surface;
    queue.unregisterProcessor(&processor);
    queue.close();
    for (stringid_t& id : held) stringid_release(&id);
    held.clear();
    AppFixture::TearDown();
  }

  stringid_t hold(const std::string& text) {
    stringid_t id;
    stringid_create(&id, strview_make(text.c_str()));
    held.push_back(id);
    return id;
  }

  // A photo record of this node's camera, in the given place; with a file
  // on disk when it is on the local disk.
  weftphoto_t* photo(const std::string& name, weftphoto_location_t location, int32_t entry = -1) {
    stringid_t key = hold("uuid-" + name);
    weftphoto_t* p = weft_photo_find_or_create(key);
    string_assign_cstr(&p->computed_name, name.c_str());
    p->location = location;
    p->local_entry = entry;
    weft_photo_set_camera(camera, p);
    weft_photo_set_node(weft_local_node(), p);
    if (location == WEFT_PHOTO_LocalDisk) {
      std::string path = photoFolder + "/" + name;
      app_test::write_file(path, "jpeg bytes");
      filename_set(&p->local_path, strview_make(path.c_str()));
      p->is_local_copy = true;
    }
    return p;
  }

  // Rows of a table, each carrying its record (or none) in Qt::UserRole.
  template <typename Record>
  QModelIndexList rows(std::vector<Record*> records) {
    model.clear();
    QModelIndexList list;
    for (Record* r : records) {
      auto* item = new QStandardItem();
      if (r) item->setData(QVariant::fromValue(r), Qt::UserRole);
      model.appendRow(item);
      list.append(item->index());
    }
    return list;
  }

  std::vector<std::string> requestTexts() const { return processor.texts(); }

  MessageQueue queue;
  weft_test::FakeProcessor processor;
  CameraDataSurface* surface = nullptr;
  weftcamera_t* camera = nullptr;
  tethra::Actions* actions = nullptr;
  ScriptedPrompter prompter;
  PlainWindows windows;
  QStandardItemModel model;
  std::string photoFolder;
  std::vector<stringid_t> held;
};

}  // namespace logic_test
