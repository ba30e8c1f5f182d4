#include "vekt/weft/wefttransfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vekt/camera/cameratext.h"
#include "vekt/camera/filenameexpression.h"
#include "vekt/camera/photopipeline.h"
#include "vekt/core/file.h"
#include "vekt/core/log.h"
#include "vekt/core/sha1.h"
#include "vekt/core/time.h"
#include "vekt/weft/weft.h"
#include "vekt/weft/weftfields.h"
#include "vekt/weft/weftmsg.h"
#include "vekt/weft/weftnames.h"
#include "vekt/weft/weftrecord.h"
#include "vekt/weft/wefttransfercopy.h"

namespace vekt {

namespace {

enum : int32_t { kNone = 0, kQueued = 1, kRunning = 2, kSaved = 3 };

// Room for the fields around a chunk: a chunk and its message stay inside
// the frame a node accepts, whatever size the requester asks for.
constexpr uint32_t kChunkLimit = WEFT_MESSAGE_MAX_BYTES - (64u << 10);

const char* name_of(const weftphoto_t* photo) { return photo->computed_name.text; }

bool in_list(const weftphoto_t* photo) {
  const vector_t<weftphoto_t*>& list = weft_layer()->transfers;
  for (uint64_t i = 0; i < list.count; ++i)
    if (list.data[i] == photo) return true;
  return false;
}

// Forgets the bytes received (the partial copy's file goes, its writer
// and hasher end with the chunks they hold) and every request in flight:
// answers to them are ignored from now on.
void drop_buffer(weftphoto_t* photo) {
  weft_transfer_copy_free(photo->transfer_copy, false);
  photo->transfer_copy = nullptr;
  string_free(&photo->transfer_temp);
  photo->transfer_received = 0;
  photo->transfer_in_flight = 0;
  photo->transfer_requested = 0;
}

// Ends the transfer: the photo stays in the list as finished and can be
// queued again later.
void fail(weftphoto_t* photo) {
  photo->transfer_state = kNone;
  drop_buffer(photo);
  log_print(LOG_LEVEL_ERROR | LOG_OUTSIDE, LOG_CAT_CAMERA, "Photo transfer failed for: %s", name_of(photo));
}

// The copy's file could not take the bytes: the transfer ends, its partial
// copy gone.
void save_failed(weftphoto_t* photo) {
  photo->transfer_state = kNone;
  drop_buffer(photo);
  log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to save locally: %s", name_of(photo));
}

void fail_to_begin(weftphoto_t* photo) {
  photo->transfer_state = kNone;
  drop_buffer(photo);
  log_print(LOG_LEVEL_ERROR | LOG_OUTSIDE, LOG_CAT_CAMERA, "Failed to begin photo network transfer for: %s",
            name_of(photo));
}

// A copy that came out wrong, or did not come, goes back to the queue, a
// bounded number of times in all; true when it was queued again.
bool retry(weftphoto_t* photo) {
  drop_buffer(photo);
  timeout_stop(&photo->transfer_wait);
  if (++photo->transfer_attempts < WEFT_TRANSFER_ATTEMPTS) {
    photo->transfer_state = kQueued;
    log_print(LOG_LEVEL_WARNING | LOG_OUTSIDE, LOG_CAT_CAMERA, "Photo transfer queued again (attempt %d of %d): %s",
              photo->transfer_attempts + 1, WEFT_TRANSFER_ATTEMPTS, name_of(photo));
    return true;
  }
  log_print(LOG_LEVEL_ERROR | LOG_OUTSIDE, LOG_CAT_CAMERA, "Photo transfer given up after %d attempts: %s",
            WEFT_TRANSFER_ATTEMPTS, name_of(photo));
  fail(photo);
  return false;
}

// The chunk request for the bytes from `offset`, to the photo's holder; the
// photo keeps its reference number, which the answer must carry, behind
// those already in flight.
bool request_chunk(weftphoto_t* photo, uint32_t offset) {
  weftnode_t* holder = photo->node;
  if (!holder || !weft_msg_begin(msgfield_t::TransferPhotoMsg)) return false;
  msgbuilder_t* b = weft_msg_builder();
  msg_add_string(b, msgfield_t::PhotoSelection, weft_selection_kind_name(WEFT_SELECTION_Single));
  msg_add_string(b, msgfield_t::PhotoKey, photo->header.name);
  msg_add_uint32(b, msgfield_t::TransferOffset, offset);
  msg_add_uint32(b, msgfield_t::TransferSize, (uint32_t)weft_options()->transfer_chunk_size);
  msg_t* message = weft_msg_finish();
  if (!message) return false;
  message->type = msg_type_t::Request;
  uint32_t ref = (uint32_t)holder->next_ref_num;
  if (photo->transfer_in_flight == 0)
    photo->transfer_ref = ref;
  else
    photo->transfer_later_refs[photo->transfer_in_flight - 1] = ref;
  ++photo->transfer_in_flight;
  weft_node_send(holder, message);
  return true;
}

// Whether the copy has a buffer for the answer to one more request: each
// request in flight holds one for its answer, each chunk the copy's writer
// and hasher have not both passed holds one. So the copy never holds more
// than its slots, however far behind the disk or the digest falls.
bool copy_has_room(weftphoto_t* photo) {
  return !photo->transfer_copy ||
         (uint32_t)photo->transfer_in_flight + weft_transfer_copy_pending(photo->transfer_copy) <
             WEFT_TRANSFER_COPY_SLOTS;
}

// The bytes of the chunks asked of `holder` and not yet answered, over
// every copy running from it.
uint64_t asked_of(const weftnode_t* holder) {
  const vector_t<weftphoto_t*>& list = weft_layer()->transfers;
  uint64_t chunk = (uint64_t)weft_options()->transfer_chunk_size, asked = 0;
  for (uint64_t i = 0; i < list.count; ++i)
    if (list.data[i]->node == holder && list.data[i]->transfer_state == kRunning)
      asked += (uint64_t)list.data[i]->transfer_in_flight * chunk;
  return asked;
}

// Keeps the transfer's window of chunk requests full: every chunk of the
// announced size is asked for ahead, the last request asking from its end
// for the empty chunk that completes the transfer. The holder answers in
// order, so each answer's offset is where the bytes so far end. While the
// copy is behind, fewer are asked for: an answer still to come asks again,
// and with none in flight this waits until the copy passes one chunk (the
// time its writer and hasher take for it), so nothing stalls the transfer.
bool request_chunks(weftphoto_t* photo) {
  uint64_t chunk = (uint64_t)weft_options()->transfer_chunk_size;
  uint64_t end = photo->file_size;
  // Many copies from one holder share what may be asked of it: counted once,
  // then grown by each request made here, not walked for every one.
  uint64_t asked = asked_of(photo->node);
  while (photo->transfer_in_flight < WEFT_TRANSFER_WINDOW && photo->transfer_requested <= end) {
    if (photo->transfer_in_flight > 0 && asked + chunk > WEFT_TRANSFER_HOLDER_BYTES) break;
    if (!copy_has_room(photo)) {
      if (photo->transfer_in_flight > 0) break;
      weft_transfer_copy_wait_below(photo->transfer_copy, WEFT_TRANSFER_COPY_SLOTS);
      if (weft_transfer_copy_failed(photo->transfer_copy)) break;
    }
    uint64_t offset = photo->transfer_requested;
    if (!request_chunk(photo, (uint32_t)offset)) return false;
    if (photo->transfer_state == kRunning) asked += chunk;
    // Past the end once the empty chunk is asked for.
    photo->transfer_requested = offset == end ? end + 1 : std::min(offset + (chunk > 0 ? chunk : 1), end);
  }
  return true;
}

// Asks for the window from the bytes received so far, the oldest chunk for
// the first time (`again` false) or once more: whatever was in flight is
// forgotten, and the oldest chunk is waited for a bounded time.
bool ask_window(weftphoto_t* photo, bool again) {
  photo->transfer_in_flight = 0;
  photo->transfer_requested = photo->transfer_received;
  photo->transfer_asked = again ? photo->transfer_asked + 1 : 1;
  timeout_start(&photo->transfer_wait, WEFT_TRANSFER_CHUNK_TIMEOUT_SECONDS, TIMEUNIT_SECONDS);
  return request_chunks(photo);
}

// The answer with reference number `ref` is the oldest request's: it
// leaves the window, and the next oldest is waited for afresh. False when
// it is not.
bool take_answer(weftphoto_t* photo, uint32_t ref) {
  if (photo->transfer_in_flight == 0 || ref != photo->transfer_ref) return false;
  --photo->transfer_in_flight;
  if (photo->transfer_in_flight > 0) photo->transfer_ref = photo->transfer_later_refs[0];
  for (int32_t i = 0; i + 1 < photo->transfer_in_flight; ++i)
    photo->transfer_later_refs[i] = photo->transfer_later_refs[i + 1];
  photo->transfer_asked = 1;
  timeout_start(&photo->transfer_wait, WEFT_TRANSFER_CHUNK_TIMEOUT_SECONDS, TIMEUNIT_SECONDS);
  return true;
}

// The copy's name in the photo folder, when it is one that may be written
// there; false otherwise.
bool copy_name(const weftphoto_t* photo, string_t* name) {
  weft_transfer_file_name(name, photo);
  return name->length && photo_name_is_safe(weft_options()->photo_path, *name);
}

// The partial copy's file: hidden beside the name the copy gets, in the
// same folder so the finished copy is renamed, not copied, into place, and
// named as the saves' temporary files are, so the stale-file sweep takes
// one a crash left. Chunks are appended to it as they come: the receiver
// holds no more of the copy in memory than its writer has not reached, and
// writes nothing in one go at the end.
bool open_copy(weftphoto_t* photo) {
  string_t name;
  string_init(&name);
  strview_t folder = weft_options()->photo_path;
  bool ok = copy_name(photo, &name) && (dir_exists(folder) || dir_create(folder)) &&
            (photo->transfer_copy = weft_transfer_copy_open(folder, name)) != nullptr &&
            string_assign(&photo->transfer_temp, weft_transfer_copy_path(photo->transfer_copy)) != nullptr;
  string_free(&name);
  return ok;
}

// Starts a queued photo; false (already logged) when it cannot start.
bool start(weftphoto_t* photo) {
  if (photo->file_size > WEFT_TRANSFER_MAX_BYTES) {
    photo->transfer_state = kNone;
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA,
              "Photo transfer refused for: %s - the announced size of %llu bytes is over %llu", name_of(photo),
              (unsigned long long)photo->file_size, (unsigned long long)WEFT_TRANSFER_MAX_BYTES);
    return false;
  }
  photo->transfer_time[0] = (int64_t)time_counter();
  photo->transfer_time[1] = 0;
  photo->transfer_state = kRunning;
  uint64_t rate = weft_layer()->transfer_deadline_rate;
  timeout_start(&photo->transfer_deadline, WEFT_TRANSFER_GRACE_SECONDS + photo->file_size / (rate > 0 ? rate : 1),
                TIMEUNIT_SECONDS);
  drop_buffer(photo);
  if (!open_copy(photo)) {
    save_failed(photo);
    return false;
  }
  if (!ask_window(photo, false)) {
    fail_to_begin(photo);
    return false;
  }
  log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Initiated photo network transfer for: %s", name_of(photo));
  return true;
}

void log_performance(const weftphoto_t* photo) {
  double mbytes = (double)photo->transfer_received / 1048576.0;
  double ms = (double)photo->transfer_time[1] * 1000.0 / (double)time_frequency();
  double rate = ms > 0.0 ? mbytes / (ms / 1000.0) : 0.0;
  log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Photo transfer performance: %.2f mbytes in %.2f ms (%.2f mbytes/sec)",
            mbytes, ms, rate);
}

// Whether two SHA1 texts name the same digest (hex digits in either case).
bool same_sha1(strview_t a, strview_t b) {
  if (a.length != b.length) return false;
  for (uint64_t i = 0; i < a.length; ++i) {
    char x = a.text[i], y = b.text[i];
    if (x >= 'A' && x <= 'Z') x = (char)(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = (char)(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

void complete(weftphoto_t* photo) {
  timeout_stop(&photo->transfer_wait);
  photo->transfer_time[1] += (int64_t)time_counter() - photo->transfer_time[0];
  log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Transfer complete for photo: %s", name_of(photo));
  log_performance(photo);
  // A copy that is not the holder's file is never saved.
  if (photo->transfer_received != photo->file_size) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_CAMERA, "Photo transfer size mismatch: %llu (expected %llu)",
              (unsigned long long)photo->transfer_received, (unsigned long long)photo->file_size);
    retry(photo);
    return;
  }
  // Written and hashed as the chunks came, so completing waits only for
  // the last of them and costs no pass over the whole copy; a digest that
  // could not follow them all hashes the copy now.
  bool written = photo->transfer_copy && weft_transfer_copy_finish(photo->transfer_copy, &photo->local_sha1);
  if (written) {
    if (photo->local_sha1.length)
      photo_report_sha1(&photo->local_sha1, photo->computed_name);
    else
      photo_compute_sha1_file(&photo->local_sha1, photo->computed_name, photo->transfer_temp);
    if (photo->holder_sha1.length && !same_sha1(photo->local_sha1, photo->holder_sha1)) {
      log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Photo transfer SHA1 mismatch for: %s - %s vs %s", name_of(photo),
                photo->local_sha1.text, photo->holder_sha1.text);
      retry(photo);
      return;
    }
    if (!photo->holder_sha1.length)
      log_print(LOG_LEVEL_WARNING, LOG_CAT_CAMERA, "Photo transfer not checked, its holder gave no SHA1: %s",
                name_of(photo));
  }
  // One cleaned name in the photo folder, given to the copy written beside
  // it only while nothing holds it ("_1", "_2", ... otherwise).
  string_t name;
  string_init(&name);
  bool saved = written && copy_name(photo, &name) &&
               photo_move_to_new_name(weft_options()->photo_path, strview_empty, &name, &photo->local_path,
                                      photo->transfer_temp);
  if (saved) {
    // It is the photo's file now.
    weft_transfer_copy_free(photo->transfer_copy, true);
    photo->transfer_copy = nullptr;
    string_free(&photo->transfer_temp);
    photo->is_local_copy = true;
    photo->transfer_state = kSaved;
    photo->transfer_attempts = 0;
    photo->file_size = photo->transfer_received;
    string_assign(&photo->computed_name, photo->local_path.name);
    log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Photo saved locally as: %s", photo->local_path.full.text);
  } else {
    photo->is_local_copy = false;
    photo->transfer_state = kNone;
    filename_clear(&photo->local_path);  // no file of this photo's is there
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to save locally: %s", name_of(photo));
  }
  string_free(&name);
  drop_buffer(photo);
  if (saved) weft_photo_saved(photo);
  weft_photo_updated(photo);
}

// ---- the holder's side ------------------------------------------------------------

// A file the photo's chunks are read from, opened for one chunk.
struct held_file_t {
  int fd = -1;
  uint64_t size = 0;
  ~held_file_t() {
    if (fd >= 0) ::close(fd);
  }
};

// The photo's file as it is now: nothing of it stays open or in memory
// between chunks, so no requester can make this node hold it, and a file
// replaced meanwhile (a reshoot) is served as it is now. False (logged)
// when the file cannot be read or offered.
bool open_held(weftphoto_t* photo, held_file_t* file) {
  struct stat status;
  file->fd = photo->local_path.full.length ? ::open(photo->local_path.full.text, O_RDONLY | O_CLOEXEC) : -1;
  if (file->fd < 0 || ::fstat(file->fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to load photo contents from: %s", photo->local_path.full.text);
    return false;
  }
  file->size = (uint64_t)status.st_size;
  if (file->size >= WEFT_TRANSFER_WIRE_LIMIT) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Photo transfer refused for: %s - %llu bytes do not fit the wire",
              name_of(photo), (unsigned long long)file->size);
    return false;
  }
  return true;
}

// Every one of `length` bytes from `offset`, or false.
bool read_at(int fd, uint64_t offset, void* into, uint64_t length) {
  char* at = static_cast<char*>(into);
  while (length > 0) {
    ssize_t n = ::pread(fd, at, (size_t)length, (off_t)offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    offset += (uint64_t)n;
    length -= (uint64_t)n;
  }
  return true;
}

enum class reply_t { sent, unbuilt, unread };

// The answer to request `ref`: the chunk of `length` bytes at `offset` read
// from `file` straight into the message (no file: an empty chunk).
reply_t reply(weftphoto_t* photo, weftnode_t* requester, uint32_t ref, uint32_t offset, const held_file_t* file,
              uint32_t length) {
  if (!weft_msg_begin(msgfield_t::TransferPhotoMsg)) return reply_t::unbuilt;
  msgbuilder_t* b = weft_msg_builder();
  bool ok = msg_add_bool(b, msgfield_t::Result, true) &&
            msg_add_string(b, msgfield_t::PhotoSelection, weft_selection_kind_name(WEFT_SELECTION_Single)) &&
            msg_add_string(b, msgfield_t::PhotoKey, photo->header.name) &&
            msg_add_uint32(b, msgfield_t::TransferOffset, offset);
  int32_t data = ok ? msg_add_field(b, msgfield_t::TransferData, length, 4) : -1;
  bool read = data >= 0 && (length == 0 || read_at(file->fd, offset, msgbuilder_value(b, data), length));
  msg_t* message = weft_msg_finish();
  if (data < 0 || !message) return reply_t::unbuilt;
  if (!read) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to load photo contents from: %s", photo->local_path.full.text);
    return reply_t::unread;
  }
  message->type = msg_type_t::Response;
  message->ref_num = ref;
  weft_node_send(requester, message);
  return reply_t::sent;
}

void serve_failure(weftphoto_t* photo, weftnode_t* requester, uint32_t ref) {
  log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to handle photo transfer request: %s", name_of(photo));
  reply(photo, requester, ref, 0, nullptr, 0);
}

void serve(weftphoto_t* photo, weftnode_t* requester, const msg_t* request) {
  uint32_t ref = msg_header(request).ref_num;
  if (!photo->is_local_copy) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_CAMERA, "Transfer request for photo that is not downloaded: %s",
              name_of(photo));
    serve_failure(photo, requester, ref);
    return;
  }
  uint32_t offset = 0, size = 0;
  held_file_t file;
  if (!weft_field_uint32(request, msgfield_t::TransferOffset, &offset) ||
      !weft_field_uint32(request, msgfield_t::TransferSize, &size) || !open_held(photo, &file)) {
    serve_failure(photo, requester, ref);
    return;
  }
  if (offset > file.size) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_CAMERA, "Photo transfer offset clamped to file size");
    offset = (uint32_t)file.size;
  }
  uint64_t length = std::min<uint64_t>({file.size - offset, size, kChunkLimit});
  switch (reply(photo, requester, ref, offset, &file, (uint32_t)length)) {
    case reply_t::sent: break;
    case reply_t::unread: serve_failure(photo, requester, ref); break;
    case reply_t::unbuilt:
      log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to respond to photo transfer request: %s", name_of(photo));
      break;
  }
}

// ---- the receiver's side ------------------------------------------------------------

void receive(weftphoto_t* photo, weftnode_t* holder, const msg_t* response) {
  if (photo->transfer_state != kRunning) {
    log_print(LOG_LEVEL_VERBOSE, LOG_CAT_CAMERA, "Ignoring photo transfer response for cancelled transfer");
    return;
  }
  // Only the node asked, and only for the oldest request in flight: nobody
  // else can feed or end a transfer.
  uint32_t ref = msg_header(response).ref_num;
  if (holder != photo->node || !take_answer(photo, ref)) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK, "Photo transfer response %u from node %s ignored: not asked for %s",
              ref, holder->header.name.text, name_of(photo));
    return;
  }
  uint32_t offset = 0;
  if (!weft_field_uint32(response, msgfield_t::TransferOffset, &offset)) {
    fail(photo);
    return;
  }
  if (offset != photo->transfer_received) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_CAMERA, "Photo transfer offset mismatch: %llu vs %u",
              (unsigned long long)photo->transfer_received, offset);
    fail(photo);
    return;
  }
  const void* bytes = nullptr;
  uint32_t length = 0;
  if (!weft_field_raw(response, msgfield_t::TransferData, &bytes, &length)) {
    fail(photo);
    return;
  }
  if (length == 0) {
    timeout_stop(&photo->transfer_wait);
    if (photo->transfer_received > 0)
      complete(photo);
    else
      fail(photo);
    return;
  }
  if (photo->transfer_received + length > photo->file_size) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Photo transfer for %s runs past the announced %llu bytes",
              name_of(photo), (unsigned long long)photo->file_size);
    fail(photo);
    return;
  }
  log_print(LOG_LEVEL_VERBOSE, LOG_CAT_CAMERA, "Received transfer of %u bytes for photo: %s", length, name_of(photo));
  // Handed to the copy's writer and hasher: the disk follows the bytes a
  // holder sends, never past the size it announced.
  if (!photo->transfer_copy || !weft_transfer_copy_add(photo->transfer_copy, bytes, length)) {
    save_failed(photo);
    return;
  }
  photo->transfer_received += length;
  if (!request_chunks(photo))
    fail(photo);
  else if (weft_transfer_copy_failed(photo->transfer_copy))
    save_failed(photo);
}

}  // namespace

void weft_transfer_release(weftphoto_t* photo) {
  if (photo) drop_buffer(photo);
}

void weft_transfer_file_name(string_t* out, const weftphoto_t* photo) {
  string_clear(out);
  if (!photo) return;
  // Folders of the holder's name become part of the one name: a copy never
  // makes or climbs folders here.
  string_t flat;
  string_init(&flat);
  strview_t name = photo->computed_name;
  for (uint64_t i = 0; i < name.length; ++i)
    string_append_char(&flat, name.text[i] == '/' || name.text[i] == '\\' ? '_' : name.text[i]);
  weft_clean_name(out, flat);
  string_free(&flat);
  if (strview_equal(*out, strview_make("."))) string_clear(out);  // the folder itself
}

void weft_photo_check_local_copy(weftphoto_t* photo) {
  if (!photo || photo->is_local_copy) return;
  string_t name;
  string_init(&name);
  weft_transfer_file_name(&name, photo);
  filename_t path;
  filename_init(&path);
  string_t sha1;
  string_init(&sha1);
  if (name.length && filename_join_unique(weft_options()->photo_path, strview_empty, false, &name, &path) &&
      file_exists(path.full) && photo_compute_sha1_file(&sha1, name, path.full)) {
    // The record names the file only once it is known to be the photo's
    // copy: a file of the same name may be anybody's, and a delete of the
    // photo removes what its record names.
    if (photo->holder_sha1.length && same_sha1(sha1, photo->holder_sha1)) {
      filename_free(&photo->local_path);
      photo->local_path = path;
      filename_init(&path);
      string_assign(&photo->local_sha1, sha1);
      photo->is_local_copy = true;
      log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Photo already transferred: %s", name_of(photo));
    } else {
      log_print(LOG_LEVEL_WARNING, LOG_CAT_CAMERA, "Photo exists locally but with different SHA1: %s - %s vs %s",
                name_of(photo), sha1.text, photo->holder_sha1.text);
    }
  }
  string_free(&sha1);
  filename_free(&path);
  string_free(&name);
}

void weft_photo_queue_transfer(weftphoto_t* photo) {
  if (!photo || !photo->node || weft_node_is_local(photo->node) || photo->transfer_state != kNone) return;
  weft_photo_check_local_copy(photo);
  if (photo->is_local_copy) return;
  weftlayer_t* w = weft_layer();
  w->transfers_in_batch = w->transfers.count == 0 ? 1 : w->transfers_in_batch + 1;
  photo->transfer_state = kQueued;
  photo->transfer_attempts = 0;
  // A photo that failed stays listed as finished: it is queued in place.
  if (!in_list(photo) && !vector_push_ptr_tagged(&w->transfers, photo, VEKT_HEAP_TAG)) photo->transfer_state = kNone;
}

namespace {

// A running transfer whose chunk did not come: asked for again, then put
// back at the end of the queue; true when it went back to the queue.
bool stalled(weftphoto_t* photo) {
  if (photo->transfer_state != kRunning || !photo->transfer_wait.start || !timeout_expired(&photo->transfer_wait))
    return false;
  if (photo->transfer_asked < WEFT_TRANSFER_CHUNK_ASKS) {
    log_print(LOG_LEVEL_WARNING | LOG_OUTSIDE, LOG_CAT_CAMERA,
              "Photo transfer chunk not answered in %u s, asked again: %s", WEFT_TRANSFER_CHUNK_TIMEOUT_SECONDS,
              name_of(photo));
    if (!ask_window(photo, true)) fail(photo);
    return false;
  }
  log_print(LOG_LEVEL_WARNING | LOG_OUTSIDE, LOG_CAT_CAMERA, "Photo transfer chunk not answered in %u s: %s",
            WEFT_TRANSFER_CHUNK_TIMEOUT_SECONDS, name_of(photo));
  return retry(photo);
}

// A running transfer past its deadline: one failed attempt, queued again;
// true when it went back to the queue.
bool overdue(weftphoto_t* photo) {
  if (photo->transfer_state != kRunning || !timeout_expired(&photo->transfer_deadline)) return false;
  log_print(LOG_LEVEL_WARNING | LOG_OUTSIDE, LOG_CAT_CAMERA,
            "Photo transfer not done in %llu s, slower than %llu bytes/s: %s",
            (unsigned long long)(photo->transfer_deadline.duration / time_frequency()),
            (unsigned long long)weft_layer()->transfer_deadline_rate, name_of(photo));
  return retry(photo);
}

// A queued photo that may start as far as its holder goes: another node's,
// Ready, with the photo on its disk.
bool startable(const weftphoto_t* photo) {
  const weftnode_t* holder = photo->node;
  return photo->transfer_state == kQueued && !photo->is_local_copy && holder && !weft_node_is_local(holder) &&
         holder->state == WEFT_NODE_Ready && photo->location == WEFT_PHOTO_LocalDisk;
}

// Whether a queued photo of a holder other than `holder` could start now.
bool another_waits(const vector_t<weftphoto_t*>& list, const weftnode_t* holder) {
  for (uint64_t i = 0; i < list.count; ++i)
    if (list.data[i]->node != holder && startable(list.data[i])) return true;
  return false;
}

// Back to the queue, no attempt counted: its slot serves another photo.
void requeue(weftphoto_t* photo) {
  drop_buffer(photo);
  timeout_stop(&photo->transfer_wait);
  photo->transfer_state = kQueued;
}

// A running transfer behind the floor rate, past the first chunk's waits,
// while a photo of another holder waits: it goes back to the queue, no
// attempt counted, and its slot serves that photo; true then.
bool makes_way(weftphoto_t* photo, const vector_t<weftphoto_t*>& list) {
  if (photo->transfer_state != kRunning || !photo->transfer_deadline.start) return false;
  uint64_t floor = weft_layer()->transfer_floor_rate;
  uint64_t elapsed = (time_counter() - photo->transfer_deadline.start) / time_frequency();
  if (elapsed <= WEFT_TRANSFER_GRACE_SECONDS) return false;
  uint64_t due = (elapsed - WEFT_TRANSFER_GRACE_SECONDS) * floor;
  if (photo->transfer_received >= std::min(due, photo->file_size) || !another_waits(list, photo->node)) return false;
  log_print(LOG_LEVEL_WARNING | LOG_OUTSIDE, LOG_CAT_CAMERA,
            "Photo transfer slower than %llu bytes/s makes way for a waiting one: %s (%llu of %llu bytes in %llu s)",
            (unsigned long long)floor, name_of(photo), (unsigned long long)photo->transfer_received,
            (unsigned long long)photo->file_size, (unsigned long long)elapsed);
  requeue(photo);
  return true;
}

// The slots as the holders share them this tick: each holder's copies
// running and photos that could start (weftnode_t's counts), the share of
// one holder, and how many holders wait below their share.
class slots_t {
 public:
  slots_t(const vector_t<weftphoto_t*>& list, int32_t max) : m_list(list), m_max(max) {
    // A holder's counts are this pass's once it is marked: tallied, then
    // counted among those below or past their share.
    static uint32_t serial = 0;
    serial += 2;
    if (serial == 0) serial = 2;
    m_tallied = serial;
    m_counted = serial + 1;
    int32_t holders = 0;
    for (uint64_t i = 0; i < list.count; ++i) {
      weftphoto_t* photo = list.data[i];
      bool runs = photo->transfer_state == kRunning, waits = !runs && startable(photo);
      if (!runs && !waits) continue;
      weftnode_t* holder = photo->node;
      if (holder->copies_pass != m_tallied) {
        holder->copies_pass = m_tallied;
        holder->copies_running = holder->copies_waiting = 0;
        ++holders;
      }
      holder->copies_running += runs;
      holder->copies_waiting += waits;
      m_running += runs;
    }
    m_share = holders > 0 && max / holders > 1 ? max / holders : 1;
    for (uint64_t i = 0; i < list.count && holders > 0; ++i) {
      weftnode_t* holder = list.data[i]->node;
      if (!holder || holder->copies_pass != m_tallied) continue;
      holder->copies_pass = m_counted;
      m_below += below(holder);
      m_over += over(holder);
      --holders;
    }
  }
  // Whether no queued photo can start this tick, whatever its holder.
  bool closed() const { return m_running >= m_max && m_over == 0; }
  int32_t running() const { return m_running; }

  // Whether the queued photo at `photo` may start now, making a slot of
  // another holder's copy when every slot is taken and its holder is
  // below its share; the photo is then counted as started.
  bool take(weftphoto_t* photo) {
    weftnode_t* holder = photo->node;
    if (m_running < m_max) {
      // A free slot: a holder at its share leaves it to one below while
      // one waits.
      if (!below(holder) && m_below > 0) return false;
    } else if (!below(holder) || !give_way(holder)) {
      return false;
    }
    change(holder, +1, -1);
    ++m_running;
    return true;
  }
  // A photo `take` let start did not.
  void untake(weftphoto_t* photo) {
    change(photo->node, -1, 0);
    --m_running;
  }

 private:
  bool below(const weftnode_t* holder) const {
    return holder->copies_waiting > 0 && holder->copies_running < m_share;
  }
  bool over(const weftnode_t* holder) const { return holder->copies_running > m_share; }
  void change(weftnode_t* holder, int32_t running, int32_t waiting) {
    m_below -= below(holder);
    m_over -= over(holder);
    holder->copies_running += running;
    holder->copies_waiting += waiting;
    m_below += below(holder);
    m_over += over(holder);
  }
  // The holder most past its share gives up its newest copy (the one least
  // far) for a photo of `waiting`'s; false when no holder is past it.
  bool give_way(const weftnode_t* waiting) {
    if (m_over == 0) return false;
    weftnode_t* most = nullptr;
    for (uint64_t i = 0; i < m_list.count; ++i) {
      weftnode_t* holder = m_list.data[i]->node;
      if (holder && holder->copies_pass == m_counted && over(holder) &&
          (!most || holder->copies_running > most->copies_running))
        most = holder;
    }
    weftphoto_t* newest = nullptr;
    for (uint64_t i = 0; i < m_list.count; ++i) {
      weftphoto_t* photo = m_list.data[i];
      if (photo->node == most && photo->transfer_state == kRunning &&
          (!newest || photo->transfer_received <= newest->transfer_received))
        newest = photo;
    }
    log_print(LOG_LEVEL_WARNING | LOG_OUTSIDE, LOG_CAT_CAMERA,
              "Photo transfer makes way for a photo of node %s: node %s runs more than its share of %d of %d "
              "slots: %s (%llu of %llu bytes)",
              waiting->header.name.text, most->header.name.text, m_share, m_max, name_of(newest),
              (unsigned long long)newest->transfer_received, (unsigned long long)newest->file_size);
    requeue(newest);
    change(most, -1, 0);
    --m_running;
    return true;
  }

  const vector_t<weftphoto_t*>& m_list;
  int32_t m_max;
  int32_t m_running = 0;
  int32_t m_share = 1;
  uint32_t m_tallied = 0, m_counted = 0;
  int32_t m_below = 0;  // holders with photos waiting, below their share
  int32_t m_over = 0;   // holders past their share
};

}  // namespace

void weft_update_transfers() {
  weft_transfer_copy_trim(false);
  weftlayer_t* w = weft_layer();
  vector_t<weftphoto_t*>& list = w->transfers;
  // Stalled, overdue and slow transfers first: one queued again goes behind
  // the others, so the slot it held serves the next photo.
  for (uint64_t i = 0, end = list.count; i < end;) {
    weftphoto_t* photo = list.data[i];
    if (!stalled(photo) && !overdue(photo) && !makes_way(photo, list)) {
      ++i;
      continue;
    }
    std::memmove(&list.data[i], &list.data[i + 1], (size_t)(list.count - i - 1) * sizeof list.data[0]);
    list.data[list.count - 1] = photo;
    --end;
  }
  // Every running transfer counts before any queued one starts, wherever
  // it stands in the list.
  slots_t slots(list, w->options.max_transfers > 0 ? w->options.max_transfers : 1);
  uint64_t sum = 0, total = 0, finished = 0;
  w->transfer_percentage = 0;
  for (uint64_t i = 0; i < list.count; ++i) {
    weftphoto_t* photo = list.data[i];
    total += photo->file_size;
    switch (photo->transfer_state) {
      case kRunning: sum += photo->transfer_received; break;
      case kQueued: {
        weftnode_t* holder = photo->node;
        if (!photo->is_local_copy && holder && !weft_node_is_local(holder)) {
          if (!slots.closed() && startable(photo) && slots.take(photo) && !start(photo)) slots.untake(photo);
          break;
        }
        fail_to_begin(photo);
        break;
      }
      default:
        sum += photo->file_size;
        ++finished;
        break;
    }
  }
  w->transfers_running = slots.running();
  if (finished < list.count) {
    if (sum != 0) w->transfer_percentage = (int32_t)((double)sum / (double)total * 100.0);
    log_print(LOG_LEVEL_VERBOSE, LOG_CAT_CAMERA, "Photo transfer %d complete", w->transfer_percentage);
    return;
  }
  list.count = 0;
  w->transfers_in_batch = 0;
  w->transfer_percentage = 100;
}

void weft_cancel_transfers() {
  weftlayer_t* w = weft_layer();
  w->transfers_running = 0;
  vector_t<weftphoto_t*>& list = w->transfers;
  if (list.count == 0) return;
  int32_t cancelled = 0;
  for (uint64_t i = 0; i < list.count; ++i) {
    weftphoto_t* photo = list.data[i];
    if (photo->transfer_state == kSaved) continue;
    photo->transfer_state = kNone;
    photo->transfer_attempts = 0;
    timeout_stop(&photo->transfer_wait);
    drop_buffer(photo);
    log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Cancelled pending transfer for photo: %s", name_of(photo));
    ++cancelled;
  }
  log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Cancelled %d pending photo transfers", cancelled);
  list.count = 0;
  w->transfers_in_batch = 0;
  w->transfer_percentage = 100;
}

void weft_transfer_interrupt_node(weftnode_t* node) {
  if (!node) return;
  weftlayer_t* w = weft_layer();
  int32_t reset = 0;
  for (uint64_t i = 0; i < w->transfers.count; ++i) {
    weftphoto_t* photo = w->transfers.data[i];
    if (photo->node != node || photo->transfer_state != kRunning) continue;
    photo->transfer_state = kQueued;
    timeout_stop(&photo->transfer_wait);
    drop_buffer(photo);
    log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Reset pending transfer for photo: %s", name_of(photo));
    ++reset;
  }
  if (reset) log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Interrupted %d pending photo transfers", reset);
}

void weft_transfer_progress(int32_t* in_batch, int32_t* percentage) {
  weftlayer_t* w = weft_layer();
  if (in_batch) *in_batch = w->transfers_in_batch;
  if (percentage) *percentage = w->transfer_percentage;
}

void weft_transfer_handle_message(weftnode_t* sender, const msg_t* message) {
  strview_t kind, key;
  if (!weft_field_string(message, msgfield_t::PhotoSelection, &kind) ||
      weft_selection_kind_parse(kind) != WEFT_SELECTION_Single ||
      !weft_field_string(message, msgfield_t::PhotoKey, &key)) {
    weft_msg_ignored(sender, message, "no Single photo selection");
    return;
  }
  stringid_t id;
  weftphoto_t* photo = stringid_find(&id, key) ? weft_photo_find(id) : nullptr;
  stringid_release(&id);
  if (!photo) {
    weft_msg_ignored(sender, message, "no photo %s", camera_escaped_t(key).text());
    return;
  }
  if (msg_header(message).type == msg_type_t::Request)
    serve(photo, sender, message);
  else
    receive(photo, sender, message);
}

}  // namespace vekt
