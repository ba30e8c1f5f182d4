#include "vekt/core/uuid.h"

#include <uuid/uuid.h>

#include "vekt/core/log.h"

namespace vekt {

bool uuid_create_string(string_t* out) {
  string_clear(out);
  uuid_t id;
  uuid_generate_random(id);
  // An all-zero id would pass for a real one; report it instead.
  if (uuid_is_null(id)) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "Failed to create UUID");
    return false;
  }
  char text[37];
  uuid_unparse_lower(id, text);
  return string_assign(out, strview_make(text, 36)) != nullptr;
}

}  // namespace vekt
