#pragma once
// The camera panel of the "Camera Controls" dock. It picks the camera to
// work on, switches between that camera and all of them, and offers
// detection, connection, shooting, autofocus, video, liveview with focus
// steps and frame rates, the bulb timer and the twelve exposure settings.
// Every control acts through the application's Actions on its camera
// selection; the panel shows that selection's camera and follows it through
// a weft listener and change counters, so it never polls. It rewrites a
// control only when what it shows of it changed.

#include <QSortFilterProxyModel>
#include <QWidget>

#include <cstdint>

#include "tethra/logic/weftmetatypes.h"
#include "tethra/ui/panels/propertycombo.h"
#include "vekt/weft/weft.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QSpinBox;

namespace Ui {
class CameraControls;
}

namespace vekt {

class CameraWeftModel;

namespace tethra {

class Actions;

// The cameras of the panel's list: absent and lost ones are left out, except
// the camera shown, which stays listed when it is lost so that the panel
// never moves to another camera on its own.
class CameraListProxy : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  explicit CameraListProxy(QObject* parent);
  void setKeptCamera(vekt::weftcamera_t* camera);

 protected:
  bool filterAcceptsRow(int row, const QModelIndex& parent) const override;

 private:
  weftcamera_t* m_kept = nullptr;
};

class CameraControls : public QWidget {
  Q_OBJECT

 public:
  // The camera list shows `model`; every control acts through `actions`,
  // the application's own, whose camera selection the panel sets.
  CameraControls(CameraWeftModel* model, Actions* actions, QWidget* parent);
  ~CameraControls() override;

  // The camera the panel shows: the camera of the Actions' selection.
  weftcamera_t* shownCamera() const;
  QCheckBox* recordFramesBox() const { return m_recordFrames; }
  QSpinBox* liveviewFpsBox() const { return m_liveviewFps; }
  QSpinBox* videoFpsBox() const { return m_videoFps; }

 public slots:
  void cameraAdded(vekt::weftcamera_t* camera);
  void cameraUpdated(vekt::weftcamera_t* camera);
  void propertyUpdated(vekt::weftcamera_t* camera);
  void warningsUpdated(const vekt::weftwarnings_t* warnings);
  void cameraStatsUpdated();
  void handleCameraList(int index);
  void handleMultiMode(bool isEnabled);
  void handleOptionsChanged();
  void selectAperture();
  void selectShutterSpeed();
  void selectISO();
  void selectExposure();
  void selectQuality();
  void selectProgramMode();
  void selectMeteringMode();
  void selectFocusMode();
  void selectDriveMode();
  void selectWhiteBalance();
  void selectStorage();
  void selectMirrorLockup();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  static void listenerCameraAdded(void* owner, weftcamera_t* camera);
  static void listenerCameraUpdated(void* owner, weftcamera_t* camera);
  static void listenerPropertyUpdated(void* owner, weftcamera_t* camera, uint32_t bits);
  static void listenerWarningsUpdated(void* owner, weftwarnings_t* warnings);
  static void listenerCameraStatsUpdated(void* owner);

  void buildLiveviewSettings();
  void selectProperty(int32_t entry);
  // What the panel shows was of another camera: every cached counter is
  // forgotten, so the next update rewrites everything for this one.
  void forgetShown();
  void updateControls();
  void updateLiveview();
  void updateProperties();

  Ui::CameraControls* m_ui;
  QCheckBox* m_recordFrames;
  QSpinBox* m_liveviewFps;
  QSpinBox* m_videoFps;
  weftlistener_t m_listener;
  propertycombo_t m_combos[WEFT_PROPERTY_COUNT];
  int32_t m_liveviewCount = -1;  // of the shown camera; -1: nothing shown yet
  int m_powerIcon = -1;          // the icon-set entry the power label shows
  Actions* m_actions;
  CameraListProxy* m_cameraList;
  weftcamera_t* m_shown = nullptr;  // whose counters the caches hold
  QLabel* m_warnings[WEFT_PROPERTY_COUNT + 1];  // liveview, then the property slots
};

}  // namespace tethra
}  // namespace vekt
