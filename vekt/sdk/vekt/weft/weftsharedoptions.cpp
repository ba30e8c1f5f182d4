/*
 * Takes the shared options into this node and writes them out again as one message. An incoming
 * Request passes the sender check, then changes the live options field by field; if a value
 * differs, the options are applied here, relayed and announced, in that order. A refused field
 * marks the message as ignored, yet the other fields still count. The builder writes the same
 * fields the handler reads, so a new option has to be added on both sides; a master node nests
 * that message in its synchronise answers.
 */
#include "vekt/weft/weftsharedoptions.h"

#include "vekt/camera/cameraprocessor.h"
#include "vekt/camera/photopipeline.h"
#include "vekt/core/log.h"
#include "vekt/weft/weft.h"
#include "vekt/weft/weftbuild.h"
#include "vekt/weft/weftcommand.h"
#include "vekt/weft/weftfields.h"
#include "vekt/weft/weftmsg.h"
#include "vekt/weft/weftnames.h"

namespace vekt {

namespace {

using namespace weft_build;

// ---- shared options -------------------------------------------------------------

// The master node imposes the shared options; the external API (a client on
// this machine) may set them too. Nobody else.
bool may_set_options(const weftnode_t* sender) {
  // The external API passes whoever the master is, even when this node is the master itself.
  if (sender->is_api) return true;
  // The one master this node took, not any node that says it is one.
  const weftnode_t* local = weft_local_node();
  // The sender must be the very record kept as master, it must be Ready, and this node must not be
  // master itself. Without a local node the last test passes, so the first two decide.
  return sender == weft_layer()->master && sender->state == WEFT_NODE_Ready && !(local && local->is_master);
}

// One refused field leaves the others taken, but the message as a whole
// was not: its sender is told so.
void refuse_option(const weftnode_t* sender, msgfield_t id, const char* why) {
  log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK, "%s from node %s refused: %s", msgfield_name(id).text,
            sender->header.name.text, why);
  weft_msg_mark_ignored();
}

// Photo names are made from the expression inside the photo folder: no
// "..", no absolute path.
bool expression_is_usable(strview_t text) {
  // An empty text passes, so a sender can clear the expression; a length of exactly PHOTO_PATH_MAX
  // is still accepted.
  return text.length == 0 || (text.length <= PHOTO_PATH_MAX && photo_name_is_safe(strview_empty, text));
}

}  // namespace

void weft_options_handle_message(weftnode_t* sender, const msg_t* message) {
  if (msg_header(message).type != msg_type_t::Request) {
    weft_msg_ignored(sender, message, "it is not a Request");
    return;
  }
  if (!may_set_options(sender)) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK, "Shared options from node %s refused: it is not the master node",
              sender->header.name.text);
    weft_msg_mark_ignored();
    return;
  }
  weftoptions_t* o = weft_options();
  bool changed = false;
  strview_t text;
  if (weft_field_string(message, msgfield_t::WeftFilenameExpression, &text)) {
    if (expression_is_usable(text))
      changed |= weft_string_update(&o->filename_expression, text);
    else
      refuse_option(sender, msgfield_t::WeftFilenameExpression, "it would name files outside the photo folder");
  }
  if (weft_field_string(message, msgfield_t::WeftFilenameValidation, &text)) {
    // Tried before it is stored, so a pattern that does not compile leaves the old one in force.
    if (CameraProcessor::validationCompiles(text))
      changed |= weft_string_update(&o->filename_validation, text);
    else
      refuse_option(sender, msgfield_t::WeftFilenameValidation, "the pattern does not compile");
  }
  // Texts that go into file names and camera settings, cleaned like every
  // name from another node.
  struct {
    msgfield_t id;
    string_t* option;
  } const names[] = {{msgfield_t::WeftUniqueTag, &o->unique_tag},
                     {msgfield_t::WeftBarcode, &o->barcode},
                     {msgfield_t::WeftDefaultStorage, &o->default_storage},
                     {msgfield_t::WeftDefaultFocusMode, &o->default_focus_mode}};
  string_t clean;
  string_init(&clean);
  for (const auto& n : names) {
    if (!weft_field_string(message, n.id, &text)) continue;
    weft_clean_name(&clean, text);
    // Compared after cleaning: a name that cleaning alters would otherwise differ from the stored
    // one at each resend and be relayed again.
    changed |= weft_string_update(n.option, clean);
  }
  string_free(&clean);
  struct {
    msgfield_t id;
    bool* option;
  } const flags[] = {{msgfield_t::WeftGenerateFilename, &o->generate_filename},
                     {msgfield_t::WeftAutoConnect, &o->auto_connect},
                     {msgfield_t::WeftAutoSynchroniseTime, &o->auto_synchronise_time},
                     {msgfield_t::WeftScanSequenceNum, &o->scan_sequence_num},
                     {msgfield_t::WeftScanBatchNum, &o->scan_batch_num}};
  bool flag;
  // A flag absent from the message keeps its option, so a sender may set one without knowing the
  // others.
  for (const auto& f : flags)
    if (weft_field_bool(message, f.id, &flag)) changed |= weft_value_update(f.option, flag);
  int32_t limit;
  if (weft_field_int32(message, msgfield_t::WeftLiveviewDatalimit, &limit))
    changed |= weft_value_update(&o->liveview_data_limit, limit);
  // A message that repeats the values already held stops here, which keeps nodes from passing the
  // same options back and forth.
  if (!changed) return;
  weft_local_apply_options();
  weft_relay_options();
  weft_notify_options_updated();
}

msg_t* weft_build_options() {
  if (!weft_msg_begin(msgfield_t::SetOptionsMsg)) return nullptr;
  const weftoptions_t* o = weft_options();
  add_strings({{msgfield_t::WeftFilenameExpression, o->filename_expression},
               {msgfield_t::WeftFilenameValidation, o->filename_validation},
               {msgfield_t::WeftUniqueTag, o->unique_tag},
               {msgfield_t::WeftBarcode, o->barcode},
               {msgfield_t::WeftDefaultStorage, o->default_storage},
               {msgfield_t::WeftDefaultFocusMode, o->default_focus_mode}});
  add_bools({{msgfield_t::WeftGenerateFilename, o->generate_filename},
             {msgfield_t::WeftAutoConnect, o->auto_connect},
             {msgfield_t::WeftAutoSynchroniseTime, o->auto_synchronise_time},
             {msgfield_t::WeftScanSequenceNum, o->scan_sequence_num},
             {msgfield_t::WeftScanBatchNum, o->scan_batch_num}});
  msg_add_int32(builder(), msgfield_t::WeftLiveviewDatalimit, o->liveview_data_limit);
  // A Request even when nested in a synchronise response, since the handler above ignores other
  // types.
  return finish(msg_type_t::Request);
}

}  // namespace vekt
