#pragma once
// One Canon EOS camera reached through the camera SDK. The Canon driver makes
// one per camera at detection and hands it to the camera processor, which
// owns it and calls its camera operations. Every operation becomes an event
// of the device's state machine (eosstatemachine.h), its arguments carried in
// an event record; the actions (eosactions.cpp) do the SDK work.
//
// The SDK reports new files, property changes and camera errors through three
// handlers. They only read the item information and post a message to the
// device's own location; property changes and transfer offers run when the
// thread's queue is processed (receive), every other event from the next
// update, so no action ever runs inside an SDK handler. A file the camera
// offers lives as eosoffer.h says; its bytes are saved on the driver's
// photo saver while the thread goes on, and the end is taken up (the camera
// told, the download answered) when the saver reports it. Nothing here
// waits for the disk: a download whose save is under way, or that waits
// for room to keep its bytes, is answered when it ends.
//
// A request that needs the camera's answer (a shot, an autofocus) is kept as
// the pending request until the answer comes; only one can be pending. A
// liveview switched on is answered by its first frame, or fails when none
// arrives within EOS_LIVEVIEW_FIRST_FRAME_MS. Whatever ends the session
// (disconnect, removal, deletion) answers what is still waiting, with
// failure. Camera thread only.

#include <cstdint>

#include "platform/edsdk/edsdk_types.h"
#include "vekt/camera/cameramodel.h"
#include "vekt/camera/eos/eosevent.h"
#include "vekt/camera/eos/eossettings.h"
#include "vekt/camera/eos/eosstatemachine.h"
#include "vekt/core/time.h"
#include "vekt/core/vector.h"
#include "vekt/msg/messageprocessor.h"

namespace vekt {

class EosPhoto;

// Kinds of the messages the SDK handlers post to a device (int field 0).
enum eos_post_kind_t : int32_t {
  EOS_POST_Event = 0,     // object or state event: field 1 the machine event
  EOS_POST_Property = 1,  // property event
};
enum : int32_t {
  EOS_POST_FIELD_Kind = 0,
  EOS_POST_FIELD_Event = 1,
  EOS_POST_FIELD_Record = 2,  // a whole eosevent_t
};

// How long an autofocus waits for the camera before it is ended.
constexpr uint32_t EOS_FOCUS_WAIT_MS = 5000;
// How long a liveview switched on may go without its first frame.
constexpr uint32_t EOS_LIVEVIEW_FIRST_FRAME_MS = 10000;
// The liveview frame buffer of every device.
constexpr uint64_t EOS_LIVEVIEW_BUFFER_BYTES = 8u << 20;
// Photos are copied from the camera in parts of at most this size.
constexpr uint64_t EOS_DOWNLOAD_CHUNK_BYTES = 1u << 20;
// The largest file the download buffer grows for: the camera layer's cap.
constexpr uint64_t EOS_DOWNLOAD_MAX_BYTES = CAMERA_DOWNLOAD_MAX_BYTES;
// How long a transfer offer stays open once its bytes wait in memory after
// a failed save; it is then cancelled (the bytes stay for a later
// download). An offer whose file is on the camera alone is not ended by
// time (eosoffer.h).
constexpr uint32_t EOS_TRANSFER_OFFER_MS = 5 * 60 * 1000;

// A download asked for and not answered yet: its photo's save is under
// way, or its bytes wait for room to be kept. A null request is a download
// without reply, reported as the processor reports downloads.
struct eosdownload_t {
  EosPhoto* photo = nullptr;
  CameraRequest* request = nullptr;
};

// An event posted by a handler and not yet run.
struct eospending_t {
  int32_t event = EVENT_None;
  bool hasRecord = false;
  eosevent_t record{};
};
inline bool vector_push_eospending(vector_t<eospending_t>* v, const eospending_t& e) { return detail::vector_push(v, e); }

// Points a copied record's data back at its own value, since a pointer copied
// with the record would still name the original. Only values held in the
// record travel; a record that names outside data loses it.
void eosevent_repoint(eosevent_t* record);

class EosDevice : public CameraDevice, public MessageProcessor, public EosActions {
 public:
  // Takes over the camera reference (given back by the destructor), reads
  // the device information and, in a short session, the product name and
  // serial number; registers in the calling thread's queue.
  EosDevice(CameraDriver* driver, eds_ref_t camera);
  ~EosDevice() override;

  // Camera operations. A bulb time that is negative, not a number or above
  // CAMERA_BULB_MAX_SECONDS is refused with an "ERROR: " status.
  // takePhoto sends only the command that fires (the shutter button pressed
  // fully, or the take-picture command, locked in on a type-1 body);
  // finishShot lets the button go and unlocks, and a release that fails
  // fails the shot, as it does when both go at once. Each cycle finishes a
  // shot still held.
#include "vekt/camera/cameraoperations.inc"
  void setShutterButton(CameraRequest* request, int32_t state) override;

  // Messages the handlers posted.
  void receive(Message message) override;

  // The state machine.
  bool runAction(int32_t event, eosevent_t* record);
  bool runEvent(int32_t event);

  // The actions (eosactions.cpp).
  bool openSession(eosevent_t* record) override;
  bool closeSession(eosevent_t* record) override;
  bool sendCommand(eosevent_t* record) override;
  bool setPropertyData(eosevent_t* record) override;
  bool downloadPhoto(eosevent_t* record) override;
  bool downloadLiveview(eosevent_t* record) override;
  bool formatCards(eosevent_t* record) override;
  bool checkVolumes(eosevent_t* record) override;
  bool processTransfer(eosevent_t* record) override;
  bool notifyPhoto(eosevent_t* record) override;
  bool notifyFocus(eosevent_t* record) override;
  void notifyFailure(eosevent_t* record) override;
  bool notifyProperty(eosevent_t* record) override;
  void abort(eosevent_t* record) override;
  void broadcastCameraUpdated() override;

  // Whether a file the card reports was already taken up as a transfer
  // offer: the last one, or one of the camera's newest offered photos.
  bool isOfferedItem(const eds_dir_item_info_t& info) const;
  // A new file of the camera becomes a photo (or, for a reshoot, the
  // request's photo takes it), and the pending request is completed.
  EosPhoto* newPhoto(eosevent_t* record);

  // How a download went: ended (saved or failed); its bytes are with us and
  // being saved beside the camera thread (the photo holds the save); or it
  // waits for room to keep its bytes, which saves under way will make.
  enum class fetch_t { failed, saved, saving, waiting };
  // The download of ACTION_Download, up to the hand-over to the saver. A
  // file is fetched only when its bytes could be kept should the save fail
  // (CameraProcessor::hasRoomToKeep); bytes kept before are saved again.
  fetch_t startDownload(EosPhoto* photo);
  // The end of a download of `photo`: each ask for it is answered, or,
  // when none was made, it is reported as the processor reports downloads.
  void reportDownload(EosPhoto* photo, bool ok);
  // Takes what waits and fits now: offers not taken yet (oldest first),
  // then asked downloads waiting for room; each that cannot be taken any
  // more is answered.
  void takeWaiting();
  // Answers the pending request with failure (counting a failed shot) and
  // the waiting liveview request too.
  void failPending();

  // The offers the camera still waits to hear of (eos_offer_is_open), in
  // the order they came; kept by EosPhoto::offerEvent alone.
  void addOpenOffer(EosPhoto* photo);
  void removeOpenOffer(EosPhoto* photo);
  uint64_t openOfferCount() const { return openOffers.count; }
  // Photos the once-a-second sweep of offers has looked at since the
  // device was made.
  uint64_t offersSwept = 0;

  CameraProcessor* processor() const;
  const EosSettings* eosSettings() const { return static_cast<const EosSettings*>(settings); }
  EosSettings* eosSettings() { return static_cast<EosSettings*>(settings); }

  bool isType1 = false;  // 5D or 350D: no liveview, controls locked around commands
  bool dumpLiveviewHeader = true;
  bool restoreZoom = false;
  bool liveviewFrameSeen = false;
  // While takePhoto sends its command: the shot's end waits for finishShot.
  bool firingShot = false;
  // A shot fired whose button is still held (or controls still locked).
  bool shotHeld = false;
  int32_t zoomX = 0;
  int32_t zoomY = 0;
  int32_t modelId = 0;
  timeout_t bulbTimer;
  timeout_t focusTimer;
  timeout_t liveviewTimer;
  timeout_t videoTimer;
  eds_ref_t camera = nullptr;  // owned
  eds_device_info_t deviceInfo{};
  EosPhoto* lastPhoto = nullptr;
  eosmachine_t machine;
  vector_t<eospending_t> pendingEvents;  // FIFO
  bool downloadJpeg = false;
  // How the last ACTION_Download went.
  fetch_t lastFetch = fetch_t::failed;
  // The EnableLiveview request waiting for the first frame, and its deadline.
  CameraRequest* liveviewRequest = nullptr;
  timeout_t liveviewWait;

 private:
  void lock();
  void unlock();
  // Step two of notifyProperty: the property read into the camera record;
  // *changed is set when the camera counts as changed.
  bool readCameraProperty(uint32_t id, bool* changed);
  // A property write of a 4-byte value through EVENT_SetProperty.
  bool writeProperty(uint32_t propertyId, uint32_t value);
  bool setTimeNow(int64_t offset, timeunit_t unit);
  bool setPropertyFromIndex(camera_property_t type, int32_t valueIndex);
  void completeLiveviewRequest(bool success);
  void checkLiveviewWait();
  // Once a second, over the open offers alone: bytes kept for
  // EOS_TRANSFER_OFFER_MS end their offer, and what waits is taken when it
  // fits (a name made valid, a folder set, room made).
  void sweepOffers();
  timeout_t offerCheck;
  // The session ends (`event` OFFER_EVENT_Closed or OFFER_EVENT_Gone): every
  // open offer ends, and downloads waiting for room fail.
  void endOffers(int32_t event);
  // A download of the last ACTION_Download that is answered later, when its
  // save ends or room comes; false when it could not be kept (answer now).
  bool deferDownload(EosPhoto* photo, CameraRequest* request);
  // Answers every ask for the photo; false when none was made.
  bool answerDownloads(EosPhoto* photo, bool ok);
  // Gives back the item a record still holds.
  static void releaseRecordItem(eosevent_t* record);

  vector_t<EosPhoto*> openOffers;
  vector_t<eosdownload_t> downloads;
};

// The SDK handlers; the context is the device.
eds_error_t eos_object_event_callback(uint32_t event, eds_ref_t item, void* context);
eds_error_t eos_property_event_callback(uint32_t event, uint32_t property, uint32_t param, void* context);
eds_error_t eos_state_event_callback(uint32_t event, uint32_t data, void* context);

}  // namespace vekt
