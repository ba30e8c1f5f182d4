#pragma once
// Finds out whether a newer version of the program is published: reads a
// short version text from the version-file address (an option; nothing is
// sent while it is empty) and compares it with the program's own. At start,
// when the checkForUpdates option is set, it checks silently and shows up
// only for a newer version; from the menu it shows at once, with a busy
// icon, and then the result. A check gives up after ReplyWatch's transfer
// time-out, and the user can cancel it.

#include <QNetworkReply>
#include <QString>

#include "common/src/product.h"
#include "tethra/ui/dialogs/webdialog.h"

namespace Ui {
class CheckUpdateDialog;
}

namespace vekt {

// "v3.26" or "v3.26-beta-2".
struct version_info_t {
  int major = 0;
  int minor = 0;
  int beta = 0;  // 0 for a release
  bool isBeta = false;
};

// The first version text anywhere in `text`: a beta form first, then the
// plain one. False when there is none or a number does not fit an int.
bool version_parse(const QString& text, version_info_t* version);
// Compares (major, minor, release above beta, beta number) as a tuple.
bool version_is_newer(const version_info_t& received, const version_info_t& running);

class CheckUpdateDialog : public WebDialog {
  Q_OBJECT

 public:
  // A version file is a short text: a longer body is no version file.
  static constexpr int BODY_CAP = 4096;

  // `running_version` is the program's own version text.
  explicit CheckUpdateDialog(QWidget* parent, const char* running_version = PRODUCT_VERSION);
  ~CheckUpdateDialog() override;

  bool isChecking() const { return isBusy(); }

 public slots:
  void startAutoCheck();
  void startManualCheck();
  // On appStart: the automatic check, when the option is set.
  void handleStart();
  void handleReply(QNetworkReply* reply) override;
  void handleAutoCheck(bool isChecked);

 private:
  // The check mode is the base's phase: -1 idle, 0 or 1 a manual check
  // (the animation's phases), 2 an automatic check.
  static constexpr int AUTOMATIC_CHECK = 2;

  void startCheck(bool manual);
  void showFailure(const QString& reason);

  Ui::CheckUpdateDialog* m_ui;
  QString m_runningVersion;
  QString m_address;  // as shown, of the check under way
};

}  // namespace vekt
