// The file-naming and camera-presets docks and the add-preset dialog, shown
// offscreen: their edits reach the options, the weft layer and the preset
// store; the presets model holds up under Qt's model tester.

#include "presets_fixture.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include "tethra/logic/options.h"
#include "tethra/models/camerapresetsmodel.h"
#include "tethra/ui/dialogs/addpresetdialog.h"
#include "tethra/ui/panels/filenameoptions.h"
#include "tethra/ui/panels/presetcontrols.h"
#include "vekt/weft/weftaction.h"

using namespace vekt;
using presets_test::PresetsTest;

namespace {

// Looks the widget up by object name through all levels below the parent. A miss is only a
// non-fatal failure that prints the name and hands back null, so a test that goes on to use the
// result crashes right after that message.
template <typename W>
W* child(QWidget* parent, const char* name) {
  W* w = parent->findChild<W*>(QString::fromLatin1(name));
  EXPECT_NE(w, nullptr) << name;
  return w;
}

std::vector<std::string> items(QComboBox* combo) {
  std::vector<std::string> out;
  for (int i = 0; i < combo->count(); ++i) out.push_back(combo->itemText(i).toStdString());
  return out;
}

// Turns the wheel one notch down: Qt counts in eighths of a degree, and -120 is the usual 15
// degree step. sendEvent delivers it straight to the widget before returning, so the caller can
// check the effect on its next line.
void wheel(QWidget* w) {
  QWheelEvent event(QPointF(5, 5), w->mapToGlobal(QPoint(5, 5)), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(w, &event);
}

// Finds or creates the preset, so calling it with a known name overwrites only the settings passed
// and keeps the others. The update is announced last because views read the texts when they hear
// of it; announced earlier, they would show the old ones.
tethra::camerapreset_t* make_announced(const char* name, std::vector<std::pair<int, const char*>> settings) {
  tethra::camerapreset_t* p = tethra::camerapreset_find_or_create(strview_make(name));
  for (auto& s : settings) string_assign_cstr(&p->settings[s.first], s.second);
  tethra::camerapreset_updated(p);  // as every writer of settings announces them
  return p;
}

// Runs the file-naming panel against the options and a recording request processor. Nothing ticks
// here, so a test that changes options behind the panel's back has to call optionsChanged() itself
// before it looks at the widgets.
class NamingPanel : public PresetsTest {
 protected:
  void SetUp() override {
    PresetsTest::SetUp();
    // Both resets are switched on so that an applied edit of a name part also shows up as one
    // sequence and one batch request, which the tag test counts.
    options().resetSequenceNumOnEdit = true;
    options().resetBatchNumOnEdit = true;
    panel = new tethra::FilenameOptions(nullptr, actions, nullptr);
    panel->show();
    // Drops whatever requests were recorded during the set-up, so each test counts only what its
    // own actions cause.
    processor.requests.clear();
  }
  void TearDown() override {
    // The panel was built on the base fixture's actions, so it has to go before the base class
    // tears its own things down.
    delete panel;
    PresetsTest::TearDown();
  }
  // What the next tick's optionsChanged does.
  void optionsChanged() { panel->populateOptions(); }
  template <typename W>
  W* get(const char* name) {
    return child<W>(panel, name);
  }

  tethra::FilenameOptions* panel = nullptr;
};

}  // namespace

// Walks the list through none, one and two stored presets: with fewer than two it stays disabled
// and empty, even though "Studio" is already stored after the first step.
TEST_F(NamingPanel, PresetListOnlyOffersAChoiceOfTwoOrMore) {
  QComboBox* combo = get<QComboBox>("comboOptionsPreset");
  EXPECT_FALSE(combo->isEnabled());
  EXPECT_EQ(combo->count(), 0);
  // A preset keeps the naming in force when it is added. "Studio" is stored before the expression
  // changes, so it holds ORB_[S], while "Outdoor" below holds OUT_[S]; the end of the test tells
  // the two apart by that.
  tethra::options_add_preset(&options(), strview_make("Studio"));
  optionsChanged();
  EXPECT_FALSE(combo->isEnabled());
  EXPECT_EQ(combo->count(), 0);
  string_assign_cstr(&options().filenameExpression, "OUT_[S]");
  tethra::options_add_preset(&options(), strview_make("Outdoor"));
  optionsChanged();
  EXPECT_TRUE(combo->isEnabled());
  EXPECT_EQ(items(combo), (std::vector<std::string>{"Studio", "Outdoor"}));
  EXPECT_EQ(combo->currentIndex(), 1);
  options().presetIndex = -1;
  // Writing the field directly does not move the change counter, so it is touched by hand, as a
  // regular change of the options would do.
  changecounter_touch(&options().changes);
  optionsChanged();
  EXPECT_EQ(combo->currentIndex(), -1);

  // Picking "Studio" makes it the naming; the wheel over the closed list does not.
  wheel(combo);
  // With no current entry, a step down could land on "Studio". The expression must stay OUT_[S]
  // after both the wheel and the key, since moving through the closed list is not a choice.
  QTest::keyClick(combo, Qt::Key_Down);
  EXPECT_STREQ(options().filenameExpression.text, "OUT_[S]");
  // Called directly in place of a pick from the open list. It has to update the options, the weft
  // layer's copy and the preset index together.
  panel->activateOptionsPreset(0);
  EXPECT_STREQ(options().filenameExpression.text, "ORB_[S]");
  EXPECT_STREQ(weft_options()->filename_expression.text, "ORB_[S]");
  EXPECT_EQ(options().presetIndex, 0);
}

// A typed tag is applied once, when the edit is finished, with one reset of
// each number; the characters that would make a path are refused as typed.
TEST_F(NamingPanel, UniqueTagIsAppliedOnceWhenTheEditIsFinished) {
  QLineEdit* tag = get<QLineEdit>("textUniqueTag");
  tag->setFocus();
  // The old tag is selected so that the typing replaces it instead of adding to it.
  tag->selectAll();
  QTest::keyClicks(tag, "Lab/7..x\\y");
  // From Lab/7..x\y the slash, the second dot and the backslash are dropped. A single dot is
  // allowed, which leaves Lab7.xy.
  EXPECT_EQ(tag->text().toStdString(), "Lab7.xy");
  EXPECT_STREQ(options().uniqueTag.text, "Custom1") << "nothing applied while typing";
  EXPECT_TRUE(processor.requests.empty());

  optionsChanged();  // a change from elsewhere leaves the field being typed in alone
  EXPECT_EQ(tag->text().toStdString(), "Lab7.xy");

  QTest::keyClick(tag, Qt::Key_Return);
  EXPECT_STREQ(options().uniqueTag.text, "Lab7.xy");
  EXPECT_STREQ(weft_options()->unique_tag.text, "Lab7.xy");
  // Finishing the edit pushes the options once and, because both reset options are on, sets each
  // number back to 1 exactly once. A second request here would mean the edit was applied twice,
  // for instance once for Enter and again for another signal.
  EXPECT_EQ(processor.count(CAMERA_REQUEST_SetOptions), 1);
  EXPECT_EQ(sent(CAMERA_REQUEST_SetSequenceNum), std::vector<std::string>{"SetSequenceNum seq=1"});
  EXPECT_EQ(sent(CAMERA_REQUEST_SetBatchNum), std::vector<std::string>{"SetBatchNum batch=1"});

  // The same text again, or the field set from the option: nothing.
  processor.requests.clear();
  // The text equals the option already held, so nothing may be sent; otherwise confirming an
  // unchanged field would reset the numbering in the middle of a session.
  panel->updateUniqueTag(QStringLiteral("Lab7.xy"));
  optionsChanged();
  EXPECT_TRUE(processor.requests.empty());
  // A text that is not a name part never reaches the option, however it comes.
  panel->updateBarcode(QStringLiteral("../x"));
  // This call goes past the field and its typing filter, so the update method has to refuse the
  // text itself. The option stays empty; it does not receive a shortened "x".
  EXPECT_EQ(options().barcode.length, 0u);

  // A change from elsewhere shows in the field that is not being edited.
  string_assign_cstr(&options().barcode, "KIT-3");
  changecounter_touch(&options().changes);
  optionsChanged();
  EXPECT_EQ(get<QLineEdit>("textBarcode")->text().toStdString(), "KIT-3");
  // Showing a value that came from the options must not count as an edit, or every outside change
  // would be sent back and reset the numbers.
  EXPECT_TRUE(processor.requests.empty());
}

TEST_F(NamingPanel, TypedNumberIsSentOnceOnEnter) {
  QSpinBox* spin = get<QSpinBox>("spinSequenceNum");
  // With keyboard tracking on, a spin box reports each keystroke: typing 25 would send 2 first and
  // then 25, and photos taken in between would be numbered from the wrong value.
  EXPECT_FALSE(spin->keyboardTracking());
  spin->setFocus();
  spin->selectAll();
  QTest::keyClicks(spin, "25");
  EXPECT_TRUE(processor.requests.empty());
  QTest::keyClick(spin, Qt::Key_Return);
  EXPECT_EQ(sent(CAMERA_REQUEST_SetSequenceNum), std::vector<std::string>{"SetSequenceNum seq=25"});

  QSpinBox* batch = get<QSpinBox>("spinBatchNum");
  // A step, unlike typing, is complete in itself and is sent at once without Enter: 1 plus 2 steps
  // gives batch 3, in one request.
  batch->stepBy(2);
  EXPECT_EQ(sent(CAMERA_REQUEST_SetBatchNum), std::vector<std::string>{"SetBatchNum batch=3"});
  EXPECT_EQ(batch->minimum(), 1);
  EXPECT_EQ(batch->maximum(), 99999999);
}

// The number the options hold is shown as it is, even past the range that
// typing keeps to; the display sends nothing.
TEST_F(NamingPanel, NumbersOutsideTheTypedRangeAreShownAsTheyAre) {
  QSpinBox* spin = get<QSpinBox>("spinSequenceNum");
  // This is above the typing maximum of 99999999. A QSpinBox clamps a value to its range, so the
  // panel has to widen the range before it can show the number; without that it would display
  // 99999999, a number the options do not hold.
  options().sequenceNum = 150000000;
  options().batchNum = 7;
  panel->populateNumbering();
  EXPECT_EQ(spin->value(), 150000000);
  EXPECT_EQ(get<QSpinBox>("spinBatchNum")->value(), 7);
  EXPECT_TRUE(processor.requests.empty());

  // A step down from there is a value typing allows: sent, and the range is the usual one again.
  spin->setValue(99999999);
  EXPECT_EQ(sent(CAMERA_REQUEST_SetSequenceNum), std::vector<std::string>{"SetSequenceNum seq=99999999"});
  // Once the value is back inside the typing range, the widened maximum must be taken back, or the
  // user could go on entering numbers above it.
  EXPECT_EQ(spin->maximum(), 99999999);
  // A value outside it is refused and the held number shown again.
  processor.requests.clear();
  panel->updateSequenceNum(0);
  EXPECT_TRUE(processor.requests.empty());
  // The earlier request for 99999999 was only recorded and did not change the options, so the held
  // number is still 150000000. Refusing 0, which is below the minimum of 1, brings that number
  // back and needs the wider range again.
  EXPECT_EQ(spin->value(), 150000000);
}

TEST_F(NamingPanel, BatchWarningAndResyncFollowTheCamerasNumbers) {
  QLabel* warning = get<QLabel>("warningBatchNum");
  QPushButton* resync = get<QPushButton>("buttonResyncBatchNum");
  // isHidden() tells whether the label itself was hidden, regardless of whether its parents are on
  // screen, which makes it the steadier check here.
  EXPECT_TRUE(warning->isHidden());
  EXPECT_FALSE(resync->isEnabled());
  weftcamera_t* right = addSecondCamera();
  weftcamera_t* left = weft_camera_at(0);
  left->status = right->status = WEFT_CAMERA_Ready;
  left->batch_num = 3;
  right->batch_num = 5;
  // Recomputes the warnings from the cameras' numbers. The test never refreshes the panel after
  // this, so the label and the button have to follow the warnings on their own.
  weft_update_warnings();
  ASSERT_TRUE(weft_warnings()->batch_mismatch);
  EXPECT_FALSE(warning->isHidden());
  EXPECT_TRUE(resync->isEnabled());
  resync->click();
  EXPECT_EQ(sent(CAMERA_REQUEST_SetBatchNum), std::vector<std::string>{"SetBatchNum batch=5"});
  // The resync only sends a request, and the recording processor does not carry it out. The
  // camera's new number is therefore written by hand, and the warning goes away at the next
  // update.
  left->batch_num = 5;
  weft_update_warnings();
  EXPECT_TRUE(warning->isHidden());
  EXPECT_FALSE(resync->isEnabled());
}

namespace {

// Leaves the panel unbuilt in SetUp, so that a test can fill the preset store first. Each test
// calls build() before it touches panel, combo or tester, which are null until then.
class PresetPanel : public PresetsTest {
 protected:
  void SetUp() override {
    PresetsTest::SetUp();
    actions->setCamera(camera);
  }
  void TearDown() override {
    delete panel;
    PresetsTest::TearDown();
  }
  void build() {
    panel = new tethra::PresetControls(actions, nullptr);
    panel->show();
    combo = child<QComboBox>(panel, "comboCameraPreset");
    // Watches the panel's model through every later change, and in Fatal mode aborts the test run
    // as soon as the model breaks the rules for its signals and indexes. Being a child of the
    // panel, it is deleted along with it.
    tester = new QAbstractItemModelTester(panel->model(), QAbstractItemModelTester::FailureReportingMode::Fatal, panel);
  }
  // The setting rows as "Name: value", disabled names in brackets.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    QGridLayout* grid = panel->findChild<QGridLayout*>(QStringLiteral("groupPresets"));
    // Relies on every grid row having a label in both columns. An enabled setting reads "ISO:
    // 200", and one the preset leaves out reads "[ISO:] " with a trailing blank, because its value
    // is empty.
    for (int r = 0; r < grid->rowCount(); ++r) {
      auto* name = qobject_cast<QLabel*>(grid->itemAtPosition(r, 0)->widget());
      auto* value = qobject_cast<QLabel*>(grid->itemAtPosition(r, 1)->widget());
      std::string n = name->text().toStdString();
      out.push_back((name->isEnabled() ? n : "[" + n + "]") + " " + value->text().toStdString());
    }
    return out;
  }

  tethra::PresetControls* panel = nullptr;
  QComboBox* combo = nullptr;
  QAbstractItemModelTester* tester = nullptr;
};

}  // namespace

TEST_F(PresetPanel, WithoutPresetsEverythingIsEmptyAndTheMenuDoesNothing) {
  build();
  EXPECT_EQ(combo->count(), 0);
  std::vector<std::string> r = rows();
  ASSERT_EQ(r.size(), 11u);
  EXPECT_EQ(r.front(), "[Aperture:] ");
  EXPECT_EQ(r.back(), "[Mirror Lockup:] ");
  // With no current preset, applying and deleting must return without doing anything, not work on
  // a null preset.
  panel->applyCameraPreset();
  panel->deleteCameraPreset();
  EXPECT_TRUE(processor.requests.empty());
  QMenu* menu = child<QPushButton>(panel, "buttonManageCameraPresets")->menu();
  ASSERT_NE(menu, nullptr);
  std::vector<std::string> entries;
  for (QAction* a : menu->actions()) entries.push_back(a->text().toStdString());
  EXPECT_EQ(entries, (std::vector<std::string>{"Add new preset", "Delete current preset", "Apply current preset"}));
}

TEST_F(PresetPanel, PresetsAreListedByNameAndANewOneBecomesCurrent) {
  // Created in the order Delta, Bravo, so the expected order below can only come from sorting by
  // name.
  make_announced("Delta", {});
  // Markup in a value. A QLabel detects rich text by default and would show a bold 200; the tags
  // have to appear as written.
  make_announced("Bravo", {{tethra::CAMERAPRESET_ISO, "<b>200</b>"}});
  build();
  EXPECT_EQ(items(combo), (std::vector<std::string>{"Bravo", "Delta"}));
  combo->setCurrentIndex(0);
  EXPECT_EQ(rows()[2], "ISO: <b>200</b>");
  int shown = 0;
  for (QLabel* l : panel->findChildren<QLabel*>()) {
    if (!l->text().contains(QLatin1String("<b>"))) continue;
    ++shown;
    EXPECT_EQ(l->textFormat(), Qt::PlainText);
  }
  // Makes sure the loop really met the label; without this count the format check would also pass
  // if no label had shown the text.
  EXPECT_EQ(shown, 1);

  // The preset is created first and filled in afterwards, so the panel has to pick it up as
  // current and then refresh its rows on the update, or the aperture would stay empty.
  make_announced("Charlie", {{tethra::CAMERAPRESET_Aperture, "f/5.6"}});
  EXPECT_EQ(items(combo), (std::vector<std::string>{"Bravo", "Charlie", "Delta"}));
  EXPECT_EQ(combo->currentText().toStdString(), "Charlie");
  EXPECT_EQ(rows()[0], "Aperture: f/5.6");
  EXPECT_EQ(rows()[1], "[Shutter Speed:] ");
  EXPECT_TRUE(processor.requests.empty()) << "a new current entry is not applied";
}

// Only a deliberate choice applies: not the wheel, the arrow keys or a
// change of the current entry by program.
TEST_F(PresetPanel, PickingAPresetAppliesItAtOnceButScrollingDoesNot) {
  make_announced("Alpha", {{tethra::CAMERAPRESET_ISO, "100"}});
  make_announced("Beta", {{tethra::CAMERAPRESET_ISO, "3200"}});
  build();
  combo->setCurrentIndex(0);
  wheel(combo);
  QTest::keyClick(combo, Qt::Key_Down);
  QTest::keyClick(combo, Qt::Key_End);
  // Typing a letter normally jumps to the matching entry, which would be "Beta" here.
  QTest::keyClicks(combo, "B");
  EXPECT_TRUE(processor.requests.empty());
  EXPECT_EQ(combo->currentIndex(), 0);

  const std::string iso = std::to_string(weft_property_camera_type(WEFT_PROPERTY_ISO));
  // activated() is the signal for a user's choice, whereas currentIndexChanged() also fires for
  // changes by program. Emitting it alone leaves the current entry at 0, so the 3200 expected
  // below proves that the panel uses the index the signal carries.
  emit combo->activated(1);  // what the open list sends when the user picks
  EXPECT_EQ(requestTexts(), std::vector<std::string>{"SetProperty key=5 property=" + iso + " value=3200"});
  combo->setCurrentIndex(1);
  processor.requests.clear();
  // The explicit command works from the current entry, and so sends the same request as the pick
  // did.
  panel->applyCameraPreset();
  EXPECT_EQ(requestTexts(), std::vector<std::string>{"SetProperty key=5 property=" + iso + " value=3200"});
}

TEST_F(PresetPanel, DeletingTheCurrentPresetRemovesItAtOnce) {
  make_announced("A", {{tethra::CAMERAPRESET_ISO, "100"}});
  make_announced("B", {{tethra::CAMERAPRESET_ISO, "200"}});
  make_announced("C", {{tethra::CAMERAPRESET_ISO, "300"}});
  build();
  QSortFilterProxyModel view;  // a second view reading through the same model
  view.setSourceModel(panel->model());
  // Checks the proxy as well: a row removed without proper begin and end signals would leave its
  // row mapping stale, even if the combo looked right.
  QAbstractItemModelTester viewTester(&view, QAbstractItemModelTester::FailureReportingMode::Fatal);
  combo->setCurrentIndex(0);
  panel->deleteCameraPreset();
  EXPECT_EQ(items(combo), (std::vector<std::string>{"B", "C"}));
  EXPECT_EQ(tethra::camerapreset_count(), 2);
  // Which preset becomes current after a deletion is left open; the rows only have to match
  // whichever it is.
  EXPECT_EQ(rows()[2], "ISO: " + std::string(panel->currentPreset()->settings[tethra::CAMERAPRESET_ISO].text));
  EXPECT_EQ(view.rowCount(), 2);
  EXPECT_EQ(view.index(0, 0).data().toString().toStdString(), "B");
  // Column 0 is the name and the settings follow, so ISO, the third setting, is column 3. Row 1 is
  // now preset C with 300.
  EXPECT_EQ(view.index(1, 3).data().toString().toStdString(), "300");
  // The last one too.
  panel->deleteCameraPreset();
  // Deleting again without choosing anything works only if each deletion makes a remaining preset
  // current.
  panel->deleteCameraPreset();
  EXPECT_EQ(combo->count(), 0);
  EXPECT_EQ(rows()[2], "[ISO:] ");
  EXPECT_TRUE(processor.requests.empty());
}

TEST_F(PresetPanel, ModelAnswersEveryRoleOfItsTable) {
  tethra::camerapreset_t* p = make_announced("Night", {{tethra::CAMERAPRESET_Exposure, "+1"}});
  tethra::CameraPresetsModel model(nullptr);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  // The name plus the 11 settings gives 12 columns, numbered 0 to 11, which is why header 12 below
  // has to be invalid.
  EXPECT_EQ(model.columnCount(), 12);
  EXPECT_EQ(model.headerData(4, Qt::Horizontal).toString().toStdString(), "Exposure +/-");
  EXPECT_EQ(model.headerData(9, Qt::Horizontal).toString().toStdString(), "Drive Mode");
  EXPECT_FALSE(model.headerData(12, Qt::Horizontal).isValid());
  EXPECT_FALSE(model.headerData(0, Qt::Vertical).isValid());
  EXPECT_EQ(model.index(0, 4).data().toString().toStdString(), "+1");
  // The user role hands out the store's own preset pointer, not a copy, so a view can pass it
  // straight to the preset functions.
  EXPECT_EQ(model.index(0, 0).data(Qt::UserRole).value<tethra::camerapreset_t*>(), p);
  EXPECT_EQ(model.index(0, 0).data(Qt::TextAlignmentRole).toInt(), (int)(Qt::AlignLeft | Qt::AlignVCenter));
  EXPECT_FALSE(model.index(0, 0).data(Qt::DecorationRole).isValid());
  // The pointer type must also be known under its fully qualified name. A lookup by an
  // unregistered name gives the unknown type, which would not match the id on the right.
  EXPECT_EQ(QMetaType::type("vekt::tethra::camerapreset_t *"), qMetaTypeId<tethra::camerapreset_t*>());
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  tethra::camerapreset_updated(p);
  EXPECT_EQ(changed.count(), 1);
}

namespace {

// Adds the dialog to the preset panel. The last argument of offer() is the position of the
// camera's current value in its list, so the camera starts at f/4, 1/125 and Auto, and it offers
// no ISO at all.
class AddDialog : public PresetPanel {
 protected:
  void SetUp() override {
    PresetPanel::SetUp();
    offer(camera, WEFT_PROPERTY_Aperture, {"f/2.8", "f/4", "f/5.6"}, 1);
    offer(camera, WEFT_PROPERTY_ShutterSpeed, {"1/60", "1/125"}, 1);
    offer(camera, WEFT_PROPERTY_WhiteBalance, {"Auto", "Daylight"}, 0);
    offer(camera, WEFT_PROPERTY_ISO, {});
    build();
    // The dialog comes from the panel; the fixture only keeps the pointer and does not delete it.
    dialog = panel->addPresetDialog();
    name = child<QLineEdit>(dialog, "textName");
    add = child<QPushButton>(dialog, "buttonAddPreset");
    replace = child<QCheckBox>(dialog, "checkReplace");
  }

  tethra::AddPresetDialog* dialog = nullptr;
  QLineEdit* name = nullptr;
  QPushButton* add = nullptr;
  QCheckBox* replace = nullptr;
};

}  // namespace

TEST_F(AddDialog, RecordsTheCheckedSettingsOfTheSelectedCamera) {
  EXPECT_TRUE(dialog->isModal());
  EXPECT_EQ(dialog->windowTitle().toStdString(), "Add New Camera Preset");
  ASSERT_TRUE(dialog->prepare(dialog->selectedCamera()));
  EXPECT_FALSE(add->isEnabled());
  EXPECT_TRUE(replace->isHidden());
  EXPECT_EQ(dialog->settingCombo(tethra::CAMERAPRESET_Aperture)->currentText().toStdString(), "f/4");
  EXPECT_TRUE(dialog->settingCombo(tethra::CAMERAPRESET_Aperture)->isEnabled());
  EXPECT_FALSE(dialog->settingCombo(tethra::CAMERAPRESET_WhiteBalance)->isEnabled()) << "unchecked at first";
  // Two conditions are separate here: the box can be ticked because the camera offers values, and
  // the list stays disabled until it is ticked.
  EXPECT_TRUE(dialog->settingCheck(tethra::CAMERAPRESET_WhiteBalance)->isEnabled());
  EXPECT_FALSE(dialog->settingCheck(tethra::CAMERAPRESET_ISO)->isEnabled()) << "the camera offers no ISO";
  EXPECT_FALSE(dialog->settingCheck(tethra::CAMERAPRESET_Quality)->isEnabled());

  dialog->settingCheck(tethra::CAMERAPRESET_WhiteBalance)->setChecked(true);
  dialog->settingCombo(tethra::CAMERAPRESET_WhiteBalance)->setCurrentIndex(1);
  dialog->settingCheck(tethra::CAMERAPRESET_ShutterSpeed)->setChecked(false);
  // setChecked() works on a disabled box too. A ticked setting for which the camera offers nothing
  // is stored empty and does not hold up the dialog.
  dialog->settingCheck(tethra::CAMERAPRESET_ISO)->setChecked(true);  // checked, but offered nothing
  QTest::keyClicks(name, "Portrait");
  EXPECT_TRUE(add->isEnabled());
  add->click();
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  ASSERT_TRUE(tethra::camerapreset_exists(strview_make("Portrait")));
  const tethra::camerapreset_t* p = tethra::camerapreset_get(0);
  EXPECT_STREQ(p->settings[tethra::CAMERAPRESET_Aperture].text, "f/4");
  EXPECT_STREQ(p->settings[tethra::CAMERAPRESET_WhiteBalance].text, "Daylight");
  // An empty text marks a setting the preset leaves alone, so an unticked setting is not recorded
  // with the camera's value.
  EXPECT_EQ(p->settings[tethra::CAMERAPRESET_ShutterSpeed].length, 0u);
  EXPECT_EQ(p->settings[tethra::CAMERAPRESET_ISO].length, 0u);
  EXPECT_EQ(combo->currentText().toStdString(), "Portrait");

  // The check states stay for the next opening.
  ASSERT_TRUE(dialog->prepare(camera));
  EXPECT_TRUE(dialog->settingCheck(tethra::CAMERAPRESET_WhiteBalance)->isChecked());
  EXPECT_FALSE(dialog->settingCheck(tethra::CAMERAPRESET_ShutterSpeed)->isChecked());
  EXPECT_TRUE(name->text().isEmpty());

  // Applying it leaves the unchecked settings of the cameras alone.
  processor.requests.clear();
  panel->applyCameraPreset();
  // Only Aperture and WhiteBalance were recorded, so the one camera gets two requests.
  EXPECT_EQ(requestTexts().size(), 2u);
}

TEST_F(AddDialog, AnExistingNameIsReplacedOnlyOnceTheUserAgrees) {
  make_announced("Studio", {{tethra::CAMERAPRESET_Aperture, "f/11"}, {tethra::CAMERAPRESET_Quality, "RAW"}});
  combo->setCurrentIndex(combo->findText(QStringLiteral("Studio")));
  ASSERT_EQ(rows()[0], "Aperture: f/11");
  QSignalSpy changed(panel->model(), &QAbstractItemModel::dataChanged);
  // A second model on the same store, not a proxy of the first: it hears of the change only if the
  // store announces it to all models.
  tethra::CameraPresetsModel otherView(nullptr);
  QSignalSpy otherChanged(&otherView, &QAbstractItemModel::dataChanged);

  ASSERT_TRUE(dialog->prepare(camera));
  QTest::keyClicks(name, "Studio");
  EXPECT_FALSE(replace->isHidden());
  EXPECT_FALSE(replace->isChecked());
  EXPECT_FALSE(add->isEnabled());
  // Calls accept() directly, past the disabled button, so the dialog itself has to check for the
  // user's consent.
  dialog->accept();  // not agreed yet: nothing happens
  EXPECT_STREQ(tethra::camerapreset_get(0)->settings[tethra::CAMERAPRESET_Aperture].text, "f/11");
  replace->setChecked(true);
  EXPECT_TRUE(add->isEnabled());
  add->click();
  EXPECT_STREQ(tethra::camerapreset_get(0)->settings[tethra::CAMERAPRESET_Aperture].text, "f/4");
  // Replacing is not merging: the camera offers no Quality, so the old RAW has to be cleared, not
  // kept beside the new values.
  EXPECT_EQ(tethra::camerapreset_get(0)->settings[tethra::CAMERAPRESET_Quality].length, 0u);
  EXPECT_EQ(tethra::camerapreset_count(), 1);
  // One announcement for the whole replacement, not one for each setting.
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(otherChanged.count(), 1) << "every view hears of the replaced settings";
  EXPECT_EQ(rows()[0], "Aperture: f/4");
  EXPECT_EQ(rows()[4], "[Quality:] ");

  name->setText(QStringLiteral("Fresh"));
  EXPECT_TRUE(replace->isHidden());
  EXPECT_TRUE(add->isEnabled());
  name->clear();
  EXPECT_FALSE(add->isEnabled());
}

TEST_F(AddDialog, AnEmptyNameKeepsTheDialogOpenWithAMessage) {
  ASSERT_TRUE(dialog->prepare(camera));
  dialog->show();
  // The button is disabled while the name is empty, so this goes through accept() directly to
  // reach the message.
  dialog->accept();
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(tethra::camerapreset_count(), 0);
  ASSERT_EQ(prompter.prompts.size(), 1u);
  EXPECT_EQ(prompter.prompts[0].message.text.toStdString(), "Please enter a name for the preset.");
  dialog->reject();
}

// A camera whose value is in none of its own lists (a value it reports
// outside the range, or none at all): the dialog never records the list's
// first entry in its place; it asks for a value or for the row to be left out.
TEST_F(AddDialog, ACameraValueOutsideItsListIsNeverRecordedAsTheFirstEntry) {
  // The list has positions 0 to 2: 7 lies past its end, and -1 stands for no value at all.
  for (int64_t outside : {int64_t{7}, int64_t{-1}}) {
    SCOPED_TRACE(outside);
    offer(camera, WEFT_PROPERTY_Aperture, {"f/2.8", "f/4", "f/5.6"}, outside);
    // The second pass expects exactly one message again, so those of the first are dropped.
    prompter.prompts.clear();
    ASSERT_TRUE(dialog->prepare(camera));
    QComboBox* aperture = dialog->settingCombo(tethra::CAMERAPRESET_Aperture);
    EXPECT_EQ(aperture->currentIndex(), -1) << "no entry stands for the camera's value";
    EXPECT_EQ(aperture->count(), 3);
    // Ticked at first by default, and in the second pass because the end of the loop ticks it
    // again; the dialog remembers the boxes between openings.
    ASSERT_TRUE(dialog->settingCheck(tethra::CAMERAPRESET_Aperture)->isChecked());
    dialog->show();
    name->setText(QStringLiteral("Outside"));
    // Unlike a setting with an empty list, this one offers values but none is selected, so the
    // dialog stays open and names the setting in its message.
    add->click();
    EXPECT_TRUE(dialog->isVisible()) << "nothing to record for a checked setting";
    EXPECT_FALSE(tethra::camerapreset_exists(strview_make("Outside")));
    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_NE(prompter.prompts[0].message.text.toStdString().find("Aperture"), std::string::npos)
        << prompter.prompts[0].message.text.toStdString();

    // Left out, the preset is stored without it.
    dialog->settingCheck(tethra::CAMERAPRESET_Aperture)->setChecked(false);
    add->click();
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_TRUE(tethra::camerapreset_exists(strview_make("Outside")));
    const tethra::camerapreset_t* p = tethra::camerapreset_get(tethra::camerapreset_count() - 1);
    EXPECT_EQ(p->settings[tethra::CAMERAPRESET_Aperture].length, 0u);
    EXPECT_STREQ(p->settings[tethra::CAMERAPRESET_ShutterSpeed].text, "1/125");
    // Removes the preset so that the next pass can use the same name; left in place, it would
    // bring up the replace box and keep Add disabled.
    tethra::camerapreset_delete(tethra::camerapreset_get(tethra::camerapreset_count() - 1));
    dialog->settingCheck(tethra::CAMERAPRESET_Aperture)->setChecked(true);
  }
  // A value the user chose is stored.
  offer(camera, WEFT_PROPERTY_Aperture, {"f/2.8", "f/4", "f/5.6"}, 9);
  ASSERT_TRUE(dialog->prepare(camera));
  // Picks f/5.6 by hand. With a real selection, the camera's own out-of-range value no longer
  // matters.
  dialog->settingCombo(tethra::CAMERAPRESET_Aperture)->setCurrentIndex(2);
  name->setText(QStringLiteral("Chosen"));
  add->click();
  ASSERT_TRUE(tethra::camerapreset_exists(strview_make("Chosen")));
  EXPECT_STREQ(tethra::camerapreset_get(0)->settings[tethra::CAMERAPRESET_Aperture].text, "f/5.6");
}

TEST_F(AddDialog, OpensOnlyWithASelectedCamera) {
  actions->setCamera(static_cast<weftcamera_t*>(nullptr));
  // Must return at once without entering the dialog's event loop; with nobody there to close it,
  // the test would hang.
  EXPECT_EQ(dialog->openForCurrentCamera(), QDialog::Rejected);
  EXPECT_FALSE(dialog->isVisible());
  panel->showAddPresetDialog();
  EXPECT_EQ(tethra::camerapreset_count(), 0);

  // From the panel's menu with the camera selected: the dialog runs and adds.
  actions->setCamera(camera);
  // showAddPresetDialog() does not return until the dialog closes, so the input is queued
  // beforehand and the zero timer fires inside the dialog's own event loop.
  QTimer::singleShot(0, dialog, [this] {
    name->setText(QStringLiteral("Quick"));
    add->click();
  });
  panel->showAddPresetDialog();
  EXPECT_EQ(tethra::camerapreset_count(), 1);
  EXPECT_EQ(combo->currentText().toStdString(), "Quick");
  // The name was all the user entered; the shutter speed comes from the camera's current value,
  // since that box is ticked by default.
  EXPECT_EQ(rows()[1], "Shutter Speed: 1/125");
}
