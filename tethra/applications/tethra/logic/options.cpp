/*
 * Keeps the application's options in memory, reads and writes them as a JSON file, and copies the
 * shared ones to and from the weft layer. Tables pair a JSON key with a member of options_t, and
 * loading and saving walk the same tables, so a new entry is read and written without further
 * code. The order of calls is options_init, options_set_defaults, then options_load, which
 * replaces just what the file names. Loading, publishing and the preset functions touch a change
 * counter, by which others can notice a change.
 */
#include "tethra/logic/options.h"

#include <QStandardPaths>

#include <sys/stat.h>

#include <cmath>
#include <cstring>

#include "common/src/product.h"
#include "common/src/qtconvert.h"
#include "tethra/logic/keptfile.h"
#include "tethra/logic/optionmodes.h"
#include "vekt/core/file.h"
#include "vekt/core/json.h"
#include "vekt/core/jsonwriter.h"
#include "vekt/core/log.h"
#include "vekt/weft/weft.h"
#include "vekt/weft/weftkey.h"

namespace vekt {
namespace tethra {

namespace {

// Texts. A null default is kept by options_set_defaults; `if_empty` sets
// the default only over an empty text.
struct textoption_t {
  const char* key;
  // A pointer to member names the field without an object, so one loop can reach it in whichever
  // options_t it is given.
  string_t options_t::*member;
  const char* value;
  bool if_empty;
};

// photoPath and liveviewPath are not listed, because their defaults are worked out at run time.
// They are read, written and freed beside the loops over this table, so a change to how texts are
// handled must be made there too.
const textoption_t kTexts[] = {
    {"applicationName", &options_t::applicationName, "Group1", false},
    {"uniqueTag", &options_t::uniqueTag, "Custom1", false},
    {"barcode", &options_t::barcode, "", false},
    {"barcodeCameraFilter", &options_t::barcodeCameraFilter, "", false},
    {"customEditor", &options_t::customEditor, nullptr, false},
    {"filenameExpression", &options_t::filenameExpression, "ORB_[S]", false},
    {"filenameValidation", &options_t::filenameValidation, "", false},
    {"lastVersion", &options_t::lastVersion, "", false},
    {"feedbackVersion", &options_t::feedbackVersion, "", false},
    {"defaultStorage", &options_t::defaultStorage, "Disk", false},
    {"defaultFocusMode", &options_t::defaultFocusMode, "Not set", false},
    {"defaultDisplayMode", &options_t::defaultDisplayMode, "Recent Photo", false},
    {"networkServer", &options_t::networkServer, "", false},
    {"networkDiscoveryMode", &options_t::networkDiscoveryMode, "Broadcast", false},
    {"networkMulticastGroup", &options_t::networkMulticastGroup, "239.3.6.8", false},
    {"productName", &options_t::productName, PRODUCT_NAME, true},
    {"apiServerEndpoint", &options_t::apiServerEndpoint, "tcp://127.0.0.1:54544", false},
    {"apiPublisherEndpoint", &options_t::apiPublisherEndpoint, "tcp://127.0.0.1:54543", false},
    {"versionFileUrl", &options_t::versionFileUrl, "", false},
    {"logUploadUrl", &options_t::logUploadUrl, "", false},
    {"networkKey", &options_t::networkKey, "", false},
};

struct fileoption_t {
  const char* key;
  filename_t options_t::*member;
};

// The defaults of these files are set one by one in options_set_defaults; adding an entry here
// gives it loading, saving and freeing, but no default path.
const fileoption_t kFiles[] = {
    {"scriptFile", &options_t::scriptFile},
    {"databaseFile", &options_t::databaseFile},
    {"presetsFile", &options_t::presetsFile},
    {"productLogo", &options_t::productLogo},
};

struct bufferoption_t {
  const char* key;
  buffer_t options_t::*member;
};

// Binary state, kept in the JSON as base64 text. The default is an empty buffer.
const bufferoption_t kBuffers[] = {
    {"cameradbState", &options_t::cameradbState},
    {"nodedbState", &options_t::nodedbState},
    {"photodbState", &options_t::photodbState},
};

struct flagoption_t {
  const char* key;
  bool options_t::*member;
  bool value;
};

const flagoption_t kFlags[] = {
    {"generateFilename", &options_t::generateFilename, true},
    {"promptForFeedback", &options_t::promptForFeedback, false},
    {"useCustomEditor", &options_t::useCustomEditor, false},
    {"wakeScreenSaver", &options_t::wakeScreenSaver, true},
    {"liveviewWheel", &options_t::liveviewWheel, false},
    {"drawProfile", &options_t::drawProfile, false},
    {"drawDiagnostics", &options_t::drawDiagnostics, false},
    {"checkForUpdates", &options_t::checkForUpdates, true},
    {"autoConnect", &options_t::autoConnect, false},
    {"autoLoadScript", &options_t::autoLoadScript, false},
    {"autoSynchroniseTime", &options_t::autoSynchroniseTime, false},
    {"autoScanBarcode", &options_t::autoScanBarcode, false},
    {"filterBarcodeScanning", &options_t::filterBarcodeScanning, false},
    {"fadeBetweenLoads", &options_t::fadeBetweenLoads, true},
    {"supportCanonEOS", &options_t::supportCanonEOS, true},
    {"supportPTP", &options_t::supportPTP, true},
    {"resetSequenceNum", &options_t::resetSequenceNum, false},
    {"resetSequenceNumOnEdit", &options_t::resetSequenceNumOnEdit, false},
    {"resetBatchNum", &options_t::resetBatchNum, false},
    {"resetBatchNumOnEdit", &options_t::resetBatchNumOnEdit, false},
    {"scanSequenceNum", &options_t::scanSequenceNum, false},
    {"scanBatchNum", &options_t::scanBatchNum, false},
    {"enableAPI", &options_t::enableAPI, false},
    {"enableNetwork", &options_t::enableNetwork, false},
    {"networkMaster", &options_t::networkMaster, false},
    {"networkLiveviewConsumer", &options_t::networkLiveviewConsumer, false},
    {"showGrid", &options_t::showGrid, false},
    {"showLabels", &options_t::showLabels, true},
    {"showHistogram", &options_t::showHistogram, true},
    {"showHighlights", &options_t::showHighlights, false},
    {"showMismatchWarning", &options_t::showMismatchWarning, true},
    {"showCameraLostPopup", &options_t::showCameraLostPopup, true},
};

// Numbers outside [min, max] never reach their users: a port of 0 or a
// grid of 0 rows is taken as the default.
struct numberoption_t {
  const char* key;
  int32_t options_t::*member;
  int32_t value;
  int32_t min;
  int32_t max;
};

// presetIndex accepts every index from -1 up, since the numbers are read before the presets and
// the length of the list is not yet known. options_find_current_preset checks it against the list
// afterwards.
const numberoption_t kNumbers[] = {
    {"networkPort", &options_t::networkPort, 54542, 1, 65535},
    {"networkMaxTransfers", &options_t::networkMaxTransfers, 4, 1, 99},
    {"feedbackCounter", &options_t::feedbackCounter, 8, INT32_MIN, INT32_MAX},
    {"sequenceNum", &options_t::sequenceNum, 1, 1, 99999999},
    {"batchNum", &options_t::batchNum, 1, 1, 99999999},
    {"reviewTime", &options_t::reviewTime, 2, 0, 100},
    {"liveviewDataLimit", &options_t::liveviewDataLimit, 10, 1, 999999},
    {"presetIndex", &options_t::presetIndex, -1, -1, INT32_MAX},
    {"lineHistory", &options_t::lineHistory, 4000, 1, 999999},
    {"cellPadding", &options_t::cellPadding, 10, 0, 20},
    {"gridRows", &options_t::gridRows, 10, 2, 1000},
    {"gridColumns", &options_t::gridColumns, 10, 2, 1000},  // the same range as the rows
};

// A table that gains or loses an entry does not build until its count is changed here as well.
static_assert(sizeof kTexts / sizeof kTexts[0] == 21, "eighteen texts, the two web addresses and the network key");
static_assert(sizeof kFlags / sizeof kFlags[0] == 32, "thirty-two flags");
static_assert(sizeof kNumbers / sizeof kNumbers[0] == 12, "twelve numbers");

// This option is a float and fits none of the tables, so options_set_defaults, read_values and
// write_values each handle it by name. The constant keeps the default and the fallback for a bad
// value the same.
constexpr float kGridSpacing = 1.4f;
constexpr colour_t kBackgroundColour = {0, 0, 0, 1};
constexpr colour_t kGridColour = {1, 1, 1, 1};

struct colouroption_t {
  const char* key;
  colour_t options_t::*member;
  colour_t value;
};

const colouroption_t kColours[] = {
    {"backgroundColour", &options_t::backgroundColour, kBackgroundColour},
    {"gridColour", &options_t::gridColour, kGridColour},
};

// The levels that a file may switch. More are read than are saved: a DEBUG section written by hand
// takes effect when the file is loaded, and is gone from the file after the next save.
const int kLogLevels[] = {LOG_LEVEL_INFO,  LOG_LEVEL_DEBUG,   LOG_LEVEL_ERROR,
                          LOG_LEVEL_TRACE, LOG_LEVEL_WARNING, LOG_LEVEL_VERBOSE};
// The levels that the log viewer lets the user switch are the ones saved.
const int kSavedLogLevels[] = {LOG_LEVEL_INFO, LOG_LEVEL_TRACE, LOG_LEVEL_VERBOSE};

strview_t key_of(const char* key) { return strview_make(key); }

// Frees the preset's texts but not its slot, which belongs to the vector.
void preset_free(optionspreset_t* preset) {
  string_free(&preset->name);
  string_free(&preset->photoPath);
  string_free(&preset->filenameExpression);
}

// Empties the list but keeps the vector's storage, which options_release frees after this.
void presets_clear(options_t* options) {
  for (uint64_t i = 0; i < options->presets.count; ++i) preset_free(&options->presets.data[i]);
  options->presets.count = 0;
}

// Adds a copy of the three texts, with the folder normalised. Names and contents are not checked
// for duplicates.
bool presets_append(options_t* options, strview_t name, strview_t photo_path, strview_t expression) {
  optionspreset_t preset;
  string_assign(&preset.name, name);
  dir_normalise(&preset.photoPath, photo_path);
  string_assign(&preset.filenameExpression, expression);
  // After a successful push the vector's element owns the texts, so they must not be freed here.
  // When the push fails they are still ours, and preset_free releases them.
  if (detail::vector_push(&options->presets, preset)) return true;
  preset_free(&preset);
  return false;
}

// An index of -1, which stands for no current preset, is invalid here too, so callers need no test
// of their own for it.
bool valid_index(const options_t* options, int32_t index) {
  return index >= 0 && (uint64_t)index < options->presets.count;
}

// A missing channel becomes 0, while one that is no number or lies outside 0 to 1 takes the
// fallback's channel. For the grid colour, {"red": 0.5, "green": 2} gives red 0.5, green 1 from
// the default, and blue and alpha 0.
void read_colour(const jsonnode_t* object, colour_t* colour, const colour_t& fallback) {
  float* parts[4] = {&colour->r, &colour->g, &colour->b, &colour->a};
  const float defaults[4] = {fallback.r, fallback.g, fallback.b, fallback.a};
  const char* names[4] = {"red", "green", "blue", "alpha"};
  for (int i = 0; i < 4; ++i) {
    const jsonnode_t* part = json_get_member(object, key_of(names[i]));
    if (!part) {
      *parts[i] = 0;
    } else {
      // -1 puts anything that is not a number outside the range, so the one test below handles
      // both cases.
      double value = part->type == JSON_NUMBER ? json_number_to_double(part) : -1;
      *parts[i] = value >= 0 && value <= 1 ? (float)value : defaults[i];
    }
  }
}

// The switches belong to the log and not to options_t, so loading a file changes logging for the
// whole program at once. Levels and categories that the file does not name keep their state.
void read_log_levels(const jsonnode_t* levels) {
  for (int level : kLogLevels) {
    const jsonnode_t* categories = json_get_object(levels, log_level_name(level));
    if (!categories) continue;
    for (int category = LOG_CAT_APP; category < LOG_CAT_MAX; ++category) {
      strview_t name = log_category_name(category);
      if (json_has_member(categories, name)) log_enable(level, category, json_get_bool(categories, name));
    }
  }
}

// Appends to the presets already there. The list must be empty before a load, as
// options_set_defaults leaves it, or the file's presets are added behind the old ones.
void read_presets(options_t* options, const jsonnode_t* array) {
  for (const jsonnode_t* item = json_child(array); item; item = json_next(item)) {
    if (item->type != JSON_OBJECT) continue;
    strview_t name, path, expression;
    json_get_string(&name, item, key_of("name"));
    json_get_string(&path, item, key_of("photoPath"));
    json_get_string(&expression, item, key_of("filenameExpression"));
    presets_append(options, name, path, expression);
  }
}

// Changes just the members that the file names; the others keep the value they had, normally the
// default. A value of the wrong kind does not stop the rest from being read.
void read_values(options_t* options, const jsonnode_t* root) {
  strview_t text;
  const textoption_t folders[] = {{"photoPath", &options_t::photoPath, nullptr, false},
                                  {"liveviewPath", &options_t::liveviewPath, nullptr, false}};
  for (const textoption_t& option : folders) {
    // Presence is tested apart from the value: a key given as "" clears the folder, while an
    // absent key leaves it alone.
    if (!json_has_member(root, key_of(option.key))) continue;
    json_get_string(&text, root, key_of(option.key));
    string_assign(&(options->*option.member), text);
  }
  for (const fileoption_t& option : kFiles) {
    if (!json_has_member(root, key_of(option.key))) continue;
    json_get_string(&text, root, key_of(option.key));
    filename_set(&(options->*option.member), text);
  }
  for (const textoption_t& option : kTexts) {
    if (!json_has_member(root, key_of(option.key))) continue;
    json_get_string(&text, root, key_of(option.key));
    string_assign(&(options->*option.member), text);
  }
  for (const bufferoption_t& option : kBuffers)
    if (json_has_member(root, key_of(option.key))) json_get_base64(root, key_of(option.key), &(options->*option.member));
  for (const flagoption_t& option : kFlags)
    if (json_has_member(root, key_of(option.key))) options->*option.member = json_get_bool(root, key_of(option.key));
  for (const numberoption_t& option : kNumbers) {
    const jsonnode_t* node = json_get_member(root, key_of(option.key));
    if (!node) continue;
    // The number stays in 64 bits until its range is checked. Cast first, 4294967297 would wrap to
    // 1 and pass as a sequence number.
    int64_t value = node->type == JSON_NUMBER ? json_number_to_int64(node) : 0;
    // A bad number is replaced by the default, not moved to the nearest limit: a networkPort of
    // 70000, or one written as text, becomes 54542.
    bool valid = node->type == JSON_NUMBER && value >= option.min && value <= option.max;
    options->*option.member = valid ? (int32_t)value : option.value;
  }
  if (const jsonnode_t* node = json_get_member(root, key_of("gridSpacing"))) {
    // NAN stands for a value that is no number and fails the isfinite test. The bound of 3.0e38
    // lies just below the largest float, so the cast cannot overflow: 1e300 gives the default 1.4.
    double value = node->type == JSON_NUMBER ? json_number_to_double(node) : NAN;
    options->gridSpacing = std::isfinite(value) && std::fabs(value) <= 3.0e38 ? (float)value : kGridSpacing;
  }
  // networkPhotoConsumer is looked at when networkTransferMode is absent, and a true there means
  // all transfers. write_values does not write that key, so after the next save the file holds the
  // mode by name instead.
  if (json_has_member(root, key_of("networkTransferMode"))) {
    json_get_string(&text, root, key_of("networkTransferMode"));
    options->networkTransferMode = weft_transfer_mode_parse(text);
  } else if (json_get_bool(root, key_of("networkPhotoConsumer"))) {
    options->networkTransferMode = WEFT_TRANSFER_All;
  }
  for (const colouroption_t& option : kColours)
    if (const jsonnode_t* object = json_get_object(root, key_of(option.key)))
      read_colour(object, &(options->*option.member), option.value);
  if (const jsonnode_t* levels = json_get_object(root, key_of("logLevels"))) read_log_levels(levels);
  if (const jsonnode_t* presets = json_get_array(root, key_of("presets"))) read_presets(options, presets);
}

// Alpha is written even when it is 1, because read_colour takes a missing channel as 0 and the
// colour would come back transparent.
void write_colour(jsonscope_t* parent, const char* key, const colour_t& colour) {
  jsonscope_t scope;
  json_write_begin_object(parent->writer, parent, &scope, key_of(key), true);
  json_write_float(&scope, key_of("red"), colour.r);
  json_write_float(&scope, key_of("green"), colour.g);
  json_write_float(&scope, key_of("blue"), colour.b);
  json_write_float(&scope, key_of("alpha"), colour.a);
  json_write_end(&scope);
}

// The keys must be the ones that read_values looks for. Values equal to their default are written
// as well, so a default changed in a table later does not reach a user whose file already names
// that option.
void write_values(const options_t* options, jsonscope_t* root) {
  json_write_string(root, key_of("photoPath"), options->photoPath);
  json_write_string(root, key_of("liveviewPath"), options->liveviewPath);
  for (const fileoption_t& option : kFiles) json_write_string(root, key_of(option.key), (options->*option.member).full);
  for (const textoption_t& option : kTexts) json_write_string(root, key_of(option.key), options->*option.member);
  for (const bufferoption_t& option : kBuffers) {
    const buffer_t& buffer = options->*option.member;
    // The view carries the buffer's length, since binary data may contain zero bytes and cannot be
    // measured as a C string.
    json_write_base64(root, key_of(option.key),
                      strview_make(static_cast<const char*>(buffer.data), buffer.length));
  }
  for (const flagoption_t& option : kFlags) json_write_bool(root, key_of(option.key), options->*option.member);
  for (const numberoption_t& option : kNumbers) json_write_int(root, key_of(option.key), options->*option.member);
  json_write_float(root, key_of("gridSpacing"), options->gridSpacing);
  json_write_string(root, key_of("networkTransferMode"), weft_transfer_mode_name(options->networkTransferMode));
  for (const colouroption_t& option : kColours) write_colour(root, option.key, options->*option.member);

  jsonscope_t levels;
  json_write_begin_object(root->writer, root, &levels, key_of("logLevels"), true);
  for (int level : kSavedLogLevels) {
    jsonscope_t categories;
    json_write_begin_object(root->writer, &levels, &categories, log_level_name(level), true);
    // The state comes from the log itself, as read_log_levels puts it there. Every category is
    // written, so the next load restores those switched off as well as those switched on.
    for (int category = LOG_CAT_APP; category < LOG_CAT_MAX; ++category)
      json_write_bool(&categories, log_category_name(category), log_enabled(level, category));
    json_write_end(&categories);
  }
  json_write_end(&levels);

  // Without presets the key is left out, and the next load keeps the empty list of the defaults.
  // Anything added to the root object must be written before this return.
  if (options->presets.count == 0) return;
  jsonscope_t presets;
  json_write_begin_array(root->writer, root, &presets, key_of("presets"), true);
  for (uint64_t i = 0; i < options->presets.count; ++i) {
    const optionspreset_t& preset = options->presets.data[i];
    jsonscope_t item;
    json_write_begin_object(root->writer, &presets, &item, strview_empty, true);
    json_write_string(&item, key_of("name"), preset.name);
    json_write_string(&item, key_of("photoPath"), preset.photoPath);
    json_write_string(&item, key_of("filenameExpression"), preset.filenameExpression);
    json_write_end(&item);
  }
  json_write_end(&presets);
}

// Appends a stretch of the options file's JSON, which parsed, as the log
// may show it: every control character escaped as in all outside text but
// for the line breaks and tabs between tokens, which keep the file's
// layout. A line break inside a string is escaped too, so no line of the
// log can begin with the file's own words. A stretch begins and ends
// between tokens.
void append_file_text(string_t* shown, strview_t text) {
  bool in_string = false;
  // Start of the text not yet appended. Ordinary characters are gathered from here and go out
  // escaped in one piece when a line break, a tab or the end is reached.
  uint64_t run = 0;
  for (uint64_t i = 0; i < text.length; ++i) {
    const char c = text.text[i];
    if (in_string) {
      // Steps over the character after a backslash, so that an escaped quote is not taken for the
      // end of the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '\n' || c == '\t') {
      // The stretch before the break goes out escaped, then the break itself as it is, and the
      // next stretch begins behind it.
      string_append_escaped(shown, strview_t{text.text + run, i - run});
      string_append_char(shown, c);
      run = i + 1;
    }
  }
  if (run < text.length) string_append_escaped(shown, strview_t{text.text + run, text.length - run});
}

// Copies `text` up to each network key value under `node` into `shown`,
// the value replaced: every member the parser reads by that name, however
// its name is spelt and however often it is given, wherever it stands.
// `at` is how far the text is copied.
void hide_network_key(const jsonnode_t* node, strview_t text, uint64_t* at, string_t* shown) {
  // Walks the children in the order of the file, which keeps the copied position moving forward
  // through the text.
  for (const jsonnode_t* child = json_child(node); child; child = json_next(child)) {
    uint64_t offset = 0, length = 0;
    // Members of other names are searched in turn, so a key inside nested objects or arrays is
    // found too. A value that is not a string is replaced as well; just an empty string is left as
    // it stands.
    if (!strview_equal(child->key, strview_make("networkKey"))) {
      hide_network_key(child, text, at, shown);
    } else if (!(child->type == JSON_STRING && child->value.string.length == 0) &&
               json_source_span(child, &offset, &length) && offset >= *at) {
      // In {"networkKey": "abc"} the value begins at offset 15 and is 5 long with its quotes. The
      // first 15 characters are copied, the replacement follows, and the position moves to 20, the
      // closing brace. The test that the offset is not behind the position keeps the unsigned
      // difference from wrapping.
      append_file_text(shown, strview_t{text.text + *at, offset - *at});
      string_append_cstr(shown, "\"(hidden)\"");
      *at = offset + length;
    }
  }
}

// The file's JSON as the log may show it: the network key's values hidden,
// its text escaped. What follows the JSON is not read, and not shown.
void show_without_network_key(string_t* shown, strview_t text, const jsonnode_t* root, const filename_t& file) {
  uint64_t at = 0, length = text.length;
  // The span comes as an offset and a length, and the sum turns the length into an end position: a
  // root of 40 bytes at offset 3 ends at 43. Without a span the whole text is shown.
  if (json_source_span(root, &at, &length)) length += at;
  const uint64_t end = length;
  hide_network_key(root, text, &at, shown);
  append_file_text(shown, strview_t{text.text + at, end - at});
  // Blanks after the JSON are no reason for a warning. They are skipped to see whether anything
  // else follows, though the count in the message starts at the end of the JSON and includes them.
  uint64_t rest = end;
  while (rest < text.length && (text.text[rest] == ' ' || text.text[rest] == '\t' || text.text[rest] == '\r' ||
                                text.text[rest] == '\n'))
    ++rest;
  if (rest < text.length)
    log_print(LOG_LEVEL_WARNING, LOG_CAT_APP, "Text after the options is not read: %llu bytes in %s",
              (unsigned long long)(text.length - end), file.full.text);
}

// A key the user wrote into the file by hand is taken in its stored form,
// which the next save writes in its place.
void store_network_key(options_t* options) {
  // A key already in its stored form must not be converted a second time, or it would no longer be
  // the same key.
  if (options->networkKey.length == 0 || weft_key_is_stored(options->networkKey)) return;
  // The result goes to a string of its own, because the input is the very text that it replaces.
  string_t stored;
  string_init(&stored);
  if (weft_key_store(options->networkKey, &stored))
    string_assign(&options->networkKey, stored);
  else
    log_text(LOG_LEVEL_ERROR, LOG_CAT_APP, "The network key in the options could not be stored");
  string_free(&stored);
}

}  // namespace

// Overwrites the whole struct without freeing anything, so options that are in use must go through
// options_release first.
void options_init(options_t* options) {
  *options = options_t{};
  detail::vector_init(&options->presets, 8, false);
  changecounter_init(&options->changes);
  // options_save refuses to write while this is false, as it is again after options_release, when
  // the texts are gone.
  options->live = true;
}

// Also resets options already in use: the presets and the state buffers are dropped. productLogo
// is not touched and keeps its value.
void options_set_defaults(options_t* options, strview_t data_folder) {
  QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  // When Qt knows no pictures folder, a "Pictures" folder under the documents folder takes its
  // place. The product's name is appended in both cases.
  if (!pictures.isEmpty()) {
    string_from_qstring_path(&options->photoPath, pictures);
  } else {
    dir_get_documents(&options->photoPath);
    dir_append(&options->photoPath, strview_make("Pictures"));
  }
  dir_append(&options->photoPath, strview_make(PRODUCT_NAME));
  // photoPath must be complete by now, since the liveview folder and the script file are both
  // placed inside it.
  string_assign(&options->liveviewPath, options->photoPath);
  dir_append(&options->liveviewPath, strview_make("Liveview"));
  filename_join(&options->scriptFile, options->photoPath, strview_make("script.tcl"));
  filename_join(&options->databaseFile, data_folder, strview_make("tethra3_db.json"));
  filename_join(&options->presetsFile, data_folder, strview_make("tethra3_presets.json"));

  for (const textoption_t& option : kTexts) {
    string_t& text = options->*option.member;
    // customEditor has a null default and is skipped, and productName is set just when it is
    // empty. A second call therefore keeps those two and puts the other texts back to their table
    // values.
    if (!option.value || (option.if_empty && text.length)) continue;
    string_assign(&text, strview_make(option.value));
  }
  for (const bufferoption_t& option : kBuffers) buffer_free(&(options->*option.member));
  options->networkTransferMode = WEFT_TRANSFER_None;
  for (const flagoption_t& option : kFlags) options->*option.member = option.value;
  for (const numberoption_t& option : kNumbers) options->*option.member = option.value;
  options->gridSpacing = kGridSpacing;
  for (const colouroption_t& option : kColours) options->*option.member = option.value;

  // presetIndex went back to -1 with the numbers above, so it does not point into the emptied
  // list.
  presets_clear(options);
  changecounter_touch(&options->changes);
}

// Returns true once a JSON object was read. On false the values are as they were before the call,
// so defaults set beforehand stay in force; keepFile may have changed.
bool options_load(options_t* options, const filename_t& file) {
  // A missing file leaves keepFile alone, so that a later save can create the file.
  if (!file_exists(file.full)) {
    log_text(LOG_LEVEL_WARNING, LOG_CAT_APP, "Unable to load options");
    return false;
  }
  filedata_t data;
  if (!file_load(&data, file.full)) {
    filedata_free(&data);
    log_text(LOG_LEVEL_WARNING, LOG_CAT_APP, "Unable to load options");
    // If the unreadable file could not be put aside, keepFile makes options_save refuse. Otherwise
    // the next save would write the present values over a file that the user may still want to
    // repair.
    options->keepFile = !keep_unreadable_file(file, "Options file");
    return false;
  }
  strview_t text = strview_make(static_cast<const char*>(data.buffer.data), data.buffer.length);
  // Parsed before it is shown: the key is hidden where the parser finds it,
  // and text that does not parse is not shown at all, since nothing tells
  // where a key in it would be.
  json_t document;
  json_init(&document);
  document.log_excerpt = false;
  bool parsed = json_parse(&document, text);
  string_t shown;
  string_init(&shown);
  if (parsed)
    show_without_network_key(&shown, text, json_root(&document), file);
  else
    string_assign_cstr(&shown, "(not shown: it is not JSON)");
  log_print(LOG_LEVEL_INFO, LOG_CAT_APP, "Options loaded from: %s\n%s", file.full.text, shown.text);
  string_free(&shown);
  // Freed after the log text is made, because the spans are offsets into this data.
  filedata_free(&data);
  // Text that parses but is no object, such as a bare array, gives no root and is treated like a
  // file that could not be read.
  const jsonnode_t* root = parsed ? json_root_object(&document) : nullptr;
  if (!parsed) log_text(LOG_LEVEL_WARNING, LOG_CAT_APP, "Unable to load options");
  if (!root) {
    json_free(&document);
    options->keepFile = !keep_unreadable_file(file, "Options file");
    return false;
  }
  read_values(options, root);
  store_network_key(options);
  json_free(&document);
  // Needs the folder, the expression, the index and the presets, so it runs after all of them are
  // read.
  options_find_current_preset(options);
  changecounter_touch(&options->changes);
  return true;
}

// Refuses for released options, an empty file name, and a file that keepFile protects.
bool options_save(options_t* options, const filename_t& file) {
  if (!options->live || file.full.length == 0) return false;
  if (options->keepFile) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_APP, "Options not saved: %s is kept as it was", file.full.text);
    return false;
  }
  // The user may have edited the folder or the expression since the preset was chosen. This keeps
  // the file from naming a preset that no longer fits.
  options_find_current_preset(options);
  if (!dir_exists(file.directory)) dir_create(file.directory);
  jsonwriter_t writer;
  json_writer_init(&writer);
  bool saved = false;
  if (json_writer_open_file(&writer, file.full)) {
    jsonscope_t root;
    json_write_begin_object(&writer, nullptr, &root, strview_empty, true);
    write_values(options, &root);
    json_write_end(&root);
    changecounter_touch(&options->changes);
    // The result is that of the close and not of the opening: a file that was opened but could not
    // be finished counts as not saved.
    saved = json_writer_close(&writer);
  }
  json_writer_free(&writer);
  // It holds the network key: only its owner may read it.
  if (saved && options->networkKey.length && ::chmod(file.full.text, 0600) != 0)
    log_print(LOG_LEVEL_WARNING, LOG_CAT_APP, "Options file could not be made private: %s", file.full.text);
  if (saved)
    log_print(LOG_LEVEL_INFO, LOG_CAT_APP, "Options saved to: %s", file.full.text);
  else
    log_text(LOG_LEVEL_ERROR, LOG_CAT_APP, "Failed to save options");
  return saved;
}

void options_release(options_t* options) {
  string_free(&options->photoPath);
  string_free(&options->liveviewPath);
  for (const fileoption_t& option : kFiles) filename_free(&(options->*option.member));
  for (const textoption_t& option : kTexts) string_free(&(options->*option.member));
  for (const bufferoption_t& option : kBuffers) buffer_free(&(options->*option.member));
  // The presets' texts must be freed before the vector, whose storage holds the only pointers to
  // them.
  presets_clear(options);
  vector_free(&options->presets);
  options->live = false;
}

// Makes presetIndex agree with the folder and the expression now in use. A current preset that
// still matches is kept, otherwise the first match is taken, and without a match the index is -1.
void options_find_current_preset(options_t* options) {
  if (!valid_index(options, options->presetIndex)) options->presetIndex = -1;
  // Having no preset is left as it is, even if one would match; a search starts just from a preset
  // that stopped matching.
  if (options->presetIndex == -1) return;
  auto matches = [options](const optionspreset_t& preset) {
    return strview_equal(preset.photoPath, options->photoPath) &&
           strview_equal(preset.filenameExpression, options->filenameExpression);
  };
  // Tested before the search, so that of two equal presets the chosen one stays: with equal
  // presets at 0 and 2 and the index at 2, the loop alone would move it to 0.
  if (matches(options->presets.data[options->presetIndex])) return;
  options->presetIndex = -1;
  for (uint64_t i = 0; i < options->presets.count; ++i) {
    if (matches(options->presets.data[i])) {
      options->presetIndex = (int32_t)i;
      return;
    }
  }
}

namespace {

// One table of the shared options keeps both directions of the copy alike.
template <typename Copy>
void weft_option_pairs(options_t* o, weftoptions_t* w, Copy copy) {
  // The copy object decides the direction, and the option comes first and the weft member second
  // in each pair. An option shared with weft is added here once and then travels both ways.
  copy.text(&o->photoPath, &w->photo_path);
  copy.text(&o->liveviewPath, &w->liveview_path);
  copy.text(&o->filenameExpression, &w->filename_expression);
  copy.text(&o->filenameValidation, &w->filename_validation);
  copy.text(&o->applicationName, &w->node_name);
  copy.text(&o->uniqueTag, &w->unique_tag);
  copy.text(&o->barcode, &w->barcode);
  copy.text(&o->defaultStorage, &w->default_storage);
  copy.text(&o->defaultFocusMode, &w->default_focus_mode);
  copy.text(&o->networkKey, &w->network_key);
  copy.value(&o->networkMaster, &w->is_master);
  copy.value(&o->networkLiveviewConsumer, &w->is_liveview_consumer);
  copy.value(&o->generateFilename, &w->generate_filename);
  copy.value(&o->autoConnect, &w->auto_connect);
  copy.value(&o->autoSynchroniseTime, &w->auto_synchronise_time);
  copy.value(&o->scanSequenceNum, &w->scan_sequence_num);
  copy.value(&o->scanBatchNum, &w->scan_batch_num);
  copy.value(&o->liveviewDataLimit, &w->liveview_data_limit);
  copy.value(&o->networkMaxTransfers, &w->max_transfers);
  // The two sides have different types, so the mode passes through a local number. Towards weft, a
  // number outside the known modes becomes WEFT_TRANSFER_None. From weft, the option takes the
  // mode, and a mode in range is written back unchanged.
  int32_t mode = w->transfer_mode;
  copy.value(&o->networkTransferMode, &mode);
  w->transfer_mode = mode >= 0 && mode < WEFT_TRANSFER_MODE_COUNT ? (wefttransfer_mode_t)mode : WEFT_TRANSFER_None;
}

struct ToWeft {
  void text(string_t* option, string_t* weft) const { string_assign(weft, *option); }
  template <typename T>
  void value(T* option, T* weft) const { *weft = *option; }
};

struct FromWeft {
  void text(string_t* option, string_t* weft) const { string_assign(option, *weft); }
  template <typename T>
  void value(T* option, T* weft) const { *option = *weft; }
};

}  // namespace

// Sends the shared options to weft. The values must all be copied before weft_apply_options is
// called, or weft would apply a mixture of old and new ones.
void options_publish_weftoptions(options_t* options) {
  options_find_current_preset(options);
  weft_option_pairs(options, weft_options(), ToWeft{});
  weft_apply_options();
  changecounter_touch(&options->changes);
}

// Takes over options that weft reports, as Logic::weftOptionsUpdated does. It does not call
// weft_apply_options, so an update from weft is not sent straight back to it.
void options_from_weftoptions(options_t* options, const weftoptions_t& weft) {
  // The cast is needed because the shared table takes plain pointers for both directions; FromWeft
  // itself just reads through them.
  weft_option_pairs(options, const_cast<weftoptions_t*>(&weft), FromWeft{});
  changecounter_touch(&options->changes);
}

void options_activate_preset(options_t* options, int32_t index) {
  if (!valid_index(options, index)) return;
  const optionspreset_t& preset = options->presets.data[index];
  dir_normalise(&options->photoPath, preset.photoPath);
  string_assign(&options->filenameExpression, preset.filenameExpression);
  // Set before publishing, which checks the current preset again: this index matches the texts
  // just copied and is kept, even if an earlier preset has the same ones.
  options->presetIndex = index;
  options_publish_weftoptions(options);
  changecounter_touch(&options->changes);
}

// Makes a preset of the folder and the expression now in use and selects it. The new one is last,
// so the third preset gets index 2; if it could not be added, no preset is current.
void options_add_preset(options_t* options, strview_t name) {
  bool added = presets_append(options, name, options->photoPath, options->filenameExpression);
  options->presetIndex = added ? (int32_t)options->presets.count - 1 : -1;
  changecounter_touch(&options->changes);
}

// Leaves presetIndex alone, because presets are matched by folder and expression and not by name.
void options_rename_preset(options_t* options, int32_t index, strview_t name) {
  if (!valid_index(options, index)) return;
  string_assign(&options->presets.data[index].name, name);
  changecounter_touch(&options->changes);
}

void options_delete_preset(options_t* options, int32_t index) {
  if (!valid_index(options, index)) return;
  // The texts are freed while the slot still holds this preset; after the erase the index stands
  // for another preset or for none.
  preset_free(&options->presets.data[index]);
  detail::vector_erase_at(&options->presets, (uint64_t)index);
  if (!valid_index(options, options->presetIndex)) options->presetIndex = -1;
  changecounter_touch(&options->changes);
}

}  // namespace tethra
}  // namespace vekt
