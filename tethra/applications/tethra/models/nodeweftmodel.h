#pragma once
// The table model over the weft layer's node list: every node record, the
// local node, the external API's pseudo-node and removed nodes included, in
// list order, nine columns. It hears of new and changed nodes through a weft
// listener.

#include "tethra/logic/weftmetatypes.h"
#include "tethra/models/wefttablemodel.h"
#include "vekt/weft/weft.h"

namespace vekt {

class NodeWeftModel : public WeftTableModel {
  Q_OBJECT

 public:
  static constexpr int COLUMN_COUNT = 9;

  explicit NodeWeftModel(QObject* parent);
  ~NodeWeftModel() override;

  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 public slots:
  void nodeAdded(vekt::weftnode_t* node);
  void nodeUpdated(vekt::weftnode_t* node);
  void warningsUpdated();

 private:
  weftlistener_t m_listener;
};

}  // namespace vekt
