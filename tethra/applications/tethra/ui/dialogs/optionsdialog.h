#pragma once
// The options dialog: every application option in eight tabs, with a live
// preview of the photo file name, the state of the validation pattern, the
// option presets, a reset to the defaults and the style sheet's reload.
// Each showing fills the widgets from the options; Apply and OK write them
// back and save. Reset and preset activation only change the widgets until
// Apply, so Cancel leaves the options as they were. Apply refuses a value
// that would not work (a validation pattern that does not compile, an update
// check or log upload address that is not http or https, port 0, a
// multicast group that is none, an endpoint that cannot be bound) with a
// message naming the field, and warns before the external API, which has no
// authentication, is opened to other machines.

#include <QMetaType>
#include <QSize>
#include <QString>

#include <cstdint>

#include "tethra/logic/optionmodes.h"
#include "tethra/ui/dialogs/dialog.h"
#include "vekt/core/string.h"

namespace Ui {
class OptionsDialog;
}

class QWidget;

namespace vekt {
namespace tethra {

class Actions;
struct options_t;

class OptionsDialog : public Dialog {
  Q_OBJECT

 public:
  // The preview names the camera of `actions`' selection (the
  // application's), or a sample camera without one.
  OptionsDialog(Actions* actions, QWidget* parent);
  ~OptionsDialog() override;

  // The size the form was drawn at: the least the dialog opens with.
  static constexpr int kOpeningWidth = 696;
  static constexpr int kOpeningHeight = 584;

  Ui::OptionsDialog* form() const { return m_ui; }
  // Whether a Reset waits for Apply in this showing.
  bool resetPending() const { return m_resetPending; }

 public slots:
  void show();
  void accept() override;
  void handleReset();
  void handleApply();
  void handleBrowsePhotoPath();
  void handleBrowseLiveviewPath();
  void handleBrowseCustomEditor();
  void handleBrowseProductLogo();
  void handleEditor(bool isChecked);
  void handleReloadStyleSheet();
  void handleFilenameExpression(const QString& text);
  void handleFilenameValidation(const QString& text);
  void handleCreatePreset();
  void handleDeletePreset();
  void handleRenamePreset();
  void handleActivatePreset();
  void handlePresetSelected(int index);
  void handleNetworkDiscoveryMode(int index);

 protected:
  // The file dialogs; the chosen path, or empty when cancelled. Tests
  // answer them in place of a user.
  virtual QString chooseDirectory(const QString& title, const QString& start);
  virtual QString chooseFile(const QString& title, const QString& start, const QString& filter);

 private:
  void load(const options_t& options);
  void scrollPages();
  // The size at which every tab shows whole, within the screen's free area.
  QSize openingSize();
  // False, after telling the user, when a value must not be applied.
  bool applyOptions();
  bool refuseInvalid();
  bool confirmExposedApi(const options_t& options);
  // The key field into `key`: kept when it still shows the stored form,
  // emptied with the field, else what was typed in its stored form.
  void takeNetworkKey(string_t* key);
  void refuse(QWidget* field, const QString& text);
  // The discovery mode of a combo item: with no item selected, the one the
  // kept option text names.
  int32_t discoveryModeAt(int index) const;
  void browseFolder(QWidget* field, const QString& title);

  Ui::OptionsDialog* m_ui;
  Actions* m_actions;
  bool restartNoticeShown = false;
  bool m_resetPending = false;
  int m_stagedPreset = -1;  // the preset activated in the widgets, until Apply
  // The preview's sample values, from the record last loaded.
  string_t m_sampleUnique;
  string_t m_sampleBarcode;
  int32_t m_sampleSequence = 1;
  int32_t m_sampleBatch = 1;
  string_t m_keptDiscoveryMode;  // the loaded discovery text
};

}  // namespace tethra
}  // namespace vekt

// The discovery combo's item data.
Q_DECLARE_METATYPE(vekt::tethra::network_discovery_t)
