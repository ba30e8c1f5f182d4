#pragma once
// The user's commands as weft actions on a selection of cameras, a node or
// a selection of photos. Menus, buttons, context menus and table views call
// these slots. Each Actions object keeps its own selections, so every view
// that owns one acts on what is selected in that view.

#include <QDialog>
#include <QModelIndex>
#include <QModelIndexList>
#include <QObject>
#include <QPointer>
#include <QString>

#include "tethra/logic/weftmetatypes.h"
#include "vekt/weft/weftselection.h"

namespace vekt {
namespace tethra {

// The longest bulb time accepted, in seconds; anything longer is taken as
// a mistake rather than a wish to keep the shutter open for days.
constexpr double ACTIONS_BULB_MAX_SECONDS = 24.0 * 3600.0;

class Actions : public QObject {
  Q_OBJECT

 public:
  explicit Actions(QObject* parent);
  ~Actions() override;

  bool isMultiMode() const { return m_cameraSelection.kind == WEFT_SELECTION_All; }
  weftselection_t* cameraSelection() { return &m_cameraSelection; }
  const weftselection_t* photoSelection() const { return &m_photoSelection; }
  weftnode_t* currentNode() const { return m_currentNode; }
  // The confirmation before every photo is deleted; null without windows.
  QDialog* deleteAllDialog() const { return m_deleteAllDialog; }
  // viewPhoto to the window that views photos, once; nothing while the
  // program has no such window.
  void connectViewPhoto();

 signals:
  void viewPhoto(vekt::weftphoto_t* photo);
  void aboutToShoot();
  // Deleting every photo was asked for: the confirmation shows.
  void deleteAllAsked();

 public slots:
  void setCamera(vekt::weftcamera_t* camera);
  void setCamera(const QModelIndexList& selection);
  void setNode(vekt::weftnode_t* node);
  void setNode(const QModelIndexList& selection);
  void setPhoto(vekt::weftphoto_t* photo);
  void setPhoto(const QModelIndexList& selection);
  void cameraActivate(const QModelIndex& index);
  void nodeActivate(const QModelIndex& index);
  void photoActivate(const QModelIndex& index);
  void detectCameras();
  void enableMultiMode(bool on);
  void syncClocks();
  void checkClocks();
  void syncBatchNumber();
  void cameraConnect();
  void cameraDisconnect();
  void cameraShoot();
  void cameraMultiShoot();
  void cameraAutofocus();
  void cameraIdentify();
  void cameraRename();
  void cameraLiveviewFocusNear1();
  void cameraLiveviewFocusNear2();
  void cameraLiveviewFocusNear3();
  void cameraLiveviewFocusFar1();
  void cameraLiveviewFocusFar2();
  void cameraLiveviewFocusFar3();
  void cameraLiveviewPosition(int x, int y);
  void cameraEnableLiveview(bool on);
  void cameraEnableLiveviewZoom(bool on);
  void cameraEnableLiveviewDOF(bool on);
  void cameraEnableLiveviewRecord(bool on);
  void cameraEnableVideo(bool on);
  void cameraSetAperture(const QString& value);
  void cameraSetShutterSpeed(const QString& value);
  void cameraSetISO(const QString& value);
  void cameraSetExposure(const QString& value);
  void cameraSetQuality(const QString& value);
  void cameraSetProgramMode(const QString& value);
  void cameraSetMeteringMode(const QString& value);
  void cameraSetFocusMode(const QString& value);
  void cameraSetDriveMode(const QString& value);
  void cameraSetWhiteBalance(const QString& value);
  void cameraSetStorage(const QString& value);
  void cameraSetMirrorLockup(const QString& value);
  // Seconds; NaN, infinite, negative or over ACTIONS_BULB_MAX_SECONDS are
  // refused (logged) and the bulb timer stays as it was.
  void cameraSetBulbTimer(double seconds);
  void cameraSetLiveviewFPS(int fps);
  void cameraSetLiveviewVideoFPS(int fps);
  void nodeRename();
  void nodeReconnect();
  // An IPv4 address asked for; the node network connects it.
  void nodeAdd();
  void nodeRemove();
  void photoDownload();
  void photoReshoot();
  void photoView();
  void photoRename();
  void photoRecomputeName();
  // Queues the selected photos for a barcode scan, in selection order.
  void photoScanBarcode();
  void photoHide();
  void photoDelete();
  void photoEdit();
  void photoBrowse();
  void photoDownloadAll();
  void photoHideAll();
  void photoDeleteAll();
  void photoCancelTransfers();

 private:
  void setCameraProperty(int32_t slot, const QString& value);
  void focus(int32_t step);
  // The widget that sent the triggering signal, or none (a menu action).
  QWidget* senderWidget() const;

  weftselection_t m_cameraSelection;
  weftnode_t* m_currentNode = nullptr;
  weftselection_t m_photoSelection;
  // Owned; the main window takes it over once it shows it, and may delete it first.
  QPointer<QDialog> m_deleteAllDialog;
};

}  // namespace tethra
}  // namespace vekt
