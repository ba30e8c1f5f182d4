/*
 * Converts text, paths and colours between Qt's types and the SDK's, with UTF-8 as the common text
 * form, and sets the order of Qt's plug-in folders.
 */
#include "common/src/qtconvert.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>

#include "vekt/core/file.h"

namespace vekt {

namespace {

// A view of the bytes; valid while `utf8` lives.
strview_t view_of(const QByteArray& utf8) { return strview_make(utf8.constData(), (uint64_t)utf8.size()); }

}  // namespace

// The temporary from toUtf8 lives until the end of the full expression, so the view holds for the
// call; a view stored in a variable first would dangle.
void string_from_qstring(string_t* s, const QString& text) { string_assign(s, view_of(text.toUtf8())); }

void string_append_qstring(string_t* s, const QString& text) { string_append(s, view_of(text.toUtf8())); }

QString qstring_from_string(strview_t text) { return QString::fromUtf8(text.text, (int)text.length); }

void string_from_qstring_path(string_t* s, const QString& text) { dir_normalise(s, view_of(text.toUtf8())); }

void filename_set_qstring(filename_t* f, const QString& text) { filename_set(f, view_of(text.toUtf8())); }

// "Salt & Pepper" becomes "Salt && Pepper", which Qt shows with one ampersand. Apply it once only,
// as a second pass doubles them again.
QString qt_plain_entry_text(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

void colour_from_qcolor(colour_t* colour, const QColor& q) {
  colour->r = (float)q.redF();
  colour->g = (float)q.greenF();
  colour->b = (float)q.blueF();
  colour->a = (float)q.alphaF();
}

void colour_to_qcolor(QColor* q, const colour_t& colour) {
  q->setRedF(colour.r);
  q->setGreenF(colour.g);
  q->setBlueF(colour.b);
  q->setAlphaF(colour.a);
}

void qt_set_library_paths() {
  string_t folder;
  string_init(&folder);
  dir_get_executable(&folder);
  QStringList paths = QCoreApplication::libraryPaths();
  if (folder.length) {
    QString executable = QDir(qstring_from_string(folder)).absolutePath();
    // Removing the folder before putting it in front keeps it from being listed twice, also when
    // this runs again.
    paths.removeAll(executable);
    paths.prepend(executable);
  }
  string_free(&folder);
  QCoreApplication::setLibraryPaths(paths);
}

}  // namespace vekt
