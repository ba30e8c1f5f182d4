#pragma once
// The script server: a msg_t server on the message thread "TCL" that owns
// the one Tcl interpreter of the process, a queue of script runs and the
// registered native commands. It is reached only by the requests of a
// script client (tclclient.h) and answers with replies and status events.
//
// Everything here runs on the "TCL" thread, except tcl_process_initialise
// and tclserver_create, which run on the GUI thread before it starts.
//
// A script runs inside the server's idle step. While it runs, the thread's
// hub is processed by the waiting native commands and, for scripts that
// call none, by a time-limit handler about every 20 ms, so a stop always
// reaches a running script: it empties the queue and unwinds the script
// (catch cannot hold it), which then reports "finished".

#include <cstdint>

#include "tethra/logic/tclcommand.h"
#include "vekt/core/string.h"
#include "vekt/core/vector.h"
#include "vekt/msg/hub.h"

struct Tcl_Interp;
struct Tcl_Channel_;
struct Tcl_Command_;

namespace vekt {

// One queued run.
struct tcljob_t {
  int32_t session;  // ref_num of the run request
  string_t argv;    // value of the Tcl variable "argv"; empty leaves it as it was
  string_t script;
  bool skipped;  // a stop came while it waited: it reports "finished" without running
};

// One registered factory.
struct tclcommandentry_t {
  int32_t registrations;  // unregistered as often as registered before it goes
  tclcommand_t* command;
  tclcommand_factory_fn factory;  // the entry's key
  Tcl_Command_* token;            // cleared when Tcl deletes the command
  int32_t executing;              // calls of the command now on the stack
  // Unregistered while a call was on the stack: removed once it returns.
  bool removing;
};

struct tclserver_t;

struct tclinterp_t {
  Tcl_Interp* interp = nullptr;     // null while not initialised
  Tcl_Channel_* channel = nullptr;  // "custom": standard output, written to the log
  // Set by a stop request (and by the script's own exit), cleared when a
  // queued script starts; every registered command reads it.
  bool stop = false;
  bool running = false;     // a queued script is being evaluated
  bool stopLogged = false;  // the current run has logged that it unwinds
  vector_t<tclcommandentry_t*> commands;
  tclserver_t* server = nullptr;  // the owner, whose hub a running script still serves
};

struct tclserver_t {
  msgserver_t server;  // kind 5 ("TCL", fixed id 5); client.user is this record
  tclinterp_t interp;
  // Set by a stop request, cleared at the start of every idle step: runs
  // queued after a stop while the stopped script still unwinds are skipped.
  bool stopPending = false;
  vector_t<tcljob_t> jobs;
  msgbuilder_t events;       // status events are built here, apart from the replies
  uint32_t eventRefNum = 0;  // ref_num of the next status event
};

// Once per process (later calls do nothing): finds the Tcl library in the
// executable's "lib" folder when that folder holds one (init.tcl), which each
// interpreter then takes as its "tcl_library" (else Tcl finds the system's),
// then Tcl_FindExecutable, and makes the core's wall clock Tcl's clock. The
// process's environment is never changed. tclserver_create calls it as well.
void tcl_process_initialise();

// A new server descriptor, its interpreter and queue still empty; null
// after "FATAL ERROR failed to allocate %d bytes". The message thread that
// runs it opens, serves, idles, closes and destroys it.
tclserver_t* tclserver_create();

// The server callbacks (user data: the server).
bool tclserver_open(void* user);
void tclserver_close(void* user);
void tclserver_idle(void* user);
void tclserver_destroy(void* user);
void tclserver_handle_request(void* user, const msg_t* request);

// The registry behind the register and unregister requests.
bool tcl_register_command(tclinterp_t* interp, tclcommand_factory_fn factory);
void tcl_unregister_command(tclinterp_t* interp, tclcommand_factory_fn factory);

}  // namespace vekt
