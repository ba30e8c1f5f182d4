#pragma once
// Base of every camera-layer message endpoint. A processor has a location
// id, lives on one thread (registered in that thread's queue, building in
// that queue's builder, its handlers run there), numbers what it sends per
// destination and counts the requests still waiting for a response.

#include <cstdint>

#include "vekt/core/strview.h"
#include "vekt/core/vector.h"
#include "vekt/msg/message.h"

namespace vekt {

class MessageQueue;

// Per destination: the last reference number used, the requests sent there
// that have had no response yet, and the last reference number of those
// given up on (0 for none), whose late answers no longer count.
struct MessageCounter {
  LocationId destination;
  uint32_t lastRefNum;
  int32_t pending;
  uint32_t forgottenUpTo;
};

class MessageProcessor {
 public:
  // Shared names ("vekt::CameraProcessor") are asked for with `reuse`,
  // per-instance names without it; an instance's own id is given back when
  // the processor is destroyed.
  MessageProcessor(const char* locationName, bool reuse);
  virtual ~MessageProcessor();
  MessageProcessor(const MessageProcessor&) = delete;
  MessageProcessor& operator=(const MessageProcessor&) = delete;

  virtual bool initialise();
  virtual void release();
  virtual void update();
  // By message type: requests to handleRequest, responses lower the source's
  // pending count then go to handleResponse, events to handleEvent.
  virtual void receive(Message message);
  // Logs the request as not handled ("Request not handled:\n" and the printed
  // request, Warning) and answers it with a rejecting response.
  virtual void handleRequest(Message message);
  // Answers the request with a rejecting response: its request type, success
  // false. Its requester stops counting it as pending.
  void refuseRequest(Message request);
  virtual void handleResponse(Message message);
  virtual void handleEvent(Message message);

  LocationId location() const { return m_location; }
  MessageQueue* queue() const { return m_queue; }
  void setQueue(MessageQueue* queue) { m_queue = queue; }
  // The builder of the processor's queue; null while unregistered.
  MessageBuilder* builder() const;

  // Stamps a finished message as a request to `destination` (next reference
  // number, pending + 1) and sends it. False when it could not be sent to
  // anybody; the pending count is then as before the call.
  bool sendRequest(Message message, LocationId destination);
  // Stamps an event to `destination` (its next reference number, pending
  // unchanged) and sends it.
  bool sendEvent(Message message, LocationId destination);
  // Stamps a response to `request` (its refNum, to its srcId) and sends it.
  bool sendResponse(Message message, Message request);

  // Messages for the named location (taken with reuse) reach this processor
  // too. False when the processor is not registered in a queue.
  bool subscribe(const char* locationName);

  // Requests to `destination` still without a response; 0 for one never used.
  int32_t pendingRequests(LocationId destination) const;
  // Gives up on every request sent to `destination` so far: the count drops
  // to 0, and a response to one of them that still arrives is handled but
  // not counted. For answers that will never come (a lost camera).
  void forgetPendingRequests(LocationId destination);
  uint32_t lastRefNum(LocationId destination) const;

 private:
  MessageCounter* counter(LocationId destination);
  const MessageCounter* findCounter(LocationId destination) const;
  bool send(Message message, LocationId destination, MessageType type, uint32_t refNum, uint32_t* delivered);

  LocationId m_location;
  bool m_ownsLocation;
  MessageQueue* m_queue = nullptr;
  vector_t<MessageCounter> m_counters;  // ordered by destination
};

}  // namespace vekt
