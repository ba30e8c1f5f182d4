#pragma once
// The camera and node database: a JSON file that remembers, from one run to
// the next, the cameras the node network has seen (so that names given to
// them survive and are written back to them when they are next seen) and
// the nodes worth connecting to again. Loaded once before the camera thread
// and the node network start, saved once at shutdown.
//
// The file: a UTF-8 byte-order mark, then {"cameras": [{"serial_number",
// "name", "make", "model"}, ...], "nodes": [{"address", "endpoint",
// "is_manual"}, ...]} in the JSON writer's indented form.

#include <cstdint>

#include "vekt/core/strview.h"

namespace vekt {

// What one load took from the file and what it left out (each left-out
// entry is logged).
struct weftdatabase_counts_t {
  int32_t cameras_loaded = 0;
  int32_t cameras_skipped = 0;
  int32_t nodes_loaded = 0;
  int32_t nodes_skipped = 0;
};

// Reads the file at `path` into the weft layer: every complete camera entry
// is found or created by its key and takes the entry's serial number, name,
// make and model (names trimmed, serial numbers without leading zeros,
// "Canon" as "Canon Inc."); every node entry with an IPv4 address is found
// or created and takes its endpoint and manual flag. A bad entry is skipped
// and never stops the others. False ("Unable to load camera database") when
// the file cannot be read or holds no JSON object; `counts` may be null.
bool weft_database_load(strview_t path, weftdatabase_counts_t* counts);

// Writes every camera record and every node worth keeping (one with a
// connection, not Removed, added by hand or Ready at least once), creating
// the folder when it is missing. Nothing is written, and the old file stays,
// when there is neither, or for an empty path. True when the file was saved.
bool weft_database_save(strview_t path);

}  // namespace vekt
