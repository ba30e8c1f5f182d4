#pragma once
// The camera presets as a read-only table: one row per preset in store
// order, its name and its eleven settings. The presets panel's drop-down
// list and the camera menu's "Apply Preset" submenu each keep one, under a
// sorting proxy. Rows carry their preset in Qt::UserRole.

#include <QAbstractTableModel>
#include <QMetaType>

#include <cstdint>

#include "tethra/logic/camerapresets.h"

Q_DECLARE_METATYPE(vekt::tethra::camerapreset_t*)

namespace vekt {
namespace tethra {

class CameraPresetsModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  static constexpr int COLUMNS = 1 + CAMERAPRESET_SETTING_COUNT;

  explicit CameraPresetsModel(QObject* parent);
  ~CameraPresetsModel() override;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 public slots:
  void presetAdded(vekt::tethra::camerapreset_t* preset);
  void presetUpdated(vekt::tethra::camerapreset_t* preset);
  // The two halves of a removal: while the preset is still listed, and
  // once the store took it out.
  void presetRemoving(vekt::tethra::camerapreset_t* preset);
  void presetRemoved(vekt::tethra::camerapreset_t* preset);

 private:
  int32_t m_rowCount = 0;
  bool m_removing = false;  // a removal was begun and waits for its end
  camerapreset_listener_t m_listener;
};

}  // namespace tethra
}  // namespace vekt
