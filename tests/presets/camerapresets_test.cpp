// The camera presets store: its file read, written and read again (the
// empty list included, and never over a file it could not read), the
// listeners around a removal, and presets applied to one and to several
// cameras as the requests the camera layer receives.

#include "presets_fixture.h"
#include "tethra/ui/contextmenus.h"

#include <algorithm>

#include "vekt/weft/weftproperty.h"

using namespace vekt;
using presets_test::PresetsTest;

namespace {

// The file of the test's own data folder.
struct PresetsFile {
  filename_t file;
  explicit PresetsFile(const std::string& path) {
    filename_init(&file);
    filename_set(&file, strview_make(path.c_str()));
  }
  ~PresetsFile() { filename_free(&file); }
};

// Goes through find-or-create, so a name already in the store gives back that same preset. Only
// the settings passed here are assigned; others it already had stay as they were.
tethra::camerapreset_t* make(const char* name, std::vector<std::pair<int, const char*>> settings) {
  tethra::camerapreset_t* p = tethra::camerapreset_find_or_create(strview_make(name));
  for (auto& s : settings) string_assign_cstr(&p->settings[s.first], s.second);
  return p;
}

// Walks the store by index and compares names exactly, case included. The "<no preset>" answer
// keeps a missing preset apart from one whose setting is empty, which gives "".
std::string setting(const char* preset, int index) {
  for (int32_t i = 0; i < tethra::camerapreset_count(); ++i) {
    const tethra::camerapreset_t* p = tethra::camerapreset_get(i);
    if (std::string(p->header.name.text) == preset) return p->settings[index].text;
  }
  return "<no preset>";
}

// Names come out in the store's own order, so the comparisons against this list check order as
// well as content.
std::vector<std::string> names() {
  std::vector<std::string> out;
  for (int32_t i = 0; i < tethra::camerapreset_count(); ++i)
    out.push_back(tethra::camerapreset_get(i)->header.name.text);
  return out;
}

// The store as a fresh start finds it, loaded from the file.
void restart(const filename_t& file) {
  // Release and init drop the presets in memory first, so whatever the store lists after the load
  // came from the file and not from the earlier steps of the test.
  tethra::camerapreset_release();
  tethra::camerapreset_init();
  tethra::camerapreset_load(file);
}

}  // namespace

TEST_F(PresetsTest, FileKeepsEveryPresetAndSettingThroughSaveAndLoad) {
  // The test itself does not make the folders sub/dir; the file read back below exists only if the
  // save could create its path.
  PresetsFile f(home.path() + "/sub/dir/presets.json");
  tethra::camerapreset_load(f.file);  // none yet: an empty store that may be saved
  make("Studio", {{tethra::CAMERAPRESET_Aperture, "f/8"},
                  {tethra::CAMERAPRESET_ShutterSpeed, "1/125"},
                  {tethra::CAMERAPRESET_DriveMode, "Single"},
                  {tethra::CAMERAPRESET_MirrorLockup, "Off"}});
  make("Outdoor \"A\"", {{tethra::CAMERAPRESET_ISO, "100"}, {tethra::CAMERAPRESET_WhiteBalance, "Daylight"}});
  make("studio", {});  // names differ in case: two presets
  tethra::camerapreset_save(f.file);
  const std::string text = app_test::read_file(f.file.full.text);
  // The drive mode is stored under the member "drives_mode". That spelling is part of the file
  // format: since a missing member loads as an empty setting, another spelling would lose the
  // value from files already written.
  EXPECT_NE(text.find("\"drives_mode\": \"Single\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"mirror_lockup\": \"Off\""), std::string::npos);
  // None of the three presets sets a metering mode, so a count of 3 means one member for each
  // preset, written with an empty value.
  EXPECT_EQ(app_test::count_of(text, "\"metering_mode\""), 3u) << "every member, empty ones too";

  restart(f.file);
  EXPECT_EQ(names(), (std::vector<std::string>{"Studio", "Outdoor \"A\"", "studio"}));
  EXPECT_EQ(setting("Studio", tethra::CAMERAPRESET_ShutterSpeed), "1/125");
  EXPECT_EQ(setting("Studio", tethra::CAMERAPRESET_DriveMode), "Single");
  EXPECT_EQ(setting("Outdoor \"A\"", tethra::CAMERAPRESET_WhiteBalance), "Daylight");
  EXPECT_EQ(setting("Outdoor \"A\"", tethra::CAMERAPRESET_Aperture), "");
  EXPECT_EQ(app_test::count_of(logText(), "Camera presets saved to: " + std::string(f.file.full.text)), 1u);
}

// Deleting every preset must last: the empty list is written.
TEST_F(PresetsTest, DeletingEveryPresetIsSavedAsTheEmptyList) {
  PresetsFile f(home.path() + "/presets.json");
  app_test::write_file(f.file.full.text,
                       "{\"camerapresets\": [{\"name\": \"One\", \"iso\": \"200\"}, {\"name\": \"Two\"}]}");
  tethra::camerapreset_load(f.file);
  ASSERT_EQ(tethra::camerapreset_count(), 2);
  while (tethra::camerapreset_count()) tethra::camerapreset_delete(tethra::camerapreset_get(0));
  tethra::camerapreset_save(f.file);
  // The count in memory is already 0 here. Loading again shows whether the file lost "One" and
  // "Two" too; had the save skipped an empty store, both would come back.
  restart(f.file);
  EXPECT_EQ(tethra::camerapreset_count(), 0);
  // A file with no content would also load as no presets, so the text is checked for the list
  // member itself.
  EXPECT_NE(app_test::read_file(f.file.full.text).find("\"camerapresets\": ["), std::string::npos);
}

// A store that never read the file, or could not, never writes over it.
TEST_F(PresetsTest, FileIsNeverSavedOverUnlessItWasRead) {
  PresetsFile f(home.path() + "/presets.json");
  const std::string mine = "{\"camerapresets\": [{\"name\": \"Mine\"}]}";
  app_test::write_file(f.file.full.text, mine);
  // Gives the store something to write although no load has run, so the save below has a reason to
  // touch the file and must still leave it alone.
  make("Other", {});
  tethra::camerapreset_save(f.file);
  EXPECT_EQ(app_test::read_file(f.file.full.text), mine) << "never loaded";

  // Cut off before its closing brackets, so it cannot be parsed. The failed load leaves the store
  // marked as not loaded, and that is what holds back the next save.
  const std::string broken = "{\"camerapresets\": [{\"name\": \"Mine\"";
  app_test::write_file(f.file.full.text, broken);
  tethra::camerapreset_load(f.file);
  EXPECT_FALSE(tethra::camerapreset_loaded());
  tethra::camerapreset_save(f.file);
  EXPECT_EQ(app_test::read_file(f.file.full.text), broken) << "unreadable: kept for the user";
  EXPECT_EQ(app_test::count_of(logText(), "Unable to load camera presets"), 1u);

  // An empty file holds nothing to lose.
  app_test::write_file(f.file.full.text, "");
  // The state follows the latest load: the failure above does not stick, and a file of zero bytes
  // counts as read even though it is not valid JSON.
  tethra::camerapreset_load(f.file);
  EXPECT_TRUE(tethra::camerapreset_loaded());
}

TEST_F(PresetsTest, LoadingOverwritesNamedPresetsAndKeepsTheOthers) {
  PresetsFile f(home.path() + "/presets.json");
  make("Kept", {{tethra::CAMERAPRESET_ISO, "800"}});
  make("Twice", {{tethra::CAMERAPRESET_ISO, "800"}, {tethra::CAMERAPRESET_Quality, "RAW"}});
  app_test::write_file(f.file.full.text,
                       "{\"camerapresets\": [{\"name\": \"Twice\", \"iso\": \"100\"}, 7, {\"iso\": \"5\"},"
                       " {\"name\": \"Twice\", \"quality\": \"JPEG\"}, {\"name\": \"New\", \"iso\": 3}]}");
  // The elements are taken in file order. The first "Twice" sets ISO to 100 and clears the RAW
  // quality, and the second sets JPEG and clears that ISO again. The 7 and the element without a
  // name make no preset. "Kept" and "Twice" hold their places and "New" goes to the end.
  tethra::camerapreset_load(f.file);
  EXPECT_EQ(names(), (std::vector<std::string>{"Kept", "Twice", "New"}));
  EXPECT_EQ(setting("Twice", tethra::CAMERAPRESET_Quality), "JPEG") << "the second element wins";
  EXPECT_EQ(setting("Twice", tethra::CAMERAPRESET_ISO), "") << "a missing member clears the setting";
  EXPECT_EQ(setting("New", tethra::CAMERAPRESET_ISO), "") << "a number is no setting";
  EXPECT_EQ(setting("Kept", tethra::CAMERAPRESET_ISO), "800");
}

// Writes down each listener call as text, in the order heard. The listener is registered by the
// address of a member, with this object as its context, so it must be removed before the object
// goes away.
struct Ear {
  tethra::camerapreset_listener_t listener;
  std::vector<std::string> heard;
  static Ear* of(void* o) { return static_cast<Ear*>(o); }
  // Asks for the preset's index during the call itself: a negative one means it has left the list.
  // The name is read in the "removed" call too, so the preset must still be readable at that
  // point.
  static std::string listed(tethra::camerapreset_t* p) {
    return std::string(p->header.name.text) + (tethra::camerapreset_index(p) >= 0 ? " listed" : " gone");
  }
  void attach() {
    tethra::camerapreset_add_listener(
        &listener, this, [](void* o, tethra::camerapreset_t* p) { of(o)->heard.push_back("added " + listed(p)); },
        [](void* o, tethra::camerapreset_t* p) { of(o)->heard.push_back("updated " + listed(p)); },
        [](void* o, tethra::camerapreset_t* p) { of(o)->heard.push_back("removing " + listed(p)); },
        [](void* o, tethra::camerapreset_t* p) { of(o)->heard.push_back("removed " + listed(p)); });
  }
};

TEST_F(PresetsTest, ListenersHearAddsUpdatesAndBothHalvesOfARemoval) {
  Ear ear;
  ear.attach();
  // A copy of the counter, not the pointer, so the later values can be compared with this starting
  // point.
  const changecounter_t start = *tethra::camerapreset_change_counter();
  tethra::camerapreset_t* a = make("A", {});
  EXPECT_EQ(make("A", {}), a) << "found, not made again";
  make("B", {});
  tethra::camerapreset_updated(a);
  // The two changes are the adds of A and B. Finding A a second time and reporting it as updated
  // add none; the deletion below brings the difference to 3.
  EXPECT_EQ(tethra::camerapreset_change_counter()->changes, start.changes + 2) << "an update moves nothing";
  tethra::camerapreset_delete(a);
  EXPECT_EQ(tethra::camerapreset_change_counter()->changes, start.changes + 3);
  EXPECT_EQ(tethra::camerapreset_index(tethra::camerapreset_get(0)), 0);
  tethra::camerapreset_delete(nullptr);
  // Removed before C is made, so "added C" must be absent from what was heard. Deleting a null
  // preset just above must leave no entry either.
  tethra::camerapreset_remove_listener(&ear.listener);
  make("C", {});
  EXPECT_EQ(ear.heard, (std::vector<std::string>{"added A listed", "added B listed", "updated A listed",
                                                 "removing A listed", "removed A gone"}));
  EXPECT_EQ(tethra::camerapreset_find_or_create(strview_empty), nullptr);
}

TEST_F(PresetsTest, ApplyingSetsEachNonEmptySettingInOrderOnTheSelection) {
  tethra::camerapreset_t* p =
      make("Two", {{tethra::CAMERAPRESET_Storage, "Both"}, {tethra::CAMERAPRESET_WhiteBalance, "Tungsten"}});
  actions->setCamera(camera);
  tethra::camerapreset_apply(p, actions);
  // The expected numbers come from the property table, so the test does not depend on their
  // values. White balance is expected first although storage was given first: requests follow the
  // order of the setting indexes, and the empty settings send nothing.
  const std::string wb = std::to_string(weft_property_camera_type(WEFT_PROPERTY_WhiteBalance));
  const std::string storage = std::to_string(weft_property_camera_type(WEFT_PROPERTY_Storage));
  EXPECT_EQ(requestTexts(), (std::vector<std::string>{"SetProperty key=5 property=" + wb + " value=Tungsten",
                                                      "SetProperty key=5 property=" + storage + " value=Both"}));

  // Every setting, each through its own camera property.
  processor.requests.clear();
  tethra::camerapreset_t* all = make("All", {});
  // Each setting gets a value of its own, "v0", "v1" and so on, so two settings sent through each
  // other's property would show up in the comparison.
  for (int i = 0; i < tethra::CAMERAPRESET_SETTING_COUNT; ++i) string_format(&all->settings[i], "v%d", i);
  tethra::camerapreset_apply(all, actions);
  std::vector<std::string> expected;
  for (int i = 0; i < tethra::CAMERAPRESET_SETTING_COUNT; ++i)
    expected.push_back("SetProperty key=5 property=" +
                       std::to_string(weft_property_camera_type(tethra::camerapreset_setting_slot(i))) + " value=v" +
                       std::to_string(i));
  EXPECT_EQ(requestTexts(), expected);
  // Without a preset or without actions nothing is sent, so the number of requests stays as it
  // was.
  tethra::camerapreset_apply(nullptr, actions);
  tethra::camerapreset_apply(p, nullptr);
  EXPECT_EQ(requestTexts().size(), expected.size());
}

TEST_F(PresetsTest, ApplyingReachesEveryCameraOfASeveralCameraSelection) {
  weftcamera_t* right = addSecondCamera();
  ASSERT_NE(right, nullptr);
  tethra::camerapreset_t* p = make("Iso", {{tethra::CAMERAPRESET_ISO, "400"}});
  const std::string iso = std::to_string(weft_property_camera_type(WEFT_PROPERTY_ISO));

  actions->setCamera(rows<weftcamera_t>({weft_camera_at(0), right}));
  tethra::camerapreset_apply(p, actions);
  std::vector<std::string> sentTexts = requestTexts();
  // Sorted because the order in which the two cameras are served is not what is tested; the texts
  // differ first at the key, so key 5 comes before key 6.
  std::sort(sentTexts.begin(), sentTexts.end());
  EXPECT_EQ(sentTexts, (std::vector<std::string>{"SetProperty key=5 property=" + iso + " value=400",
                                                 "SetProperty key=6 property=" + iso + " value=400"}));

  processor.requests.clear();
  // In multi mode the same selection and preset give a single request marked "all" in place of one
  // for each camera key.
  actions->enableMultiMode(true);
  tethra::camerapreset_apply(p, actions);
  // One request the camera layer sends to all of its cameras.
  EXPECT_EQ(requestTexts(), std::vector<std::string>{"SetProperty all property=" + iso + " value=400"});
}

// The camera menus list the store's presets and apply one by its name; a
// name no preset has any more applies nothing.
TEST_F(PresetsTest, CameraMenusListAndApplyTheStoresPresets) {
  tethra::CameraPresetList* list = tethra::camera_menu_presets();
  ASSERT_NE(list, nullptr);
  // Taken before the presets are made: the list's counter has to move with the store for a holder
  // of the list to notice that its names are out of date.
  changecounter_t before = list->changeCounter();
  make("Studio", {{tethra::CAMERAPRESET_ISO, "200"}});
  make("Outdoor", {{tethra::CAMERAPRESET_ISO, "100"}});
  EXPECT_FALSE(changecounter_equal(before, list->changeCounter()));
  EXPECT_EQ(list->names(), (QStringList{"Studio", "Outdoor"}));
  actions->setCamera(camera);
  EXPECT_TRUE(list->apply("Outdoor", actions));
  const std::string iso = std::to_string(weft_property_camera_type(WEFT_PROPERTY_ISO));
  EXPECT_EQ(requestTexts(), std::vector<std::string>{"SetProperty key=5 property=" + iso + " value=100"});
  // An unknown name is reported as false, and the request count stays at the 1 that "Outdoor"
  // sent.
  EXPECT_FALSE(list->apply("Gone", actions));
  EXPECT_EQ(requestTexts().size(), 1u);
}
