/*
 * Turns a fixed table of resource paths into the pixmaps, icons and cursors of an icon set, and
 * takes them down again. Loading registers the compiled-in resources, empties the set, fills each
 * entry from the path at the same index and then builds three cursors from pixmaps just loaded.
 * The set owns everything it points to through plain pointers, so loading and freeing both rely on
 * each pointer being either null or owned by the set.
 */
#include "common/src/iconset.h"

#include <QString>

#include <new>

// Resources compiled into a static library are registered only when referenced.
static void init_icon_resources() { Q_INIT_RESOURCE(icons); }

namespace vekt {

namespace {

// The position is the entry's number, so the order must match iconset_entry_t: index 20 is
// layer-resize, as ICON_LAYER_RESIZE is 20. A path too few would still compile and leave a null
// pointer at the end, and one inserted in the middle would shift every later icon.
const char* const kPaths[ICONSET_COUNT] = {
    ":/icons/normal/paper-plane-return.png",
    ":/icons/normal/camera-lens.png",
    ":/icons/normal/barcode-2d.png",
    ":/icons/normal/battery-empty.png",
    ":/icons/normal/battery-full.png",
    ":/icons/normal/battery.png",
    ":/icons/normal/battery-low.png",
    ":/icons/normal/battery-plug.png",
    ":/icons/normal/battery--exclamation.png",
    ":/icons/normal/folder-open-image.png",
    ":/icons/normal/clock--exclamation.png",
    // No extension: the image loader finds the ".png" file.
    ":/icons/normal/camera",
    ":/icons/normal/cross-small.png",
    ":/icons/normal/clock--arrow.png",
    ":/icons/normal/clock--pencil.png",
    ":/icons/normal/plug--arrow.png",
    ":/icons/normal/cross.png",
    ":/icons/normal/drive-download.png",
    ":/icons/normal/plug-disconnect-prohibition.png",
    ":/icons/normal/monitor.png",
    ":/icons/shadowless/layer-resize.png",
    ":/icons/normal/image--pencil.png",
    ":/icons/normal/exclamation.png",
    ":/icons/normal/ghost.png",
    ":/icons/normal/ghost-small.png",
    ":/icons/normal/camera--arrow.png",
    ":/icons/normal/image--arrow.png",
    ":/icons/normal/drive-network.png",
    ":/icons/normal/question-white.png",
    ":/icons/normal/images.png",
    ":/icons/normal/information.png",
    ":/icons/normal/map-pin.png",
    ":/icons/normal/computer-network.png",
    ":/icons/normal/network.png",
    ":/icons/normal/network-ip-local.png",
    ":/icons/normal/network-status.png",
    ":/icons/normal/network-status-offline.png",
    ":/icons/normal/network-status-busy.png",
    ":/icons/normal/network-wireless.png",
    ":/icons/normal/network-status-away.png",
    ":/icons/shadowless/arrow-move.png",
    ":/icons/normal/present.png",
    ":/icons/normal/document-task.png",
    ":/icons/normal/edit-image-center.png",
    ":/icons/normal/arrow-circle-315.png",
    ":/icons/normal/edit-signiture.png",
    ":/icons/normal/burn--minus.png",
    ":/icons/normal/status.png",
    ":/icons/normal/status-offline.png",
    ":/icons/normal/status-busy.png",
    ":/icons/normal/status-away.png",
    ":/icons/normal/tethra.png",
    ":/icons/normal/tick.png",
    ":/icons/normal/drive-upload.png",
    ":/icons/shadowless/magnifier-zoom.png",
};

QCursor* make_cursor(const QPixmap* pixmap) {
  if (!pixmap) return nullptr;
  // Hot spot -1, -1: the pixmap's centre.
  return new (std::nothrow) QCursor(*pixmap, -1, -1);
}

}  // namespace

void iconset_init_resources() {
  static bool done = false;
  if (done) return;
  done = true;
  // Called through a helper at global scope because Q_INIT_RESOURCE declares a function where it
  // is used, and inside a namespace that name would not link.
  init_icon_resources();
}

const char* iconset_path(int entry) { return entry >= 0 && entry < ICONSET_COUNT ? kPaths[entry] : ""; }

// Overwrites the pointers without deleting what they point to, so it is for a set that owns
// nothing yet; a loaded set goes through iconset_free.
void iconset_init(iconset_t* set) { *set = iconset_t{}; }

void iconset_load(iconset_t* set) {
  iconset_init_resources();
  // Lets a set be loaded again without leaking the earlier images.
  iconset_free(set);
  for (int i = 0; i < ICONSET_COUNT; ++i) {
    QString path = QString::fromUtf8(kPaths[i]);
    set->entries[i].pixmap = new (std::nothrow) QPixmap(path);
    // QIcon keeps its own shared reference to the image data, so it does not depend on the QPixmap
    // object staying alive.
    set->entries[i].icon = set->entries[i].pixmap ? new (std::nothrow) QIcon(*set->entries[i].pixmap) : nullptr;
  }
  // The cursors come after the loop because they are made from its pixmaps.
  set->dragCursor = make_cursor(set->entries[ICON_LAYER_RESIZE].pixmap);
  set->panCursor = make_cursor(set->entries[ICON_ARROW_MOVE].pixmap);
  set->zoomCursor = make_cursor(set->entries[ICON_MAGNIFIER_ZOOM].pixmap);
}

void iconset_free(iconset_t* set) {
  for (iconpair_t& entry : set->entries) {
    delete entry.icon;
    delete entry.pixmap;
    // Nulling the pair is what makes a second free, or a load after a free, harmless.
    entry = iconpair_t{};
  }
  delete set->dragCursor;
  delete set->panCursor;
  delete set->zoomCursor;
  set->dragCursor = set->panCursor = set->zoomCursor = nullptr;
}

}  // namespace vekt
