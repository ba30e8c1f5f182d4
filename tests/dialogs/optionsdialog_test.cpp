// The options dialog: every bound control carries its option both ways and
// into the file, Reset and preset activation wait for Apply, values that
// would not work are refused with the field named, the API's exposure is
// warned about, and the preview is the name the camera layer would write.

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>

#include <functional>
#include <vector>

#include "dialogs/dialogs_fixture.h"
#include "tethra/logic/actions.h"
#include "tethra/logic/options.h"
#include "tethra/ui/dialogs/optionsdialog.h"
#include "ui_optionsdialog.h"
#include "vekt/camera/cameraprocessor.h"
#include "vekt/core/file.h"
#include "vekt/weft/weft.h"
#include "vekt/weft/weftkey.h"

namespace dialogs_test {
namespace {

// Gives each test its own dialog. The ui pointer leads into that dialog's form, so it is valid
// only while the dialog lives.
class OptionsDialogTest : public DialogsTest {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    dialog = std::make_unique<OptionsDialog>(actions, nullptr);
    ui = dialog->form();
  }
  // The dialog goes first, while the actions it was built on still exist in the base fixture.
  void TearDown() override {
    dialog.reset();
    DialogsTest::TearDown();
  }

  // The options file as the next start would read it.
  struct Saved {
    // The record is initialised before the load and released by the destructor, so a test can open
    // a Saved in any scope without cleaning up. A failed load is reported with EXPECT, as ASSERT
    // cannot be used in a constructor.
    options_t o;
    Saved(const filename_t& file) {
      options_init(&o);
      EXPECT_TRUE(options_load(&o, file));
    }
    ~Saved() { options_release(&o); }
  };

  // A preset is a snapshot of the current options, so the path and expression are written there
  // first. They stay there afterwards: a test that wants other current values must set them after
  // its last preset.
  void addPreset(const char* name, const std::string& path, const char* expression) {
    string_assign_cstr(&options().photoPath, path.c_str());
    string_assign_cstr(&options().filenameExpression, expression);
    options_add_preset(&options(), strview_make(name));
  }

  // The prompts so far that were message boxes, their texts.
  std::vector<std::string> messages() const {
    // Text prompts are left out, so a count of these messages is not changed by a question for a
    // preset name.
    std::vector<std::string> out;
    for (const ScriptedPrompter::Prompt& p : prompts->prompts)
      if (!p.isText) out.push_back(p.message.text.toStdString());
    return out;
  }

  std::unique_ptr<OptionsDialog> dialog;
  Ui::OptionsDialog* ui = nullptr;
};

// Every bound control, by its object name, and the option it shows and
// writes, with two values each: each round puts one value in the options and
// the other in the widgets.
struct TextBinding {
  const char* control;
  // A pointer to member lets one loop reach the same option in the live record and in the one read
  // back from the file.
  string_t options_t::*member;
  std::string values[2];
};
// Carries no values of its own: they are worked out from the flag's place in the table and the
// round.
struct FlagBinding {
  const char* control;
  bool options_t::*member;
};
struct NumberBinding {
  const char* control;
  int32_t options_t::*member;
  int32_t values[2];
};
struct ComboBinding {
  const char* control;
  string_t options_t::*member;
  // Both values must be items of the combo box, since the test selects them by looking up their
  // text.
  std::string values[2];
};

// Each round checks that the widgets show the options, then types the other set of values,
// applies, and checks that set in the options and in the file. A new bound control needs just a
// row in the matching table.
TEST_F(OptionsDialogTest, EveryTabLoadsItsOptionsAndApplyWritesThemAndTheFile) {
  const std::string folder = photoFolder;
  // Both values in a row have to pass the dialog's own checks, as one refused field stops the
  // whole Apply. That is why the groups lie in the multicast range, and the TCP endpoints have a
  // port and a loopback host.
  const std::vector<TextBinding> texts = {
      {"text_photoPath", &options_t::photoPath, {folder + "/shoot-a", folder + "/shoot-b"}},
      {"text_liveviewPath", &options_t::liveviewPath, {folder + "/live-a", folder + "/live-b"}},
      {"text_filenameExpression", &options_t::filenameExpression, {"[A]_[S4]", "day/[C]_[B]"}},
      {"text_filenameValidation", &options_t::filenameValidation, {"^[a-z]+", ""}},
      {"text_applicationName", &options_t::applicationName, {"north", "south"}},
      {"text_barcodeCameraFilter", &options_t::barcodeCameraFilter, {"^Cam", "Left|Right"}},
      {"text_customEditor", &options_t::customEditor, {"/usr/bin/vi", "/usr/bin/nano"}},
      {"text_networkMulticastGroup", &options_t::networkMulticastGroup, {"239.1.2.3", "224.0.1.9"}},
      {"text_productName", &options_t::productName, {"Rig One", "Rig Two"}},
      {"text_apiServerEndpoint", &options_t::apiServerEndpoint, {"tcp://127.0.0.1:6001", "tcp://localhost:6002"}},
      {"text_apiPublisherEndpoint", &options_t::apiPublisherEndpoint, {"tcp://127.0.0.1:6003", "ipc:///tmp/x"}},
      {"text_versionFileUrl", &options_t::versionFileUrl, {"https://updates.example.com/latest.txt", ""}},
      {"text_logUploadUrl", &options_t::logUploadUrl,
       {"http://support.example.com/upload_handler.php", "https://support.example.org/upload_handler.php"}},
  };
  const std::vector<FlagBinding> flags = {
      {"check_generateFilename", &options_t::generateFilename},
      {"check_wakeScreenSaver", &options_t::wakeScreenSaver},
      {"check_showMismatchWarning", &options_t::showMismatchWarning},
      {"check_showCameraLostPopup", &options_t::showCameraLostPopup},
      {"check_drawProfile", &options_t::drawProfile},
      {"check_drawDiagnostics", &options_t::drawDiagnostics},
      {"check_autoLoadScript", &options_t::autoLoadScript},
      {"check_autoConnect", &options_t::autoConnect},
      {"check_autoSynchroniseTime", &options_t::autoSynchroniseTime},
      {"check_autoScanBarcode", &options_t::autoScanBarcode},
      {"check_filterBarcodeScanning", &options_t::filterBarcodeScanning},
      {"check_resetSequenceNum", &options_t::resetSequenceNum},
      {"check_resetSequenceNumOnEdit", &options_t::resetSequenceNumOnEdit},
      {"check_resetBatchNum", &options_t::resetBatchNum},
      {"check_resetBatchNumOnEdit", &options_t::resetBatchNumOnEdit},
      {"check_scanSequenceNum", &options_t::scanSequenceNum},
      {"check_scanBatchNum", &options_t::scanBatchNum},
      {"check_enableNetwork", &options_t::enableNetwork},
      {"check_enableAPI", &options_t::enableAPI},
      {"check_useCustomEditor", &options_t::useCustomEditor},
      {"checkboxCanonEOS", &options_t::supportCanonEOS},
      {"checkboxPTP", &options_t::supportPTP},
  };
  const std::vector<NumberBinding> numbers = {
      {"spin_liveviewDataLimit", &options_t::liveviewDataLimit, {7, 120}},
      {"spin_networkPort", &options_t::networkPort, {6100, 65535}},
      {"spin_networkMaxTransfers", &options_t::networkMaxTransfers, {1, 99}},
  };
  const std::vector<ComboBinding> combos = {
      {"combo_defaultStorage", &options_t::defaultStorage, {"Card", "JPEG"}},
      {"combo_defaultFocusMode", &options_t::defaultFocusMode, {"AF Single", "MF"}},
      {"combo_defaultDisplayMode", &options_t::defaultDisplayMode, {"Fixed Camera", "Disabled"}},
      {"combo_networkDiscoveryMode", &options_t::networkDiscoveryMode, {"Multicast", "Manual"}},
  };
  // The logo is a filename_t and not a string_t, so it does not fit the text table and is handled
  // on its own.
  const std::string logos[2] = {folder + "/logo-a.png", folder + "/logo-b.png"};
  // Flag i is set in round 0 when i is even; in round 1 the other way.
  auto flag_value = [](size_t i, int round) { return (i % 2 == 0) == (round == 0); };
  // The one radio pair: the default editor is the other button.
  auto set_flag = [this](QAbstractButton* box, bool value) {
    // Qt does not let the checked button of an exclusive group be unchecked directly. Clearing the
    // custom editor therefore means checking its partner.
    if (box == ui->check_useCustomEditor && !value)
      ui->radioEditorDefault->setChecked(true);
    else
      box->setChecked(value);
  };

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    const int other = 1 - round;
    options_t& o = options();
    for (const TextBinding& b : texts) string_assign_cstr(&(o.*b.member), b.values[round].c_str());
    // In round 0 flag 0, generateFilename, is set here and cleared through its box later; flag 1,
    // wakeScreenSaver, goes the other way. Neighbouring flags always differ, so two rows with
    // their controls swapped would show up.
    for (size_t i = 0; i < flags.size(); ++i) o.*flags[i].member = flag_value(i, round);
    for (const NumberBinding& b : numbers) o.*b.member = b.values[round];
    for (const ComboBinding& b : combos) string_assign_cstr(&(o.*b.member), b.values[round].c_str());
    filename_set(&o.productLogo, strview_make(logos[round].c_str()));

    dialog->show();
    for (const TextBinding& b : texts)
      EXPECT_EQ(child<QLineEdit>(dialog.get(), b.control)->text().toStdString(), b.values[round]) << b.control;
    for (size_t i = 0; i < flags.size(); ++i)
      EXPECT_EQ(child<QAbstractButton>(dialog.get(), flags[i].control)->isChecked(), flag_value(i, round))
          << flags[i].control;
    // The partner button has no row in the table, so it is checked here as the inverse of the
    // option.
    EXPECT_EQ(ui->radioEditorDefault->isChecked(), !o.useCustomEditor);
    for (const NumberBinding& b : numbers)
      EXPECT_EQ(child<QSpinBox>(dialog.get(), b.control)->value(), b.values[round]) << b.control;
    for (const ComboBinding& b : combos)
      EXPECT_EQ(child<QComboBox>(dialog.get(), b.control)->currentText().toStdString(), b.values[round]) << b.control;
    EXPECT_EQ(ui->text_productLogo->text().toStdString(), logos[round]);

    for (const TextBinding& b : texts)
      child<QLineEdit>(dialog.get(), b.control)->setText(QString::fromStdString(b.values[other]));
    for (size_t i = 0; i < flags.size(); ++i)
      set_flag(child<QAbstractButton>(dialog.get(), flags[i].control), flag_value(i, other));
    for (const NumberBinding& b : numbers) child<QSpinBox>(dialog.get(), b.control)->setValue(b.values[other]);
    for (const ComboBinding& b : combos) {
      QComboBox* combo = child<QComboBox>(dialog.get(), b.control);
      // findText gives -1 for an unknown text, which would clear the selection instead of choosing
      // a value.
      combo->setCurrentIndex(combo->findText(QString::fromStdString(b.values[other])));
    }
    ui->text_productLogo->setText(QString::fromStdString(logos[other]));
    // The click runs the whole Apply before it returns, so the options and the file can be read
    // straight away.
    ui->buttonApply->click();

    Saved saved(app->optionsFile());
    // The live record and the reloaded one go through the same checks, and which tells them apart
    // when one fails.
    for (const options_t* record : {&o, &saved.o}) {
      const char* which = record == &o ? "options" : "file";
      for (const TextBinding& b : texts) EXPECT_EQ(text_of(record->*b.member), b.values[other]) << which << " " << b.control;
      for (size_t i = 0; i < flags.size(); ++i)
        EXPECT_EQ(record->*flags[i].member, flag_value(i, other)) << which << " " << flags[i].control;
      for (const NumberBinding& b : numbers) EXPECT_EQ(record->*b.member, b.values[other]) << which << " " << b.control;
      for (const ComboBinding& b : combos) EXPECT_EQ(text_of(record->*b.member), b.values[other]) << which << " " << b.control;
      EXPECT_EQ(text_of(record->productLogo.full), logos[other]) << which;
    }
    EXPECT_TRUE(dialog->isVisible());  // Apply stays open
  }
  // OK applies and closes.
  ui->text_applicationName->setText(QStringLiteral("east"));
  // The typed name was not applied before, so finding it in the options shows that OK does an
  // Apply of its own before closing.
  ui->buttonOK->click();
  EXPECT_EQ(text_of(options().applicationName), "east");
  EXPECT_FALSE(dialog->isVisible());
}

// The network key field shows the key only as dots, takes what is typed in
// its stored form (never the text itself) and keeps a key it still shows;
// emptied, it removes the key.
TEST_F(OptionsDialogTest, TheNetworkKeyFieldKeepsOnlyTheStoredFormAndShowsNoText) {
  dialog->show();
  QLineEdit* field = ui->text_networkKey;
  EXPECT_EQ(field->echoMode(), QLineEdit::Password);
  // No key is set yet, so there is nothing for the dots to stand for.
  EXPECT_TRUE(field->text().isEmpty());
  field->setText(QStringLiteral("our rig's secret"));
  ui->buttonApply->click();
  string_t stored;
  string_init(&stored);
  // The expected form comes from the same conversion the dialog should use, so the test does not
  // spell it out. It relies on equal text giving an equal stored form.
  ASSERT_TRUE(weft_key_store(strview_make("our rig's secret"), &stored));
  EXPECT_STREQ(options().networkKey.text, stored.text);
  EXPECT_EQ(field->text().toStdString(), stored.text) << "what was typed does not stay in the field";
  {
    Saved saved(app->optionsFile());
    EXPECT_STREQ(saved.o.networkKey.text, stored.text);
  }
  // The field now holds the stored form. A second Apply must recognise it and not convert it
  // again, or the key would change each time the options are applied.
  ui->buttonApply->click();
  EXPECT_STREQ(options().networkKey.text, stored.text) << "a key the field still shows is kept";
  EXPECT_STREQ(weft_options()->network_key.text, stored.text) << "and reaches the node network";
  field->clear();
  // An empty field means no key, not an unchanged one, which is why the stored form has to stay
  // visible as dots.
  ui->buttonApply->click();
  EXPECT_EQ(options().networkKey.length, 0u);
  string_free(&stored);
}

TEST_F(OptionsDialogTest, ResetAndPresetActivationWaitForApplyAndCancelKeepsTheOptions) {
  addPreset("Studio", photoFolder + "/studio", "S_[S]");
  addPreset("Field", photoFolder + "/field", "F_[C]_[S]");
  // The presets left their own path and expression in the options. Overwriting both makes the
  // options match neither preset, hence the index of -1 below.
  string_assign_cstr(&options().photoPath, (photoFolder + "/mine").c_str());
  string_assign_cstr(&options().filenameExpression, "MINE_[S]");
  string_assign_cstr(&options().applicationName, "north");
  options().gridRows = 40;  // not in the dialog: Reset reaches it too
  options().enableAPI = true;
  options_find_current_preset(&options());
  ASSERT_EQ(options().presetIndex, -1);

  // The order matters: the cancelled steps must leave the options as they were for the next one,
  // and the applied reset comes last because it deletes the presets the others need.
  struct Step {
    const char* what;
    bool reset;  // else activate the "Field" preset
    bool apply;
  } steps[] = {{"reset, cancel", true, false},
               {"activate, cancel", false, false},
               {"activate, apply", false, true},
               {"reset, apply", true, true}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Read anew in each step, since the applied activation changes the path from mine to field.
    const std::string before = text_of(options().photoPath);
    dialog->show();
    ASSERT_EQ(ui->listPresets->count(), (int)options().presets.count);
    if (step.reset) {
      // Reset asks first, and the answer has to be waiting before the click.
      prompts->answer(QMessageBox::Reset);
      ui->buttonResetOptions->click();
      EXPECT_EQ(ui->text_filenameExpression->text().toStdString(), "ORB_[S]");
      EXPECT_EQ(ui->text_applicationName->text().toStdString(), "Group1");
      EXPECT_FALSE(ui->check_enableAPI->isChecked());
      EXPECT_EQ(ui->listPresets->count(), 0);
      // Not every option has a control, so the widgets alone cannot carry a reset. The dialog
      // remembers that one is waiting until Apply or Cancel.
      EXPECT_TRUE(dialog->resetPending());
    } else {
      // Row 1 is Field, the second preset added. Selecting it only describes it in the labels; the
      // edit fields change with the Activate button.
      ui->listPresets->setCurrentRow(1);
      EXPECT_EQ(ui->labelPresetFilenameExpression->text().toStdString(), "F_[C]_[S]");
      ui->buttonActivatePreset->click();
      EXPECT_EQ(ui->text_filenameExpression->text().toStdString(), "F_[C]_[S]");
      EXPECT_EQ(ui->text_photoPath->text().toStdString(), photoFolder + "/field");
      // Just the fixed start of the expression is compared, as the rest depends on the camera and
      // the sequence number.
      EXPECT_EQ(ui->labelFilenamePreview->text().left(2).toStdString(), "F_");
    }
    // Nothing has reached the options yet.
    EXPECT_EQ(text_of(options().photoPath), before);
    EXPECT_EQ(options().presets.count, step.reset && !step.apply ? 2u : options().presets.count);
    if (!step.apply) {
      ui->buttonCancel->click();
      EXPECT_FALSE(dialog->isVisible());
      EXPECT_EQ(text_of(options().photoPath), before);
      // An early reset would show here: this option has no control, so its 40 would have become
      // 10.
      EXPECT_EQ(options().gridRows, 40);
      EXPECT_EQ(options().presets.count, 2u);
      EXPECT_TRUE(options().enableAPI);
      // Showing the dialog again must read the options afresh, dropping both the typed values and
      // the pending reset.
      dialog->show();  // the next showing has the options as they were
      EXPECT_EQ(ui->text_photoPath->text().toStdString(), before);
      EXPECT_EQ(ui->listPresets->count(), 2);
      dialog->reject();
      continue;
    }
    ui->buttonApply->click();
    if (step.reset) {
      EXPECT_EQ(text_of(options().filenameExpression), "ORB_[S]");
      // From 40 to 10 although no widget holds it, so an applied reset covers the whole record.
      EXPECT_EQ(options().gridRows, 10);
      EXPECT_EQ(options().presets.count, 0u);
      EXPECT_FALSE(options().enableAPI);
      // Cleared by the Apply; otherwise the next Apply would reset the options a second time.
      EXPECT_FALSE(dialog->resetPending());
      Saved saved(app->optionsFile());
      EXPECT_EQ(saved.o.gridRows, 10);
      EXPECT_EQ(saved.o.presets.count, 0u);
    } else {
      EXPECT_EQ(text_of(options().photoPath), photoFolder + "/field");
      EXPECT_EQ(text_of(options().filenameExpression), "F_[C]_[S]");
      // The applied values equal those of the second preset, so it becomes the current one.
      EXPECT_EQ(options().presetIndex, 1);
      EXPECT_EQ(text_of(weft_options()->filename_expression), "F_[C]_[S]");  // published
    }
    // Closes the dialog, so that the next step begins with a new showing.
    dialog->reject();
  }
}

TEST_F(OptionsDialogTest, ValuesThatWouldNotWorkAreRefusedWithTheFieldNamed) {
  string_assign_cstr(&options().applicationName, "north");
  string_assign_cstr(&options().networkDiscoveryMode, "Multicast");
  // The network and the API are both on, because their fields are checked just when they are in
  // use.
  options().enableNetwork = true;
  options().enableAPI = true;
  // One character over the limit, and a valid expression in itself, so the length is the sole
  // reason to refuse it.
  const std::string pattern_too_long(CameraProcessor::kValidationMaxLength + 1, 'a');
  struct Case {
    const char* what;
    // A std::function and not a plain pointer, since one of the edits captures the long pattern.
    std::function<void(Ui::OptionsDialog*)> edit;
    const char* field;  // the control given the focus; null when accepted
    const char* named;  // what the message names
  } cases[] = {
      {"pattern that does not compile", [](Ui::OptionsDialog* u) { u->text_filenameValidation->setText("(");},
       "text_filenameValidation", "Filename Validation - Regular Expression"},
      {"pattern over the camera layer's cap",
       [&](Ui::OptionsDialog* u) { u->text_filenameValidation->setText(QString::fromStdString(pattern_too_long)); },
       "text_filenameValidation", "Regular Expression"},
      {"port 0", [](Ui::OptionsDialog* u) { u->spin_networkPort->setValue(0); }, "spin_networkPort",
       "Network Options - Port"},
      {"group that is no multicast address",
       [](Ui::OptionsDialog* u) { u->text_networkMulticastGroup->setText("10.0.0.1"); },
       "text_networkMulticastGroup", "Network Options - Multicast Group"},
      {"group cut short", [](Ui::OptionsDialog* u) { u->text_networkMulticastGroup->setText("239.3.6"); },
       "text_networkMulticastGroup", "Multicast Group"},
      {"endpoint without a port",
       [](Ui::OptionsDialog* u) { u->text_apiServerEndpoint->setText("tcp://127.0.0.1"); },
       "text_apiServerEndpoint", "External API - Request/reply server endpoint"},
      {"endpoint without a scheme",
       [](Ui::OptionsDialog* u) { u->text_apiPublisherEndpoint->setText("127.0.0.1:54543"); },
       "text_apiPublisherEndpoint", "External API - Event publisher endpoint"},
      {"endpoint port out of range",
       [](Ui::OptionsDialog* u) { u->text_apiPublisherEndpoint->setText("tcp://127.0.0.1:70000"); },
       "text_apiPublisherEndpoint", "Event publisher endpoint"},
      {"update check address that is no web address",
       [](Ui::OptionsDialog* u) { u->text_versionFileUrl->setText("ftp://updates.example.com/latest.txt"); },
       "text_versionFileUrl", "Support - Update check address"},
      {"log upload address without a host",
       [](Ui::OptionsDialog* u) { u->text_logUploadUrl->setText("https:///upload_handler.php"); },
       "text_logUploadUrl", "Support - Log upload address"},
      {"log upload address that is a plain word",
       [](Ui::OptionsDialog* u) { u->text_logUploadUrl->setText("support"); }, "text_logUploadUrl",
       "Log upload address"},
      // An address left empty is none: the update check and the upload say so.
      {"both addresses empty",
       [](Ui::OptionsDialog* u) {
         u->text_versionFileUrl->clear();
         u->text_logUploadUrl->clear();
       },
       nullptr, nullptr},
      // Where a value is not used, it is not in the way.
      {"bad group while discovery broadcasts",
       [](Ui::OptionsDialog* u) {
         // The same kind of text is refused while multicast is selected. Choosing the broadcast
         // item takes the group out of use, so it must not block the Apply.
         u->text_networkMulticastGroup->setText("nonsense");
         u->combo_networkDiscoveryMode->setCurrentIndex(1);
       },
       nullptr, nullptr},
      {"bad endpoint while the API is off",
       [](Ui::OptionsDialog* u) {
         u->text_apiServerEndpoint->setText("nonsense");
         // With the API off, neither endpoint is used and the bad text passes.
         u->check_enableAPI->setChecked(false);
       },
       nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Accepted cases write their odd values into the options, such as an endpoint of nonsense.
    // Putting good ones back keeps each case down to the single field it edits.
    string_assign_cstr(&options().networkMulticastGroup, "239.3.6.8");
    string_assign_cstr(&options().apiServerEndpoint, "tcp://127.0.0.1:54544");
    string_assign_cstr(&options().apiPublisherEndpoint, "tcp://127.0.0.1:54543");
    string_assign_cstr(&options().networkDiscoveryMode, "Multicast");
    options().enableAPI = true;
    // Emptied so that the count of one message below covers this case alone.
    prompts->prompts.clear();
    dialog->show();
    // Starts at the first tab, so that a refused field on another tab is found in front only if
    // the dialog switched to it.
    ui->tabWidget->setCurrentIndex(0);
    c.edit(ui);
    // A good change made beside the bad one. It must not get through on its own, as an Apply is
    // taken whole or not at all.
    ui->text_applicationName->setText("changed");
    ui->buttonOK->click();
    if (!c.field) {
      EXPECT_EQ(text_of(options().applicationName), "changed");
      EXPECT_FALSE(dialog->isVisible());
      // The later refused cases expect to find north untouched.
      string_assign_cstr(&options().applicationName, "north");
      continue;
    }
    EXPECT_EQ(text_of(options().applicationName), "north");  // nothing applied
    EXPECT_TRUE(dialog->isVisible());
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_NE(messages()[0].find(c.named), std::string::npos) << messages()[0];
    QWidget* field = child<QWidget>(dialog.get(), c.field);
    // The field must lie on the tab now in front, or the user would be sent to a control that is
    // not visible.
    EXPECT_TRUE(ui->tabWidget->currentWidget()->isAncestorOf(field));
    dialog->reject();
  }
}

TEST_F(OptionsDialogTest, ComboTextMatchingNoItemIsKeptAndPatternStatusFollowsTheText) {
  string_assign_cstr(&options().defaultStorage, "Memory Stick");
  string_assign_cstr(&options().networkDiscoveryMode, "multicast");  // parsed without case, matches no item
  options().enableNetwork = true;
  dialog->show();
  // With no matching item the combo has no selection, so an Apply that wrote the current item
  // would replace the option with an empty text.
  EXPECT_EQ(ui->combo_defaultStorage->currentIndex(), -1);
  EXPECT_EQ(ui->combo_networkDiscoveryMode->currentIndex(), -1);
  EXPECT_TRUE(ui->text_networkMulticastGroup->isEnabled());  // the kept text still means Multicast
  // Nothing was chosen, so both texts must come back exactly as they were, including the
  // lower-case spelling.
  ui->buttonApply->click();
  EXPECT_EQ(text_of(options().defaultStorage), "Memory Stick");
  EXPECT_EQ(text_of(options().networkDiscoveryMode), "multicast");

  struct Status {
    const char* pattern;
    const char* shown;
  } statuses[] = {{"(", "Invalid regular expression"}, {"", "Disabled"}, {"^[A-Z]+_\\d+", "Enabled"}};
  for (const Status& s : statuses) {
    // The status follows each change of the text without an Apply. An empty pattern is not an
    // error but means that there is no check.
    ui->text_filenameValidation->setText(s.pattern);
    EXPECT_EQ(ui->labelFilenameValidationStatus->text().toStdString(), s.shown) << s.pattern;
  }

  ui->combo_networkDiscoveryMode->setCurrentIndex(0);
  dialog->handleNetworkDiscoveryMode(0);
  EXPECT_FALSE(ui->text_networkMulticastGroup->isEnabled());
  // The combo was left at 0, yet the field is enabled: the handler goes by the index it is given
  // and not by the combo's own.
  dialog->handleNetworkDiscoveryMode(2);
  EXPECT_TRUE(ui->text_networkMulticastGroup->isEnabled());
}

TEST_F(OptionsDialogTest, AnApiOpenToOtherMachinesIsWarnedAboutOnce) {
  options().enableAPI = false;
  dialog->show();
  ui->check_enableAPI->setChecked(true);
  ui->text_apiServerEndpoint->setText("tcp://0.0.0.0:54544");

  // Cancel at the warning leaves the dialog as it is, which is why the next Apply can be tried
  // without typing anything again.
  prompts->answer(QMessageBox::Cancel);
  ui->buttonApply->click();
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_NE(messages()[0].find("no authentication"), std::string::npos);
  // The message has to quote the endpoint, so that the user can tell which field it is about.
  EXPECT_NE(messages()[0].find("tcp://0.0.0.0:54544"), std::string::npos);
  EXPECT_EQ(prompts->prompts[0].message.title.toStdString(), "Tethra Warning");
  EXPECT_FALSE(options().enableAPI);  // cancelled: nothing applied

  prompts->answer(QMessageBox::Ok);
  ui->buttonApply->click();
  // The total over both attempts: the cancelled Apply did not count as having been asked.
  EXPECT_EQ(messages().size(), 2u);
  EXPECT_TRUE(options().enableAPI);
  EXPECT_EQ(text_of(options().apiServerEndpoint), "tcp://0.0.0.0:54544");

  // Applied already: not asked again; a loopback endpoint is never asked about.
  ui->buttonApply->click();
  ui->text_apiPublisherEndpoint->setText("tcp://127.0.0.9:7000");
  ui->buttonApply->click();
  EXPECT_EQ(messages().size(), 2u);
  EXPECT_EQ(text_of(options().apiPublisherEndpoint), "tcp://127.0.0.9:7000");
}

// The preview is the camera layer's expansion: texts that tags insert lose
// their separators, control characters and runs of dots; the expression's
// own '/' stays; blanks become '_'.
TEST_F(OptionsDialogTest, PreviewShowsTheNameThatWouldBeWrittenWithInsertedTextsCleaned) {
  // In the first row ../../etc becomes etc, Cam/1 becomes Cam1, the tab leaves x and y joined, and
  // the barcode becomes abc. In the second both leading tags clean to nothing, and the name must
  // then not begin with the expression's slash. Where there is no camera and the tag and barcode
  // are empty, sample texts are shown.
  struct Case {
    const char* expression;
    const char* application;  // typed, not applied
    const char* camera;       // the selected camera's name; null for none
    const char* unique;
    const char* barcode;
    const char* preview;
  } cases[] = {
      {"[A]/[C]_[U]_[Z]", "../../etc", "Cam/1", "x\ty", "a\\b..c", "etc/Cam1_xy_abc.jpg"},
      {"[C][Z]/x_[O]", "node", "..", "", "..", "x_DSC_0001.jpg"},
      {"[A]_[e]_[N]", "/abs/..", nullptr, "", "", "abs_jpg_0.jpg"},
      {"[C]_[U]_[Z]", "node", nullptr, "", "", "Nikon_D7000_unique_barcode.jpg"},
      {"sub/[A]_[S3]", "my node", "Left", "u", "b", "sub/my_node_007.jpg"},
  };
  // The plain tag [S3] row shows this as 007, padded to three digits.
  options().sequenceNum = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    // The tag and the barcode have no field in this dialog, so they go into the options before the
    // showing.
    string_assign_cstr(&options().uniqueTag, c.unique);
    string_assign_cstr(&options().barcode, c.barcode);
    if (c.camera) {
      string_assign_cstr(&camera->name, c.camera);
      actions->setCamera(camera);
    } else {
      actions->setCamera(static_cast<weftcamera_t*>(nullptr));
    }
    dialog->show();
    ui->text_applicationName->setText(QString::fromUtf8(c.application));
    // The preview must follow the typing by itself: nothing is applied between this line and the
    // check.
    ui->text_filenameExpression->setText(QString::fromUtf8(c.expression));
    EXPECT_EQ(ui->labelFilenamePreview->text().toStdString(), c.preview);
    EXPECT_EQ(ui->labelFilenamePreview->textFormat(), Qt::PlainText);  // a name may look like markup
    // Drops the typed name and expression, so the next row starts from the options again.
    dialog->reject();
  }
}

// The drivers' switches are read at start-up: a changed flag asks for a
// restart, once per showing, and a flag changed back asks nothing.
TEST_F(OptionsDialogTest, RestartNoticeOncePerShowingWhileADriverFlagDiffersFromThisRun) {
  const bool ptp = camera_driver_enabled(CAMERA_DRIVER_PortableDevice);
  // Both flags start equal to what this run uses, whatever the machine supports, so that only the
  // changes below can call for a notice.
  options().supportPTP = ptp;
  options().supportCanonEOS = camera_driver_enabled(CAMERA_DRIVER_CanonEos);
  auto notices = [this] {
    int n = 0;
    // Counted by title, as other prompts may be in the list too.
    for (const ScriptedPrompter::Prompt& p : prompts->prompts)
      n += p.message.title.toStdString() == "Tethra Restart Required";
    return n;
  };
  EXPECT_EQ(dialog->windowTitle().toStdString(), "Tethra Options");
  dialog->show();
  ui->checkboxPTP->setChecked(!ptp);
  ui->checkboxPTP->setChecked(ptp);
  // The flag was changed and changed back, so it equals this run's value when Apply compares them.
  ui->buttonApply->click();
  EXPECT_EQ(notices(), 0);
  ui->checkboxPTP->setChecked(!ptp);
  ui->buttonApply->click();
  // The flag still differs at the second Apply, but this showing has already given its notice.
  ui->buttonApply->click();
  EXPECT_EQ(notices(), 1);
  EXPECT_EQ(prompts->prompts.back().message.text.toStdString(),
            "Tethra must be restarted for these changes to take effect.");
  dialog->reject();
  dialog->show();
  // The option now holds the changed value and still differs from this run. A new showing may say
  // so once more, which makes two in all.
  ui->buttonApply->click();
  EXPECT_EQ(notices(), 2);
  options().supportPTP = ptp;  // this run's value for the next tests
}

// Replaces the file pickers with a queue of answers, so that browsing runs without a window. The
// start folders and filters are noted in the order of the calls for the test to check.
class AnsweredOptionsDialog : public OptionsDialog {
 public:
  using OptionsDialog::OptionsDialog;
  QStringList answers;
  QStringList starts;
  QStringList filters;

 protected:
  QString chooseDirectory(const QString&, const QString& start) override { return answer(start); }
  QString chooseFile(const QString&, const QString& start, const QString& filter) override {
    filters << filter;
    return answer(start);
  }

 private:
  // Both pickers end here. It moves the process to the root folder on purpose, so the dialog has
  // to restore the current folder itself. An empty queue returns an empty text, which stands for a
  // cancelled picker.
  QString answer(const QString& start) {
    starts << start;
    string_t elsewhere;  // a file dialog may move the current folder
    string_init(&elsewhere);
    string_assign_cstr(&elsewhere, "/");
    dir_set_current(elsewhere);
    string_free(&elsewhere);
    return answers.isEmpty() ? QString() : answers.takeFirst();
  }
};

TEST_F(OptionsDialogTest, PresetsListFollowsCreateRenameDeleteAndBrowsingKeepsTheCurrentFolder) {
  // Used in place of the fixture's dialog, with u as its form, because the pickers have to be
  // overridden.
  AnsweredOptionsDialog d(actions, nullptr);
  Ui::OptionsDialog* u = d.form();
  addPreset("One", photoFolder + "/one", "ONE_[S]");
  d.show();
  ASSERT_EQ(u->listPresets->count(), 1);

  // Create applies the widgets first: the preset is their snapshot.
  u->text_filenameExpression->setText("TWO_[S]");
  prompts->answerText("Two");
  u->buttonCreatePreset->click();
  ASSERT_EQ(options().presets.count, 2u);
  EXPECT_EQ(text_of(options().presets.data[1].filenameExpression), "TWO_[S]");
  EXPECT_EQ(text_of(options().filenameExpression), "TWO_[S]");
  EXPECT_EQ(u->listPresets->count(), 2);
  // The new preset goes to the end of the list and becomes the selected one, so the rename below
  // acts on row 1.
  EXPECT_EQ(u->listPresets->currentRow(), 1);
  EXPECT_EQ(options().presetIndex, 1);
  // An empty name or a cancelled prompt creates nothing.
  prompts->answerText("");
  u->buttonCreatePreset->click();
  // The first click used up the empty answer, so this one finds none and counts as a cancelled
  // prompt.
  u->buttonCreatePreset->click();
  EXPECT_EQ(options().presets.count, 2u);

  prompts->answerText("Second");
  u->buttonRenamePreset->click();
  EXPECT_EQ(text_of(options().presets.data[1].name), "Second");
  EXPECT_EQ(u->listPresets->item(1)->text().toStdString(), "Second");

  // Deleting row 0 moves Second from index 1 to 0. The list and the options must shift together,
  // since a row number is used as the preset's index.
  u->listPresets->setCurrentRow(0);
  u->buttonDeletePreset->click();
  ASSERT_EQ(options().presets.count, 1u);
  EXPECT_EQ(text_of(options().presets.data[0].name), "Second");
  EXPECT_EQ(u->listPresets->count(), 1);

  // Browsing: the chosen folder replaces the text, a cancel keeps it, and
  // the process's current folder is what it was.
  string_t before, after;
  string_init(&before);
  string_init(&after);
  // Taken before any picker runs. Each picker moves to the root folder, so an equal folder
  // afterwards shows that the dialog went back.
  dir_get_current(&before);
  const QString chosen = QString::fromStdString(photoFolder + "/chosen");
  d.answers << chosen;
  u->buttonBrowsePhotoPath->click();
  EXPECT_EQ(u->text_photoPath->text(), chosen);
  u->buttonBrowseLiveviewPath->click();  // cancelled
  EXPECT_EQ(u->text_liveviewPath->text().toStdString(), text_of(options().liveviewPath));
  dir_get_current(&after);
  EXPECT_EQ(text_of(after), text_of(before));
  // The chosen folder is so far just in the field, so the options still hold the path that the
  // picker was opened with.
  EXPECT_EQ(d.starts[0], QString::fromStdString(text_of(options().photoPath)));
  string_free(&before);
  string_free(&after);

  // A custom editor chosen and then cancelled is gone at the next showing.
  u->check_useCustomEditor->setChecked(true);
  EXPECT_TRUE(u->text_customEditor->isEnabled());
  // Any program can be picked, named as installed (no extension).
  d.answers << "/usr/bin/gimp";
  u->buttonBrowseCustomEditor->click();
  EXPECT_EQ(u->text_customEditor->text(), QStringLiteral("/usr/bin/gimp"));
  ASSERT_FALSE(d.filters.isEmpty());
  EXPECT_EQ(d.filters.last(), QStringLiteral("All Files (*)"));
  // The editor choice and its path were never applied, so the next showing goes back to the
  // default editor and disables the path field.
  u->buttonCancel->click();
  d.show();
  EXPECT_TRUE(u->radioEditorDefault->isChecked());
  EXPECT_FALSE(u->text_customEditor->isEnabled());
}

}  // namespace
}  // namespace dialogs_test
