/*
 * Writes JSON files to a temporary folder, loads them into the layer and compares the resulting
 * cameras, nodes, counts and log lines. The round trip loads a mixed file, saves what the layer
 * then holds, restarts it and loads the saved file, so loader and writer are tested against each
 * other. Other tests match a remembered camera with a reported one, fix which loads and saves fail
 * and what they leave behind, and check the form a node address must have. The log is shared
 * through the fixture, so it is cleared before a step whose messages are checked.
 */
#include <filesystem>
#include <fstream>
#include <sstream>

#include "vekt/core/file.h"
#include "vekt/weft/weftaction.h"
#include "vekt/weft/weftdatabase.h"
#include "vekt/weft/weftnames.h"
#include "weft_fixture.h"

using namespace weft_test;

namespace {

// Binary mode keeps the byte order mark and line ends as they are on disk, since one test compares
// the whole text exactly. A file that cannot be opened reads as an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream closes at the end of the statement, so the text is written out before the
// next call opens the file. Existing content is replaced.
void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Expected fields of one camera after a load. The key joins make, model and serial number with
// bars, in the form the loader leaves them.
struct CameraRow {
  const char* key;
  const char* serial;
  const char* name;
  const char* make;
  const char* model;
};

// Of seven camera entries four load: the bare string, the make of blanks and the entry without a
// serial number are skipped. Of six node entries two load: "local", the part 256, the trailing
// blank and the missing address are refused. The first three bytes are a UTF-8 byte order mark,
// which the loader has to pass over.
const char kMixed[] =
    "\xEF\xBB\xBF{\"cameras\": ["
    "{\"serial_number\": \" 000123 \", \"name\": \" Left \", \"make\": \"Canon\", \"model\": \"EOS R5\"},"
    "{\"serial_number\": \"0000\", \"make\": \"Nikon\", \"model\": \"Z6\"},"
    "{\"serial_number\": \"77\", \"manufacturer\": \"Sony\", \"model\": \"A7\", \"name\": 5},"
    "\"not an object\","
    "{\"serial_number\": \"5\", \"make\": \"   \", \"model\": \"X\"},"
    "{\"serial_number\": \"6\", \"make\": \"Canon\", \"model\": \"R6\", \"name\": \"Tab\\there\\u0001\"},"
    "{\"make\": \"Canon\", \"model\": \"R7\"}"
    "],"
    " \"nodes\": ["
    "{\"address\": \"10.0.0.2\", \"endpoint\": \"tcp://10.0.0.2:5555\", \"is_manual\": true},"
    "{\"address\": \"10.0.0.3\", \"endpoint\": \"tcp://10.0.0.3:5555\", \"is_manual\": \"true\"},"
    "{\"address\": \"local\", \"endpoint\": \"tcp://1.2.3.4:1\", \"is_manual\": true},"
    "{\"address\": \"10.0.0.256\"},"
    "{\"address\": \"10.0.0.4 \"},"
    "{\"endpoint\": \"tcp://10.0.0.5:5555\"}"
    "]}";

// The good entries in file order. " 000123 " loses its blanks and leading zeros and becomes 123,
// while "0000" keeps one zero. Canon becomes Canon Inc., "manufacturer" serves where "make" is
// missing, and a name that is missing or no string falls back to the model.
const CameraRow kMixedCameras[] = {
    {"Canon Inc.|EOS R5|123", "123", "Left", "Canon Inc.", "EOS R5"},
    {"Nikon|Z6|0", "0", "Z6", "Nikon", "Z6"},
    {"Sony|A7|77", "77", "A7", "Sony", "A7"},
    {"Canon Inc.|R6|6", "6", "Tab\there\x01", "Canon Inc.", "R6"},
};

void expectCameras(const CameraRow* rows, size_t count) {
  // A wrong count leaves the helper here, before the loop could ask for a camera past the end of
  // the list.
  ASSERT_EQ(weft_camera_count(), (int64_t)count);
  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(rows[i].key);
    const weftcamera_t* c = weft_camera_at((int64_t)i);
    EXPECT_EQ(text_of(c->header.name), rows[i].key);
    EXPECT_EQ(text_of(c->serial_number), rows[i].serial);
    EXPECT_EQ(text_of(c->name), rows[i].name);
    EXPECT_EQ(text_of(c->make), rows[i].make);
    EXPECT_EQ(text_of(c->model), rows[i].model);
    // A camera known from the file alone is Absent and has no node.
    EXPECT_EQ(c->status, WEFT_CAMERA_Absent);
    EXPECT_EQ(c->node, nullptr);
  }
}

}  // namespace

TEST_F(WeftTest, DatabaseLoadSaveLoadKeepsEveryGoodEntry) {
  std::string path = tempFolder() + "/tethra3_db.json";
  writeFile(path, kMixed);
  weftdatabase_counts_t counts;
  log.clear();
  ASSERT_TRUE(weft_database_load(strview_make(path.c_str()), &counts));
  EXPECT_EQ(counts.cameras_loaded, 4);
  EXPECT_EQ(counts.cameras_skipped, 3);
  EXPECT_EQ(counts.nodes_loaded, 2);
  EXPECT_EQ(counts.nodes_skipped, 4);
  EXPECT_TRUE(log.contains("Camera database loaded from: " + path));
  EXPECT_FALSE(log.contains("Unable to load camera database")) << "a bad last entry hides nothing";
  EXPECT_TRUE(log.contains("Camera database: 4 cameras and 2 nodes loaded, 3 cameras and 4 nodes skipped"));
  EXPECT_TRUE(log.contains("node entry 2 skipped, not an IPv4 address: local"));
  expectCameras(kMixedCameras, 4);

  // The local node was there before the load; the two accepted entries follow it in file order.
  ASSERT_EQ(weft_node_count(), 3);
  weftnode_t* manual = weft_node_at(1);
  weftnode_t* found = weft_node_at(2);
  EXPECT_EQ(text_of(manual->header.name), "10.0.0.2");
  EXPECT_EQ(text_of(manual->endpoint), "tcp://10.0.0.2:5555");
  EXPECT_TRUE(manual->is_manual);
  EXPECT_FALSE(found->is_manual) << "the text \"true\" is not the literal";
  EXPECT_EQ(manual->state, WEFT_NODE_Disconnected);
  EXPECT_TRUE(manual->has_connection);
  EXPECT_EQ(text_of(weft_local_node()->endpoint), "local") << "an entry named like the local node is not it";

  // Kept: manual or Ready once, with a connection, not Removed.
  weftnode_t* answered = readyNode("10.0.0.7");
  // Made manual before it is removed, so that being Removed is what keeps it out of the file.
  weftnode_t* removed = readyNode("10.0.0.8");
  weft_node_set_manual(removed);
  weft_node_set_removed(removed);
  (void)answered;

  log.clear();
  ASSERT_TRUE(weft_database_save(strview_make(path.c_str())));
  EXPECT_TRUE(log.contains("Camera database saved to: " + path));
  std::string text = readFile(path);
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(text.rfind("\xEF\xBB\xBF{", 0), 0u);
  EXPECT_NE(text.find("\"name\": \"Tab\\there\\u0001\""), std::string::npos) << "control characters are escaped";
  EXPECT_EQ(text.find("10.0.0.3"), std::string::npos) << "never Ready, not manual";
  EXPECT_EQ(text.find("10.0.0.8"), std::string::npos) << "Removed";

  restart();
  ASSERT_TRUE(weft_database_load(strview_make(path.c_str()), &counts));
  // Nothing skipped means the writer put out no entry that the loader refuses, the escaped control
  // characters included.
  EXPECT_EQ(counts.cameras_skipped + counts.nodes_skipped, 0);
  expectCameras(kMixedCameras, 4);
  ASSERT_EQ(weft_node_count(), 3);
  EXPECT_EQ(text_of(weft_node_at(1)->header.name), "10.0.0.2");
  EXPECT_TRUE(weft_node_at(1)->is_manual);
  EXPECT_EQ(text_of(weft_node_at(2)->header.name), "10.0.0.7");
  EXPECT_FALSE(weft_node_at(2)->is_manual);
}

TEST_F(WeftTest, RememberedCameraKeepsItsNameAndWritesItToTheCamera) {
  std::string path = tempFolder() + "/db.json";
  writeFile(path, "{\"cameras\": [{\"serial_number\": \"0042\", \"name\": \"Studio 1\", \"make\": \"Canon\", "
                  "\"model\": \"EOS R5\"}]}");
  ASSERT_TRUE(weft_database_load(strview_make(path.c_str()), nullptr));
  // Kept to show below that the reported camera takes over this same record instead of adding a
  // second one.
  weftcamera_t* remembered = weft_camera_at(0);
  // The camera layer reports the maker as "Canon Inc." and the serial
  // number without its zeros.
  camera_t e = entry(3, 0, "Canon Inc.", "EOS R5", "42", "EOS R5");
  sendCameras({e});
  weft_update();
  ASSERT_EQ(weft_camera_count(), 1);
  EXPECT_EQ(weft_camera_at(0), remembered);
  EXPECT_EQ(remembered->status, WEFT_CAMERA_Ready);
  EXPECT_EQ(text_of(remembered->name), "Studio 1");
  // The camera reports its model as its name, which differs from the remembered "Studio 1", so
  // exactly one request goes out to rename it.
  EXPECT_EQ(processor.texts(), std::vector<std::string>{"SetName key=3 name=Studio 1 serial=42"});
}

TEST_F(WeftTest, DatabaseFilesThatCannotBeRead) {
  std::string dir = tempFolder();
  struct Case {
    const char* what;
    const char* text;  // null: no file
    const char* line;
  };
  const Case cases[] = {
      {"missing", nullptr, "File does not exist"},
      {"empty", "", "File is zero sized"},
      {"malformed", "{\"cameras\": [", "JSON parse failed"},
      {"an array at the top", "[{\"serial_number\": \"1\", \"make\": \"M\", \"model\": \"X\"}]",
       "Unable to load camera database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir + "/" + c.what + ".json";
    // A null text leaves the file missing, while an empty one creates a file of zero bytes; the
    // two must log different lines.
    if (c.text) writeFile(path, c.text);
    log.clear();
    EXPECT_FALSE(weft_database_load(strview_make(path.c_str()), nullptr));
    EXPECT_TRUE(log.contains(c.line));
    EXPECT_TRUE(log.contains("Unable to load camera database"));
    // A failed load adds nothing: no camera, and the local node as the single node.
    EXPECT_EQ(weft_camera_count(), 0);
    EXPECT_EQ(weft_node_count(), 1);
  }
  // Members of the wrong type are ignored.
  std::string path = dir + "/types.json";
  // The top level is an object, so the load succeeds, but a member that is no array has no entries
  // to count, either as loaded or as skipped.
  writeFile(path, "{\"cameras\": {\"serial_number\": \"1\"}, \"nodes\": \"10.0.0.2\"}");
  weftdatabase_counts_t counts;
  EXPECT_TRUE(weft_database_load(strview_make(path.c_str()), &counts));
  EXPECT_EQ(counts.cameras_loaded + counts.cameras_skipped + counts.nodes_loaded + counts.nodes_skipped, 0);
}

TEST_F(WeftTest, DatabaseSavedInTheWritersIndentedForm) {
  // The folders in this path do not exist yet, so the save has to create them.
  std::string path = tempFolder() + "/new/folder/db.json";
  weftcamera_t* c = camera("M|X|1");
  // The writer takes these values from the fields, not from the key, so they are set by hand. The
  // name stays unset and is written as an empty string.
  string_assign_cstr(&c->serial_number, "1");
  string_assign_cstr(&c->make, "M");
  string_assign_cstr(&c->model, "X");
  ASSERT_TRUE(weft_database_save(strview_make(path.c_str())));
  // Pins the exact bytes: the mark, two blanks per level, the order of the members, an empty array
  // closed on its own line and no line end after the last brace.
  EXPECT_EQ(readFile(path),
            "\xEF\xBB\xBF{\n"
            "  \"cameras\": [\n"
            "    {\n"
            "      \"serial_number\": \"1\",\n"
            "      \"name\": \"\",\n"
            "      \"make\": \"M\",\n"
            "      \"model\": \"X\"\n"
            "    }\n"
            "  ],\n"
            "  \"nodes\": [\n"
            "  ]\n"
            "}");
}

TEST_F(WeftTest, DatabaseSaveKeepsTheOldFileWhenThereIsNothingToKeep) {
  std::string path = tempFolder() + "/db.json";
  writeFile(path, "old");
  // The local node alone does not count as something to save.
  EXPECT_FALSE(weft_database_save(strview_make(path.c_str())));
  EXPECT_EQ(readFile(path), "old");
  readyNode("10.0.0.9");  // discovered, answered, but not manual: kept
  EXPECT_FALSE(weft_database_save(strview_empty));
  ASSERT_TRUE(weft_database_save(strview_make(path.c_str()))) << "nodes are saved without cameras";
  EXPECT_NE(readFile(path).find("\"address\": \"10.0.0.9\""), std::string::npos);

  // A write that fails is no success, and the file stays as it was.
  std::string before = readFile(path);
  // With this camera added, a successful save would produce a different text, so the comparison
  // with the earlier content can tell whether the file was touched.
  camera("M|X|1");
  log.clear();
  file_fail_next_write(2);
  EXPECT_FALSE(weft_database_save(strview_make(path.c_str())));
  file_fail_next_write(0);
  EXPECT_TRUE(log.contains("Failed to save camera database"));
  EXPECT_FALSE(log.contains("Camera database saved to"));
  EXPECT_EQ(readFile(path), before);
}

TEST_F(WeftTest, NodeAddressesAreIPv4Texts) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Four decimal parts from 0 to 255 and nothing else. A leading zero as in 010, a blank at either
  // end, a port, a scheme or a fifth part makes the text no address.
  const Case cases[] = {{"10.0.0.2", true},        {"255.255.255.255", true}, {"0.0.0.0", true},
                        {"10.0.0", false},         {"10.0.0.256", false},     {"10.0.0.2 ", false},
                        {" 10.0.0.2", false},      {"010.0.0.2", false},      {"local", false},
                        {"::1", false},            {"", false},               {"10.0.0.2:5555", false},
                        {"1.2.3.4.5", false},      {"tcp://10.0.0.2", false}};
  for (const Case& c : cases) EXPECT_EQ(weft_address_is_ipv4(strview_make(c.text)), c.ok) << c.text;
}
