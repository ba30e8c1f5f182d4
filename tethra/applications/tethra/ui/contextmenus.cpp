/*
 * Builds the menus for cameras, nodes and photos and enables their entries to suit the selection.
 * A selection comes from a view's signal, a right-click or a clicked record; the menu hands it to
 * its Actions first and then calls updateForSelection, which reads it back from there. Chosen
 * entries trigger slots of the same Actions directly, except presets, which pass through
 * applyPreset and the preset list. Each update returns early when its remembered values still
 * match, so anything new that an enabled state depends on has to join that comparison.
 */
#include "tethra/ui/contextmenus.h"

#include <QAbstractItemView>
#include <QAction>
#include <QItemSelectionModel>
#include <QSet>

#include <algorithm>

#include "common/src/iconset.h"
#include "common/src/qtconvert.h"
#include "tethra/logic/actions.h"
#include "tethra/logic/camerapresets.h"
#include "tethra/models/wefttablemodel.h"
#include "vekt/weft/weft.h"

namespace vekt {
namespace tethra {

namespace {

// Null selects the built-in store. Nothing here deletes the list, so whoever sets it keeps it
// alive while it is set.
CameraPresetList* g_presets = nullptr;

// The rows a table's selection signal stands for: the selection model's
// whole selection when it sent the signal, else the rows of `selected`,
// each once.
QModelIndexList rows_of(QObject* sender, const QItemSelection& selected) {
  // The signal's own argument holds only what was newly selected: adding a third row to two
  // selected ones delivers one row there, while the model knows all three. selectedRows counts a
  // row only when all its columns are selected.
  if (auto* model = qobject_cast<QItemSelectionModel*>(sender)) return model->selectedRows(0);
  QModelIndexList rows;
  QSet<QModelIndex> seen;
  for (const QModelIndex& index : selected.indexes()) {
    // Each cell is mapped to column 0 of its row, so three selected cells of row 4 give the same
    // index and the row is listed once.
    QModelIndex first = index.sibling(index.row(), 0);
    if (seen.contains(first)) continue;
    seen.insert(first);
    rows.append(first);
  }
  return rows;
}

// The selected rows of the view that asked for its context menu, or false
// when the sender is no view.
bool view_rows(QObject* sender, QModelIndexList* rows, QAbstractItemView** view) {
  *view = qobject_cast<QAbstractItemView*>(sender);
  // On false the callers return before they touch the Actions, so the earlier selection stands.
  if (!*view || !(*view)->selectionModel()) return false;
  *rows = (*view)->selectionModel()->selectedRows(0);
  // An empty selection is a success too: the menu still opens, with the Actions given no rows.
  return true;
}

// Mirror lock-up holds every shot until the mirror is released, so Shoot is
// offered only when no camera it would fire has it on. A selection of
// several cameras fires only those that are connected.
bool shoot_allowed(const weftselection_t* selection) {
  // The connection is not tested for a single camera, because updateForSelection turns Shoot off
  // for an absent, lost or disconnected one whatever the answer here.
  if (selection->kind == WEFT_SELECTION_Single) {
    const auto* camera = static_cast<const weftcamera_t*>(selection->record);
    return camera && !camera->mirror_lockup_enabled;
  }
  // One camera that is connected and locked up is enough to withhold Shoot from the whole
  // selection; a locked camera that is not connected does not count.
  auto blocks = [](const weftcamera_t* camera) {
    return camera && weft_camera_is_connected(camera) && camera->mirror_lockup_enabled;
  };
  // For All the cameras come from the weft list itself, not from the selection's records.
  if (selection->kind == WEFT_SELECTION_All) {
    for (int64_t i = 0; i < weft_camera_count(); ++i)
      if (blocks(weft_camera_at(i))) return false;
    return true;
  }
  for (uint64_t i = 0; i < selection->records.count; ++i)
    if (blocks(static_cast<const weftcamera_t*>(selection->records.data[i]))) return false;
  return true;
}

}  // namespace

CameraPresetList::~CameraPresetList() = default;

namespace {

// The application's own preset store.
class StorePresetList : public CameraPresetList {
 public:
  changecounter_t changeCounter() const override { return *camerapreset_change_counter(); }
  QStringList names() const override {
    QStringList out;
    for (int32_t i = 0; i < camerapreset_count(); ++i)
      if (const camerapreset_t* p = camerapreset_get(i)) out << qstring_from_string(p->header.name);
    return out;
  }
  bool apply(const QString& name, Actions* actions) const override {
    // The view compared below points into this byte array, so it has to outlive the loop. If two
    // presets share a name, the first in store order is applied.
    QByteArray wanted = name.toUtf8();
    for (int32_t i = 0; i < camerapreset_count(); ++i) {
      const camerapreset_t* p = camerapreset_get(i);
      if (p && strview_equal(p->header.name, strview_t{wanted.constData(), (uint64_t)wanted.size()})) {
        camerapreset_apply(p, actions);
        return true;
      }
    }
    return false;
  }
};

}  // namespace

void camera_menu_set_presets(CameraPresetList* presets) { g_presets = presets; }
CameraPresetList* camera_menu_presets() {
  // Made on the first call and kept until the program ends, so the answer is never null. Callers
  // ask again at each use, because the list can be exchanged in between.
  static StorePresetList store;
  return g_presets ? g_presets : &store;
}

CameraMenu::CameraMenu(Actions* actions, QWidget* parent) : QMenu(parent), m_actions(actions) {
  m_shoot = addAction(app_icon(ICON_CAMERA), tr("Shoot"), actions, &Actions::cameraShoot);
  m_autofocus = addAction(app_icon(ICON_CAMERA_LENS), tr("Auto Focus"), actions, &Actions::cameraAutofocus);
  m_connect = addAction(app_icon(ICON_PLUG_ARROW), tr("Connect"), actions, &Actions::cameraConnect);
  m_disconnect =
      addAction(app_icon(ICON_PLUG_DISCONNECT_PROHIBITION), tr("Disconnect"), actions, &Actions::cameraDisconnect);
  m_identify = addAction(app_icon(ICON_QUESTION_WHITE), tr("Identify"), actions, &Actions::cameraIdentify);
  m_rename = addAction(app_icon(ICON_EDIT_SIGNITURE), tr("Rename"), actions, &Actions::cameraRename);
  m_presetsMenu = new QMenu(tr("Apply Preset"), this);
  m_presetsMenu->setIcon(app_icon(ICON_DOCUMENT_TASK));
  // The submenu is switched through the action that addMenu returns, which lets Apply Preset be
  // enabled like any other entry.
  m_presetsAction = addMenu(m_presetsMenu);
  addSeparator();
  m_detect = addAction(app_icon(ICON_ARROW_CIRCLE_315), tr("Detect Cameras"), actions, &Actions::detectCameras);
  // This has to match the null m_camera: updateForSelection returns at once while there was no
  // camera and still is none, so it would not disable these entries itself. Detect Cameras is left
  // out and stays enabled.
  for (QAction* a : {m_shoot, m_autofocus, m_connect, m_disconnect, m_identify, m_rename, m_presetsAction})
    a->setEnabled(false);
  // A camera's status, the mirror lock-up or the presets can change while the selection stays the
  // same, so the states are checked again at each opening.
  connect(this, &QMenu::aboutToShow, this, &CameraMenu::updateForSelection);
}

void CameraMenu::setCamera(weftcamera_t* camera) {
  m_actions->setCamera(camera);
  updateForSelection();
}

// The deselected part is not needed, as rows_of reads the whole selection from the sending
// selection model. Called directly, not by a signal, sender() is null and only the rows of
// `selected` count.
void CameraMenu::setCamera(const QItemSelection& selected, const QItemSelection&) {
  m_actions->setCamera(rows_of(sender(), selected));
  updateForSelection();
}

void CameraMenu::popupFromTable(const QPoint& pos) {
  QModelIndexList rows;
  QAbstractItemView* view = nullptr;
  if (!view_rows(sender(), &rows, &view)) return;
  m_actions->setCamera(rows);
  updateForSelection();
  // The position is taken as relative to the viewport, not to the view with its headers. popup
  // returns at once and does not wait for a choice.
  popup(view->viewport()->mapToGlobal(pos));
}

void CameraMenu::popupForCamera(weftcamera_t* camera, const QPoint& globalPos) {
  m_actions->setCamera(camera);
  updateForSelection();
  popup(globalPos);
}

void CameraMenu::applyPreset() {
  // One slot serves all preset entries, and the sender tells which of them was chosen.
  auto* action = qobject_cast<QAction*>(sender());
  CameraPresetList* presets = camera_menu_presets();
  if (!action || !presets) return;
  QString name = action->data().toString();
  if (!name.isEmpty()) presets->apply(name, m_actions);
}

void CameraMenu::updatePresetsMenu() {
  CameraPresetList* presets = camera_menu_presets();
  changecounter_t now = presets ? presets->changeCounter() : changecounter_t{};
  // The submenu is rebuilt only when the counter has moved, so a preset list whose names change
  // without moving it would keep showing the old entries.
  if (changecounter_equal(now, m_presetChanges)) return;
  m_presetChanges = now;
  // Clearing also deletes the old entries, which the submenu owns, and their connections go with
  // them.
  m_presetsMenu->clear();
  QStringList names = presets ? presets->names() : QStringList();
  // Case-sensitive, by character code, as the presets panel sorts them.
  std::sort(names.begin(), names.end());
  for (const QString& name : names) {
    QAction* entry = m_presetsMenu->addAction(qt_plain_entry_text(name));
    // The visible text has gone through qt_plain_entry_text, so the unaltered name travels as the
    // entry's data for applyPreset to look up.
    entry->setData(name);
    connect(entry, &QAction::triggered, this, &CameraMenu::applyPreset);
  }
}

void CameraMenu::updateForSelection() {
  // This comes first because the number of preset entries read further down decides whether Apply
  // Preset is enabled.
  updatePresetsMenu();
  const weftselection_t* selection = m_actions->cameraSelection();
  auto* camera = static_cast<weftcamera_t*>(selection->record);
  if (!camera) {
    if (!m_camera) return;
    // A null m_camera also keeps the shortcut below from matching, so the next camera sets every
    // entry afresh.
    m_camera = nullptr;
    m_status = 0;
    for (QAction* a : {m_shoot, m_autofocus, m_connect, m_disconnect, m_identify, m_rename, m_presetsAction})
      a->setEnabled(false);
    return;
  }
  int32_t connected = 0, present = 0;
  weft_camera_stats(&connected, &present);
  // Connect depends on the count over all cameras, not on the selection: with none present it is
  // off even for a disconnected camera.
  bool connectAllowed = present > 0;
  bool shootAllowed = shoot_allowed(selection);
  int presetCount = m_presetsMenu->actions().size();
  // The camera pointer is not compared with the last one. Going from one camera to another of
  // equal status, with the other values equal too, leaves the entries alone and only moves
  // m_camera on.
  if (m_camera && camera->status == m_status && selection->kind == m_kind && connectAllowed == m_connectAllowed &&
      shootAllowed == m_shootAllowed && presetCount == m_presetCount) {
    m_camera = camera;
    return;
  }
  m_camera = camera;
  m_status = camera->status;
  m_kind = selection->kind;
  m_connectAllowed = connectAllowed;
  m_shootAllowed = shootAllowed;
  m_presetCount = presetCount;

  bool presets = presetCount > 0;
  bool on[7];  // Shoot, Auto Focus, Connect, Disconnect, Identify, Rename, Apply Preset
  if (selection->kind == WEFT_SELECTION_Multiple || selection->kind == WEFT_SELECTION_All) {
    // The selected cameras may differ in status, so it is not consulted: Connect and Disconnect
    // can both be on. Rename is the one entry that is always off here.
    bool row[7] = {shootAllowed, true, connectAllowed, true, true, false, presets};
    std::copy(row, row + 7, on);
  } else if (selection->kind != WEFT_SELECTION_Single) {
    return;
  } else if (camera->status == WEFT_CAMERA_Absent || camera->status == WEFT_CAMERA_Lost) {
    // Rename alone remains, even if other cameras are present and connectAllowed is true.
    bool row[7] = {false, false, false, false, false, true, false};
    std::copy(row, row + 7, on);
  } else if (camera->status == WEFT_CAMERA_Disconnected) {
    bool row[7] = {false, false, connectAllowed, false, false, true, false};
    std::copy(row, row + 7, on);
  } else if (weft_camera_is_connected(camera)) {
    // Connect is off whatever connectAllowed says. Shoot still depends on mirror lock-up, and
    // Apply Preset on the submenu having an entry.
    bool row[7] = {shootAllowed, true, false, true, true, true, presets};
    std::copy(row, row + 7, on);
  } else {
    return;
  }
  // This array, `on` and each row above share one order, so a new entry needs the same place in
  // all of them and a larger count.
  QAction* entries[7] = {m_shoot, m_autofocus, m_connect, m_disconnect, m_identify, m_rename, m_presetsAction};
  for (int i = 0; i < 7; ++i) entries[i]->setEnabled(on[i]);
}

NodeMenu::NodeMenu(Actions* actions, QWidget* parent) : QMenu(parent), m_actions(actions) {
  m_rename = addAction(app_icon(ICON_EDIT_SIGNITURE), tr("Rename"), actions, &Actions::nodeRename);
  m_reconnect = addAction(app_icon(ICON_NETWORK_WIRELESS), tr("Reconnect"), actions, &Actions::nodeReconnect);
  m_add = addAction(app_icon(ICON_NETWORK_IP_LOCAL), tr("Add Node ..."), actions, &Actions::nodeAdd);
  m_remove = addAction(app_icon(ICON_CROSS), tr("Remove Node"), actions, &Actions::nodeRemove);
  // These states match the null m_node, since updateForSelection changes nothing until a node is
  // set. Add Node needs no node and stays enabled.
  m_rename->setEnabled(false);
  m_reconnect->setEnabled(false);
  m_remove->setEnabled(false);
  connect(this, &QMenu::aboutToShow, this, &NodeMenu::updateForSelection);
}

void NodeMenu::setNode(weftnode_t* node) {
  m_actions->setNode(node);
  updateForSelection();
}

void NodeMenu::setNode(const QItemSelection& selected, const QItemSelection&) {
  m_actions->setNode(rows_of(sender(), selected));
  updateForSelection();
}

void NodeMenu::popupFromTable(const QPoint& pos) {
  QModelIndexList rows;
  QAbstractItemView* view = nullptr;
  if (!view_rows(sender(), &rows, &view)) return;
  m_actions->setNode(rows);
  updateForSelection();
  popup(view->viewport()->mapToGlobal(pos));
}

void NodeMenu::updateForSelection() {
  weftnode_t* node = m_actions->currentNode();
  if (node == m_node) return;
  m_node = node;
  // The local node is reached without a connection: nothing to reconnect or remove.
  bool remote = node && node->has_connection;
  // Without a node only Add Node is on, the local node adds Rename, and a node with a connection
  // has all four entries.
  m_rename->setEnabled(node != nullptr);
  m_reconnect->setEnabled(remote);
  m_remove->setEnabled(remote);
  m_add->setEnabled(true);
}

PhotoMenu::PhotoMenu(Actions* actions, QWidget* parent) : QMenu(parent), m_actions(actions) {
  // An entry's index is its position in the lists given to setSelectionEntries, so a change of
  // order here must be repeated in each of those lists.
  m_selectionEntries[0] = addAction(app_icon(ICON_DRIVE_DOWNLOAD), tr("Download"), actions, &Actions::photoDownload);
  m_selectionEntries[1] =
      addAction(app_icon(ICON_CAMERA), tr("Reshoot with same name"), actions, &Actions::photoReshoot);
  m_selectionEntries[2] = addAction(app_icon(ICON_IMAGE_ARROW), tr("View"), actions, &Actions::photoView);
  m_selectionEntries[3] = addAction(app_icon(ICON_EDIT_SIGNITURE), tr("Rename"), actions, &Actions::photoRename);
  m_selectionEntries[4] =
      addAction(app_icon(ICON_EDIT_IMAGE_CENTER), tr("Recompute name"), actions, &Actions::photoRecomputeName);
  m_selectionEntries[5] =
      addAction(app_icon(ICON_BARCODE_2D), tr("Scan for barcode"), actions, &Actions::photoScanBarcode);
  m_selectionEntries[6] = addAction(app_icon(ICON_GHOST), tr("Hide"), actions, &Actions::photoHide);
  m_selectionEntries[7] = addAction(app_icon(ICON_CROSS), tr("Delete"), actions, &Actions::photoDelete);
  m_selectionEntries[8] = addAction(app_icon(ICON_IMAGE_PENCIL), tr("Open in editor"), actions, &Actions::photoEdit);
  addSeparator();
  m_allEntries[0] = addAction(app_icon(ICON_FOLDER_OPEN_IMAGE), tr("Browse to folder"), actions, &Actions::photoBrowse);
  m_allEntries[1] =
      addAction(app_icon(ICON_DRIVE_DOWNLOAD), tr("Download all photos"), actions, &Actions::photoDownloadAll);
  m_allEntries[2] = addAction(app_icon(ICON_GHOST), tr("Hide all photos"), actions, &Actions::photoHideAll);
  m_allEntries[3] = addAction(app_icon(ICON_CROSS), tr("Delete all photos"), actions, &Actions::photoDeleteAll);
  // Matches the null m_photo, for which updateForSelection returns early. The entries on all
  // photos stay enabled, as they do not depend on a selected one.
  for (QAction* a : m_selectionEntries) a->setEnabled(false);
  connect(this, &QMenu::aboutToShow, this, &PhotoMenu::updateForSelection);
}

void PhotoMenu::setPhoto(weftphoto_t* photo) {
  m_actions->setPhoto(photo);
  updateForSelection();
}

void PhotoMenu::setPhoto(const QItemSelection& selected, const QItemSelection&) {
  m_actions->setPhoto(rows_of(sender(), selected));
  updateForSelection();
}

void PhotoMenu::popupFromTable(const QPoint& pos) {
  QModelIndexList rows;
  QAbstractItemView* view = nullptr;
  if (!view_rows(sender(), &rows, &view)) return;
  m_actions->setPhoto(rows);
  updateForSelection();
  popup(view->viewport()->mapToGlobal(pos));
}

void PhotoMenu::popupForPhoto(weftphoto_t* photo, const QPoint& globalPos) {
  m_actions->setPhoto(photo);
  // popup emits aboutToShow and so updates once more; with nothing changed in between, that second
  // pass ends at the comparison.
  updateForSelection();
  popup(globalPos);
}

// The array reference fixes the length: a list of more than nine values does not compile, while a
// shorter one would be filled up with false.
void PhotoMenu::setSelectionEntries(const bool (&on)[9]) {
  for (int i = 0; i < 9; ++i) m_selectionEntries[i]->setEnabled(on[i]);
}

void PhotoMenu::updateForSelection() {
  const weftselection_t* selection = m_actions->photoSelection();
  auto* photo = static_cast<weftphoto_t*>(selection->record);
  if (!photo) {
    if (!m_photo) return;
    // The next photo then fails the comparison below and sets all entries, whatever its location.
    m_photo = nullptr;
    m_location = WEFT_PHOTO_Camera;
    m_local = false;
    setSelectionEntries({false, false, false, false, false, false, false, false, false});
    for (QAction* a : m_allEntries) a->setEnabled(true);
    return;
  }
  bool local = photo->is_local_copy;
  // Another photo with the same location, kind and local flag needs no rewrite; only the
  // remembered pointer moves on.
  if (m_photo && photo->location == m_location && selection->kind == m_kind && local == m_local) {
    m_photo = photo;
    return;
  }
  m_photo = photo;
  m_location = photo->location;
  m_kind = selection->kind;
  m_local = local;
  for (QAction* a : m_allEntries) a->setEnabled(true);
  // Download, Reshoot, View, Rename, Recompute name, Scan, Hide, Delete, Open in editor.
  if (selection->kind == WEFT_SELECTION_Multiple || selection->kind == WEFT_SELECTION_All) {
    // Location and local copy are not looked at for several photos. View, Rename and Open in
    // editor are the entries withheld.
    setSelectionEntries({true, true, false, false, true, true, true, true, false});
    return;
  }
  if (selection->kind != WEFT_SELECTION_Single) return;
  switch (photo->location) {
    case WEFT_PHOTO_Orphaned:
    case WEFT_PHOTO_Deleted:
      setSelectionEntries({false, false, false, false, false, false, false, false, false});
      break;
    case WEFT_PHOTO_Hidden:
      // With a local copy Download is off while View and Open in editor are on; without one it is
      // the reverse. Scan and Hide are off either way.
      setSelectionEntries({!local, true, local, true, true, false, false, true, local});
      break;
    case WEFT_PHOTO_Camera:
      setSelectionEntries({true, true, false, true, true, false, true, true, false});
      break;
    case WEFT_PHOTO_LocalDisk:
      // Differs from a hidden photo only in that Scan and Hide are on.
      setSelectionEntries({!local, true, local, true, true, true, true, true, local});
      break;
    default:
      break;
  }
}

namespace {

class DisplayContextMenus final : public DisplayMenus {
 public:
  DisplayCameraMenu* makeCameraMenu(Actions* actions, QWidget* parent) override {
    // The menu becomes a Qt child of the parent, which deletes it; with a null parent that falls
    // to the caller. The Actions are only borrowed and must outlive the menu's use.
    return new CameraMenu(actions, parent);
  }
  DisplayPhotoMenu* makePhotoMenu(Actions* actions, QWidget* parent) override { return new PhotoMenu(actions, parent); }
};

}  // namespace

DisplayMenus* display_context_menus() {
  // A single object made on the first call and kept until the program ends, so callers may hold
  // the pointer but must not delete it.
  static DisplayContextMenus menus;
  return &menus;
}

}  // namespace tethra
}  // namespace vekt
