#pragma once
// A photo's copy on the node that receives it: the chunks its holder sends,
// written to a hidden temporary file in the photo folder and hashed (SHA-1)
// beside the node's thread. That thread only copies each chunk out of its
// message into a buffer of the copy's and goes back to the network; a
// writer thread appends the chunks to the file in order and a hasher thread
// digests them in order, neither waiting for the other.
//
// Each copy has a writer and a hasher of its own, started with its first
// chunk and joined when it ends. A copy that is finished, cancelled or
// dropped then waits for nothing but its own two threads (at most the chunk
// each is on), never behind another copy's disk or digest, and a failed
// write ends that copy alone; a few copies run at once, so a few threads.
//
// The chunks wait in WEFT_TRANSFER_COPY_SLOTS buffers, used again once both
// threads are past them and kept for the next copy when this one ends. The
// file takes each chunk's length as the chunk is handed over, so its size
// always shows the bytes received (and a file-size limit stops the copy at
// once); the writer fills the bytes in behind. A copy is used from one
// thread, the node's.

#include <cstdint>

#include "vekt/core/string.h"
#include "vekt/core/strview.h"
#include "vekt/weft/weftphoto.h"

namespace vekt {

// The buffers of one copy: an answer for every request of the window, and
// one more for the chunk the threads are on, so the window stays full
// while they keep up.
constexpr uint32_t WEFT_TRANSFER_COPY_SLOTS = WEFT_TRANSFER_WINDOW + 1;
// Buffers of copies that ended are kept for later ones (two copies' worth
// at most) until no copy has run for this long.
constexpr uint32_t WEFT_TRANSFER_COPY_IDLE_SECONDS = 30;

struct wefttransfercopy_t;

// A copy whose file is made hidden in `folder` beside the name `leaf`, as
// the saves' temporary files are; null (logged) when it cannot be made.
wefttransfercopy_t* weft_transfer_copy_open(strview_t folder, strview_t leaf);
// The file's path while the copy has it.
strview_t weft_transfer_copy_path(const wefttransfercopy_t* copy);
// Hands the next `length` bytes over (copied: the caller's stay its own).
// False (logged) when the copy has failed: the file cannot grow, a write
// failed, no buffer or no thread could be had. Waits only when every slot
// holds a chunk, until the threads are past one.
bool weft_transfer_copy_add(wefttransfercopy_t* copy, const void* bytes, uint32_t length);
// Chunks handed over that the threads are not both past yet.
uint32_t weft_transfer_copy_pending(wefttransfercopy_t* copy);
// Waits until fewer than `count` chunks are pending, or the copy failed.
void weft_transfer_copy_wait_below(wefttransfercopy_t* copy, uint32_t count);
// Whether a write of the copy failed (logged once, when it did).
bool weft_transfer_copy_failed(wefttransfercopy_t* copy);
// No more chunks: waits until every one is written and hashed, then syncs
// and closes the file, which keeps its temporary name for the caller to
// rename. `sha1` gets the digest of the bytes, empty when it could not be
// made. False (logged) when a byte did not reach the disk; the file is
// gone then.
bool weft_transfer_copy_finish(wefttransfercopy_t* copy, string_t* sha1);
// Ends the threads (chunks they have not reached are dropped), waits for
// them and frees the copy. Its file is removed, unless `keep_file` (the
// caller gave the finished file its name).
void weft_transfer_copy_free(wefttransfercopy_t* copy, bool keep_file);
// Gives the kept buffers back: all of them (`all`, at the layer's end), or
// once no copy has run for WEFT_TRANSFER_COPY_IDLE_SECONDS. Per tick.
void weft_transfer_copy_trim(bool all);

}  // namespace vekt
