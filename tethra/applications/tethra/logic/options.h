#pragma once
// The user's settings: one record held by the application object, read and
// written in place on the GUI thread, stored in the JSON options file. Each
// option has its key, default and valid range in options.cpp; the file holds
// every key in that order. A writer that others must hear of raises the
// change count; the application's tick then emits optionsChanged once.

#include <cstdint>

#include "vekt/core/buffer.h"
#include "vekt/core/colour.h"
#include "vekt/core/object.h"
#include "vekt/core/path.h"
#include "vekt/core/string.h"
#include "vekt/core/vector.h"
#include "vekt/weft/weftoptions.h"

namespace vekt {
namespace tethra {

// A named pair of photo folder and file-name expression.
struct optionspreset_t {
  string_t name;
  string_t photoPath;
  string_t filenameExpression;
};

struct options_t {
  string_t photoPath;
  string_t liveviewPath;

  filename_t scriptFile;
  filename_t databaseFile;
  filename_t presetsFile;
  filename_t productLogo;

  string_t applicationName;
  string_t uniqueTag;
  string_t barcode;
  string_t barcodeCameraFilter;
  string_t customEditor;
  string_t filenameExpression;
  string_t filenameValidation;
  string_t lastVersion;
  string_t feedbackVersion;
  string_t defaultStorage;
  string_t defaultFocusMode;
  string_t defaultDisplayMode;
  string_t networkServer;
  string_t networkDiscoveryMode;
  string_t networkMulticastGroup;
  string_t productName;
  string_t apiServerEndpoint;
  string_t apiPublisherEndpoint;
  // Where the update check reads the latest version text and where the log
  // upload posts the logs; empty means not set, and nothing is sent.
  string_t versionFileUrl;
  string_t logUploadUrl;
  // The node network's key in its stored form (vekt/weft/weftkey.h); empty
  // for none. A secret: never logged, never shown.
  string_t networkKey;

  // Saved view states of the camera, node and photo tables.
  buffer_t cameradbState;
  buffer_t nodedbState;
  buffer_t photodbState;

  int32_t networkTransferMode = 0;  // a wefttransfer_mode_t

  bool generateFilename = false;
  bool promptForFeedback = false;
  bool useCustomEditor = false;
  bool wakeScreenSaver = false;
  bool liveviewWheel = false;
  bool drawProfile = false;
  bool drawDiagnostics = false;
  bool checkForUpdates = false;
  bool autoConnect = false;
  bool autoLoadScript = false;
  bool autoSynchroniseTime = false;
  bool autoScanBarcode = false;
  bool filterBarcodeScanning = false;
  bool fadeBetweenLoads = false;
  bool supportCanonEOS = false;
  bool supportPTP = false;
  bool resetSequenceNum = false;
  bool resetSequenceNumOnEdit = false;
  bool resetBatchNum = false;
  bool resetBatchNumOnEdit = false;
  bool scanSequenceNum = false;
  bool scanBatchNum = false;
  bool enableAPI = false;
  bool enableNetwork = false;
  bool networkMaster = false;
  bool networkLiveviewConsumer = false;
  bool showGrid = false;
  bool showLabels = false;
  bool showHistogram = false;
  bool showHighlights = false;
  bool showMismatchWarning = false;
  bool showCameraLostPopup = false;

  int32_t networkPort = 0;
  int32_t networkMaxTransfers = 0;
  int32_t feedbackCounter = 0;
  int32_t sequenceNum = 0;
  int32_t batchNum = 0;
  int32_t reviewTime = 0;
  int32_t liveviewDataLimit = 0;
  int32_t presetIndex = -1;  // the preset matching photoPath and filenameExpression; -1 for none
  int32_t lineHistory = 0;
  int32_t cellPadding = 0;
  int32_t gridRows = 0;
  int32_t gridColumns = 0;

  float gridSpacing = 0;

  colour_t backgroundColour;
  colour_t gridColour;

  vector_t<optionspreset_t> presets;

  changecounter_t changes;  // {instance id, change count}
  bool live = false;        // set by options_init, cleared by options_release
  // The file failed to load and could not be put aside: it is never saved
  // over, so the user's settings in it are not lost.
  bool keepFile = false;
};

// Empty texts, room for 8 presets, a new change pair, live.
void options_init(options_t* options);
// Every option to its default; customEditor and productLogo keep their
// values, productName only when empty; the presets are emptied. The data
// folder gives the database and presets files.
void options_set_defaults(options_t* options, strview_t data_folder);
// Reads the file over the current values: absent keys keep theirs, a number
// that is not a number or is out of its range takes its default. True when
// the file was parsed. A file that exists but cannot be read or parsed is
// renamed to "<file>.bak" (said in the log), so the next save cannot lose it.
bool options_load(options_t* options, const filename_t& file);
// Writes the file atomically; nothing once released or for an empty name.
// False, logged as "Failed to save options", when nothing was written.
bool options_save(options_t* options, const filename_t& file);
void options_release(options_t* options);

// presetIndex: -1 when outside the presets or when it no longer matches and
// no other preset does; else the first matching preset.
void options_find_current_preset(options_t* options);
// The naming, path, numbering and network options shared through the weft
// layer. Publish finds the current preset, copies the options into the weft
// options and applies them there; both directions raise the change count.
void options_publish_weftoptions(options_t* options);
void options_from_weftoptions(options_t* options, const weftoptions_t& weft);

// Preset operations; an index outside 0 to count - 1 changes nothing.
void options_activate_preset(options_t* options, int32_t index);
void options_add_preset(options_t* options, strview_t name);
void options_rename_preset(options_t* options, int32_t index, strview_t name);
void options_delete_preset(options_t* options, int32_t index);

}  // namespace tethra
}  // namespace vekt
