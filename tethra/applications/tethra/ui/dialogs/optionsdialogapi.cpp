/*
 * Asks the user before Apply opens the external API to other machines. Both endpoint fields are
 * compared with the options still in force, and the ones that would be newly exposed are named
 * together in one warning. applyOptions calls this before it writes anything, so Cancel leaves the
 * options unchanged.
 */
#include "tethra/ui/dialogs/optionsdialog.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QStringList>

#include "common/src/prompter.h"
#include "common/src/qtconvert.h"
#include "tethra/logic/options.h"
#include "ui_optionsdialog.h"
#include "vekt/weft/weftapi.h"

namespace vekt {
namespace tethra {

namespace {

bool is_loopback(const QString& text) {
  // The bytes need a name of their own, as the view passed on just points into them.
  const QByteArray bytes = text.toUtf8();
  return api_endpoint_is_loopback(strview_t{bytes.constData(), (uint64_t)bytes.size()});
}

}  // namespace

bool OptionsDialog::confirmExposedApi(const options_t& o) {
  if (!m_ui->check_enableAPI->isChecked()) return true;
  QStringList exposed;
  const struct {
    const QLineEdit* field;
    const string_t& applied;
  } endpoints[] = {{m_ui->text_apiPublisherEndpoint, o.apiPublisherEndpoint},
                   {m_ui->text_apiServerEndpoint, o.apiServerEndpoint}};
  for (const auto& endpoint : endpoints) {
    const QString text = endpoint.field->text();
    // Asked once: when the API would newly be open to other machines.
    const bool already = o.enableAPI && text == qstring_from_string(endpoint.applied);
    if (!is_loopback(text) && !already) exposed << text;
  }
  if (exposed.isEmpty()) return true;
  const QByteArray name = qstring_from_string(o.productName).toUtf8();
  const QString text =
      QStringLiteral(
          "The external API has no authentication. On %1 it can be reached from other machines, and anyone who "
          "reaches it can control the cameras and the photos.\n\nApply these options anyway?")
          .arg(exposed.join(QStringLiteral(" and ")));
  // Cancel is the default button, so pressing Enter does not open the API.
  return prompt_message(this, QMessageBox::Warning, QString::asprintf("%s Warning", name.constData()), text,
                        QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel) == QMessageBox::Ok;
}

}  // namespace tethra
}  // namespace vekt
