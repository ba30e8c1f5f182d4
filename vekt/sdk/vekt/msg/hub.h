#pragma once
// Message hubs: how msg_t messages move between threads. Every thread that
// takes part attaches one hub to a process-wide table of at most 16; every
// pair of hubs has a one-way lock-free channel (1 MiB ring buffer). Clients
// are endpoints attached to a hub and known by a client id; servers are
// clients with open, close, idle and destroy callbacks that a message thread
// (msgthread.h) runs on its own thread.
//
// The message distributor owns the hub table, the registry that gives each
// client id its kind, and the hub "MAIN" of the thread that initialised it.
//
// Threads: a hub is processed, and its clients attached and detached, only by
// the thread that attached it. Senders on other threads read its published
// id list without a lock. A receive callback runs on the hub's thread, during
// msghub_process, or inside the send for a message sent on that same thread.

#include <atomic>
#include <cstdint>

#include "vekt/core/ringbuffer.h"
#include "vekt/core/strview.h"
#include "vekt/core/vector.h"
#include "vekt/msg/msg.h"

namespace vekt {

constexpr int32_t MSGHUB_LIMIT = 16;

// Client kinds. Kinds 1 to 5 take the fixed id equal to the kind; kinds 6 to
// 8 (and any other kind that is not negative) take new ids from 9 on, never
// reused. A negative kind is taken as the client's id unchanged.
enum msgclient_kind_t : int32_t {
  MSGCLIENT_UNKNOWN = 0,       // "Unknown": unused and released ids
  MSGCLIENT_GENERAL = 1,       // "General": event receiver, fixed id 1
  MSGCLIENT_TCL_EVENTS = 2,    // "TCL": receiver of script events, fixed id 2
  MSGCLIENT_FONT_SERVER = 3,   // "Font": fixed id 3
  MSGCLIENT_IMAGE_SERVER = 4,  // "Image": fixed id 4
  MSGCLIENT_TCL_SERVER = 5,    // "TCL": fixed id 5
  MSGCLIENT_FONT_CLIENT = 6,   // "Font": new id
  MSGCLIENT_IMAGE_CLIENT = 7,  // "Image": new id
  MSGCLIENT_TCL_CLIENT = 8,    // "TCL": new id
};

// As a destination, every client of every hub.
constexpr int32_t MSGCLIENT_ID_ALL = 0;
constexpr int32_t MSGCLIENT_FIRST_NEW_ID = 9;

// The kind's name; "Unknown" for a kind outside 0 to 8.
strview_t msgclient_kind_name(int32_t kind);

struct msghub_t;

// Called for every message delivered to a client. The message is the hub's,
// valid only during the call: copy what is kept.
using msgclient_receive_fn = void (*)(void* user, const msg_t* message);

struct msgclient_t {
  int32_t id = 0;                // given by msgclient_register
  int32_t kind = MSGCLIENT_UNKNOWN;
  uint32_t request_counter = 0;  // ref_num of the next request it sends
  int32_t pending = 0;           // requests sent whose response has not arrived
  msghub_t* hub = nullptr;       // where it is attached; null while detached
  void* user = nullptr;          // handed to its callbacks
  msgclient_receive_fn receive = nullptr;
  // Clients that send requests (image, font, script clients): the server
  // they address and the builder their requests are made in.
  int32_t server_id = 0;
  msgbuilder_t builder;
};

struct msghub_t {
  int32_t index = -1;  // position in the hub table
  strview_t name;      // "MAIN", "LOAD", "TCL"; points at name_text
  char name_text[32] = {};  // a copy (cut at 31 bytes): the slot outlives its thread
  uint32_t thread = 0;  // kernel id of the thread that attached it
  ringbuffer_t channels[MSGHUB_LIMIT];  // inbound channel j carries what hub j sends
  // The two id lists: senders read the published one (ids[current]); the
  // hub's changes go to the other, which is published by switching current.
  std::atomic<int32_t> current{0};
  vector_t<int32_t> ids[2];
  // Senders reading each list right now. A list is rewritten only when none
  // reads it, so a sender never sees a list change or move under it.
  std::atomic<int32_t> readers[2] = {{0}, {0}};
  vector_t<msgclient_t*> clients;  // a null entry is a detached client
  std::atomic<bool> open{false};   // attached and not closed; senders skip it otherwise
  // Hub thread inside processing or a delivery on this hub; a close made
  // from another thread frees the channels and lists only once it is 0.
  std::atomic<int32_t> busy{0};
  int32_t processing = 0;          // hub thread only: inside msghub_process
  int32_t dispatching = 0;         // hub thread only: depth of msghub_dispatch
};

// Distributor: on the user-interface thread at start. Attaches "MAIN" for the
// calling thread. Logs "Initialised message distributor" or "Failed to
// initialise message distributor" (also when it is running already).
bool msgdistributor_init();
// Closes the main hub and every hub whose thread did not close it, frees
// their channels and lists, empties the table and the registry. A hub whose
// thread stays inside one of its callbacks past a bounded wait is logged
// ("Message hub still in use at close: %s") and keeps what it reads until
// the next msgdistributor_init. Nothing when not initialised.
void msgdistributor_close();
// The hub "MAIN", or null.
msghub_t* msgdistributor_main_hub();
// The kind's name of a registered client id, read under the registry lock;
// "Unknown" for an id nobody holds. Printed messages use it.
strview_t msgdistributor_kind_name(int32_t client_id);

// Attaches a hub for the calling thread; null when the table is full
// ("Failed to attach message hub: %s"). A slot is never given back.
msghub_t* msghub_attach(strview_t name);
// The first open hub the calling thread attached, or null.
msghub_t* msghub_current();
// Sets up a table slot: its lists, its inbound channels 0 to index and the
// channel for it in every earlier hub. Called by msghub_attach under the
// distributor lock; false when its lists cannot be allocated.
bool msghub_init(msghub_t* hub, int32_t index, strview_t name);
// On the hub's thread: stops reading its channels and sending through it,
// drops its clients (their hub becomes null) and frees its lists; a sender
// waiting on a full channel into it gives up. The slot stays taken.
void msghub_close(msghub_t* hub);

// Attach and detach a client on the hub's thread; both take the distributor
// lock. Add is false when the lists cannot grow.
bool msghub_add_client(msghub_t* hub, msgclient_t* client);
void msghub_remove_client(msghub_t* hub, msgclient_t* client);

// Delivers everything that arrived on the hub's channels, in channel order.
// A call made from inside one of the hub's own callbacks does nothing: the
// record being delivered is still in its channel.
void msghub_process(msghub_t* hub);
// Hands the message to every client whose id is dst_id (all of them for 0);
// a Response first lowers the client's pending count.
void msghub_dispatch(msghub_t* hub, const msg_t* message);
// Delivers to every hub that lists dst_id: a copy into its channel, and on
// the sending hub at once, before the call returns, from a private copy (so a
// callback reusing the sender's builder cannot change what later clients get).
bool msghub_send(msghub_t* hub, const msg_t* message);

// msghub_send through the given hub or the calling thread's; logs the message
// when it cannot be sent ("Failed to send message:\n").
bool msg_send(msghub_t* hub, const msg_t* message);
// msghub_process of the given hub or the calling thread's first one.
void msg_process(msghub_t* hub);
// The entry for messages that come from outside the process (sockets,
// files): `size` bytes at any address. The message must validate within them
// and carry no in-process address field; it is then sent as msg_send does.
bool msg_send_external(msghub_t* hub, const void* bytes, uint64_t size);

// Clients. Register on the thread whose hub it joins: with no hub, the calling
// thread's; false (nothing registered) when that thread attached none.
bool msgclient_register(msghub_t* hub, msgclient_t* client);
// Waits up to 5 s (processing the calling thread's hub, 16 ms apart) for the
// client's pending responses, logs "Forcing client termination: %s" when some
// never came, frees its request builder and detaches it.
void msgclient_terminate(msgclient_t* client);
// The same wait for several clients of the calling thread at once, so that
// taking many down costs one round trip, not one each; false when some
// responses never came.
bool msgclients_await(msgclient_t* const* clients, uint64_t count);

// Requests: begin resets the client's builder and begins the message with a
// "RequestType" field; add the arguments, then send. Send ends the message,
// stamps it (ref_num, src_id, dst_id = server_id, Request) and returns its
// ref_num, or -1 when nobody took it (the pending count is then unchanged).
bool msgclient_request_begin(msgclient_t* client, msgfield_t message_id, int32_t request_type);
int64_t msgclient_request_send(msgclient_t* client);
// Stamps a finished message as an event of the client (src_id, dst_id,
// Event) and sends it through the client's hub.
bool msgclient_send_event(msgclient_t* client, msg_t* message, int32_t dst_id);

using msgserver_open_fn = bool (*)(void* user);
using msgserver_fn = void (*)(void* user);

// A server: a client whose receive callback handles requests. Descriptors are
// made by the serving modules and handed to a message thread.
struct msgserver_t {
  msgclient_t client;
  msgbuilder_t reply;  // where replies are built
  msgserver_open_fn open = nullptr;
  msgserver_fn close = nullptr;
  msgserver_fn destroy = nullptr;
  msgserver_fn idle = nullptr;
  bool opened = false;  // open succeeded; only an opened server idles and closes
};

// Registers the server with the hub and calls its open callback: "Server
// opened: %s", or "Server failed to open: %s" and false, in which case it is
// detached again, so nobody can address a server that will never answer.
bool msgserver_open(msgserver_t* server, msghub_t* hub);
// Close callback, "Server closed: %s", reply builder freed, detached.
void msgserver_close(msgserver_t* server);
// Answers a request. With a response: stamped (the request's ref_num, the
// server's id, dst_id = the request's src_id, Response) and sent. Without one:
// nothing for a message that is not a Request; for a Request, an "ErrorMsg"
// with its "RequestType" and "Result" false. False, after logging "Failed to
// handle request msg:\n", when that cannot be built; false when it cannot
// be sent (msg_send has logged it).
bool msgserver_respond(msgserver_t* server, const msg_t* request, msg_t* response);

}  // namespace vekt
