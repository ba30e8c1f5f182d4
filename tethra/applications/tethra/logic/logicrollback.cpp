/*
 * Asks the user to confirm going back to before the current photo was taken, then sends the camera
 * processor a request that carries the photo's index. Nothing is deleted here. What the question
 * and the request need is read from the photo first, and the request goes out after an Ok if the
 * logic is still started.
 */
#include "tethra/logic/logic.h"

#include <QCoreApplication>

#include "common/src/prompter.h"
#include "tethra/logic/options.h"
#include "vekt/camera/camerarequest.h"
#include "vekt/core/log.h"

namespace vekt {
namespace tethra {

void Logic::handleRollback() {
  const photo_t* photo = surfacePhoto(m_surface.currentPhoto);
  if (photo->index < 0) return;
  // Copied before asking: the question's event loop applies new events.
  const int32_t index = photo->index;
  const QString name = QString::fromUtf8(photo->computedName.length ? photo->computedName.text
                                                                    : photo->originalName.text);
  // The current photo counts too: with 10 photos and index 7 the text says up to 3, for photos 7,
  // 8 and 9.
  const long long count = (long long)m_surface.photoCount() - index;
  QString text = QCoreApplication::translate("vekt::tethra::Logic",
                                             "This will delete photo '%1' and all subsequent photos, and rollback to "
                                             "before they were taken.\nUp to %2 photo(s) will be deleted.\nAre you "
                                             "sure you want to continue?")
                     // One pass: markers inside the name are text, not places.
                     .arg(name, QString::number(count));
  QMessageBox::StandardButton answer = prompt_message(nullptr, QMessageBox::Critical, logic_warning_title(options()),
                                                      text, QMessageBox::Ok | QMessageBox::Cancel);
  // The logic can be stopped while the question is open, so an Ok alone is not enough.
  if (answer != QMessageBox::Ok || !m_started) return;
  log_text(LOG_LEVEL_INFO, LOG_CAT_APP, "ROLLBACK!");
  RollbackRequest rollback(this);
  rollback.photoIndex = index;
  sendRequest(rollback.serialise(), m_cameraProcessorLocation);
}

}  // namespace tethra
}  // namespace vekt
