#pragma once
// What a drag in a display view does. The input handler decides it and the
// GL widget shows it as its cursor; a Qt metatype, so that it can travel
// through their signals.

#include <QMetaType>

#include <cstdint>

namespace vekt {

enum mouse_mode_t : int32_t {
  MOUSE_MODE_Pan = 0,   // a drag pans the view
  MOUSE_MODE_Zoom = 1,  // a drag zooms the view
  MOUSE_MODE_Drag = 2,  // a drag moves the picked node
  MOUSE_MODE_None = 3,  // no gesture; setting it changes nothing
};

}  // namespace vekt

Q_DECLARE_METATYPE(vekt::mouse_mode_t)
