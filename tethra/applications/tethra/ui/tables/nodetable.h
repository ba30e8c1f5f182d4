#pragma once
// The Network tab: the node network's options (enable, master, liveview,
// which photos to take from other nodes), its status (router state, nodes
// connected, local address, port, bandwidth) and the table of every node
// record over the application's shared node model, through a sort proxy of
// its own.

#include <QString>
#include <QWidget>

namespace Ui {
class NodeDBWidget;
}

class QSortFilterProxyModel;

namespace vekt {

class NodeWeftModel;

namespace tethra {

class Actions;
class Logic;

class NodeDBWidget : public QWidget {
  Q_OBJECT

 public:
  // `nodeModel` is the application's node model; `logic` reports the
  // network's status and bandwidth.
  NodeDBWidget(QWidget* parent, NodeWeftModel* nodeModel, Logic* logic);
  ~NodeDBWidget() override;

  Actions* actions() const { return m_actions; }

 public slots:
  void updateStatus();
  void updateBandwidth(float mpsIn, float mpsOut);
  void updateOptions();
  void enableNetwork(bool on);
  void setIsMaster(bool on);
  void setIsLiveviewConsumer(bool on);
  void setTransferMode(QString mode);
  void setColumnVisible(bool visible);

 private:
  void saveHeaderState();

  Ui::NodeDBWidget* m_ui;
  QSortFilterProxyModel* m_proxy;
  Actions* m_actions;
};

}  // namespace tethra
}  // namespace vekt
