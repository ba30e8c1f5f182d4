// The camera and photo models over the weft records: rows that follow the
// tick under the model tester, the column texts and their sort values, the
// headers (the camera's with its warning icons), and camera edits that
// become weft actions on one camera.

#include <QPixmap>
#include <QSignalSpy>
#include <QSortFilterProxyModel>

#include <cstdlib>
#include <ctime>
#include <memory>

#include "tables_fixture.h"
#include "tethra/models/cameraweftmodel.h"
#include "tethra/models/photoweftmodel.h"

using namespace vekt;
using tables_test::column_texts;
using tables_test::ModelTesterLog;
using tables_test::TablesTest;
using tables_test::text_of;

namespace {

// 2026-03-01 12:00:00 UTC.
constexpr int64_t kWallUs = 1772366400ll * 1000000;

// Puts each tester message on a line of its own for a failure text; no messages give an empty
// string.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// The local time zone as UTC while it lives, so clock texts are fixed.
class UtcZone {
 public:
  // Changes the zone of the whole process, so an object of this class has to live at least as long
  // as the texts being compared.
  UtcZone() {
    const char* old = std::getenv("TZ");
    m_had = old != nullptr;
    // The old value is copied, because the pointer from getenv() may no longer be good once
    // setenv() has run.
    if (old) m_old = old;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  ~UtcZone() {
    // A TZ that was unset is removed again rather than set to an empty string, which is a
    // different setting.
    if (m_had)
      ::setenv("TZ", m_old.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  bool m_had = false;
  std::string m_old;
};

}  // namespace

// Two model testers, one on the model and one on a sorting proxy over it, watch every signal while
// cameras come, change and go. In warning mode they write messages instead of aborting; the log
// collects these, and the last check wants none.
TEST_F(TablesTest, CameraModelFollowsTheTickUnderTheModelTester) {
  // The signal spy on headerDataChanged can record the orientation only once its type is
  // registered.
  qRegisterMetaType<Qt::Orientation>();
  ModelTesterLog log;
  CameraWeftModel model(nullptr);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
  QSortFilterProxyModel proxy;
  proxy.setSourceModel(&model);
  proxy.setSortRole(WEFT_SORT_ROLE);
  proxy.setDynamicSortFilter(true);
  proxy.sort(1);
  QAbstractItemModelTester proxyTester(&proxy, QAbstractItemModelTester::FailureReportingMode::Warning);
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  QSignalSpy header(&model, &QAbstractItemModel::headerDataChanged);
  // The fixture's own camera is there from the start, so the counts below begin at one row.
  ASSERT_EQ(model.rowCount(), 1);
  EXPECT_EQ(model.columnCount(), 23);

  // Two cameras found: one insertion of both rows.
  camera_t right = cameraEntry(6, 1, "SN43", "Right");
  camera_t spare = cameraEntry(7, 2, "SN44", "Spare", false);
  tickCameras({left, right, spare});
  ASSERT_EQ(model.rowCount(), 3);
  int insertedRows = 0;
  // Each signal holds the parent, the first and the last row. One insertion of rows 1 to 2 adds 2
  // - 1 + 1 = 2.
  for (const QList<QVariant>& i : inserted) insertedRows += i[2].toInt() - i[1].toInt() + 1;
  EXPECT_EQ(insertedRows, 2);
  EXPECT_EQ(inserted.last()[2].toInt(), 2);
  EXPECT_EQ(text_of(model.index(1, 1).data()), "Right");
  EXPECT_EQ(text_of(model.index(2, 0).data()), "Disconnected");
  // The proxy must have placed the new rows by itself, as nothing sorts it again after the
  // insertion.
  EXPECT_EQ(column_texts(proxy, 1), (std::vector<std::string>{"Left", "Right", "Spare"}));

  // A property report: the property columns of that row only.
  changed.clear();
  tickProperty(right, CAMERA_PROPERTY_Aperture, 1, true, {"4.0", "5.6"});
  // Position 1 in {"4.0", "5.6"} is the current value.
  EXPECT_EQ(text_of(model.index(1, 9).data()), "5.6");
  bool propertyRange = false;
  for (const QList<QVariant>& c : changed) {
    QModelIndex from = c[0].value<QModelIndex>(), to = c[1].value<QModelIndex>();
    // A tick may report other changes too, so one signal with exactly row 1, columns 9 to 20, is
    // enough.
    propertyRange |= from.row() == 1 && to.row() == 1 && from.column() == 9 && to.column() == 20;
  }
  EXPECT_TRUE(propertyRange);

  // A camera unplugged keeps its row, with its new status.
  tickCameras({left, spare});
  EXPECT_EQ(model.rowCount(), 3);
  // Right was left out of the tick. Just what it shows now is left open here; its row must remain
  // and must not say Ready.
  EXPECT_NE(text_of(model.index(1, 0).data()), "Ready");
  EXPECT_FALSE(model.index(1, 9).data().isValid()) << "no settings while not connected";

  // Another node's camera, then a repeated add that announces nothing.
  weft_camera_find_or_create(hold("Nikon|Z6|N1"));
  EXPECT_EQ(model.rowCount(), 4);
  int insertions = inserted.count();
  // The model already has all four rows, so there is nothing to insert. An insertion signal
  // without new rows would break the proxy and the views.
  model.cameraAdded(nullptr);
  EXPECT_EQ(inserted.count(), insertions);

  weft_warnings()->camera_lost = true;
  weft_notify_warnings_updated();
  ASSERT_GE(header.count(), 1);
  // After the orientation come the first and last section. The range 0 to 20 runs from Status to
  // MLU, which covers all the columns that can carry a warning icon.
  EXPECT_EQ(header.last()[1].toInt(), 0);
  EXPECT_EQ(header.last()[2].toInt(), 20);

  QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
  // A reset rereads the records, and all four must come back, the camera that is no longer plugged
  // in included.
  model.reset();
  EXPECT_EQ(reset.count(), 1);
  EXPECT_EQ(model.rowCount(), 4);

  // Out of range asks give nothing.
  EXPECT_FALSE(model.data(model.index(-1, 0)).isValid());
  // Column 23 is one past the last, and row 4 is one past the last of the four rows.
  EXPECT_FALSE(model.data(model.index(0, 23)).isValid());
  EXPECT_FALSE(model.data(model.index(4, 0)).isValid());
  EXPECT_FALSE(proxy.index(0, 0).data(Qt::ToolTipRole).isValid());
  EXPECT_EQ(model.rowCount(model.index(0, 0)), 0) << "a table has nothing under a row";
  EXPECT_TRUE(ModelTesterLog::messages().empty()) << joined(ModelTesterLog::messages());
}

// A listener ahead of the models that reports a change while a record is
// being announced: the models hear the change before the add.
TEST_F(TablesTest, ModelsIgnoreAChangeToARowNotAnnouncedYet) {
  weftlistener_t early;
  // Registered before the models exist, so it is called before them.
  weft_listener_register(&early, nullptr);
  // Reports a change from within the announcement of the add. The record already exists, but the
  // models have no row for it yet, and a dataChanged for that row would point past their end.
  early.camera_added = [](void*, weftcamera_t* c) { weft_camera_updated(c); };
  early.photo_added = [](void*, weftphoto_t* p) { weft_photo_updated(p); };

  ModelTesterLog log;
  CameraWeftModel cameras(nullptr);
  PhotoWeftModel photos(nullptr);
  QAbstractItemModelTester cameraTester(&cameras, QAbstractItemModelTester::FailureReportingMode::Warning);
  QAbstractItemModelTester photoTester(&photos, QAbstractItemModelTester::FailureReportingMode::Warning);
  std::vector<std::string> heard;
  // `heard` is captured by reference, to gather both models' signals in order, but the name by
  // value, since the parameter is gone by the time a signal arrives.
  auto listen = [&heard](QAbstractItemModel* model, const std::string& name) {
    QObject::connect(model, &QAbstractItemModel::rowsInserted, [&heard, name](const QModelIndex&, int first, int) {
      heard.push_back(name + " inserted " + std::to_string(first));
    });
    QObject::connect(model, &QAbstractItemModel::dataChanged, [&heard, name](const QModelIndex& from) {
      heard.push_back(name + " changed " + std::to_string(from.row()));
    });
  };
  listen(&cameras, "camera");
  listen(&photos, "photo");

  weftcamera_t* other = weft_camera_find_or_create(hold("Nikon|Z6|N1"));
  loosePhoto("first.jpg");
  // One insertion each and no change before it. The camera gets row 1 because the fixture's camera
  // has row 0; there were no photos, so the photo gets row 0.
  EXPECT_EQ(heard, (std::vector<std::string>{"camera inserted 1", "photo inserted 0"}));
  weft_camera_updated(other);
  EXPECT_EQ(heard.back(), "camera changed 1") << "once announced, its changes are heard";
  EXPECT_TRUE(ModelTesterLog::messages().empty()) << joined(ModelTesterLog::messages());
  // The listener is on this function's stack, so it must be taken off the list before the function
  // returns.
  weft_listener_unregister(&early);
}

TEST_F(TablesTest, CameraColumnsTextsAndSortValues) {
  UtcZone utc;
  // The camera's clock column is worked out from the current time, so the time is held at a known
  // instant for the whole test.
  clock_drive_start(1, kWallUs);
  left.batteryLevel = 0.5f;
  left.downloadRate = 12.5f;
  left.batchNum = 4;
  left.numCards = 2;
  // Milliseconds that the camera's clock is ahead: noon plus 5000 ms shows as 12:00:05, while the
  // sort value is in microseconds, kWallUs + 5000000.
  left.dateTimeOffset = 5000;
  left.isLiveviewEnabled = true;
  camera_t off = cameraEntry(6, 1, "SN43", "Off", false);
  // The rate is kept in view for a camera that is not connected, so Off needs a value of its own
  // to show: "3.00".
  off.downloadRate = 3.0f;
  tickCameras({left, off});
  tickProperty(left, CAMERA_PROPERTY_Aperture, 0, true, {"5.6"});
  tickProperty(left, CAMERA_PROPERTY_WhiteBalance, 0, true, {"Daylight"});
  tickProperty(left, CAMERA_PROPERTY_FocusMode, 0, true, {"One-Shot AF"});
  tickProperty(left, CAMERA_PROPERTY_DriveMode, 0, true, {"Single"});
  tickProperty(left, CAMERA_PROPERTY_MirrorLockup, 0, true, {"Disable"});
  CameraWeftModel model(nullptr);

  struct Case {
    int column;
    QVariant text;  // for the connected camera
    QVariant sort;
    // Whether the row of the disconnected camera has a value too. Status, name, make, model,
    // serial and rate stay; settings, power, batch, liveview, cards and clock are blank, for
    // display and for sorting.
    bool shownDisconnected;
  } cases[] = {
      {0, "Ready", "Ready", true},
      {1, "Left", "Left", true},
      {2, "Canon Inc.", "Canon Inc.", true},
      {3, "Canon EOS R5", "Canon EOS R5", true},
      {4, "SN42", "SN42", true},
      {5, "50 %", 50, false},
      {6, "12.50", 12.5, true},
      {7, 4, 4, false},
      {8, "On", "On", false},
      {9, "5.6", "5.6", false},
      {16, "Daylight", "Daylight", false},
      {17, "One-Shot AF", "One-Shot AF", false},
      {18, "Single", "Single", false},
      {20, "Disable", "Disable", false},
      {21, 2, 2, false},
      {22, "01.03.2026 12:00:05", (qlonglong)(kWallUs + 5000000), false},
  };
  // Row 0 is the connected camera and row 1 the disconnected one. The types count as well as the
  // values: power sorts by the number 50, not by the text "50 %".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    QModelIndex cell = model.index(0, c.column);
    EXPECT_EQ(cell.data(Qt::DisplayRole), c.text);
    EXPECT_EQ(cell.data(Qt::EditRole), c.text);
    EXPECT_EQ(cell.data(WEFT_SORT_ROLE), c.sort);
    EXPECT_EQ(cell.data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignLeft | Qt::AlignVCenter));
    EXPECT_EQ(model.index(1, c.column).data().isValid(), c.shownDisconnected);
    EXPECT_EQ(model.index(1, c.column).data(WEFT_SORT_ROLE).isValid(), c.shownDisconnected);
  }
  EXPECT_EQ(model.index(0, 0).data(WEFT_RECORD_ROLE).value<weftcamera_t*>(), camera);
  EXPECT_EQ(text_of(model.index(1, 6).data()), "3.00");

  // Status icons follow the status.
  iconset_t& icons = app->iconSet();
  // Copies of a pixmap share its cache key, so equal keys mean the same icon without comparing
  // pixels.
  auto icon_key = [&](int row) { return model.index(row, 0).data(Qt::DecorationRole).value<QPixmap>().cacheKey(); };
  EXPECT_EQ(icon_key(0), icons.entries[ICON_NETWORK_STATUS].pixmap->cacheKey());
  EXPECT_EQ(icon_key(1), icons.entries[ICON_NETWORK_STATUS_OFFLINE].pixmap->cacheKey());
  left.isBusy = true;
  // Connected but busy: the status icon must change with the tick.
  tickCameras({left, off});
  EXPECT_EQ(icon_key(0), icons.entries[ICON_NETWORK_STATUS_AWAY].pixmap->cacheKey());
  EXPECT_FALSE(model.index(0, 1).data(Qt::DecorationRole).isValid());
  // Unlike the zone, the driven clock is not undone by a destructor, so the test ends it itself.
  clock_drive_stop();
}

TEST_F(TablesTest, CameraColumnsSortByNumberAndTimeNotByText) {
  UtcZone utc;
  clock_drive_start(1, kWallUs);
  // The values are picked so that sorting by text would give a wrong order: "100 %" would come
  // before "20 %", "10.00" before "9.00", and 01.03.2026 before 28.02.2026.
  struct Power {
    const char* serial;
    float battery;
    float rate;
    int32_t offset;  // ms
  } cameras[] = {
      {"P100", 1.0f, 10.0f, 0},          // "100 %", "10.00", 01.03.2026
      {"P20", 0.2f, 9.0f, -86400000},    // "20 %", "9.00", 28.02.2026
      {"PAC", 2.0f, 100.0f, 86400000},   // "A/C", "100.00", 02.03.2026
      {"PNONE", -1.0f, 0.5f, -3600000},  // "?", "0.50", 01.03.2026 11:00
  };
  std::vector<camera_t> entries;
  int32_t n = 10;
  for (const Power& p : cameras) {
    // The serial also serves as the name, so the sorted rows can be read from column 1. The second
    // argument counts up from 0 while the keys start at 10, clear of the fixture's camera with key
    // 5.
    camera_t c = cameraEntry(n, n - 10, p.serial, p.serial);
    c.batteryLevel = p.battery;
    c.downloadRate = p.rate;
    c.dateTimeOffset = p.offset;
    entries.push_back(c);
    ++n;
  }
  tickCameras(entries);
  CameraWeftModel model(nullptr);
  QSortFilterProxyModel proxy;
  proxy.setSourceModel(&model);
  proxy.setSortRole(WEFT_SORT_ROLE);
  // The fixture's camera is missing from this tick but keeps its row. The filter on the name
  // leaves it out, so that the expected lists hold just these four.
  proxy.setFilterRegularExpression(QRegularExpression("^P"));
  proxy.setFilterKeyColumn(1);

  // Unknown power, -1, sorts below all real levels and mains power, 2, above them. By clock the
  // order is a day back, an hour back, exact, a day ahead, though two of them share the date
  // 01.03.2026.
  struct Case {
    int column;
    std::vector<std::string> names;  // ascending
  } cases[] = {
      {5, {"PNONE", "P20", "P100", "PAC"}},
      {6, {"PNONE", "P20", "P100", "PAC"}},
      {22, {"P20", "PNONE", "P100", "PAC"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    proxy.sort(c.column, Qt::AscendingOrder);
    EXPECT_EQ(column_texts(proxy, 1), c.names);
  }
  clock_drive_stop();
}

TEST_F(TablesTest, CameraHeaderTextsGuardsAndWarningIcons) {
  CameraWeftModel model(nullptr);
  const char* headers[] = {"Status",   "Name",     "Make",    "Model",   "Serial",  "Power",   "USB Rate", "Batch",
                           "Liveview", "Aperture", "Shutter", "ISO",     "Exp +/-", "Quality", "Program",  "Metering",
                           "WB",       "Focus",    "Drive",   "Storage", "MLU",     "Cards",   "Clock"};
  // The order of this list fixes the column numbers that the other tests use, such as 9 for
  // Aperture, 11 for ISO and 22 for Clock.
  for (int s = 0; s < 23; ++s) EXPECT_EQ(text_of(model.headerData(s, Qt::Horizontal)), headers[s]) << s;
  for (int s : {-1, 23, -100}) EXPECT_FALSE(model.headerData(s, Qt::Horizontal).isValid()) << s;
  EXPECT_FALSE(model.headerData(0, Qt::Vertical).isValid());

  // The flags are set directly and no update is announced: the header reads them at the moment it
  // is asked for its icon.
  weftwarnings_t* w = weft_warnings();
  w->camera_lost = w->low_battery = w->batch_mismatch = w->liveview_mismatch = true;
  w->property_mismatch[WEFT_PROPERTY_WhiteBalance] = true;
  w->property_mismatch[WEFT_PROPERTY_MirrorLockup] = true;
  qint64 warning = app->iconSet().entries[ICON_EXCLAMATION].pixmap->cacheKey();
  for (int s = 0; s < 23; ++s) {
    SCOPED_TRACE(s);
    // A lost camera marks Status (0), a low battery Power (5), then Batch (7) and Liveview (8).
    // The two property mismatches mark WB (16) and MLU (20); the other columns must stay without
    // an icon.
    bool flagged = s == 0 || s == 5 || s == 7 || s == 8 || s == 16 || s == 20;
    QVariant icon = model.headerData(s, Qt::Horizontal, Qt::DecorationRole);
    EXPECT_EQ(icon.isValid(), flagged);
    if (flagged) {
      EXPECT_EQ(icon.value<QPixmap>().cacheKey(), warning);
    }
  }
}

TEST_F(TablesTest, CameraEditsBecomeWeftActionsOnThatCameraOnly) {
  camera_t off = cameraEntry(6, 1, "SN43", "Off", false);
  tickCameras({left, off});
  // Position 1 makes 200 the current ISO, and true makes it writeable. Quality below gets false,
  // so it has a value but cannot be edited.
  tickProperty(left, CAMERA_PROPERTY_Iso, 1, true, {"100", "200", "400"});
  tickProperty(left, CAMERA_PROPERTY_Quality, 0, false, {"RAW"});
  CameraWeftModel model(nullptr);
  QModelIndex iso = model.index(0, 11), name = model.index(0, 1);

  // Editable: Name always; a setting while connected and writeable.
  EXPECT_TRUE(model.flags(name) & Qt::ItemIsEditable);
  EXPECT_TRUE(model.flags(iso) & Qt::ItemIsEditable);
  // Being connected is not enough; the camera must also allow the change.
  EXPECT_FALSE(model.flags(model.index(0, 13)) & Qt::ItemIsEditable) << "Quality is not writeable";
  EXPECT_FALSE(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);
  // A name can be edited while the camera is disconnected, a setting cannot: the next check asks
  // the same row's ISO.
  EXPECT_TRUE(model.flags(model.index(1, 1)) & Qt::ItemIsEditable);
  EXPECT_FALSE(model.flags(model.index(1, 11)) & Qt::ItemIsEditable);

  // The cases run in order on one camera and build on each other. "Studio 1" is accepted once and
  // refused the second time, because by then it is the camera's name.
  struct Case {
    QModelIndex cell;
    QVariant value;
    int role;
    // What setData() returns: true for an edit that was sent on. The current value, an empty one,
    // a wrong role and a column that cannot be edited all give false.
    bool result;
    const char* request;  // the one request it sends, or none
    // Names with path parts or control characters are refused with a message to the user; the
    // other refusals are silent.
    bool warned;
  } cases[] = {
      {iso, "400", Qt::EditRole, true, "SetProperty key=5 property=2 value=400", false},
      {iso, "200", Qt::EditRole, false, nullptr, false},  // the current value
      {iso, "", Qt::EditRole, false, nullptr, false},
      {iso, "400", Qt::DisplayRole, false, nullptr, false},
      {name, "Studio 1", Qt::EditRole, true, "SetName key=5 name=Studio 1 serial=SN42", false},
      {name, "Studio 1", Qt::EditRole, false, nullptr, false},  // the name it has
      {name, "", Qt::EditRole, false, nullptr, false},
      {name, "../up", Qt::EditRole, false, nullptr, true},
      {name, "a/b", Qt::EditRole, false, nullptr, true},
      {name, "a\\b", Qt::EditRole, false, nullptr, true},
      {name, "tab\there", Qt::EditRole, false, nullptr, true},
      {name, "v1.2 rig", Qt::EditRole, true, "SetName key=5 name=v1.2 rig serial=SN42", false},
      {model.index(0, 3), "Other", Qt::EditRole, false, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(text_of(c.value) + " in column " + std::to_string(c.cell.column()));
    // Requests and prompts are emptied and the spy is made anew for each case, so every count
    // below belongs to that case alone.
    processor.requests.clear();
    prompter.prompts.clear();
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    EXPECT_EQ(model.setData(c.cell, c.value, c.role), c.result);
    std::vector<std::string> sent = requestTexts();
    if (c.request) {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0], c.request);
      // The rename reports the whole row too; the edited cell comes last.
      ASSERT_GE(changed.count(), 1);
      // The first and last cell of the signal are both the edited one, so the range is a single
      // cell.
      EXPECT_EQ(changed.last()[0].value<QModelIndex>(), c.cell);
      EXPECT_EQ(changed.last()[1].value<QModelIndex>(), c.cell);
    } else {
      // The text after << is evaluated only when the check fails, and then `sent` has a first
      // element.
      EXPECT_TRUE(sent.empty()) << sent.front();
      EXPECT_EQ(changed.count(), 0);
    }
    ASSERT_EQ(prompter.prompts.size(), c.warned ? 1u : 0u);
    if (c.warned) {
      EXPECT_EQ(prompter.prompts[0].message.icon, QMessageBox::Warning);
      EXPECT_EQ(prompter.prompts[0].message.title, "Tethra Warning");
    }
  }
  // The rename is the record's at once; a value only once the camera reports it.
  EXPECT_EQ(std::string(camera->name.text), "v1.2 rig");
  // The request for 400 was sent, but no tick brought it back from the camera, so the cell still
  // shows the old value.
  EXPECT_EQ(text_of(iso.data()), "200");

  // Spaces, brackets and letters outside ASCII are fine in a name. The "v1.2 rig" case above shows
  // that a dot is too, while ".." by itself is not.
  EXPECT_TRUE(camera_name_is_clean("Camera 1 (left) é"));
  EXPECT_FALSE(camera_name_is_clean("new\nline"));
  EXPECT_FALSE(camera_name_is_clean(".."));
}

TEST_F(TablesTest, PhotoModelFollowsTheTickUnderTheModelTester) {
  // Built before there is any photo, so that every row arrives through a signal the testers can
  // check.
  auto model = std::make_unique<PhotoWeftModel>(nullptr);
  ModelTesterLog log;
  QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::Warning);
  QSortFilterProxyModel proxy;
  proxy.setSourceModel(model.get());
  proxy.setSortRole(WEFT_SORT_ROLE);
  // Column 7 is the file size, so the proxy sorts by a number while rows are added.
  proxy.sort(7);
  QAbstractItemModelTester proxyTester(&proxy, QAbstractItemModelTester::FailureReportingMode::Warning);
  QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
  EXPECT_EQ(model->rowCount(), 0);
  EXPECT_EQ(model->columnCount(), 10);

  tickPhoto(0, left, "ORB_0001.jpg");
  tickPhoto(1, left, "ORB_0002.jpg");
  ASSERT_EQ(model->rowCount(), 2);
  // Each photo came in a tick of its own, so there is one insertion for each.
  EXPECT_EQ(inserted.count(), 2);
  EXPECT_EQ(column_texts(*model, 1), (std::vector<std::string>{"ORB_0001.jpg", "ORB_0002.jpg"}));
  EXPECT_EQ(column_texts(*model, 3), (std::vector<std::string>{"Left", "Left"}));

  // Renamed, then deleted: the row stays with its new texts.
  QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
  // The same index with a new name is a rename of photo 1, not a third photo. The next tick marks
  // photo 0 as deleted.
  tickPhoto(1, left, "ORB_0002b.jpg");
  tickPhoto(0, left, "ORB_0001.jpg", true);
  EXPECT_GE(changed.count(), 2);
  // Rows are not removed for deleted photos, so the row numbers of the others do not shift.
  EXPECT_EQ(model->rowCount(), 2);
  EXPECT_EQ(text_of(model->index(0, 0).data()), "Deleted");
  EXPECT_EQ(text_of(model->index(1, 1).data()), "ORB_0002b.jpg");

  model->photoAdded(nullptr);
  EXPECT_EQ(inserted.count(), 2) << "nothing new, nothing announced";
  QSignalSpy reset(model.get(), &QAbstractItemModel::modelReset);
  model->reset();
  EXPECT_EQ(reset.count(), 1);
  EXPECT_EQ(model->rowCount(), 2);
  EXPECT_FALSE(model->index(2, 0).data().isValid());
  EXPECT_FALSE(model->index(0, 10).data().isValid());
  EXPECT_EQ(model->index(0, 0).data(WEFT_RECORD_ROLE).value<weftphoto_t*>(), weft_photo_at(0));
  // front() is reached only when the check has failed, which means that there is a message.
  EXPECT_TRUE(ModelTesterLog::messages().empty()) << ModelTesterLog::messages().front();
}

TEST_F(TablesTest, PhotoColumnsTextsIconsAndSortValues) {
  auto model = std::make_unique<PhotoWeftModel>(nullptr);
  weftphoto_t* here = photo("here.jpg", WEFT_PHOTO_LocalDisk);
  here->batch_num = 3;
  here->width = 4000;
  here->height = 3000;
  here->file_size = 1048576;
  string_assign_cstr(&here->date_captured, "20260301 12:00:00.000");
  weftphoto_t* network = photo("network.jpg", WEFT_PHOTO_LocalDisk);
  // The location is still the local disk; the missing local copy alone turns the text from "Local
  // Disk" into "Network".
  network->is_local_copy = false;
  network->width = 640;
  network->height = 480;
  network->file_size = 9 * 1048576;
  // This photo belongs to no camera, so its camera column shows "unknown".
  weftphoto_t* loose = loosePhoto("loose.raw");
  loose->format = IMAGE_FORMAT_RAW;
  loose->location = WEFT_PHOTO_Hidden;
  loose->file_size = 10 * 1048576;
  // A size needs both numbers. With the height at 0 both the text and the sort value are empty
  // rather than "6000x0".
  loose->width = 6000;  // no height: no size

  // Expected values for the three photos, column by column. The size sorts by its area, 4000 x
  // 3000 = 12000000 against 640 x 480 = 307200, and the file size by its bytes, 9 x 1048576 =
  // 9437184 for "9.00 MB".
  struct Case {
    int column;
    QVariant here, network, loose;  // display texts
    QVariant hereSort, networkSort, looseSort;
  } cases[] = {
      {0, "Local Disk", "Network", "Hidden", "Local Disk", "Network", "Hidden"},
      {1, "here.jpg", "network.jpg", "loose.raw", "here.jpg", "network.jpg", "loose.raw"},
      {2, "here.jpg", "network.jpg", "loose.raw", "here.jpg", "network.jpg", "loose.raw"},
      {3, "Left", "Left", "unknown", "Left", "Left", "unknown"},
      {4, 3, 0, 0, 3, 0, 0},
      {5, "4000x3000", "640x480", QVariant(), (qlonglong)12000000, (qlonglong)307200, QVariant()},
      {6, "Unknown", "Unknown", "Raw", "Unknown", "Unknown", "Raw"},
      {7, "1.00 MB", "9.00 MB", "10.00 MB", (qulonglong)1048576, (qulonglong)9437184, (qulonglong)10485760},
      {8, "20260301 12:00:00.000", "", "", "20260301 12:00:00.000", "", ""},
  };
  weftphoto_t* photos[] = {here, network, loose};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    const QVariant* shown[] = {&c.here, &c.network, &c.loose};
    const QVariant* sorted[] = {&c.hereSort, &c.networkSort, &c.looseSort};
    for (int r = 0; r < 3; ++r) {
      SCOPED_TRACE(photos[r]->computed_name.text);
      // The record's index is its row in the model, so the test does not depend on how many photos
      // were made before.
      QModelIndex cell = model->index(photos[r]->header.index, c.column);
      EXPECT_EQ(cell.data(Qt::DisplayRole), *shown[r]);
      EXPECT_EQ(cell.data(WEFT_SORT_ROLE), *sorted[r]);
      // Only the status and the "Name and location" columns have an icon.
      EXPECT_EQ(cell.data(Qt::DecorationRole).isValid(), c.column == 0 || c.column == 2);
    }
  }
  // Added: stamped year first at creation.
  std::string added = text_of(model->index(here->header.index, 9).data());
  // The time of creation is not fixed in this test, so the length of the stamp is compared here,
  // and then its text against the record.
  EXPECT_EQ(added.size(), std::string("20260301 12:00:00.000").size()) << added;
  EXPECT_EQ(std::string(here->created.text), added);
  // Sorting by the index keeps photos created within the same moment in order, which the stamp
  // could not do.
  EXPECT_EQ(model->index(loose->header.index, 9).data(WEFT_SORT_ROLE), (qlonglong)loose->header.index)
      << "the order of creation";

  iconset_t& icons = app->iconSet();
  auto icon_key = [&](weftphoto_t* p) {
    return model->index(p->header.index, 0).data(Qt::DecorationRole).value<QPixmap>().cacheKey();
  };
  EXPECT_EQ(icon_key(here), icons.entries[ICON_IMAGE_ARROW].pixmap->cacheKey());
  EXPECT_EQ(icon_key(network), icons.entries[ICON_DRIVE_NETWORK].pixmap->cacheKey());
  EXPECT_EQ(icon_key(loose), icons.entries[ICON_GHOST_SMALL].pixmap->cacheKey());
  // Once its file came here, on its next update.
  network->is_local_copy = true;
  // The flag was written directly into the record; this call announces it, and both text and icon
  // must follow.
  weft_photo_updated(network);
  EXPECT_EQ(text_of(model->index(network->header.index, 0).data()), "Local Disk");
  EXPECT_EQ(icon_key(network), icons.entries[ICON_IMAGE_ARROW].pixmap->cacheKey());

  // Sorted by size and file size as numbers: 640x480 before 4000x3000, 9 MB before 10 MB.
  QSortFilterProxyModel proxy;
  proxy.setSourceModel(model.get());
  proxy.setSortRole(WEFT_SORT_ROLE);
  proxy.sort(7);
  // By text "10.00 MB" would come before "9.00 MB"; by bytes the order is 1, 9 and 10 MB.
  EXPECT_EQ(column_texts(proxy, 1), (std::vector<std::string>{"here.jpg", "network.jpg", "loose.raw"}));
  proxy.sort(5);
  // The photo without a size has no value to sort by, so just the first two places are checked.
  EXPECT_EQ(column_texts(proxy, 1)[0], "network.jpg");
  EXPECT_EQ(column_texts(proxy, 1)[1], "here.jpg");

  for (int s : {-1, 10}) EXPECT_FALSE(model->headerData(s, Qt::Horizontal).isValid()) << s;
  EXPECT_FALSE(model->headerData(0, Qt::Vertical).isValid());
  EXPECT_EQ(text_of(model->headerData(2, Qt::Horizontal)), "Name and location");
  // Photo names, unlike camera names, cannot be edited in the table.
  EXPECT_FALSE(model->flags(model->index(0, 1)) & Qt::ItemIsEditable);
}
