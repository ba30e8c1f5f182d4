/*
 * Gives a message endpoint its location id, passes what its queue delivers to a handler by message
 * type, and stamps what it sends before handing it to the queue's link. Requests, events and
 * responses all go out through send, which needs an open queue. sendRequest raises a
 * per-destination count in m_counters, and receive lowers the count kept under the id the response
 * came from. The counters have no lock: sending and receiving must stay on the processor's one
 * thread.
 */
#include "vekt/msg/messageprocessor.h"

#include <cstring>

#include "vekt/core/log.h"
#include "vekt/core/string.h"
#include "vekt/msg/messagelocation.h"
#include "vekt/msg/messagequeue.h"

namespace vekt {

namespace {

// The camera layer's keys for the request type (int) and the success flag
// (bool) of every response; a rejection speaks that protocol.
constexpr int32_t kFieldRequestType = 0;
constexpr int32_t kFieldSuccess = 2;
// Sent back as the type when the request carries no four-byte int in field 0.
constexpr int32_t kRequestTypeInvalid = 29;

}  // namespace

MessageProcessor::MessageProcessor(const char* locationName, bool reuse)
    : m_location(getLocationId(strview_make(locationName), reuse)), m_ownsLocation(!reuse) {}

MessageProcessor::~MessageProcessor() {
  // A processor that goes away must not stay reachable from its queue.
  if (m_queue) m_queue->unregisterProcessor(this);
  // After unregistering, because a released id may go to another processor, whose messages a
  // leftover route would bring here.
  if (m_ownsLocation) releaseLocationId(m_location);
  vector_free(&m_counters);
}

bool MessageProcessor::initialise() { return true; }
void MessageProcessor::release() {}
void MessageProcessor::update() {}
void MessageProcessor::handleResponse(Message message) { (void)message; }
void MessageProcessor::handleEvent(Message message) { (void)message; }

MessageBuilder* MessageProcessor::builder() const { return m_queue ? &m_queue->builder() : nullptr; }

void MessageProcessor::receive(Message message) {
  switch (message.header->messageType) {
    case (uint16_t)MessageType::Request:
      handleRequest(message);
      break;
    case (uint16_t)MessageType::Response: {
      MessageCounter* c = counter(message.header->srcId);
      // With forgottenUpTo at 7, a late answer to request 6 leaves pending alone and one to
      // request 8 lowers it. This comes before handleResponse, so a handler that reads
      // pendingRequests sees this answer already counted.
      if (c && (c->forgottenUpTo == 0 || message.header->refNum > c->forgottenUpTo)) --c->pending;
      handleResponse(message);
      break;
    }
    case (uint16_t)MessageType::Event:
      handleEvent(message);
      break;
    default:
      break;
  }
}

void MessageProcessor::handleRequest(Message message) {
  if (log_enabled(LOG_LEVEL_WARNING, LOG_CAT_MESSAGE)) {
    string_t text;
    string_init(&text);
    message.print(&text, 2);
    log_print(LOG_LEVEL_WARNING, LOG_CAT_MESSAGE, "Request not handled:\n%s", text.text);
    string_free(&text);
  }
  // Silence would leave the requester's pending count raised for ever.
  refuseRequest(message);
}

void MessageProcessor::refuseRequest(Message message) {
  MessageBuilder* b = builder();
  if (!b || !b->begin()) return;
  int32_t type = kRequestTypeInvalid;
  const MessageField* f = nullptr;
  if (message.findField(kFieldRequestType, &f) && f->type == (uint16_t)MessageFieldType::Int && f->elementSize == 4)
    std::memcpy(&type, f->payload(), 4);
  if (!b->addInt(kFieldRequestType, type) || !b->addBool(kFieldSuccess, false)) return;
  sendResponse(b->finish(), message);
}

// Finds or creates the entry by binary search, keeping the order. With destinations 3, 7 and 12, a
// search for 9 ends at lo = 2 and inserts before 12. An insert may move the array, so a returned
// pointer must not be kept across a later call or a send. Null when the insert fails.
MessageCounter* MessageProcessor::counter(LocationId destination) {
  uint64_t lo = 0, hi = m_counters.count;
  while (lo < hi) {
    uint64_t mid = (lo + hi) / 2;
    if (m_counters.data[mid].destination < destination)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo < m_counters.count && m_counters.data[lo].destination == destination) return &m_counters.data[lo];
  if (!detail::vector_insert(&m_counters, MessageCounter{destination, 0, 0, 0}, lo)) return nullptr;
  return &m_counters.data[lo];
}

// Unlike counter, adds no entry, so asking about an unused destination changes nothing.
const MessageCounter* MessageProcessor::findCounter(LocationId destination) const {
  for (uint64_t i = 0; i < m_counters.count; ++i)
    if (m_counters.data[i].destination == destination) return &m_counters.data[i];
  return nullptr;
}

int32_t MessageProcessor::pendingRequests(LocationId destination) const {
  const MessageCounter* c = findCounter(destination);
  return c ? c->pending : 0;
}

void MessageProcessor::forgetPendingRequests(LocationId destination) {
  MessageCounter* c = counter(destination);
  if (!c || c->pending == 0) return;
  c->pending = 0;
  // If the last number used was 8, answers up to 8 no longer count, while the next request gets 9
  // and does.
  c->forgottenUpTo = c->lastRefNum;
}

uint32_t MessageProcessor::lastRefNum(LocationId destination) const {
  const MessageCounter* c = findCounter(destination);
  return c ? c->lastRefNum : 0;
}

bool MessageProcessor::send(Message message, LocationId destination, MessageType type, uint32_t refNum,
                            uint32_t* delivered) {
  *delivered = 0;
  // A queue that is not open has index -1, which yields no link.
  MessageQueueLink* link = m_queue ? messageQueueLink(m_queue->index()) : nullptr;
  if (message.isNull()) return false;
  if (!link) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_MESSAGE, "Message not sent (sender has no open queue): %s to %d - %s",
              message_type_name((uint16_t)type), (int)destination, getLocationName(destination).text);
    return false;
  }
  MessageHeader* h = message.header;
  h->srcId = m_location;
  h->dstId = destination;
  h->refNum = refNum;
  h->messageType = (uint16_t)type;
  return link->send(message, delivered);
}

bool MessageProcessor::sendRequest(Message message, LocationId destination) {
  MessageCounter* c = counter(destination);
  if (!c) return false;
  uint32_t refNum = ++c->lastRefNum;
  // Raised before sending: a receiver on this thread answers inside the send.
  ++c->pending;
  uint32_t delivered = 0;
  bool ok = send(message, destination, MessageType::Request, refNum, &delivered);
  // Tests delivered rather than ok: if one of two queues takes the request, ok is false but an
  // answer may still come, so the count stays raised.
  if (delivered == 0) {
    // Nobody will answer: the count must not stay raised. The map may have
    // moved while handlers ran, so look the entry up again.
    c = counter(destination);
    if (c) --c->pending;
  }
  return ok;
}

bool MessageProcessor::sendEvent(Message message, LocationId destination) {
  MessageCounter* c = counter(destination);
  if (!c) return false;
  uint32_t delivered = 0;
  // Events share the destination's numbering with requests: request 4, event 5, request 6.
  return send(message, destination, MessageType::Event, ++c->lastRefNum, &delivered);
}

bool MessageProcessor::sendResponse(Message message, Message request) {
  uint32_t delivered = 0;
  return send(message, request.header->srcId, MessageType::Response, request.header->refNum, &delivered);
}

bool MessageProcessor::subscribe(const char* locationName) {
  if (!m_queue) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_MESSAGE, "Cannot subscribe to %s: processor %d is not registered",
              locationName ? locationName : "", (int)m_location);
    return false;
  }
  // Asking with reuse marks the id as shared, so it is never released, even after its subscribers
  // are gone.
  LocationId id = getLocationId(strview_make(locationName), true);
  if (id == LOCATION_ID_INVALID) return false;
  m_queue->addRoute(id, this);
  return true;
}

}  // namespace vekt
