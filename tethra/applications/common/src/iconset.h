#pragma once
// The pixmaps, icons and cursors that the views share, loaded once from the
// application's resources. Views name an entry by its image's name.

#include <QCursor>
#include <QIcon>
#include <QPixmap>

namespace vekt {

enum iconset_entry_t : int {
  ICON_PAPER_PLANE_RETURN = 0,
  ICON_CAMERA_LENS = 1,
  ICON_BARCODE_2D = 2,
  ICON_BATTERY_EMPTY = 3,
  ICON_BATTERY_FULL = 4,
  ICON_BATTERY = 5,
  ICON_BATTERY_LOW = 6,
  ICON_BATTERY_PLUG = 7,
  ICON_BATTERY_EXCLAMATION = 8,
  ICON_FOLDER_OPEN_IMAGE = 9,
  ICON_CLOCK_EXCLAMATION = 10,
  ICON_CAMERA = 11,
  ICON_CROSS_SMALL = 12,
  ICON_CLOCK_ARROW = 13,
  ICON_CLOCK_PENCIL = 14,
  ICON_PLUG_ARROW = 15,
  ICON_CROSS = 16,
  ICON_DRIVE_DOWNLOAD = 17,
  ICON_PLUG_DISCONNECT_PROHIBITION = 18,
  ICON_MONITOR = 19,
  ICON_LAYER_RESIZE = 20,
  ICON_IMAGE_PENCIL = 21,
  ICON_EXCLAMATION = 22,
  ICON_GHOST = 23,
  ICON_GHOST_SMALL = 24,
  ICON_CAMERA_ARROW = 25,
  ICON_IMAGE_ARROW = 26,
  ICON_DRIVE_NETWORK = 27,
  ICON_QUESTION_WHITE = 28,
  ICON_IMAGES = 29,
  ICON_INFORMATION = 30,
  ICON_MAP_PIN = 31,
  ICON_COMPUTER_NETWORK = 32,
  ICON_NETWORK = 33,
  ICON_NETWORK_IP_LOCAL = 34,
  ICON_NETWORK_STATUS = 35,
  ICON_NETWORK_STATUS_OFFLINE = 36,
  ICON_NETWORK_STATUS_BUSY = 37,
  ICON_NETWORK_WIRELESS = 38,
  ICON_NETWORK_STATUS_AWAY = 39,
  ICON_ARROW_MOVE = 40,
  ICON_PRESENT = 41,
  ICON_DOCUMENT_TASK = 42,
  ICON_EDIT_IMAGE_CENTER = 43,
  ICON_ARROW_CIRCLE_315 = 44,
  ICON_EDIT_SIGNITURE = 45,
  ICON_BURN_MINUS = 46,
  ICON_STATUS = 47,
  ICON_STATUS_OFFLINE = 48,
  ICON_STATUS_BUSY = 49,
  ICON_STATUS_AWAY = 50,
  ICON_TETHRA = 51,
  ICON_TICK = 52,
  ICON_DRIVE_UPLOAD = 53,
  ICON_MAGNIFIER_ZOOM = 54,
  ICONSET_COUNT = 55,
};

struct iconpair_t {
  QPixmap* pixmap = nullptr;
  QIcon* icon = nullptr;
};

// Every pointer is null until iconset_load and again after iconset_free.
struct iconset_t {
  iconpair_t entries[ICONSET_COUNT];
  QCursor* dragCursor = nullptr;  // from the layer-resize pixmap
  QCursor* panCursor = nullptr;   // from the arrow-move pixmap
  QCursor* zoomCursor = nullptr;  // from the magnifier-zoom pixmap
};

// The resource path of an entry; the empty text outside 0 to ICONSET_COUNT - 1.
const char* iconset_path(int entry);

void iconset_init(iconset_t* set);
// Needs the application object. A resource that cannot be read gives a null
// pixmap and icon; an allocation that fails leaves its pointer null.
void iconset_load(iconset_t* set);
// A second call frees nothing twice.
void iconset_free(iconset_t* set);

// Registers the application's images (icons, style-sheet images) with Qt's
// resource system; the icon set and the style sheet call it themselves.
void iconset_init_resources();

}  // namespace vekt
