#pragma once
// The cameras tab: every camera of the node network in a sortable table
// over the camera model, with the camera menu, the clock actions, the
// format dialog, the selection count, the absent-camera switch, a refresh
// button and the columns menu above it. Names are edited in place with a
// line editor, the twelve settings with a drop-down list of the values the
// camera offers. Which columns show, their order and widths are kept in the
// option cameradbState.

#include <QStyledItemDelegate>
#include <QWidget>

class QMenu;
class QTableView;

namespace Ui {
class CameraDBWidget;
}

namespace vekt {

class CameraWeftModel;
class WeftProxyModel;

namespace tethra {

class Actions;
class CameraMenu;
class FormatDialog;

// The editor of a property cell: the camera's values in a list that opens
// at once; choosing one commits it and closes the editor in one step. The
// list takes the wheel only while it has the focus, so scrolling the table
// never picks a value.
class CameraDBDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit CameraDBDelegate(QObject* parent);

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

 public slots:
  void closeWidgetEditor();

 protected:
  bool eventFilter(QObject* object, QEvent* event) override;
};

class CameraDBWidget : public QWidget {
  Q_OBJECT

 public:
  // `applicationActions` serve the clocks menu, which acts on every camera;
  // the table's selection goes to an Actions object of its own.
  CameraDBWidget(CameraWeftModel* model, Actions* applicationActions, QWidget* parent);
  ~CameraDBWidget() override;

  Actions* viewActions() const { return m_actions; }
  CameraMenu* cameraMenu() const { return m_cameraMenu; }
  QTableView* table() const;
  WeftProxyModel* proxy() const { return m_proxy; }

 public slots:
  void setColumnVisible(bool visible);
  void showAbsentCameras(bool show);
  void updateSelection();

 private:
  void saveHeader();

  Ui::CameraDBWidget* m_ui;
  CameraWeftModel* m_model;
  WeftProxyModel* m_proxy;
  Actions* m_actions;
  CameraMenu* m_cameraMenu;
  FormatDialog* m_formatDialog;
  QMenu* m_clocksMenu;
  QMenu* m_columnsMenu;
};

}  // namespace tethra
}  // namespace vekt
