// The Canon personality of the simulated PTP cameras.

#include "platform/wpd/simptp_canon.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>

#include "platform/edsdk/testcard.h"
#include "platform/wpd/simptp_codec.h"
#include "platform/wpd/wpd_sim_canon.h"

namespace simptp {

namespace {

// Plays a Canon EOS body: canon_run answers one vendor operation under the camera's lock, and
// whatever changes is appended as records to the pending buffer, which the next GetEvent reply
// hands over whole. A host's property write is checked in set_property, then committed at once or
// queued until enough GetEvent replies have gone by. Releasing the full press runs shoot, which
// stores files through the host and announces them either as new objects or as transfers the host
// must complete or cancel. The wpd_sim_canon_* functions look a camera up by number in a registry
// and steer or inspect the same state under the same lock.
constexpr uint16_t RC_GENERAL = RC_GENERAL_ERROR;
constexpr uint16_t RC_INVALID_HANDLE = RC_INVALID_OBJECT_HANDLE;
constexpr uint16_t RC_INVALID_PROP_VALUE = RC_INVALID_DEVICE_PROP_VALUE;
constexpr uint16_t RC_VIEWFINDER_NOT_READY = 0xA102;

// The codes of Canon's EOS operations, as Canon bodies list them.
enum canon_operation_t : uint16_t {
  OP_GET_DEVICE_INFO_EX = 0x9108,
  OP_SET_PROP_VALUE_EX = 0x9110,
  OP_SET_REMOTE_MODE = 0x9114,
  OP_SET_EVENT_MODE = 0x9115,
  OP_GET_EVENT = 0x9116,
  OP_TRANSFER_COMPLETE = 0x9117,
  OP_CANCEL_TRANSFER = 0x9118,
  OP_PCHDD_CAPACITY = 0x911A,
  OP_REQUEST_PROP_VALUE = 0x9127,
  OP_REMOTE_RELEASE_ON = 0x9128,
  OP_REMOTE_RELEASE_OFF = 0x9129,
  OP_GET_VIEWFINDER_DATA = 0x9153,
  OP_DO_AF = 0x9154,
  OP_DRIVE_LENS = 0x9155,
  OP_ZOOM = 0x9158,
  OP_ZOOM_POSITION = 0x9159,
  OP_AF_CANCEL = 0x9160,
};

constexpr uint16_t k_format_jpeg = OFC_EXIF_JPEG, k_format_cr2 = 0xB103;
constexpr uint32_t k_mirror_item = 0x60F, k_mirror_group = 3;

// The kind picks the value layout in value_record and limits host writes: set_property takes
// KIND_U32 and KIND_FORMAT here, the custom-function block by its own code, and refuses text and
// focus.
enum prop_kind_t { KIND_U32, KIND_FORMAT, KIND_TEXT, KIND_CUSTOM, KIND_FOCUS };

// One or two files per shot; count says how many entries of the arrays are in use. In shoot, kind
// 6 means a raw file and any other kind a JPEG. Equality ignores unused entries.
struct image_format_t {
  uint32_t count = 1;
  uint32_t kind[2] = {1, 0}, size[2] = {0, 0}, quality[2] = {3, 0};
  bool operator==(const image_format_t& o) const {
    if (count != o.count) return false;
    for (uint32_t i = 0; i < count && i < 2; ++i)
      if (kind[i] != o.kind[i] || size[i] != o.size[i] || quality[i] != o.quality[i]) return false;
    return true;
  }
};

struct cprop_t {
  prop_kind_t kind = KIND_U32;
  uint32_t value = 0;
  // The values a host may write. With an empty list no list record is sent and every host write is
  // refused, though wpd_sim_canon_set_property can still change the value.
  std::vector<uint32_t> list;
  image_format_t format;
  std::vector<image_format_t> formats;
  std::string text;
  bool untold = false;  // described, its value not told until it is set
};

const image_format_t k_jpeg_fine_large{};
const image_format_t k_raw{1, {6, 0}, {0, 0}, {0, 0}};
const image_format_t k_raw_jpeg{2, {6, 1}, {0, 0}, {0, 3}};

// Builds little-endian records. To append to a camera's pending records, callers swap that buffer
// in, write, and swap it back, so nothing may touch pending in between.
struct record_writer_t {
  bytes_t b;
  void u16(uint16_t v) {
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
  }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(v >> (8 * i)));
  }
  void at32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = (uint8_t)(v >> (8 * i));
  }
  // Each entry is four words and its leading 16 counts itself, so raw plus JPEG takes 4 + 2 * 16 =
  // 36 bytes.
  void format(const image_format_t& f) {
    u32(f.count);
    for (uint32_t i = 0; i < f.count && i < 2; ++i) {
      u32(16);
      u32(f.kind[i]);
      u32(f.size[i]);
      u32(f.quality[i]);
    }
  }
  // A record: size, type, then what `body` writes.
  template <typename F>
  void record(uint32_t type, F&& body) {
    // The buffer may already hold earlier records, so the start is kept as an index, which also
    // survives reallocation. The size is patched in once the body is written and includes the
    // 8-byte header: a plain 32-bit property value makes 8 + 4 + 4 = 16.
    size_t start = b.size();
    u32(0);
    u32(type);
    body();
    at32(start, (uint32_t)(b.size() - start));
  }
};

// Does no bounds check; callers compare the size first. Each byte is widened before the shift so
// the top one does not land in a signed int.
uint32_t load32(const bytes_t& d, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= (uint32_t)d[at + i] << (8 * i);
  return v;
}

}  // namespace

class canon_camera_t {
 public:
  // Held by canon_run and the wpd_sim_canon_* functions for their whole work. The methods below
  // expect it to be held already and must not take it, since std::mutex is not recursive.
  std::mutex lock;
  int number = 0;
  std::map<uint16_t, cprop_t> props;
  bytes_t pending;           // records of the next GetEvent reply
  bytes_t viewfinder;        // a reply that replaces the next viewfinder data
  bool have_viewfinder = false;
  // sent_all is cleared by each SetEventMode, so the full property dump goes out once per such
  // call.
  bool remote = false, events = false, sent_all = false;
  // 0 is released, 1 half pressed, 2 fully pressed; canon_run moves it one step at a time.
  int shutter = 0;
  bool af_done = false;
  uint32_t zoom = 1, zoom_x = 0, zoom_y = 0;
  std::map<uint32_t, bool> transfers;  // handle -> kept on the card after the transfer
  int cancelled = 0;
  // Counts the viewfinder replies built here, not the ones pushed by
  // wpd_sim_canon_push_viewfinder.
  uint32_t frames = 0;
  uint32_t shots = 0;
  shared_bytes_t frame;
  uint32_t storage = 0x00010001;
  bool release_without_file = false;  // the shot under way makes no file
  // Writes the body has taken but not reported yet.
  struct delayed_t {
    uint16_t code;
    uint32_t value;
    // Tells commit which of value and format counts, as format is filled in either way.
    bool is_format;
    image_format_t format;
    uint32_t replies;  // GetEvent replies still without it
  };
  uint32_t delay = 0;
  std::vector<delayed_t> delayed;

  void commit(uint16_t code, uint32_t v, const image_format_t* f) {
    if (f) {
      props[code].format = *f;
      value_record(code);
    } else {
      set_value(code, v);
    }
  }

  // A host's write: shown at once, or after the replies the body waits.
  void take_write(uint16_t code, uint32_t v, const image_format_t* f = nullptr) {
    if (delay == 0) return commit(code, v, f);
    delayed.push_back(delayed_t{code, v, f != nullptr, f ? *f : image_format_t(), delay});
  }

  // Before a GetEvent reply is made: the writes whose wait is over show in it.
  void due_writes() {
    // Entries are visited in the order they were written, so two writes of one property with the
    // same wait end with the later value.
    for (auto it = delayed.begin(); it != delayed.end();) {
      if (it->replies > 0) {
        --it->replies;
        ++it;
        continue;
      }
      // Copied out first, because erase destroys the entry that commit still needs.
      delayed_t d = *it;
      it = delayed.erase(it);
      commit(d.code, d.value, d.is_format ? &d.format : nullptr);
    }
  }

  void value_record(uint16_t code) {
    auto it = props.find(code);
    if (it == props.end()) return;
    const cprop_t& p = it->second;
    if (p.untold) return;
    record_writer_t w;
    // Takes over the pending bytes without copying them; the new record lands behind those already
    // waiting.
    w.b.swap(pending);
    w.record(0xC189, [&] {
      w.u32(code);
      switch (p.kind) {
        case KIND_FORMAT: w.format(p.format); break;
        case KIND_TEXT:
          w.b.insert(w.b.end(), p.text.begin(), p.text.end());
          w.b.push_back(0);
          break;
        case KIND_CUSTOM:  // one group holding the mirror-lockup function
          // Eight words: 32 is the size of the whole block and 20 that of the last five words,
          // both counting themselves. The value comes from 0xD1BF, where set_property stores a
          // mirror-lockup write.
          w.u32(32), w.u32(1), w.u32(k_mirror_group), w.u32(20), w.u32(1), w.u32(k_mirror_item), w.u32(1),
              w.u32(props[0xD1BF].value);
          break;
        case KIND_FOCUS:
          w.u32(24), w.u16(0), w.u16(0), w.u16(1);
          for (int i = 0; i < 5; ++i) w.u16(0);
          w.u32(0), w.u32(0), w.u16((uint16_t)p.value);
          break;
        default: w.u32(p.value); break;
      }
    });
    w.b.swap(pending);
  }

  void list_record(uint16_t code) {
    auto it = props.find(code);
    if (it == props.end()) return;
    const cprop_t& p = it->second;
    // The allowed values sit in a different vector for formats, so the emptiness test has to
    // follow the kind.
    if (p.kind == KIND_FORMAT ? p.formats.empty() : p.list.empty()) return;
    record_writer_t w;
    w.b.swap(pending);
    w.record(0xC18A, [&] {
      w.u32(code);
      w.u32(3);
      if (p.kind == KIND_FORMAT) {
        w.u32((uint32_t)p.formats.size());
        for (const image_format_t& f : p.formats) w.format(f);
      } else {
        w.u32((uint32_t)p.list.size());
        for (uint32_t v : p.list) w.u32(v);
      }
    });
    w.b.swap(pending);
  }

  // Checks count first because operator[] would add a property the body does not have, and the
  // property dump would then list it.
  uint32_t value(uint16_t code) { return props.count(code) ? props[code].value : 0; }
  // Live view goes to the computer while the output device has its PC bit;
  // the body's own screens are other bits.
  bool liveview() { return (value(0xD1B0) & 2) != 0; }

  void set_value(uint16_t code, uint32_t v) {
    props[code].value = v;
    // Must come before value_record, which sends nothing while the flag is set.
    props[code].untold = false;
    value_record(code);
  }

  // The files of one shot, announced by the capture destination.
  void shoot(canon_host_t& host) {
    shared_bytes_t jpeg = host.jpeg();
    // Leaves before anything is counted: without a picture the file number and 0xD11B stay as they
    // were.
    if (!jpeg) return;
    const image_format_t& f = props[0xD120].format;
    bool raw = false, with_jpeg = false;
    // Raw plus JPEG has kinds {6, 1}, so the first entry sets raw and the second with_jpeg.
    for (uint32_t i = 0; i < f.count && i < 2; ++i) (f.kind[i] == 6 ? raw : with_jpeg) = true;
    uint32_t destination = value(0xD11C);
    char name[32];
    // The remainder keeps the number to four digits: shot 10000 becomes IMG_0000. Both files of a
    // raw plus JPEG shot share the name.
    std::snprintf(name, sizeof name, "IMG_%04u", ++shots % 10000);
    struct made_t {
      uint32_t handle, size;
      uint16_t format;
      std::string name;
    };
    // The files are stored first, since the records below need the handles that add_file returns.
    std::vector<made_t> made;
    if (raw) {
      auto bytes = std::make_shared<bytes_t>();
      testcard_raw(*jpeg, 160, 120, host.model, bytes.get());
      std::string n = std::string(name) + ".CR2";
      made.push_back({host.add_file(n, k_format_cr2, bytes), (uint32_t)bytes->size(), k_format_cr2, n});
    }
    if (with_jpeg) {
      std::string n = std::string(name) + ".JPG";
      made.push_back({host.add_file(n, k_format_jpeg, jpeg), (uint32_t)jpeg->size(), k_format_jpeg, n});
    }
    record_writer_t w;
    w.b.swap(pending);
    for (const made_t& m : made) {
      // Destinations 1 and 2 only announce a new object. Others, such as 4 and 6, open a transfer
      // that stays in the map until the host completes or cancels it.
      if (destination == 1 || destination == 2) {
        w.record(0xC181, [&] {
          w.u32(m.handle), w.u32(storage), w.u32(m.format), w.u32(0), w.u32(0), w.u32(m.size), w.u32(0), w.u32(0);
          w.b.insert(w.b.end(), m.name.begin(), m.name.end());
          w.b.push_back(0);
        });
      } else {
        // Destination 4 marks the file for removal once the transfer completes; with 6 it stays on
        // the card.
        transfers[m.handle] = destination != 4;
        w.record(0xC186, [&] {
          w.u32(m.handle), w.u16(m.format), w.u16(0), w.u32(storage), w.u32(m.size);
          w.b.insert(w.b.end(), m.name.begin(), m.name.end());
          w.b.push_back(0);
        });
      }
    }
    w.b.swap(pending);
    // Must follow the swap above: set_value appends to pending itself, and a record written
    // earlier would be swapped away and lost. The count falls by one per shot, not per file, and
    // stops at 0.
    if (props.count(0xD11B) && props[0xD11B].value) set_value(0xD11B, props[0xD11B].value - 1);
  }

  // The dataset is its own size, the property code, then the value. Nothing is stored until every
  // check has passed, and the value reaches the property through take_write.
  uint16_t set_property(const bytes_t& data) {
    if (data.size() < 12 || load32(data, 0) != data.size()) return RC_INVALID_DATASET;
    uint16_t code = (uint16_t)load32(data, 4);
    if (code == 0xD1A0) {  // a custom-function write: the mirror-lockup item
      // The size test comes first so the loads up to offset 36 stay inside the data. The offsets
      // match the block value_record writes, shifted by 8 for the size and code words.
      if (data.size() < 40 || load32(data, 28) != k_mirror_item || load32(data, 16) != k_mirror_group)
        return RC_INVALID_DATASET;
      uint32_t v = load32(data, 36);
      if (v > 1) return RC_INVALID_PROP_VALUE;
      take_write(0xD1BF, v);
      return RC_OK;
    }
    auto it = props.find(code);
    if (it == props.end()) return RC_INVALID_PROP_VALUE;
    cprop_t& p = it->second;
    if (p.kind == KIND_FORMAT) {
      image_format_t f;
      f.count = load32(data, 8);
      // The count is limited before the loop fills the two-entry arrays. Raw plus JPEG must be
      // exactly 12 + 2 * 16 = 44 bytes.
      if (f.count < 1 || f.count > 2 || data.size() != 12 + 16 * (size_t)f.count) return RC_INVALID_DATASET;
      for (uint32_t i = 0; i < f.count; ++i) {
        if (load32(data, 12 + 16 * i) != 16) return RC_INVALID_DATASET;
        f.kind[i] = load32(data, 16 + 16 * i);
        f.size[i] = load32(data, 20 + 16 * i);
        f.quality[i] = load32(data, 24 + 16 * i);
      }
      bool listed = false;
      for (const image_format_t& x : p.formats) listed = listed || x == f;
      if (!listed) return RC_INVALID_PROP_VALUE;
      take_write(code, 0, &f);
      return RC_OK;
    }
    if (p.kind != KIND_U32 || data.size() != 12) return RC_INVALID_DATASET;
    uint32_t v = load32(data, 8);
    bool listed = false;
    for (uint32_t x : p.list) listed = listed || x == v;
    if (!listed) return RC_INVALID_PROP_VALUE;
    // liveview() sees committed values only, so a delayed write of 0xD1B0 does not count yet.
    if (code == 0xD1B8 && v == 4 && !liveview()) return RC_DEVICE_BUSY;  // movies need liveview
    take_write(code, v);
    return RC_OK;
  }

  shared_bytes_t viewfinder_reply() {
    // A pushed reply is used once, goes out as it was given and leaves the frame count alone.
    if (have_viewfinder) {
      have_viewfinder = false;
      return std::make_shared<bytes_t>(viewfinder);
    }
    // The test card is encoded once and reused. If encoding fails, frame stays null, this reply
    // goes without its image record and the next call tries again.
    if (!frame) {
      testcard_t card;
      card.width = 320;
      card.height = 212;
      card.camera = number;
      card.liveview = true;
      auto bytes = std::make_shared<bytes_t>();
      if (testcard_jpeg(card, 70, bytes.get())) frame = bytes;
    }
    record_writer_t w;
    if (frame) w.record(1, [&] { w.b.insert(w.b.end(), frame->begin(), frame->end()); });
    w.record(4, [&] { w.u32(zoom); });
    w.record(5, [&] { w.u32(zoom_x), w.u32(zoom_y); });
    w.record(8, [&] { w.u32(0), w.u32(af_done ? 1 : 0); });
    ++frames;
    return std::make_shared<bytes_t>(std::move(w.b));
  }
};

namespace {

// Allocated once and never deleted, so it can still be used while static objects are destroyed at
// exit.
std::mutex& registry_lock() {
  static std::mutex* m = new std::mutex;
  return *m;
}

// Weak pointers do not keep a camera alive: once its owner drops it, find returns null for that
// number.
std::map<int, std::weak_ptr<canon_camera_t>>& registry() {
  static auto* r = new std::map<int, std::weak_ptr<canon_camera_t>>;
  return *r;
}

// The registry lock is released on return, before callers take the camera's lock, so the two are
// not held together. The shared pointer keeps the camera alive during the call.
std::shared_ptr<canon_camera_t> find(int camera) {
  std::lock_guard<std::mutex> g(registry_lock());
  auto it = registry().find(camera);
  return it == registry().end() ? nullptr : it->second.lock();
}

cprop_t u32_prop(uint32_t value, std::vector<uint32_t> list) {
  cprop_t p;
  p.value = value;
  p.list = std::move(list);
  return p;
}

}  // namespace

std::shared_ptr<canon_camera_t> canon_create(int camera, const std::string& serial) {
  auto c = std::make_shared<canon_camera_t>();
  c->number = camera;
  auto& p = c->props;
  p[0xD101] = u32_prop(0x30, {0x20, 0x28, 0x30, 0x38, 0x40});        // 2.8 to 11
  p[0xD102] = u32_prop(0x70, {0x0C, 0x60, 0x68, 0x70, 0x78});        // Bulb, 1/30 to 1/250
  p[0xD103] = u32_prop(0x48, {0x48, 0x50, 0x58, 0x60, 0x68});
  p[0xD104] = u32_prop(0x00, {0xF8, 0x00, 0x08});
  p[0xD105] = u32_prop(3, {0, 1, 2, 3});
  p[0xD106] = u32_prop(0, {0, 1});
  p[0xD107] = u32_prop(3, {1, 3, 4});
  p[0xD108] = u32_prop(0, {0, 1, 2});
  p[0xD109] = u32_prop(0, {0, 1, 2});
  p[0xD112] = u32_prop(0, {});
  p[0xD11B] = u32_prop(999, {});
  // The starting value 2 announces shots as new objects, without a transfer.
  p[0xD11C] = u32_prop(2, {2, 4, 6});
  cprop_t format;
  format.kind = KIND_FORMAT;
  format.format = k_jpeg_fine_large;
  format.formats = {k_jpeg_fine_large, k_raw, k_raw_jpeg};
  p[0xD120] = format;
  cprop_t custom;
  // Its own value stays unused, since value_record fills the block from 0xD1BF.
  custom.kind = KIND_CUSTOM;
  p[0xD1A0] = custom;
  cprop_t text;
  text.kind = KIND_TEXT;
  text.text = serial;
  p[0xD1AF] = text;
  p[0xD1B0] = u32_prop(0, {0, 1, 2});
  p[0xD1B1] = u32_prop(2, {});
  p[0xD1B2] = u32_prop(0, {0, 1});
  p[0xD1B8] = u32_prop(0, {0, 3, 4});
  p[0xD1BA] = u32_prop(0, {0, 1});
  p[0xD1BF] = u32_prop(0, {0, 1});
  cprop_t focus;
  focus.kind = KIND_FOCUS;
  p[0xD1D3] = focus;
  // The camera is published only when fully set up, so the code above needs no camera lock. A
  // later camera with the same number takes over the entry.
  std::lock_guard<std::mutex> g(registry_lock());
  registry()[camera] = c;
  return c;
}

// Applies to writes taken from now on; those already queued keep their own count.
void canon_set_value_delay(canon_camera_t& camera, uint32_t replies) {
  std::lock_guard<std::mutex> g(camera.lock);
  camera.delay = replies;
}

// Also the gate of canon_run: an operation with a case there but no entry here is turned away as
// unknown.
const std::vector<uint16_t>& canon_operations() {
  static const uint32_t codes[] = {
      OP_GET_DEVICE_INFO_EX, OP_SET_PROP_VALUE_EX, OP_SET_REMOTE_MODE, OP_SET_EVENT_MODE, OP_GET_EVENT,
      OP_TRANSFER_COMPLETE,  OP_CANCEL_TRANSFER,   OP_PCHDD_CAPACITY,  OP_REQUEST_PROP_VALUE, OP_REMOTE_RELEASE_ON,
      OP_REMOTE_RELEASE_OFF,        OP_GET_VIEWFINDER_DATA,    OP_DO_AF,           OP_DRIVE_LENS,     OP_ZOOM,
      OP_ZOOM_POSITION,      OP_AF_CANCEL};
  static const std::vector<uint16_t> ops(std::begin(codes), std::end(codes));
  return ops;
}

const std::vector<uint16_t>& canon_events() {
  static const std::vector<uint16_t> events = {0xC181, 0xC186, 0xC189, 0xC18A, 0xC18B};
  return events;
}

bool canon_takes_data(uint16_t code) { return code == OP_SET_PROP_VALUE_EX; }

// False means only that the operation is not in canon_operations. Refusals return true and put
// their reason in out->code, which most successful operations leave untouched.
bool canon_run(canon_camera_t& c, canon_host_t& host, uint16_t code, const uint32_t* p, uint32_t n,
               const bytes_t& data, canon_reply_t* out) {
  bool known = false;
  for (uint16_t op : canon_operations()) known = known || op == code;
  if (!known) return false;
  // Held across the calls to host too, so a host callback that enters a wpd_sim_canon_* function
  // for this camera would deadlock.
  std::lock_guard<std::mutex> g(c.lock);
  c.storage = host.storage_id;
  canon_reply_t& a = *out;
  // Missing parameters read as 0, so SetRemoteMode or SetEventMode without one switches the mode
  // off.
  uint32_t p0 = n > 0 ? p[0] : 0, p1 = n > 1 ? p[1] : 0;
  switch (code) {
    case OP_GET_DEVICE_INFO_EX: {
      record_writer_t w;
      w.u32(0);
      w.u32((uint32_t)canon_events().size());
      for (uint16_t e : canon_events()) w.u32(e);
      w.u32((uint32_t)c.props.size());
      for (const auto& prop : c.props) w.u32(prop.first);
      // The first word is the size of the whole block, itself included. Five events and 22
      // properties give 4 + 24 + 92 = 120 bytes.
      w.at32(0, (uint32_t)w.b.size());
      a.data = std::make_shared<bytes_t>(std::move(w.b));
      break;
    }
    case OP_SET_REMOTE_MODE:
      c.remote = p0 != 0;
      break;
    case OP_SET_EVENT_MODE:
      c.events = p0 != 0;
      c.sent_all = false;
      break;
    case OP_GET_EVENT: {
      // Runs before pending is handed over, so that a write whose wait has ended makes it into
      // this very reply.
      c.due_writes();
      // Event mode starts with every property's list and value.
      if (c.events && !c.sent_all) {
        c.sent_all = true;
        for (const auto& prop : c.props) c.list_record(prop.first);
        for (const auto& prop : c.props) c.value_record(prop.first);
      }
      record_writer_t w;
      // Leaves pending empty for the next reply. The 8-byte record of type 0 closes the stream,
      // and with nothing to report it is the whole reply.
      w.b.swap(c.pending);
      w.u32(8);
      w.u32(0);
      a.data = std::make_shared<bytes_t>(std::move(w.b));
      break;
    }
    case OP_REQUEST_PROP_VALUE:
      if (n < 1 || !c.props.count((uint16_t)p0))
        a.code = RC_GENERAL;
      else
        c.value_record((uint16_t)p0);
      break;
    case OP_SET_PROP_VALUE_EX:
      a.code = c.set_property(data);
      break;
    case OP_REMOTE_RELEASE_ON:
      // A full press is taken only after a half press; asking for it from 0, or repeating a press,
      // answers busy.
      if (p0 == 1 && c.shutter == 0) {
        c.shutter = 1;
      } else if (p0 == 2 && c.shutter == 1) {
        // The full press is where the body takes or refuses the shot.
        wpd_sim_shot_t shot = host.next_shot ? host.next_shot() : WPD_SIM_SHOT_FILES;
        // A refused shot leaves the shutter half pressed, so the host can press again or let go.
        if (shot == WPD_SIM_SHOT_BUSY) {
          a.code = RC_DEVICE_BUSY;
        } else if (shot == WPD_SIM_SHOT_STORE_FULL) {
          a.code = RC_STORE_FULL;
        } else {
          c.release_without_file = shot == WPD_SIM_SHOT_NO_FILE;
          c.shutter = 2;
        }
      } else {
        a.code = RC_DEVICE_BUSY;
      }
      (void)p1;
      break;
    case OP_REMOTE_RELEASE_OFF:
      // The files appear when the full press is released, not when it is made. A second release is
      // then needed to get from half pressed to 0.
      if (p0 == 2 && c.shutter == 2) {
        c.shutter = 1;
        if (!c.release_without_file) c.shoot(host);
        c.release_without_file = false;
      } else if (p0 == 1 && c.shutter == 1) {
        c.shutter = 0;
      } else {
        a.code = RC_DEVICE_BUSY;
      }
      break;
    case OP_TRANSFER_COMPLETE:
    case OP_CANCEL_TRANSFER: {
      auto it = c.transfers.find(p0);
      if (it == c.transfers.end()) {
        a.code = RC_INVALID_HANDLE;
        break;
      }
      if (code == OP_CANCEL_TRANSFER) ++c.cancelled;
      // Saved to the computer only: the camera's copy goes with the transfer.
      if (!it->second && code == OP_TRANSFER_COMPLETE) host.remove_file(p0);
      // With the entry gone, a repeated completion or cancel of the same handle is answered as an
      // invalid handle.
      c.transfers.erase(it);
      break;
    }
    case OP_PCHDD_CAPACITY:
      break;
    case OP_GET_VIEWFINDER_DATA:
      // A pushed reply is delivered even while live view is off.
      if (!c.liveview() && !c.have_viewfinder)
        a.code = RC_VIEWFINDER_NOT_READY;
      else
        a.data = c.viewfinder_reply();
      break;
    case OP_DO_AF:
      // The default list lacks 3, so the simulator's own functions must bring it in, by setting
      // the value or by widening the list.
      if (c.value(0xD108) == 3) {
        a.code = RC_DEVICE_BUSY;
      } else {
        c.af_done = true;
        c.set_value(0xD1D3, 1);
      }
      break;
    case OP_AF_CANCEL:
      c.af_done = false;
      break;
    case OP_DRIVE_LENS:
      // The low 15 bits must be 1 to 3 and the top bit is ignored: 0x8002 passes as 2. No lens
      // position is kept.
      if (!c.liveview() || (p0 & 0x7FFF) < 1 || (p0 & 0x7FFF) > 3) a.code = RC_INVALID_PARAMETER;
      break;
    case OP_ZOOM:
      if (!c.liveview() || (p0 != 1 && p0 != 5 && p0 != 10))
        a.code = RC_INVALID_PARAMETER;
      else
        c.zoom = p0;
      break;
    case OP_ZOOM_POSITION:
      if (n < 2) {
        a.code = RC_INVALID_PARAMETER;
      } else {
        c.zoom_x = p0;
        c.zoom_y = p1;
      }
      break;
    default:
      a.code = RC_INVALID_PARAMETER;
      break;
  }
  return true;
}

}  // namespace simptp

using simptp::find;

// Skips the list check and the write delay, so it can set values that a host may not.
bool wpd_sim_canon_set_property(int camera, uint16_t code, uint32_t value) {
  auto c = find(camera);
  if (!c) return false;
  std::lock_guard<std::mutex> g(c->lock);
  if (!c->props.count(code) || c->props[code].kind != simptp::KIND_U32) return false;
  c->set_value(code, value);
  return true;
}

// Silences the value in the event-mode dump and in answers to property requests until set_value
// runs; the list record is still sent.
bool wpd_sim_canon_withhold_value(int camera, uint16_t code) {
  auto c = find(camera);
  if (!c) return false;
  std::lock_guard<std::mutex> g(c->lock);
  if (!c->props.count(code)) return false;
  c->props[code].untold = true;
  return true;
}

// Reads the stored value even while it is withheld. A delayed write does not show here until it is
// committed.
bool wpd_sim_canon_property(int camera, uint16_t code, uint32_t* value) {
  auto c = find(camera);
  if (!c || !value) return false;
  std::lock_guard<std::mutex> g(c->lock);
  if (!c->props.count(code)) return false;
  *value = c->props[code].value;
  return true;
}

// A null pointer with count 0 empties the list, which sends no record. The current value stays,
// even if the new list lacks it.
bool wpd_sim_canon_set_list(int camera, uint16_t code, const uint32_t* values, uint32_t count) {
  auto c = find(camera);
  if (!c || (!values && count)) return false;
  std::lock_guard<std::mutex> g(c->lock);
  if (!c->props.count(code) || c->props[code].kind != simptp::KIND_U32) return false;
  c->props[code].list.assign(values, values + count);
  c->list_record(code);
  return true;
}

bool wpd_sim_canon_set_quality(int camera, bool raw, bool jpeg) {
  auto c = find(camera);
  if (!c || (!raw && !jpeg)) return false;
  std::lock_guard<std::mutex> g(c->lock);
  c->props[0xD120].format = raw && jpeg ? simptp::k_raw_jpeg : raw ? simptp::k_raw : simptp::k_jpeg_fine_large;
  c->value_record(0xD120);
  return true;
}

// The bytes are not checked, so malformed records can be queued; they go behind the complete
// records already waiting.
bool wpd_sim_canon_push_record(int camera, const uint8_t* bytes, size_t size) {
  auto c = find(camera);
  if (!c || (!bytes && size)) return false;
  std::lock_guard<std::mutex> g(c->lock);
  c->pending.insert(c->pending.end(), bytes, bytes + size);
  return true;
}

bool wpd_sim_canon_push_transfer(int camera, uint32_t handle, uint16_t format, uint32_t size) {
  auto c = find(camera);
  if (!c) return false;
  std::lock_guard<std::mutex> g(c->lock);
  // No file stands behind this handle, so it is marked as kept and completing it does not ask the
  // host to remove one.
  c->transfers[handle] = true;
  simptp::record_writer_t w;
  w.b.swap(c->pending);
  w.record(0xC186, [&] { w.u32(handle), w.u16(format), w.u16(0), w.u32(c->storage), w.u32(size); });
  w.b.swap(c->pending);
  return true;
}

// Holds a single reply: a second push before the host fetches the first replaces it.
bool wpd_sim_canon_push_viewfinder(int camera, const uint8_t* bytes, size_t size) {
  auto c = find(camera);
  if (!c || (!bytes && size)) return false;
  std::lock_guard<std::mutex> g(c->lock);
  c->viewfinder.assign(bytes, bytes + size);
  c->have_viewfinder = true;
  return true;
}

int wpd_sim_canon_shutter(int camera) {
  auto c = find(camera);
  if (!c) return -1;
  std::lock_guard<std::mutex> g(c->lock);
  return c->shutter;
}

int wpd_sim_canon_transfers(int camera) {
  auto c = find(camera);
  if (!c) return -1;
  std::lock_guard<std::mutex> g(c->lock);
  return (int)c->transfers.size();
}

int wpd_sim_canon_cancelled(int camera) {
  auto c = find(camera);
  if (!c) return -1;
  std::lock_guard<std::mutex> g(c->lock);
  return c->cancelled;
}

// Returns 0 for an unknown camera too, unlike the counters above, which return -1.
uint32_t wpd_sim_canon_frames(int camera) {
  auto c = find(camera);
  if (!c) return 0;
  std::lock_guard<std::mutex> g(c->lock);
  return c->frames;
}
