#pragma once
// Canon EOS model ids from the free text a camera gives as its description or
// product name, in any of the regional namings (EOS 600D, REBEL T3i, Kiss X5).

#include <cstdint>

#include "vekt/core/strview.h"

namespace vekt {

enum eos_model_t : int32_t {
  EOS_MODEL_1D_MARK_III = 0,
  EOS_MODEL_1DS_MARK_III = 1,
  EOS_MODEL_1D_MARK_IV = 2,
  EOS_MODEL_1D_C = 3,
  EOS_MODEL_1D_X = 4,
  EOS_MODEL_5D = 5,
  EOS_MODEL_5DS = 6,
  EOS_MODEL_5DS_R = 7,
  EOS_MODEL_5D_MARK_II = 8,
  EOS_MODEL_5D_MARK_III = 9,
  EOS_MODEL_5D_MARK_IV = 10,
  EOS_MODEL_6D = 11,
  EOS_MODEL_7D = 12,
  EOS_MODEL_7D_MARK_II = 13,
  EOS_MODEL_40D = 14,
  EOS_MODEL_50D = 15,
  EOS_MODEL_60D = 16,
  EOS_MODEL_70D = 17,
  EOS_MODEL_100D = 18,
  EOS_MODEL_350D = 19,
  EOS_MODEL_400D = 20,
  EOS_MODEL_450D = 21,
  EOS_MODEL_500D = 22,
  EOS_MODEL_550D = 23,
  EOS_MODEL_600D = 24,
  EOS_MODEL_650D = 25,
  EOS_MODEL_700D = 26,
  EOS_MODEL_750D = 27,
  EOS_MODEL_760D = 28,
  EOS_MODEL_1000D = 29,
  EOS_MODEL_1100D = 30,
  EOS_MODEL_1200D = 31,
  EOS_MODEL_1300D = 32,
  EOS_MODEL_UNKNOWN = 33,
};

// The short name of a model ("5D Mark III"); ids outside 0 to 32 give "Unknown".
strview_t eos_model_name(int32_t id);

// The model a text names, or EOS_MODEL_UNKNOWN. Only the first 256 characters
// and the first 32 tokens count; case does not matter.
int32_t eos_model_from_text(strview_t text);

// The 5D and the 350D: no liveview, and their own controls are locked around
// every command and property write.
bool eos_model_is_type1(int32_t id);

// Whether the model takes the autofocus and shutter-button commands; unknown
// models are assumed to.
bool eos_model_supports_autofocus(int32_t id);

}  // namespace vekt
