#pragma once
// What the script runner's two halves share: the run status that the client
// reports, the request types it sends, and the descriptor of a native
// command that a factory makes and the server adds to the Tcl language.

#include <cstdint>

#include "vekt/core/string.h"
#include "vekt/core/strview.h"

namespace vekt {

// The run status, as signal and slot argument between the logic and the
// script panel.
using tcl_status_t = int32_t;
constexpr tcl_status_t TCL_STATUS_READY = 0;     // nothing has run yet
constexpr tcl_status_t TCL_STATUS_QUEUED = 1;    // a run was accepted (the run reply)
constexpr tcl_status_t TCL_STATUS_RUNNING = 2;   // the queued script has started
constexpr tcl_status_t TCL_STATUS_STOPPING = 3;  // a stop found scripts running or queued
// A script ended without error, was stopped or skipped, or a stop found
// nothing to stop.
constexpr tcl_status_t TCL_STATUS_FINISHED = 4;
constexpr tcl_status_t TCL_STATUS_ERROR = 5;  // a script ended with a Tcl error

// The int32 "RequestType" field of a TCLClientMsg.
constexpr int32_t TCL_REQUEST_RUN = 0;
constexpr int32_t TCL_REQUEST_STOP = 1;
constexpr int32_t TCL_REQUEST_REGISTER = 2;
constexpr int32_t TCL_REQUEST_UNREGISTER = 3;

struct tclinterp_t;

using tclcommand_open_fn = bool (*)(void* user);
using tclcommand_fn = void (*)(void* user);
// One call: argv[0] is the command's name. A false result fails the call;
// the text then left in `result` is the error the script sees.
using tclcommand_process_fn = bool (*)(void* user, int32_t argc, const char* const* argv, string_t* result);

// A native command as a factory makes it. Everything here is used on the
// "TCL" thread only. A command may carry private data after these members.
struct tclcommand_t {
  int32_t refcount = 1;
  strview_t name;                     // the Tcl command's name
  void* user = nullptr;               // handed to every callback
  tclinterp_t* server = nullptr;      // set at registration: the stop flag is read through it
  tclcommand_open_fn open = nullptr;  // once at registration; null counts as success
  // When the command is removed, when the interpreter closes, and when
  // registration fails after the descriptor was made.
  tclcommand_fn close = nullptr;
  tclcommand_fn destroy = nullptr;  // frees the descriptor; after close
  tclcommand_process_fn process = nullptr;
};

// Makes a new descriptor, or null. Its address is the command's key in
// register and unregister requests.
using tclcommand_factory_fn = tclcommand_t* (*)();

}  // namespace vekt
