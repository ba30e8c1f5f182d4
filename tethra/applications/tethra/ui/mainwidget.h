#pragma once
// The central widget of the main window: a tab widget with the working
// views of the application, and the status bar in the corner of its tab
// bar, visible whichever tab is current. It also takes the Actions' request
// to view a photo.

#include <QWidget>

#include "tethra/logic/weftmetatypes.h"

class QTabWidget;

namespace Ui {
class MainWidget;
}

namespace vekt {
namespace tethra {

class CameraDBWidget;
class DisplayWidget;
class NodeDBWidget;
class ZoloWidget;
class PhotoDBWidget;
class StatusBarWidget;

class MainWidget : public QWidget {
  Q_OBJECT

 public:
  // The views show the application's models and act through its Actions.
  explicit MainWidget(QWidget* parent);
  ~MainWidget() override;

  QTabWidget* tabs() const;
  StatusBarWidget* statusBar() const { return m_statusBar; }
  DisplayWidget* display() const { return m_display; }
  PhotoDBWidget* photoTable() const { return m_photoTable; }
  CameraDBWidget* cameraTable() const { return m_cameraTable; }
  NodeDBWidget* nodeTable() const { return m_nodeTable; }
  ZoloWidget* zolo() const { return m_zolo; }

 public slots:
  // Connected once per Actions object to its viewPhoto. Photos that are no
  // image are never shown.
  void handleViewPhoto(vekt::weftphoto_t* photo);

 private:
  // The page's content, filling it through a layout without spacing or
  // margins; nothing when the page has a layout already.
  static void fillPage(QWidget* page, QWidget* content);

  Ui::MainWidget* m_ui;
  StatusBarWidget* m_statusBar;
  DisplayWidget* m_display;
  PhotoDBWidget* m_photoTable;
  CameraDBWidget* m_cameraTable;
  NodeDBWidget* m_nodeTable = nullptr;  // none without the application's node model
  ZoloWidget* m_zolo = nullptr;
};

}  // namespace tethra
}  // namespace vekt
