/*
 * Runs the user's Tcl script for a photo and passes its status on. A run reads the script file
 * named in the options, puts the panel's parameters in front of its text and hands the result to
 * the script client. The client's static callbacks get the logic back as their owner and emit
 * scriptStatusChanged. Running and stopping both need an open client.
 */
#include "tethra/logic/logic.h"

#include "common/src/utf8mark.h"
#include "tethra/logic/logicwindows.h"
#include "tethra/logic/options.h"
#include "vekt/core/file.h"
#include "vekt/core/log.h"

namespace vekt {
namespace tethra {

// Stores the path alone; the contents are read at each run, so edits made between two runs take
// effect.
void Logic::loadScript(const filename_t& filename) {
  if (options_t* o = options()) filename_set(&o->scriptFile, filename.full);
  emit scriptLoaded();
}

void Logic::handleEnableAutoRun(bool enable) { m_autoRun = enable; }

// With no current photo the surface's empty photo is used: its index is negative, so the script
// still runs, with an empty argv.
void Logic::runScript() { runScript(*surfacePhoto(m_surface.currentPhoto)); }

void Logic::runScript(const photo_t& photo) {
  options_t* o = options();
  filedata_t file;
  if (!o || !file_load(&file, o->scriptFile.full)) {
    log_text(LOG_LEVEL_ERROR, LOG_CAT_APP, "Failed to load script contents");
    filedata_free(&file);
    return;
  }
  string_t argv, text;
  string_init(&argv);
  string_init(&text);
  if (photo.index >= 0) string_append_format(&argv, "%lld", (long long)photo.index);
  if (LogicWindows* windows = logic_windows()) {
    for (const scriptparameter_t& parameter : windows->scriptParameters()) {
      // A name Tcl could not take as a variable is logged and left out.
      QByteArray name = parameter.name.toUtf8(), value = parameter.value.toUtf8();
      // Parameters are added before the file's text, because the script must find its variables
      // already set.
      tcl_script_append_parameter(&text, strview_t{name.constData(), (uint64_t)name.size()},
                                  strview_t{value.constData(), (uint64_t)value.size()}, parameter.active);
    }
  }
  // Scripts are UTF-8; a byte-order mark in front would be read as a command.
  string_append(&text, utf8_skip_mark(strview_t{static_cast<const char*>(file.buffer.data), file.buffer.length}));
  if (!m_scriptClientOpen || tcl_client_run_script(&m_scriptClient, argv, text) < 0)
    log_text(LOG_LEVEL_ERROR, LOG_CAT_APP, "Failed to start script execution");
  string_free(&text);
  string_free(&argv);
  filedata_free(&file);
}

void Logic::stopScript() {
  if (!m_scriptClientOpen || tcl_client_stop_script(&m_scriptClient) < 0)
    log_text(LOG_LEVEL_ERROR, LOG_CAT_APP, "Failed to stop script execution");
}

void Logic::scriptReply(void* owner, int32_t, tcl_status_t status) {
  emit static_cast<Logic*>(owner)->scriptStatusChanged(status);
}

void Logic::scriptStatus(void* owner, int32_t, tcl_status_t status, strview_t) {
  emit static_cast<Logic*>(owner)->scriptStatusChanged(status);
}

}  // namespace tethra
}  // namespace vekt
