/*
 * Runs PTP transactions over the bulk pipes of a USB still-image device: a command goes out, a
 * data phase may follow in one direction, and a response comes back. begin claims the session,
 * sends the command and hands out a context; read_data or write_data move the payload under that
 * context, and end fetches the response and frees the session, while transact does all of this for
 * small datasets. Bytes read ahead wait in a stage buffer shared by these steps. A successful
 * begin needs its end, or the session stays busy until a later caller takes it over as abandoned.
 */
#include "platform/wpd/ptpusb.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "vekt/core/log.h"
#include "vekt/core/time.h"

namespace wpd {

namespace {

// Container fields are little-endian; putting them together byte by byte works for any host order
// and alignment. The bytes 10 00 00 00 give 16.
uint32_t get32(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }
uint16_t get16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
void put32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v, p[1] = (uint8_t)(v >> 8), p[2] = (uint8_t)(v >> 16), p[3] = (uint8_t)(v >> 24);
}
void put16(uint8_t* p, uint16_t v) { p[0] = (uint8_t)v, p[1] = (uint8_t)(v >> 8); }

// Names of the standard's operations and responses for log lines; a vendor's
// code shows as its number.
const char* const k_operation_names[] = {
    "GetDeviceInfo",       "OpenSession",         "CloseSession",       "GetStorageIDs",         "GetStorageInfo",
    "GetNumObjects",       "GetObjectHandles",    "GetObjectInfo",      "GetObject",             "GetThumb",
    "DeleteObject",        "SendObjectInfo",      "SendObject",         "InitiateCapture",       "FormatStore",
    "ResetDevice",         "SelfTest",            "SetObjectProtection", "PowerDown",            "GetDevicePropDesc",
    "GetDevicePropValue",  "SetDevicePropValue",  "ResetDevicePropValue", "TerminateOpenCapture", "MoveObject",
    "CopyObject",          "GetPartialObject",    "InitiateOpenCapture"};
// The position is the code: entry 0 stands for 0x2000, so OK at entry 1 is 0x2001 and
// Session_Already_Open at entry 30 is 0x201E. An entry added in the middle would shift all names
// after it.
const char* const k_response_names[] = {
    "Undefined",           "OK",                  "General_Error",      "Session_Not_Open",      "Invalid_TransactionID",
    "Operation_Not_Supported", "Parameter_Not_Supported", "Incomplete_Transfer", "Invalid_StorageID",
    "Invalid_ObjectHandle", "DeviceProp_Not_Supported", "Invalid_ObjectFormatCode", "Store_Full",
    "Object_WriteProtected", "Store_ReadOnly",    "Access_Denied",      "No_Thumbnail_Present",  "SelfTest_Failed",
    "Partial_Deletion",    "Store_Not_Available", "Specification_By_Format_Unsupported", "No_Valid_ObjectInfo",
    "Invalid_Code_Format", "Unknown_Vendor_Code", "Capture_Already_Terminated", "Device_Busy",
    "Invalid_ParentObject", "Invalid_DeviceProp_Format", "Invalid_DeviceProp_Value", "Invalid_Parameter",
    "Session_Already_Open", "Transaction_Cancelled", "Specification_of_Destination_Unsupported"};

thread_local char t_code_text[16];

// Looks the name up by its distance from first: operation 0x1002 less 0x1001 gives entry 1,
// OpenSession. Other codes are formatted in hex into a buffer of the calling thread, so threads
// that log at the same time do not overwrite each other's text.
const char* code_name(uint16_t code, uint16_t first, const char* const* names, size_t count) {
  if (code >= first && (size_t)(code - first) < count) return names[code - first];
  std::snprintf(t_code_text, sizeof t_code_text, "0x%04X", code);
  return t_code_text;
}

const char* op_name(uint16_t code) {
  return code_name(code, 0x1001, k_operation_names, sizeof k_operation_names / sizeof *k_operation_names);
}

const char* response_name(uint16_t code) {
  return code_name(code, 0x2000, k_response_names, sizeof k_response_names / sizeof *k_response_names);
}

// Bytes left in a stale container's payload are read in pieces of this size.
constexpr size_t k_discard_piece = 64 * 1024;
// The largest data phase transact takes in memory: datasets are small.
constexpr uint64_t k_dataset_max_bytes = 16ull << 20;
// Status requests after a cancel before the camera is taken as stuck.
constexpr int k_status_tries = 20;

std::atomic<uint32_t> g_transfer_timeout_ms{PTP_TRANSFER_TIMEOUT_MS};

}  // namespace

uint32_t ptp_transfer_timeout_ms() { return g_transfer_timeout_ms.load(); }
// Zero restores the default. The pipe calls of the session load the value each time, so a change
// takes effect from the next transfer on.
void ptp_set_transfer_timeout_ms(uint32_t ms) { g_transfer_timeout_ms = ms ? ms : PTP_TRANSFER_TIMEOUT_MS; }

const char* pipe_result_name(int result) {
  switch (result) {
    case PIPE_OK: return "ok";
    case PIPE_TIMEOUT: return "time-out";
    case PIPE_STALL: return "stall";
    case PIPE_GONE: return "device gone";
    default: return "transfer error";
  }
}

// Asks for more bytes, rejects the container, or fills out, which is written only on PTP_PARSE_OK.
// A caller may therefore parse the same growing buffer again and again until the answer is final.
int ptp_container_parse(const uint8_t* data, size_t size, ptp_container_t* out) {
  if (size < PTP_HEADER_SIZE) return PTP_PARSE_MORE;
  ptp_container_t c;
  c.length = get32(data);
  c.type = get16(data + 4);
  c.code = get16(data + 6);
  c.transaction_id = get32(data + 8);
  if (c.length < PTP_HEADER_SIZE) return PTP_PARSE_BAD;
  if (c.type < PTP_CONTAINER_COMMAND || c.type > PTP_CONTAINER_EVENT) return PTP_PARSE_BAD;
  // A data container is accepted on its header alone, as its payload may be huge and is streamed;
  // the other types must be there in full. A response of length 20 has 8 bytes after the 12 of the
  // header, so two parameters. The length is judged before the size, so a nonsensical one is
  // refused at once and not waited for.
  if (c.type != PTP_CONTAINER_DATA) {
    uint32_t payload = c.length - PTP_HEADER_SIZE;
    uint32_t most = c.type == PTP_CONTAINER_EVENT ? PTP_EVENT_MAX_PARAMS : PTP_MAX_PARAMS;
    if (payload % 4 != 0 || payload / 4 > most) return PTP_PARSE_BAD;
    if (size < c.length) return PTP_PARSE_MORE;
    c.param_count = payload / 4;
    for (uint32_t i = 0; i < c.param_count; ++i) c.params[i] = get32(data + PTP_HEADER_SIZE + 4 * i);
  }
  *out = c;
  return PTP_PARSE_OK;
}

// Returns the bytes written, 16 for one parameter, or 0 with out untouched when there are too many
// parameters, none behind a nonzero count, or too little room.
size_t ptp_container_write(uint8_t* out, size_t room, uint16_t type, uint16_t code, uint32_t transaction_id,
                           const uint32_t* params, uint32_t count) {
  if (count > PTP_MAX_PARAMS || (count && !params)) return 0;
  size_t size = PTP_HEADER_SIZE + 4 * (size_t)count;
  if (room < size) return 0;
  put32(out, (uint32_t)size);
  put16(out + 4, type);
  put16(out + 6, code);
  put32(out + 8, transaction_id);
  for (uint32_t i = 0; i < count; ++i) put32(out + PTP_HEADER_SIZE + 4 * i, params[i]);
  return size;
}

void ptp_data_header(uint8_t out[PTP_HEADER_SIZE], uint64_t payload, uint16_t code, uint32_t transaction_id) {
  uint64_t length = payload + PTP_HEADER_SIZE;
  // The length field has 32 bits: a container too large for it is announced as 0xFFFFFFFF, the
  // value begin refuses when a camera sends it.
  put32(out, length > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)length);
  put16(out + 4, PTP_CONTAINER_DATA);
  put16(out + 6, code);
  put32(out + 8, transaction_id);
}

HRESULT ptp_pipe_hresult(int pipe_result) {
  switch (pipe_result) {
    case PIPE_OK: return S_OK;
    case PIPE_TIMEOUT: return HRESULT_FROM_WIN32(ERROR_SEM_TIMEOUT);
    case PIPE_STALL: return HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
    case PIPE_GONE: return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    default: return HRESULT_FROM_WIN32(ERROR_IO_DEVICE);
  }
}

ptp_session_t::ptp_session_t(pipe_ptr pipe, const usb_identity_t& identity, std::string name)
    : pipe_(std::move(pipe)), identity_(identity), name_(std::move(name)) {
  // The rounding to whole packets divides by this, so it must not be zero.
  packet_ = identity_.packet_size ? identity_.packet_size : 512;
}

// Closing the session sends a CloseSession transaction, so the pipe has to stay open until after
// it.
ptp_session_t::~ptp_session_t() {
  close();
  pipe_->close();
}

void ptp_session_t::mark_gone() {
  gone_ = true;
  // Notifying under the lock closes the gap between a waiter's test of gone_ and its sleep:
  // acquire holds the lock from one to the other, so it either sees the flag or is already waiting
  // when the wake-up comes.
  std::lock_guard<std::mutex> g(lock_);
  idle_.notify_all();
}

// Waits for the session. A pass-through transfer that its owner begins
// again without having ended the last one, or that nobody has moved for a
// whole transfer time-out, was abandoned: the caller cancels it and takes over.
bool ptp_session_t::acquire(const void* owner) {
  using clock = std::chrono::steady_clock;
  const auto abandon_after = std::chrono::milliseconds(ptp_transfer_timeout_ms());
  std::unique_lock<std::mutex> g(lock_);
  // Waiting for another thread's transfer is not time logic: real time.
  auto deadline = clock::now() + std::chrono::milliseconds(PTP_SESSION_WAIT_MS);
  bool abandoned = false;
  while (busy_ && !gone_) {
    // With in_call_ set a thread is inside a pipe call, and its transfer is not taken over however
    // long that lasts. A null owner matches nobody and has to wait for the idle time.
    if (!in_call_ && ((owner && owner == owner_) || clock::now() - last_use_ >= abandon_after)) {
      abandoned = true;
      break;
    }
    // Sleeps until the transfer would count as abandoned or the deadline, whichever is sooner.
    // During a call last_use_ is out of date, so only the deadline applies, and leave wakes the
    // waiter to work it out afresh.
    auto until = std::min(deadline, last_use_ + abandon_after);
    if (in_call_) until = deadline;
    idle_.wait_until(g, until);
    if (clock::now() >= deadline && busy_) return false;
  }
  if (gone_) return false;
  // Both flags are set before the lock is dropped for recover, which may take long: they keep
  // other threads out meanwhile. tid_ and code_ still describe the old transaction here; begin
  // overwrites them after this returns.
  busy_ = true;
  in_call_ = true;
  owner_ = owner;
  if (abandoned) {
    uint32_t old = tid_;
    g.unlock();
    vekt::log_print(vekt::LOG_LEVEL_WARNING, vekt::LOG_CAT_CAMERA, "Abandoning the unfinished %s on camera %s",
                    op_name(code_), name_.c_str());
    recover(old);
  }
  return true;
}

// Admits one call at a time, and only with the context of the current transaction: a caller whose
// transfer was taken over holds an old number and is refused. A negative direction, as end passes,
// skips the direction test.
bool ptp_session_t::enter(uint32_t context, int direction) {
  std::lock_guard<std::mutex> g(lock_);
  if (!busy_ || in_call_ || context != context_ || (direction >= 0 && direction != direction_)) return false;
  in_call_ = true;
  return true;
}

// Ends one call but keeps the session claimed. The time noted here is what acquire measures
// idleness from.
void ptp_session_t::leave() {
  std::lock_guard<std::mutex> g(lock_);
  in_call_ = false;
  last_use_ = std::chrono::steady_clock::now();
  idle_.notify_all();
}

void ptp_session_t::release() {
  std::lock_guard<std::mutex> g(lock_);
  busy_ = false;
  in_call_ = false;
  owner_ = nullptr;
  direction_ = PTP_NO_DATA;
  context_ = 0;
  idle_.notify_all();
}

HRESULT ptp_session_t::gone_error() {
  // exchange returns the earlier value, so the unplug is logged once per session however many
  // calls run into it.
  if (!unplug_told_.exchange(true))
    vekt::log_print(vekt::LOG_LEVEL_ERROR, vekt::LOG_CAT_CAMERA, "Camera unplugged during %s: %s", op_name(code_), name_.c_str());
  return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
}

// Common end of a failed transfer: logs it, brings the pipes back to a usable state unless the
// device is gone, and returns the matching HRESULT, so callers only need to pass that on.
HRESULT ptp_session_t::fail(int pipe_result, const char* what) {
  HRESULT hr = ptp_pipe_hresult(pipe_result);
  switch (pipe_result) {
    case PIPE_GONE:
      gone_error();
      gone_ = true;
      break;
    case PIPE_STALL:
      vekt::log_print(vekt::LOG_LEVEL_WARNING, vekt::LOG_CAT_CAMERA, "Camera %s stalled the %s of %s: endpoint cleared, operation failed",
                      name_.c_str(), what, op_name(code_));
      pipe_->clear_halt(PIPE_BULK_IN);
      pipe_->clear_halt(PIPE_BULK_OUT);
      break;
    case PIPE_TIMEOUT:
      vekt::log_print(vekt::LOG_LEVEL_WARNING, vekt::LOG_CAT_CAMERA, "Camera %s timed out after %u ms in the %s of %s",
                      name_.c_str(), ptp_transfer_timeout_ms(), what, op_name(code_));
      break;
    default:
      vekt::log_print(vekt::LOG_LEVEL_WARNING, vekt::LOG_CAT_CAMERA, "Transfer failed on camera %s: %s of %s (%s)",
                      name_.c_str(), what, op_name(code_), pipe_result_name(pipe_result));
      break;
  }
  if (!gone_) recover(tid_);
  // The first error is kept. Later reads and writes of the transaction return it without touching
  // the pipe, and end reports it instead of waiting for a response to a cancelled transaction.
  if (sticky_ == S_OK) sticky_ = hr;
  return hr;
}

// Abandons the transaction: the camera is told to cancel it and asked for
// its status until it is ready; bytes read ahead are dropped, so a late
// answer of the abandoned transaction is recognised by its id and skipped.
void ptp_session_t::recover(uint32_t tid) {
  stage_.clear();
  stage_pos_ = 0;
  stage_short_ = false;
  stage_ends_data_ = false;
  if (pipe_->cancel(tid, ptp_transfer_timeout_ms()) == PIPE_GONE) {
    gone_ = true;
    return;
  }
  // Twenty tries with 10 ms between them give the camera about 200 ms plus the time of the
  // requests themselves.
  for (int i = 0; i < k_status_tries; ++i) {
    uint16_t status = 0;
    int r = pipe_->device_status(&status, ptp_transfer_timeout_ms());
    if (r == PIPE_GONE) {
      gone_ = true;
      return;
    }
    if (r == PIPE_OK && status == PTP_RC_OK) return;
    // PIPE_OK here means the camera answered with a status other than OK, since the line above has
    // returned for OK. Both endpoints are cleared before asking again; after a time-out or
    // transfer error it only waits.
    if (r == PIPE_STALL || r == PIPE_OK) {
      pipe_->clear_halt(PIPE_BULK_IN);
      pipe_->clear_halt(PIPE_BULK_OUT);
    }
    vekt::time_sleep_ms(10);
  }
  vekt::log_print(vekt::LOG_LEVEL_WARNING, vekt::LOG_CAT_CAMERA, "Camera %s is not ready after a cancelled transfer", name_.c_str());
}

// A size of 0 sends a zero-length packet. A write that reports success but took fewer bytes is
// treated as a failed transfer, because the container on the wire is then incomplete.
HRESULT ptp_session_t::send(const uint8_t* data, size_t size) {
  size_t done = 0;
  int r = pipe_->write(data, size, &done, ptp_transfer_timeout_ms());
  if (r != PIPE_OK) return fail(r, "command");
  if (done != size) return fail(PIPE_ERROR, "command");
  return S_OK;
}

// Makes at least `want` unread bytes wait in the stage (a packet at a time;
// zero-length packets are skipped).
HRESULT ptp_session_t::fill_stage(size_t want) {
  // Once all staged bytes are used the buffer starts over, so it does not grow with each
  // container; otherwise new bytes are appended after the unread ones.
  if (stage_pos_ > 0 && stage_pos_ == stage_.size()) {
    stage_.clear();
    stage_pos_ = 0;
  }
  int empty_reads = 0;
  while (stage_.size() - stage_pos_ < want) {
    size_t old = stage_.size();
    // Rounded up to whole packets, since a packet larger than the room asked for would overflow
    // the read: 12 bytes wanted with 512-byte packets ask for 512.
    size_t ask = packet_ * ((want + packet_ - 1) / packet_);
    stage_.resize(old + ask);
    size_t got = 0;
    int r = pipe_->read(stage_.data() + old, ask, &got, ptp_transfer_timeout_ms());
    stage_.resize(old + got);
    // Remembers whether the transfer ended with this read; begin uses it to tell that a data phase
    // stopped together with its header.
    stage_short_ = got < ask;
    stage_ends_data_ = false;
    if (r != PIPE_OK) return fail(r, "answer");
    // The third empty read within one call counts as a time-out, so a device that sends nothing
    // but zero-length packets cannot keep the loop going.
    if (got == 0 && ++empty_reads > 2) return fail(PIPE_TIMEOUT, "answer");
  }
  return S_OK;
}

// The bytes of a data phase that ended (a short or zero-length packet)
// before the size its container announced: a camera that announced more
// than it sent may have put its response at their end, and that is the
// response, not data. Returns how many of the bytes are data.
size_t ptp_session_t::take_response_tail(const uint8_t* bytes, size_t size) {
  // Tries each size a response can have, from a bare header upwards in steps of one parameter,
  // against the last bytes. The tail must parse, state exactly that size and carry the current
  // transaction id, so that payload is not easily mistaken for it. If 100 bytes end in a 12-byte
  // response, it is stored and 88 is returned.
  for (size_t length = PTP_HEADER_SIZE; length <= PTP_HEADER_SIZE + 4 * PTP_MAX_PARAMS && length <= size; length += 4) {
    ptp_container_t c;
    if (ptp_container_parse(bytes + size - length, length, &c) != PTP_PARSE_OK) continue;
    if (c.length != length || c.type != PTP_CONTAINER_RESPONSE || c.transaction_id != tid_) continue;
    response_ = c;
    have_response_ = true;
    return size - length;
  }
  return size;
}

// The transfer that holds the data phase ended in the stage, short of the
// announced size: the unread bytes are the last of the data.
void ptp_session_t::end_data_in_stage() {
  size_t staged = stage_.size() - stage_pos_;
  // Cuts a response found at the end off the stage, so that readers see only payload; the flag
  // then tells them that no further read belongs to this data phase.
  stage_.resize(stage_pos_ + take_response_tail(stage_.data() + stage_pos_, staged));
  stage_ends_data_ = true;
}

// Drops `bytes` of a data phase's payload, or less where its transfer ends
// first.
HRESULT ptp_session_t::discard_payload(uint64_t bytes) {
  while (bytes > 0) {
    size_t have = stage_.size() - stage_pos_;
    if (have == 0) {
      if (stage_ends_data_) return S_OK;
      uint64_t piece = bytes < k_discard_piece ? bytes : k_discard_piece;
      // Rounding up may bring in the start of the next container. Since take is limited to bytes,
      // that surplus stays in the stage for read_container.
      size_t ask = packet_ * (size_t)((piece + packet_ - 1) / packet_);
      stage_.resize(ask);
      stage_pos_ = 0;
      size_t got = 0;
      int r = pipe_->read(stage_.data(), ask, &got, ptp_transfer_timeout_ms());
      stage_.resize(got);
      stage_short_ = got < ask;
      if (r != PIPE_OK) return fail(r, "data phase");
      // A short read that still covers bytes is the normal end of the payload. Only one that falls
      // short of it means the camera sent less than announced, and the next pass then drops what
      // is staged and returns.
      if (stage_short_ && got < bytes) end_data_in_stage();
      continue;
    }
    size_t take = have < bytes ? have : (size_t)bytes;
    stage_pos_ += take;
    bytes -= take;
  }
  return S_OK;
}

// Whether a container's transaction id is from before `current`: ids count
// up from 1 and wrap, and the session's OpenSession is 0, so anything but 0
// is from before the OpenSession (a previous session's leftover).
bool ptp_id_is_older(uint32_t id, uint32_t current) {
  if (current == 0) return id != 0;
  // Unsigned subtraction copes with the wrap: for current 2, id 0xFFFFFFFE is 4 behind and so
  // older. For current 3, id 5 gives 0xFFFFFFFE, in the upper half, and so is not older.
  uint32_t behind = current - id;
  return behind != 0 && behind < 0x80000000u;
}

// The next container of this transaction from bulk-in. Containers of older
// transactions (late answers to abandoned ones, a previous session's) are
// skipped whole, a few of them at most; a CloseSession answered with id 0
// (as some bodies answer it) is its answer.
HRESULT ptp_session_t::read_container(ptp_container_t* out, uint32_t tid, bool data_allowed) {
  for (int skipped = 0; skipped <= PTP_STALE_REPLIES_SKIPPED; ++skipped) {
    HRESULT hr = fill_stage(PTP_HEADER_SIZE);
    if (FAILED(hr)) return hr;
    ptp_container_t c;
    int parsed = ptp_container_parse(stage_.data() + stage_pos_, stage_.size() - stage_pos_, &c);
    // A data container needs no more than the header already staged, so only a command, response
    // or event can get here.
    if (parsed == PTP_PARSE_MORE) {
      // A parameter container longer than what is staged: its length is in
      // the header, at most 32 bytes.
      uint32_t length = 0;
      std::memcpy(&length, stage_.data() + stage_pos_, 4);
      hr = fill_stage(length);
      if (FAILED(hr)) return hr;
      parsed = ptp_container_parse(stage_.data() + stage_pos_, stage_.size() - stage_pos_, &c);
    }
    if (parsed != PTP_PARSE_OK || c.type == PTP_CONTAINER_EVENT || c.type == PTP_CONTAINER_COMMAND) break;
    bool closing_answer = code_ == PTP_OC_CLOSE_SESSION && c.type == PTP_CONTAINER_RESPONSE && c.transaction_id == 0;
    if (c.transaction_id != tid && !closing_answer) {
      // An id ahead of ours cannot be a late answer, and one stale container too many means the
      // stream cannot be trusted to catch up; both end in the failure below the loop.
      if (!ptp_id_is_older(c.transaction_id, tid) || skipped == PTP_STALE_REPLIES_SKIPPED) break;
      vekt::log_print(vekt::LOG_LEVEL_WARNING, vekt::LOG_CAT_CAMERA,
                      "Skipping a late answer of transaction %u from camera %s (waiting for %u)", c.transaction_id,
                      name_.c_str(), tid);
      stage_pos_ += c.type == PTP_CONTAINER_DATA ? PTP_HEADER_SIZE : c.length;
      if (c.type == PTP_CONTAINER_DATA) {
        hr = discard_payload(c.length - PTP_HEADER_SIZE);
        if (FAILED(hr)) return hr;
      }
      continue;
    }
    if (c.type == PTP_CONTAINER_RESPONSE || (data_allowed && c.type == PTP_CONTAINER_DATA)) {
      // For data only the header is consumed: if 512 bytes were staged, the 500 after it stay for
      // read_in. A response is consumed whole.
      stage_pos_ += c.type == PTP_CONTAINER_DATA ? PTP_HEADER_SIZE : c.length;
      *out = c;
      return S_OK;
    }
    break;
  }
  vekt::log_print(vekt::LOG_LEVEL_WARNING, vekt::LOG_CAT_CAMERA, "Camera %s sent no valid answer to %s", name_.c_str(), op_name(code_));
  recover(tid);
  if (sticky_ == S_OK) sticky_ = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
}

HRESULT ptp_session_t::begin(uint16_t code, const uint32_t* params, uint32_t count, int direction, uint64_t out_total,
                             uint64_t* in_total, uint32_t* context, const void* owner) {
  if (in_total) *in_total = 0;
  if (gone_) return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
  if (count > PTP_MAX_PARAMS) return E_INVALIDARG;
  // acquire fails for two reasons, an unplugged device or a wait that ran out, and the caller is
  // told which.
  if (!acquire(owner)) return gone_ ? HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED) : HRESULT_FROM_WIN32(ERROR_BUSY);
  // OpenSession is transaction 0 of its session, whose operations count on from 1.
  if (code == PTP_OC_OPEN_SESSION) {
    tid_ = 0;
    next_tid_ = 1;
  } else {
    // Ids run from 1 to 0xFFFFFFFE and start again at 1, so 0 stays reserved for OpenSession and
    // 0xFFFFFFFF is not used.
    tid_ = next_tid_++;
    if (next_tid_ == 0xFFFFFFFFu) next_tid_ = 1;
  }
  code_ = code;
  direction_ = direction;
  total_ = direction == PTP_DATA_OUT ? out_total : 0;
  moved_ = 0;
  data_ended_ = false;
  have_response_ = false;
  stage_ends_data_ = false;
  sticky_ = S_OK;
  // Zero is skipped because release sets context_ to 0 to mean that no transaction is running.
  if (++next_context_ == 0) next_context_ = 1;
  context_ = next_context_;

  uint8_t command[PTP_HEADER_SIZE + 4 * PTP_MAX_PARAMS];
  size_t size = ptp_container_write(command, sizeof command, PTP_CONTAINER_COMMAND, code, tid_, params, count);
  HRESULT hr = send(command, size);
  if (SUCCEEDED(hr) && direction == PTP_DATA_OUT) {
    stage_.clear();
    stage_pos_ = 0;
    // The header is held back so that it shares a packet with the first payload bytes: sent alone,
    // its 12 bytes would be a short packet and end the transfer. Without payload it does go out
    // alone, and no write_data call is needed.
    stage_.resize(PTP_HEADER_SIZE);
    ptp_data_header(stage_.data(), out_total, code, tid_);
    if (out_total == 0) {
      hr = send(stage_.data(), stage_.size());
      stage_.clear();
    }
  } else if (SUCCEEDED(hr) && direction == PTP_DATA_IN) {
    ptp_container_t c;
    hr = read_container(&c, tid_, true);
    if (SUCCEEDED(hr)) {
      if (c.type == PTP_CONTAINER_DATA) {
        if (c.length == 0xFFFFFFFFu) {
          // Beyond 4 GB: more than any photo the camera layer takes.
          vekt::log_print(vekt::LOG_LEVEL_ERROR, vekt::LOG_CAT_CAMERA, "Camera %s announced a data phase beyond 4 GB for %s",
                          name_.c_str(), op_name(code));
          recover(tid_);
          hr = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
        } else {
          total_ = c.length - PTP_HEADER_SIZE;
          // The read that brought the header was short, so the data phase is already over if less
          // than the announced payload is staged. With 1000 bytes announced and 300 received, the
          // 288 after the header are all there is.
          if (stage_short_ && stage_.size() - stage_pos_ < total_) end_data_in_stage();
        }
      } else {
        // The camera answered without a data phase, as it may for a refused operation. The total
        // stays 0, and end hands out this response without reading again.
        response_ = c;
        have_response_ = true;
        data_ended_ = true;
      }
    }
  }
  // The caller gets no context on failure and cannot call end, so the session is freed here.
  if (FAILED(hr)) {
    release();
    return hr;
  }
  if (in_total) *in_total = total_;
  if (context) *context = context_;
  leave();
  return S_OK;
}

HRESULT ptp_session_t::read_data(uint32_t context, uint8_t* data, size_t size, size_t* got) {
  *got = 0;
  if (!enter(context, PTP_DATA_IN)) return E_INVALIDARG;
  HRESULT hr = read_in(data, size, got);
  leave();
  return hr;
}

// Serves staged bytes first, then reads until the request is filled or the data phase ends. S_OK
// with fewer bytes than asked, even none, means that there are no more.
HRESULT ptp_session_t::read_in(uint8_t* data, size_t size, size_t* got) {
  if (FAILED(sticky_)) return sticky_;
  if (data_ended_ || moved_ >= total_) return S_OK;
  uint64_t left = total_ - moved_;
  size_t n = size < left ? size : (size_t)left;
  size_t copied = 0;
  size_t staged = stage_.size() - stage_pos_;
  if (staged) {
    size_t take = staged < n ? staged : n;
    std::memcpy(data, stage_.data() + stage_pos_, take);
    stage_pos_ += take;
    copied += take;
  }
  // A short packet (or a zero-length one) ends the transfer: the data phase
  // then stops before the size the camera announced.
  bool ended = stage_ends_data_ && stage_pos_ == stage_.size();
  while (!ended && copied < n) {
    size_t want = n - copied;
    uint64_t remaining = left - copied;
    size_t ask = want;
    bool direct = true;
    // A read shorter than the camera's packet would overflow: read whole
    // packets straight into the caller's bytes, and the odd rest through the stage.
    if (want % packet_ != 0 && want != remaining) {
      // With 512-byte packets, 1300 wanted and more to follow, 1024 go straight to the caller and
      // the other 276 come through the stage. When the request reaches the end of the payload, the
      // odd size can be asked for directly, as the camera's last packet ends there.
      ask = want - want % packet_;
      if (ask == 0) direct = false;
    }
    size_t r_got = 0;
    int r;
    if (direct) {
      r = pipe_->read(data + copied, ask, &r_got, ptp_transfer_timeout_ms());
      if (r == PIPE_OK && r_got < ask) {
        r_got = take_response_tail(data + copied, r_got);
        ended = true;
      }
    } else {
      // Nothing unread is lost: this loop runs only after the staged bytes have been used up.
      stage_.clear();
      stage_pos_ = 0;
      stage_.resize(packet_);
      r = pipe_->read(stage_.data(), packet_, &r_got, ptp_transfer_timeout_ms());
      stage_.resize(r_got);
      stage_short_ = r_got < packet_;
      if (r == PIPE_OK && stage_short_ && r_got < remaining) end_data_in_stage();
      size_t take = stage_.size() < want ? stage_.size() : want;
      std::memcpy(data + copied, stage_.data(), take);
      // What the packet holds beyond this request stays staged for the next call.
      stage_pos_ = take;
      r_got = take;
      ended = stage_ends_data_ && stage_pos_ == stage_.size();
    }
    if (r != PIPE_OK) {
      // Bytes that arrived before the failure are still counted and reported through got, next to
      // the error.
      copied += r_got;
      moved_ += copied;
      *got = copied;
      return fail(r, "data phase");
    }
    copied += r_got;
  }
  moved_ += copied;
  *got = copied;
  // An early end is logged but returned as S_OK; data_ended_ makes later reads give 0 bytes and
  // keeps finish_in from looking for the rest.
  if (ended && moved_ < total_) {
    data_ended_ = true;
    vekt::log_print(vekt::LOG_LEVEL_WARNING, vekt::LOG_CAT_CAMERA,
                    "Camera %s ended the data phase of %s after %llu of %llu bytes", name_.c_str(), op_name(code_),
                    (unsigned long long)moved_, (unsigned long long)total_);
  }
  return S_OK;
}

HRESULT ptp_session_t::write_data(uint32_t context, const uint8_t* data, size_t size, size_t* done) {
  *done = 0;
  if (!enter(context, PTP_DATA_OUT)) return E_INVALIDARG;
  HRESULT hr = write_out(data, size, done);
  leave();
  return hr;
}

// Until the last call, only whole packets are sent, since a short one would end the transfer for
// the camera; the odd remainder waits in the stage. Bytes beyond the total given to begin are not
// taken, and done shows how many were.
HRESULT ptp_session_t::write_out(const uint8_t* data, size_t size, size_t* done) {
  if (FAILED(sticky_)) return sticky_;
  uint64_t left = total_ - moved_;
  size_t n = size < left ? size : (size_t)left;
  bool last = moved_ + n == total_;
  uint64_t container = total_ + PTP_HEADER_SIZE;
  HRESULT hr = S_OK;
  if (last) {
    // The end of the transfer goes out in one write, so no short packet
    // comes before it.
    stage_.insert(stage_.end(), data, data + n);
    hr = send(stage_.data(), stage_.size());
    stage_.clear();
    // A container that fills its last packet leaves no short packet to mark the end, so an empty
    // one follows: 500 bytes of payload plus the 12 of the header make exactly 512.
    if (SUCCEEDED(hr) && container % packet_ == 0) hr = send(nullptr, 0);
  } else {
    size_t taken = 0;
    if (!stage_.empty()) {
      // Tops the stage up to a packet boundary. For a first write of 2000 bytes, the 12 of the
      // header need 500 more; of the remaining 1500, 1024 go out from the caller's memory and 476
      // are staged.
      size_t need = (packet_ - stage_.size() % packet_) % packet_;
      taken = need < n ? need : n;
      stage_.insert(stage_.end(), data, data + taken);
      if (stage_.size() % packet_ == 0) {
        hr = send(stage_.data(), stage_.size());
        stage_.clear();
      }
    }
    size_t rest = n - taken;
    if (SUCCEEDED(hr) && stage_.empty()) {
      size_t whole = rest - rest % packet_;
      if (whole) hr = send(data + taken, whole);
      if (SUCCEEDED(hr)) stage_.assign(data + taken + whole, data + n);
    } else if (SUCCEEDED(hr)) {
      stage_.insert(stage_.end(), data + taken, data + n);
    }
  }
  if (FAILED(hr)) return hr;
  moved_ += n;
  *done = n;
  return S_OK;
}

HRESULT ptp_session_t::finish_in(ptp_container_t* response) {
  // The unread rest of a data phase that ended in the stage goes with it.
  if (stage_ends_data_) stage_pos_ = stage_.size();
  // The caller ended the transaction before reading all the data, so the rest still stands between
  // the stage and the response.
  if (!have_response_ && moved_ < total_ && !data_ended_) {
    uint64_t left = total_ - moved_;
    // A little is cheaper to read than to cancel; a lot is abandoned.
    if (left <= 1024 * 1024 || stage_ends_data_) {
      HRESULT hr = discard_payload(left);
      if (FAILED(hr)) return hr;
    } else {
      recover(tid_);
      // This response is made up here, not read from the camera: the call succeeds, and its code
      // says that the transaction was cancelled.
      response->code = PTP_RC_TRANSACTION_CANCELLED;
      response->transaction_id = tid_;
      return S_OK;
    }
  }
  // The response may be here already, when the camera sent no data phase or it was cut from the
  // end of a short one.
  if (!have_response_) {
    HRESULT hr = read_container(&response_, tid_, false);
    if (FAILED(hr)) return hr;
  }
  *response = response_;
  return S_OK;
}

HRESULT ptp_session_t::finish_out(ptp_container_t* response) {
  // The camera is still waiting for the bytes that were announced but not written, so no response
  // would come before a cancel.
  if (moved_ < total_) {
    recover(tid_);
    stage_.clear();
    response->code = PTP_RC_TRANSACTION_CANCELLED;
    response->transaction_id = tid_;
    return S_OK;
  }
  HRESULT hr = read_container(&response_, tid_, false);
  if (SUCCEEDED(hr)) *response = response_;
  return hr;
}

// Frees the session whether or not the response could be fetched; only a wrong or outdated context
// leaves it as it is. A refusal by the camera is no error here: it returns S_OK with the camera's
// code in response.
HRESULT ptp_session_t::end(uint32_t context, ptp_container_t* response) {
  *response = ptp_container_t();
  if (!enter(context, -1)) return E_INVALIDARG;
  HRESULT hr = sticky_;
  if (SUCCEEDED(hr) && gone_) hr = gone_error();
  if (SUCCEEDED(hr)) hr = direction_ == PTP_DATA_OUT ? finish_out(response) : finish_in(response);
  if (SUCCEEDED(hr) && response->code != PTP_RC_OK)
    vekt::log_print(vekt::LOG_LEVEL_DEBUG, vekt::LOG_CAT_CAMERA, "Camera %s answered %s with %s", name_.c_str(),
                    op_name(code_), response_name(response->code));
  release();
  return hr;
}

HRESULT ptp_session_t::transact(uint16_t code, const uint32_t* params, uint32_t count, const uint8_t* out,
                                size_t out_size, std::vector<uint8_t>* in, ptp_container_t* response) {
  // A given out buffer decides for sending even when in is given too; with out_size 0 begin sends
  // an empty data container.
  int direction = out ? PTP_DATA_OUT : in ? PTP_DATA_IN : PTP_NO_DATA;
  uint64_t total = 0;
  uint32_t context = 0;
  HRESULT hr = begin(code, params, count, direction, out_size, &total, &context);
  if (FAILED(hr)) return hr;
  if (direction == PTP_DATA_IN) {
    in->clear();
    // Datasets are small: a camera announcing more is not given the memory.
    if (total > k_dataset_max_bytes) {
      vekt::log_print(vekt::LOG_LEVEL_ERROR, vekt::LOG_CAT_CAMERA,
                      "Camera %s announced %llu bytes for %s: more than a dataset may have (%llu), refused",
                      name_.c_str(), (unsigned long long)total, op_name(code), (unsigned long long)k_dataset_max_bytes);
      ptp_container_t ignored;
      // More than 16 MB is outstanding, above the 1 MB that finish_in would read away, so end
      // cancels the transfer unless it has already stopped.
      end(context, &ignored);
      return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    }
    in->resize((size_t)total);
    size_t got = 0;
    hr = read_data(context, in->data(), in->size(), &got);
    in->resize(got);
  } else if (direction == PTP_DATA_OUT && out_size) {
    size_t done = 0;
    hr = write_data(context, out, out_size, &done);
  }
  ptp_container_t r;
  // Runs after a failed read or write as well, because it frees the session. The data error is
  // returned ahead of the one from end.
  HRESULT e = end(context, &r);
  if (FAILED(hr)) return hr;
  if (FAILED(e)) return e;
  if (response) *response = r;
  return S_OK;
}

HRESULT ptp_session_t::open() {
  uint32_t id = 1;
  ptp_container_t r;
  HRESULT hr = transact(PTP_OC_OPEN_SESSION, &id, 1, nullptr, 0, nullptr, &r);
  if (FAILED(hr)) return hr;
  // A session left open on the camera serves as well as a new one, so that answer counts as
  // success.
  if (r.code != PTP_RC_OK && r.code != 0x201E) {  // Session_Already_Open
    vekt::log_print(vekt::LOG_LEVEL_ERROR, vekt::LOG_CAT_CAMERA, "Camera %s refused to open a session: %s", name_.c_str(),
                    response_name(r.code));
    return HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
  }
  opened_ = true;
  return S_OK;
}

void ptp_session_t::close() {
  // Only a session that was opened is closed, and not on a missing device. The result is ignored,
  // as nothing more could be done with it, and clearing the flag makes a second call do nothing.
  if (opened_ && !gone_) {
    ptp_container_t r;
    transact(PTP_OC_CLOSE_SESSION, nullptr, 0, nullptr, 0, nullptr, &r);
  }
  opened_ = false;
}

// Uses a buffer of its own and the interrupt pipe, without claiming the session or touching the
// stage, so it does not wait for a running transaction to end.
int ptp_session_t::read_event(ptp_container_t* event, uint32_t timeout_ms) {
  if (gone_) return PIPE_GONE;
  uint8_t bytes[64];
  size_t have = 0;
  // An event may come in more than one interrupt packet.
  for (int part = 0; part < 4; ++part) {
    size_t got = 0;
    int r = pipe_->read_interrupt(bytes + have, sizeof bytes - have, &got, timeout_ms);
    if (r == PIPE_GONE) gone_ = true;
    if (r != PIPE_OK) return r;
    have += got;
    int parsed = ptp_container_parse(bytes, have, event);
    if (parsed == PTP_PARSE_OK && event->type == PTP_CONTAINER_EVENT) return PIPE_OK;
    // Anything but an event is an error, while an incomplete container goes round for another
    // packet, four in all.
    if (parsed == PTP_PARSE_BAD || (parsed == PTP_PARSE_OK && event->type != PTP_CONTAINER_EVENT)) return PIPE_ERROR;
  }
  return PIPE_ERROR;
}

}  // namespace wpd
