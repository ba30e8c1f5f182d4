#pragma once
// The menus of actions on cameras, nodes and photos, wherever those are
// shown. A view makes an Actions object of its own, builds the menu on it
// and feeds its selection in; the menu hands the selection to the Actions
// and enables its entries for it. The same menu serves as the view's button
// menu, its right-click menu and the display's menu on a clicked record.
// Each menu remembers what it last showed and rewrites the enabled states
// only when that changed; it brings them up to date whenever it opens.

#include <QItemSelection>
#include <QMenu>
#include <QPoint>
#include <QStringList>

#include <cstdint>

#include "tethra/display/displaymenus.h"
#include "tethra/logic/weftmetatypes.h"
#include "vekt/core/object.h"

class QAction;

namespace vekt {
namespace tethra {

class Actions;

// The camera presets as the camera menu lists and applies them. A preset is
// named in the menu and looked up by that name when chosen, so a preset
// deleted while the menu is open is not applied.
class CameraPresetList {
 public:
  virtual ~CameraPresetList();
  // Moves whenever a preset is added or removed.
  virtual changecounter_t changeCounter() const = 0;
  // The preset names in store order.
  virtual QStringList names() const = 0;
  // Sets the named preset's settings on the Actions' camera selection;
  // false when there is no preset of that name.
  virtual bool apply(const QString& name, Actions* actions) const = 0;
};

// The list the camera menus use: the application's preset store unless a
// test set its own (null restores the store).
void camera_menu_set_presets(CameraPresetList* presets);
CameraPresetList* camera_menu_presets();

class CameraMenu : public QMenu, public DisplayCameraMenu {
  Q_OBJECT

 public:
  CameraMenu(Actions* actions, QWidget* parent);

  Actions* viewActions() const { return m_actions; }
  QMenu* presetsMenu() const { return m_presetsMenu; }
  // Makes the camera the Actions' Single selection and pops up at a global point.
  void popupForCamera(vekt::weftcamera_t* camera, const QPoint& globalPos) override;

 public slots:
  void setCamera(vekt::weftcamera_t* camera);
  void setCamera(const QItemSelection& selected, const QItemSelection& deselected);
  void popupFromTable(const QPoint& pos);
  void applyPreset();

 protected slots:
  void updateForSelection();
  void updatePresetsMenu();

 private:
  Actions* m_actions;  // not owned
  weftcamera_t* m_camera = nullptr;
  int32_t m_status = 0;
  int32_t m_kind = 1;  // Single
  bool m_connectAllowed = true;
  bool m_shootAllowed = true;
  int m_presetCount = 0;  // entries of the submenu when the states were last set
  changecounter_t m_presetChanges;
  QMenu* m_presetsMenu;
  QAction* m_presetsAction;
  QAction* m_shoot;
  QAction* m_autofocus;
  QAction* m_connect;
  QAction* m_disconnect;
  QAction* m_identify;
  QAction* m_rename;
  QAction* m_detect;
};

class NodeMenu : public QMenu {
  Q_OBJECT

 public:
  NodeMenu(Actions* actions, QWidget* parent);

  Actions* viewActions() const { return m_actions; }

 public slots:
  void setNode(vekt::weftnode_t* node);
  void setNode(const QItemSelection& selected, const QItemSelection& deselected);
  void popupFromTable(const QPoint& pos);

 protected slots:
  void updateForSelection();

 private:
  Actions* m_actions;  // not owned
  weftnode_t* m_node = nullptr;
  QAction* m_rename;
  QAction* m_reconnect;
  QAction* m_add;
  QAction* m_remove;
};

class PhotoMenu : public QMenu, public DisplayPhotoMenu {
  Q_OBJECT

 public:
  PhotoMenu(Actions* actions, QWidget* parent);

  Actions* viewActions() const { return m_actions; }
  // Makes the photo the Actions' Single selection and pops up at a global point.
  void popupForPhoto(vekt::weftphoto_t* photo, const QPoint& globalPos) override;

 public slots:
  void setPhoto(vekt::weftphoto_t* photo);
  void setPhoto(const QItemSelection& selected, const QItemSelection& deselected);
  void popupFromTable(const QPoint& pos);

 protected slots:
  void updateForSelection();

 private:
  void setSelectionEntries(const bool (&on)[9]);

  Actions* m_actions;  // not owned
  weftphoto_t* m_photo = nullptr;
  int32_t m_location = 3;  // Camera
  int32_t m_kind = 1;      // Single
  bool m_local = false;
  QAction* m_selectionEntries[9];  // Download .. Open in editor
  QAction* m_allEntries[4];        // Browse to folder .. Delete all photos
};

// The display widgets' menus on clicked labels: a camera and a photo menu.
// They hold no state of their own; one serves every display.
DisplayMenus* display_context_menus();

}  // namespace tethra
}  // namespace vekt
