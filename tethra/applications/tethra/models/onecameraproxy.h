#pragma once
// The one row of an overview tile's camera in the camera table model: the
// tile's Display keeps a cell, an image client and a scene node for that
// camera only, not for every camera of the rig in every tile. In the
// overview the changes of its camera's row come to it alone, through the
// overview's router (`routed`); a tile on its own hears every change and
// compares. Rows coming, going or moving make it look for its camera's row
// again.

#include <QVector>

#include "tethra/models/weftproxymodel.h"

namespace vekt {

struct weftcamera_t;

namespace tethra {

class OneCameraProxy : public WeftPassProxy {
 public:
  OneCameraProxy(QAbstractItemModel* source, const weftcamera_t* camera, bool routed, QObject* parent);

  // The source's cells changed, from topLeft to bottomRight.
  void sourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QVector<int>& roles);

  void setSourceModel(QAbstractItemModel* source) override;

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex&) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex mapToSource(const QModelIndex& proxy) const override;
  QModelIndex mapFromSource(const QModelIndex& source) const override;

 private:
  // The first row from `from` on that holds the camera, or -1.
  int findRow(int from) const;

  void sourceRowsInserted(const QModelIndex& parent, int first, int last);
  void sourceRowsAboutToBeRemoved(const QModelIndex& parent, int first, int last);
  void sourceRowsRemoved(const QModelIndex& parent, int first, int last);
  void sourceReset();

  const weftcamera_t* m_camera;
  const bool m_routed;
  int m_row = -1;
  bool m_removing = false;
};

}  // namespace tethra
}  // namespace vekt
