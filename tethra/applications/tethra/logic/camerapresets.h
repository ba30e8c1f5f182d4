#pragma once
// Camera presets: named sets of up to eleven camera setting values that the
// user stores once and applies to the selected cameras in one step. One
// store per process, on the GUI thread: the presets in creation order with
// lookup by name, the listeners of the views that show them, a change
// counter the camera menu watches, and the presets file.

#include <cstdint>

#include "vekt/core/object.h"
#include "vekt/core/path.h"
#include "vekt/core/string.h"
#include "vekt/core/strview.h"

namespace vekt {
namespace tethra {

class Actions;

// Setting order of a preset, of its file members and of the views' columns.
enum camerapreset_setting_t : int32_t {
  CAMERAPRESET_Aperture = 0,
  CAMERAPRESET_ShutterSpeed = 1,
  CAMERAPRESET_ISO = 2,
  CAMERAPRESET_Exposure = 3,
  CAMERAPRESET_Quality = 4,
  CAMERAPRESET_MeteringMode = 5,
  CAMERAPRESET_WhiteBalance = 6,
  CAMERAPRESET_FocusMode = 7,
  CAMERAPRESET_DriveMode = 8,
  CAMERAPRESET_Storage = 9,
  CAMERAPRESET_MirrorLockup = 10,
};
constexpr int32_t CAMERAPRESET_SETTING_COUNT = 11;

// The object's name is the preset's name. Each setting is the camera's own
// value name; an empty text leaves that setting alone when applied.
struct camerapreset_t {
  object_t header;
  string_t settings[CAMERAPRESET_SETTING_COUNT];
};

// The member of a setting in the presets file ("drives_mode" for the drive
// mode); the empty text outside the settings.
strview_t camerapreset_setting_key(int32_t setting);
// The weft property slot the setting is read from and applied to; -1
// outside the settings.
int32_t camerapreset_setting_slot(int32_t setting);

// A view's listener, owned by the view and stored by its address. A removal
// is announced twice: `removing` while the preset is still listed at its
// index, `removed` once it is out of the list (the preset still readable),
// so a view can begin and end its row removal around the store's own.
struct camerapreset_listener_t {
  void* owner = nullptr;
  void (*added)(void* owner, camerapreset_t* preset) = nullptr;
  void (*updated)(void* owner, camerapreset_t* preset) = nullptr;
  void (*removing)(void* owner, camerapreset_t* preset) = nullptr;
  void (*removed)(void* owner, camerapreset_t* preset) = nullptr;
};

// Empty store, room for 4 listeners, a new change-counter pair. Called by
// the product's application class before the logic starts.
void camerapreset_init();
// Every preset released, the listener list freed.
void camerapreset_release();

// A preset with eleven empty settings, in no store; null when memory runs out.
camerapreset_t* camerapreset_create(strview_t name);
// Its release function: the settings and the name.
void camerapreset_destroy(object_t* object);

// The preset of that name, or a new one added at the end and announced to
// the listeners (the change count rises). Null for an empty name, when the
// store is not initialised or memory runs out. Names compare case-sensitively.
camerapreset_t* camerapreset_find_or_create(strview_t name);
bool camerapreset_exists(strview_t name);
int32_t camerapreset_count();
// In creation order; null outside 0 to count - 1.
camerapreset_t* camerapreset_get(int32_t index);
// The preset's position, -1 when it is not in the store.
int32_t camerapreset_index(const camerapreset_t* preset);
// Announces a removal around taking the preset out (the change count
// rises); null does nothing.
void camerapreset_delete(camerapreset_t* preset);
// Tells every listener that the preset's settings were rewritten in place.
// The change count stays: names and order are unchanged.
void camerapreset_updated(camerapreset_t* preset);
// Every non-empty setting, in setting order, through the matching setter of
// the actions, on their camera selection. Null for either does nothing.
void camerapreset_apply(const camerapreset_t* preset, Actions* actions);
// {instance id, change count}; it moves when a preset is created or deleted.
const changecounter_t* camerapreset_change_counter();
// A pair that moves with every change the presets file would show: a preset
// created, deleted, or its settings rewritten (camerapreset_updated).
changecounter_t camerapreset_contents();

// Fills the listener and appends its address; false (not added) when the
// list cannot grow.
bool camerapreset_add_listener(camerapreset_listener_t* listener, void* owner, void (*added)(void*, camerapreset_t*),
                               void (*updated)(void*, camerapreset_t*), void (*removing)(void*, camerapreset_t*),
                               void (*removed)(void*, camerapreset_t*));
// Every occurrence; others keep their order. An unknown address changes nothing.
void camerapreset_remove_listener(camerapreset_listener_t* listener);

// The presets file: {"camerapresets": [{"name", the eleven settings}]}.
// Loading adds or overwrites the presets it names and keeps the others. A
// missing file is an empty list; a file that exists but cannot be read or
// parsed is left alone: the store is then never saved over it.
void camerapreset_load(const filename_t& path);
// Writes every preset, an empty list included, but only after a load that
// read the file or found none: a store that never loaded would replace the
// user's presets with its own. Atomic; nothing for an empty path.
void camerapreset_save(const filename_t& path);
// Whether the next save may write the file.
bool camerapreset_loaded();

}  // namespace tethra
}  // namespace vekt
