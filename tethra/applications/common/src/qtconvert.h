#pragma once
// Conversions at the Qt boundary: QString to the SDK's UTF-8 strings and
// paths and back, outside text as menu entry texts, QColor to colours and back, and
// Qt's plug-in search path.

#include <QColor>
#include <QString>

#include "vekt/core/colour.h"
#include "vekt/core/path.h"
#include "vekt/core/string.h"

namespace vekt {

// The UTF-8 form; an empty QString empties the string and frees its block.
void string_from_qstring(string_t* s, const QString& text);
void string_append_qstring(string_t* s, const QString& text);
// The text of a UTF-8 view or string, which need not end in a NUL.
QString qstring_from_string(strview_t text);
// The normal form of a path.
void string_from_qstring_path(string_t* s, const QString& text);
// All five parts from a path; an empty path leaves it cleared.
void filename_set_qstring(filename_t* f, const QString& text);

// Outside text (a file or preset name) as the text of a menu entry or
// button: every '&' stays an ampersand instead of marking a mnemonic.
QString qt_plain_entry_text(QString text);

void colour_from_qcolor(colour_t* colour, const QColor& q);
void colour_to_qcolor(QColor* q, const colour_t& colour);

// Called before the application object exists: the executable's folder
// comes first, and Qt's own plug-in folders stay after it (Debian's Qt finds
// its platform plug-ins there).
void qt_set_library_paths();

}  // namespace vekt
