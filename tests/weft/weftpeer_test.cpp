// Records changed by other nodes' reports: a node speaks only for its own
// records, never for this node's, and names from it are cleaned.

#include "weft_fixture.h"

using namespace weft_test;

namespace {

// Who holds the record before the report arrives; Nobody leaves its node pointer null.
enum class Owner { Sender, Other, Local, Nobody };

struct ReportCase {
  const char* what;
  msgfield_t message;  // CameraUpdatedMsg or PhotoUpdatedMsg
  Owner owner;         // whose record it is before the report
  const char* nodeKey;  // NodeKey field, or null
  const char* text;     // CameraName, or PhotoComputedName
  // Decides more than the return value: only an accepted report may change the batch number and
  // the update count, and only a refused one is logged as ignored.
  bool accepted;
  const char* stored;   // the text afterwards
};

// Ownership must exist beforehand: a record nobody holds is refused even when the report has no
// NodeKey. Cleaning differs by kind. A camera name loses its separators altogether, giving
// "etcpasswd", while a computed photo name may keep folders. There the leading slash and the "."
// and ".." parts are dropped rather than resolved, so ".." does not take "b" or "a" away and
// "a/b/c.jpg" remains.
const ReportCase kReports[] = {
    {"own camera", msgfield_t::CameraUpdatedMsg, Owner::Sender, nullptr, "Top", true, "Top"},
    {"own camera, NodeKey is the sender", msgfield_t::CameraUpdatedMsg, Owner::Sender, "10.0.0.2", "Top", true, "Top"},
    {"a camera nobody owns is taken by no report", msgfield_t::CameraUpdatedMsg, Owner::Nobody, nullptr, "Top", false,
     "Before"},
    {"another node's camera", msgfield_t::CameraUpdatedMsg, Owner::Other, nullptr, "Top", false, "Before"},
    {"a camera of this node", msgfield_t::CameraUpdatedMsg, Owner::Local, nullptr, "Top", false, "Before"},
    {"NodeKey naming another node", msgfield_t::CameraUpdatedMsg, Owner::Nobody, "10.0.0.3", "Top", false, "Before"},
    {"NodeKey naming this node", msgfield_t::CameraUpdatedMsg, Owner::Nobody, "local", "Top", false, "Before"},
    {"a path-like camera name", msgfield_t::CameraUpdatedMsg, Owner::Sender, nullptr, "../../etc/pass\\wd", true,
     "etcpasswd"},
    {"own photo", msgfield_t::PhotoUpdatedMsg, Owner::Sender, nullptr, "G1/ORB_0001.jpg", true, "G1/ORB_0001.jpg"},
    {"a photo of this node", msgfield_t::PhotoUpdatedMsg, Owner::Local, nullptr, "x.jpg", false, "Before"},
    {"another node's photo", msgfield_t::PhotoUpdatedMsg, Owner::Other, nullptr, "x.jpg", false, "Before"},
    {"a photo nobody holds is taken by no report", msgfield_t::PhotoUpdatedMsg, Owner::Nobody, nullptr, "x.jpg", false,
     "Before"},
    {"a path-like computed name", msgfield_t::PhotoUpdatedMsg, Owner::Sender, nullptr, "/../a/./b/../..\\c.jpg", true,
     "a/b/c.jpg"},
};

}  // namespace

TEST_F(WeftTest, ReportsChangeOnlyTheSendersOwnRecords) {
  for (const ReportCase& c : kReports) {
    SCOPED_TRACE(c.what);
    // Each case needs fresh records, since all cases use the same keys and a batch number of 9
    // left by one would spoil the check for 0 in the next. Nodes are therefore created after this
    // call.
    restart();
    weftnode_t* sender = readyNode("10.0.0.2");
    weftnode_t* other = readyNode("10.0.0.3");
    weftnode_t* owner = c.owner == Owner::Sender  ? sender
                        : c.owner == Owner::Other ? other
                        : c.owner == Owner::Local ? weft_local_node()
                                                  : nullptr;
    // Any message other than CameraUpdatedMsg is handled as a photo report, so the table may hold
    // only the two kinds.
    bool isCamera = c.message == msgfield_t::CameraUpdatedMsg;
    weftcamera_t* cam = isCamera ? camera("Nikon|Z6|1") : nullptr;
    weftphoto_t* ph = isCamera ? nullptr : photo("photo-1");
    // Points into the record itself, so the check after the report reads the current text.
    string_t* text = isCamera ? &cam->name : &ph->computed_name;
    string_assign_cstr(text, "Before");
    if (owner && isCamera) weft_camera_set_node(owner, cam);
    if (owner && !isCamera) weft_photo_set_node(owner, ph);
    // Read after the setup, so that a difference found later comes from the report alone.
    int32_t updates = isCamera ? cam->update_count : ph->update_count;

    Wmsg report(c.message);
    if (c.nodeKey) report.str(msgfield_t::NodeKey, c.nodeKey);
    report.str(isCamera ? msgfield_t::CameraName : msgfield_t::PhotoComputedName, c.text);
    report.i32(msgfield_t::WeftBatchNum, 9);
    // Drops lines written during the setup; "ignored" must come from this report.
    log.clear();
    bool accepted = isCamera ? weft_camera_apply_message(cam, sender, report.done())
                             : weft_photo_apply_message(ph, sender, report.done());
    EXPECT_EQ(accepted, c.accepted);
    EXPECT_EQ(text_of(*text), c.stored);
    int32_t batch = isCamera ? cam->batch_num : ph->batch_num;
    // The batch number sits in the same report as the text. A refusal must leave it at 0, so no
    // part of a refused report is applied.
    EXPECT_EQ(batch, c.accepted ? 9 : 0);
    weftnode_t* after = isCamera ? cam->node : ph->node;
    // A refused report does not move the record either: it stays with its owner, or with none.
    EXPECT_EQ(after, c.accepted ? sender : owner);
    EXPECT_EQ(isCamera ? cam->update_count : ph->update_count, updates + (c.accepted ? 1 : 0));
    EXPECT_EQ(log.contains("ignored"), !c.accepted) << log.get();
  }
}

TEST_F(WeftTest, PhotoReportCannotAttachToACameraOfThisNode) {
  weftnode_t* sender = readyNode("10.0.0.2");
  weftcamera_t* local = camera("Canon|EOS R5|1");
  weft_camera_set_node(weft_local_node(), local);
  weftphoto_t* ph = photo("photo-1");
  // The photo belongs to the sender, so the camera key is the only ground for refusing the report
  // below.
  weft_photo_set_node(sender, ph);
  Wmsg report(msgfield_t::PhotoUpdatedMsg);
  report.str(msgfield_t::CameraKey, "Canon|EOS R5|1").str(msgfield_t::PhotoBarcode, "../AB/C..D");
  EXPECT_FALSE(weft_photo_apply_message(ph, sender, report.done()));
  // Refused as a whole, with neither side of the link between camera and photo set.
  EXPECT_EQ(local->photos.count, 0u);
  EXPECT_EQ(ph->camera, nullptr);

  Wmsg own(msgfield_t::PhotoUpdatedMsg);
  // No camera with this key exists yet, so the report creates one and it goes to the sender. The
  // barcode loses its dots and slashes: "../AB/C..D" becomes "ABCD".
  own.str(msgfield_t::CameraKey, "Nikon|Z6|9").str(msgfield_t::PhotoBarcode, "../AB/C..D");
  EXPECT_TRUE(weft_photo_apply_message(ph, sender, own.done()));
  ASSERT_NE(ph->camera, nullptr);
  EXPECT_EQ(ph->camera->node, sender) << "a camera first named by a report is the sender's";
  EXPECT_EQ(text_of(ph->barcode), "ABCD");
}

TEST_F(WeftTest, OtherNodesNeverChangeTheLocalNode) {
  weftnode_t* sender = readyNode("10.0.0.2");
  weftnode_t* local = weft_local_node();
  // The local name comes from this node's own options and takes effect when they are applied.
  string_assign_cstr(&weft_options()->node_name, "Group1");
  weft_apply_options();
  // Gives the local node an address and an endpoint besides "local"; these are the three keys
  // tried further down.
  weft_set_local_address(strview_make("10.0.0.1"), strview_make("tcp://10.0.0.1:5000"));

  Wmsg update(msgfield_t::NodeUpdatedMsg);
  update.str(msgfield_t::NodeName, "Evil")
      .str(msgfield_t::NodeEndpoint, "tcp://10.9.9.9:1")
      .b(msgfield_t::NodeIsMaster, true)
      .str(msgfield_t::NodeTransferMode, "All");
  // The subject is the local node and the sender another one, so none of the four fields may get
  // through.
  EXPECT_FALSE(weft_node_apply_message(local, sender, update.done()));
  EXPECT_EQ(text_of(local->name), "Group1");
  EXPECT_EQ(text_of(local->endpoint), "tcp://10.0.0.1:5000");
  EXPECT_FALSE(local->is_master);
  EXPECT_EQ(local->transfer_mode, WEFT_TRANSFER_None);

  // A remote key never maps to this node, in any of its forms.
  for (const char* key : {"local", "10.0.0.1", "tcp://10.0.0.1:5000"}) {
    stringid_t id = id_of(key);
    EXPECT_EQ(weft_node_find_or_create_remote(id), nullptr) << key;
    stringid_release(&id);
  }

  // The same report about the sender itself is taken, its name cleaned.
  Wmsg self(msgfield_t::NodeUpdatedMsg);
  // Subject and sender are the same node here, which is what makes the report acceptable.
  // "Row/../2" is stored as "Row2".
  self.str(msgfield_t::NodeName, "Row/../2").b(msgfield_t::NodeIsMaster, true);
  EXPECT_TRUE(weft_node_apply_message(sender, sender, self.done()));
  EXPECT_EQ(text_of(sender->name), "Row2");
  EXPECT_TRUE(sender->is_master);
}

// Renaming this node is open to a node in state Ready; a node that is merely connecting, or no
// node at all, is refused.
TEST_F(WeftTest, OnlyAGenuineNodeRenamesThisNode) {
  weftnode_t* ready = readyNode("10.0.0.2");
  stringid_t id = id_of("10.0.0.3");
  weftnode_t* pending = weft_node_find_or_create(id);
  stringid_release(&id);
  // No response follows, so this node stays Pending.
  weft_node_connect(pending, nullptr, nullptr, this, strview_make("tcp://10.0.0.3:5000"));
  // From here on, the options event can come only from the rename.
  ear.clear();

  EXPECT_FALSE(weft_node_rename_local(pending, strview_make("Mine")));
  EXPECT_FALSE(weft_node_rename_local(nullptr, strview_make("Mine")));
  EXPECT_EQ(weft_local_node()->name.length, 0u);
  // The cleaned name goes to the node, into the options and on to the cameras, so all three must
  // agree on "RigA".
  EXPECT_TRUE(weft_node_rename_local(ready, strview_make("Rig/../A")));
  EXPECT_EQ(text_of(weft_local_node()->name), "RigA");
  EXPECT_EQ(text_of(weft_options()->node_name), "RigA");
  EXPECT_EQ(ear.optionsUpdated, 1);
  EXPECT_EQ(processor.count(CAMERA_REQUEST_SetOptions), 1) << "the new name reaches the local cameras";
  EXPECT_EQ(processor.requests.back().applicationName, "RigA");
}

// Limits are lowered to small numbers so that the first record beyond each can be tried. They
// apply to the calls ending in _remote; the node limit includes the local node, so 2 leaves room
// for one remote node.
TEST_F(WeftTest, RecordsOtherNodesCreateAreBounded) {
  weft_layer()->remote_camera_limit = 3;
  weft_layer()->remote_photo_limit = 2;
  weft_layer()->remote_node_limit = 2;  // the local node and one more
  for (const char* key : {"a|b|1", "a|b|2", "a|b|3"}) {
    stringid_t id = id_of(key);
    EXPECT_NE(weft_camera_find_or_create_remote(nullptr, id), nullptr);
    stringid_release(&id);
  }
  stringid_t extra = id_of("a|b|4");
  // Three cameras exist and the limit is 3, so the fourth gives null and a log line that names its
  // key.
  EXPECT_EQ(weft_camera_find_or_create_remote(nullptr, extra), nullptr);
  EXPECT_TRUE(log.contains("Camera record refused, limit of 3 reached: a|b|4"));
  EXPECT_NE(weft_camera_find_or_create(extra), nullptr) << "this node's own cameras are not bounded";
  // Released only now because the same id serves both the refused call and the local one.
  stringid_release(&extra);

  for (const char* key : {"p1", "p2", "p3"}) {
    stringid_t id = id_of(key);
    weft_photo_find_or_create_remote(nullptr, id);
    stringid_release(&id);
  }
  // p1 and p2 were taken and p3 was not.
  EXPECT_EQ(weft_photo_count(), 2);
  EXPECT_TRUE(log.contains("Photo record refused, limit of 2 reached: p3"));
  for (const char* key : {"10.0.0.2", "10.0.0.3"}) {
    stringid_t id = id_of(key);
    weft_node_find_or_create_remote(id);
    stringid_release(&id);
  }
  // The local node and 10.0.0.2.
  EXPECT_EQ(weft_node_count(), 2);
  EXPECT_TRUE(log.contains("Node record refused, limit of 2 reached: 10.0.0.3"));
}
