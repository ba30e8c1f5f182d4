// Command messages received from another node: each reaches the right local
// step, malformed ones are ignored with a trace line naming the field, and
// nothing received from a network node is sent on.

#include <filesystem>
#include <fstream>
#include <functional>

#include "vekt/weft/weftaction.h"
#include "vekt/weft/weftcommand.h"
#include "vekt/weft/weftmsg.h"
#include "weft_rig.h"

using namespace weft_test;

namespace {

// Identity texts of rig cameras: the first two are this node's, with device keys 1 and 2, and the
// third belongs to another node. Messages name cameras by this text, while the local requests use
// the device key.
constexpr const char* kLeft = "Canon|EOS R5|0001";
constexpr const char* kRight = "Canon|EOS R6|0002";
constexpr const char* kRemote = "Nikon|Z6|9";

// Feeds in messages as if a connected node had sent them and collects what they cause. It builds
// on the action rig because commands end in the same camera requests as local actions.
class CommandTest : public ActionTest {
 protected:
  void SetUp() override {
    ActionTest::SetUp();
    // Ignored commands are reported at trace level, so without this the checks for their reasons
    // would find nothing.
    log_enable(LOG_LEVEL_TRACE, LOG_CAT_NETWORK, true);
    string_assign_cstr(&weft_options()->photo_path, tempFolder().c_str());
  }

  // The camera requests a message from `from` made, after checking that it
  // was taken and that nothing went on to any node.
  Texts receive(msg_t* message, weftnode_t* from = nullptr) {
    // All three records are emptied so that what is returned, and what a test then reads from log,
    // belongs to this message alone.
    processor.requests.clear();
    wire().clear();
    log.clear();
    // True means the message was taken, not that it was carried out: the malformed ones in the
    // table give true as well.
    EXPECT_TRUE(weft_node_receive(from ? from : peer, message));
    EXPECT_EQ(wire_texts(), Texts{}) << "a command from a network node is executed, never sent on";
    return processor.texts();
  }
};

using Fill = std::function<void(Wmsg&)>;

// Builds a step that writes a camera selection into a message. Multiple puts its keys in the
// CameraKeys list, even a lone one, while another kind with exactly one key writes CameraKey. An
// odd kind such as Some still gets its key, so the kind is the sole reason for the command to be
// ignored.
Fill cameras(const char* kind, std::vector<const char*> keys = {}) {
  // Captured by value, as the step runs after this call has returned.
  return [kind, keys](Wmsg& m) {
    m.str(msgfield_t::CameraSelection, kind);
    if (keys.size() == 1 && std::string(kind) != "Multiple") m.str(msgfield_t::CameraKey, keys[0]);
    if (std::string(kind) == "Multiple") m.list(msgfield_t::CameraKeys, keys);
  };
}

// Follows the same rule as cameras for one key or a list, with the photo fields.
Fill photos(const char* kind, std::vector<const char*> keys = {}) {
  return [kind, keys](Wmsg& m) {
    m.str(msgfield_t::PhotoSelection, kind);
    if (keys.size() == 1 && std::string(kind) != "Multiple") m.str(msgfield_t::PhotoKey, keys[0]);
    if (std::string(kind) == "Multiple") m.list(msgfield_t::PhotoKeys, keys);
  };
}

// Can be nested for more than two fields, as the position case does with x and y.
Fill both(Fill a, Fill b) {
  return [a, b](Wmsg& m) {
    a(m);
    b(m);
  };
}

// Serves commands that need no field as well as cases where a required field is missing.
Fill nothing() {
  return [](Wmsg&) {};
}

// A command can make no request without being ignored, such as a shot of another node's camera;
// then expect is empty and trace is null.
struct Case {
  const char* what;
  msgfield_t id;
  msg_type_t type;
  Fill fill;
  Texts expect;
  const char* trace;  // the trace line's reason when the command is ignored, else null
};

}  // namespace

TEST_F(CommandTest, EveryCommandReachesTheRightLocalStep) {
  auto on = [](bool v) { return [v](Wmsg& m) { m.b(msgfield_t::Enable, v); }; };
  // Keeps the pointer and not the text, so the string must live until the message has been filled;
  // the table passes literals.
  auto text = [](msgfield_t id, const char* v) { return [id, v](Wmsg& m) { m.str(id, v); }; };
  auto number = [](msgfield_t id, int32_t v) { return [id, v](Wmsg& m) { m.i32(id, v); }; };
  const msg_type_t R = msg_type_t::Request, E = msg_type_t::Event;
  // An unknown key in a Single selection gets the command ignored, whereas in a Multiple one it is
  // skipped and keys 1 and 2 still shoot. A missing rate is passed on as -1, so a video rate of 25
  // alone gives fps=-1/25. Camera names are cleaned, turning Studio/../A into StudioA. A photo
  // name that leaves the folder is refused by the rename itself, so its trace is null.
  const Case cases[] = {
      {"connect all", msgfield_t::ConnectMsg, R, cameras("All"), {"Connect all"}, nullptr},
      {"connect: an event is no command", msgfield_t::ConnectMsg, E, cameras("All"), {}, "not a Request"},
      {"disconnect one", msgfield_t::DisconnectMsg, R, cameras("Single", {kRight}), {"Disconnect key=2"}, nullptr},
      {"shoot several: only this node's cameras", msgfield_t::ShootMsg, R,
       cameras("Multiple", {kLeft, kRemote, "Sony|A1|unknown", kRight}),
       {"TakePhoto key=1 bulb=0 by=ui", "TakePhoto key=2 bulb=0 by=ui"},
       nullptr},
      {"shoot a camera of another node", msgfield_t::ShootMsg, R, cameras("Single", {kRemote}), {}, nullptr},
      {"shoot an unknown camera", msgfield_t::ShootMsg, R, cameras("Single", {"Sony|A1|unknown"}), {},
       "field CameraKey"},
      {"selection kind in lower case", msgfield_t::AutofocusMsg, R, cameras("single", {kLeft}), {"Autofocus key=1"},
       nullptr},
      {"selection kind Some", msgfield_t::AutofocusMsg, R, cameras("Some", {kLeft}), {}, "field CameraSelection"},
      {"selection None", msgfield_t::AutofocusMsg, R, cameras("None"), {}, "field CameraSelection"},
      {"no selection", msgfield_t::IdentifyMsg, R, nothing(), {}, "field CameraSelection"},
      {"multiple without its keys", msgfield_t::IdentifyMsg, R, text(msgfield_t::CameraSelection, "Multiple"), {},
       "field CameraKeys"},
      {"identify", msgfield_t::IdentifyMsg, R, cameras("Single", {kLeft}), {"TakePhoto key=1 bulb=0 by=ui"}, nullptr},

      {"focus step by name", msgfield_t::LiveviewFocusMsg, R,
       both(cameras("All"), text(msgfield_t::CameraLiveviewFocus, "far2")), {"LiveviewFocus all step=-2"}, nullptr},
      {"focus step outside the six", msgfield_t::LiveviewFocusMsg, R,
       both(cameras("All"), text(msgfield_t::CameraLiveviewFocus, "Near4")), {}, "CameraLiveviewFocus names nothing"},
      {"focus step missing", msgfield_t::LiveviewFocusMsg, R, cameras("All"), {}, "field CameraLiveviewFocus"},
      {"position", msgfield_t::LiveviewPositionMsg, R,
       both(cameras("Single", {kLeft}),
            both(number(msgfield_t::CameraLiveviewPositionX, 10), number(msgfield_t::CameraLiveviewPositionY, 20))),
       {"LiveviewPosition key=1 xy=10,20"},
       nullptr},
      {"position without y", msgfield_t::LiveviewPositionMsg, R,
       both(cameras("Single", {kLeft}), number(msgfield_t::CameraLiveviewPositionX, 10)), {},
       "field CameraLiveviewPositionY"},
      {"video rate only", msgfield_t::LiveviewFPSMsg, R,
       both(cameras("Single", {kLeft}), number(msgfield_t::CameraLiveviewVideoFPS, 25)), {"LiveviewFPS key=1 fps=-1/25"},
       nullptr},
      {"neither rate", msgfield_t::LiveviewFPSMsg, R, cameras("Single", {kLeft}), {}, "neither CameraLiveviewFPS"},

      {"liveview on", msgfield_t::EnableLiveviewMsg, R, both(cameras("Single", {kLeft}), on(true)),
       {"EnableLiveview key=1 on"}, nullptr},
      {"Enable missing", msgfield_t::EnableLiveviewMsg, R, cameras("Single", {kLeft}), {}, "field Enable"},
      {"video switches video, not liveview", msgfield_t::EnableVideoMsg, R, both(cameras("Single", {kRight}), on(true)),
       {"EnableVideo key=2 on"}, nullptr},
      {"zoom", msgfield_t::EnableLiveviewZoomMsg, R, both(cameras("All"), on(false)), {"LiveviewZoom all off"}, nullptr},
      {"depth of field", msgfield_t::EnableLiveviewDOFMsg, R, both(cameras("All"), on(true)), {"EnableDof all on"},
       nullptr},
      {"recording", msgfield_t::EnableLiveviewRecordMsg, R, both(cameras("Single", {kRight}), on(true)),
       {"LiveviewRecord key=2 on"}, nullptr},
      {"property by its name in any case", msgfield_t::SetPropertyMsg, R,
       both(cameras("Single", {kLeft}), both(text(msgfield_t::CameraPropertyType, "focusmode"),
                                             text(msgfield_t::CameraPropertyValue, "AI Servo"))),
       {"SetProperty key=1 property=8 value=AI Servo"},
       nullptr},
      {"unknown property", msgfield_t::SetPropertyMsg, R,
       both(cameras("All"), both(text(msgfield_t::CameraPropertyType, "Zoom"), text(msgfield_t::CameraPropertyValue, "2"))),
       {}, "CameraPropertyType names nothing"},
      {"property without a value", msgfield_t::SetPropertyMsg, R,
       both(cameras("All"), text(msgfield_t::CameraPropertyType, "ISO")), {}, "field CameraPropertyValue"},
      {"shutter button half", msgfield_t::SetShutterButtonMsg, R,
       both(cameras("Single", {kRight}), text(msgfield_t::CameraShutterButton, "half")),
       {"SetShutterButton key=2 button=1"}, nullptr},
      {"shutter button quarter", msgfield_t::SetShutterButtonMsg, R,
       both(cameras("Single", {kRight}), text(msgfield_t::CameraShutterButton, "Quarter")), {},
       "CameraShutterButton names nothing"},

      {"download one", msgfield_t::DownloadMsg, R, photos("Single", {"photo-left"}), {"Download photo=0"}, nullptr},
      {"download all", msgfield_t::DownloadMsg, R, photos("All"), {"DownloadAll"}, nullptr},
      {"reshoot is taken as an event too", msgfield_t::ReshootMsg, E, photos("Single", {"photo-right"}),
       {"Reshoot key=2 photo=1 bulb=0 by=ui"}, nullptr},
      {"delete several", msgfield_t::DeleteMsg, R, photos("Multiple", {"photo-left", "photo-peer", "photo-right"}),
       {"Delete photo=0", "Delete photo=1"}, nullptr},
      {"delete an unknown photo", msgfield_t::DeleteMsg, R, photos("Single", {"photo-nowhere"}), {}, "field PhotoKey"},

      {"format", msgfield_t::FormatAllMsg, R, nothing(), {"Format"}, nullptr},
      {"format as an event", msgfield_t::FormatAllMsg, E, nothing(), {}, "not a Request"},
      {"clocks", msgfield_t::SyncClocksMsg, R, [](Wmsg& m) { m.i64(msgfield_t::CameraDateTimeOffset, -90000); },
       {"SetTime offset=-90000"}, nullptr},
      {"clocks without an offset", msgfield_t::SyncClocksMsg, R, nothing(), {}, "field CameraDateTimeOffset"},
      {"check clocks", msgfield_t::CheckClocksMsg, R, nothing(), {"QueryTime"}, nullptr},
      {"detect", msgfield_t::DetectCamerasMsg, R, nothing(), {"DetectCameras"}, nullptr},
      {"sequence number", msgfield_t::SetSequenceNumMsg, R, number(msgfield_t::WeftSequenceNum, 7),
       {"SetSequenceNum seq=7"}, nullptr},
      {"sequence number missing", msgfield_t::SetSequenceNumMsg, R, nothing(), {}, "field WeftSequenceNum"},
      {"batch number", msgfield_t::SetBatchNumMsg, R, number(msgfield_t::WeftBatchNum, 3), {"SetBatchNum batch=3"},
       nullptr},
      {"batch numbers brought together", msgfield_t::SyncBatchNumMsg, R, nothing(), {"SetBatchNum batch=6"}, nullptr},

      {"rename a camera of this node, name cleaned", msgfield_t::RenameCameraMsg, E,
       both(cameras("Single", {kLeft}), text(msgfield_t::CameraName, "Studio/../A")),
       {"SetName key=1 name=StudioA serial=0001"}, nullptr},
      {"rename only by a Single selection", msgfield_t::RenameCameraMsg, E,
       both(cameras("All"), text(msgfield_t::CameraName, "X")), {}, "CameraSelection is not Single"},
      {"rename a camera of a third node", msgfield_t::RenameCameraMsg, E,
       both(cameras("Single", {"Nikon|Z6|8"}), text(msgfield_t::CameraName, "X")), {}, "not this node's"},
      {"rename a photo", msgfield_t::RenamePhotoMsg, E,
       both(photos("Single", {"photo-left"}), text(msgfield_t::PhotoComputedName, "Best.jpg")),
       {"Rename photo=0 to=Best.jpg"}, nullptr},
      {"rename a photo out of the photo folder", msgfield_t::RenamePhotoMsg, E,
       both(photos("Single", {"photo-right"}), text(msgfield_t::PhotoComputedName, "../../x.jpg")), {}, nullptr},
  };
  // Bringing batch numbers together looks at Ready cameras, so both must take part for the
  // SyncBatchNum case.
  l1->status = l2->status = WEFT_CAMERA_Ready;
  // SyncBatchNum must pick the higher number, 6. The SetBatchNum of 3 that runs before it goes out
  // as a request and leaves these two fields as they are.
  l1->batch_num = 6;
  l2->batch_num = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Wmsg message(c.id, c.type);
    message.from("10.0.0.2");
    c.fill(message);
    EXPECT_EQ(receive(message.done()), c.expect);
    // An ignored command must leave a line with the message name, the sender and the reason.
    // Otherwise no such line may appear, even if the command made no request.
    if (c.trace)
      EXPECT_TRUE(log.contains(std::string(msgfield_name(c.id).text) + " from node 10.0.0.2 ignored: ") &&
                  log.contains(c.trace))
          << log.get();
    else
      EXPECT_FALSE(log.contains("ignored:")) << log.get();
  }
  // The message without its field came after the one with 7 and must not have reset the number.
  EXPECT_EQ(weft_layer()->sequence_num, 7);
  EXPECT_EQ(text_of(l1->name), "StudioA");
  EXPECT_EQ(text_of(away->name), "") << "a third node's camera is that node's to rename";
  EXPECT_EQ(text_of(p1->computed_name), "Best.jpg");
  EXPECT_EQ(text_of(p2->computed_name), "ORB_0001.jpg");
  // receive empties the log before each message, so this finds the line of the last table case. A
  // case added after that one would wipe the line and fail this check.
  EXPECT_TRUE(log.contains("Photo rename refused, the name leaves the photo folder: ../../x.jpg"));
  EXPECT_EQ(weft_camera_count(), 5) << "commands make no records for keys they do not know";
  EXPECT_EQ(weft_photo_count(), 4);
}

// With the same 3 and 5, a local shot of all cameras posts SetBatchNum first. When the shot comes
// from another node, it must go out alone.
TEST_F(CommandTest, ShootFromANetworkNodeDoesNotBringBatchNumbersTogether) {
  l1->status = l2->status = WEFT_CAMERA_Ready;
  l1->batch_num = 3;
  l2->batch_num = 5;
  Wmsg shoot(msgfield_t::ShootMsg, msg_type_t::Request);
  shoot.from("10.0.0.2");
  cameras("All")(shoot);
  EXPECT_EQ(receive(shoot.done()), Texts{"TakePhoto all bulb=0 by=ui"});
}

// Delete, format and node removal must each leave a log line naming the node that asked, besides
// having their effect.
TEST_F(CommandTest, DestructiveCommandsAreLoggedWithTheirSender) {
  std::string own, copy;
  photoFiles(&own, &copy);

  Wmsg remove(msgfield_t::DeleteMsg, msg_type_t::Request);
  remove.from("10.0.0.2");
  photos("All")(remove);
  // Requests go out for this node's two photos alone, although the selection is All; files of
  // other photos show in the disk checks below.
  EXPECT_EQ(receive(remove.done()), (Texts{"Delete photo=0", "Delete photo=1"}));
  EXPECT_TRUE(log.contains("Delete of all photos requested by node: 10.0.0.2"));
  EXPECT_FALSE(std::filesystem::exists(own));
  EXPECT_FALSE(std::filesystem::exists(copy)) << "every photo's file on this disk goes, as the user's delete does";

  Wmsg format(msgfield_t::FormatAllMsg, msg_type_t::Request);
  format.from("10.0.0.2");
  EXPECT_EQ(receive(format.done()), Texts{"Format"});
  EXPECT_TRUE(log.contains("Format of all cards requested by node: 10.0.0.2"));

  // A removal is the master's to ask.
  peer->is_master = true;
  weft_node_declare_master(peer, true);
  // Asserted first, because the removal below is expected to work on the ground that its sender is
  // the master.
  ASSERT_EQ(weft_master_node(), peer);
  // Neither the sender nor this node, so its own state shows whether the removal reached the right
  // record.
  weftnode_t* third = connectedNode("10.0.0.4");
  Wmsg drop(msgfield_t::RemoveNodeMsg, msg_type_t::Request);
  drop.from("10.0.0.2").str(msgfield_t::NodeKey, "10.0.0.4").str(msgfield_t::NodeEndpoint, "tcp://10.0.0.4:5000");
  receive(drop.done());
  EXPECT_TRUE(log.contains("Removal of node 10.0.0.4 requested by node: 10.0.0.2"));
  EXPECT_EQ(third->state, WEFT_NODE_Removed);

  // Never this node, in any form another node may name it.
  weft_set_local_address(strview_make("10.0.0.1"), strview_make("tcp://10.0.0.1:5000"));
  for (const char* key : {"10.0.0.1", "local"}) {
    SCOPED_TRACE(key);
    Wmsg self(msgfield_t::RemoveNodeMsg, msg_type_t::Request);
    self.from("10.0.0.2").str(msgfield_t::NodeKey, key);
    receive(self.done());
    EXPECT_EQ(weft_local_node()->state, WEFT_NODE_Ready);
    EXPECT_TRUE(log.contains("NodeKey names nothing known")) << log.get();
  }
}

// A rename message takes effect when its key is this node's own address. The name is cleaned on
// the way, so Row/2 becomes Row2, and the cameras then get it through SetOptions.
TEST_F(CommandTest, RenameNodeReachesThisNodeOnlyByItsAddress) {
  // Set before the message arrives, since the key is matched against this address.
  weft_set_local_address(strview_make("10.0.0.1"), strview_make("tcp://10.0.0.1:5000"));
  Wmsg rename(msgfield_t::RenameNodeMsg);
  rename.from("10.0.0.2").str(msgfield_t::NodeKey, "10.0.0.1").str(msgfield_t::NodeName, "Row/2");
  receive(rename.done());
  EXPECT_EQ(text_of(weft_local_node()->name), "Row2");
  EXPECT_EQ(processor.count(CAMERA_REQUEST_SetOptions), 1) << "the cameras name their photos after it";

  // Another node's record: that node renames itself, nobody else.
  Wmsg other(msgfield_t::RenameNodeMsg);
  other.from("10.0.0.2").str(msgfield_t::NodeKey, "10.0.0.3").str(msgfield_t::NodeName, "Elsewhere");
  // A rename wrongly applied to this node would show here as a SetOptions request.
  EXPECT_EQ(receive(other.done()), Texts{});
  EXPECT_EQ(text_of(gone->name), "");

  Wmsg nameless(msgfield_t::RenameNodeMsg);
  nameless.from("10.0.0.2").str(msgfield_t::NodeKey, "10.0.0.1");
  receive(nameless.done());
  // The key is valid here, so the missing name is the one reason left for ignoring the message.
  EXPECT_TRUE(log.contains("field NodeName missing or not string"));
}
