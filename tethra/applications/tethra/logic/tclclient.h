#pragma once
// The script client: the GUI side of the script runner. It sends run, stop
// and command-registration requests to the script server on the "TCL"
// thread (tclserver.h) and turns the replies and status events into
// callbacks. Everything here runs on the thread whose hub the client is
// registered with; its callbacks run there while that hub is processed.

#include <cstdint>

#include "tethra/logic/tclcommand.h"
#include "vekt/core/string.h"
#include "vekt/core/strview.h"
#include "vekt/msg/hub.h"

namespace vekt {

using tcl_reply_fn = void (*)(void* owner, int32_t ref_num, tcl_status_t status);
using tcl_status_fn = void (*)(void* owner, int32_t session, tcl_status_t status, strview_t result);

struct tclclient_t {
  msgclient_t request;               // kind 8 ("TCL" client, new id), addresses the server id 5
  msgclient_t events;                // kind 2 ("TCL" events, fixed id 2): the status events
  void* owner = nullptr;             // handed back to every callback
  tcl_reply_fn runReply = nullptr;   // (ref_num, status): 1 when accepted, 0 for an error reply
  tcl_reply_fn stopReply = nullptr;  // (ref_num, 0)
  tcl_status_fn status = nullptr;    // (session, status, result text); session -1 for a stop
};

// Registers both parts with the calling thread's hub (request part first)
// and logs "Registered new msg client: %d - %s". Any callback may be null.
// False (nothing left registered) when the thread has no hub.
bool tcl_client_init(tclclient_t* client, void* owner, tcl_reply_fn runReply, tcl_reply_fn stopReply,
                     tcl_status_fn status);
// Each returns the request's ref_num, or -1 when it could not be built or
// sent (or, for the command requests, the factory is null).
int32_t tcl_client_run_script(tclclient_t* client, strview_t argv, strview_t script);
int32_t tcl_client_stop_script(tclclient_t* client);
int32_t tcl_client_register_command(tclclient_t* client, tclcommand_factory_fn factory);
int32_t tcl_client_unregister_command(tclclient_t* client, tclcommand_factory_fn factory);
// The receive callback of both parts.
void tcl_client_receive(void* user, const msg_t* message);
// Waits up to 5 s (processing the calling thread's hub) for the replies
// still due, then detaches both parts.
void tcl_client_release(tclclient_t* client);

// The preamble of a run: appends to `script` one line that sets the Tcl
// variable `name` to `value` (active), or unsets it (inactive). The value is
// quoted by Tcl's own list rules, so whatever it holds ("}", "[", "$", a
// trailing backslash) reaches the script as that text and runs nothing.
// False, with nothing appended, for a name outside [A-Za-z_][A-Za-z0-9_]*
// (logged "Script parameter name refused: %s").
bool tcl_script_append_parameter(string_t* script, strview_t name, strview_t value, bool active);
bool tcl_parameter_name_valid(strview_t name);

}  // namespace vekt
