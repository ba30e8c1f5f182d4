/*
 * Turns calls on the GUI side into request messages and the server's answers back into owner
 * callbacks. tcl_client_init() must come first, since it sets up the two hub clients, one for
 * requests and their replies, one for status events. Both deliver to tcl_client_receive(), which
 * tells them apart by message type. The last functions build script text and need no client.
 */
#include "tethra/logic/tclclient.h"

#include <tcl.h>

#include <cstring>

#include "tethra/logic/tclserver.h"
#include "vekt/camera/cameratext.h"
#include "vekt/core/log.h"

namespace vekt {

namespace {

int32_t send(tclclient_t* client) {
  int64_t ref = msgclient_request_send(&client->request);
  return ref < 0 ? -1 : (int32_t)ref;
}

// The function's address itself travels as raw bytes, which works because client and server share
// one process; the server compares it to find the command again.
int32_t send_factory(tclclient_t* client, int32_t type, tclcommand_factory_fn factory) {
  if (!factory) return -1;
  if (!msgclient_request_begin(&client->request, msgfield_t::TCLClientMsg, type) ||
      !msg_add_raw(&client->request.builder, msgfield_t::FunctionPtr, &factory, sizeof factory, 4))
    return -1;
  return send(client);
}

bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

}  // namespace

bool tcl_client_init(tclclient_t* client, void* owner, tcl_reply_fn runReply, tcl_reply_fn stopReply,
                     tcl_status_fn status) {
  client->owner = owner;
  client->runReply = runReply;
  client->stopReply = stopReply;
  client->status = status;
  client->request = msgclient_t();
  client->request.kind = MSGCLIENT_TCL_CLIENT;
  client->request.server_id = MSGCLIENT_TCL_SERVER;
  // Both parts keep this pointer, so the client must stay at its address until it is released.
  client->request.user = client;
  client->request.receive = tcl_client_receive;
  client->events = msgclient_t();
  client->events.kind = MSGCLIENT_TCL_EVENTS;
  client->events.user = client;
  client->events.receive = tcl_client_receive;
  if (!msgclient_register(nullptr, &client->request)) return false;
  log_print(LOG_LEVEL_INFO, LOG_CAT_MESSAGE, "Registered new msg client: %d - %s", (int)client->request.id,
            msgclient_kind_name(client->request.kind).text);
  if (!msgclient_register(nullptr, &client->events)) {
    // Takes the request part back out, so that a false result leaves nothing registered.
    msgclient_terminate(&client->request);
    return false;
  }
  return true;
}

// The returned ref_num comes back in runReply, and the server also uses it as the session of this
// run's status events, so the owner can match both to the run.
int32_t tcl_client_run_script(tclclient_t* client, strview_t argv, strview_t script) {
  msgbuilder_t* b = &client->request.builder;
  if (!msgclient_request_begin(&client->request, msgfield_t::TCLClientMsg, TCL_REQUEST_RUN) ||
      !msg_add_string(b, msgfield_t::TCLArgv, argv) || !msg_add_string(b, msgfield_t::TCLScript, script))
    return -1;
  return send(client);
}

int32_t tcl_client_stop_script(tclclient_t* client) {
  if (!msgclient_request_begin(&client->request, msgfield_t::TCLClientMsg, TCL_REQUEST_STOP)) return -1;
  return send(client);
}

int32_t tcl_client_register_command(tclclient_t* client, tclcommand_factory_fn factory) {
  return send_factory(client, TCL_REQUEST_REGISTER, factory);
}

int32_t tcl_client_unregister_command(tclclient_t* client, tclcommand_factory_fn factory) {
  return send_factory(client, TCL_REQUEST_UNREGISTER, factory);
}

void tcl_client_receive(void* user, const msg_t* message) {
  tclclient_t* client = static_cast<tclclient_t*>(user);
  msg_t header = msg_header(message);
  msgvalue_t value;
  msgvalue_init(&value);
  if (header.type == msg_type_t::Response) {
    msgvalue_t result;
    msgvalue_init(&result);
    // Result only has to be present; its value is not read. Replies to register and unregister
    // requests match neither branch below and are dropped.
    if (msg_find_value(message, msgfield_t::RequestType, msgdata_type_t::Int32, &value) &&
        msg_find_value(message, msgfield_t::Result, msgdata_type_t::Bool, &result)) {
      int32_t type = value.i32;
      if (type == TCL_REQUEST_RUN && client->runReply) {
        tcl_status_t status =
            msg_find_value(message, msgfield_t::TCLStatus, msgdata_type_t::Int32, &value) ? value.i32 : 0;
        client->runReply(client->owner, (int32_t)header.ref_num, status);
      } else if (type == TCL_REQUEST_STOP && client->stopReply) {
        client->stopReply(client->owner, (int32_t)header.ref_num, 0);
      }
    }
    msgvalue_free(&result);
  } else if (header.type == msg_type_t::Event && client->status) {
    int32_t session = msg_find_value(message, msgfield_t::TCLSession, msgdata_type_t::Int32, &value) ? value.i32 : -1;
    tcl_status_t status = msg_find_value(message, msgfield_t::TCLStatus, msgdata_type_t::Int32, &value) ? value.i32 : 0;
    // The server leaves the text out when it is empty. The view is borrowed: value is freed once
    // the callback returns, so the owner must copy what it keeps.
    strview_t text =
        msg_find_value(message, msgfield_t::TCLResult, msgdata_type_t::String, &value) ? value.string : strview_empty;
    client->status(client->owner, session, status, text);
  }
  msgvalue_free(&value);
}

void tcl_client_release(tclclient_t* client) {
  msgclient_terminate(&client->request);
  msgclient_terminate(&client->events);
}

bool tcl_parameter_name_valid(strview_t name) {
  // The length is tested before the first character is read. "_x1" passes; "1x" and an empty name
  // fail.
  if (!name.length || !is_name_start(name.text[0])) return false;
  for (uint64_t i = 1; i < name.length; ++i)
    if (!is_name_char(name.text[i])) return false;
  return true;
}

bool tcl_script_append_parameter(string_t* script, strview_t name, strview_t value, bool active) {
  // The inactive branch pastes the name into the script unquoted, so this check is what keeps
  // other Tcl code out of it.
  if (!tcl_parameter_name_valid(name)) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_APP, "Script parameter name refused: %s", camera_escaped_t(name).text());
    return false;
  }
  string_t nameText, valueText;
  string_init(&nameText);
  string_init(&valueText);
  // Tcl_Merge and %s need NUL-terminated text, which a view need not be.
  string_assign(&nameText, name);
  string_assign(&valueText, value);
  bool ok;
  if (active) {
    // Tcl's own quoting: the line is the list {set name value}, which the
    // interpreter reads back as exactly those three words.
    tcl_process_initialise();
    const char* words[3] = {"set", nameText.text, valueText.text};
    // For example, name "gain" with value "1; exit" gives: set gain {1; exit}
    char* line = Tcl_Merge(3, words);
    ok = line && string_append_cstr(script, line) && string_append_char(script, '\n');
    if (line) Tcl_Free(line);
  } else {
    // Runs share one interpreter and its global variables, so a value set by an earlier run would
    // still be there. The exists test is needed because unset fails on an unknown variable.
    ok = string_append_format(script, "if { [info exists %s] } { unset %s }\n", nameText.text, nameText.text);
  }
  string_free(&valueText);
  string_free(&nameText);
  return ok;
}

}  // namespace vekt
