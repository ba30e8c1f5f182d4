/*
 * Gives live feedback on two fields of the options dialog: a sample file name expanded from the
 * typed expression, and whether the typed validation pattern compiles. Both handlers work on the
 * text they are passed and on the dialog's current contents, and write their result to a label
 * without changing the options.
 */
#include "tethra/ui/dialogs/optionsdialog.h"

#include <QLabel>
#include <QLineEdit>

#include "common/src/qtconvert.h"
#include "tethra/logic/actions.h"
#include "ui_optionsdialog.h"
#include "vekt/camera/cameraprocessor.h"
#include "vekt/camera/filenameexpression.h"
#include "vekt/weft/weftcamera.h"

namespace vekt {
namespace tethra {

void OptionsDialog::handleFilenameExpression(const QString& text) {
  // The camera layer's own expansion, which cleans every inserted text, so
  // the preview is the name that would really be written.
  const QByteArray expression = text.toUtf8();
  // The views passed to the expansion point into these byte arrays, so both must live until it
  // returns.
  const QByteArray application = m_ui->text_applicationName->text().toUtf8();
  strview_t camera = strview_make("Nikon D7000");
  int32_t cameraNumber = 0;
  const weftselection_t* selection = m_actions ? m_actions->cameraSelection() : nullptr;
  // Only a single selected camera with a record replaces the sample values. Otherwise the name
  // stays "Nikon D7000" and the number 0.
  if (selection && selection->kind == WEFT_SELECTION_Single && selection->record) {
    const weftcamera_t* selected = static_cast<const weftcamera_t*>(selection->record);
    camera = selected->name;
    cameraNumber = (int32_t)selected->header.index;
  }
  string_t name;
  string_init(&name);
  // An empty unique or barcode sample is replaced by the word itself, so its place in the name
  // stays visible.
  filename_expression_expand(&name, strview_t{expression.constData(), (uint64_t)expression.size()},
                             strview_t{application.constData(), (uint64_t)application.size()},
                             m_sampleUnique.length ? strview_t(m_sampleUnique) : strview_make("unique"),
                             m_sampleBarcode.length ? strview_t(m_sampleBarcode) : strview_make("barcode"), camera,
                             strview_make("DSC_0001.JPG"), strview_make(".jpg"), cameraNumber, m_sampleSequence,
                             m_sampleBatch);
  m_ui->labelFilenamePreview->setText(qstring_from_string(name));
  string_free(&name);
}

void OptionsDialog::handleFilenameValidation(const QString& text) {
  const QByteArray pattern = text.toUtf8();
  // Tested before compiling, because an empty pattern means no validation.
  if (pattern.isEmpty())
    m_ui->labelFilenameValidationStatus->setText(QStringLiteral("Disabled"));
  else if (CameraProcessor::validationCompiles(strview_t{pattern.constData(), (uint64_t)pattern.size()}))
    m_ui->labelFilenameValidationStatus->setText(QStringLiteral("Enabled"));
  else
    m_ui->labelFilenameValidationStatus->setText(QStringLiteral("Invalid regular expression"));
}

}  // namespace tethra
}  // namespace vekt
