#pragma once
// The menus a display pops up on a clicked camera or photo label. They are
// the windows' context menus: a display widget makes its pair on its own
// Actions through the maker its context brings, and a view that draws a
// Display itself sets its own. Without them a click opens no menu.

#include <QPoint>

class QWidget;

namespace vekt {

struct weftcamera_t;
struct weftphoto_t;

namespace tethra {

class Actions;

class DisplayCameraMenu {
 public:
  virtual ~DisplayCameraMenu();
  // Makes the camera the menu's Single selection and pops up at a global point.
  virtual void popupForCamera(weftcamera_t* camera, const QPoint& globalPos) = 0;
};

class DisplayPhotoMenu {
 public:
  virtual ~DisplayPhotoMenu();
  // Makes the photo the menu's Single selection and pops up at a global point.
  virtual void popupForPhoto(weftphoto_t* photo, const QPoint& globalPos) = 0;
};

class DisplayMenus {
 public:
  virtual ~DisplayMenus();
  // Menus on the Actions, children of parent.
  virtual DisplayCameraMenu* makeCameraMenu(Actions* actions, QWidget* parent) = 0;
  virtual DisplayPhotoMenu* makePhotoMenu(Actions* actions, QWidget* parent) = 0;
};

}  // namespace tethra
}  // namespace vekt
