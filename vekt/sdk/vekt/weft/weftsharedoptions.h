#pragma once
// SetOptionsMsg: the shared options (weftoptions.h) as the master node
// imposes them on every node, and who may set them here.

#include "vekt/msg/msg.h"
#include "vekt/weft/weftnode.h"

namespace vekt {

// SetOptionsMsg (a Request) with all twelve shared values of the weft
// options, built as the report builders are; null when the builder cannot grow.
msg_t* weft_build_options();
// Takes a Request from the master node (or the external API): every field
// present that differs replaces the option, then the options are applied
// and passed on.
void weft_options_handle_message(weftnode_t* sender, const msg_t* message);

}  // namespace vekt
