/*
 * Keeps a process-wide list of named camera settings, applies one to the cameras through Actions,
 * and moves the list to and from a JSON file. Everything hangs on g_store, which must be
 * initialised first: until then lookups find nothing and changes are ignored. A creation, update
 * or deletion touches its counters before the listeners are called, so a listener that compares
 * counters already sees the change. Saving is gated by a flag that only loading sets.
 */
#include "tethra/logic/camerapresets.h"

#include <QString>

#include <new>

#include "common/src/qtconvert.h"
#include "tethra/logic/actions.h"
#include "vekt/core/file.h"
#include "vekt/core/json.h"
#include "vekt/core/jsonwriter.h"
#include "vekt/core/log.h"
#include "vekt/core/vector.h"
#include "vekt/weft/weftproperty.h"

namespace vekt {
namespace tethra {

namespace {

struct setting_t {
  const char* key;
  int32_t slot;
  void (Actions::*apply)(const QString&);
};

// Row order must follow camerapreset_setting_t, because the row number is also the index into a
// preset's settings. Row 8 serves CAMERAPRESET_DriveMode; code that indexes by the enum would
// otherwise reach another setting's key, slot and setter. The keys are the file format, so a
// changed one no longer matches existing files.
const setting_t kSettings[CAMERAPRESET_SETTING_COUNT] = {
    {"aperture", WEFT_PROPERTY_Aperture, &Actions::cameraSetAperture},
    {"shutter_speed", WEFT_PROPERTY_ShutterSpeed, &Actions::cameraSetShutterSpeed},
    {"iso", WEFT_PROPERTY_ISO, &Actions::cameraSetISO},
    {"exposure", WEFT_PROPERTY_Exposure, &Actions::cameraSetExposure},
    {"quality", WEFT_PROPERTY_Quality, &Actions::cameraSetQuality},
    {"metering_mode", WEFT_PROPERTY_MeteringMode, &Actions::cameraSetMeteringMode},
    {"white_balance", WEFT_PROPERTY_WhiteBalance, &Actions::cameraSetWhiteBalance},
    {"focus_mode", WEFT_PROPERTY_FocusMode, &Actions::cameraSetFocusMode},
    {"drives_mode", WEFT_PROPERTY_DriveMode, &Actions::cameraSetDriveMode},
    {"storage", WEFT_PROPERTY_Storage, &Actions::cameraSetStorage},
    {"mirror_lockup", WEFT_PROPERTY_MirrorLockup, &Actions::cameraSetMirrorLockup},
};

struct store_t {
  registry_t presets;
  // Borrowed addresses that notify hands to the callbacks, so a view must remove its listener
  // before the listener's memory goes away.
  vector_t<camerapreset_listener_t*> listeners;
  changecounter_t changes;
  changecounter_t contents;  // moves with every change a save would write
  bool initialised = false;
  bool loaded = false;  // the file was read or found missing, so a save cannot lose presets
};

store_t g_store;

// Works because the object_t header is the first member of camerapreset_t; it must stay first.
camerapreset_t* preset_of(object_t* object) { return reinterpret_cast<camerapreset_t*>(object); }
object_t* object_of(camerapreset_t* preset) { return reinterpret_cast<object_t*>(preset); }

// Each listener in turn; a callback may add or remove listeners, so the
// count is read again after every call.
template <typename Call>
void notify(Call call) {
  // The data pointer is fetched anew each time as well, since a listener added by a callback may
  // make the vector grow and move its array.
  for (uint64_t i = 0; i < g_store.listeners.count; ++i) call(g_store.listeners.data[i]);
}

// By name, without interning it: a name only looked up (typed in the add
// dialog, say) must not stay in the string-id dictionary for good.
camerapreset_t* find_by_name(strview_t name) {
  for (uint64_t i = 0; i < g_store.presets.objects.count; ++i) {
    camerapreset_t* preset = preset_of(g_store.presets.objects.data[i]);
    if (strview_equal(preset->header.name, name)) return preset;
  }
  return nullptr;
}

// Assigns each of the eleven strings and calls no listener, so the caller has to announce the
// change where views already show the preset.
void read_preset(camerapreset_t* preset, const jsonnode_t* item) {
  for (int32_t i = 0; i < CAMERAPRESET_SETTING_COUNT; ++i) {
    strview_t text;
    json_get_string(&text, item, strview_make(kSettings[i].key));
    string_assign(&preset->settings[i], text);
  }
}

}  // namespace

strview_t camerapreset_setting_key(int32_t setting) {
  if (setting < 0 || setting >= CAMERAPRESET_SETTING_COUNT) return strview_empty;
  return strview_make(kSettings[setting].key);
}

int32_t camerapreset_setting_slot(int32_t setting) {
  if (setting < 0 || setting >= CAMERAPRESET_SETTING_COUNT) return -1;
  return kSettings[setting].slot;
}

// A repeated call does nothing, so presets and listeners survive it. Saving stays blocked until
// camerapreset_load has looked at the file.
void camerapreset_init() {
  if (g_store.initialised) return;
  registry_init(&g_store.presets);
  detail::vector_init(&g_store.listeners, 4, false);
  changecounter_init(&g_store.changes);
  changecounter_init(&g_store.contents);
  g_store.loaded = false;
  g_store.initialised = true;
}

// No listener is told about the presets that go away here. Clearing the loaded flag means that a
// store initialised again must load again before it can save.
void camerapreset_release() {
  if (!g_store.initialised) return;
  registry_destroy(&g_store.presets);
  vector_free(&g_store.listeners);
  g_store.loaded = false;
  g_store.initialised = false;
}

camerapreset_t* camerapreset_create(strview_t name) {
  stringid_t id;
  stringid_create(&id, name);
  object_t* object = object_create(id, camerapreset_destroy, sizeof(camerapreset_t), alignof(camerapreset_t));
  stringid_release(&id);
  if (!object) return nullptr;
  // object_create has already filled the header, and constructing the preset in the same memory
  // would wipe it. It is therefore copied out first and put back afterwards.
  object_t header = *object;
  camerapreset_t* preset = new (object) camerapreset_t();
  preset->header = header;
  for (string_t& s : preset->settings) string_init(&s);
  return preset;
}

// Given to object_create as the release function. It frees what the preset holds, the setting
// texts and the name, but not the memory block itself.
void camerapreset_destroy(object_t* object) {
  camerapreset_t* preset = preset_of(object);
  for (string_t& s : preset->settings) string_free(&s);
  object_release_name(object);
}

camerapreset_t* camerapreset_find_or_create(strview_t name) {
  if (name.length == 0 || !g_store.initialised) return nullptr;
  if (camerapreset_t* found = find_by_name(name)) return found;
  camerapreset_t* preset = camerapreset_create(name);
  if (!preset) return nullptr;
  // A preset the registry did not take is in no list, so the reference from its creation is
  // dropped here and no listener hears of it.
  if (!registry_add(&g_store.presets, object_of(preset))) {
    object_release(object_of(preset));
    return nullptr;
  }
  changecounter_touch(&g_store.changes);
  changecounter_touch(&g_store.contents);
  // The listeners get the new preset with its settings still empty; the caller fills them after
  // this function returns.
  notify([preset](camerapreset_listener_t* l) {
    if (l->added) l->added(l->owner, preset);
  });
  return preset;
}

bool camerapreset_exists(strview_t name) { return name.length && g_store.initialised && find_by_name(name); }

// Reporting 0 before initialisation makes camerapreset_get refuse every index, so
// camerapreset_index, camerapreset_delete and camerapreset_updated need no test of their own.
int32_t camerapreset_count() { return g_store.initialised ? (int32_t)g_store.presets.objects.count : 0; }

camerapreset_t* camerapreset_get(int32_t index) {
  if (index < 0 || index >= camerapreset_count()) return nullptr;
  return preset_of(g_store.presets.objects.data[index]);
}

int32_t camerapreset_index(const camerapreset_t* preset) {
  if (!preset) return -1;
  int32_t index = preset->header.index;
  // The index stored in the header is not taken on trust: a preset that says 2 while position 2
  // holds another one yields -1. The pointer must still be readable for this.
  return camerapreset_get(index) == preset ? index : -1;
}

void camerapreset_delete(camerapreset_t* preset) {
  if (camerapreset_index(preset) < 0) return;
  // Held across the removal so the listeners can still read it afterwards.
  object_retain(object_of(preset));
  changecounter_touch(&g_store.changes);
  changecounter_touch(&g_store.contents);
  notify([preset](camerapreset_listener_t* l) {
    if (l->removing) l->removing(l->owner, preset);
  });
  // Removal by name takes out exactly this preset, because camerapreset_find_or_create never adds
  // a name twice.
  registry_remove(&g_store.presets, preset->header.name);
  notify([preset](camerapreset_listener_t* l) {
    if (l->removed) l->removed(l->owner, preset);
  });
  // This can be the last reference, so a caller without one of its own must not touch the preset
  // after the deletion.
  object_release(object_of(preset));
}

void camerapreset_updated(camerapreset_t* preset) {
  if (camerapreset_index(preset) < 0) return;
  changecounter_touch(&g_store.contents);
  notify([preset](camerapreset_listener_t* l) {
    if (l->updated) l->updated(l->owner, preset);
  });
}

void camerapreset_apply(const camerapreset_t* preset, Actions* actions) {
  if (!preset || !actions) return;
  for (int32_t i = 0; i < CAMERAPRESET_SETTING_COUNT; ++i) {
    const string_t& value = preset->settings[i];
    // A preset with only settings[2] filled, say "400", makes one call, cameraSetISO; the other
    // ten settings of the cameras are not touched.
    if (value.length) (actions->*kSettings[i].apply)(qstring_from_string(value));
  }
}

const changecounter_t* camerapreset_change_counter() { return &g_store.changes; }

// A copy, unlike the pointer to the live counter above, so a caller can keep it and compare it
// with a later one.
changecounter_t camerapreset_contents() { return g_store.contents; }

// Any callback may be null, since the notifying code tests each before the call. An address added
// twice is stored twice and called twice.
bool camerapreset_add_listener(camerapreset_listener_t* listener, void* owner, void (*added)(void*, camerapreset_t*),
                               void (*updated)(void*, camerapreset_t*), void (*removing)(void*, camerapreset_t*),
                               void (*removed)(void*, camerapreset_t*)) {
  if (!listener || !g_store.initialised) return false;
  listener->owner = owner;
  listener->added = added;
  listener->updated = updated;
  listener->removing = removing;
  listener->removed = removed;
  return detail::vector_push(&g_store.listeners, listener);
}

void camerapreset_remove_listener(camerapreset_listener_t* listener) {
  if (g_store.initialised) vector_remove_ptr(&g_store.listeners, listener);
}

void camerapreset_load(const filename_t& path) {
  if (!g_store.initialised) return;
  filedata_t data;
  json_t doc;
  json_init(&doc);
  // Parsing runs only if the file was read. The document is initialised before that because
  // json_free below also runs after a failed read.
  bool read = file_load_quiet(&data, path.full) &&
              json_parse(&doc, strview_make(static_cast<const char*>(data.buffer.data), data.buffer.length));
  if (!read) {
    log_text(LOG_LEVEL_WARNING, LOG_CAT_APP, "Unable to load camera presets");
    // A file with presets in it that could not be read is the user's; one
    // that is missing or empty holds nothing a save could lose.
    filestatus_t status;
    file_status(path.full, &status);
    // A file of 0 bytes fails to parse yet still permits saving, while one of 12 bytes with broken
    // JSON does not. A directory at this path counts as something to keep, whatever size it
    // reports.
    if (!status.exists || (!status.is_directory && status.size == 0))
      g_store.loaded = true;
    else
      log_print(LOG_LEVEL_ERROR, LOG_CAT_APP, "Camera presets file is kept and will not be saved over: %s",
                path.full.text);
  } else {
    g_store.loaded = true;
    const jsonnode_t* array = json_get_array(json_root_object(&doc), strview_make("camerapresets"));
    int32_t count = array ? array->value.children.count : 0;
    for (int32_t i = 0; i < count; ++i) {
      const jsonnode_t* item = json_get_object_at(array, i);
      if (!item) continue;
      strview_t name;
      json_get_string(&name, item, strview_make("name"));
      if (name.length == 0) continue;
      // Must be asked before the next call, after which the name exists in either case. If the
      // file names a preset twice, the second item overwrites the first and is announced as an
      // update.
      bool existed = camerapreset_exists(name);
      camerapreset_t* preset = camerapreset_find_or_create(name);
      if (!preset) continue;
      read_preset(preset, item);
      // A preset the views already show changed under them.
      if (existed) camerapreset_updated(preset);
    }
    log_print(LOG_LEVEL_INFO, LOG_CAT_APP, "Camera presets from: %s", path.full.text);
  }
  // The array and its items belong to the document, so it is freed only after the loop.
  json_free(&doc);
  filedata_free(&data);
}

void camerapreset_save(const filename_t& path) {
  if (!g_store.initialised || !g_store.loaded || path.full.length == 0) return;
  if (path.directory.length && !dir_exists(path.directory)) dir_create(path.directory);
  jsonwriter_t writer;
  json_writer_init(&writer);
  bool ok = json_writer_open_file(&writer, path.full);
  if (ok) {
    jsonscope_t root, array;
    json_write_begin_object(&writer, nullptr, &root, strview_empty, true);
    json_write_begin_array(&writer, &root, &array, strview_make("camerapresets"), true);
    for (int32_t i = 0; i < camerapreset_count(); ++i) {
      const camerapreset_t* preset = camerapreset_get(i);
      jsonscope_t item;
      json_write_begin_object(&writer, &array, &item, strview_empty, true);
      json_write_string(&item, strview_make("name"), preset->header.name);
      for (int32_t s = 0; s < CAMERAPRESET_SETTING_COUNT; ++s)
        json_write_string(&item, strview_make(kSettings[s].key), preset->settings[s]);
      json_write_end(&item);
    }
    json_write_end(&array);
    json_write_end(&root);
    // The write calls above report nothing that is checked here; success is decided by opening and
    // by closing the writer. The scopes must be ended innermost first before this.
    ok = json_writer_close(&writer);
  }
  json_writer_free(&writer);
  if (ok)
    log_print(LOG_LEVEL_INFO, LOG_CAT_APP, "Camera presets saved to: %s", path.full.text);
  else
    log_text(LOG_LEVEL_ERROR, LOG_CAT_APP, "Failed to save camera presets");
}

bool camerapreset_loaded() { return g_store.initialised && g_store.loaded; }

}  // namespace tethra
}  // namespace vekt
