#pragma once
// The options that the master node shares with every node: naming, paths,
// camera-layer switches and the network's transfer settings. The application
// shell copies its own options into them and calls weft_apply_options.

#include <cstdint>

#include "vekt/core/string.h"
#include "vekt/core/strview.h"

namespace vekt {

// Which photos of other nodes a node takes over the network.
enum wefttransfer_mode_t : int32_t {
  WEFT_TRANSFER_None = 0,
  WEFT_TRANSFER_All = 1,
  WEFT_TRANSFER_JPEG = 2,
};
constexpr int32_t WEFT_TRANSFER_MODE_COUNT = 3;

// "None", "All", "JPEG"; the empty text for any other value.
strview_t weft_transfer_mode_name(int32_t mode);
// Case-insensitive; text that names no mode gives None.
wefttransfer_mode_t weft_transfer_mode_parse(strview_t text);

struct weftoptions_t {
  string_t photo_path;           // "photoPath"
  string_t liveview_path;        // "liveviewPath"
  string_t filename_expression;  // "filenameExpression"
  string_t filename_validation;  // "filenameValidation"
  string_t node_name;            // "applicationName": this node's name
  string_t unique_tag;           // "uniqueTag"
  string_t barcode;              // "barcode"
  string_t default_storage;      // "defaultStorage"
  string_t default_focus_mode;   // "defaultFocusMode"
  bool is_master = false;              // "networkMaster"
  bool is_liveview_consumer = false;   // "networkLiveviewConsumer"
  bool generate_filename = true;       // "generateFilename"
  bool auto_connect = false;           // "autoConnect"
  bool auto_synchronise_time = false;  // "autoSynchroniseTime"
  bool scan_sequence_num = false;      // "scanSequenceNum"
  bool scan_batch_num = false;         // "scanBatchNum"
  int32_t liveview_data_limit = 10;    // "liveviewDataLimit", gigabytes
  int32_t transfer_chunk_size = 1048576;  // bytes per photo-transfer chunk; no application option
  int32_t max_transfers = 4;              // "networkMaxTransfers"
  wefttransfer_mode_t transfer_mode = WEFT_TRANSFER_None;  // "networkTransferMode"
  // "networkKey", in its stored form (weftkey.h); empty: no key. This
  // node's own, never sent to another: a secret.
  string_t network_key;
};

// Every string emptied (allocations freed) and every value back to its default.
void weft_options_defaults(weftoptions_t* options);
void weft_options_free(weftoptions_t* options);

}  // namespace vekt
