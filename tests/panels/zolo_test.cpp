// The camera overview: one tile per camera as cameras come, flap and go,
// the tile's labels and property combos following its camera, the tile's
// own view, the tile without OpenGL, and the Auto Connect box.

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolButton>

#include "display/display_fixture.h"
#include "tethra/display/glwidget.h"
#include "tethra/logic/actions.h"
#include "tethra/logic/appoptions.h"
#include "tethra/logic/logic.h"
#include "tethra/ui/zolowidget.h"
#include "ui_zolocamerawidget.h"
#include "ui_zolowidget.h"

namespace display_test {
namespace {

// Drives the overview with cameras that the display fixture lists: a test calls listCameras(),
// builds the widget with make(), then sends a new tick or changes a record and announces it with
// weft_camera_updated(), and reads the tile that tileOf() returns for that camera. The OpenGL
// state and the widget factory are shared by the process, so TearDown() resets both once the
// overview is gone. Two tests put in subclasses of the model and the logic that count their
// listeners, to show that the number of connections does not grow with the number of tiles.
class ZoloTest : public DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    // Real time: the tiles' displays wait for the replies on their way when they go.
    clock_drive_stop();
    GLWidget::resetProcessState(0);  // no OpenGL here, whatever the machine has
  }
  void TearDown() override {
    // The overview goes first, while the fixture's objects that it was built on still exist.
    zolo.reset();
    GLWidget::setFactory(nullptr);
    GLWidget::resetProcessState();
    DisplayTest::TearDown();
  }
  // The new overview is built before the assignment destroys an old one, so for a moment both
  // would exist and listen. A test that builds a second one therefore calls zolo.reset()
  // beforehand.
  ZoloWidget* make() {
    zolo = std::make_unique<ZoloWidget>(context(), nullptr);
    return zolo.get();
  }
  // The tiles in the row, left to right.
  std::vector<ZoloCameraWidget*> row() const {
    std::vector<ZoloCameraWidget*> out;
    // A layout item that is no tile, such as a spacer, has no widget to cast and is left out, so
    // the result can be shorter than the layout.
    QLayout* layout = zolo->tileContainer()->layout();
    for (int i = 0; i < layout->count(); ++i)
      if (auto* t = qobject_cast<ZoloCameraWidget*>(layout->itemAt(i)->widget())) out.push_back(t);
    return out;
  }
  static std::vector<std::string> items(QComboBox* combo) {
    std::vector<std::string> out;
    for (int i = 0; i < combo->count(); ++i) out.push_back(combo->itemText(i).toStdString());
    return out;
  }
  // Camera 0 is the fixture's own; the others are made from their number: i = 2 gives key 12,
  // serial SN002 and name M02. A test makes a camera go by leaving its entry out of the list it
  // passes to tickCameras().
  camera_t entryOf(int i) {
    if (i == 0) return left;
    char name[16], serial[16];
    std::snprintf(name, sizeof name, "M%02d", i);
    std::snprintf(serial, sizeof serial, "SN%03d", i);
    return cameraEntry(10 + i, i, serial, name);
  }
  static std::string text(QLabel* label) { return label->text().toStdString(); }

  std::unique_ptr<ZoloWidget> zolo;
};

TEST_F(ZoloTest, OneTilePerCameraInTheModelsOrderWhileCamerasComeFlapAndGo) {
  std::vector<weftcamera_t*> cams = listCameras(2);
  make();
  EXPECT_EQ(zolo->form()->scroll_Cameras->widget(), zolo->tileContainer());
  ASSERT_EQ(row().size(), 2u);
  EXPECT_EQ(row()[0]->camera(), cams[0]);
  EXPECT_EQ(row()[1]->camera(), cams[1]);

  cams = listCameras(4);  // two more come
  ASSERT_EQ(row().size(), 4u);
  EXPECT_EQ(row()[3]->camera(), cams[3]);
  ZoloCameraWidget* flapping = zolo->tileOf(cams[2]);
  ASSERT_NE(flapping, nullptr);

  // M02 flaps: gone (absent), back, gone, back. Its one tile stays and follows.
  for (int flap = 0; flap < 3; ++flap) {
    SCOPED_TRACE(flap);
    tickCameras({entryOf(0), entryOf(1), entryOf(3)});
    // Two steps take the camera away: the tick above no longer lists it, and its status is written
    // into the record here. The write alone signals nothing, so the update call has to follow.
    cams[2]->status = WEFT_CAMERA_Absent;
    weft_camera_updated(cams[2]);
    EXPECT_EQ(text(flapping->form()->label_StatusText), "Absent");
    EXPECT_EQ(flapping->form()->combo_Aperture->count(), 0);
    EXPECT_FALSE(flapping->form()->combo_Aperture->isEnabled());
    const CameraDisplay* gone = flapping->display()->cameraDisplay(cams[2]->header.index);
    // Either is accepted: a view that has no cell for the camera, or one whose cell is switched
    // off.
    EXPECT_TRUE(!gone || !gone->isEnabled()) << "the tile's view leaves its absent camera out";
    tickCameras({entryOf(0), entryOf(1), entryOf(2), entryOf(3)});
    EXPECT_EQ(zolo->tileCount(), 4);
    EXPECT_EQ(row().size(), 4u);
    EXPECT_EQ(zolo->tileOf(cams[2]), flapping);
    EXPECT_EQ(text(flapping->form()->label_StatusText), "Ready");
    // Looked up again and not kept from before: the view was free to remove the cell while the
    // camera was gone.
    CameraDisplay* cell = flapping->display()->cameraDisplay(cams[2]->header.index);
    ASSERT_NE(cell, nullptr);
    EXPECT_TRUE(cell->isEnabled()) << "the tile's view shows its camera again";
  }
}

TEST_F(ZoloTest, TileLabelsFollowTheirCameraOnly) {
  std::vector<weftcamera_t*> cams = listCameras(2);
  make();
  ZoloCameraWidget* tile = zolo->tileOf(cams[1]);
  ASSERT_NE(tile, nullptr);
  Ui::ZoloCameraWidget* ui = tile->form();
  EXPECT_EQ(text(ui->label_Name), "M01");
  EXPECT_EQ(text(ui->label_Model), "Canon EOS R5");
  EXPECT_EQ(text(ui->label_StatusText), "Ready");
  EXPECT_EQ(text(ui->label_USBRate), "0.00 mbytes/sec");
  // QPixmap has no comparison of its own, so the icons are compared as images.
  EXPECT_EQ(ui->label_StatusIcon->pixmap(Qt::ReturnByValue).toImage(), app->iconSet().entries[ICON_STATUS].pixmap->toImage());

  // Three plain writes and one announcement: the tile has to take all of them from the record at
  // that single call.
  cams[1]->num_photos_taken = 12;
  cams[1]->download_rate = 3.14159f;
  cams[1]->status = WEFT_CAMERA_Busy;
  weft_camera_updated(cams[1]);
  EXPECT_EQ(text(ui->label_NumPhotosTaken), "12");
  EXPECT_EQ(text(ui->label_USBRate), "3.14 mbytes/sec");
  EXPECT_EQ(text(ui->label_StatusText), "Busy");
  EXPECT_EQ(ui->label_StatusIcon->pixmap(Qt::ReturnByValue).toImage(), app->iconSet().entries[ICON_STATUS_AWAY].pixmap->toImage());
  EXPECT_EQ(text(zolo->tileOf(cams[0])->form()->label_NumPhotosTaken), "0") << "another camera's tile";

  // The tile's Actions act on its camera; its display is fixed on it.
  EXPECT_EQ(tile->viewActions()->cameraSelection()->record, cams[1]);
  ASSERT_NE(tile->display(), nullptr);
  EXPECT_EQ(tile->display()->displayMode, DISPLAYMODE_FixedCamera);
  EXPECT_EQ(tile->display()->currentCamera, cams[1]);
  EXPECT_FLOAT_EQ(tile->display()->zoomOutFactor, 1.0f);
  EXPECT_FALSE(tile->display()->showOverlay);
  EXPECT_EQ(tile->display()->cellPadding, 0);
  // A cell for its own camera only, not for every camera of the rig.
  EXPECT_NE(tile->display()->cameraDisplay(cams[1]->header.index), nullptr);
  EXPECT_EQ(tile->display()->cameraDisplay(cams[0]->header.index), nullptr);
  ASSERT_NE(tile->glWidget(), nullptr);
  EXPECT_EQ(tile->glWidget()->minimumSize(), QSize(100, 100));

  // Each frame takes the labels button.
  tile->form()->button_DisplayLabels->setChecked(false);
  tile->handleRender(*device);
  EXPECT_FALSE(tile->display()->showLabels);
  tile->form()->button_DisplayLabels->setChecked(true);
  tile->handleRender(*device);
  EXPECT_TRUE(tile->display()->showLabels);
  // Zoom and pan are moved away first, so that the click on Fit has something to undo.
  tile->display()->zoom = 3;
  tile->display()->pan[0] = 5;
  tile->form()->button_DisplayFit->click();
  EXPECT_FLOAT_EQ(tile->display()->zoom, tile->display()->baseZoom);
  EXPECT_FLOAT_EQ(tile->display()->pan[0], 0);
  // Nothing under the centre: viewing the photo does nothing.
  QSignalSpy viewed(tile->viewActions(), &Actions::viewPhoto);
  tile->form()->button_ViewPhoto->click();
  EXPECT_EQ(viewed.count(), 0);
}

// The camera model's listeners for changes of its cells.
class HeardCameraModel : public CameraWeftModel {
 public:
  using CameraWeftModel::CameraWeftModel;
  // receivers() is protected in QObject, hence the subclass. The text must spell the signal's
  // parameter types exactly: a signature that matches no signal counts 0, and a test that compares
  // two counts would then pass without having measured anything.
  int changeListeners() const { return receivers(SIGNAL(dataChanged(QModelIndex, QModelIndex, QVector<int>))); }
};

// However many tiles, the overview hears each camera's change once, and
// that camera's tile alone follows it: its labels, and its view, which
// leaves the camera out when it goes absent.
TEST_F(ZoloTest, ACamerasChangeReachesItsOwnTileAloneHoweverManyTiles) {
  // The model is exchanged before the first overview is built, so the overview connects to the one
  // that can count.
  model = std::make_unique<HeardCameraModel>(nullptr);
  auto* heard = static_cast<HeardCameraModel*>(model.get());
  std::vector<weftcamera_t*> cams;
  // Builds an overview for that many cameras and returns two counts: the weft layer's listeners
  // and those of the model's changes. The previous overview is dropped first, as its connections
  // would otherwise be counted along with the new ones.
  const auto hearers = [&](int cameras) {
    zolo.reset();
    cams = listCameras(cameras);
    make();
    EXPECT_EQ(zolo->tileCount(), cameras);
    return std::pair<uint64_t, int>(weft_layer()->listeners.count, heard->changeListeners());
  };
  // Two tiles against eight: the totals may include listeners of the fixture, so only their
  // equality matters. One listener per tile would make the second count larger by six.
  const std::pair<uint64_t, int> few = hearers(2);
  const std::pair<uint64_t, int> many = hearers(8);
  EXPECT_EQ(many.first, few.first) << "weft listeners";
  EXPECT_EQ(many.second, few.second) << "listeners of the camera model's changes";

  cams[6]->num_photos_taken = 7;
  weft_camera_updated(cams[6]);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(text(zolo->tileOf(cams[(size_t)i])->form()->label_NumPhotosTaken), i == 6 ? "7" : "0") << i;
  tickCameras({entryOf(0), entryOf(1), entryOf(2), entryOf(3), entryOf(4), entryOf(5), entryOf(7)});
  cams[6]->status = WEFT_CAMERA_Absent;
  weft_camera_updated(cams[6]);
  // The neighbours on both sides are looked at too, so the loop shows that camera 6 leaves its
  // view and that 5 and 7 stay in theirs. A missing cell counts as not shown.
  for (int i = 5; i <= 7; ++i) {
    const CameraDisplay* own = zolo->tileOf(cams[(size_t)i])->display()->cameraDisplay(cams[(size_t)i]->header.index);
    EXPECT_EQ(own && own->isEnabled(), i != 6) << i;
  }
}

// The logic's listeners for photos taken and saved.
class HeardLogic : public Logic {
 public:
  using Logic::Logic;
  // The counts of both signals are added, so one listener that hears photos taken and photos saved
  // makes 2. The type is written with its namespace because the text has to match the signal's
  // declaration.
  int photoListeners() const {
    return receivers(SIGNAL(photoTaken(vekt::weftphoto_t*))) + receivers(SIGNAL(photoSaved(vekt::weftphoto_t*)));
  }
};

// However many tiles, the overview hears each photo once, and only its
// camera's tile's view is handed it: with photos arriving, a tick's work
// grows with the photos, not with the photos times the tiles.
TEST_F(ZoloTest, APhotoReachesItsOwnTilesViewAloneHoweverManyTiles) {
  HeardLogic logic(nullptr);
  struct Heard {
    int listeners = 0;
    int views = 0;  // tiles whose view was handed the photo
  };
  // Builds an overview of that many cameras, sends one photo of the camera numbered shooter
  // through both signals, and returns the listeners counted before the photo and the number of
  // views that took it.
  const auto hear = [&](int cameras, int shooter) {
    zolo.reset();
    std::vector<weftcamera_t*> cams = listCameras(cameras);
    // make() would pass the fixture's context unchanged; this copy carries the logic that counts.
    displaycontext_t c = context();
    c.logic = &logic;
    zolo = std::make_unique<ZoloWidget>(c, nullptr);
    EXPECT_EQ(zolo->tileCount(), cameras);
    Heard heard;
    heard.listeners = logic.photoListeners();
    // Both numbers go into the name, as in shot8-5.jpg, so each call works with a photo of its own
    // and cannot match one left from an earlier call.
    weftphoto_t* photo =
        photoOf(cams[(size_t)shooter], "shot" + std::to_string(cameras) + "-" + std::to_string(shooter) + ".jpg");
    // Set before the signals go out, so the views are handed a photo that is already on the local
    // disk.
    photo->location = WEFT_PHOTO_LocalDisk;
    emit logic.photoTaken(photo);
    emit logic.photoSaved(photo);
    for (int i = 0; i < cameras; ++i) {
      Display* view = zolo->tileOf(cams[(size_t)i])->display();
      if (!view || view->viewPhoto != photo) continue;
      ++heard.views;
      EXPECT_EQ(i, shooter) << "another camera's tile was handed the photo";
      EXPECT_EQ(cell(view, cams[(size_t)i])->photoNode.photo, photo) << "its own cell shows it";
    }
    return heard;
  };
  const Heard few = hear(2, 0);
  const Heard many = hear(8, 0);
  EXPECT_EQ(many.listeners, few.listeners) << "listeners of the logic's photos";
  EXPECT_EQ(few.views, 1);
  EXPECT_EQ(many.views, 1);
  // Another shooter than the first camera: the photo has to go to the tile of its own camera, not
  // to a fixed one.
  EXPECT_EQ(hear(8, 5).views, 1);
  // The overview was built on logic, a local of this test that is destroyed before TearDown()
  // runs, so it has to go here. The count taken below then starts without its listeners.
  zolo.reset();

  // A tile on its own, as a view outside the overview, hears the photos itself.
  std::vector<weftcamera_t*> cams = listCameras(2);
  displaycontext_t c = context();
  c.logic = &logic;
  const int before = logic.photoListeners();
  ZoloCameraWidget alone(nullptr, cams[1], c);
  // One listener for each of the two signals.
  EXPECT_EQ(logic.photoListeners(), before + 2);
  weftphoto_t* photo = photoOf(cams[1], "alone.jpg");
  emit logic.photoSaved(photo);
  ASSERT_NE(alone.display(), nullptr);
  EXPECT_EQ(alone.display()->viewPhoto, photo);
}

// A shown row writes the labels of the tiles in sight only; a tile
// scrolled out catches up when it comes into sight (scrolled to, or the
// window widened), and a hidden row keeps every tile current.
TEST_F(ZoloTest, TilesOutOfSightCatchUpWhenTheyComeIntoSight) {
  std::vector<weftcamera_t*> cams = listCameras(8);
  // The row is really shown in this test. A factory that makes nothing keeps OpenGL windows out of
  // it, and the labels work without them.
  GLWidget::setFactory([](QWidget*) -> GLWidget* { return nullptr; });
  make();
  zolo->resize(400, 300);
  zolo->show();
  // Layout, resize and show events have to run before a tile's place on the screen can be asked
  // for; the same holds after each scroll and resize below.
  QCoreApplication::processEvents();
  ZoloCameraWidget* first = zolo->tileOf(cams[0]);
  ZoloCameraWidget* last = zolo->tileOf(cams[7]);
  ASSERT_TRUE(widget_partly_on_screen(first));
  ASSERT_FALSE(widget_partly_on_screen(last)) << "eight tiles do not fit 400 pixels";

  const auto photos = [&](int i, int n) {
    cams[i]->num_photos_taken = n;
    weft_camera_updated(cams[i]);
  };
  photos(0, 3);
  photos(7, 5);
  EXPECT_EQ(text(first->form()->label_NumPhotosTaken), "3");
  EXPECT_EQ(text(last->form()->label_NumPhotosTaken), "0") << "out of sight: held back";

  QScrollBar* bar = zolo->form()->scroll_Cameras->horizontalScrollBar();
  bar->setValue(bar->maximum());
  QCoreApplication::processEvents();
  ASSERT_TRUE(widget_partly_on_screen(last));
  EXPECT_EQ(text(last->form()->label_NumPhotosTaken), "5") << "scrolled into sight";
  ASSERT_FALSE(widget_partly_on_screen(first));
  photos(0, 4);
  // The record says 4 by now, but the tile is scrolled out, so its label keeps the 3 until the
  // wider window brings it back into sight.
  EXPECT_EQ(text(first->form()->label_NumPhotosTaken), "3");

  zolo->resize(4000, 300);
  QCoreApplication::processEvents();
  ASSERT_TRUE(widget_partly_on_screen(first));
  EXPECT_EQ(text(first->form()->label_NumPhotosTaken), "4") << "the window widened";

  // Narrow again before hiding, so the last tiles would be held back if the row were shown.
  // Hidden, all eight labels have to follow at once, from 10 to 17.
  zolo->resize(400, 300);
  QCoreApplication::processEvents();
  zolo->hide();
  for (int i = 0; i < 8; ++i) photos(i, 10 + i);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(text(zolo->tileOf(cams[i])->form()->label_NumPhotosTaken), std::to_string(10 + i)) << i;
}

// Names and models come from the cameras and from other nodes: a tile
// shows them as the text they are, never as markup that styles or spoofs it.
TEST_F(ZoloTest, TileLabelsShowMarkupAsPlainText) {
  std::vector<weftcamera_t*> cams = listCameras(2);
  make();
  ZoloCameraWidget* tile = zolo->tileOf(cams[1]);
  ASSERT_NE(tile, nullptr);
  Ui::ZoloCameraWidget* ui = tile->form();
  const std::string name = "<font color=red size=7>BIG";
  const std::string model = "<b>Canon</b> <img src=x>";
  string_assign_cstr(&cams[1]->name, name.c_str());
  string_assign_cstr(&cams[1]->model, model.c_str());
  weft_camera_updated(cams[1]);
  for (QLabel* label : {ui->label_Name, ui->label_Model}) {
    SCOPED_TRACE(label->objectName().toStdString());
    // A label's text() returns the same string whether it is laid out as markup or not, so
    // comparing texts would not tell. The size does: a reference label with the same font, fixed
    // to plain text, has room for the tags, which markup would swallow.
    QLabel plain;
    plain.setFont(label->font());
    plain.setTextFormat(Qt::PlainText);
    plain.setText(label->text());
    EXPECT_EQ(label->sizeHint(), plain.sizeHint()) << "laid out as the plain text, tags and all";
  }
  EXPECT_EQ(text(ui->label_Name), name);
  EXPECT_EQ(text(ui->label_Model), model);
}

class ZoloPropertyTest : public ZoloTest {
 protected:
  // Reports one property of a camera through a tick, with the slot translated to the camera's own
  // property type. Callers raise valueSerial when the value moves and rangeSerial when the list of
  // names changes, and repeat the old number for the part that stays.
  void report(const camera_t& camera, int32_t slot, int64_t valueIndex, bool writeable, int32_t valueSerial,
              int32_t rangeSerial, std::vector<const char*> names) {
    tickSetting(camera, weft_property_camera_type(slot), valueIndex, writeable, valueSerial, rangeSerial, names);
  }
};

TEST_F(ZoloPropertyTest, CombosFollowTheSlotsAndSendOnlyTheUsersChoice) {
  std::vector<weftcamera_t*> cams = listCameras(1);
  // Reported before the tile exists: it has to fill its combos from what is known when it is
  // built, not only from later changes.
  report(left, WEFT_PROPERTY_Aperture, 1, true, 1, 1, {"f/2.8", "f/4", "f/5.6"});
  report(left, WEFT_PROPERTY_ISO, 0, false, 1, 1, {"Auto"});
  make();
  Ui::ZoloCameraWidget* ui = zolo->tileOf(cams[0])->form();
  QComboBox* aperture = ui->combo_Aperture;
  EXPECT_EQ(items(aperture), (std::vector<std::string>{"f/2.8", "f/4", "f/5.6"}));
  EXPECT_EQ(aperture->currentIndex(), 1);
  EXPECT_TRUE(aperture->isEnabled());
  EXPECT_EQ(items(ui->combo_ISO), (std::vector<std::string>{"Auto"}));
  EXPECT_FALSE(ui->combo_ISO->isEnabled()) << "not writeable";
  EXPECT_EQ(ui->combo_ShutterSpeed->count(), 0);

  // valueIndex counts into names, and current is the index the combo should end on, where -1 means
  // that nothing is selected although the list is still filled.
  struct Step {
    const char* what;
    int64_t valueIndex;
    int32_t valueSerial, rangeSerial;
    std::vector<const char*> names;
    std::vector<std::string> shown;
    int current;
  } steps[] = {
      {"the value moves", 2, 2, 1, {"f/2.8", "f/4", "f/5.6"}, {"f/2.8", "f/4", "f/5.6"}, 2},
      // The refill selects the first entry on its own: the value is set again.
      {"the list changes, the value stays", 2, 2, 2, {"f/2", "f/2.8", "f/4", "f/8"}, {"f/2", "f/2.8", "f/4", "f/8"}, 2},
      {"both change", 0, 3, 3, {"f/11", "f/16"}, {"f/11", "f/16"}, 0},
      {"a value in no range", -1, 4, 3, {"f/11", "f/16"}, {"f/11", "f/16"}, -1},
  };
  // The steps build on each other: each starts from the list, value and serials that the one
  // before left, so their order matters.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    report(left, WEFT_PROPERTY_Aperture, s.valueIndex, true, s.valueSerial, s.rangeSerial, s.names);
    EXPECT_EQ(items(aperture), s.shown);
    EXPECT_EQ(aperture->currentIndex(), s.current);
  }
  // Events are run first, so that a request still on its way would be seen.
  QCoreApplication::processEvents();
  EXPECT_TRUE(requestTexts().empty()) << "refilling and reselecting send nothing";

  // Stands for the user's pick. Qt emits this signal for a choice made by the user, not for an
  // index set by the program, so refilling a combo does not raise it.
  emit aperture->textActivated("f/16");
  QCoreApplication::processEvents();
  EXPECT_EQ(requestTexts(), (std::vector<std::string>{"SetProperty key=5 property=0 value=f/16"}));

  // Disconnected: empty and disabled; connected again: everything refilled.
  tickCameras({cameraEntry(5, 0, "SN42", "Left", false)});
  EXPECT_EQ(aperture->count(), 0);
  EXPECT_FALSE(aperture->isEnabled());
  EXPECT_EQ(ui->combo_ISO->count(), 0);
  tickCameras({left});
  // The serials are higher than those reported before, 4 and 3 for the aperture, so neither the
  // value nor the list can pass for one already seen.
  report(left, WEFT_PROPERTY_Aperture, 1, true, 5, 5, {"f/11", "f/16"});
  report(left, WEFT_PROPERTY_ISO, 0, false, 5, 5, {"Auto"});
  EXPECT_EQ(items(aperture), (std::vector<std::string>{"f/11", "f/16"}));
  EXPECT_EQ(aperture->currentIndex(), 1);
  EXPECT_TRUE(aperture->isEnabled());
  EXPECT_EQ(items(ui->combo_ISO), (std::vector<std::string>{"Auto"}));
  EXPECT_EQ(ui->combo_ISO->currentIndex(), 0);
}

TEST_F(ZoloTest, ATileWithoutAGLWidgetKeepsItsLabelsAndButtons) {
  std::vector<weftcamera_t*> cams = listCameras(2);
  GLWidget::setFactory([](QWidget*) -> GLWidget* { return nullptr; });
  make();
  ASSERT_EQ(zolo->tileCount(), 2);
  ZoloCameraWidget* tile = zolo->tileOf(cams[1]);
  EXPECT_EQ(tile->glWidget(), nullptr);
  EXPECT_EQ(tile->display(), nullptr);
  EXPECT_EQ(text(tile->form()->label_Name), "M01");
  EXPECT_TRUE(tile->form()->button_Shoot->isEnabled());
  // Each of these four calls is about a display that this tile does not have; they must do nothing
  // and leave the tile usable.
  tile->form()->button_DisplayFit->click();
  tile->form()->button_DisplayScale->click();
  tile->handleViewPhoto();
  tile->handleRender(*device);
  // One message for each of the two tiles; the calls above add none.
  EXPECT_EQ(app_test::count_of(logText(), "Failed to create OpenGL display window"), 2u);

  processor.requests.clear();
  tile->form()->button_Shoot->setEnabled(true);
  tile->form()->button_Shoot->click();
  QCoreApplication::processEvents();
  ASSERT_EQ(requestTexts().size(), 1u);
  // rfind() from position 0 finds the text only at the very start, so this checks the request's
  // beginning and leaves the rest open. Key 11 is camera 1, as 10 + 1.
  EXPECT_EQ(requestTexts()[0].rfind("TakePhoto key=11", 0), 0u) << requestTexts()[0];
}

TEST_F(ZoloTest, AutoConnectIsSavedAtOnceAndFollowsTheOption) {
  app_options()->autoConnect = false;
  make();
  QCheckBox* check = zolo->form()->check_AutoConnect;
  EXPECT_FALSE(check->isChecked());
  check->click();
  EXPECT_TRUE(app_options()->autoConnect);
  // The file is read straight after the click, with no events run in between, so a save put off to
  // later would fail here.
  EXPECT_NE(app_test::read_file(app->optionsFile().full.text).find("\"autoConnect\": true"), std::string::npos);
  EXPECT_TRUE(weft_options()->auto_connect);

  app_options()->autoConnect = false;
  // Writing the option signals nothing by itself; this signal is what makes the box read it again.
  emit app->optionsChanged();
  EXPECT_FALSE(check->isChecked());

  processor.requests.clear();
  zolo->form()->button_DetectCameras->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(processor.count(CAMERA_REQUEST_DetectCameras), 1);
}

}  // namespace
}  // namespace display_test
