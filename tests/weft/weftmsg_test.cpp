// The WEFT message layer: building with the sender fields, selections on the
// wire, the checks a received message passes before it runs, and the relay
// rule that passes an action on to the nodes that own its targets.

#include <cstring>
#include <filesystem>
#include <fstream>

#include "vekt/core/json.h"
#include "vekt/msg/msgjson.h"
#include "vekt/weft/weftaction.h"
#include "vekt/weft/weftcommand.h"
#include "vekt/weft/weftfields.h"
#include "vekt/weft/weftmsg.h"
#include "weft_rig.h"

using namespace weft_test;

namespace {

// The result is empty when the field is missing, when it is not a string list, and when the list
// holds nothing, so a caller that expects {} cannot tell these apart. Each text is copied into a
// std::string before the list is freed.
std::vector<std::string> field_list(const msg_t* m, msgfield_t id) {
  std::vector<std::string> out;
  const msgdata_t* field = msg_find_field(m, id, nullptr);
  stringlist_t list;
  stringlist_init(&list);
  if (field && msgdata_get_string_list(field, &list))
    for (uint64_t i = 0; i < list.items.count; ++i) out.push_back(text_of(list.items.data[i]));
  stringlist_free(&list);
  return out;
}

// num_bytes in the header covers the whole message, header included, so the copy can be read as a
// message again or compared byte for byte with another.
std::vector<uint8_t> copy_of(const msg_t* m) {
  const uint8_t* at = reinterpret_cast<const uint8_t*>(m);
  return std::vector<uint8_t>(at, at + msg_header(m).num_bytes);
}

}  // namespace

// Opens one message inside another to show that the address and endpoint go into the outer one
// alone, then builds a second message after the local address is set to show that the fields
// follow it.
TEST_F(WeftTest, MessagesCarryTheSenderFieldsOnlyAtTheTop) {
  ASSERT_TRUE(weft_msg_begin(msgfield_t::PropertyUpdatedMsg));
  ASSERT_TRUE(weft_msg_begin(msgfield_t::PropertyInfoMsg));
  msg_add_string(weft_msg_builder(), msgfield_t::CameraPropertyType, strview_make("ISO"));
  // The first finish closes the inner PropertyInfoMsg, since begin and finish pair up like
  // brackets. The outer message stays open until the second finish.
  const msg_t* nested = weft_msg_finish();
  EXPECT_EQ(field_text(nested, msgfield_t::NetworkAddress), "<none>");
  msg_t* m = weft_msg_finish();
  ASSERT_NE(m, nullptr);
  // Two begins and two finishes must bring the depth back to 0. One finish more has to return null
  // and leave the layer usable, as the message built further down relies on it.
  EXPECT_EQ(weft_layer()->depth, 0);
  EXPECT_EQ(weft_msg_finish(), nullptr) << "nothing open";
  EXPECT_EQ(field_text(m, msgfield_t::NetworkAddress), "") << "the router is not bound yet";
  EXPECT_EQ(field_text(m, msgfield_t::NetworkEndpoint), "local");
  EXPECT_EQ(msg_header(m).src_id, 0);
  EXPECT_EQ(msg_header(m).dst_id, 0);
  // The end pointer is the start plus num_bytes, so every field, the nested message among them,
  // has to fit within the size the header states.
  ASSERT_TRUE(msg_validate_container(m, m, reinterpret_cast<uint8_t*>(m) + msg_header(m).num_bytes));
  const msgdata_t* info = msg_find_field(m, msgfield_t::PropertyInfoMsg, nullptr);
  ASSERT_NE(weft_field_nested(info), nullptr);
  EXPECT_EQ(field_text(weft_field_nested(info), msgfield_t::CameraPropertyType), "ISO");

  // The sender fields are filled from the address known when a message is built, so only the
  // message begun after this call shows the new values.
  weft_set_local_address(strview_make("10.0.0.1"), strview_make("tcp://10.0.0.1:5000"));
  ASSERT_TRUE(weft_msg_begin(msgfield_t::DetectCamerasMsg));
  m = weft_msg_finish();
  EXPECT_EQ(field_text(m, msgfield_t::NetworkAddress), "10.0.0.1");
  EXPECT_EQ(field_text(m, msgfield_t::NetworkEndpoint), "tcp://10.0.0.1:5000");
}

// Writes each kind of selection, checks the raw fields, then reads the message back and expects
// the same record pointers. Single uses the key field, Multiple the key list, and All and None
// send the kind alone.
TEST_F(ActionTest, SelectionsTravelAsKindAndKeys) {
  struct Case {
    const char* what;
    const weftselection_t* selection;
    bool photos;
    const char* kind;
    const char* key;
    std::vector<std::string> keys;
  };
  // The table keeps selection pointers for all rows at once, so the selections the rig hands out
  // must stay valid side by side until the loop ends. The keys are expected in the order given,
  // here the remote camera before l1, not sorted.
  const Case cases[] = {
      {"one camera", single(l2), false, "Single", "Canon|EOS R6|0002", {}},
      {"several cameras", multiple({remote, l1}), false, "Multiple", "<none>", {"Nikon|Z6|9", "Canon|EOS R5|0001"}},
      {"all cameras", all(), false, "All", "<none>", {}},
      {"no camera", none(), false, "None", "<none>", {}},
      {"one photo", single(p1), true, "Single", "photo-left", {}},
      {"several photos", multiple({p2, remotePhoto}), true, "Multiple", "<none>", {"photo-right", "photo-peer"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(weft_msg_begin(msgfield_t::ConnectMsg));
    if (c.photos)
      weft_msg_add_photo_selection(weft_msg_builder(), c.selection);
    else
      weft_msg_add_camera_selection(weft_msg_builder(), c.selection);
    // The checks and the read back work on a copy, as a receiver would, and not on the memory of
    // the builder.
    std::vector<uint8_t> bytes = copy_of(weft_msg_finish());
    const msg_t* m = reinterpret_cast<const msg_t*>(bytes.data());
    msgfield_t kind = c.photos ? msgfield_t::PhotoSelection : msgfield_t::CameraSelection;
    EXPECT_EQ(field_text(m, kind), c.kind);
    EXPECT_EQ(field_text(m, c.photos ? msgfield_t::PhotoKey : msgfield_t::CameraKey), c.key);
    EXPECT_EQ(field_list(m, c.photos ? msgfield_t::PhotoKeys : msgfield_t::CameraKeys), c.keys);

    // Read back as a receiver does.
    weftselection_t back;
    weft_selection_init(&back);
    bool read = c.photos ? weft_msg_get_photo_selection(m, &back) : weft_msg_get_camera_selection(m, &back);
    // The return value says whether there is something to act on. An explicit None therefore reads
    // as false although it was parsed, and the kind is still checked on the next line.
    EXPECT_EQ(read, c.selection->kind != WEFT_SELECTION_None);
    EXPECT_EQ(back.kind, c.selection->kind);
    // Pointers are compared, not keys: reading must find the records that already exist instead of
    // making second ones for the same key.
    EXPECT_EQ(back.record, c.selection->kind == WEFT_SELECTION_Single ? c.selection->record : nullptr);
    // This must stop the test on a mismatch, because the loop below runs to the count read back
    // and uses it to index the records of the selection that was sent.
    ASSERT_EQ(back.records.count, c.selection->kind == WEFT_SELECTION_Multiple ? c.selection->records.count : 0u);
    for (uint64_t i = 0; i < back.records.count; ++i) EXPECT_EQ(back.records.data[i], c.selection->records.data[i]);
    weft_selection_clear(&back);
  }
}

// Reads the same unknown key first without and then with permission to create a record, and then
// sets the camera limit to 1 to see a list of two keys cut down to the one that fits.
TEST_F(WeftTest, ReadingAnUnknownKeyMakesARecordOnlyWhenAskedAndWithinBounds) {
  log_enable(LOG_LEVEL_TRACE, LOG_CAT_NETWORK, true);
  Wmsg single(msgfield_t::CameraUpdatedMsg);
  // The kind is written in lower case here, and the successful read further down shows that it is
  // still recognised.
  single.str(msgfield_t::CameraSelection, "single").str(msgfield_t::CameraKey, "Sony|A1|5");
  msg_t* m = single.done();
  weftselection_t s;
  weft_selection_init(&s);
  // Receives the field that made the read fail. Here the kind is fine and the key is not, so
  // CameraKey is expected.
  msgfield_t failed = msgfield_t::Unknown;
  // The false turns off the creation of records. The later calls leave the argument out and do get
  // a record for an unknown key.
  EXPECT_FALSE(weft_msg_get_camera_selection(m, &s, false, &failed));
  EXPECT_EQ(failed, msgfield_t::CameraKey);
  EXPECT_TRUE(log.contains("Unknown camera in a received selection: Sony|A1|5"));
  EXPECT_EQ(weft_camera_count(), 0);
  // The lookup finds only strings that are already interned. Interning each key a peer sends would
  // let messages about unknown cameras grow the string table.
  stringid_t interned;
  EXPECT_FALSE(stringid_find(&interned, strview_make("Sony|A1|5"))) << "a key that only names is never interned";
  EXPECT_TRUE(weft_msg_get_camera_selection(m, &s));
  ASSERT_EQ(weft_camera_count(), 1);
  EXPECT_EQ(s.record, weft_camera_at(0));
  EXPECT_EQ(static_cast<weftcamera_t*>(s.record)->node, nullptr) << "a key alone gives the camera no owner";

  // One camera exists already, so the limit is reached before the next message is read. Sony|A1|5
  // is found as an existing record, and Sony|A1|6 would need a new one and is refused.
  weft_layer()->remote_camera_limit = 1;
  Wmsg more(msgfield_t::CameraUpdatedMsg);
  more.str(msgfield_t::CameraSelection, "Multiple").list(msgfield_t::CameraKeys, {"Sony|A1|5", "Sony|A1|6"});
  // A refused key is left out and does not fail the whole read: one of two keys resolves, and the
  // call still returns true.
  EXPECT_TRUE(weft_msg_get_camera_selection(more.done(), &s));
  EXPECT_EQ(s.records.count, 1u);
  EXPECT_EQ(weft_camera_count(), 1);
  EXPECT_TRUE(log.contains("Camera record refused, limit of 1 reached: Sony|A1|6"));
  weft_selection_clear(&s);
}

// ---- what a received message must be before it runs --------------------------

TEST_F(ActionTest, ReceivedMessagesMustComeWholeFromTheirNode) {
  // The cases tell the reasons for a drop apart by their log lines, so network logging has to be
  // on down to trace level.
  log_enable(LOG_LEVEL_TRACE, LOG_CAT_NETWORK, true);
  // This node needs an address and endpoint of its own, or the two cases that claim them would
  // have nothing to collide with.
  weft_set_local_address(strview_make("10.0.0.1"), strview_make("tcp://10.0.0.1:5000"));
  // Ways to spoil a message that is otherwise well formed: a last field that reaches past the end,
  // a field that only makes sense inside one process, and two fields whose size does not fit their
  // type.
  enum Damage { None, Truncated, InProcess, Int64Short, BoolWide };
  struct Case {
    const char* what;
    weftnode_t* node;  // the connection it arrived on
    const char* address;
    const char* endpoint;
    const char* key;   // the camera to shoot
    Damage damage;
    // Taken means that the message passed the checks and was counted, not that it did something:
    // the unknown camera is taken and yet starts no request.
    bool taken;
    Texts expect;
    const char* line;  // a log line it leaves
  };
  weftnode_t* local = weft_local_node();
  // The address must be that of the connection's node, and the endpoint must be on the same host
  // with a valid port. Port 6001 passes although the node is known at 5000, a different host
  // fails, and 99999 fails because ports end at 65535.
  const Case cases[] = {
      {"from its node", peer, "10.0.0.2", "tcp://10.0.0.2:5000", "Canon|EOS R5|0001", None, true,
       {"TakePhoto key=1 bulb=0 by=ui"}, nullptr},
      {"another port of the same host", peer, "10.0.0.2", "tcp://10.0.0.2:6001", "Canon|EOS R5|0001", None, true,
       {"TakePhoto key=1 bulb=0 by=ui"}, nullptr},
      {"claims this node's address", peer, "10.0.0.1", "tcp://10.0.0.2:5000", "Canon|EOS R5|0001", None, false, {},
       "ShootMsg from node 10.0.0.2 dropped: it claims to come from this node"},
      {"claims this node's endpoint", peer, "10.0.0.2", "tcp://10.0.0.1:5000", "Canon|EOS R5|0001", None, false, {},
       "it claims to come from this node"},
      {"names another node", peer, "10.0.0.3", "tcp://10.0.0.3:5000", "Canon|EOS R5|0001", None, false, {},
       "ShootMsg from node 10.0.0.2 dropped: its sender fields name 10.0.0.3 at tcp://10.0.0.3:5000"},
      {"an endpoint on another host", peer, "10.0.0.2", "tcp://10.9.9.9:5000", "Canon|EOS R5|0001", None, false, {},
       "its sender fields name 10.0.0.2 at tcp://10.9.9.9:5000"},
      {"an endpoint that is no endpoint", peer, "10.0.0.2", "tcp://10.0.0.2:99999", "Canon|EOS R5|0001", None, false,
       {}, "its sender fields name"},
      {"without sender fields", peer, nullptr, nullptr, "Canon|EOS R5|0001", None, false, {},
       "its sender fields name"},
      {"run as this node", local, "10.0.0.2", "tcp://10.0.0.2:5000", "Canon|EOS R5|0001", None, false, {},
       "ShootMsg from the network dropped: it would run as this node"},
      {"in-process fields", peer, "10.0.0.2", "tcp://10.0.0.2:5000", "Canon|EOS R5|0001", InProcess, false, {},
       "ShootMsg from node 10.0.0.2 dropped: it carries in-process fields"},
      {"a field that runs past the message", peer, "10.0.0.2", "tcp://10.0.0.2:5000", "Canon|EOS R5|0001", Truncated,
       false, {}, "Failed msg validation"},
      {"a 64-bit field of four bytes", peer, "10.0.0.2", "tcp://10.0.0.2:5000", "Canon|EOS R5|0001", Int64Short,
       false, {}, "data->num_bytes == msgdata_type_width(type)"},
      {"a bool of four bytes", peer, "10.0.0.2", "tcp://10.0.0.2:5000", "Canon|EOS R5|0001", BoolWide, false, {},
       "data->num_bytes == msgdata_type_width(type)"},
      {"an unknown camera", peer, "10.0.0.2", "tcp://10.0.0.2:5000", "Sony|A1|1", None, true, {},
       "ShootMsg from node 10.0.0.2 ignored: no selection to act on (field CameraKey)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Wmsg shoot(msgfield_t::ShootMsg, msg_type_t::Request);
    if (c.address) shoot.str(msgfield_t::NetworkAddress, c.address);
    if (c.endpoint) shoot.str(msgfield_t::NetworkEndpoint, c.endpoint);
    shoot.str(msgfield_t::CameraSelection, "Single").str(msgfield_t::CameraKey, c.key);
    if (c.damage == InProcess) {
      // The number is arbitrary. The message is to be dropped because a FunctionPtr field is
      // present, before anything could use its value.
      uint64_t address = 0x1234;
      shoot.bytes(msgfield_t::FunctionPtr, &address, sizeof address, 8);
    }
    // CameraDateTimeOffset is a 64-bit field, so the four bytes written here must be caught by the
    // width check. Reading it as eight bytes would run into whatever follows.
    if (c.damage == Int64Short) {
      int32_t offset = -5;
      shoot.bytes(msgfield_t::CameraDateTimeOffset, &offset, sizeof offset, 4);
    }
    // Enable is a bool field, and i32 writes four bytes into it.
    if (c.damage == BoolWide) shoot.i32(msgfield_t::Enable, 1);
    msg_t* m = shoot.done();
    if (c.damage == Truncated) {
      // The last record claims two bytes more than the message holds.
      const msgdata_t* last = nullptr;
      // Fields can only be walked forwards, starting from null, so the last one is found by going
      // through them all. In this case it is the CameraKey, which was added last.
      for (const msgdata_t* d = msg_next_field(m, nullptr); d; d = msg_next_field(m, d)) last = d;
      // The record header is changed in a copy and written back with memcpy. The size in the
      // message header stays as it was, which is what makes the field overrun the message.
      msgdata_t record = msgdata_header(last);
      record.num_bytes += 2;
      std::memcpy(const_cast<msgdata_t*>(last), &record, sizeof record);
    }
    int32_t bytesBefore = c.node->bytes_in;
    int32_t updatesBefore = c.node->update_count;
    // Requests and log are emptied for each case. Several cases expect the same text, such as "its
    // sender fields name", and a line left by an earlier case would let a later one pass.
    processor.requests.clear();
    log.clear();
    EXPECT_EQ(weft_node_receive(c.node, m), c.taken);
    EXPECT_EQ(processor.texts(), c.expect);
    if (c.line) {
      EXPECT_TRUE(log.contains(c.line)) << log.get();
    }
    // Comparing "changed" with taken checks both directions: an accepted message must move the
    // counter, and a refused one must leave it alone.
    EXPECT_EQ(c.node->bytes_in != bytesBefore, c.taken) << "a refused message is not counted";
    EXPECT_EQ(c.node->update_count != updatesBefore, c.taken);
  }
}

// A node is kept alive by its responses. One that names another sender must be refused and must
// not restart the timer either.
TEST_F(WeftTest, CorruptResponsesKeepNoNodeAlive) {
  stringid_t id = id_of("10.0.0.2");
  weftnode_t* node = weft_node_find_or_create(id);
  stringid_release(&id);
  weft_node_connect(node, nullptr, nullptr, this, strview_make("tcp://10.0.0.2:5000"));
  // 29 seconds of silence, then the false response, then 2 more make 31 in total. Had the response
  // counted, only 2 seconds would have passed since the last sign of life and the node would not
  // be unresponsive.
  clock_drive(29, TIMEUNIT_SECONDS);
  Wmsg spoofed(msgfield_t::NetworkPingMsg, msg_type_t::Response);
  spoofed.from("10.0.0.7");
  EXPECT_FALSE(weft_node_receive(node, spoofed.done()));
  clock_drive(2, TIMEUNIT_SECONDS);
  EXPECT_TRUE(weft_node_is_unresponsive(node)) << "a response that is not the node's proves nothing";
  // The refused response must not complete the connection either, so the node is still Pending.
  EXPECT_EQ(node->state, WEFT_NODE_Pending);
}

// Messages from the API are handed over without sender fields and are accepted that way, but the
// check for in-process fields applies to them as well.
TEST_F(WeftTest, ApiRequestsAreCheckedToo) {
  weftnode_t* api = apiNode();

  // What a JSON client sends: the 64-bit offset is built by its field's type.
  json_t doc;
  json_init(&doc);
  ASSERT_TRUE(json_parse(&doc, strview_make(R"({"msg_type":"Request","msg_id":"SyncClocksMsg",)"
                                            R"("CameraDateTimeOffset":-1500})")));
  msgbuilder_t b;
  msgbuilder_init(&b);
  msg_t* request = msg_from_json(&b, json_root_object(&doc));
  ASSERT_NE(request, nullptr);
  // JSON numbers carry no width. The builder has to take it from the field's declared type, since
  // a four-byte value would fail the width check.
  EXPECT_EQ(msgdata_header(msg_find_field(request, msgfield_t::CameraDateTimeOffset, nullptr)).num_bytes, 8u);
  EXPECT_TRUE(weft_node_handle_message(api, request));
  EXPECT_EQ(processor.texts(), Texts{"SetTime offset=-1500"});
  // The request lives in the builder, so the builder is freed only after the message was handled
  // and its field inspected.
  msgbuilder_free(&b);
  json_free(&doc);

  Wmsg smuggled(msgfield_t::SyncClocksMsg, msg_type_t::Request);
  uint64_t address = 0x1234;
  // The offset of 9 is valid by itself. The MemoryPtr beside it must cause the whole message to be
  // dropped, so no SetTime request with offset 9 may appear.
  smuggled.i64(msgfield_t::CameraDateTimeOffset, 9).bytes(msgfield_t::MemoryPtr, &address, 8, 8);
  processor.requests.clear();
  EXPECT_FALSE(weft_node_handle_message(api, smuggled.done()));
  EXPECT_TRUE(processor.texts().empty());
  EXPECT_TRUE(log.contains("SyncClocksMsg for node api dropped: it carries in-process fields"));
  EXPECT_FALSE(weft_node_handle_message(nullptr, smuggled.done()));
}

// ---- the relay rule -------------------------------------------------------------

TEST_F(ActionTest, ActionsRelayToTheNodesThatOwnTheirTargets) {
  weftnode_t* third = connectedNode("10.0.0.4");
  weftcamera_t* thirdCamera = camera("Nikon|Z7|1");
  weft_camera_set_node(third, thirdCamera);
  l1->status = l2->status = WEFT_CAMERA_Ready;
  // The batch numbers differ on purpose: this is what makes shooting all cameras send
  // SetBatchNumMsg ahead of ShootMsg.
  l1->batch_num = 3;
  l2->batch_num = 5;
  struct Case {
    const char* what;
    std::function<void()> action;
    Texts sent;
  };
  const Case cases[] = {
      {"shoot a camera of this node", [&] { weft_cameras_shoot(single(l1)); }, {}},
      {"shoot a camera of another node", [&] { weft_cameras_shoot(single(remote)); }, {"ShootMsg to 10.0.0.2"}},
      {"shoot a camera of a node that is not connected", [&] { weft_cameras_shoot(single(away)); }, {}},
      {"shoot a camera of no node", [&] { weft_cameras_shoot(single(nowhere)); }, {}},
      {"shoot several", [&] { weft_cameras_shoot(multiple({l1, remote})); },
       {"ShootMsg to 10.0.0.2", "ShootMsg to 10.0.0.4"}},
      {"shoot all: batch numbers first", [&] { weft_cameras_shoot(all()); },
       {"SetBatchNumMsg to 10.0.0.2", "SetBatchNumMsg to 10.0.0.4", "ShootMsg to 10.0.0.2", "ShootMsg to 10.0.0.4"}},
      {"connect", [&] { weft_cameras_connect(single(thirdCamera)); }, {"ConnectMsg to 10.0.0.4"}},
      {"liveview", [&] { weft_cameras_enable_liveview(multiple({l1, l2, remote}), true); },
       {"EnableLiveviewMsg to 10.0.0.2", "EnableLiveviewMsg to 10.0.0.4"}},
      {"a focus step outside the six", [&] { weft_cameras_liveview_focus(all(), 9); }, {}},
      {"property slot 12", [&] { weft_cameras_set_property(all(), 12, strview_make("x")); }, {}},
      {"download one of another node", [&] { weft_photos_download(single(remotePhoto)); }, {"DownloadMsg to 10.0.0.2"}},
      {"delete all", [&] { weft_photos_delete(all()); }, {"DeleteMsg to 10.0.0.2", "DeleteMsg to 10.0.0.4"}},
      {"hide sends no command", [&] { weft_photos_hide(all()); }, {}},
      {"format", [&] { weft_format_all(); }, {"FormatAllMsg to 10.0.0.2", "FormatAllMsg to 10.0.0.4"}},
      {"clocks", [&] { weft_sync_clocks(2, TIMEUNIT_SECONDS); },
       {"SyncClocksMsg to 10.0.0.2", "SyncClocksMsg to 10.0.0.4"}},
      {"check clocks", [&] { weft_check_clocks(); }, {"CheckClocksMsg to 10.0.0.2", "CheckClocksMsg to 10.0.0.4"}},
      {"detect", [&] { weft_detect_cameras(); }, {"DetectCamerasMsg to 10.0.0.2", "DetectCamerasMsg to 10.0.0.4"}},
      {"sequence", [&] { weft_set_sequence_number(4); },
       {"SetSequenceNumMsg to 10.0.0.2", "SetSequenceNumMsg to 10.0.0.4"}},
      {"rename a camera of this node", [&] { weft_camera_rename(l1, strview_make("Top")); }, {}},
      {"rename a camera of another node", [&] { weft_camera_rename(remote, strview_make("Top")); },
       {"RenameCameraMsg to 10.0.0.2"}},
      {"rename a photo of another node", [&] { weft_photo_rename(remotePhoto, strview_make("Peer.jpg")); },
       {"RenamePhotoMsg to 10.0.0.2"}},
      {"rename another node", [&] { weft_node_rename(third, strview_make("Row 3")); }, {"RenameNodeMsg to 10.0.0.4"}},
      {"rename this node, not master", [&] { weft_node_rename(weft_local_node(), strview_make("Row 1")); }, {}},
      {"remove a node", [&] { weft_node_remove(third); }, {"RemoveNodeMsg to 10.0.0.2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wire().clear();
    c.action();
    EXPECT_EQ(command_texts(), c.sent);
    for (const Sent& s : wire_commands()) {
      // No local address is set in this test, so the endpoint keeps its initial value "local".
      EXPECT_EQ(field_text(s.msg(), msgfield_t::NetworkEndpoint), "local");
      // The three rename messages travel as events, and every other command in the table is a
      // request.
      msg_type_t type = s.id() == msgfield_t::RenameCameraMsg || s.id() == msgfield_t::RenamePhotoMsg ||
                                s.id() == msgfield_t::RenameNodeMsg
                            ? msg_type_t::Event
                            : msg_type_t::Request;
      EXPECT_EQ(s.type(), type) << s.text();
    }
  }
  // The removal itself takes effect here too, besides being passed on to the remaining node.
  EXPECT_EQ(third->state, WEFT_NODE_Removed);
}

// With the peer as the only connected node, every action in the table sends exactly one command,
// whose fields are then checked.
TEST_F(ActionTest, RelayedCommandsCarryTheirFields) {
  struct Case {
    const char* what;
    std::function<void()> action;
    std::function<void(const msg_t*)> check;
  };
  // Builds a checker for one integer field. The declared type of the field decides which reader is
  // called, and a 32-bit result is widened so that both sizes are compared in the same way. The id
  // and the wanted value are captured by value because the checker outlives this call.
  auto check_int = [](msgfield_t id, int64_t want) {
    return [id, want](const msg_t* m) {
      int64_t wide = 0;
      int32_t narrow = 0;
      bool found = msgfield_type(id) == msgdata_type_t::Int64 ? weft_field_int64(m, id, &wide)
                                                               : weft_field_int32(m, id, &narrow);
      if (msgfield_type(id) != msgdata_type_t::Int64) wide = narrow;
      EXPECT_TRUE(found) << msgfield_name(id).text;
      EXPECT_EQ(wide, want) << msgfield_name(id).text;
    };
  };
  const Case cases[] = {
      {"liveview", [&] { weft_cameras_enable_liveview(multiple({remote, l1}), true); },
       [](const msg_t* m) {
         // The whole selection is sent in its own order, including l1, which belongs to this node.
         // It is up to the receiver to pick out its cameras.
         EXPECT_EQ(field_list(m, msgfield_t::CameraKeys), (std::vector<std::string>{"Nikon|Z6|9", "Canon|EOS R5|0001"}));
         bool on = false;
         // Both parts are needed: the field must be present and it must be true.
         EXPECT_TRUE(weft_field_bool(m, msgfield_t::Enable, &on) && on);
       }},
      {"focus", [&] { weft_cameras_liveview_focus(single(remote), WEFT_FOCUS_Far3); },
       [](const msg_t* m) { EXPECT_EQ(field_text(m, msgfield_t::CameraLiveviewFocus), "Far3"); }},
      {"frame rates", [&] { weft_cameras_set_liveview_fps(single(remote), -1, 25); },
       [&](const msg_t* m) {
         // The two rates are separate fields, and -1 must arrive as it was given, neither clamped
         // nor left out.
         check_int(msgfield_t::CameraLiveviewFPS, -1)(m);
         check_int(msgfield_t::CameraLiveviewVideoFPS, 25)(m);
       }},
      {"position", [&] { weft_cameras_liveview_position(single(remote), 4, 8); },
       [&](const msg_t* m) {
         check_int(msgfield_t::CameraLiveviewPositionX, 4)(m);
         check_int(msgfield_t::CameraLiveviewPositionY, 8)(m);
       }},
      {"property", [&] { weft_cameras_set_property(single(remote), WEFT_PROPERTY_DriveMode, strview_make("Single")); },
       [](const msg_t* m) {
         EXPECT_EQ(field_text(m, msgfield_t::CameraPropertyType), "DriveMode");
         EXPECT_EQ(field_text(m, msgfield_t::CameraPropertyValue), "Single");
       }},
      {"shutter button", [&] { weft_relay_shutter_button(single(remote), WEFT_SHUTTER_Full); },
       [](const msg_t* m) { EXPECT_EQ(field_text(m, msgfield_t::CameraShutterButton), "Full"); }},
      {"clocks in milliseconds", [&] { weft_sync_clocks(-90, TIMEUNIT_SECONDS); },
       check_int(msgfield_t::CameraDateTimeOffset, -90000)},
      {"batch", [&] { weft_set_batch_number(12); }, check_int(msgfield_t::WeftBatchNum, 12)},
      {"camera rename", [&] { weft_camera_rename(remote, strview_make("Top")); },
       [](const msg_t* m) {
         // A rename names its camera through the same selection and key fields that the other
         // camera commands use, so a receiver reads it with the same code.
         EXPECT_EQ(field_text(m, msgfield_t::CameraSelection), "Single");
         EXPECT_EQ(field_text(m, msgfield_t::CameraKey), "Nikon|Z6|9");
         EXPECT_EQ(field_text(m, msgfield_t::CameraName), "Top");
       }},
      {"photo rename", [&] { weft_photo_rename(remotePhoto, strview_make("Peer.jpg")); },
       [](const msg_t* m) {
         EXPECT_EQ(field_text(m, msgfield_t::PhotoKey), "photo-peer");
         EXPECT_EQ(field_text(m, msgfield_t::PhotoComputedName), "Peer.jpg");
       }},
      {"node rename", [&] { weft_node_rename(peer, strview_make("Row 2")); },
       [](const msg_t* m) {
         EXPECT_EQ(field_text(m, msgfield_t::NodeKey), "10.0.0.2");
         EXPECT_EQ(field_text(m, msgfield_t::NodeName), "Row 2");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wire().clear();
    c.action();
    std::vector<Sent> sent = wire_commands();
    // This stops the test before sent[0] is read from an empty list.
    ASSERT_EQ(sent.size(), 1u);
    c.check(sent[0].msg());
  }
}

// Covers the two conditions that stop a relay: a message is being handled at the moment, or there
// is no remote node record.
TEST_F(ActionTest, NothingIsRelayedWhileHandlingOrWithoutRemoteNodes) {
  EXPECT_TRUE(weft_relay_allowed());
  // The flag is set by hand to act as if a received message were being run. Without this rule,
  // nodes would send each other's commands back and forth.
  weft_layer()->handling = true;
  EXPECT_FALSE(weft_relay_allowed());
  weft_cameras_shoot(all());
  weft_set_sequence_number(3);
  weft_camera_rename(remote, strview_make("Top"));
  weft_layer()->handling = false;
  EXPECT_TRUE(wire().empty());
  // One request covers all cameras of this node, so the count is 1 and not one for each camera.
  EXPECT_EQ(processor.count(CAMERA_REQUEST_TakePhoto), 1) << "the local part runs all the same";

  // Starts again without the fixture's nodes, so the handling flag is no longer the reason why
  // relaying is off.
  restart();
  EXPECT_EQ(weft_remote_node_count(), 0);
  EXPECT_FALSE(weft_relay_allowed());
  stringid_t id = id_of("10.0.0.9");
  weft_node_find_or_create(id);  // Disconnected, but a record
  stringid_release(&id);
  EXPECT_EQ(weft_remote_node_count(), 1);
  EXPECT_TRUE(weft_relay_allowed()) << "counted at once, not at the next tick";
}

// A command from the API is run and relayed, as if it had been given on this node. The same
// command from a network node is run only.
TEST_F(ActionTest, ApiCommandsRunHereAndGoOnToTheOwners) {
  weftnode_t* api = apiNode();
  l1->status = l2->status = WEFT_CAMERA_Ready;
  l1->batch_num = 3;
  l2->batch_num = 5;

  // This local name hides the rig's all() helper for the rest of the test.
  Wmsg all(msgfield_t::ShootMsg, msg_type_t::Request);
  all.str(msgfield_t::CameraSelection, "All");
  EXPECT_TRUE(weft_node_handle_message(api, all.done()));
  // The batch numbers 3 and 5 are brought to the higher one, 5, before the shot. The relayed
  // commands below keep the same order.
  EXPECT_EQ(processor.texts(), (Texts{"SetBatchNum batch=5", "TakePhoto all bulb=0 by=ui"}));
  EXPECT_EQ(command_texts(), (Texts{"SetBatchNumMsg to 10.0.0.2", "ShootMsg to 10.0.0.2"}));
  // The flag must be cleared once the message is done, or this node would not relay its later
  // actions.
  EXPECT_FALSE(weft_layer()->handling);

  // The same shot from a network node is only executed.
  processor.requests.clear();
  wire().clear();
  // The batch numbers differ again, and still no SetBatchNum is expected from the relayed shot:
  // the node that started it sends the batch number as a command of its own.
  l1->batch_num = 3;
  Wmsg relayed(msgfield_t::ShootMsg, msg_type_t::Request);
  relayed.from("10.0.0.2").str(msgfield_t::CameraSelection, "All");
  EXPECT_TRUE(weft_node_receive(peer, relayed.done()));
  EXPECT_EQ(processor.texts(), Texts{"TakePhoto all bulb=0 by=ui"});
  EXPECT_TRUE(wire_commands().empty());

  // Delete from the API of a photo another node holds: this node's copy of
  // its file goes, and the holder is asked to delete it.
  std::string own, copy;
  photoFiles(&own, &copy);
  processor.requests.clear();
  Wmsg remove(msgfield_t::DeleteMsg, msg_type_t::Request);
  remove.str(msgfield_t::PhotoSelection, "Single").str(msgfield_t::PhotoKey, "photo-peer");
  EXPECT_TRUE(weft_node_handle_message(api, remove.done()));
  EXPECT_FALSE(std::filesystem::exists(copy));
  // Deleting the local copy is plain file work, so no request goes to a camera.
  EXPECT_TRUE(processor.texts().empty());
  EXPECT_EQ(command_texts(), Texts{"DeleteMsg to 10.0.0.2"});
  EXPECT_EQ(field_text(wire_commands()[0].msg(), msgfield_t::PhotoKey), "photo-peer");
}

// The API node with a send callback acts as the event sink: it receives reports from network
// nodes, but neither requests nor messages that came from itself.
TEST_F(ActionTest, ReportsFromTheNetworkReachTheEventSinkAsTheyCame) {
  weftnode_t* api = apiNode(wire_send);
  wire().clear();

  Wmsg report(msgfield_t::CameraUpdatedMsg);
  report.from("10.0.0.2").str(msgfield_t::CameraSelection, "Single").str(msgfield_t::CameraKey, "Nikon|Z6|9");
  msg_t* m = report.done();
  // The reference number is set to a recognisable value after building, to show that the forwarded
  // message keeps it.
  m->ref_num = 41;
  EXPECT_TRUE(weft_node_receive(peer, m));
  ASSERT_EQ(wire_texts(), Texts{"CameraUpdatedMsg to api"});
  EXPECT_EQ(wire()[0].ref(), 41u);
  // The bytes must be identical, so the report is passed on as received, with the peer's sender
  // fields, and not built anew with this node's own.
  EXPECT_EQ(wire()[0].bytes, copy_of(m));

  wire().clear();
  // The camera is the peer's: the API's report of it is refused, and
  // nothing of the API's own is published back to it.
  EXPECT_FALSE(weft_node_handle_message(api, m));
  Wmsg request(msgfield_t::DetectCamerasMsg, msg_type_t::Request);
  EXPECT_TRUE(weft_node_receive(peer, request.from("10.0.0.2").done()));
  EXPECT_TRUE(wire().empty()) << "the API's own messages and requests are not published";

  // The API closed: its record has no send callback any more.
  api->send = nullptr;
  EXPECT_TRUE(weft_node_receive(peer, m));
}

// For a master, applying the options and renaming itself both send the options to the peers. On a
// node that is not master, the same rename sends no command.
TEST_F(ActionTest, MasterSharesItsOptionsWhenRenamedOrApplied) {
  weft_options()->is_master = true;
  weft_apply_options();
  ASSERT_EQ(wire_texts(), (Texts{"NodeUpdatedMsg to 10.0.0.2", "SetOptionsMsg to 10.0.0.2"}))
      << "the node report first: it tells the other nodes who the master is";
  int32_t limit = 0;
  // The options message must carry real values; 10 is the limit in force here, as the test leaves
  // it unchanged.
  EXPECT_TRUE(weft_field_int32(wire()[1].msg(), msgfield_t::WeftLiveviewDatalimit, &limit));
  EXPECT_EQ(limit, 10);
  wire().clear();
  weft_node_rename(weft_local_node(), strview_make("Master"));
  EXPECT_EQ(command_texts(), Texts{"SetOptionsMsg to 10.0.0.2"});
}

// The photo's node holds the record that counts, so a name computed here must be sent there and
// not just kept.
TEST_F(ActionTest, RecomputedNamesOfOtherNodesPhotosGoToTheirHolder) {
  // [C] becomes the camera name and [S3] the sequence number with three digits, so "Peer" and 7
  // give "Peer_007". Name and number are set before the recompute because it reads them.
  string_assign_cstr(&weft_options()->filename_expression, "[C]_[S3]");
  string_assign_cstr(&remote->name, "Peer");
  remotePhoto->sequence_num = 7;
  weft_photo_recompute_name(remotePhoto);
  ASSERT_EQ(wire_texts(), Texts{"RenamePhotoMsg to 10.0.0.2"});
  EXPECT_EQ(field_text(wire()[0].msg(), msgfield_t::PhotoComputedName), "Peer_007");
}

// The pending mark is set only together with a request that was really sent. A node without a
// connection would otherwise wait for an answer that cannot come.
TEST_F(ActionTest, SynchroniseRequestAsksForTheNodesOwnRecords) {
  weft_node_request_synchronise(gone);
  EXPECT_FALSE(gone->sync_pending) << "no connection, nothing asked";
  weft_node_request_synchronise(peer);
  ASSERT_EQ(wire_texts(), Texts{"SynchroniseMsg to 10.0.0.2"});
  EXPECT_EQ(wire()[0].type(), msg_type_t::Request);
  bool local = false;
  // NodeSyncLocal must be present and true: it limits the answer to the node's own records.
  EXPECT_TRUE(weft_field_bool(wire()[0].msg(), msgfield_t::NodeSyncLocal, &local) && local);
  EXPECT_TRUE(peer->sync_pending);
}
