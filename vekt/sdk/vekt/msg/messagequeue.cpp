#include "vekt/msg/messagequeue.h"

#include <chrono>
#include <cstring>

#include "vekt/core/heap.h"
#include "vekt/core/log.h"
#include "vekt/core/thread.h"
#include "vekt/core/time.h"
#include "vekt/msg/messageprocessor.h"

namespace vekt {

// A message posted by a thread without a queue, 16-byte aligned after its link.
struct alignas(16) InboxBlock {
  InboxBlock* next;
  MessageHeader* message() { return reinterpret_cast<MessageHeader*>(this + 1); }
};

namespace {

// How long releasing the table waits for a reader that is still attached
// (a thread that could not be stopped); its block is then left to it.
constexpr uint64_t kReleaseWaitMs = 1000;

// A message at least this large that goes to two queues or more (liveview
// frames) is copied once into a shared block; each channel gets a reference
// record and the last queue to deliver it frees the block. Copying it into
// every channel cost more than the whole transport of a plain queue.
constexpr uint32_t kSharedMinBytes = 64 * 1024;
// Bytes of shared messages one channel may hold undelivered, as much as its
// ring could: past it the message is copied in and waits as any other.
constexpr uint64_t kSharedChannelLimit = RINGBUFFER_MAX_CAPACITY;

// The block: this header, then the message, 16-byte aligned.
struct SharedMessage {
  std::atomic<int32_t> refs;  // queues that have yet to deliver it
  uint32_t numBytes;
  uint64_t spare;
  MessageHeader* message() { return reinterpret_cast<MessageHeader*>(this + 1); }
};
static_assert(sizeof(SharedMessage) == 16, "the message stays 16-byte aligned");

// What the channel holds for a shared message. Its first word lies where a
// message's numBytes does, and 0 never names a message.
struct SharedRecord {
  uint32_t zero;
  uint32_t numBytes;
  SharedMessage* block;
};
static_assert(sizeof(SharedRecord) == 16, "a reference record is 16 bytes");

SharedMessage* shared_create(const MessageHeader* h, int32_t refs) {
  void* block = heap_alloc(sizeof(SharedMessage) + (uint64_t)h->numBytes, 16, VEKT_HEAP_TAG);
  if (!block) return nullptr;
  SharedMessage* shared = static_cast<SharedMessage*>(block);
  shared->refs.store(refs, std::memory_order_relaxed);
  shared->numBytes = h->numBytes;
  std::memcpy(shared->message(), h, h->numBytes);
  return shared;
}

void shared_release(SharedMessage* shared) {
  if (shared->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) heap_free(shared, VEKT_HEAP_TAG);
}

bool shared_record(const uint8_t* data, uint64_t size, SharedRecord* record) {
  if (size != sizeof(SharedRecord)) return false;
  std::memcpy(record, data, sizeof *record);
  return record->zero == 0 && record->block;
}

// A channel freed with shared messages still in it gives up their references.
void drop_unread(void*, const uint8_t* data, uint64_t size) {
  SharedRecord record;
  if (shared_record(data, size, &record)) shared_release(record.block);
}

struct queue_table_t {
  std::mutex lock;                   // linking, unlinking, disabling, releasing
  std::atomic<int32_t> linked{0};    // entries in use; only grows until release
  std::atomic<bool> enabled{false};  // delivery enabled
  MessageQueueLink links[MESSAGE_QUEUE_LIMIT];
};

queue_table_t& table() {
  static queue_table_t* t = new queue_table_t;  // lives for the process: threads may outlive main
  return *t;
}

// Channels of a closed entry: writers stop waiting for room and the
// writers' pushes into a full one fail.
void channel_close(ringbuffer_t* ring) {
  ring->open.store(false, std::memory_order_release);
  ringbuffer_release_reader(ring);
}

bool channel_free_bounded(ringbuffer_t* ring) {
  if (!ring->block_start) return true;
  ring->open.store(false, std::memory_order_release);
  uint64_t start = time_counter();
  uint64_t limit = ticks_from_time(kReleaseWaitMs, TIMEUNIT_MILLISECONDS);
  while (ring->reader_attached.load(std::memory_order_acquire)) {
    if (time_counter() - start > limit) return false;
    time_sleep_ms(1);
  }
  ringbuffer_free(ring, drop_unread, nullptr);
  return true;
}

void channel_reset(ringbuffer_t* ring) {
  // A fresh record; a block left to a reader that did not detach is not ours any more.
  ring->open.store(false);
  ring->reader_attached.store(false);
  ring->capacity = 0;
  ring->block_start = nullptr;
  ring->block_end = nullptr;
  ring->read_limit.store(nullptr);
  ring->write_position = nullptr;
  ring->read_record = nullptr;
  ring->end_marker = nullptr;
}

// First route ordered after (id, order).
uint64_t route_after(const vector_t<MessageRoute>& routes, LocationId id, uint64_t order) {
  uint64_t lo = 0, hi = routes.count;
  while (lo < hi) {
    uint64_t mid = (lo + hi) / 2;
    const MessageRoute& r = routes.data[mid];
    if (r.id < id || (r.id == id && r.order <= order))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

bool route_seen_before(const vector_t<MessageRoute>& routes, uint64_t position, const MessageProcessor* p,
                       uint64_t limit) {
  for (uint64_t k = 0; k < position; ++k)
    if (routes.data[k].processor == p && routes.data[k].order < limit) return true;
  return false;
}

// A broadcast location: "BROADCAST" or a name under it ("BROADCAST::CameraEvent").
bool location_is_broadcast(LocationId id) {
  if (id == LOCATION_ID_BROADCAST) return true;
  strview_t name = getLocationName(id);
  static const char kPrefix[] = "BROADCAST";
  return name.length >= sizeof kPrefix - 1 && std::memcmp(name.text, kPrefix, sizeof kPrefix - 1) == 0;
}

// One line per message that did not reach where it was sent, with its kind
// and destination.
void log_undelivered(const char* reason, const MessageHeader* h, const char* side, strview_t queueName) {
  strview_t dst = getLocationName(h->dstId);
  log_print(LOG_LEVEL_ERROR, LOG_CAT_MESSAGE, "Message not delivered (%s): %s %u from %d to %d - %.*s, %s queue %.*s",
            reason, message_type_name(h->messageType), (unsigned)h->refNum, (int)h->srcId, (int)h->dstId,
            (int)dst.length, dst.text, side, (int)queueName.length, queueName.text);
}

}  // namespace

// ---- queue

MessageQueue::MessageQueue() {
  string_init(&m_name);
  string_assign_cstr(&m_name, "unknown");
}

MessageQueue::~MessageQueue() {
  close();
  // Processors still registered must not keep a pointer to a queue that is gone.
  for (uint64_t i = 0; i < m_routes.count; ++i)
    if (m_routes.data[i].processor->queue() == this) m_routes.data[i].processor->setQueue(nullptr);
  vector_free(&m_routes);
  string_free(&m_name);
}

void MessageQueue::setName(strview_t name) { string_assign(&m_name, name.length ? name : strview_make("unknown")); }

bool MessageQueue::open() {
  if (m_index >= 0) return true;
  m_refusing.store(false);
  m_closing = false;
  if (!m_builder.allocate(MESSAGE_QUEUE_BUILDER_BYTES)) return false;
  m_index = linkMessageQueue(this);
  if (m_index < 0) {
    m_builder.free();
    return false;
  }
  return true;
}

void MessageQueue::close() {
  if (m_index >= 0) {
    // What is left is handled no more: a request is answered with a
    // rejection, the rest dropped (the processors may be released already).
    m_closing = true;
    refuseRequests();
    m_closing = false;
    unlinkMessageQueue(m_index);
  }
  m_index = -1;
  m_builder.free();
}

void MessageQueue::addRoute(LocationId id, MessageProcessor* processor) {
  std::lock_guard<std::mutex> g(m_lock);
  for (uint64_t i = 0; i < m_routes.count; ++i)
    if (m_routes.data[i].id == id && m_routes.data[i].processor == processor) return;  // once per id
  MessageRoute route{id, m_nextOrder++, processor};
  detail::vector_insert(&m_routes, route, route_after(m_routes, id, route.order));
}

void MessageQueue::registerProcessor(MessageProcessor* processor) {
  processor->setQueue(this);
  addRoute(processor->location(), processor);
}

void MessageQueue::unregisterProcessor(MessageProcessor* processor) {
  {
    std::lock_guard<std::mutex> g(m_lock);
    uint64_t kept = 0;
    for (uint64_t i = 0; i < m_routes.count; ++i)
      if (m_routes.data[i].processor != processor) m_routes.data[kept++] = m_routes.data[i];
    m_routes.count = kept;
  }
  if (processor->queue() == this) processor->setQueue(nullptr);
}

void MessageQueue::refuseRequests() {
  if (m_index < 0) return;
  m_refusing.store(true, std::memory_order_release);
  if (MessageQueueLink* link = messageQueueLink(m_index)) link->receive();
}

bool MessageQueue::takes(const MessageHeader* header) {
  if (header->messageType == (uint16_t)MessageType::Request && m_refusing.load(std::memory_order_acquire))
    return false;
  return accepts(header->dstId);
}

void MessageQueue::refuse(Message message) {
  const MessageHeader* h = message.header;
  // With delivery disabled (the system shutting down) nobody waits, and a
  // rejection could not be sent.
  if (h->messageType != (uint16_t)MessageType::Request || h->dstId == LOCATION_ID_BROADCAST ||
      !messageQueuesEnabled())
    return;
  MessageProcessor* p = nullptr;
  {
    std::lock_guard<std::mutex> g(m_lock);
    uint64_t i = route_after(m_routes, h->dstId, 0);
    if (i < m_routes.count && m_routes.data[i].id == h->dstId) p = m_routes.data[i].processor;
  }
  if (!p) return;
  log_print(LOG_LEVEL_WARNING, LOG_CAT_MESSAGE,
            "Request refused (its receiver is stopping): Request %u from %d to %d - %s, in queue %s",
            (unsigned)h->refNum, (int)h->srcId, (int)h->dstId, getLocationName(h->dstId).text, m_name.text);
  p->refuseRequest(message);
}

bool MessageQueue::accepts(LocationId id) {
  if (id == LOCATION_ID_BROADCAST) return true;
  std::lock_guard<std::mutex> g(m_lock);
  uint64_t i = route_after(m_routes, id, 0);
  return i < m_routes.count && m_routes.data[i].id == id;
}

void MessageQueue::deliver(Message message) {
  if (m_closing || (m_refusing.load(std::memory_order_relaxed) &&
                    message.header->messageType == (uint16_t)MessageType::Request)) {
    refuse(message);
    return;
  }
  const LocationId dst = message.header->dstId;
  const bool broadcast = dst == LOCATION_ID_BROADCAST;
  uint64_t limit;
  {
    std::lock_guard<std::mutex> g(m_lock);
    limit = m_nextOrder;  // pairs added by the handlers below wait for the next message
  }
  // The walk resumes after the last pair served, by key rather than by
  // position, so handlers may register and unregister processors.
  LocationId atId = broadcast ? 0 : dst;
  uint64_t atOrder = 0;
  for (;;) {
    MessageProcessor* p = nullptr;
    {
      std::lock_guard<std::mutex> g(m_lock);
      for (uint64_t i = route_after(m_routes, atId, atOrder); i < m_routes.count; ++i) {
        const MessageRoute& r = m_routes.data[i];
        if (!broadcast && r.id != dst) break;
        if (r.order >= limit) {
          if (!broadcast) break;
          continue;
        }
        if (broadcast && route_seen_before(m_routes, i, r.processor, limit)) continue;
        p = r.processor;
        atId = r.id;
        atOrder = r.order;
        break;
      }
    }
    if (!p) return;
    p->receive(message);
  }
}

void MessageQueue::processMessages() {
  MessageQueueLink* link = messageQueueLink(m_index);
  if (link) link->receive();
}

bool MessageQueue::waitForMessages(uint32_t milliseconds) {
  MessageQueueLink* link = messageQueueLink(m_index);
  if (!link || clock_is_driven()) {
    time_sleep_ms(milliseconds);
    return false;
  }
  return link->waitForWake((uint64_t)milliseconds * 1000000ull);
}

// ---- table entries

MessageQueueLink* messageQueueLink(int32_t index) {
  queue_table_t& t = table();
  if (index < 0 || index >= t.linked.load(std::memory_order_acquire)) return nullptr;
  return &t.links[index];
}

bool MessageQueueLink::send(Message message, uint32_t* delivered) {
  queue_table_t& t = table();
  MessageHeader* h = message.header;
  if (delivered) *delivered = 0;
  if (!h || h->numBytes < sizeof(MessageHeader)) return false;

  if (log_enabled(LOG_LEVEL_TRACE, LOG_CAT_MESSAGE)) {
    string_t text;
    string_init(&text);
    message.print(&text, 2);
    if (log_enabled(LOG_LEVEL_VERBOSE, LOG_CAT_MESSAGE))
      log_print(LOG_LEVEL_VERBOSE, LOG_CAT_MESSAGE, "Sending message:\n%s", text.text);
    string_free(&text);
  }

  // The sender's own entry: only this thread closes it.
  MessageQueue* self = alive.load(std::memory_order_acquire) ? owner : nullptr;
  if (!self) return false;  // a closed entry sends nothing

  // The queues that take it, in table order; the own one is served last.
  MessageQueueLink* targets[MESSAGE_QUEUE_LIMIT];
  int32_t targetCount = 0;
  bool toSelf = false;
  // A broadcast is for whoever still listens: a queue that has closed (the
  // system shutting down) takes nothing, and that is no failure. Asked only
  // when something was not delivered.
  auto broadcast = [h] { return location_is_broadcast(h->dstId); };
  bool listenerGone = false;
  const int32_t n = t.linked.load(std::memory_order_acquire);
  for (int32_t i = 0; i < n; ++i) {
    MessageQueueLink& e = t.links[i];
    bool wanted = false;
    {
      std::lock_guard<std::mutex> g(e.lock);
      wanted = e.alive && e.owner && e.owner->takes(h);
    }
    if (!wanted) continue;
    if (i == index)
      toSelf = true;
    else
      targets[targetCount++] = &e;
  }

  // One copy for everyone when that saves copies; each queue that takes it
  // holds one reference, released here when its push fails.
  const int32_t copies = targetCount + (toSelf ? 1 : 0);
  SharedMessage* shared = nullptr;
  if (h->numBytes >= kSharedMinBytes && copies >= 2) shared = shared_create(h, copies);

  uint32_t count = 0;
  bool failed = false;
  for (int32_t k = 0; k < targetCount; ++k) {
    MessageQueueLink& e = *targets[k];
    ringbuffer_t* channel = &e.channels[index];
    std::atomic<uint64_t>& held = e.sharedBytes[index];
    bool pushed;
    if (shared && held.load(std::memory_order_relaxed) + h->numBytes <= kSharedChannelLimit) {
      SharedRecord record{0, h->numBytes, shared};
      held.fetch_add(h->numBytes, std::memory_order_relaxed);  // before the reader can take it off
      pushed = ringbuffer_push(channel, &record, sizeof record);
      if (!pushed) {
        held.fetch_sub(h->numBytes, std::memory_order_relaxed);
        shared_release(shared);
      }
    } else {
      if (shared) shared_release(shared);  // this queue gets its own copy
      pushed = ringbuffer_push(channel, h, h->numBytes);
    }
    if (pushed) {
      ++count;
      e.wake();
    } else if (!channel->open.load(std::memory_order_acquire) && broadcast()) {
      listenerGone = true;
    } else {
      failed = true;
      string_t name;
      string_init(&name);
      {
        std::lock_guard<std::mutex> g(e.lock);
        if (e.alive && e.owner) string_assign(&name, e.owner->name());
      }
      log_undelivered("channel closed or full", h, "to", name);
      string_free(&name);
    }
  }

  // The own queue is served last and from a copy: its handlers may reuse
  // the builder that the message still lies in.
  if (toSelf && shared) {
    ++count;
    if (delivered) *delivered = count;
    self->deliver(Message{shared->message()});
    shared_release(shared);
  } else if (toSelf) {
    void* copy = heap_alloc(h->numBytes, 16, VEKT_HEAP_TAG);
    if (!copy) {
      log_print(LOG_LEVEL_ERROR, LOG_CAT_MESSAGE, "Failed to create message copy");
      failed = true;
    } else {
      std::memcpy(copy, h, h->numBytes);
      ++count;
      if (delivered) *delivered = count;
      self->deliver(Message{static_cast<MessageHeader*>(copy)});
      heap_free(copy, VEKT_HEAP_TAG);
    }
  }
  if (count == 0 && !failed) {
    if ((listenerGone || !messageQueuesEnabled()) && broadcast()) return false;
    log_undelivered("no receiver", h, "from", self->name());
  }
  if (delivered) *delivered = count;
  if (failed || count == 0) {
    self->m_undelivered.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  return true;
}

void MessageQueueLink::wake() {
  std::lock_guard<std::mutex> g(wakeLock);
  wakePending = true;
  wakeSignal.notify_one();
}

bool MessageQueueLink::waitForWake(uint64_t nanoseconds) {
  std::unique_lock<std::mutex> g(wakeLock);
  bool woken = wakeSignal.wait_for(g, std::chrono::nanoseconds(nanoseconds), [this] { return wakePending; });
  wakePending = false;
  return woken;
}

bool postMessage(Message message) {
  queue_table_t& t = table();
  MessageHeader* h = message.header;
  if (!h || h->numBytes < sizeof(MessageHeader)) return false;
  bool taken = false;
  const int32_t n = t.linked.load(std::memory_order_acquire);
  for (int32_t i = 0; i < n; ++i) {
    MessageQueueLink& e = t.links[i];
    {
      std::lock_guard<std::mutex> g(e.lock);
      if (!e.alive || !e.owner || !e.owner->accepts(h->dstId)) continue;
      void* memory = heap_alloc(sizeof(InboxBlock) + h->numBytes, 16, VEKT_HEAP_TAG);
      if (!memory) continue;
      InboxBlock* block = static_cast<InboxBlock*>(memory);
      block->next = nullptr;
      std::memcpy(block->message(), h, h->numBytes);
      std::lock_guard<std::mutex> gi(e.inboxLock);
      if (e.inboxLast)
        e.inboxLast->next = block;
      else
        e.inbox = block;
      e.inboxLast = block;
    }
    taken = true;
    e.wake();
  }
  return taken;
}

InboxBlock* MessageQueueLink::takeInbox() {
  std::lock_guard<std::mutex> g(inboxLock);
  InboxBlock* taken = inbox;
  inbox = inboxLast = nullptr;
  return taken;
}

void MessageQueueLink::dropInbox() {
  InboxBlock* block = takeInbox();
  while (block) {
    InboxBlock* next = block->next;
    heap_free(block, VEKT_HEAP_TAG);
    block = next;
  }
}

void MessageQueueLink::receive() {
  // A drain inside a handler of this drain would hand the record being
  // served out a second time.
  if (receiving) return;
  MessageQueue* self = alive.load(std::memory_order_acquire) ? owner : nullptr;
  if (!self) return;
  receiving = true;
  const int32_t n = table().linked.load(std::memory_order_acquire);
  for (int32_t j = 0; j < n; ++j) {
    ringbuffer_t* channel = &channels[j];  // one without a block has nothing to peek
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    while (ringbuffer_peek(channel, &data, &size)) {
      SharedRecord shared;
      if (shared_record(data, size, &shared)) {
        // Off the channel first: the block is this queue's to release, also
        // when a handler closes the queue and its channels go.
        ringbuffer_pop(channel);
        sharedBytes[j].fetch_sub(shared.numBytes, std::memory_order_relaxed);
        self->deliver(Message{shared.block->message()});
        shared_release(shared.block);
        continue;
      }
      Message m{reinterpret_cast<MessageHeader*>(const_cast<uint8_t*>(data))};
      if (size >= sizeof(MessageHeader) && m.header->numBytes == size) self->deliver(m);
      ringbuffer_pop(channel);
    }
  }
  // What threads without a queue posted until now; posts made by the
  // handlers below wait for the next drain.
  InboxBlock* posted = takeInbox();
  while (posted) {
    InboxBlock* next = posted->next;
    // A handler may close the queue; the rest then goes undelivered.
    if (alive.load(std::memory_order_acquire)) self->deliver(Message{posted->message()});
    heap_free(posted, VEKT_HEAP_TAG);
    posted = next;
  }
  receiving = false;
}

bool MessageQueueLink::waiting() {
  const int32_t n = table().linked.load(std::memory_order_acquire);
  for (int32_t j = 0; j < n; ++j) {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    if (ringbuffer_peek(&channels[j], &data, &size)) return true;
  }
  std::lock_guard<std::mutex> g(inboxLock);
  return inbox != nullptr;
}

// ---- the table

void initialiseMessageQueues() {
  releaseMessageQueues();
  table().enabled.store(false);
}

void enableMessageQueues() { table().enabled.store(true); }

bool messageQueuesEnabled() { return table().enabled.load(); }

void disableMessageQueues() {
  queue_table_t& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  t.enabled.store(false);
  const int32_t n = t.linked.load();
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < MESSAGE_QUEUE_LIMIT; ++j) channel_close(&t.links[i].channels[j]);
}

void releaseMessageQueues() {
  queue_table_t& t = table();
  const uint32_t me = (uint32_t)thread_os_id();
  std::lock_guard<std::mutex> g(t.lock);
  const int32_t n = t.linked.load();
  // Nothing may find the entries while their channels go.
  t.linked.store(0, std::memory_order_release);
  for (int32_t i = 0; i < n; ++i) {
    MessageQueueLink& e = t.links[i];
    // The caller reads no more from its own entries, nor anyone from a closed one.
    if (!e.alive || e.thread == me)
      for (int32_t j = 0; j < MESSAGE_QUEUE_LIMIT; ++j) ringbuffer_release_reader(&e.channels[j]);
    for (int32_t j = 0; j < MESSAGE_QUEUE_LIMIT; ++j) {
      if (!channel_free_bounded(&e.channels[j]))
        log_print(LOG_LEVEL_ERROR, LOG_CAT_MESSAGE, "Message channel %d of queue %d still read; left to its reader",
                  (int)j, (int)i);
      channel_reset(&e.channels[j]);
    }
    std::lock_guard<std::mutex> ge(e.lock);
    e.alive.store(false);
    e.owner = nullptr;
    e.index = -1;
    e.thread.store(0);
    e.dropInbox();
  }
}

int32_t linkMessageQueue(MessageQueue* queue) {
  queue_table_t& t = table();
  int32_t index;
  {
    std::lock_guard<std::mutex> g(t.lock);
    index = t.linked.load();
    if (index < MESSAGE_QUEUE_LIMIT) {
      MessageQueueLink& e = t.links[index];
      {
        std::lock_guard<std::mutex> ge(e.lock);
        e.index = index;
        e.thread.store((uint32_t)thread_os_id());
        e.owner = queue;
        e.receiving = false;
        e.alive.store(true, std::memory_order_release);
      }
      // Only between live entries: a closed one neither sends nor reads. The
      // channels exist before the count that lets others see them is raised.
      for (int32_t j = 0; j < index; ++j) {
        if (!t.links[j].alive) continue;
        ringbuffer_init(&e.channels[j]);
        ringbuffer_init(&t.links[j].channels[index]);
        e.sharedBytes[j].store(0, std::memory_order_relaxed);
        t.links[j].sharedBytes[index].store(0, std::memory_order_relaxed);
      }
      t.linked.store(index + 1, std::memory_order_release);
    }
  }
  if (index >= MESSAGE_QUEUE_LIMIT) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_MESSAGE, "Failed to link message queue (limit exceeded): %s", queue->name().text);
    return -1;
  }
  log_print(LOG_LEVEL_INFO, LOG_CAT_MESSAGE, "Linking message queue %d: %s", (int)index, queue->name().text);
  return index;
}

void unlinkMessageQueue(int32_t index) {
  queue_table_t& t = table();
  string_t name;
  string_init(&name);
  bool unlinked = false;
  {
    std::lock_guard<std::mutex> g(t.lock);
    if (index < 0 || index >= t.linked.load()) return;
    MessageQueueLink& e = t.links[index];
    std::lock_guard<std::mutex> ge(e.lock);
    if (e.alive) {
      if (e.owner) string_assign(&name, e.owner->name());
      e.alive.store(false, std::memory_order_release);
      e.owner = nullptr;
      // Nobody reads these again: senders stop waiting on them, and their
      // blocks go now rather than at the end of the process.
      for (int32_t j = 0; j < MESSAGE_QUEUE_LIMIT; ++j) {
        channel_close(&e.channels[j]);
        ringbuffer_free(&e.channels[j], drop_unread, nullptr);
      }
      e.dropInbox();
      unlinked = true;
    }
  }
  if (unlinked) log_print(LOG_LEVEL_INFO, LOG_CAT_MESSAGE, "Unlinking message queue %d: %s", (int)index, name.text);
  string_free(&name);
}

MessageQueue* currentMessageQueue() {
  queue_table_t& t = table();
  const uint32_t me = (uint32_t)thread_os_id();
  const int32_t n = t.linked.load(std::memory_order_acquire);
  for (int32_t i = 0; i < n; ++i) {
    MessageQueueLink& e = t.links[i];
    // Entries of this thread change only on this thread.
    if (e.alive.load(std::memory_order_acquire) && e.thread.load() == me) return e.owner;
  }
  return nullptr;
}

void processThreadMessages() {
  queue_table_t& t = table();
  if (!t.enabled.load()) return;
  const uint32_t me = (uint32_t)thread_os_id();
  const int32_t n = t.linked.load(std::memory_order_acquire);
  for (int32_t i = 0; i < n; ++i) {
    MessageQueueLink& e = t.links[i];
    if (e.alive.load(std::memory_order_acquire) && e.thread.load() == me) e.receive();
  }
}

bool threadMessagesWaiting() {
  queue_table_t& t = table();
  if (!t.enabled.load()) return false;
  const uint32_t me = (uint32_t)thread_os_id();
  const int32_t n = t.linked.load(std::memory_order_acquire);
  for (int32_t i = 0; i < n; ++i) {
    MessageQueueLink& e = t.links[i];
    if (e.alive.load(std::memory_order_acquire) && e.thread.load() == me && e.waiting()) return true;
  }
  return false;
}

}  // namespace vekt
