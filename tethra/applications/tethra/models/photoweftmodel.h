#pragma once
// The one table model of photos: a row per weft photo record of the whole
// node network, in list order, ten read-only columns. A deleted or hidden
// photo keeps its row; views that leave such photos out filter them by the
// Location text.

#include "tethra/logic/weftmetatypes.h"
#include "tethra/models/wefttablemodel.h"
#include "vekt/weft/weft.h"

namespace vekt {

constexpr int PHOTO_MODEL_COLUMNS = 10;

class PhotoWeftModel : public WeftTableModel {
  Q_OBJECT

 public:
  explicit PhotoWeftModel(QObject* parent);
  ~PhotoWeftModel() override;

  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  bool cellKey(int row, int column, int role, weftcellkey_t* key) const override;
  void prefetchCell(int row, int column) const override;

 public slots:
  void photoAdded(vekt::weftphoto_t* photo);
  void photoUpdated(vekt::weftphoto_t* photo);

 private:
  weftlistener_t m_listener;
};

}  // namespace vekt
