/*
 * Carries camera and node records between the weft layer and a JSON file. A load parses the whole
 * file, then hands each array element to a loader that checks it, cleans it and fills the record
 * found or created under its key; the tallies are kept locally and logged at the end. A save goes
 * the other way, writing the camera records and the nodes that pass one shared filter under the
 * same member names. Nothing is kept here between calls: the lasting state is the weft layer's
 * camera and node lists.
 */
#include "vekt/weft/weftdatabase.h"

#include <initializer_list>

#include "vekt/core/file.h"
#include "vekt/core/json.h"
#include "vekt/core/jsonwriter.h"
#include "vekt/core/log.h"
#include "vekt/core/path.h"
#include "vekt/core/string.h"
#include "vekt/core/stringid.h"
#include "vekt/weft/weft.h"
#include "vekt/weft/weftnames.h"

namespace vekt {

namespace {

const strview_t kCameras{"cameras", 7};
const strview_t kNodes{"nodes", 5};
const strview_t kSerial{"serial_number", 13};
const strview_t kName{"name", 4};
const strview_t kMake{"make", 4};
const strview_t kManufacturer{"manufacturer", 12};
const strview_t kModel{"model", 5};
const strview_t kAddress{"address", 7};
const strview_t kEndpoint{"endpoint", 8};
const strview_t kManual{"is_manual", 9};
const strview_t kCanon{"Canon", 5};

// The four texts of a camera entry, owned while they are cleaned.
struct camera_entry_t {
  string_t serial, name, make, model;
  // Init and free are paired through the object's lifetime, so the early returns in load_camera
  // release all four strings.
  camera_entry_t() {
    for (string_t* s : {&serial, &name, &make, &model}) string_init(s);
  }
  ~camera_entry_t() {
    for (string_t* s : {&serial, &name, &make, &model}) string_free(s);
  }
  // The name is left out on purpose of the test: the camera's key is built from make, model and
  // serial number, and a record can do without a name.
  bool complete() const { return serial.length && make.length && model.length; }
};

// One "cameras" element into its record; false when it is skipped (logged).
bool load_camera(const jsonnode_t* element, int32_t position) {
  if (!element || element->type != JSON_OBJECT) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_APP, "Camera database: camera entry %d skipped, not an object", position);
    return false;
  }
  strview_t serial, name, make, model;
  json_get_string(&serial, element, kSerial);
  json_get_string(&name, element, kName);
  json_get_string(&make, element, kMake);
  json_get_string(&model, element, kModel);
  // An entry with "manufacturer" in place of "make" still loads; a save writes only "make", so the
  // file changes to that form.
  if (make.length == 0) json_get_string(&make, element, kManufacturer);
  if (name.length == 0) name = model;

  // The texts are copied before cleaning because trimming edits them in place, while the views
  // above belong to the parsed document.
  camera_entry_t e;
  string_assign(&e.serial, serial);
  string_assign(&e.name, name);
  string_assign(&e.make, make);
  string_assign(&e.model, model);
  string_trim(&e.name, char_is_space);
  string_trim(&e.make, char_is_space);
  string_trim(&e.model, char_is_space);
  // Cleaning comes before the emptiness test and the lookup. An entry with make " Canon " and
  // serial "00123" is looked up as "Canon Inc." and "123"; with the raw texts it would get a
  // record apart from the one the camera layer's own values lead to.
  string_strip_leading_zeros(&e.serial);
  // The camera layer reports the maker as the camera names itself.
  if (strview_equal(e.make, kCanon)) string_assign_cstr(&e.make, "Canon Inc.");
  if (!e.complete()) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_APP,
              "Camera database: camera entry %d skipped, its serial number, make or model is empty", position);
    return false;
  }

  // The fields assigned below are the same cleaned texts the key was made from, so key and
  // contents agree. A record that already exists has its name overwritten by the file's.
  weftcamera_t* camera = weft_camera_find_or_create_by_identity(e.make, e.model, e.serial);
  if (!camera) return false;
  string_assign(&camera->serial_number, e.serial);
  string_assign(&camera->name, e.name);
  string_assign(&camera->make, e.make);
  string_assign(&camera->model, e.model);
  return true;
}

// One "nodes" element into its record; false when it is skipped (logged).
bool load_node(const jsonnode_t* element, int32_t position) {
  if (!element || element->type != JSON_OBJECT) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_APP, "Camera database: node entry %d skipped, not an object", position);
    return false;
  }
  strview_t address, endpoint;
  json_get_string(&address, element, kAddress);
  json_get_string(&endpoint, element, kEndpoint);
  // Node keys are the addresses the node network reaches them at; anything
  // else could take the name of the local or the API node.
  if (!weft_address_is_ipv4(address)) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_APP, "Camera database: node entry %d skipped, not an IPv4 address: %.*s",
              position, (int)address.length, address.text);
    return false;
  }
  stringid_t id;
  // The id is needed only for the lookup, so this function's hold on it is released straight
  // after, before the null test, and both outcomes release it.
  stringid_create(&id, address);
  weftnode_t* node = weft_node_find_or_create(id);
  stringid_release(&id);
  if (!node) return false;
  string_assign(&node->endpoint, endpoint);
  node->is_manual = json_get_bool(element, kManual);
  return true;
}

// Every element of the first member named `key` when it is an array.
template <typename Load>
void load_array(const jsonnode_t* root, strview_t key, Load load, int32_t* loaded, int32_t* skipped) {
  int32_t position = 0;
  // The position starts at 0 and also advances past skipped elements, so "entry 2" in the log is
  // the third element of the array. The loader's result picks which of the two counters goes up.
  for (const jsonnode_t* e = json_child(json_get_array(root, key)); e; e = json_next(e), ++position)
    ++*(load(e, position) ? loaded : skipped);
}

// Used both for the count that decides whether to save and for the loop that writes, so the two
// agree on which nodes matter. A node found by itself must have been ready at least once; one
// added by hand is kept even if it never was.
bool node_worth_keeping(const weftnode_t* node) {
  return node->has_connection && node->state != WEFT_NODE_Removed && (node->is_manual || node->ready_count > 0);
}

}  // namespace

bool weft_database_load(strview_t path, weftdatabase_counts_t* counts) {
  weftdatabase_counts_t c;
  filedata_t data{};
  json_t doc;
  json_init(&doc);
  const jsonnode_t* root = nullptr;
  // Parsing is tried only once the file has been read. The root stays null when either step fails
  // or the top level is not an object, and that null is the single failure signal below.
  if (file_load(&data, path) &&
      json_parse(&doc, strview_make(static_cast<const char*>(data.buffer.data), data.buffer.length)))
    root = json_root_object(&doc);
  if (root) {
    load_array(root, kCameras, load_camera, &c.cameras_loaded, &c.cameras_skipped);
    load_array(root, kNodes, load_node, &c.nodes_loaded, &c.nodes_skipped);
  }
  // The document is freed only after both arrays are loaded, since the elements and the texts read
  // from them live in it, and the file's bytes go after the document parsed from them.
  json_free(&doc);
  filedata_free(&data);
  // The counts replace the caller's values rather than add to them, and are written on failure
  // too, as four zeros.
  if (counts) *counts = c;
  if (!root) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_APP, "Unable to load camera database");
    return false;
  }
  log_print(LOG_LEVEL_INFO, LOG_CAT_APP, "Camera database loaded from: %.*s", (int)path.length, path.text);
  bool skipped = c.cameras_skipped || c.nodes_skipped;
  log_print(skipped ? LOG_LEVEL_WARNING : LOG_LEVEL_INFO, LOG_CAT_APP,
            "Camera database: %d cameras and %d nodes loaded, %d cameras and %d nodes skipped", c.cameras_loaded,
            c.nodes_loaded, c.cameras_skipped, c.nodes_skipped);
  return true;
}

bool weft_database_save(strview_t path) {
  int64_t cameras = weft_camera_count();
  int64_t nodes = 0;
  for (int64_t i = 0; i < weft_node_count(); ++i) nodes += node_worth_keeping(weft_node_at(i));
  // With nothing to keep, the file of an earlier run stays as it is.
  if (path.length == 0 || (cameras == 0 && nodes == 0)) return false;

  // The path is split only to learn its folder, which has to exist before the writer opens the
  // file; a bare file name has no folder to create.
  filename_t file;
  filename_init(&file);
  filename_set(&file, path);
  if (file.directory.length && !dir_exists(file.directory)) dir_create(file.directory);
  filename_free(&file);

  jsonwriter_t writer;
  json_writer_init(&writer);
  if (!json_writer_open_file(&writer, path)) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_APP, "Failed to save camera database");
    json_writer_free(&writer);
    return false;
  }
  jsonscope_t root, list;
  // Scopes nest and must be closed from the inside out: each entry, then its list, then the root.
  // The one list scope serves both arrays, so the cameras have to be ended before the nodes begin.
  json_write_begin_object(&writer, nullptr, &root, strview_empty, true);
  json_write_begin_array(&writer, &root, &list, kCameras, true);
  for (int64_t i = 0; i < cameras; ++i) {
    const weftcamera_t* camera = weft_camera_at(i);
    jsonscope_t entry;
    json_write_begin_object(&writer, &list, &entry, strview_empty, true);
    json_write_string(&entry, kSerial, camera->serial_number);
    json_write_string(&entry, kName, camera->name);
    json_write_string(&entry, kMake, camera->make);
    json_write_string(&entry, kModel, camera->model);
    json_write_end(&entry);
  }
  json_write_end(&list);
  json_write_begin_array(&writer, &root, &list, kNodes, true);
  for (int64_t i = 0; i < weft_node_count(); ++i) {
    const weftnode_t* node = weft_node_at(i);
    if (!node_worth_keeping(node)) continue;
    jsonscope_t entry;
    json_write_begin_object(&writer, &list, &entry, strview_empty, true);
    // The node's name is its address, the same text load_node makes the lookup id from, so a saved
    // node comes back under the same key.
    json_write_string(&entry, kAddress, node->header.name);
    json_write_string(&entry, kEndpoint, node->endpoint);
    json_write_bool(&entry, kManual, node->is_manual);
    json_write_end(&entry);
  }
  json_write_end(&list);
  json_write_end(&root);
  // Success is known only when the file is closed, so the result is taken here, before the writer
  // is freed, and decides what is logged and returned.
  bool saved = json_writer_close(&writer);
  json_writer_free(&writer);
  if (!saved) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_APP, "Failed to save camera database");
    return false;
  }
  log_print(LOG_LEVEL_INFO, LOG_CAT_APP, "Camera database saved to: %.*s", (int)path.length, path.text);
  return true;
}

}  // namespace vekt
