#pragma once
// PTP over USB: the four containers and the host side of a session on a
// bulk pipe. A container is {uint32 length, uint16 type, uint16 code,
// uint32 transaction id} and then up to five uint32 parameters (command,
// response), three (event), or the data phase's bytes (data), all little
// endian. A container that fills whole packets is followed by a
// zero-length packet.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/wpd/bulkpipe.h"

namespace wpd {

enum ptp_container_type_t : uint16_t {
  PTP_CONTAINER_COMMAND = 1,
  PTP_CONTAINER_DATA = 2,
  PTP_CONTAINER_RESPONSE = 3,
  PTP_CONTAINER_EVENT = 4,
};

constexpr uint32_t PTP_HEADER_SIZE = 12;
constexpr uint32_t PTP_MAX_PARAMS = 5;
constexpr uint32_t PTP_EVENT_MAX_PARAMS = 3;
constexpr uint16_t PTP_RC_OK = 0x2001;
constexpr uint16_t PTP_RC_GENERAL_ERROR = 0x2002;
constexpr uint16_t PTP_RC_TRANSACTION_CANCELLED = 0x201F;
constexpr uint16_t PTP_OC_OPEN_SESSION = 0x1002;
constexpr uint16_t PTP_OC_CLOSE_SESSION = 0x1003;
// Late answers of older transactions skipped before a transaction fails.
constexpr int PTP_STALE_REPLIES_SKIPPED = 8;

struct ptp_container_t {
  uint32_t length = 0;  // the whole container, header included
  uint16_t type = 0;
  uint16_t code = 0;
  uint32_t transaction_id = 0;
  uint32_t params[PTP_MAX_PARAMS] = {0, 0, 0, 0, 0};
  uint32_t param_count = 0;  // parameters of a command, response or event
};

enum ptp_parse_t : int {
  PTP_PARSE_OK = 0,
  PTP_PARSE_MORE = 1,  // fewer bytes than the header (or than a parameter container) needs
  PTP_PARSE_BAD = 2,   // not a container: length below 12, an unknown type, or a parameter
                       // container longer than its five parameters or not in whole parameters
};

// Reads the container that starts the bytes. Only the header of a data
// container is read; `length` says how many payload bytes follow it.
int ptp_container_parse(const uint8_t* data, size_t size, ptp_container_t* out);
// Writes a command, response or event container; returns its size (0 when
// the room is too small or there are too many parameters).
size_t ptp_container_write(uint8_t* out, size_t room, uint16_t type, uint16_t code, uint32_t transaction_id,
                           const uint32_t* params, uint32_t count);
// The 12 header bytes of a data container of `payload` bytes (a payload
// beyond 32 bits announces 0xFFFFFFFF).
void ptp_data_header(uint8_t out[PTP_HEADER_SIZE], uint64_t payload, uint16_t code, uint32_t transaction_id);

// Whether a transaction id comes before `current` in the session (0, the
// OpenSession, comes before every other; ids wrap past 0xFFFFFFFE to 1).
bool ptp_id_is_older(uint32_t id, uint32_t current);

// Results of a session call, as HRESULTs: time-out, stall, unplug, a
// container that makes no sense, any other transfer failure.
HRESULT ptp_pipe_hresult(int pipe_result);

// How long one pipe call may take before the transfer is given up.
constexpr uint32_t PTP_TRANSFER_TIMEOUT_MS = 5000;
// The time-out in force (PTP_TRANSFER_TIMEOUT_MS); tests of real-time
// back ends shorten it.
uint32_t ptp_transfer_timeout_ms();
void ptp_set_transfer_timeout_ms(uint32_t ms);
// How long a caller waits for another transfer of the session to end.
constexpr uint32_t PTP_SESSION_WAIT_MS = 15000;

enum ptp_direction_t : int {
  PTP_NO_DATA = 0,
  PTP_DATA_IN = 1,   // the camera sends the data phase
  PTP_DATA_OUT = 2,  // the host sends it
};

// One PTP session on one device. Transactions are one at a time: a
// pass-through transfer holds the session from begin to end, and every
// other caller waits for it. A failed transfer is abandoned with the class
// requests (cancel, then device status until the camera is ready) and a
// halted endpoint is cleared, so the next transaction starts clean; after
// an unplug every call fails at once.
class ptp_session_t {
 public:
  ptp_session_t(pipe_ptr pipe, const usb_identity_t& identity, std::string name);
  ~ptp_session_t();

  // OpenSession with session id 1 as transaction 0, so the session's first
  // operation is transaction 1; a camera that says the session is already
  // open is taken as open.
  HRESULT open();
  // CloseSession while the camera is there; abandons an open transfer.
  void close();
  bool gone() const { return gone_; }
  void mark_gone();
  const std::string& name() const { return name_; }
  const usb_identity_t& identity() const { return identity_; }

  // A whole transaction in memory: `out` is the data phase to send (null:
  // none), `in` receives the camera's (null: none expected).
  HRESULT transact(uint16_t code, const uint32_t* params, uint32_t count, const uint8_t* out, size_t out_size,
                   std::vector<uint8_t>* in, ptp_container_t* response);

  // A transaction in steps, for the pass-through commands: begin sends the
  // command (and, for data in, reads the data phase's header: `in_total`
  // is what the camera announces, 0 when it answered without data); the
  // data calls move the data phase; end gives the response.
  // `owner` names the caller's transfers: one it begins again before
  // ending the last gives that one up (see acquire).
  HRESULT begin(uint16_t code, const uint32_t* params, uint32_t count, int direction, uint64_t out_total,
                uint64_t* in_total, uint32_t* context, const void* owner = nullptr);
  // Up to `size` bytes of the data phase; fewer when it ended early (then
  // `got` may be 0).
  HRESULT read_data(uint32_t context, uint8_t* data, size_t size, size_t* got);
  HRESULT write_data(uint32_t context, const uint8_t* data, size_t size, size_t* done);
  // A data phase not moved whole is abandoned: the response is then
  // PTP_RC_TRANSACTION_CANCELLED.
  HRESULT end(uint32_t context, ptp_container_t* response);

  // One event from the interrupt pipe; PIPE_TIMEOUT when none came.
  int read_event(ptp_container_t* event, uint32_t timeout_ms);

 private:
  bool acquire(const void* owner);
  bool enter(uint32_t context, int direction);
  void leave();
  void release();
  HRESULT read_in(uint8_t* data, size_t size, size_t* got);
  HRESULT write_out(const uint8_t* data, size_t size, size_t* done);
  HRESULT fail(int pipe_result, const char* what);
  HRESULT gone_error();
  HRESULT fill_stage(size_t want);
  size_t take_response_tail(const uint8_t* bytes, size_t size);
  void end_data_in_stage();
  HRESULT read_container(ptp_container_t* out, uint32_t tid, bool data_allowed);
  HRESULT discard_payload(uint64_t bytes);
  HRESULT send(const uint8_t* data, size_t size);
  void recover(uint32_t tid);
  HRESULT finish_in(ptp_container_t* response);
  HRESULT finish_out(ptp_container_t* response);

  pipe_ptr pipe_;
  usb_identity_t identity_;
  std::string name_;
  uint32_t packet_;
  bool opened_ = false;
  std::atomic<bool> gone_{false};
  std::atomic<bool> unplug_told_{false};

  std::mutex lock_;
  std::condition_variable idle_;
  bool busy_ = false;
  bool in_call_ = false;                          // a call of the open transfer is running
  const void* owner_ = nullptr;
  std::chrono::steady_clock::time_point last_use_;  // when the open transfer was last moved

  // The open transaction (valid while busy_ from begin to end).
  uint32_t tid_ = 0;
  uint32_t next_tid_ = 1;
  uint32_t context_ = 0;       // names the open transfer to the data and end calls; never 0
  uint32_t next_context_ = 0;
  uint16_t code_ = 0;
  int direction_ = PTP_NO_DATA;
  uint64_t total_ = 0;     // data-phase payload announced (in) or to send (out)
  uint64_t moved_ = 0;     // payload handed over so far
  bool data_ended_ = false;  // data in ended before its announced size
  bool have_response_ = false;
  ptp_container_t response_;
  HRESULT sticky_ = S_OK;  // the failure that ended the transfer
  std::vector<uint8_t> stage_;  // bulk-in bytes read ahead, or bulk-out bytes not yet sent
  size_t stage_pos_ = 0;
  bool stage_short_ = false;      // the last read into the stage ended its transfer early
  bool stage_ends_data_ = false;  // the data phase ends with the stage's bytes
};

}  // namespace wpd
