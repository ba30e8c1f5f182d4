#pragma once
// The table model over the weft layer's node list: every node record, the
// local node, the external API's pseudo-node and removed nodes included, in
// list order, nine columns. Rows are read afresh on every call; the model
// keeps only the row count it last announced and hears of new and changed
// nodes through a weft listener. Rows are only ever appended.

#include <QAbstractTableModel>

#include <cstdint>

#include "tethra/logic/weftmetatypes.h"
#include "vekt/weft/weft.h"

namespace vekt {

class NodeWeftModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  static constexpr int COLUMN_COUNT = 9;

  explicit NodeWeftModel(QObject* parent);
  ~NodeWeftModel() override;

  // A table has no children: under a valid parent both counts are 0.
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 public slots:
  void nodeAdded(vekt::weftnode_t* node);
  void nodeUpdated(vekt::weftnode_t* node);
  void warningsUpdated();
  void reset();

 private:
  int32_t m_rowCount = 0;
  weftlistener_t m_listener;
};

}  // namespace vekt
