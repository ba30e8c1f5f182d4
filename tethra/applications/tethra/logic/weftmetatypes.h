#pragma once
// Table rows carry their weft record as a pointer in Qt::UserRole; these
// make the three record pointers Qt metatypes, for models and for the
// actions that read the rows.

#include <QMetaType>

#include "vekt/weft/weftcamera.h"
#include "vekt/weft/weftnode.h"
#include "vekt/weft/weftphoto.h"

Q_DECLARE_METATYPE(vekt::weftcamera_t*)
Q_DECLARE_METATYPE(vekt::weftnode_t*)
Q_DECLARE_METATYPE(vekt::weftphoto_t*)
