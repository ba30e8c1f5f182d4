#include "tethra/logic/tclserver.h"

#include <tcl.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "vekt/camera/cameratext.h"
#include "vekt/core/file.h"
#include "vekt/core/heap.h"
#include "vekt/core/log.h"
#include "vekt/core/path.h"
#include "vekt/core/time.h"
#include "vekt/msg/messagequeue.h"

namespace vekt {

namespace {

constexpr uint64_t JOB_QUEUE_CAPACITY = 4;
constexpr uint64_t COMMAND_LIST_CAPACITY = 4;
// Real time between two services of the hub while a script computes
// without calling a native command.
constexpr int64_t SERVICE_PERIOD_US = 20000;
// A status event must always get through, whatever the script returned.
constexpr uint64_t STATUS_RESULT_LIMIT = 65536;

int tcl_channel_close(ClientData, Tcl_Interp*) { return 0; }

// Standard output of scripts: one log text per line, a newline in front.
// What the script wrote is escaped, so no byte of it can end the line early
// or start a line that no entry began.
int tcl_channel_output(ClientData, const char* bytes, int length, int*) {
  const char* p = bytes;
  const char* end = bytes + (length > 0 ? length : 0);
  while (p < end) {
    const char* eol = static_cast<const char*>(std::memchr(p, '\n', (size_t)(end - p)));
    const char* stop = eol ? eol : end;
    log_print(LOG_LEVEL_INFO, LOG_CAT_SCRIPT, "\n%s", camera_escaped_t(strview_t{p, (uint64_t)(stop - p)}).text());
    p = eol ? eol + 1 : end;
  }
  return length;
}

// Output never blocks, so there is no event to watch for.
void tcl_channel_watch(ClientData, int) {}

Tcl_ChannelType make_channel_type() {
  Tcl_ChannelType type;
  std::memset(&type, 0, sizeof type);
  type.typeName = "custom";
  type.version = TCL_CHANNEL_VERSION_5;
  type.closeProc = tcl_channel_close;
  type.outputProc = tcl_channel_output;
  type.watchProc = tcl_channel_watch;
  return type;
}

const Tcl_ChannelType kOutputChannel = make_channel_type();

// The time limit `us` microseconds from now (negative: already passed).
void limit_after(Tcl_Interp* interp, int64_t us) {
  Tcl_Time now;
  Tcl_GetTime(&now);
  int64_t at = (int64_t)now.sec * 1000000 + now.usec + us;
  Tcl_Time limit;
  limit.sec = (long)(at / 1000000);
  limit.usec = (long)(at % 1000000);
  Tcl_LimitSetTime(interp, &limit);
}

// Makes the running script unwind at its next check: the time limit has
// passed and nobody extends it (see tcl_limit_handler).
void end_script(tclinterp_t* ti) {
  ti->stop = true;
  if (!ti->running || !ti->interp) return;
  Tcl_LimitSetGranularity(ti->interp, TCL_LIMIT_TIME, 1);
  limit_after(ti->interp, -1000000);
}

void log_unwinding(tclinterp_t* ti) {
  if (ti->stopLogged) return;
  ti->stopLogged = true;
  log_print(LOG_LEVEL_INFO, LOG_CAT_SCRIPT, "TCL script exiting due to request to stop");
}

// Runs every SERVICE_PERIOD_US of a script: the requests that reached the
// thread (a stop above all) and the camera messages are served; after a
// stop the limit is left passed, so the script unwinds.
void tcl_limit_handler(ClientData data, Tcl_Interp* interp) {
  tclserver_t* s = static_cast<tclserver_t*>(data);
  tclinterp_t* ti = &s->interp;
  if (!ti->stop) {
    msg_process(s->server.client.hub);
    processThreadMessages();
  }
  if (ti->stop) {
    log_unwinding(ti);
    return;
  }
  limit_after(interp, SERVICE_PERIOD_US);
}

// A script's exit ends the script, not the application (which would lose
// what the camera thread is still saving).
int tcl_exit_proc(ClientData data, Tcl_Interp*, int, const char**) {
  tclinterp_t* ti = static_cast<tclinterp_t*>(data);
  log_print(LOG_LEVEL_INFO, LOG_CAT_SCRIPT, "TCL script ended by exit");
  ti->stopLogged = true;
  end_script(ti);
  return TCL_RETURN;
}

void tcl_command_deleted(ClientData data) { static_cast<tclcommandentry_t*>(data)->token = nullptr; }

tclcommandentry_t* find_entry(tclinterp_t* ti, tclcommand_factory_fn factory) {
  for (uint64_t i = 0; i < ti->commands.count; ++i)
    if (ti->commands.data[i]->factory == factory) return ti->commands.data[i];
  return nullptr;
}

void release_command(tclcommand_t* command) {
  if (!command) return;
  void* user = command->user;
  if (command->close) command->close(user);
  if (command->destroy) command->destroy(user);
}

// The Tcl command, the descriptor and the entry; the entry leaves the list.
void remove_entry(tclinterp_t* ti, tclcommandentry_t* entry) {
  log_print(LOG_LEVEL_VERBOSE, LOG_CAT_SCRIPT, "Unregistering TCL command: %s", entry->command->name.text);
  if (entry->token && ti->interp) Tcl_DeleteCommandFromToken(ti->interp, entry->token);
  release_command(entry->command);
  vector_remove_ptr(&ti->commands, entry);
  heap_free(entry, VEKT_HEAP_TAG);
}

int tcl_command_proc(ClientData data, Tcl_Interp* interp, int argc, const char* argv[]) {
  tclcommandentry_t* entry = static_cast<tclcommandentry_t*>(data);
  if (!entry) return TCL_ERROR;
  tclcommand_t* command = entry->command;
  tclinterp_t* ti = command->server;
  if (ti && ti->stop) {
    log_unwinding(ti);
    return TCL_RETURN;
  }
  string_t text;
  string_init(&text);
  // The script's words and the command's result are the script's text:
  // logged escaped, handed on as they are.
  string_assign_cstr(&text, "Processing TCL command:");
  for (int i = 0; i < argc; ++i) {
    string_append_char(&text, ' ');
    string_append_escaped(&text, strview_make(argv[i]));
  }
  log_text(LOG_LEVEL_INFO, LOG_CAT_SCRIPT, text.text);

  ++entry->executing;
  bool ok = command->process && command->process(command->user, argc, argv, &text);
  --entry->executing;

  int code;
  if (ok) {
    log_print(LOG_LEVEL_INFO, LOG_CAT_SCRIPT, "TCL command returned: %s", camera_escaped_t(text).text());
    code = TCL_OK;
  } else if (ti && ti->stop) {
    log_unwinding(ti);
    code = TCL_RETURN;
  } else {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_SCRIPT, "TCL command failed: %s", camera_escaped_t(text).text());
    code = TCL_ERROR;
  }
  // A failure carries its text too, so catch sees why.
  if (code != TCL_RETURN) Tcl_SetObjResult(interp, Tcl_NewStringObj(text.text, (int)text.length));
  string_free(&text);
  if (entry->executing == 0 && entry->removing && ti) remove_entry(ti, entry);
  return code;
}

void free_job(tcljob_t* job) {
  string_free(&job->argv);
  string_free(&job->script);
}

// At most `limit` bytes, cut before a UTF-8 continuation byte.
strview_t capped(strview_t text, uint64_t limit) {
  if (text.length <= limit) return text;
  uint64_t n = limit;
  while (n > 0 && ((unsigned char)text.text[n] & 0xC0) == 0x80) --n;
  return strview_make(text.text, n);
}

bool build_status(msgbuilder_t* b, int32_t session, tcl_status_t status, strview_t result) {
  msgbuilder_reset(b);
  return msg_begin(b, msgfield_t::TCLServerMsg) && msg_add_int32(b, msgfield_t::TCLSession, session) &&
         msg_add_int32(b, msgfield_t::TCLStatus, status) &&
         (!result.length || msg_add_string(b, msgfield_t::TCLResult, result));
}

void send_status(tclserver_t* s, int32_t session, tcl_status_t status, strview_t result) {
  msgbuilder_t* b = &s->events;
  result = capped(result, STATUS_RESULT_LIMIT);
  bool built = build_status(b, session, status, result) || build_status(b, session, status, strview_empty);
  msg_t* message = built ? msg_end(b) : nullptr;
  if (!message) return;
  message->ref_num = s->eventRefNum++;
  msgclient_send_event(&s->server.client, message, MSGCLIENT_TCL_EVENTS);
}

// A reply {RequestType, Result true} begun in the reply builder.
bool begin_reply(tclserver_t* s, int32_t type) {
  msgbuilder_t* b = &s->server.reply;
  msgbuilder_reset(b);
  return msg_begin(b, msgfield_t::TCLServerMsg) && msg_add_int32(b, msgfield_t::RequestType, type) &&
         msg_add_bool(b, msgfield_t::Result, true);
}

msg_t* end_reply(tclserver_t* s) { return msg_end(&s->server.reply); }

msg_t* handle_run(tclserver_t* s, const msg_t* request) {
  msgvalue_t script, argv;
  msgvalue_init(&script);
  msgvalue_init(&argv);
  msg_t* reply = nullptr;
  if (msg_find_value(request, msgfield_t::TCLScript, msgdata_type_t::String, &script)) {
    bool hasArgv = msg_find_value(request, msgfield_t::TCLArgv, msgdata_type_t::String, &argv);
    tcljob_t job;
    job.session = (int32_t)msg_header(request).ref_num;
    job.skipped = false;
    string_init(&job.argv);
    string_init(&job.script);
    bool copied = (!hasArgv || !argv.string.length || string_assign(&job.argv, argv.string)) &&
                  (!script.string.length || string_assign(&job.script, script.string));
    if (copied && detail::vector_push(&s->jobs, job)) {
      if (begin_reply(s, TCL_REQUEST_RUN) &&
          msg_add_int32(&s->server.reply, msgfield_t::TCLStatus, TCL_STATUS_QUEUED) &&
          msg_add_int32(&s->server.reply, msgfield_t::TCLSession, job.session))
        reply = end_reply(s);
    } else {
      free_job(&job);
    }
  }
  msgvalue_free(&script);
  msgvalue_free(&argv);
  return reply;
}

msg_t* handle_stop(tclserver_t* s) {
  s->stopPending = true;
  bool busy = s->interp.running || s->jobs.count > 0;
  send_status(s, -1, busy ? TCL_STATUS_STOPPING : TCL_STATUS_FINISHED, strview_empty);
  // Queued runs never start after a stop, even when the stop is served
  // between two idle steps; they report in order behind the running one.
  for (uint64_t i = 0; i < s->jobs.count; ++i) s->jobs.data[i].skipped = true;
  end_script(&s->interp);
  return begin_reply(s, TCL_REQUEST_STOP) ? end_reply(s) : nullptr;
}

bool read_factory(const msg_t* request, tclcommand_factory_fn* factory) {
  msgvalue_t value;
  msgvalue_init(&value);
  bool ok = msg_find_value(request, msgfield_t::FunctionPtr, msgdata_type_t::Raw, &value) &&
            value.raw_bytes == sizeof(tclcommand_factory_fn);
  if (ok) std::memcpy(factory, value.raw, sizeof(tclcommand_factory_fn));
  msgvalue_free(&value);
  return ok;
}

enum run_outcome_t { RUN_FINISHED, RUN_FAILED };

run_outcome_t tcl_run_queued_script(tclserver_t* s, const tcljob_t* job, string_t* result) {
  tclinterp_t* ti = &s->interp;
  string_clear(result);
  if (!ti->interp) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_SCRIPT, "Unable to run script, interpreter is not initialised");
    return RUN_FAILED;
  }
  Tcl_Interp* interp = ti->interp;
  ti->stop = false;
  ti->stopLogged = false;
  if (job->argv.length) {
    log_print(LOG_LEVEL_INFO, LOG_CAT_SCRIPT, "TCL argv: %s", camera_escaped_t(job->argv).text());
    Tcl_SetVar2(interp, "argv", nullptr, job->argv.text, TCL_GLOBAL_ONLY);
  }
  if (job->script.length > (uint64_t)INT_MAX) {
    string_assign_cstr(result, "script too long");
    log_print(LOG_LEVEL_ERROR, LOG_CAT_SCRIPT, "TCL script failed: %s", result->text);
    return RUN_FAILED;
  }

  ti->running = true;
  Tcl_LimitSetGranularity(interp, TCL_LIMIT_TIME, 10);
  limit_after(interp, SERVICE_PERIOD_US);
  Tcl_LimitTypeSet(interp, TCL_LIMIT_TIME);
  int code = Tcl_EvalEx(interp, job->script.text, (int)job->script.length, TCL_EVAL_GLOBAL);
  Tcl_LimitTypeReset(interp, TCL_LIMIT_TIME);
  ti->running = false;

  if (code == TCL_OK) {
    string_assign_cstr(result, Tcl_GetStringResult(interp));
    log_print(LOG_LEVEL_INFO, LOG_CAT_SCRIPT, "TCL script completed:\n%s", camera_escaped_t(*result).text());
    return RUN_FINISHED;
  }
  if (ti->stop) {
    // What the unwinding left behind ("time limit exceeded") is no result.
    log_unwinding(ti);
    return RUN_FINISHED;
  }
  const char* info = Tcl_GetVar2(interp, "errorInfo", nullptr, TCL_GLOBAL_ONLY);
  string_assign_cstr(result, info ? info : Tcl_GetStringResult(interp));
  // Tcl's trace of the failure holds the script's own words.
  log_print(LOG_LEVEL_ERROR, LOG_CAT_SCRIPT, "TCL script failed: %s", camera_escaped_t(*result).text());
  return RUN_FAILED;
}

// Tcl's clock is the core's, so "clock microseconds" in a script agrees
// with Wait and WaitUntil, and both run on the driven clock in tests.
void tcl_core_time(Tcl_Time* time, ClientData) {
  int64_t us = time_wall_us();
  time->sec = (long)(us / 1000000);
  time->usec = (long)(us % 1000000);
}

// Virtual and real time are the same.
void tcl_core_scale(Tcl_Time*, ClientData) {}

void free_commands(tclinterp_t* ti) {
  while (ti->commands.count > 0) {
    tclcommandentry_t* entry = ti->commands.data[ti->commands.count - 1];
    if (entry->token && ti->interp) Tcl_DeleteCommandFromToken(ti->interp, entry->token);
    release_command(entry->command);
    --ti->commands.count;
    heap_free(entry, VEKT_HEAP_TAG);
  }
  vector_free(&ti->commands);
}

void free_jobs(tclserver_t* s) {
  for (uint64_t i = 0; i < s->jobs.count; ++i) free_job(&s->jobs.data[i]);
  vector_free(&s->jobs);
}

// The Tcl library shipped beside the program, found once; empty when there
// is none (Tcl then finds the one of the system it was built for). Given to
// each interpreter as its "tcl_library" rather than through the process's
// environment, which no thread may change while others run.
string_t g_library;

}  // namespace

void tcl_process_initialise() {
  static std::once_flag once;
  std::call_once(once, [] {
    filename_t exe;
    filename_init(&exe);
    filename_from_executable(&exe);
    string_t library, init;
    string_init(&library);
    string_init(&init);
    string_init(&g_library);
    if (exe.directory.length) {
      string_assign(&library, exe.directory);
      dir_append(&library, strview_make("lib"));
      string_assign(&init, library);
      dir_append(&init, strview_make("init.tcl"));
      if (file_exists(init)) string_assign(&g_library, library);
    }
    Tcl_FindExecutable(exe.full.length ? exe.full.text : nullptr);
    Tcl_SetTimeProc(tcl_core_time, tcl_core_scale, nullptr);
    string_free(&init);
    string_free(&library);
    filename_free(&exe);
  });
}

tclserver_t* tclserver_create() {
  tcl_process_initialise();
  void* block = heap_alloc(sizeof(tclserver_t), alignof(tclserver_t), VEKT_HEAP_TAG);
  if (!block) return nullptr;
  tclserver_t* s = new (block) tclserver_t();
  s->server.client.kind = MSGCLIENT_TCL_SERVER;
  s->server.client.user = s;
  s->server.client.receive = tclserver_handle_request;
  s->server.open = tclserver_open;
  s->server.close = tclserver_close;
  s->server.destroy = tclserver_destroy;
  s->server.idle = tclserver_idle;
  s->interp.server = s;
  return s;
}

void tclserver_destroy(void* user) {
  // Every member was released by close (or never taken): nothing to destruct.
  heap_free(user, VEKT_HEAP_TAG);
}

bool tclserver_open(void* user) {
  tclserver_t* s = static_cast<tclserver_t*>(user);
  tclinterp_t* ti = &s->interp;
  detail::vector_init(&s->jobs, JOB_QUEUE_CAPACITY, false);
  s->stopPending = false;
  ti->stop = false;
  ti->running = false;
  detail::vector_init(&ti->commands, COMMAND_LIST_CAPACITY, false);

  ti->interp = Tcl_CreateInterp();
  if (!ti->interp) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_SCRIPT, "Failed to create TCL interpreter");
    vector_free(&s->jobs);
    vector_free(&ti->commands);
    return false;
  }
  if (g_library.length) Tcl_SetVar(ti->interp, "tcl_library", g_library.text, TCL_GLOBAL_ONLY);
  if (Tcl_Init(ti->interp) != TCL_OK) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_SCRIPT, "Failed to initialise TCL:\n%s", Tcl_GetStringResult(ti->interp));
    Tcl_DeleteInterp(ti->interp);
    ti->interp = nullptr;
    vector_free(&s->jobs);
    vector_free(&ti->commands);
    return false;
  }
  Tcl_Channel channel = Tcl_CreateChannel(&kOutputChannel, "custom", nullptr, TCL_WRITABLE);
  ti->channel = channel;
  if (channel) {
    Tcl_RegisterChannel(ti->interp, channel);
    Tcl_SetStdChannel(channel, TCL_STDOUT);
    Tcl_SetChannelOption(ti->interp, channel, "-buffering", "line");
    // The log is UTF-8 whatever the process locale.
    Tcl_SetChannelOption(ti->interp, channel, "-encoding", "utf-8");
    Tcl_SetChannelOption(ti->interp, channel, "-translation", "lf");
  }
  Tcl_LimitAddHandler(ti->interp, TCL_LIMIT_TIME, tcl_limit_handler, s, nullptr);
  Tcl_CreateCommand(ti->interp, "exit", tcl_exit_proc, ti, nullptr);
  log_print(LOG_LEVEL_INFO, LOG_CAT_SCRIPT, "TCL initialised");
  return true;
}

void tclserver_close(void* user) {
  tclserver_t* s = static_cast<tclserver_t*>(user);
  tclinterp_t* ti = &s->interp;
  free_commands(ti);
  if (ti->interp) {
    Tcl_DeleteInterp(ti->interp);
    ti->interp = nullptr;
    ti->channel = nullptr;
    log_print(LOG_LEVEL_INFO, LOG_CAT_SCRIPT, "TCL released");
  }
  free_jobs(s);
  msgbuilder_free(&s->events);
  // The thread's own Tcl state (standard channels, caches) goes with it.
  Tcl_FinalizeThread();
}

void tclserver_handle_request(void* user, const msg_t* request) {
  tclserver_t* s = static_cast<tclserver_t*>(user);
  if (msg_header(request).type != msg_type_t::Request) return;
  msgvalue_t type;
  msgvalue_init(&type);
  msg_t* reply = nullptr;
  if (msg_find_value(request, msgfield_t::RequestType, msgdata_type_t::Int32, &type)) {
    tclcommand_factory_fn factory = nullptr;
    switch (type.i32) {
      case TCL_REQUEST_RUN:
        reply = handle_run(s, request);
        break;
      case TCL_REQUEST_STOP:
        reply = handle_stop(s);
        break;
      case TCL_REQUEST_REGISTER:
        if (read_factory(request, &factory) && tcl_register_command(&s->interp, factory))
          reply = begin_reply(s, TCL_REQUEST_REGISTER) ? end_reply(s) : nullptr;
        break;
      case TCL_REQUEST_UNREGISTER:
        if (read_factory(request, &factory)) tcl_unregister_command(&s->interp, factory);
        reply = begin_reply(s, TCL_REQUEST_UNREGISTER) ? end_reply(s) : nullptr;
        break;
      default:
        break;
    }
  }
  msgvalue_free(&type);
  msgserver_respond(&s->server, request, reply);
}

void tclserver_idle(void* user) {
  tclserver_t* s = static_cast<tclserver_t*>(user);
  processThreadMessages();
  s->stopPending = false;
  string_t result;
  string_init(&result);
  // Each job is taken out before it runs: runs requested while it runs are
  // appended (and may move the queue) and run in this same step.
  while (s->jobs.count > 0) {
    tcljob_t job = s->jobs.data[0];
    detail::vector_erase_at(&s->jobs, 0);
    if (s->stopPending || job.skipped) {
      send_status(s, job.session, TCL_STATUS_FINISHED, strview_empty);
    } else {
      send_status(s, job.session, TCL_STATUS_RUNNING, strview_empty);
      run_outcome_t outcome = tcl_run_queued_script(s, &job, &result);
      send_status(s, job.session, outcome == RUN_FINISHED ? TCL_STATUS_FINISHED : TCL_STATUS_ERROR, result);
    }
    free_job(&job);
  }
  string_free(&result);
}

bool tcl_register_command(tclinterp_t* ti, tclcommand_factory_fn factory) {
  if (!ti || !ti->interp) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_SCRIPT, "Unable to register TCL command, interpreter is not initialised");
    return false;
  }
  if (!factory) return false;
  if (tclcommandentry_t* known = find_entry(ti, factory)) {
    ++known->registrations;
    known->removing = false;
    log_print(LOG_LEVEL_VERBOSE, LOG_CAT_SCRIPT, "TCL command already registered: %s", known->command->name.text);
    return true;
  }
  tclcommandentry_t* entry =
      static_cast<tclcommandentry_t*>(heap_alloc(sizeof(tclcommandentry_t), alignof(tclcommandentry_t), VEKT_HEAP_TAG));
  if (!entry) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_SCRIPT, "Failed to allocate TCL command");
    return false;
  }
  *entry = tclcommandentry_t{1, nullptr, factory, nullptr, 0, false};
  tclcommand_t* command = factory();
  if (!command) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_SCRIPT, "Failed to create TCL command");
    heap_free(entry, VEKT_HEAP_TAG);
    return false;
  }
  entry->command = command;
  command->server = ti;
  // The name as Tcl needs it, NUL-terminated whatever the view.
  string_t name;
  string_init(&name);
  string_assign(&name, command->name);
  bool ok = !command->open || command->open(command->user);
  if (!ok) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_SCRIPT, "Failed to open TCL command");
  } else {
    entry->token =
        Tcl_CreateCommand(ti->interp, name.length ? name.text : "", tcl_command_proc, entry, tcl_command_deleted);
    if (!entry->token) {
      log_print(LOG_LEVEL_ERROR, LOG_CAT_SCRIPT, "Failed to register TCL command");
      ok = false;
    } else if (!detail::vector_push(&ti->commands, entry)) {
      Tcl_DeleteCommandFromToken(ti->interp, entry->token);
      ok = false;
    }
  }
  if (ok) {
    log_print(LOG_LEVEL_INFO, LOG_CAT_SCRIPT, "Registered TCL command: %s", name.text);
  } else {
    release_command(command);
    heap_free(entry, VEKT_HEAP_TAG);
  }
  string_free(&name);
  return ok;
}

void tcl_unregister_command(tclinterp_t* ti, tclcommand_factory_fn factory) {
  if (!ti || !ti->interp) return;
  tclcommandentry_t* entry = find_entry(ti, factory);
  if (!entry || entry->registrations <= 0) return;
  if (--entry->registrations > 0) return;
  // Served inside a waiting call of this very command: it goes once that
  // call has returned, not under it.
  if (entry->executing > 0) {
    entry->removing = true;
    return;
  }
  remove_entry(ti, entry);
}

}  // namespace vekt
