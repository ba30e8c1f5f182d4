#pragma once
// The UTF-8 byte-order mark that editors on Windows put in front of text
// files, which readers of such files step over.

#include "vekt/core/strview.h"

namespace vekt {

// `text` after a leading mark; `text` itself when it has none.
strview_t utf8_skip_mark(strview_t text);

}  // namespace vekt
