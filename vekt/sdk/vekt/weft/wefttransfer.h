#pragma once
// Photo transfers between nodes: a photo another node holds is copied to
// this node's disk, automatically when the transfer mode asks for it or on
// request (the photo download action). The receiving node pulls the file in
// chunks with TransferPhotoMsg requests, several of them in flight at once
// (WEFT_TRANSFER_WINDOW) so the link stays busy; a few transfers run at once, the
// batch's progress is reported, and a finished copy is checked against the
// holder's size and SHA1, saved under the photo's name in the photo folder
// and announced to the photo-saved listeners.
//
// A photo's transfer state: 0 none (failed, cancelled) -> 1 queued -> 2 in
// progress -> 3 saved; 2 -> 1 when its holder disconnects. A copy whose
// size or SHA1 differs is never saved, and a holder that stops answering
// chunk requests holds no slot for ever: the transfer is queued again, at
// most WEFT_TRANSFER_ATTEMPTS times in all. The receiver's copy grows as
// chunks arrive, never past the announced size: it is written to a hidden
// file in the photo folder and hashed as it comes, beside the node's thread
// (wefttransfercopy.h), and renamed into place once checked.
// The holder reads each chunk from the photo's file and keeps nothing
// between chunks.

#include <cstdint>

#include "vekt/msg/msg.h"
#include "vekt/weft/weftnode.h"
#include "vekt/weft/weftphoto.h"

namespace vekt {

// The largest photo fetched from another node: the largest file the camera
// layer downloads. A larger announced size is refused before anything is
// reserved for it.
constexpr uint64_t WEFT_TRANSFER_MAX_BYTES = 1ull << 30;
// Offsets and sizes are 32-bit on the wire: no file of 4 GiB or more is
// offered to another node.
constexpr uint64_t WEFT_TRANSFER_WIRE_LIMIT = 1ull << 32;
// Chunks asked of one holder at once, in bytes, at most, beyond the one
// each running copy always has in flight: what the holder queues towards
// this node stays well within the bytes it queues for any node.
constexpr uint64_t WEFT_TRANSFER_HOLDER_BYTES = 64ull << 20;
// Copies of one photo tried before its transfer is given up.
constexpr int32_t WEFT_TRANSFER_ATTEMPTS = 3;
// A chunk that has not come this long after its request is asked for again;
// asked this many times in all, the transfer goes back to the end of the
// queue as one failed attempt, and frees its slot for the next photo.
constexpr uint32_t WEFT_TRANSFER_CHUNK_TIMEOUT_SECONDS = 10;
constexpr int32_t WEFT_TRANSFER_CHUNK_ASKS = 2;
// However its chunks come, a copy has this long: the waits a silent holder
// gets for its first chunk, then its size at the deadline rate, one that
// any working network of nodes keeps up (a 1 GiB photo has some 17
// minutes). Past that it is one failed attempt. One that falls behind the
// floor rate after those waits makes way for a photo of another holder
// waiting in the queue: it goes back to the queue (no attempt counted).
// The layer holds both rates (weftlayer_t), these their defaults.
constexpr uint64_t WEFT_TRANSFER_GRACE_SECONDS = WEFT_TRANSFER_CHUNK_TIMEOUT_SECONDS * WEFT_TRANSFER_CHUNK_ASKS;
constexpr uint64_t WEFT_TRANSFER_DEADLINE_BYTES_PER_SECOND = 1u << 20;
constexpr uint64_t WEFT_TRANSFER_FLOOR_BYTES_PER_SECOND = 256u << 10;
// However fast its copies come, one holder runs no more of the transfer
// slots than its share while a photo of another holder waits: the slots
// shared among the holders with copies running or waiting, at least one.
// A holder past its share gives up its newest copy (no attempt counted)
// for a waiting photo of a holder below its share.

// Queues a photo another node holds; nothing for a photo of this node or
// of no node, one already queued, running or saved, or one whose file is
// already here with the holder's SHA1.
void weft_photo_queue_transfer(weftphoto_t* photo);
// Per tick: starts queued transfers while fewer than the maximum run (and
// their holder is Ready with the photo on its disk, and within its share
// of the slots), and works out the batch's percentage; empties the list
// once every entry is finished.
void weft_update_transfers();
// The user's cancel: every transfer not yet saved is dropped; answers that
// arrive for them later are ignored.
void weft_cancel_transfers();
// The node's running transfers go back to the queue (they restart from the
// beginning once it is Ready again). From weft_node_disconnect.
void weft_transfer_interrupt_node(weftnode_t* node);
// Whether the file at the photo's name in the photo folder is the holder's
// (same SHA1); then the photo counts as transferred.
void weft_photo_check_local_copy(weftphoto_t* photo);
// Lets go of whatever a transfer of the photo holds (its partial copy's
// file); for a record that goes away.
void weft_transfer_release(weftphoto_t* photo);
// The file name a copy of the photo gets in the photo folder: its computed
// name as one cleaned name, separators turned into '_'.
void weft_transfer_file_name(string_t* out, const weftphoto_t* photo);

// The TransferPhotoMsg handler: a Request is served from this node's copy
// of the photo, anything else is taken as a chunk of a transfer this node
// asked for. Photos are never made here.
void weft_transfer_handle_message(weftnode_t* sender, const msg_t* message);

}  // namespace vekt
