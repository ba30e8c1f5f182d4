#pragma once
// A photo taken by a Canon camera: the photo record plus the camera's
// directory item it was made from. The photo holds its own reference on the
// item (taken in eosphoto_set_item) and gives it back when it is destroyed,
// detached from its camera, or given a new item by a reshoot.
//
// The photo's bytes, once fetched, are saved while the camera thread goes
// on (photosaver.h); a save that failed keeps them (the same save, its
// bytes counted in the processor's keptBytesTotal), so a later download
// saves them again without asking the camera. A file the camera offered
// has the life of eosoffer.h. Camera thread only.

#include <cstdint>

#include "platform/edsdk/edsdk_types.h"
#include "vekt/camera/cameramodel.h"
#include "vekt/camera/eos/eosoffer.h"
#include "vekt/camera/photosaver.h"
#include "vekt/core/buffer.h"
#include "vekt/core/time.h"

namespace vekt {

class CameraRequest;
class EosDriver;

class EosPhoto : public CameraPhoto {
 public:
  EosPhoto(CameraDevice* device, CameraRequest* request);
  // Ends an open offer (the camera is not told), waits for a save under
  // way, frees kept bytes and gives back the item; the base clears the record.
  ~EosPhoto() override;
  // The camera is gone: its offer ends unanswered and its item is given
  // back with the kept bytes; a save under way goes on (its driver takes
  // up the end).
  void detachDevice() override;
  // Deleted: an offer it keeps open is cancelled, and kept bytes go.
  bool remove() override;

  // Takes up an item: one reference on it, its information, original name,
  // size, extension, video flag and image format; the computed name starts
  // as the original name unless `alwaysGenerateName`. An item already held is
  // given back first.
  void setItem(eds_ref_t newItem, bool alwaysGenerateName);
  // Gives back the item (when held) and forgets it, with any kept bytes and
  // a save under way, which is waited for (its file stays; the photo does
  // not learn of it). An open offer must have been ended before.
  void releaseItem();

  // The offer's one road from state to state (eosoffer.cpp): the camera
  // hears what the transition says, and the device's list of open offers
  // follows.
  void offerEvent(int32_t event);
  bool wasOffered() const { return offer != OFFER_None; }

  // Its bytes are being saved (the save not taken up yet).
  bool isSaving() const { return save && !kept; }
  // The bytes kept after a failed save, 0 without.
  uint64_t keptLength() const { return save && kept ? photosave_length(save) : 0; }
  // Lets go of kept bytes (counted out of the processor's total).
  void dropKept();

  eds_ref_t item = nullptr;        // one reference held
  eds_dir_item_info_t itemInfo{};  // the item's size, name and format
  int32_t offer = OFFER_None;      // eos_offer_state_t
  timeout_t offerTimer;            // runs while the offer is OFFER_Kept
  // The bytes: a save under way (counted in the processor's
  // keptBytesUnderWay), or with `kept` one that failed (in keptBytesTotal).
  photosave_t* save = nullptr;
  bool kept = false;
  // The driver whose saver holds `save` and takes up its end; it outlives
  // the photo's camera.
  EosDriver* saveDriver = nullptr;
};

// The extension of a directory item format (".jpg", ".crw", ".raw", ".cr2",
// ".mov"); empty for any other format.
const char* eos_format_extension(uint32_t format);
// Formats 1, 2, 4 and 6.
bool eos_format_is_still(uint32_t format);
constexpr uint32_t EOS_FORMAT_VIDEO = EDS_FORMAT_MOV;

// Reads a directory item. The name is always terminated within its bound.
// Formats the camera leaves vague (0, 3, 5 or above 6) are taken from the
// file name's extension: J gives JPEG, R RAW, M MOV, otherwise the third
// letter W gives CRW and 2 gives CR2; a name matching none keeps its format.
bool eos_get_item_info(eds_ref_t item, eds_dir_item_info_t* info);
// The same inference on information already read.
void eos_item_infer_format(eds_dir_item_info_t* info);


}  // namespace vekt
