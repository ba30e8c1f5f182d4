#pragma once
// The photos tab: a sortable table of every photo over the photo model,
// with the photo menu, "Download All", the selection count, the switch that
// shows hidden and deleted photos, a refresh button and the columns menu
// above it. Its selection is its own, for its menu and label; activating a
// row downloads or views that photo. Which columns show, their order and
// widths are kept in the option photodbState.

#include <QWidget>

class QMenu;
class QTableView;

namespace Ui {
class PhotoDBWidget;
}

namespace vekt {

class PhotoWeftModel;
class WeftProxyModel;

namespace tethra {

class Actions;
class PhotoMenu;

// The filter of both photo views: rows whose Location text begins with D
// or H (Deleted, Hidden) are left out.
extern const char* const PHOTO_SHOWN_FILTER;

class PhotoDBWidget : public QWidget {
  Q_OBJECT

 public:
  PhotoDBWidget(PhotoWeftModel* model, QWidget* parent);
  ~PhotoDBWidget() override;

  Actions* viewActions() const { return m_actions; }
  PhotoMenu* photoMenu() const { return m_photoMenu; }
  QTableView* table() const;
  WeftProxyModel* proxy() const { return m_proxy; }

 public slots:
  void setColumnVisible(bool visible);
  void showHiddenPhotos(bool show);
  void updateSelection();

 private:
  void saveHeader();

  Ui::PhotoDBWidget* m_ui;
  WeftProxyModel* m_proxy;
  Actions* m_actions;
  PhotoMenu* m_photoMenu;
  QMenu* m_columnsMenu;
};

}  // namespace tethra
}  // namespace vekt
