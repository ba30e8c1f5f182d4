// PTP over USB at the byte level: the containers the host writes and reads
// for each phase, the parser both sides share, and a session on a
// simulated camera through faults that USB shows.

#include <deque>
#include <string>

#include "platform/wpd/ptpusb.h"
#include "wpd_fixture.h"

using namespace wpd;

namespace {

using Bytes = std::vector<uint8_t>;

// Turns digit pairs into bytes and skips every other character, so the spaces in the tests only
// mark field borders. "0C000000 0300 0120 01000000" gives 12 bytes, read little-endian as length
// 12, type 3, code 0x2001 and transaction 1. Only upper-case A to F count: a lower-case letter is
// skipped like a space and shifts the pairing of what follows. A last digit without a partner is
// dropped.
Bytes hex(const std::string& text) {
  Bytes out;
  // The first digit of a pair while it waits for its second; -1 means none is waiting, because 0
  // is a valid digit.
  int high = -1;
  for (char c : text) {
    int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back((uint8_t)(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

// Builds a header and then `payload` bytes that count 0, 1, ... 255, 0, ..., so that each byte
// tells its own offset and the tests can spot lost or shifted data. With 500 payload bytes and the
// 12 of the header it is 512 bytes long, one full high-speed bulk packet; that is why 500 is the
// size used where a zero-length packet matters.
Bytes data_container(uint16_t code, uint32_t tid, size_t payload) {
  Bytes b(PTP_HEADER_SIZE);
  ptp_data_header(b.data(), payload, code, tid);
  for (size_t i = 0; i < payload; ++i) b.push_back((uint8_t)i);
  return b;
}

// A data container whose length field announces `announced` payload bytes
// and that carries `payload` of them.
Bytes lying_data(uint16_t code, uint32_t tid, size_t announced, size_t payload) {
  // The honest container is built first, then only its header is written again. With 1000
  // announced and 40 carried, the length field says 1012 while the buffer holds 52 bytes.
  Bytes b = data_container(code, tid, payload);
  ptp_data_header(b.data(), announced, code, tid);
  return b;
}

// The result is one chunk, so a ScriptPipe hands several containers to the host in the same read.
Bytes join(std::vector<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Records what the host writes; each read returns the next scripted chunk
// (a chunk is what one USB read would give).
class ScriptPipe : public bulk_pipe_t {
 public:
  // Each call becomes one entry, even a call of no bytes. A zero-length packet therefore shows up
  // as an empty Bytes, and the expected lists can tell it from no write at all.
  int write(const uint8_t* data, size_t size, size_t* done, uint32_t) override {
    writes.emplace_back(data, data + size);
    *done = size;
    return PIPE_OK;
  }
  // A chunk larger than the caller's buffer is given in parts over several reads, and a read never
  // joins two chunks. An empty chunk gives PIPE_OK with no bytes, which is how a script plays a
  // zero-length packet.
  int read(uint8_t* data, size_t size, size_t* done, uint32_t) override {
    *done = 0;
    // The end of the script is a time-out, not an empty success, so a host that reads once too
    // often sees an error and not one more zero-length packet.
    if (reads.empty()) return PIPE_TIMEOUT;
    Bytes& chunk = reads.front();
    size_t n = std::min(size, chunk.size());
    std::copy(chunk.begin(), chunk.begin() + (long)n, data);
    chunk.erase(chunk.begin(), chunk.begin() + (long)n);
    *done = n;
    // This comes after the erase, so that a chunk used up just now and one that was empty from the
    // start both leave the queue. The reference `chunk` is dead after the pop and must not be used
    // below it.
    if (chunk.empty()) reads.pop_front();
    return PIPE_OK;
  }
  // Gives one event per call. Unlike read(), it drops whatever does not fit into the buffer,
  // because the event has already left the queue.
  int read_interrupt(uint8_t* data, size_t size, size_t* done, uint32_t) override {
    *done = 0;
    if (events.empty()) return PIPE_TIMEOUT;
    // A copy, since pop_front destroys the element before its bytes are copied out.
    Bytes e = events.front();
    events.pop_front();
    *done = std::min(size, e.size());
    std::copy(e.begin(), e.begin() + (long)*done, data);
    return PIPE_OK;
  }
  int clear_halt(int) override { return PIPE_OK; }
  // Only counts. The tests compare the count to see whether the host gave up a transaction or
  // ended it normally.
  int cancel(uint32_t, uint32_t) override {
    ++cancels;
    return PIPE_OK;
  }
  // Reports 0x2001 on the first call, so a host that asks for the status after a cancel has
  // nothing to wait for.
  int device_status(uint16_t* code, uint32_t) override {
    *code = 0x2001;
    return PIPE_OK;
  }
  std::vector<Bytes> writes;
  std::deque<Bytes> reads;
  std::deque<Bytes> events;
  int cancels = 0;
};

struct PhaseCase {
  const char* name;
  uint16_t code;
  std::vector<uint32_t> params;
  // One of PTP_NO_DATA, PTP_DATA_OUT and PTP_DATA_IN; it also picks which data call the loop below
  // makes between begin() and end().
  int direction;
  size_t out_payload;         // data-out bytes the host sends
  std::vector<Bytes> reads;   // what the camera answers, read by read
  std::vector<Bytes> writes;  // what the host must write, write by write
  size_t in_payload;          // data-in bytes the host must take
  // The code the camera's response must carry. A refusal such as 0x2009 is still a completed
  // transaction, so end() returns S_OK for it.
  uint16_t response;
};

class PtpUsb : public wpd_test::WpdTest {};

// Each case runs begin(), the data call of its direction and end() on a new session, then compares
// all writes byte for byte. The session is not opened here and its first operation still gets
// transaction id 1, the id in every expected container.
TEST_F(PtpUsb, ContainerBytesOfEveryPhase) {
  const Bytes ok = hex("0C000000 0300 0120 01000000");
  const std::vector<PhaseCase> cases = {
      {"command, no parameters", 0x100E, {}, PTP_NO_DATA, 0, {ok}, {hex("0C000000 0100 0E10 01000000")}, 0, 0x2001},
      {"command, five parameters", 0x101B, {1, 2, 3, 4, 5}, PTP_NO_DATA, 0, {ok},
       {hex("20000000 0100 1B10 01000000 01000000 02000000 03000000 04000000 05000000")}, 0, 0x2001},
      {"data out of one packet, then a zero-length packet", 0x1016, {0x5007}, PTP_DATA_OUT, 500, {ok},
       {hex("10000000 0100 1610 01000000 07500000"), data_container(0x1016, 1, 500), Bytes()}, 0, 0x2001},
      {"data out of no bytes", 0x1016, {0x5007}, PTP_DATA_OUT, 0, {ok},
       {hex("10000000 0100 1610 01000000 07500000"), hex("0C000000 0200 1610 01000000")}, 0, 0x2001},
      {"data in of one packet, a zero-length packet, the response", 0x1009, {9}, PTP_DATA_IN, 0,
       {data_container(0x1009, 1, 500), Bytes(), ok}, {hex("10000000 0100 0910 01000000 09000000")}, 500, 0x2001},
      {"data in of no bytes", 0x1001, {}, PTP_DATA_IN, 0, {hex("0C000000 0200 0110 01000000"), ok},
       {hex("0C000000 0100 0110 01000000")}, 0, 0x2001},
      {"data in and its response in one read (no zero-length packet)", 0x1009, {9}, PTP_DATA_IN, 0,
       {[] {
          Bytes b = data_container(0x1009, 1, 500);
          // A 16-byte response whose one parameter is 0x1F4, that is 500. Behind the 512 bytes of
          // data it makes a read of 528, which the host can split only by the length field of the
          // data container.
          Bytes r = hex("10000000 0300 0120 01000000 F4010000");
          b.insert(b.end(), r.begin(), r.end());
          return b;
        }()},
       {hex("10000000 0100 0910 01000000 09000000")}, 500, 0x2001},
      {"an answer without the data phase", 0x1009, {9}, PTP_DATA_IN, 0, {hex("0C000000 0300 0920 01000000")},
       {hex("10000000 0100 0910 01000000 09000000")}, 0, 0x2009},
  };
  for (const PhaseCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto pipe = std::make_shared<ScriptPipe>();
    for (const Bytes& r : c.reads) pipe->reads.push_back(r);
    usb_identity_t id;
    ptp_session_t s(pipe, id, "script");
    uint64_t total = 0;
    uint32_t context = 0;
    ASSERT_EQ(S_OK, s.begin(c.code, c.params.data(), (uint32_t)c.params.size(), c.direction, c.out_payload, &total, &context));
    // For a data-out of no bytes write_data is not called, so the bare 12-byte data header the
    // case expects has to come from begin() or end().
    if (c.direction == PTP_DATA_OUT && c.out_payload) {
      Bytes payload(c.out_payload);
      // The same counting pattern as data_container, which the expected write is built from.
      for (size_t i = 0; i < payload.size(); ++i) payload[i] = (uint8_t)i;
      size_t done = 0;
      ASSERT_EQ(S_OK, s.write_data(context, payload.data(), payload.size(), &done));
      EXPECT_EQ(c.out_payload, done);
    }
    // Seven bytes more than the payload, so that read_data has room to go too far: if it handed on
    // bytes of the response behind the data, `got` would exceed in_payload.
    Bytes in(c.in_payload + 7);
    if (c.direction == PTP_DATA_IN) {
      // begin() has already read the data header when it returns, since the total is known here
      // before any read_data. When the camera answers without a data phase the total is 0, and
      // read_data gives no bytes without failing.
      EXPECT_EQ(c.in_payload, total);
      size_t got = 0;
      ASSERT_EQ(S_OK, s.read_data(context, in.data(), in.size(), &got));
      EXPECT_EQ(c.in_payload, got);
      for (size_t i = 0; i < got; ++i) ASSERT_EQ((uint8_t)i, in[i]) << i;
    }
    ptp_container_t r;
    ASSERT_EQ(S_OK, s.end(context, &r));
    EXPECT_EQ(c.response, r.code);
    EXPECT_EQ(c.writes, pipe->writes);
    // Nothing may be left over. An unread zero-length packet or response would be taken for the
    // start of the next transaction's answer.
    EXPECT_TRUE(pipe->reads.empty());
  }
}

// A response container of this code and transaction id.
Bytes response(uint16_t code, uint32_t tid) {
  Bytes b(PTP_HEADER_SIZE);
  ptp_container_write(b.data(), b.size(), PTP_CONTAINER_RESPONSE, code, tid, nullptr, 0);
  return b;
}

// Checks the numbering through the written commands. open() sends 0x1002 with transaction 0 and
// session id 1 as its parameter, and the counter then gives 1 and 2.
TEST_F(PtpUsb, OpenSessionIsTransactionZeroAndTheFirstOperationOne) {
  auto pipe = std::make_shared<ScriptPipe>();
  pipe->reads = {response(0x2001, 0), response(0x2001, 1), response(0x2001, 2)};
  ptp_session_t s(pipe, usb_identity_t(), "script");
  ASSERT_EQ(S_OK, s.open());
  ptp_container_t r;
  ASSERT_EQ(S_OK, s.transact(0x100E, nullptr, 0, nullptr, 0, nullptr, &r));
  EXPECT_EQ(1u, r.transaction_id);
  ASSERT_EQ(S_OK, s.transact(0x1001, nullptr, 0, nullptr, 0, nullptr, &r));
  ASSERT_EQ(3u, pipe->writes.size());
  EXPECT_EQ(hex("10000000 0100 0210 00000000 01000000"), pipe->writes[0]);
  EXPECT_EQ(hex("0C000000 0100 0E10 01000000"), pipe->writes[1]);
  EXPECT_EQ(hex("0C000000 0100 0110 02000000"), pipe->writes[2]);

  // A session opened again counts from 1 again.
  pipe->writes.clear();
  pipe->reads = {response(0x2001, 0), response(0x2001, 1)};
  const uint32_t session = 2;
  // The open command goes through transact() this time, not open(). The session has to recognise
  // the code itself, send it as transaction 0 and start its count again.
  ASSERT_EQ(S_OK, s.transact(0x1002, &session, 1, nullptr, 0, nullptr, &r));
  ASSERT_EQ(S_OK, s.transact(0x1001, nullptr, 0, nullptr, 0, nullptr, &r));
  ASSERT_EQ(2u, pipe->writes.size());
  EXPECT_EQ(hex("10000000 0100 0210 00000000 02000000"), pipe->writes[0]);
  EXPECT_EQ(hex("0C000000 0100 0110 01000000"), pipe->writes[1]);
}

// What the camera has left on bulk-in before the answer of transaction 2
// (an OpenSession, then two operations whose second is the one read).
TEST_F(PtpUsb, StaleRepliesAreSkippedABoundedNumberOfTimes) {
  struct Case {
    const char* name;
    uint16_t code;  // the operation of transaction 2
    std::vector<Bytes> reads;
    HRESULT result;
    uint16_t response;
    size_t data;  // data-in bytes taken
  };
  // One stale answer more than the host will skip, then the right one. The right answer must not
  // be reached: the transaction fails before it.
  std::vector<Bytes> too_many(PTP_STALE_REPLIES_SKIPPED + 1, response(0x2001, 1));
  too_many.push_back(response(0x2001, 2));
  // Ids below the current one are skipped, with their data if they have any. An id above it, 9
  // while 2 is awaited, fails at once even though the right answer is next in line. Id 0 is stale
  // for an ordinary operation but accepted as the answer to CloseSession. The second case answers
  // with 0x2019, so that taking the stale 0x2001 by mistake would show.
  const std::vector<Case> cases = {
      {"a response of the transaction before", 0x100E, {response(0x2001, 1), response(0x2001, 2)}, S_OK, 0x2001, 0},
      {"the OpenSession's response again", 0x100E, {response(0x2001, 0), response(0x2019, 2)}, S_OK, 0x2019, 0},
      {"a cancelled transfer's data and response", 0x1009,
       {join({data_container(0x1009, 1, 700), response(0x2001, 1)}), data_container(0x1009, 2, 40), response(0x2001, 2)},
       S_OK, 0x2001, 40},
      {"a cancelled transfer's data that announced more than it carried", 0x1009,
       {lying_data(0x1009, 1, 1000, 40), response(0x2001, 1), data_container(0x1009, 2, 40), response(0x2001, 2)}, S_OK,
       0x2001, 40},
      {"a CloseSession answered with id 0", 0x1003, {response(0x2001, 0)}, S_OK, 0x2001, 0},
      {"an answer numbered after the transaction", 0x100E, {response(0x2001, 9), response(0x2001, 2)},
       HRESULT_FROM_WIN32(ERROR_INVALID_DATA), 0, 0},
      {"more stale answers than are skipped", 0x100E, too_many, HRESULT_FROM_WIN32(ERROR_INVALID_DATA), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pipe = std::make_shared<ScriptPipe>();
    // These two answer open() and the 0x1004 below, which uses up ids 0 and 1 and makes the case's
    // operation transaction 2.
    pipe->reads = {response(0x2001, 0), response(0x2001, 1)};
    ptp_session_t s(pipe, usb_identity_t(), "script");
    ASSERT_EQ(S_OK, s.open());
    ptp_container_t r;
    ASSERT_EQ(S_OK, s.transact(0x1004, nullptr, 0, nullptr, 0, nullptr, &r));
    // Queued only after transaction 1 is complete, so that no earlier call can consume the stale
    // chunks.
    for (const Bytes& b : c.reads) pipe->reads.push_back(b);
    std::vector<uint8_t> in;
    // A vector to fill asks for a data-in phase; a null pointer means the operation has none. Only
    // 0x1009 brings data in these cases.
    HRESULT hr = s.transact(c.code, nullptr, 0, nullptr, 0, c.code == 0x1009 ? &in : nullptr, &r);
    EXPECT_EQ(c.result, hr);
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(c.response, r.code);
      EXPECT_EQ(c.data, in.size());
      EXPECT_EQ(0, pipe->cancels);
    } else {
      EXPECT_EQ(1, pipe->cancels);  // abandoned: the camera is told
    }
  }
  EXPECT_TRUE(log.contains("Skipping a late answer of transaction 1 from camera script (waiting for 2)"));
}

// A camera whose data container announces more than it sends: the short
// packet ends the data phase, and the response that follows (in its own
// packet or at the end of that one) is the response, at once, not data nor
// a wait for one that never comes.
TEST_F(PtpUsb, ADataPhaseShortOfItsAnnouncedSizeEndsAtItsShortPacket) {
  // The parameter is 0x2A, or 42, which the case below expects back in params[0]. It makes the
  // response 16 bytes long and not 12, so the end of the data cannot be found by cutting off a
  // fixed length.
  Bytes with_param = hex("10000000 0300 0120 01000000 2A000000");
  struct Case {
    const char* name;
    std::vector<Bytes> reads;
    size_t data;  // payload bytes that are data
    uint32_t param;
  } cases[] = {
      {"the response in the packet after the short one", {lying_data(0x1009, 1, 1000, 40), response(0x2001, 1)}, 40, 0},
      {"the response at the end of the short packet", {join({lying_data(0x1009, 1, 1000, 40), response(0x2001, 1)})}, 40,
       0},
      {"a response with a parameter at the end of the short packet",
       {join({lying_data(0x1009, 1, 1000, 40), with_param})}, 40, 42},
      {"whole packets, then the response without a zero-length packet",
       {lying_data(0x1009, 1, 1000, 500), response(0x2001, 1)}, 500, 0},
      {"whole packets, a zero-length packet, the response",
       {lying_data(0x1009, 1, 1000, 500), Bytes(), response(0x2001, 1)}, 500, 0},
      {"a data phase of two packets ending short", {lying_data(0x1009, 1, 5000, 700), response(0x2001, 1)}, 700, 0},
  };
  for (const Case& c : cases) {
    // With the data left unread, end() alone has to get past the data phase and find the response
    // behind it.
    for (bool read : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (read ? ", data read" : ", data left unread"));
      auto pipe = std::make_shared<ScriptPipe>();
      pipe->reads.assign(c.reads.begin(), c.reads.end());
      ptp_session_t s(pipe, usb_identity_t(), "script");
      uint32_t handle = 9;
      uint64_t total = 0;
      uint32_t context = 0;
      ASSERT_EQ(S_OK, s.begin(0x1009, &handle, 1, PTP_DATA_IN, 0, &total, &context));
      if (read) {
        // In pieces, as downloads read.
        Bytes in((size_t)total);
        size_t at = 0, got = 0;
        do {
          // `total` may be the announced 1000 while only 40 bytes come, so the loop also ends on a
          // read of nothing. Waiting for the buffer to fill would never end.
          ASSERT_EQ(S_OK, s.read_data(context, in.data() + at, std::min<size_t>(300, in.size() - at), &got));
          at += got;
        } while (got > 0 && at < in.size());
        ASSERT_EQ(c.data, at);
        for (size_t i = 0; i < at; ++i) ASSERT_EQ((uint8_t)i, in[i]) << i;
      }
      ptp_container_t r;
      ASSERT_EQ(S_OK, s.end(context, &r));
      EXPECT_EQ(0x2001, r.code);
      EXPECT_EQ(1u, r.transaction_id);
      // Cases whose response has no parameter expect 0, so params[0] must be cleared and not left
      // at an old value.
      EXPECT_EQ(c.param, r.params[0]);
      EXPECT_TRUE(pipe->reads.empty());
      // A short data phase is not a failure: the transaction ends without a cancel, and the
      // session stays usable.
      EXPECT_EQ(0, pipe->cancels);
      // The session goes on with the next transaction.
      pipe->reads.push_back(response(0x2001, 2));
      EXPECT_EQ(S_OK, s.transact(0x100E, nullptr, 0, nullptr, 0, nullptr, &r));
      EXPECT_EQ(0x2001, r.code);
    }
  }
  EXPECT_TRUE(log.contains("Camera script ended the data phase of GetObject after 40 of 1000 bytes")) << log.get();
}

// A dataset is read whole into memory: one announced beyond the bound is
// refused, said so, and the camera told to drop it.
TEST_F(PtpUsb, ADatasetAnnouncedBeyondItsBoundIsRefusedWithALine) {
  auto pipe = std::make_shared<ScriptPipe>();
  pipe->reads = {response(0x2001, 0)};
  ptp_session_t s(pipe, usb_identity_t(), "script");
  ASSERT_EQ(S_OK, s.open());
  Bytes header(PTP_HEADER_SIZE);
  // 17 << 20 is 17825792 bytes, one mebibyte over the bound of 16777216. Only the header is
  // queued, so the refusal has to rest on the announced size and not on data received.
  ptp_data_header(header.data(), 17u << 20, 0x1008, 1);
  pipe->reads.push_back(header);
  std::vector<uint8_t> in;
  ptp_container_t r;
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), s.transact(0x1008, nullptr, 0, nullptr, 0, &in, &r));
  EXPECT_TRUE(in.empty());
  EXPECT_TRUE(log.contains("Camera script announced 17825792 bytes for GetObjectInfo: more than a dataset may have "
                           "(16777216), refused"))
      << log.get();
  EXPECT_EQ(1, pipe->cancels);
}

TEST_F(PtpUsb, OpenSessionSkipsThePreviousSessionsLeftovers) {
  auto pipe = std::make_shared<ScriptPipe>();
  // Transaction 41 is above the 0 of OpenSession, yet it is skipped. Inside a session a higher id
  // is an error, but a new session cannot know how far the one before it had counted.
  pipe->reads = {data_container(0x1009, 41, 100), response(0x2001, 41), response(0x2001, 0)};
  ptp_session_t s(pipe, usb_identity_t(), "script");
  EXPECT_EQ(S_OK, s.open());
  EXPECT_TRUE(pipe->reads.empty());
  EXPECT_TRUE(log.contains("Skipping a late answer of transaction 41"));
}

TEST_F(PtpUsb, ParserTakesWholeContainersAndRefusesBrokenOnes) {
  struct Case {
    const char* name;
    Bytes bytes;
    // PTP_PARSE_MORE means the bytes so far could still become a container; PTP_PARSE_BAD means
    // that no further byte can help. Six parameters (length 0x24, or 36) are bad although only the
    // header is there, because the length is judged first. A data container is complete with its
    // header: length 1000 parses from 12 bytes.
    int result;
    // The type and the parameter count are compared only for PTP_PARSE_OK; in the other rows they
    // are fillers.
    uint16_t type;
    uint32_t params;
  } cases[] = {
      {"too short for a header", hex("0C000000 0300 01"), PTP_PARSE_MORE, 0, 0},
      {"length below a header", hex("0B000000 0300 0120 01000000"), PTP_PARSE_BAD, 0, 0},
      {"unknown type", hex("0C000000 0500 0120 01000000"), PTP_PARSE_BAD, 0, 0},
      {"six parameters", hex("24000000 0300 0120 01000000") , PTP_PARSE_BAD, 0, 0},
      {"half a parameter", hex("0E000000 0300 0120 01000000 0000"), PTP_PARSE_BAD, 0, 0},
      {"parameters not all there", hex("14000000 0300 0120 01000000 01000000"), PTP_PARSE_MORE, 0, 0},
      {"response with two parameters", hex("14000000 0300 0120 01000000 01000000 02000000"), PTP_PARSE_OK, 3, 2},
      {"event with four parameters", hex("1C000000 0400 0240 00000000 01000000 02000000 03000000 04000000"), PTP_PARSE_BAD, 0, 0},
      {"event", hex("10000000 0400 0240 00000000 2A000000"), PTP_PARSE_OK, 4, 1},
      {"data header only", hex("E8030000 0200 0910 05000000"), PTP_PARSE_OK, 2, 0},
  };
  for (const Case& c : cases) {
    ptp_container_t out;
    EXPECT_EQ(c.result, ptp_container_parse(c.bytes.data(), c.bytes.size(), &out)) << c.name;
    if (c.result == PTP_PARSE_OK) {
      EXPECT_EQ(c.type, out.type) << c.name;
      EXPECT_EQ(c.params, out.param_count) << c.name;
    }
  }
  // The event bytes that parsed above now come through the interrupt pipe and read_event, which
  // needs no open session.
  auto pipe = std::make_shared<ScriptPipe>();
  pipe->events.push_back(hex("10000000 0400 0240 00000000 2A000000"));
  ptp_session_t s(pipe, usb_identity_t(), "script");
  ptp_container_t e;
  ASSERT_EQ(PIPE_OK, s.read_event(&e, 10));
  EXPECT_EQ(0x4002, e.code);
  EXPECT_EQ(0x2Au, e.params[0]);
}

TEST_F(PtpUsb, SessionOnSimulatedCameraRidesOutUsbFaults) {
  vekt::clock_drive_start(1, 1700000000000000);  // time-outs pass at once
  ASSERT_EQ(1, wpd_sim_camera_add(nullptr));
  wpd_sim_camera_unplug(1);  // the pipe alone, not through the manager
  ASSERT_TRUE(wpd_sim_camera_plug(1));
  pipe_ptr pipe = wpd_sim_camera_pipe(1);
  ASSERT_TRUE(pipe);
  usb_identity_t id;
  ptp_session_t s(pipe, id, "sim");
  ASSERT_EQ(S_OK, s.open());
  // One object fills whole packets with its header, one ends in a short packet.
  Bytes whole(500), part(400);
  // The two objects use different patterns, so bytes of one cannot pass for the other. With the
  // header, 500 bytes make exactly 512 and 400 make 412, which ends in a short packet.
  for (size_t i = 0; i < whole.size(); ++i) whole[i] = (uint8_t)(255 - i);
  for (size_t i = 0; i < part.size(); ++i) part[i] = (uint8_t)(7 * i);
  uint32_t whole_handle = wpd_sim_camera_add_file(1, "P.JPG", 0x3801, whole.data(), whole.size());
  uint32_t part_handle = wpd_sim_camera_add_file(1, "Q.JPG", 0x3801, part.data(), part.size());
  struct Case {
    const char* name;
    bool short_packet;  // the object ending in a short packet
    wpd_sim_fault_t fault;
    // The number of bytes the fault works with, negative where the length field is to be too
    // small; 0 for faults that need none.
    int64_t value;
    HRESULT result;
    // Compared with the data received only when the result is a success.
    size_t bytes;
  } cases[] = {
      {"one packet without a zero-length packet", false, WPD_SIM_NO_ZLP, 0, S_OK, 500},
      {"short data", false, WPD_SIM_DATA_SHORT, 100, S_OK, 100},
      {"long data", false, WPD_SIM_DATA_LONG, 30, S_OK, 530},
      {"length field below the data", false, WPD_SIM_COUNT_MISMATCH, -100, HRESULT_FROM_WIN32(ERROR_INVALID_DATA), 400},
      // The data phase ends short of its announced size: what came is given,
      // and the caller sees fewer bytes than the total.
      {"length field above the data", false, WPD_SIM_COUNT_MISMATCH, 100, S_OK, 500},
      {"length field above data ending in a short packet", true, WPD_SIM_COUNT_MISMATCH, 100, S_OK, 400},
      {"stall", false, WPD_SIM_STALL, 0, HRESULT_FROM_WIN32(ERROR_GEN_FAILURE), 0},
      {"time-out", false, WPD_SIM_TIMEOUT, 0, HRESULT_FROM_WIN32(ERROR_SEM_TIMEOUT), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t handle = c.short_packet ? part_handle : whole_handle;
    const Bytes& object = c.short_packet ? part : whole;
    // The fault is set for one 0x1009 only, so the second transact of the loop must get the same
    // object whole.
    wpd_sim_fault(1, 0x1009, c.fault, c.value, 1);
    std::vector<uint8_t> in;
    ptp_container_t r;
    HRESULT hr = s.transact(0x1009, &handle, 1, nullptr, 0, &in, &r);
    EXPECT_EQ(c.result, hr);
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(c.bytes, in.size());
      EXPECT_EQ(0x2001, r.code);
      // With the long data fault 530 bytes arrive for an object of 500. Only the common length is
      // compared, as the last 30 have no counterpart.
      EXPECT_TRUE(std::equal(in.begin(), in.begin() + (long)std::min(in.size(), object.size()), object.begin()));
    }
    // The next transaction of the session is clean.
    hr = s.transact(0x1009, &handle, 1, nullptr, 0, &in, &r);
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(0x2001, r.code);
    // `in` still holds the bytes of the faulty transfer when it is passed again, so transact() has
    // to replace its contents and not append to them.
    EXPECT_EQ(object, in);
  }
  // Three of the rows fail, and the host must have told the camera to drop at least that many
  // transactions.
  EXPECT_GE(wpd_sim_camera_cancels(1), 3u);
  EXPECT_TRUE(log.contains("stalled the answer of GetObject"));
}

}  // namespace
