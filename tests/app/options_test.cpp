/*
 * Exercises the options record: its defaults, the JSON file it is loaded from and saved to, its
 * presets, its change counter and the copy to and from the weft layer. Most tests share a fixture
 * with a fresh record over its defaults, a file name in a temporary home and a captured log. They
 * write JSON to that file, load it, and then look at the record, the saved file or the log text. A
 * small reader turns JSON into a map, so that two files can be compared key by key whatever the
 * order of their members.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <string>

#include "app_fixture.h"
#include "support/logcapture.h"
#include "tethra/logic/optionmodes.h"
#include "tethra/logic/options.h"
#include "vekt/core/json.h"
#include "vekt/core/log.h"
#include "vekt/core/stringid.h"
#include "vekt/weft/weft.h"
#include "vekt/weft/weftkey.h"

using namespace vekt;
using namespace vekt::tethra;
using app_test::read_file;
using app_test::write_file;

namespace {

// An options record over its defaults, with the log captured and the file
// in a temporary home.
class OptionsTest : public ::testing::Test {
 protected:
  // The log is opened and given its sink before the record is touched, so that messages from the
  // options code land in `log`. No options file has been written at this point: a test that loads
  // straight away meets the case of the missing file.
  void SetUp() override {
    ASSERT_TRUE(log_open());
    log_set_sink(vekt_test::LogCapture::sink, &log);
    folder = home.path() + "/data";
    filename_init(&file);
    filename_join(&file, strview_make(folder.c_str()), strview_make("tethra3_options.json"));
    options_init(&options);
    options_set_defaults(&options, strview_make(folder.c_str()));
  }
  // The sink is detached before the log closes, while the capture it points to is still alive. The
  // release here runs after every test of the fixture, so a test that releases the record itself
  // has to initialise it again.
  void TearDown() override {
    options_release(&options);
    filename_free(&file);
    log_set_sink(nullptr, nullptr);
    log_close();
  }
  std::string path() const { return file.full.text; }
  // The result of the load is dropped, so tests about a failing load write the file and call
  // options_load themselves. The record is not reset here either; the loops over bad values and
  // over presets set the defaults before each call.
  void load(const std::string& json) {
    write_file(path(), json);
    options_load(&options, file);
  }

  // Declared first, so it is built before the other members and destroyed after them; the folder
  // and the file name below point into it.
  app_test::TempHome home;
  std::string folder;
  filename_t file;
  options_t options;
  vekt_test::LogCapture log;
};

// The members of a JSON object as key -> compact text of the value.
std::map<std::string, std::string> members(const std::string& text) {
  // The map sorts its keys, so the order of members in the file plays no part in a comparison. A
  // key given twice keeps its last value.
  std::map<std::string, std::string> out;
  json_t doc;
  json_init(&doc);
  if (!json_parse(&doc, strview_make(text.c_str()))) return out;
  for (const jsonnode_t* n = json_child(json_root_object(&doc)); n; n = json_next(n)) {
    std::string value;
    switch (n->type) {
      // The quotes keep a string apart from a literal: the text "true" does not compare equal to
      // the value true.
      case JSON_STRING: value = "\"" + std::string(n->value.string.text, n->value.string.length) + "\""; break;
      // Six decimals are always printed, so 6000 in one file and 6000.000000 in another give the
      // same text. A difference beyond the sixth decimal is lost.
      case JSON_NUMBER: value = std::to_string(json_number_to_double(n)); break;
      case JSON_TRUE: value = "true"; break;
      case JSON_FALSE: value = "false"; break;
      default: {
        // Nested values compared by their members' texts, in order.
        for (const jsonnode_t* c = json_child(n); c; c = json_next(c)) {
          // A colour becomes one line such as
          // "red=0.250000;green=0.500000;blue=0.750000;alpha=1.000000;". Unlike the top level, the
          // order of nested members does matter here.
          value += std::string(c->key.text, c->key.length) + "=";
          if (c->type == JSON_NUMBER) value += std::to_string(json_number_to_double(c));
          if (c->type == JSON_TRUE) value += "true";
          if (c->type == JSON_FALSE) value += "false";
          if (c->type == JSON_STRING) value += std::string(c->value.string.text, c->value.string.length);
          // At the third level only strings are compared by content; other values are reduced to
          // the number of their type. That tells true from false, which is enough for the log
          // levels, but two different numbers at this depth would look the same.
          if (c->type == JSON_OBJECT || c->type == JSON_ARRAY)
            for (const jsonnode_t* g = json_child(c); g; g = json_next(g))
              value += std::string(g->key.text, g->key.length) + ":" +
                       (g->type == JSON_STRING ? std::string(g->value.string.text, g->value.string.length)
                                               : std::to_string(g->type)) + ",";
          value += ";";
        }
      }
    }
    out[std::string(n->key.text, n->key.length)] = value;
  }
  json_free(&doc);
  return out;
}

// Every key with a value other than its default.
const char* const kEveryKey = R"JSON({
  "photoPath": "/photos/shoot",
  "liveviewPath": "/photos/live",
  "scriptFile": "/scripts/run.tcl",
  "databaseFile": "/data/db.json",
  "presetsFile": "/data/presets.json",
  "productLogo": "/data/logo.png",
  "applicationName": "Group7",
  "uniqueTag": "Tag7",
  "barcode": "B-123",
  "barcodeCameraFilter": "^Cam[0-9]+$",
  "customEditor": "/usr/bin/gimp",
  "filenameExpression": "IMG_[S4]_[B]",
  "filenameValidation": "^IMG_",
  "lastVersion": "v3.26",
  "feedbackVersion": "v3.1",
  "defaultStorage": "Card",
  "defaultFocusMode": "MF",
  "defaultDisplayMode": "Multiple Cameras",
  "networkServer": "server7",
  "networkDiscoveryMode": "Multicast",
  "networkMulticastGroup": "239.1.2.3",
  "productName": "Studio Rig",
  "apiServerEndpoint": "tcp://127.0.0.1:6001",
  "apiPublisherEndpoint": "tcp://127.0.0.1:6002",
  "versionFileUrl": "https://updates.example/tethra/version.txt",
  "logUploadUrl": "https://support.example/upload_handler.php",
  "networkKey": "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff",
  "cameradbState": "AQID",
  "nodedbState": "BAUG",
  "photodbState": "BwgJ",
  "generateFilename": false,
  "promptForFeedback": true,
  "useCustomEditor": true,
  "wakeScreenSaver": false,
  "liveviewWheel": true,
  "drawProfile": true,
  "drawDiagnostics": true,
  "checkForUpdates": false,
  "autoConnect": true,
  "autoLoadScript": true,
  "autoSynchroniseTime": true,
  "autoScanBarcode": true,
  "filterBarcodeScanning": true,
  "fadeBetweenLoads": false,
  "supportCanonEOS": false,
  "supportPTP": false,
  "resetSequenceNum": true,
  "resetSequenceNumOnEdit": true,
  "resetBatchNum": true,
  "resetBatchNumOnEdit": true,
  "scanSequenceNum": true,
  "scanBatchNum": true,
  "enableAPI": true,
  "enableNetwork": true,
  "networkMaster": true,
  "networkLiveviewConsumer": true,
  "showGrid": true,
  "showLabels": false,
  "showHistogram": false,
  "showHighlights": true,
  "showMismatchWarning": false,
  "showCameraLostPopup": false,
  "networkPort": 6000,
  "networkMaxTransfers": 9,
  "feedbackCounter": 3,
  "sequenceNum": 57,
  "batchNum": 12,
  "reviewTime": 5,
  "liveviewDataLimit": 20,
  "presetIndex": 1,
  "lineHistory": 1234,
  "cellPadding": 4,
  "gridRows": 3,
  "gridColumns": 4,
  "gridSpacing": 2.500000,
  "networkTransferMode": "JPEG",
  "backgroundColour": {"red": 0.250000, "green": 0.500000, "blue": 0.750000, "alpha": 1.000000},
  "gridColour": {"red": 0.500000, "green": 0.500000, "blue": 0.500000, "alpha": 0.500000},
  "logLevels": {
    "Info": {"App": false, "Camera": true, "Example": true, "Font": true, "General": true, "Graphics": true, "Image": true, "Message": true, "Network": true, "Script": true, "Test": true},
    "Trace": {"App": true, "Camera": false, "Example": false, "Font": false, "General": false, "Graphics": false, "Image": false, "Message": false, "Network": false, "Script": false, "Test": false},
    "Verbose": {"App": false, "Camera": false, "Example": false, "Font": false, "General": false, "Graphics": false, "Image": false, "Message": false, "Network": true, "Script": false, "Test": false}
  },
  "presets": [
    {"name": "Studio A", "photoPath": "/photos/a", "filenameExpression": "A_[S]"},
    {"name": "Shoot", "photoPath": "/photos/shoot", "filenameExpression": "IMG_[S4]_[B]"}
  ]
})JSON";

}  // namespace

// The first half compares by key what was loaded with what was saved. The second half loads that
// saved file into another record and compares the next save as whole text, which also covers the
// member order and number format that the map leaves out.
TEST_F(OptionsTest, EveryOptionRoundTripsThroughTheFile) {
  load(kEveryKey);
  EXPECT_TRUE(options_save(&options, file));
  std::map<std::string, std::string> in = members(kEveryKey), out = members(read_file(path()));
  // The loop below walks only the keys that went in, so a surplus key in the saved file would go
  // unseen without this check on the sizes.
  ASSERT_EQ(in.size(), out.size());
  for (const auto& [key, value] : in) EXPECT_EQ(out[key], value) << key;

  // And back again into a fresh record: the same file.
  options_t again;
  options_init(&again);
  options_set_defaults(&again, strview_make(folder.c_str()));
  EXPECT_TRUE(options_load(&again, file));
  EXPECT_STREQ(again.productName.text, "Studio Rig");
  EXPECT_EQ(again.networkTransferMode, WEFT_TRANSFER_JPEG);
  EXPECT_EQ(again.presets.count, 2u);
  // The index survives because the photo path and filename expression in the file equal those of
  // the second preset; with other values it would be worked out anew on load.
  EXPECT_EQ(again.presetIndex, 1);
  EXPECT_EQ(again.cameradbState.length, 3u);
  // The levels are asked of the log itself, not of the record: loading the file has switched Info
  // off and Trace on for the App category.
  EXPECT_FALSE(log_enabled(LOG_LEVEL_INFO, LOG_CAT_APP));
  EXPECT_TRUE(log_enabled(LOG_LEVEL_TRACE, LOG_CAT_APP));
  std::string first = read_file(path());
  EXPECT_TRUE(options_save(&again, file));
  EXPECT_EQ(read_file(path()), first);
  options_release(&again);
}

// The expected values come from a file saved from the untouched defaults, not from a list in the
// test, so a new option is covered without a change here.
TEST_F(OptionsTest, FileWithOneKeyKeepsEveryOtherDefault) {
  options_save(&options, file);
  std::map<std::string, std::string> defaults = members(read_file(path()));
  load(R"({"sequenceNum": 7})");
  options_save(&options, file);
  std::map<std::string, std::string> got = members(read_file(path()));
  for (const auto& [key, value] : defaults) {
    if (key == "sequenceNum") continue;
    EXPECT_EQ(got[key], value) << key;
  }
  EXPECT_EQ(options.sequenceNum, 7);
}

TEST_F(OptionsTest, DefaultsAndTheirLayoutInTheFile) {
  EXPECT_STREQ(options.productName.text, "Tethra 3");
  EXPECT_STREQ(options.filenameExpression.text, "ORB_[S]");
  EXPECT_STREQ(options.defaultDisplayMode.text, displaymode_name(DISPLAYMODE_RecentPhoto).text);
  EXPECT_STREQ(options.networkDiscoveryMode.text, network_discovery_name(NETWORK_DISCOVERY_BROADCAST).text);
  EXPECT_EQ(std::string(options.photoPath.text), home.path() + "/Pictures/Tethra 3");
  EXPECT_EQ(std::string(options.liveviewPath.text), home.path() + "/Pictures/Tethra 3/Liveview");
  EXPECT_EQ(std::string(options.scriptFile.full.text), home.path() + "/Pictures/Tethra 3/script.tcl");
  EXPECT_EQ(std::string(options.databaseFile.full.text), folder + "/tethra3_db.json");
  ASSERT_TRUE(options_save(&options, file));
  std::string text = read_file(path());
  // The file begins with the three bytes of the UTF-8 byte order mark. Anything that reads it has
  // to accept them before the opening brace.
  EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_NE(text.find("\"gridSpacing\": 1.400000"), std::string::npos) << text;
  EXPECT_NE(text.find("\"networkTransferMode\": \"None\""), std::string::npos);
  // An empty list of presets is left out of the file, whereas an empty text is still written, as
  // the two URL members below show.
  EXPECT_EQ(text.find("\"presets\""), std::string::npos);
  EXPECT_NE(text.find("\"versionFileUrl\": \"\""), std::string::npos);
  EXPECT_NE(text.find("\"logUploadUrl\": \"\""), std::string::npos);
  EXPECT_EQ(text.find("\"networkPhotoConsumer\""), std::string::npos);
  EXPECT_NE(text.find("\"Info\""), std::string::npos);
  EXPECT_NE(text.find("\"Trace\""), std::string::npos);
  EXPECT_NE(text.find("\"Verbose\""), std::string::npos);
  // Only Info, Trace and Verbose have a place in the file; the other three levels are left out, so
  // the file cannot be used to look up their state.
  for (const char* level : {"\"Debug\"", "\"Error\"", "\"Warning\""}) EXPECT_EQ(text.find(level), std::string::npos);
  // The order of the groups is part of the format: the member from an earlier group has to stand
  // before the one from the next.
  EXPECT_LT(text.find("\"photoPath\""), text.find("\"applicationName\""));
  EXPECT_LT(text.find("\"showCameraLostPopup\""), text.find("\"networkPort\""));
  EXPECT_LT(text.find("\"gridColour\""), text.find("\"logLevels\""));
  EXPECT_TRUE(log.contains("Options saved to: " + path()));
}

// Setting the defaults is not a full reset. The product name and the custom editor keep a value
// that is already there, while the barcode is cleared. An empty product name counts as not set and
// gets the default back.
TEST_F(OptionsTest, ProductNameSurvivesDefaultsOnlyWhenSet) {
  string_assign(&options.productName, strview_make("Custom Rig"));
  string_assign(&options.customEditor, strview_make("/usr/bin/gimp"));
  string_assign(&options.barcode, strview_make("B1"));
  options_set_defaults(&options, strview_make(folder.c_str()));
  EXPECT_STREQ(options.productName.text, "Custom Rig");
  EXPECT_STREQ(options.customEditor.text, "/usr/bin/gimp");
  EXPECT_EQ(options.barcode.length, 0u);
  string_assign(&options.productName, strview_empty);
  options_set_defaults(&options, strview_make(folder.c_str()));
  EXPECT_STREQ(options.productName.text, "Tethra 3");
}

TEST_F(OptionsTest, OlderTransferFormReadsAsAllAndIsWrittenInTheNewForm) {
  load(R"({"networkPhotoConsumer": true})");
  EXPECT_EQ(options.networkTransferMode, WEFT_TRANSFER_All);
  options_save(&options, file);
  std::string text = read_file(path());
  EXPECT_NE(text.find("\"networkTransferMode\": \"All\""), std::string::npos);
  EXPECT_EQ(text.find("networkPhotoConsumer"), std::string::npos);
  // With both forms present the newer key wins, and its value is matched without regard to case:
  // "jpeg" gives the JPEG mode, not the All that the older key stands for.
  load(R"({"networkPhotoConsumer": true, "networkTransferMode": "jpeg"})");
  EXPECT_EQ(options.networkTransferMode, WEFT_TRANSFER_JPEG);
  // The record held JPEG before this load, so None shows that an unknown name does not leave the
  // earlier mode standing.
  load(R"({"networkTransferMode": "everything"})");
  EXPECT_EQ(options.networkTransferMode, WEFT_TRANSFER_None);
}

// Limits belong to the single option, not to its type. A port has to lie from 1 to 65535, so 0 and
// 65536 both end as 54542, and the text "54000" is not converted. A padding of 0 and a negative
// feedback counter are taken as they are. A fraction is cut, not rounded: 12.9 gives 12. 1e30 does
// not fit an int32_t and falls back to the default.
TEST_F(OptionsTest, ValuesOfTheWrongKindOrOutOfRange) {
  struct Case {
    const char* json;
    int32_t options_t::*member;
    int32_t expected;
  } cases[] = {
      {R"({"networkPort": 0})", &options_t::networkPort, 54542},
      {R"({"networkPort": 65536})", &options_t::networkPort, 54542},
      {R"({"networkPort": "54000"})", &options_t::networkPort, 54542},
      {R"({"networkPort": 1})", &options_t::networkPort, 1},
      {R"({"gridRows": 0})", &options_t::gridRows, 10},
      {R"({"gridColumns": -3})", &options_t::gridColumns, 10},
      {R"({"gridColumns": 500})", &options_t::gridColumns, 500},
      {R"({"gridRows": 1e30})", &options_t::gridRows, 10},
      {R"({"networkMaxTransfers": 0})", &options_t::networkMaxTransfers, 4},
      {R"({"lineHistory": 0})", &options_t::lineHistory, 4000},
      {R"({"sequenceNum": 12.9})", &options_t::sequenceNum, 12},
      {R"({"sequenceNum": null})", &options_t::sequenceNum, 1},
      {R"({"cellPadding": 0})", &options_t::cellPadding, 0},
      {R"({"feedbackCounter": -2})", &options_t::feedbackCounter, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // Without this a value from one case could pass into the next: the 12 left by the fraction
    // case would still be there when the null case expects the default of 1.
    options_set_defaults(&options, strview_make(folder.c_str()));
    load(c.json);
    EXPECT_EQ(options.*c.member, c.expected);
  }
  // Several bad values share one file to show that each is judged alone. In the colour, red, green
  // and the missing blue end at 0, yet the valid alpha of 0.5 is still taken.
  load(R"({"gridSpacing": "wide", "uniqueTag": 5, "autoConnect": 1, "productLogo": "",
           "backgroundColour": {"red": 2, "green": "x", "alpha": 0.5}})");
  EXPECT_FLOAT_EQ(options.gridSpacing, 1.4f);
  EXPECT_EQ(options.uniqueTag.length, 0u);  // not a text: empty
  EXPECT_FALSE(options.autoConnect);         // only the literal true
  EXPECT_EQ(options.productLogo.full.length, 0u);
  EXPECT_FLOAT_EQ(options.backgroundColour.r, 0);    // out of range: default
  EXPECT_FLOAT_EQ(options.backgroundColour.g, 0);    // not a number: default
  EXPECT_FLOAT_EQ(options.backgroundColour.b, 0);    // missing: 0
  EXPECT_FLOAT_EQ(options.backgroundColour.a, 0.5f);
}

TEST_F(OptionsTest, CorruptFileIsKeptAsideAndNeverOverwritten) {
  // The text breaks off where a value should follow. The sequence number before the break could be
  // read, but the record must keep its default of 1: nothing is taken from a file that does not
  // parse as a whole.
  const std::string corrupt = "{\"sequenceNum\": 42, \"photoPath\": ";
  write_file(path(), corrupt);
  EXPECT_FALSE(options_load(&options, file));
  EXPECT_EQ(read_file(path() + ".bak"), corrupt);
  EXPECT_TRUE(log.contains("Unable to load options"));
  EXPECT_TRUE(log.contains("kept as: " + path() + ".bak"));
  EXPECT_EQ(options.sequenceNum, 1);
  // Saving is allowed again because the unreadable text now lives on under the .bak name. The save
  // must leave that copy alone.
  EXPECT_TRUE(options_save(&options, file));
  EXPECT_EQ(read_file(path() + ".bak"), corrupt);

  // A file that is JSON but not an object goes aside too.
  write_file(path(), "[1, 2]");
  // The newer file takes the .bak name over from the earlier one, so only the latest rejected file
  // is kept.
  EXPECT_FALSE(options_load(&options, file));
  EXPECT_EQ(read_file(path() + ".bak"), "[1, 2]");

  // When it cannot be moved aside (a folder holds the name), it is not saved over.
  write_file(path(), corrupt);
  std::filesystem::remove(path() + ".bak");
  // Writing a file below the .bak name makes that name a folder with something in it, which a
  // rename of a plain file cannot replace.
  write_file(path() + ".bak/in-the-way", "x");
  EXPECT_FALSE(options_load(&options, file));
  // The only copy of the user's text is still under the real name, so the save has to refuse and
  // report false. The next line makes sure that not a byte of it changed.
  EXPECT_FALSE(options_save(&options, file));
  EXPECT_EQ(read_file(path()), corrupt);
  EXPECT_TRUE(log.contains("will not be saved over"));
}

// A load fails both for a missing and for a corrupt file, but only the corrupt one holds something
// worth keeping. After a missing file keepFile is unset and the first save goes through, or a new
// installation could not store its options.
TEST_F(OptionsTest, MissingFileIsNoFailureToKeep) {
  EXPECT_FALSE(options_load(&options, file));
  EXPECT_TRUE(log.contains("Unable to load options"));
  EXPECT_TRUE(options_save(&options, file));
  EXPECT_FALSE(options.keepFile);
}

TEST_F(OptionsTest, FailedSaveIsReportedAsAFailure) {
  ASSERT_TRUE(options_save(&options, file));
  std::string before = read_file(path());
  // The changed number makes the new text differ from the old, so the comparison at the end would
  // notice a file that was replaced after all.
  options.sequenceNum = 99;
  // The first save has logged its success, and that line would break the check below that no
  // success is reported.
  log.clear();
  file_fail_next_write(4);
  EXPECT_FALSE(options_save(&options, file));
  file_fail_next_write(0);
  EXPECT_TRUE(log.contains("Failed to save options"));
  EXPECT_FALSE(log.contains("Options saved to"));
  // A save that fails has to leave the former file whole, not cut short or half written.
  EXPECT_EQ(read_file(path()), before);
}

TEST_F(OptionsTest, NumbersIgnoreTheProcessLocale) {
  // QApplication takes LC_NUMERIC from the environment, where a decimal
  // comma is common; the file must not follow it.
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no German locale here";
  // Under a decimal comma a reader that follows the locale would stop at the point and take 2.5 as
  // 2, and a writer would produce 1,400000, which is no JSON number.
  load(R"({"gridSpacing": 2.5, "gridColour": {"red": 0.25, "green": 1, "blue": 1, "alpha": 1}})");
  EXPECT_FLOAT_EQ(options.gridSpacing, 2.5f);
  EXPECT_FLOAT_EQ(options.gridColour.r, 0.25f);
  options.gridSpacing = 1.4f;
  options_save(&options, file);
  // The locale belongs to the whole process, so it is put back before the results are checked and
  // before other tests run.
  std::setlocale(LC_ALL, "C");
  std::string text = read_file(path());
  EXPECT_NE(text.find("\"gridSpacing\": 1.400000"), std::string::npos);
  EXPECT_NE(text.find("\"red\": 0.250000"), std::string::npos);
}

// A released record no longer holds the user's values, so saving it would replace a good file with
// empty ones. The file name belongs to the fixture and is still valid after the release.
TEST_F(OptionsTest, SaveAfterReleaseDoesNothing) {
  options_release(&options);
  EXPECT_FALSE(options_save(&options, file));
  EXPECT_FALSE(file_exists(file.full));
  options_init(&options);  // for TearDown
}

// The stored index is only a hint. A preset counts as active when both its photo path and its
// filename expression equal the loaded options: index 1 with the values of "a" becomes 0, and a
// match in the expression alone gives -1. An index of -1 stays -1 even though the values match a
// preset, and 5 with nothing matching also becomes -1.
TEST_F(OptionsTest, PresetIndexOnLoad) {
  const char* two = R"("presets": [{"name": "a", "photoPath": "/p/a", "filenameExpression": "A"},
                                   {"name": "b", "photoPath": "/p/b", "filenameExpression": "B"}])";
  struct Case {
    std::string json;
    int32_t expected;
  } cases[] = {
      {std::string("{\"presetIndex\": 5, ") + two + "}", -1},
      {std::string("{\"presetIndex\": -1, \"photoPath\": \"/p/a\", \"filenameExpression\": \"A\", ") + two + "}", -1},
      {std::string("{\"presetIndex\": 1, \"photoPath\": \"/p/a\", \"filenameExpression\": \"A\", ") + two + "}", 0},
      {std::string("{\"presetIndex\": 1, \"photoPath\": \"/p/b\", \"filenameExpression\": \"B\", ") + two + "}", 1},
      {std::string("{\"presetIndex\": 0, \"photoPath\": \"/p/x\", \"filenameExpression\": \"A\", ") + two + "}", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    options_set_defaults(&options, strview_make(folder.c_str()));
    load(c.json);
    EXPECT_EQ(options.presetIndex, c.expected);
  }
}

TEST_F(OptionsTest, PresetOperationsCheckTheirIndex) {
  string_assign(&options.photoPath, strview_make("/p/one"));
  string_assign(&options.filenameExpression, strview_make("ONE_[S]"));
  // A preset is made from the photo path and filename expression that the record holds at this
  // moment, so both are set first. The new preset becomes the active one.
  options_add_preset(&options, strview_make("one"));
  EXPECT_EQ(options.presetIndex, 0);
  string_assign(&options.photoPath, strview_make("/p/two"));
  string_assign(&options.filenameExpression, strview_make("TWO_[S]"));
  options_add_preset(&options, strview_make("two"));
  EXPECT_EQ(options.presetIndex, 1);
  ASSERT_EQ(options.presets.count, 2u);

  changecounter_t before = options.changes;
  // The three values are one below the first index, one past the last of two presets, and far
  // outside. None of the calls may change the list, the active paths or the change counter.
  for (int32_t bad : {-1, 2, 100}) {
    options_activate_preset(&options, bad);
    options_rename_preset(&options, bad, strview_make("ghost"));
    options_delete_preset(&options, bad);
  }
  EXPECT_EQ(options.presets.count, 2u);  // a rename of a missing preset creates none
  EXPECT_TRUE(changecounter_equal(before, options.changes));
  EXPECT_STREQ(options.photoPath.text, "/p/two");

  options_activate_preset(&options, 0);
  EXPECT_STREQ(options.photoPath.text, "/p/one");
  EXPECT_STREQ(options.filenameExpression.text, "ONE_[S]");
  EXPECT_EQ(options.presetIndex, 0);
  options_rename_preset(&options, 1, strview_make("second"));
  EXPECT_STREQ(options.presets.data[1].name.text, "second");
  // The preset at 0 is active, so removing the one behind it leaves the index alone. Removing the
  // active one afterwards sets the index to -1.
  options_delete_preset(&options, 1);
  EXPECT_EQ(options.presets.count, 1u);
  EXPECT_EQ(options.presetIndex, 0);
  options_delete_preset(&options, 0);
  EXPECT_EQ(options.presetIndex, -1);
  EXPECT_GT(options.changes.changes, before.changes);
}

// A save and a load each count as one change, as does setting the defaults. The steps are exact: a
// load raises the counter once for the whole file, not once per member.
TEST_F(OptionsTest, ChangeCountRisesWithEveryWriter) {
  int32_t count = options.changes.changes;
  EXPECT_NE(options.changes.instance, 0);
  options_save(&options, file);
  EXPECT_EQ(options.changes.changes, count + 1);
  options_load(&options, file);
  EXPECT_EQ(options.changes.changes, count + 2);
  options_set_defaults(&options, strview_make(folder.c_str()));
  EXPECT_EQ(options.changes.changes, count + 3);
}

TEST(OptionModes, NamesAndParsing) {
  EXPECT_STREQ(weft_transfer_mode_name(WEFT_TRANSFER_JPEG).text, "JPEG");
  // A number outside the known modes gives an empty name instead of reading past a table.
  EXPECT_EQ(weft_transfer_mode_name(3).length, 0u);
  EXPECT_EQ(weft_transfer_mode_name(-1).length, 0u);
  EXPECT_EQ(weft_transfer_mode_parse(strview_make("aLL")), WEFT_TRANSFER_All);
  EXPECT_EQ(weft_transfer_mode_parse(strview_make("")), WEFT_TRANSFER_None);
  EXPECT_EQ(network_discovery_parse(strview_make("MULTICAST")), NETWORK_DISCOVERY_MULTICAST);
  // The start of a name is not enough for a match. Unknown text falls back to manual discovery
  // here, where the transfer mode falls back to None.
  EXPECT_EQ(network_discovery_parse(strview_make("Broad")), NETWORK_DISCOVERY_MANUAL);
  EXPECT_STREQ(network_discovery_name(NETWORK_DISCOVERY_BROADCAST).text, "Broadcast");
  const char* modes[] = {"Recent Photo",     "Active Camera",     "Fixed Camera",
                         "Multiple Cameras", "Multiple Liveview", "Disabled"};
  // The names are compared by position, so the array above has to follow the numeric order of the
  // display modes; a new mode needs its entry in the same place.
  for (int32_t i = 0; i < DISPLAYMODE_COUNT; ++i) EXPECT_STREQ(displaymode_name(i).text, modes[i]);
  EXPECT_EQ(displaymode_name(DISPLAYMODE_COUNT).length, 0u);
}

// Every shared option reaches the weft layer's options on publish and comes
// back on the reverse copy; the change count rises both ways.
TEST_F(OptionsTest, SharedOptionsCopyIntoTheWeftLayerAndBack) {
  // The string ids are opened before the weft layer starts and closed after it has shut down, so
  // they are available for its whole life.
  stringid_open();
  weft_init();
  ASSERT_NE(weft_local_node(), nullptr);
  string_assign(&options.photoPath, strview_make("/photos"));
  string_assign(&options.liveviewPath, strview_make("/live"));
  string_assign(&options.filenameExpression, strview_make("A_[S]"));
  string_assign(&options.filenameValidation, strview_make("^A"));
  string_assign(&options.applicationName, strview_make("Node 7"));
  string_assign(&options.uniqueTag, strview_make("tag"));
  string_assign(&options.barcode, strview_make("123"));
  string_assign(&options.defaultStorage, strview_make("Disk"));
  string_assign(&options.defaultFocusMode, strview_make("Manual"));
  options.networkMaster = true;
  options.networkLiveviewConsumer = true;
  options.generateFilename = false;
  options.autoConnect = true;
  options.autoSynchroniseTime = true;
  options.scanSequenceNum = true;
  options.scanBatchNum = true;
  options.liveviewDataLimit = 33;
  options.networkMaxTransfers = 3;
  options.networkTransferMode = WEFT_TRANSFER_JPEG;
  // The count is read after the direct assignments above, so that the rise of one below comes from
  // the publish alone.
  int32_t count = options.changes.changes;
  options_publish_weftoptions(&options);
  EXPECT_EQ(options.changes.changes, count + 1);

  // A reference to the layer's own options, not a copy, so it may be used only until
  // weft_shutdown. The reverse copy further down reads from it too.
  const weftoptions_t& w = *weft_options();
  EXPECT_STREQ(w.photo_path.text, "/photos");
  EXPECT_STREQ(w.liveview_path.text, "/live");
  EXPECT_STREQ(w.filename_expression.text, "A_[S]");
  EXPECT_STREQ(w.filename_validation.text, "^A");
  EXPECT_STREQ(w.node_name.text, "Node 7");
  EXPECT_STREQ(w.unique_tag.text, "tag");
  EXPECT_STREQ(w.barcode.text, "123");
  EXPECT_STREQ(w.default_storage.text, "Disk");
  EXPECT_STREQ(w.default_focus_mode.text, "Manual");
  EXPECT_TRUE(w.is_master && w.is_liveview_consumer && w.auto_connect && w.auto_synchronise_time &&
              w.scan_sequence_num && w.scan_batch_num);
  EXPECT_FALSE(w.generate_filename);
  EXPECT_EQ(w.liveview_data_limit, 33);
  EXPECT_EQ(w.max_transfers, 3);
  EXPECT_EQ(w.transfer_mode, WEFT_TRANSFER_JPEG);
  // The application name reaches the local node itself as well as the node name in the options.
  EXPECT_STREQ(weft_local_node()->name.text, "Node 7");

  options_t back;
  options_init(&back);
  // The second record starts from defaults that differ from the published values, for instance 4
  // transfers against 3, so a member that the reverse copy forgot would show.
  options_set_defaults(&back, strview_make(folder.c_str()));
  count = back.changes.changes;
  options_from_weftoptions(&back, w);
  EXPECT_EQ(back.changes.changes, count + 1);
  EXPECT_STREQ(back.photoPath.text, "/photos");
  EXPECT_STREQ(back.applicationName.text, "Node 7");
  EXPECT_STREQ(back.defaultFocusMode.text, "Manual");
  EXPECT_TRUE(back.networkMaster && back.scanBatchNum);
  EXPECT_FALSE(back.generateFilename);
  EXPECT_EQ(back.networkMaxTransfers, 3);
  EXPECT_EQ(back.networkTransferMode, WEFT_TRANSFER_JPEG);
  options_release(&back);
  weft_shutdown();
  stringid_close();
}

namespace {

// The network key is a secret: a key written into the file by hand is taken
// in its stored form (what the next save writes), the log shows neither,
// and a file that holds a key is readable by its owner alone.
TEST_F(OptionsTest, TheNetworkKeyIsNeverLoggedAndOnlyItsStoredFormIsKept) {
  load(R"({"networkKey": "our rig's secret", "applicationName": "Studio"})");
  EXPECT_STREQ(options.applicationName.text, "Studio");
  EXPECT_TRUE(weft_key_is_stored(options.networkKey)) << options.networkKey.text;
  string_t again;
  string_init(&again);
  // The stored form depends on the text alone, with nothing random in it; otherwise nodes given
  // the same text would not agree on a key.
  ASSERT_TRUE(weft_key_store(strview_make("our rig's secret"), &again));
  EXPECT_STREQ(options.networkKey.text, again.text) << "the same text gives the same key on every node";
  string_free(&again);
  ASSERT_TRUE(options_save(&options, file));
  std::string text = read_file(path());
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_NE(text.find(std::string("\"networkKey\": \"") + options.networkKey.text + "\""), std::string::npos);
  struct stat status;
  ASSERT_EQ(::stat(path().c_str(), &status), 0);
  // The mask drops the bits for the file type and leaves the permissions: read and write for the
  // owner, nothing for the group or others.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // The file now holds the stored form, so this load tests that the log hides that form too. The
  // log has not been cleared, so the checks below cover both loads and the save between them.
  options_load(&options, file);
  EXPECT_FALSE(log.contains("secret")) << log.get();
  EXPECT_FALSE(log.contains(options.networkKey.text)) << log.get();
  EXPECT_TRUE(log.contains("\"networkKey\": \"(hidden)\"")) << log.get();
}

// The log hides the key wherever the parser reads one, not where its name is
// spelt one way: an escaped name, an unquoted one, a member given twice, a
// value that is not a string. Text that does not parse is not shown.
TEST_F(OptionsTest, TheNetworkKeyIsHiddenByWhatTheParserReads) {
  struct Case {
    const char* name;
    const char* file;
    const char* shown;  // what the log shows of it; empty for nothing
  };
  // The replacement covers the whole value, even a nested list, and the text around it is kept as
  // written: the escaped name stays escaped in the log, and the sequence number after the list is
  // still shown. A last backslash pair inside the string must not be taken for an escaped closing
  // quote.
  const Case cases[] = {
      {"an escaped name", R"j({"network\u004bey": "secret-1", "applicationName": "Studio"})j",
       R"j({"network\u004bey": "(hidden)", "applicationName": "Studio"})j"},
      {"the member twice", R"j({"networkKey": "secret-1", "networkKey": "secret-2"})j",
       R"j({"networkKey": "(hidden)", "networkKey": "(hidden)"})j"},
      {"an escaped name after the plain one", R"j({"networkKey": "secret-1", "n\u0065tworkKey": "secret-2"})j",
       R"j({"networkKey": "(hidden)", "n\u0065tworkKey": "(hidden)"})j"},
      {"an unquoted name", R"j({networkKey: "secret-1"})j", R"j({networkKey: "(hidden)"})j"},
      {"a value that is no string", R"j({"networkKey": ["secret-1", {"k": "secret-2"}], "sequenceNum": 4})j",
       R"j({"networkKey": "(hidden)", "sequenceNum": 4})j"},
      {"a quote escaped inside the key", R"j({"networkKey": "secret-\"1\\"})j", R"j({"networkKey": "(hidden)"})j"},
      {"text that does not parse", R"j({"networkKey": secret-1, "b": 1})j", ""},
      {"a string left open", "{\"networkKey\": \"secret-1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has to be judged by its own load; otherwise a line logged for an earlier case
    // could satisfy the check for this one.
    log.clear();
    load(c.file);
    EXPECT_FALSE(log.contains("secret")) << log.get();
    // An empty expected text stands for a file that does not parse. Where the key ends in such a
    // file cannot be known, so a fixed note takes the place of the content.
    if (*c.shown)
      EXPECT_TRUE(log.contains(std::string("Options loaded from: ") + path() + "\n" + c.shown)) << log.get();
    else
      EXPECT_TRUE(log.contains("Options loaded from: " + path() + "\n(not shown: it is not JSON)")) << log.get();
  }
}

}  // namespace

namespace {

// The file is outside text like any other: what it holds is shown escaped,
// its layout kept, and nothing after its JSON reaches the log.
TEST_F(OptionsTest, TheFileIsShownEscapedAndNothingAfterItsJsonReachesTheLog) {
  // The literals are split after \x07 and \x85 because a hex escape takes in every hex digit that
  // follows, and "B" and the "e" of "end" are such digits. The bytes C2 85 are the UTF-8 form of
  // the control character U+0085.
  const std::string file_text = "{\r\n  \"applicationName\": \"A\x1b[2J\x07" "B\x7f\",\n"
                                "\t\"barcode\": \"line\nFORGED in a string\xc2\x85" "end\"\n}\n"
                                "[00:00:00.000      App    Error] FORGED after the root\n";
  load(file_text);
  EXPECT_STREQ(options.applicationName.text, "A\x1b[2J\x07" "B\x7f") << "the value itself is read as it stands";
  const std::string text = log.get();
  EXPECT_EQ(vekt_test::lines_with_raw_controls(text), std::vector<std::string>{}) << text;
  EXPECT_EQ(vekt_test::lines_beginning(text, "FORGED"), std::vector<std::string>{}) << text;
  EXPECT_EQ(text.find("FORGED after the root"), std::string::npos) << text;
  EXPECT_EQ(text.find("Error] FORGED"), std::string::npos) << text;
  // A line feed or tab between members is layout and stays, but a line feed inside a string is
  // written as \n, so no value can begin a log line of its own. The carriage return is escaped
  // even between members.
  EXPECT_TRUE(log.contains("Options loaded from: " + path() +
                           "\n{\\r\n  \"applicationName\": \"A\\x1b[2J\\x07B\\x7f\",\n"
                           "\t\"barcode\": \"line\\nFORGED in a string\\u0085end\"\n}\n"))
      << text;
  // The search finds the closing brace of the root; the size less that position less one is the
  // number of bytes after it, with the line feed that follows the brace counted in.
  EXPECT_TRUE(log.contains("] Text after the options is not read: " +
                           std::to_string(file_text.size() - file_text.find("}\n[") - 1) + " bytes in " + path() + "\n"))
      << text;
}

// A file that ends with its JSON, or with white space after it, says nothing
// more.
TEST_F(OptionsTest, WhiteSpaceAfterTheJsonIsNoText) {
  for (const char* tail : {"", "\n", " \r\n\t\n"}) {
    log.clear();
    load(std::string("{\"sequenceNum\": 4}") + tail);
    EXPECT_EQ(options.sequenceNum, 4);
    EXPECT_FALSE(log.contains("Text after the options")) << log.get();
    // The same log text is expected for all three endings: the shown part stops at the closing
    // brace, and the single line feed after it comes from the log and not from the file.
    EXPECT_TRUE(log.contains("Options loaded from: " + path() + "\n{\"sequenceNum\": 4}\n")) << log.get();
  }
}

}  // namespace
