#pragma once
// The photo list dock: the names of the photos with their location icons,
// in the order the photos arrived, never deleted or hidden ones. Selecting
// a photo views it (Actions::viewPhoto of the list's own Actions); the
// list's selection and menu are its own.

#include <QItemSelection>
#include <QWidget>

class QListView;

namespace Ui {
class PhotoList;
}

namespace vekt {

class PhotoWeftModel;
class WeftProxyModel;

namespace tethra {

class Actions;
class PhotoMenu;

class PhotoList : public QWidget {
  Q_OBJECT

 public:
  PhotoList(PhotoWeftModel* model, QWidget* parent);
  ~PhotoList() override;

  Actions* viewActions() const { return m_actions; }
  PhotoMenu* photoMenu() const { return m_photoMenu; }
  QListView* list() const;
  WeftProxyModel* proxy() const { return m_proxy; }

 public slots:
  void handleSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);

 private:
  Ui::PhotoList* m_ui;
  WeftProxyModel* m_proxy;
  Actions* m_actions;
  PhotoMenu* m_photoMenu;
};

}  // namespace tethra
}  // namespace vekt
