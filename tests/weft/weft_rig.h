#pragma once
// A small rig for actions and commands, shared by their tests.

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "weft_fixture.h"

namespace weft_test {

using Texts = std::vector<std::string>;

// Two cameras and two photos of this node, a camera and a photo of a
// connected node (whose send callback records), a camera and a photo of a
// node that is not connected and a camera of no node (remembered from the
// database).
class ActionTest : public WeftTest {
 protected:
  void SetUp() override {
    WeftTest::SetUp();
    left = entry(1, 0, "Canon", "EOS R5", "0001", "Left");
    right = entry(2, 1, "Canon", "EOS R6", "0002", "Right");
    sendCameras({left, right});
    sendPhoto(photoEntry(0, "photo-left", left));
    sendPhoto(photoEntry(1, "photo-right", right));
    weft_update();
    l1 = weft_camera_at(0);
    l2 = weft_camera_at(1);
    p1 = weft_photo_at(0);
    p2 = weft_photo_at(1);
    peer = connectedNode("10.0.0.2");
    gone = readyNode("10.0.0.3");
    weft_node_disconnect(gone);
    remote = camera("Nikon|Z6|9");
    weft_camera_set_node(peer, remote);
    away = camera("Nikon|Z6|8");
    weft_camera_set_node(gone, away);
    nowhere = camera("Sony|A7|7");
    remotePhoto = photo("photo-peer");
    weft_photo_set_node(peer, remotePhoto);
    weft_photo_set_camera(remote, remotePhoto);
    awayPhoto = photo("photo-away");
    weft_photo_set_node(gone, awayPhoto);
    processor.requests.clear();
    wire().clear();
  }
  void TearDown() override {
    for (weftselection_t* s : made) {
      weft_selection_clear(s);
      delete s;
    }
    WeftTest::TearDown();
  }

  const weftselection_t* single(void* record) {
    weftselection_t* s = fresh();
    s->kind = WEFT_SELECTION_Single;
    s->record = record;
    return s;
  }
  const weftselection_t* multiple(std::vector<void*> records) {
    weftselection_t* s = fresh();
    s->kind = WEFT_SELECTION_Multiple;
    for (void* r : records) vector_push_u64(&s->records, r);
    return s;
  }
  const weftselection_t* all() {
    weftselection_t* s = fresh();
    s->kind = WEFT_SELECTION_All;
    return s;
  }
  const weftselection_t* none() { return fresh(); }

  // Files on this disk for p1 and for the transferred copy of remotePhoto.
  void photoFiles(std::string* own, std::string* copy) {
    *own = tempFolder() + "/ORB_0001.jpg";
    *copy = tempFolder() + "/peer_0001.jpg";
    for (const std::string* f : {own, copy}) std::ofstream(*f) << "jpeg";
    filename_set(&p1->local_path, strview_make(own->c_str()));
    filename_set(&remotePhoto->local_path, strview_make(copy->c_str()));
  }

  // What an action sent to the camera layer, and whether it says it was taken.
  struct Outcome {
    bool result;
    Texts requests;
  };
  Outcome run(const std::function<bool()>& action) {
    processor.requests.clear();
    bool result = action();
    return {result, processor.texts()};
  }

  camera_t left, right;
  weftcamera_t *l1 = nullptr, *l2 = nullptr, *remote = nullptr, *away = nullptr, *nowhere = nullptr;
  weftphoto_t *p1 = nullptr, *p2 = nullptr, *remotePhoto = nullptr, *awayPhoto = nullptr;
  weftnode_t *peer = nullptr, *gone = nullptr;

 private:
  weftselection_t* fresh() {
    weftselection_t* s = new weftselection_t;
    weft_selection_init(s);
    made.push_back(s);
    return s;
  }
  std::vector<weftselection_t*> made;
};


}  // namespace weft_test
