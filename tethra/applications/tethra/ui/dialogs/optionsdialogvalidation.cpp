/*
 * Checks the fields of the options dialog and leads the user to the first one that cannot be
 * accepted. refuseInvalid tests them in a fixed order and stops at the first failure, which refuse
 * shows by opening the field's tab, focusing it and naming it in a message. The multicast group
 * and the API endpoints are tested only while the settings that use them are on.
 */
#include "tethra/ui/dialogs/optionsdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>

#include "common/src/prompter.h"
#include "tethra/logic/optionmodes.h"
#include "tethra/ui/dialogs/webrequest.h"
#include "ui_optionsdialog.h"
#include "vekt/camera/cameraprocessor.h"
#include "vekt/weft/weftnames.h"

namespace vekt {
namespace tethra {

namespace {

// Where each refused field lives, for the message that names it.
QString field_name(const QGroupBox* group, const QLabel* label) {
  // A label "Port:" in a group titled "Network" gives "Network - Port".
  QString name = label->text();
  if (name.endsWith(QLatin1Char(':'))) name.chop(1);
  return group->title() + QStringLiteral(" - ") + name;
}

bool is_multicast_group(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  QHostAddress address;
  return weft_address_is_ipv4(strview_t{bytes.constData(), (uint64_t)bytes.size()}) && address.setAddress(text) &&
         address.isMulticast();
}

// A port of 0 stands for text that is not a usable endpoint.
bool is_endpoint(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return weft_endpoint_port(strview_t{bytes.constData(), (uint64_t)bytes.size()}, strview_empty) != 0;
}

}  // namespace

void OptionsDialog::refuse(QWidget* field, const QString& text) {
  // indexOf gives -1 for a widget that is not itself a page, so the walk goes up from the field
  // until it meets the page that holds it.
  for (QWidget* at = field; at; at = at->parentWidget()) {
    const int tab = m_ui->tabWidget->indexOf(at);
    if (tab >= 0) {
      m_ui->tabWidget->setCurrentIndex(tab);
      break;
    }
  }
  field->setFocus();
  prompt_message(this, QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok, QMessageBox::Ok);
}

// False means that one message has been shown and the caller must not go on; true means that
// nothing was shown.
bool OptionsDialog::refuseInvalid() {
  Ui::OptionsDialog* ui = m_ui;
  const QString pattern = ui->text_filenameValidation->text();
  const QByteArray patternBytes = pattern.toUtf8();
  if (!CameraProcessor::validationCompiles(strview_t{patternBytes.constData(), (uint64_t)patternBytes.size()})) {
    // Both texts go into a single arg call, so a "%1" typed in the pattern is shown as it is and
    // not replaced.
    refuse(ui->text_filenameValidation, QStringLiteral("%1: \"%2\" is not a valid regular expression.")
                                            .arg(field_name(ui->groupBox_13, ui->label_32), pattern));
    return false;
  }
  // Empty is no address at all: the update check and the upload then say so.
  const struct {
    QLineEdit* field;
    QLabel* label;
  } addresses[] = {{ui->text_versionFileUrl, ui->labelVersionFileUrl}, {ui->text_logUploadUrl, ui->labelLogUploadUrl}};
  for (const auto& address : addresses) {
    const QByteArray text = address.field->text().toUtf8();
    QUrl url;
    // Plain http passes here; the log upload warns about it before sending.
    if (web_address_parse(strview_t{text.constData(), (uint64_t)text.size()}, &url) != WEB_ADDRESS_INVALID) continue;
    refuse(address.field, QStringLiteral("%1: \"%2\" is not an http or https address.")
                              .arg(field_name(ui->groupSupport, address.label), address.field->text()));
    return false;
  }
  // Tested even while the network is switched off, unlike the multicast group below.
  if (ui->spin_networkPort->value() == 0) {
    refuse(ui->spin_networkPort, QStringLiteral("%1: the port must be from 1 to 65535.")
                                     .arg(field_name(ui->groupNetwork, ui->label_40)));
    return false;
  }
  // The group and the endpoints count only where they are used.
  const QString group = ui->text_networkMulticastGroup->text();
  if (ui->check_enableNetwork->isChecked() && discoveryModeAt(ui->combo_networkDiscoveryMode->currentIndex()) == NETWORK_DISCOVERY_MULTICAST &&
      !is_multicast_group(group)) {
    refuse(ui->text_networkMulticastGroup,
           QStringLiteral("%1: \"%2\" is not an IPv4 multicast group (224.0.0.0 to 239.255.255.255).")
               .arg(field_name(ui->groupNetwork, ui->labelNetworkMulticastGroup), group));
    return false;
  }
  // This leaves the whole function, so a check that does not depend on the API has to come before
  // it.
  if (!ui->check_enableAPI->isChecked()) return true;
  const struct {
    QLineEdit* field;
    QLabel* label;
  } endpoints[] = {{ui->text_apiPublisherEndpoint, ui->label_52}, {ui->text_apiServerEndpoint, ui->label_53}};
  for (const auto& endpoint : endpoints) {
    if (is_endpoint(endpoint.field->text())) continue;
    refuse(endpoint.field, QStringLiteral("%1: \"%2\" is not an endpoint of the form tcp://<address>:<port>.")
                               .arg(field_name(ui->groupAPI, endpoint.label), endpoint.field->text()));
    return false;
  }
  return true;
}

}  // namespace tethra
}  // namespace vekt
