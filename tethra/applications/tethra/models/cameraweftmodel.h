#pragma once
// The one table model of cameras: a row per weft camera record in list
// order, 23 columns of identity, state and exposure settings. Every camera
// view reads it, and the camera table edits names and settings through it.

#include <QString>

#include "tethra/logic/weftmetatypes.h"
#include "tethra/models/wefttablemodel.h"
#include "vekt/core/string.h"
#include "vekt/weft/weft.h"

namespace vekt {

constexpr int CAMERA_MODEL_COLUMNS = 23;
constexpr int CAMERA_MODEL_FIRST_PROPERTY_COLUMN = 9;
constexpr int CAMERA_MODEL_LAST_PROPERTY_COLUMN = 20;

// The weft property slot a column shows; -1 for the columns that are no
// property.
int32_t camera_model_column_property(int column);

// A camera name ends up in photo file names (the camera tag), so a name is
// taken only when it holds no path separator, no run of dots and no control
// character: exactly when cleaning it for a file name leaves it as it is.
bool camera_name_is_clean(const QString& name);

class CameraWeftModel : public WeftTableModel {
  Q_OBJECT

 public:
  explicit CameraWeftModel(QObject* parent);
  ~CameraWeftModel() override;

  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  // Name (column 1) and property cells, Qt::EditRole only: a rename or the
  // property set on this one camera. Refused: an empty text, the value the
  // camera already has, and a name camera_name_is_clean refuses (told to
  // the user). True when the edit was sent.
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool cellKey(int row, int column, int role, weftcellkey_t* key) const override;

 public slots:
  void cameraAdded(vekt::weftcamera_t* camera);
  void cameraUpdated(vekt::weftcamera_t* camera);
  void propertyUpdated(vekt::weftcamera_t* camera);
  void warningsUpdated();

 private:
  weftcamera_t* cameraOf(const QModelIndex& index) const;
  QVariant text(const weftcamera_t* camera, int column) const;
  QVariant sortValue(const weftcamera_t* camera, int column) const;

  weftlistener_t m_listener;
  mutable string_t m_scratch;  // the formatted texts, copied out at once
};

}  // namespace vekt
