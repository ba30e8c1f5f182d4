// The application's actions: selections from table rows, the weft actions
// each slot runs, the input dialogs through the prompter, and the shell.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "actions_fixture.h"
#include "platform/shell/shell_fake.h"
#include "tethra/logic/appoptions.h"
#include "vekt/weft/weftaction.h"

using namespace vekt;
using logic_test::ActionsTest;

// Kind follows the number of rows, while the record list holds just the rows that carry a record,
// so the two can disagree. Each rows() call clears the shared model, which makes earlier indexes
// invalid: a list has to be used before the next one is built.
TEST_F(ActionsTest, SelectionsFromTableRows) {
  stringid_t key = hold("Canon Inc.|Canon EOS R5|SN43");
  weftcamera_t* other = weft_camera_find_or_create(key);
  weftselection_t* s = actions->cameraSelection();

  // The middle row has no record and is dropped: three rows give two records in row order, and
  // `record` is the first of them.
  actions->setCamera(rows<weftcamera_t>({camera, nullptr, other}));
  EXPECT_EQ(s->kind, WEFT_SELECTION_Multiple);
  ASSERT_EQ(s->records.count, 2u);
  EXPECT_EQ(s->records.data[0], camera);
  EXPECT_EQ(s->records.data[1], other);
  EXPECT_EQ(s->record, camera);

  // One row fills `record` alone and must empty the list, or the two cameras of the previous
  // selection would linger in it.
  actions->setCamera(rows<weftcamera_t>({other}));
  EXPECT_EQ(s->kind, WEFT_SELECTION_Single);
  EXPECT_EQ(s->record, other);
  EXPECT_EQ(s->records.count, 0u);

  actions->setCamera(rows<weftcamera_t>({nullptr}));
  EXPECT_EQ(s->kind, WEFT_SELECTION_Single);
  EXPECT_EQ(s->record, nullptr);

  // Two empty rows still count as Multiple although there is nothing to act on, so callers need
  // the validity check and cannot rely on the kind.
  actions->setCamera(rows<weftcamera_t>({nullptr, nullptr}));
  EXPECT_EQ(s->kind, WEFT_SELECTION_Multiple);
  EXPECT_EQ(s->record, nullptr);
  EXPECT_FALSE(weft_selection_is_valid(s));

  actions->setCamera(QModelIndexList());
  EXPECT_EQ(s->kind, WEFT_SELECTION_Single);
  EXPECT_EQ(s->record, nullptr);

  weftphoto_t* a = photo("a.jpg", WEFT_PHOTO_Camera);
  weftphoto_t* b = photo("b.jpg", WEFT_PHOTO_Camera);
  // Rows are passed as b, a although a was created first: the leading record comes from row order,
  // not from creation order.
  actions->setPhoto(rows<weftphoto_t>({b, a}));
  ASSERT_EQ(actions->photoSelection()->records.count, 2u);
  EXPECT_EQ(actions->photoSelection()->record, b);

  // A camera row is no node.
  actions->setNode(rows<weftcamera_t>({camera}));
  EXPECT_EQ(actions->currentNode(), nullptr);
  actions->setNode(rows<weftnode_t>({weft_local_node()}));
  EXPECT_EQ(actions->currentNode(), weft_local_node());
  actions->setNode(QModelIndexList());
  EXPECT_EQ(actions->currentNode(), nullptr);
}

// Multi mode changes what cameraShoot sends but leaves the selected camera alone, so switching it
// off aims at key 5 again. cameraMultiShoot addresses all cameras even with the mode off, hence
// the sequence all, key=5, all.
TEST_F(ActionsTest, MultiModeShootsEveryCameraAndGoesBackToTheSingleOne) {
  QSignalSpy shots(actions, &tethra::Actions::aboutToShoot);
  actions->setCamera(camera);
  actions->enableMultiMode(true);
  EXPECT_TRUE(actions->isMultiMode());
  actions->cameraShoot();
  actions->enableMultiMode(false);
  EXPECT_FALSE(actions->isMultiMode());
  actions->cameraShoot();
  actions->cameraMultiShoot();
  EXPECT_EQ(actions->cameraSelection()->kind, WEFT_SELECTION_Single);
  EXPECT_EQ(shots.count(), 3);
  std::vector<std::string> sent;
  // rfind with position 0 tests for a prefix. Other kinds of request are skipped, so the indexes
  // below count shots only.
  for (const std::string& t : requestTexts())
    if (t.rfind("TakePhoto", 0) == 0) sent.push_back(t);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_NE(sent[0].find(" all"), std::string::npos) << sent[0];
  EXPECT_NE(sent[1].find("key=5"), std::string::npos) << sent[1];
  EXPECT_NE(sent[2].find(" all"), std::string::npos) << sent[2];
}

// The setters share one signature, so a slot wired to the wrong property would still compile.
// Comparing the number in the request text catches that.
TEST_F(ActionsTest, EachPropertySetterSendsItsOwnCameraProperty) {
  using Setter = void (tethra::Actions::*)(const QString&);
  struct Case {
    const char* name;
    Setter setter;
    int32_t cameraType;
  } cases[] = {
      {"Aperture", &tethra::Actions::cameraSetAperture, CAMERA_PROPERTY_Aperture},
      {"ShutterSpeed", &tethra::Actions::cameraSetShutterSpeed, CAMERA_PROPERTY_ShutterSpeed},
      {"ISO", &tethra::Actions::cameraSetISO, CAMERA_PROPERTY_Iso},
      {"Exposure", &tethra::Actions::cameraSetExposure, CAMERA_PROPERTY_Exposure},
      {"Quality", &tethra::Actions::cameraSetQuality, CAMERA_PROPERTY_Quality},
      {"ProgramMode", &tethra::Actions::cameraSetProgramMode, CAMERA_PROPERTY_ProgramMode},
      {"MeteringMode", &tethra::Actions::cameraSetMeteringMode, CAMERA_PROPERTY_MeteringMode},
      {"FocusMode", &tethra::Actions::cameraSetFocusMode, CAMERA_PROPERTY_FocusMode},
      {"DriveMode", &tethra::Actions::cameraSetDriveMode, CAMERA_PROPERTY_DriveMode},
      {"WhiteBalance", &tethra::Actions::cameraSetWhiteBalance, CAMERA_PROPERTY_WhiteBalance},
      {"Storage", &tethra::Actions::cameraSetStorage, CAMERA_PROPERTY_Storage},
      {"MirrorLockup", &tethra::Actions::cameraSetMirrorLockup, CAMERA_PROPERTY_MirrorLockup},
  };
  actions->setCamera(camera);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each setter, so that the count of one below proves that this setter sent exactly
    // one request.
    processor.requests.clear();
    (actions->*c.setter)(QString("value of %1").arg(c.name));
    std::vector<std::string> sent = requestTexts();
    ASSERT_EQ(sent.size(), 1u);
    // Key 5 is the number the fixture gave its camera. For Aperture the text ends in "value=value
    // of Aperture", so the value must arrive unchanged, spaces included.
    EXPECT_EQ(sent[0], "SetProperty key=5 property=" + std::to_string(c.cameraType) + " value=value of " + c.name);
    // The camera layer's own name of the type it was sent names the setter.
    EXPECT_EQ(std::string(camera_property_name(c.cameraType).text), std::strcmp(c.name, "ISO") == 0 ? "Iso" : c.name);
  }
}

TEST_F(ActionsTest, BulbTimerTakesMillisecondsAndRefusesWhatNoShotCanUse) {
  struct Case {
    double seconds;
    uint64_t milliseconds;  // afterwards; 777 when refused
  } cases[] = {
      {2.5, 2500},
      {0, 0},
      {0.0009, 0},
      {86400, 86400000},
      {std::nan(""), 777},
      {-1, 777},
      {std::numeric_limits<double>::infinity(), 777},
      {-std::numeric_limits<double>::infinity(), 777},
      {86400.5, 777},
      {1e300, 777},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    // Set again before each case, so a refused value shows as an untouched timer. No accepted row
    // yields 777, which keeps the two outcomes apart.
    weft_set_bulb_timer(777, TIMEUNIT_MILLISECONDS);
    // The log keeps growing over the cases, so the message is counted before and after, and the
    // difference belongs to this call.
    size_t refused = app_test::count_of(logText(), "Bulb time refused");
    actions->cameraSetBulbTimer(c.seconds);
    EXPECT_EQ(weft_bulb_timer_ms(), c.milliseconds);
    EXPECT_EQ(app_test::count_of(logText(), "Bulb time refused") - refused, c.milliseconds == 777 ? 1u : 0u);
  }
}

// The sign of the focus step is its direction: near 2 sends 2, far 3 sends -3. The two frame rates
// share one request, where -1 stands for the rate that the slot does not set.
TEST_F(ActionsTest, CameraSlotsSendTheirRequests) {
  actions->setCamera(camera);
  struct Case {
    std::function<void()> run;
    const char* text;
  } cases[] = {
      {[&] { actions->cameraConnect(); }, "Connect key=5"},
      {[&] { actions->cameraAutofocus(); }, "Autofocus key=5"},
      {[&] { actions->cameraLiveviewFocusNear2(); }, "LiveviewFocus key=5 step=2"},
      {[&] { actions->cameraLiveviewFocusFar3(); }, "LiveviewFocus key=5 step=-3"},
      {[&] { actions->cameraLiveviewPosition(10, 20); }, "LiveviewPosition key=5 xy=10,20"},
      {[&] { actions->cameraEnableLiveview(true); }, "EnableLiveview key=5 on"},
      {[&] { actions->cameraSetLiveviewFPS(12); }, "LiveviewFPS key=5 fps=12/-1"},
      {[&] { actions->cameraSetLiveviewVideoFPS(25); }, "LiveviewFPS key=5 fps=-1/25"},
      {[&] { actions->detectCameras(); }, "DetectCameras"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    processor.requests.clear();
    c.run();
    std::vector<std::string> sent = requestTexts();
    // Stops here on an empty list, because back() on an empty vector is undefined. Only the last
    // request is compared, so a slot may send others before it.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), c.text);
  }
}

TEST_F(ActionsTest, InputDialogsAskWithTheRecordsNameAndChangeNothingWhenCancelled) {
  // Entry 0 is the photo's index in the camera layer; the rename request looked for further down
  // names it as photo=0.
  weftphoto_t* p = photo("ORB_0001.jpg", WEFT_PHOTO_Camera, 0);
  actions->setCamera(camera);
  actions->setPhoto(p);
  actions->setNode(weft_local_node());
  string_assign_cstr(&weft_local_node()->name, "Group1");
  struct Case {
    std::function<void()> run;
    const char* title;
    const char* label;
    const char* initial;
    // A function rather than a stored string, because the name is read again after each run of the
    // dialog.
    std::function<std::string()> name;
  } cases[] = {
      {[&] { actions->cameraRename(); }, "Rename Camera", "Specify new name for camera:", "Left",
       [&] { return std::string(camera->name.text); }},
      {[&] { actions->nodeRename(); }, "Rename Node", "Specify new name for node:", "Group1",
       [&] { return std::string(weft_local_node()->name.text); }},
      {[&] { actions->photoRename(); }, "Rename Photo", "Specify new name for photo:", "ORB_0001.jpg",
       [&] { return std::string(p->computed_name.text); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    prompter.prompts.clear();
    // The dialog is cancelled but still holds a text: code that ignored the cancel would rename
    // the record to "ignored".
    prompter.answerText("ignored", false);
    c.run();
    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_TRUE(prompter.prompts[0].isText);
    EXPECT_EQ(prompter.prompts[0].text.title, c.title);
    EXPECT_EQ(prompter.prompts[0].text.label, c.label);
    EXPECT_EQ(prompter.prompts[0].text.initial, c.initial);
    EXPECT_EQ(c.name(), c.initial);

    prompter.answerText("Renamed");
    c.run();
    EXPECT_EQ(c.name(), "Renamed");
  }
  // OK with an empty text passes the empty name on.
  prompter.answerText("");
  actions->cameraRename();
  EXPECT_EQ(camera->name.length, 0u);
  // A menu action is no widget: the dialog has no parent.
  EXPECT_EQ(prompter.prompts.back().parent, nullptr);
  // The camera heard of its new name, the photo of its own.
  bool setName = false, rename = false;
  // Requests of all the runs above have piled up, including the one for the empty name, so the
  // loop looks for a match anywhere instead of at a fixed place.
  for (const std::string& t : requestTexts()) {
    setName |= t.rfind("SetName", 0) == 0 && t.find("name=Renamed") != std::string::npos;
    rename |= t.rfind("Rename photo=0", 0) == 0 && t.find("to=Renamed") != std::string::npos;
  }
  EXPECT_TRUE(setName);
  EXPECT_TRUE(rename);

  // Without a record nothing is asked.
  actions->setCamera(static_cast<weftcamera_t*>(nullptr));
  // The typed null picks the overload that takes a record; the same setter also accepts a list of
  // table rows.
  actions->setNode(static_cast<weftnode_t*>(nullptr));
  actions->setPhoto(static_cast<weftphoto_t*>(nullptr));
  prompter.prompts.clear();
  actions->cameraRename();
  actions->nodeRename();
  actions->photoRename();
  actions->nodeReconnect();
  actions->nodeRemove();
  EXPECT_TRUE(prompter.prompts.empty());
}

TEST_F(ActionsTest, ActivatingAPhotoViewsOrFetchesItByWhereItIs) {
  struct Case {
    weftphoto_location_t location;
    bool viewed;
    bool downloaded;
  } cases[] = {
      {WEFT_PHOTO_LocalDisk, true, false}, {WEFT_PHOTO_Camera, false, true},  {WEFT_PHOTO_Hidden, false, false},
      {WEFT_PHOTO_Deleted, false, false},  {WEFT_PHOTO_Orphaned, false, false},
  };
  // Gives each case its own file name and so its own key. photo() finds an existing record by key,
  // and a repeated name would hand back the photo of an earlier case.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(weft_photo_location_name(c.location).text);
    weftphoto_t* p = photo("P" + std::to_string(n) + ".jpg", c.location, n);
    ++n;
    // Created inside the loop, so each case counts its signals from zero.
    QSignalSpy viewed(actions, &tethra::Actions::viewPhoto);
    processor.requests.clear();
    actions->photoActivate(rows<weftphoto_t>({p}).front());
    EXPECT_EQ(viewed.count(), c.viewed ? 1 : 0);
    bool downloaded = false;
    for (const std::string& t : requestTexts()) downloaded |= t.rfind("Download", 0) == 0;
    EXPECT_EQ(downloaded, c.downloaded);
    if (c.viewed) {
      EXPECT_NE(logText().find(std::string("Viewing: ") + p->computed_name.text), std::string::npos);
    }
  }
  // A row without a photo does nothing; viewing a photo not on this disk emits nothing.
  QSignalSpy viewed(actions, &tethra::Actions::viewPhoto);
  actions->photoActivate(rows<weftphoto_t>({nullptr}).front());
  // The photo exists but lies on the camera, so photoView has to look at the location and not just
  // at whether a photo is selected.
  actions->setPhoto(photo("remote.jpg", WEFT_PHOTO_Camera));
  actions->photoView();
  EXPECT_EQ(viewed.count(), 0);
}

TEST_F(ActionsTest, EditAndBrowseHandThePhotoToTheShell) {
  ShellRecorder shell;
  // The space in the name matters: the path must reach the editor as one argument, as the
  // comparison with a one-element list below checks.
  weftphoto_t* p = photo("edit me.jpg", WEFT_PHOTO_LocalDisk);
  actions->setPhoto(p);
  tethra::app_options()->useCustomEditor = false;
  actions->photoEdit();
  string_assign_cstr(&tethra::app_options()->customEditor, "/opt/editor/bin/edit");
  tethra::app_options()->useCustomEditor = true;
  actions->photoEdit();
  actions->photoBrowse();
  std::vector<shellcommand_t> ran = shell.commands();
  ASSERT_EQ(ran.size(), 3u);
  // The expected command comes from the platform's own builder, so the test spells out no
  // system-specific program.
  shellcommand_t edit = shell_command_edit(p->local_path.full.text);
  EXPECT_EQ(ran[0].program, edit.program);
  EXPECT_EQ(ran[0].arguments, edit.arguments);
  EXPECT_EQ(ran[1].program, "/opt/editor/bin/edit");
  EXPECT_EQ(ran[1].arguments, std::vector<std::string>{p->local_path.full.text});
  // Browsing opens the folder that holds the photo, not the file; only the last argument is
  // compared.
  EXPECT_EQ(ran[2].arguments.back(), std::string(p->local_path.directory.text));

  // Without a photo the photo folder is opened, made first when it is missing.
  std::filesystem::remove_all(photoFolder);
  actions->setPhoto(static_cast<weftphoto_t*>(nullptr));
  actions->photoEdit();
  actions->photoBrowse();
  ran = shell.commands();
  // Three commands from before plus one: editing without a photo runs nothing, and only the browse
  // adds a command.
  ASSERT_EQ(ran.size(), 4u);
  EXPECT_EQ(ran[3].arguments.back(), photoFolder);
  EXPECT_TRUE(std::filesystem::is_directory(photoFolder));
}

TEST_F(ActionsTest, PhotoSlotsActOnTheSelectionOrOnAll) {
  photo_t entry;
  entry.index = 0;
  entry.cameraNumber = 5;
  // The same text photo() builds from "P.jpg", so the camera layer's entry and the weft record
  // share one key.
  entry.uuid = hold("uuid-P.jpg");
  processor.broadcast(cameraevent_build_photo_updated(processor.builder(), &entry));
  weftphoto_t* p = photo("P.jpg", WEFT_PHOTO_Camera, 0);
  actions->setPhoto(p);
  QSignalSpy shots(actions, &tethra::Actions::aboutToShoot);
  actions->photoDownload();
  actions->photoReshoot();
  actions->photoDownloadAll();
  actions->photoHide();
  EXPECT_EQ(p->location, WEFT_PHOTO_Hidden);
  // Of the four slots called, only the reshoot announces a shot.
  EXPECT_EQ(shots.count(), 1);
  std::vector<std::string> sent = requestTexts();
  // The first three requests follow the order of the calls; the bound is a minimum, so hiding the
  // photo may add more.
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[0], "Download photo=0");
  EXPECT_EQ(sent[1], "Reshoot key=5 photo=0 bulb=0 by=ui");
  EXPECT_EQ(sent[2].rfind("DownloadAll", 0), 0u) << sent[2];

  actions->photoDeleteAll();
  // The dialog is already visible when photoDeleteAll returns, so the slot does not block until it
  // is answered. Rejecting it closes it before the teardown.
  EXPECT_TRUE(actions->deleteAllDialog()->isVisible());
  actions->deleteAllDialog()->reject();
}
