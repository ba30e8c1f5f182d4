#pragma once
// Per-thread camera-layer message queues. Every thread that takes part opens
// one queue; opening links it into a process-wide table of 16 entries, and
// every pair of linked queues gets a one-way single-producer single-consumer
// channel. A send copies the finished message into each receiving queue's
// channel for the sender; the receiving thread drains its channels and hands
// each message, in place, to the processors registered under its
// destination id. A destination on the sending thread is served at once,
// inside the send.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "vekt/core/ringbuffer.h"
#include "vekt/core/string.h"
#include "vekt/core/vector.h"
#include "vekt/msg/message.h"
#include "vekt/msg/messagelocation.h"

namespace vekt {

class MessageProcessor;

constexpr int MESSAGE_QUEUE_LIMIT = 16;
constexpr uint32_t MESSAGE_QUEUE_BUILDER_BYTES = 1u << 20;

// One pair of the processor map. Pairs are kept ordered by id, then by
// registration order, which is what delivery walks.
struct MessageRoute {
  LocationId id;
  uint64_t order;  // registration number within the queue
  MessageProcessor* processor;
};

class MessageQueue {
 public:
  MessageQueue();
  ~MessageQueue();  // closes the queue when it is still open
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  // On the thread that will use the queue: a 1 MiB builder, then linked into
  // the table. False (logged) when either fails.
  bool open();
  // Unlinks the entry and frees the builder. No sender or drain touches the
  // queue afterwards. The requests still in its channels are answered with a
  // rejection first (see refuseRequests), the other messages dropped.
  void close();
  // On the queue's own thread, when its processors are to take on no more
  // work (its thread is stopping): from here on a request for this queue is
  // not taken (its send fails at once) and each one already queued is
  // answered with a rejection, so no requester waits for an answer that
  // cannot come. Events, responses and posts are still delivered.
  void refuseRequests();

  // Copied; "unknown" until a message thread names the queue after itself.
  void setName(strview_t name);
  strview_t name() const { return m_name; }
  int32_t index() const { return m_index; }
  MessageBuilder& builder() { return m_builder; }

  // Adds (processor's location, processor) after the pairs of equal id and
  // sets the processor's queue.
  void registerProcessor(MessageProcessor* processor);
  // Removes every pair that holds the processor and clears its queue; safe
  // inside a handler, also for the processor being served.
  void unregisterProcessor(MessageProcessor* processor);
  // An extra pair, so messages for `id` reach the processor too (broadcast
  // names a processor subscribes to).
  void addRoute(LocationId id, MessageProcessor* processor);

  // True when a message for `id` has a receiver here (any message for 0).
  // Senders on other threads ask this under the table entry's lock.
  bool accepts(LocationId id);
  // Whether the message is taken here: it has a receiver, and it is no
  // request while requests are refused. Asked as accepts is.
  bool takes(const MessageHeader* header);

  // Hands the message to the processors under its dstId in registration
  // order, or for dstId 0 to every processor of the map once, in map order.
  // Pairs added while delivering do not receive this message.
  void deliver(Message message);

  // Drains this queue's channels on its own thread.
  void processMessages();

  // On the queue's own thread: sleeps up to `milliseconds`, ending early
  // when a message from another thread has arrived since the last wait
  // (true then). Under the driven clock it moves the clock the whole time
  // and returns false, as a plain sleep does.
  bool waitForMessages(uint32_t milliseconds);

  // Sends that reached no receiver or found a full channel, since opening.
  uint64_t undeliveredCount() const { return m_undelivered.load(std::memory_order_relaxed); }

 private:
  friend struct MessageQueueLink;

  // A request answered with a rejection by the processor it was for; any
  // other message dropped.
  void refuse(Message message);

  int32_t m_index = -1;
  string_t m_name;
  MessageBuilder m_builder;
  std::mutex m_lock;  // guards the map against senders on other threads
  vector_t<MessageRoute> m_routes;
  uint64_t m_nextOrder = 1;
  std::atomic<uint64_t> m_undelivered{0};
  std::atomic<bool> m_refusing{false};  // requests refused (refuseRequests)
  bool m_closing = false;               // close's last drain: nothing but refusals
};

struct InboxBlock;  // a posted message (messagequeue.cpp)

// One entry of the process-wide queue table; entries live for the process.
struct MessageQueueLink {
  int32_t index = -1;
  std::atomic<uint32_t> thread{0};  // id of the thread that linked the queue
  // Linked and not yet closed. Written under `lock` (and the table lock);
  // the owner's thread reads it without, since only it closes its entry.
  std::atomic<bool> alive{false};
  std::mutex lock;  // held by senders of other threads while they use `owner`
  bool receiving = false;  // a drain is running (owner thread only)
  MessageQueue* owner = nullptr;
  ringbuffer_t channels[MESSAGE_QUEUE_LIMIT];  // inbound channel j: from entry j
  // Bytes of shared messages (see send) in inbound channel j not yet
  // delivered: raised by its writer, lowered by this entry's thread.
  std::atomic<uint64_t> sharedBytes[MESSAGE_QUEUE_LIMIT] = {};

  // Stamped message to every queue that has a receiver for its dstId; the
  // sender's own queue last, from a copy, before send returns. A full
  // channel whose reader is still there is waited for (and grown for a
  // large message). False when no queue took it or a channel refused it
  // (closed, or it could not grow); each such case is logged with the
  // message's type and destination and counted on the sender's queue.
  // `delivered` (optional) receives the number of queues that took it.
  // A message of 64 KiB or more for two queues or more is copied once into
  // a shared block that every queue delivers in place, and the last frees.
  bool send(Message message, uint32_t* delivered = nullptr);
  // Delivers every ready message of each inbound channel, channel 0 first.
  void receive();
  // A message waits to be received (owner thread only).
  bool waiting();

  // A sender of another thread raises `wakePending` after its push, so the
  // owner sleeping between its cycles delivers at once.
  std::mutex wakeLock;
  std::condition_variable wakeSignal;
  bool wakePending = false;  // under wakeLock
  void wake();
  bool waitForWake(uint64_t nanoseconds);

  // Messages handed over by threads without a queue (postMessage), oldest
  // first; delivered after the channels' messages.
  std::mutex inboxLock;
  InboxBlock* inbox = nullptr;      // under inboxLock
  InboxBlock* inboxLast = nullptr;  // under inboxLock
  // The posts so far, off the inbox, oldest first.
  InboxBlock* takeInbox();
  void dropInbox();
};

// From a thread that has no queue of its own (a worker): a copy of the
// finished message goes to every queue that has a receiver for its dstId,
// whose thread is woken between its cycles and delivers it after its
// channels' messages. False, with nothing logged, when no queue took it
// (its receiver is gone, or could not be given the copy).
bool postMessage(Message message);

// The table entry at `index`, or null outside the linked range.
MessageQueueLink* messageQueueLink(int32_t index);

// Process-wide lifecycle: initialise at start, enable when the logic starts,
// disable first at shutdown (no sender waits for room any more), release
// last. Releasing waits a bounded time for readers and empties the table.
void initialiseMessageQueues();
void enableMessageQueues();
void disableMessageQueues();
void releaseMessageQueues();
bool messageQueuesEnabled();

// The table entry index for the queue, or -1 ("Failed to link message queue
// (limit exceeded): %s" once 16 have been linked in the process).
int32_t linkMessageQueue(MessageQueue* queue);
void unlinkMessageQueue(int32_t index);

// The first open queue that the calling thread linked, or null.
MessageQueue* currentMessageQueue();
// Drains every open queue of the calling thread, while delivery is enabled.
void processThreadMessages();
// A message from another thread waits for one of the calling thread's open
// queues: long work there (a round of camera polls) stops for it.
bool threadMessagesWaiting();

}  // namespace vekt
