// Photo transfers: this node fetches photos another node holds, in chunks,
// with the holder played by the test through the recording send callbacks;
// and this node serves its own photos to a node that asks.

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "vekt/camera/filenameexpression.h"
#include "vekt/core/file.h"
#include "vekt/weft/weftaction.h"
#include "vekt/weft/weftfields.h"
#include "vekt/weft/wefttransfer.h"

#include "weft_fixture.h"

using namespace weft_test;
namespace fs = std::filesystem;

namespace {

// The unit in which file sizes and chunk offsets are reckoned below. The product asks for photo
// data at multiples of it, so a file of 2 * kMiB + 5 bytes would take requests at 0, 1 MiB and 2
// MiB, then one at its very end.
constexpr uint32_t kMiB = 1u << 20;

// Within a block of 4096 bytes the values repeat every 256, since 31 is odd, and the shift adds
// one per block: with seed 1, byte 0 is 1, byte 1 is 32 and byte 4096 is 2. Two seeds that differ
// give contents that differ at every position, so tests use the seed to tell files apart.
std::vector<uint8_t> pattern(size_t size, uint8_t seed = 1) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = (uint8_t)(i * 31 + seed + (i >> 12));
  return bytes;
}

// A missing file gives an empty vector and no error, so comparing against non-empty bytes also
// proves that the file exists.
std::vector<uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces a file already there. The stream is a temporary, closed at the end of the statement, so
// the bytes can be read back once this returns. It creates no folders: the caller does that first.
void write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
}

// The hash is copied into a std::string before string_free gives up the buffer it was computed
// into.
std::string sha1_of(const std::vector<uint8_t>& bytes) {
  string_t sha;
  string_init(&sha);
  photo_compute_sha1_data(&sha, strview_make("test"), bytes.data(), bytes.size());
  std::string out = text_of(sha);
  string_free(&sha);
  return out;
}

// The files in a folder, by name.
std::vector<std::string> listing(const fs::path& folder) {
  // Sorted because a directory iterator promises no order, which would make comparisons with a
  // fixed list unstable. The iterator throws on a missing folder, so an empty result also means
  // that the folder exists.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Threads of photo copies still running in this process (by the names
// the copies give their writer and hasher).
int copyThreads() {
  // Linux shows each thread as a folder under /proc/self/task with its name in comm. A thread that
  // ends between the listing and the read leaves the name empty and is not counted.
  int n = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    n += name == "COPYWRITE" || name == "COPYSHA1";
  }
  return n;
}

// The search moves on by one character after a match, so overlapping matches count too: "aa" is
// found twice in "aaa".
int occurrences(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace

class TransferTest : public WeftTest {
 protected:
  // The base fixture comes first because start() works on the layer's options. The photo folder is
  // only named here, not created, so a test that puts files there itself calls create_directories
  // before writing.
  void SetUp() override {
    WeftTest::SetUp();
    photos = fs::path(tempFolder()) / "photos";
    start();
  }
  // The layer with a photo folder, mode All and the holder connected.
  void start() {
    // Options are set before the holder connects, so reports from it already meet mode All. The
    // closing clear() drops what connecting put on the wire, which lets tests take wire()[0] as
    // the first chunk request.
    string_assign_cstr(&weft_options()->photo_path, photos.c_str());
    weft_options()->transfer_mode = WEFT_TRANSFER_All;
    holder = connectedNode("10.0.0.2");
    clear();
  }
  // Gives each case of a loop a fresh layer inside one test. The folder is removed only after the
  // restart, when the old layer's copies have ended. Photo and node pointers from before this call
  // must not be used afterwards; start() renews holder, and tests announce their photos anew.
  void again() {
    restart();
    start();
    alter = nullptr;
    fs::remove_all(photos);
  }

  // A photo the holder reports on its disk, with the bytes it holds and,
  // unless given, their size and SHA1.
  weftphoto_t* announce(const char* key, const char* name, std::vector<uint8_t> bytes, const char* format = "JPEG",
                        uint64_t size = UINT64_MAX) {
    // The bytes are stored as the holder's real file while the report may claim another size, so a
    // test can make the two disagree: pattern(5000) announced as 1000 still carries the SHA1 of
    // the 5000 bytes. Whether the photo is queued is decided while the report is received, so
    // transfer_state can be checked as soon as this returns.
    files[key] = bytes;
    Wmsg report(msgfield_t::PhotoUpdatedMsg);
    report.from("10.0.0.2")
        .str(msgfield_t::PhotoSelection, "Single")
        .str(msgfield_t::PhotoKey, key)
        .str(msgfield_t::PhotoComputedName, name)
        .u64(msgfield_t::PhotoFilesize, size == UINT64_MAX ? bytes.size() : size)
        .str(msgfield_t::PhotoSHA1, sha1_of(bytes).c_str())
        .str(msgfield_t::PhotoFormat, format)
        .str(msgfield_t::PhotoLocation, "Local Disk");
    EXPECT_TRUE(weft_node_receive(holder, report.done()));
    stringid_t id = id_of(key);
    weftphoto_t* p = weft_photo_find(id);
    stringid_release(&id);
    return p;
  }

  // A chunk response as a holder sends it.
  msg_t* chunk(Wmsg& m, const char* from, const std::string& key, uint32_t offset, const uint8_t* data, uint32_t size,
               uint32_t ref) {
    // The message is built in the caller's m. The request number goes into the finished message,
    // and ref is left to the caller so that tests can answer with a wrong or outdated one. Null
    // data with size 0 makes the empty answer, which ends a file or, with nothing received yet,
    // reports that the holder cannot serve it.
    m.from(from)
        .b(msgfield_t::Result, true)
        .str(msgfield_t::PhotoSelection, "Single")
        .str(msgfield_t::PhotoKey, key.c_str())
        .u32(msgfield_t::TransferOffset, offset)
        .bytes(msgfield_t::TransferData, data, size, 4);
    msg_t* done = m.done();
    done->ref_num = ref;
    return done;
  }

  // Answers the chunk requests sent to the holder, oldest first, until none
  // is left or `limit` are answered. `alter` may change a chunk first.
  int serve(int limit = INT_MAX) {
    // The wire is looked at afresh on each round because taking an answer can make the layer send
    // another request, which this same call then answers too. The position in next outlasts the
    // call, so serve(1) followed by serve() goes on with the second request.
    int answered = 0;
    while (answered < limit) {
      while (next < wire().size() && !(wire()[next].id() == msgfield_t::TransferPhotoMsg &&
                                       wire()[next].type() == msg_type_t::Request && wire()[next].node == "10.0.0.2"))
        ++next;
      if (next >= wire().size()) break;
      // Taken as a copy: delivering the answer below can add to the wire, and a reference into it
      // might not survive that, while the key and number of this request are still needed.
      Sent request = wire()[next++];
      strview_t key;
      uint32_t offset = 0, size = 0;
      EXPECT_TRUE(weft_field_string(request.msg(), msgfield_t::PhotoKey, &key));
      EXPECT_TRUE(weft_field_uint32(request.msg(), msgfield_t::TransferOffset, &offset));
      EXPECT_TRUE(weft_field_uint32(request.msg(), msgfield_t::TransferSize, &size));
      offsets.push_back(offset);
      std::vector<uint8_t> bytes = files[text_of(key)];
      // An offset at or past the end is pulled back to the end and gives an empty part. For a file
      // of 100 bytes, a request at 0 gets 100 bytes and the one at 100 gets none, which is the
      // round that ends the transfer.
      size_t at = offset < bytes.size() ? offset : bytes.size();
      std::vector<uint8_t> part(bytes.begin() + at, bytes.begin() + std::min(bytes.size(), at + size));
      // Only the data can be changed here. The answer still carries the asked offset and number,
      // so the layer has to notice the damage from the content or the length.
      if (alter) alter(part, offset);
      Wmsg m(msgfield_t::TransferPhotoMsg, msg_type_t::Response);
      EXPECT_TRUE(weft_node_receive(holder, chunk(m, "10.0.0.2", text_of(key), offset, part.data(),
                                                  (uint32_t)part.size(), request.ref())));
      ++answered;
    }
    return answered;
  }

  // The three belong together: with the wire emptied but next left standing, serve() would skip
  // the first new requests. Requests still unanswered are forgotten, so the holder will not answer
  // them later.
  void clear() {
    wire().clear();
    next = 0;
    offsets.clear();
  }

  // Counts every chunk request since the last clear(), answered or not and to whichever node, so
  // it measures what was asked and not what is in flight.
  int requestsOnWire() const {
    int n = 0;
    for (const Sent& s : wire()) n += s.id() == msgfield_t::TransferPhotoMsg && s.type() == msg_type_t::Request;
    return n;
  }

  fs::path photos;
  // Replaced whenever the node connects again, so it is read at the moment of use and not kept in
  // a local.
  weftnode_t* holder = nullptr;
  // What the holder really has, by photo key. The announced size may differ from it.
  std::map<std::string, std::vector<uint8_t>> files;
  // Called by serve() with a chunk's bytes and offset before they are sent; left empty, the chunks
  // go out unchanged.
  std::function<void(std::vector<uint8_t>&, uint32_t)> alter;
  // The offsets serve() has answered, in the order they were asked, including the empty last
  // round.
  std::vector<uint32_t> offsets;
  // Index in wire() of the first entry serve() has not yet looked at.
  size_t next = 0;
};

// Follows one photo through the states used by all the tests here: transfer_state is 0 when
// nothing is pending, 1 when queued, 2 while running and 3 once saved. Receiving the report queues
// it, weft_update() starts it, and the answers carry it to the end.
TEST_F(TransferTest, WholePhotoArrivesInChunksAndIsSavedChecked) {
  std::vector<uint8_t> bytes = pattern(2 * kMiB);
  weftphoto_t* p = announce("p1", "ORB_0001.jpg", bytes);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->transfer_state, 1) << "mode All takes every photo that reaches its holder's disk";
  int32_t batch = 0, percent = 0;
  weft_transfer_progress(&batch, &percent);
  EXPECT_EQ(batch, 1);

  weft_update();
  EXPECT_EQ(p->transfer_state, 2);
  EXPECT_TRUE(log.contains("Initiated photo network transfer for: ORB_0001.jpg"));
  // One of two chunks is in, 1 MiB of 2 MiB, hence the 50 percent below.
  EXPECT_EQ(serve(1), 1);
  weft_update();
  weft_transfer_progress(&batch, &percent);
  EXPECT_EQ(percent, 50);

  // Emptied so that the counts below cover only the events raised by the end of the transfer, not
  // those from the announcement.
  ear.clear();
  EXPECT_EQ(serve(), 2);
  EXPECT_EQ(offsets, (std::vector<uint32_t>{0, kMiB, 2 * kMiB})) << "two chunks of 1 MiB and the empty last round";
  EXPECT_EQ(p->transfer_state, 3);
  EXPECT_TRUE(p->is_local_copy);
  EXPECT_EQ(read_file(photos / "ORB_0001.jpg"), bytes);
  EXPECT_EQ(text_of(p->local_sha1), sha1_of(bytes));
  EXPECT_EQ(text_of(p->local_path.full), (photos / "ORB_0001.jpg").string());
  EXPECT_EQ(ear.count("photo_saved p1"), 1);
  EXPECT_EQ(ear.count("photo_updated p1"), 1);
  EXPECT_TRUE(log.contains("Photo saved locally as: " + (photos / "ORB_0001.jpg").string()));
  EXPECT_TRUE(log.contains("Photo transfer performance: 2.00 mbytes in"));
  EXPECT_EQ(listing(photos), std::vector<std::string>{"ORB_0001.jpg"}) << "no temporary file left";

  // The list of transfers is checked after one more tick, once the finished copy has been cleared
  // from it.
  weft_update();
  weft_transfer_progress(&batch, &percent);
  EXPECT_EQ(batch, 0);
  EXPECT_EQ(percent, 100);
  EXPECT_EQ(weft_layer()->transfers.count, 0u);
}

TEST_F(TransferTest, QueuedByTransferModeAndFormatOrByTheDownloadAction) {
  struct Case {
    wefttransfer_mode_t mode;
    const char* format;
    bool queued;
  };
  // The pairs show that the format matters only in mode JPEG: Raw is refused there but taken in
  // mode All, and mode None refuses even a JPEG.
  const Case cases[] = {{WEFT_TRANSFER_JPEG, "JPEG", true},  {WEFT_TRANSFER_JPEG, "Raw", false},
                        {WEFT_TRANSFER_All, "Raw", true},    {WEFT_TRANSFER_None, "JPEG", false}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(weft_transfer_mode_name(c.mode).text) + " " + c.format);
    weft_options()->transfer_mode = c.mode;
    // A new key for each case, so that no record carries over a state from the mode before it.
    std::string key = "p" + std::to_string(n++);
    weftphoto_t* p = announce(key.c_str(), (key + ".jpg").c_str(), pattern(100), c.format);
    EXPECT_EQ(p->transfer_state, c.queued ? 1 : 0);
  }

  // The download action takes any photo of another node, whatever the mode.
  weft_options()->transfer_mode = WEFT_TRANSFER_None;
  // Announced in mode None, which the last case showed leaves the state at 0, so the 1 checked
  // below can only come from the download action.
  weftphoto_t* p = announce("manual", "manual.jpg", pattern(100));
  weftselection_t s;
  weft_selection_init(&s);
  s.kind = WEFT_SELECTION_Single;
  s.record = p;
  EXPECT_TRUE(weft_photos_download(&s));
  EXPECT_EQ(p->transfer_state, 1);
  EXPECT_EQ(command_texts(), std::vector<std::string>{"DownloadMsg to 10.0.0.2"});
  // p0 and p2 are still queued from the cases above, so serve() may have to answer for them as
  // well; it picks the bytes by the key in each request.
  weft_update();
  serve();
  EXPECT_EQ(read_file(photos / "manual.jpg"), pattern(100));
  weft_selection_clear(&s);
}

// With 3 MiB and 17 bytes a full run takes five answers: three whole chunks, one of 17 bytes and
// the empty one. Five answers after the reconnect therefore show that the first chunk was fetched
// again and not kept from before.
TEST_F(TransferTest, DisconnectedHolderPutsTheTransferBackAndItRestartsFromTheStart) {
  std::vector<uint8_t> bytes = pattern(3 * kMiB + 17);
  weftphoto_t* p = announce("p1", "ORB_0001.jpg", bytes);
  weft_update();
  EXPECT_EQ(serve(1), 1);
  EXPECT_EQ(p->transfer_received, kMiB);

  weft_node_disconnect(holder);
  EXPECT_EQ(p->transfer_state, 1);
  EXPECT_EQ(p->transfer_received, 0u);
  EXPECT_EQ(p->transfer_temp.length, 0u);
  EXPECT_TRUE(listing(photos).empty()) << "the partial copy goes with the bytes received";
  EXPECT_TRUE(log.contains("Reset pending transfer for photo: ORB_0001.jpg"));
  EXPECT_TRUE(log.contains("Interrupted 1 pending photo transfers"));
  // Drops the requests sent before the disconnect, so that the count after the next tick shows
  // only what that tick asks.
  clear();
  weft_update();
  EXPECT_EQ(requestsOnWire(), 0) << "nothing is asked of a node that is not Ready";

  holder = connectedNode("10.0.0.2");
  clear();
  weft_update();
  EXPECT_EQ(serve(), 5);
  EXPECT_EQ(offsets.front(), 0u) << "a restarted transfer begins at offset 0";
  EXPECT_EQ(p->transfer_state, 3);
  EXPECT_EQ(read_file(photos / "ORB_0001.jpg"), bytes);
}

TEST_F(TransferTest, CopiesThatAreNotTheHoldersFileAreNeverSavedAndAreFetchedAgain) {
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&, uint32_t)> damage;
    const char* logged;
  };
  // Each case reaches a different check. The flipped bit keeps the length right, so only the SHA1
  // can tell. The emptied chunk at 1 MiB looks like the end of the file with 1048576 of 1572864
  // bytes received, so the size already gives it away.
  const Case cases[] = {
      {"a flipped byte", [](std::vector<uint8_t>& part, uint32_t) { if (!part.empty()) part[5] ^= 0x40; },
       "Photo transfer SHA1 mismatch for: ORB_0001.jpg"},
      {"a holder that ends early", [](std::vector<uint8_t>& part, uint32_t offset) { if (offset == kMiB) part.clear(); },
       "Photo transfer size mismatch: 1048576 (expected 1572864)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    again();
    std::vector<uint8_t> bytes = pattern(kMiB + kMiB / 2);
    weftphoto_t* p = announce("p1", "ORB_0001.jpg", bytes);
    alter = c.damage;
    weft_update();
    serve();
    EXPECT_TRUE(log.contains(c.logged)) << log.get();
    EXPECT_EQ(p->transfer_state, 1) << "queued again";
    EXPECT_FALSE(p->is_local_copy);
    EXPECT_FALSE(fs::exists(photos / "ORB_0001.jpg"));
    EXPECT_TRUE(log.contains("Photo transfer queued again (attempt 2 of 3): ORB_0001.jpg"));

    // The holder behaves from here on. The failed copy was put back to state 1, so a tick alone
    // starts the second attempt, without a new announcement.
    alter = nullptr;
    weft_update();
    serve();
    EXPECT_EQ(p->transfer_state, 3);
    EXPECT_EQ(read_file(photos / "ORB_0001.jpg"), bytes);
  }

  // A holder that never sends the right bytes is given up on.
  again();
  weftphoto_t* p = announce("p2", "ORB_0002.jpg", pattern(1000));
  alter = cases[0].damage;
  // One round more than the three attempts allowed. Each attempt asks at 0 and at 1000, which
  // makes six offsets; a fourth attempt would bring them to eight.
  for (int i = 0; i < 4; ++i) {
    weft_update();
    serve();
  }
  EXPECT_EQ(offsets.size(), 6u) << "three attempts of two rounds each";
  EXPECT_EQ(p->transfer_state, 0);
  EXPECT_TRUE(log.contains("Photo transfer given up after 3 attempts: ORB_0002.jpg"));
  EXPECT_FALSE(fs::exists(photos / "ORB_0002.jpg"));
}

// The copy's file is written beside the node's thread: a write the disk
// refuses ends the copy as a failed save, with nothing of it left, and the
// photo comes whole when it is asked for again.
TEST_F(TransferTest, AWriteTheDiskRefusesEndsTheCopyAndTheNextOneArrives) {
  // The fault has to be armed before the tick that starts the copy and is disarmed after serve(),
  // so that the second download meets a working disk.
  std::vector<uint8_t> bytes = pattern(3 * kMiB + 5);
  weftphoto_t* p = announce("p1", "ORB_0001.jpg", bytes);
  file_fail_next_write(1);  // the copy's first write finds the disk full
  weft_update();
  serve();
  file_fail_next_write(0);
  // A failed save ends at 0, not at 1 as a SHA1 mismatch does: it is not queued again by itself,
  // which is why the download action is needed below.
  EXPECT_EQ(p->transfer_state, 0);
  EXPECT_FALSE(p->is_local_copy);
  EXPECT_TRUE(log.contains("Failed to write photo transfer copy: ")) << log.get();
  EXPECT_TRUE(log.contains("Failed to save locally: ORB_0001.jpg")) << log.get();
  EXPECT_FALSE(log.contains("Photo saved locally as"));
  EXPECT_TRUE(listing(photos).empty()) << "no partial copy left";
  EXPECT_EQ(copyThreads(), 0);

  weftselection_t s;
  weft_selection_init(&s);
  s.kind = WEFT_SELECTION_Single;
  s.record = p;
  EXPECT_TRUE(weft_photos_download(&s));
  weft_selection_clear(&s);
  clear();
  weft_update();
  serve();
  EXPECT_EQ(p->transfer_state, 3) << log.get();
  EXPECT_EQ(read_file(photos / "ORB_0001.jpg"), bytes);
  EXPECT_EQ(listing(photos), std::vector<std::string>{"ORB_0001.jpg"});
  EXPECT_EQ(copyThreads(), 0);
}

// However a copy ends while its writer and hasher still hold chunks, its
// threads and its partial file are gone once it has ended, and a copy
// queued again starts afresh and arrives whole.
TEST_F(TransferTest, ACopyEndedWhileItsChunksAreWithItsThreadsLeavesNoFileAndNoThread) {
  struct Case {
    const char* what;
    std::function<void()> end;
    const char* logged;
    int32_t state;  // afterwards; -1 when the layer itself went
  };
  // The lambdas that need the fixture capture this and not the node, because again() replaces
  // holder before each case runs.
  const Case cases[] = {
      {"cancelled", [] { weft_cancel_transfers(); }, "Cancelled pending transfer for photo: ORB_0001.jpg", 0},
      {"its holder gone", [this] { weft_node_disconnect(holder); }, "Reset pending transfer for photo: ORB_0001.jpg",
       1},
      // Queued again as one failed attempt, and started afresh on the same tick.
      {"past its deadline",
       [] {
         // The deadline is a fixed grace plus the time the size takes at the lowest accepted rate.
         // The division drops a fraction of a second, and the added second steps past it. The 6
         // MiB must stay equal to the size of the photo announced in the loop.
         clock_drive(WEFT_TRANSFER_GRACE_SECONDS + (6 * kMiB) / WEFT_TRANSFER_DEADLINE_BYTES_PER_SECOND + 1,
                     TIMEUNIT_SECONDS);
         weft_update();
       },
       "Photo transfer queued again (attempt 2 of 3): ORB_0001.jpg", 2},
      {"the layer shut down", [this] { restart(); }, nullptr, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    again();
    std::vector<uint8_t> bytes = pattern(6 * kMiB, 3);
    weftphoto_t* p = announce("p1", "ORB_0001.jpg", bytes);
    weft_update();
    // Four of six chunks are delivered, so the copy is still running, with data handed to its
    // writer and hasher, when the case ends it.
    ASSERT_EQ(serve(4), 4);
    ASSERT_EQ(p->transfer_state, 2);
    // Copied out now, because ending the transfer clears or replaces transfer_temp, and after a
    // shutdown the record itself must not be read.
    const fs::path partial = text_of(p->transfer_temp);
    ASSERT_TRUE(fs::exists(partial));
    c.end();
    EXPECT_EQ(copyThreads(), 0);
    EXPECT_FALSE(fs::exists(partial));
    if (c.logged) {
      EXPECT_TRUE(log.contains(c.logged)) << log.get();
    }
    // The layer that owned p is gone here, so only the folder can be checked.
    if (c.state < 0) {
      EXPECT_TRUE(listing(photos).empty());
      continue;
    }
    EXPECT_EQ(p->transfer_state, c.state);
    std::vector<std::string> left;
    // On the same tick a new attempt has begun with its own temporary file. Its name is read
    // afresh: the old path was just found missing, so the two attempts do not share a file.
    if (c.state == 2) left.push_back(fs::path(text_of(p->transfer_temp)).filename().string());
    EXPECT_EQ(listing(photos), left) << "nothing but the copy that runs now";
    if (c.state == 0) continue;
    if (p->node->state != WEFT_NODE_Ready) holder = connectedNode("10.0.0.2");
    // Requests of the ended copy are still on the wire, and serve() answers them before the new
    // ones. Their numbers belong to the old attempt, so the new copy has to ignore them and still
    // arrive whole.
    weft_update();
    serve();
    EXPECT_EQ(p->transfer_state, 3) << log.get();
    EXPECT_EQ(read_file(photos / "ORB_0001.jpg"), bytes);
    EXPECT_EQ(copyThreads(), 0);
  }
}

TEST_F(TransferTest, AnnouncedSizesBoundWhatIsReservedAndReceived) {
  // Over the largest photo the camera layer downloads: refused before anything is reserved.
  weftphoto_t* huge = announce("huge", "huge.jpg", pattern(10), "JPEG", 2ull << 30);
  weft_update();
  EXPECT_EQ(huge->transfer_state, 0);
  EXPECT_EQ(requestsOnWire(), 0);
  EXPECT_TRUE(log.contains("Photo transfer refused for: huge.jpg - the announced size of 2147483648 bytes is over "
                           "1073741824"));

  // More bytes than announced: the transfer fails, nothing is saved.
  weftphoto_t* small = announce("small", "small.jpg", pattern(5000), "JPEG", 1000);
  weft_update();
  serve();
  EXPECT_EQ(small->transfer_state, 0);
  EXPECT_TRUE(log.contains("Photo transfer for small.jpg runs past the announced 1000 bytes"));
  EXPECT_TRUE(log.contains("Photo transfer failed for: small.jpg"));

  // A file of 0 bytes: the first answer is empty with nothing received.
  weftphoto_t* empty = announce("empty", "empty.jpg", {});
  weft_update();
  serve();
  EXPECT_EQ(empty->transfer_state, 0);
  EXPECT_TRUE(log.contains("Photo transfer failed for: empty.jpg"));
  EXPECT_FALSE(fs::exists(photos / "small.jpg"));
  EXPECT_FALSE(fs::exists(photos / "empty.jpg"));
}

TEST_F(TransferTest, CopiesAreSavedUnderOneCleanedNameInsideThePhotoFolder) {
  struct Case {
    const char* computed;
    const char* saved;  // the file in the photo folder, or null when nothing can be saved
  };
  // Slashes and backslashes become underscores and the ".." parts vanish, while single dots inside
  // a name stay: "../../evil.jpg" keeps its two separators as "__". From ".." alone no usable name
  // is left, so nothing is saved.
  const Case cases[] = {
      {"../../evil.jpg", "__evil.jpg"},
      {"/etc/cron.d/job", "_etc_cron.d_job"},
      {"G1/ORB_0001.jpg", "G1_ORB_0001.jpg"},
      {"a\\b.jpg", "a_b.jpg"},
      {"..", nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.computed);
    std::string key = "p" + std::to_string(n++);
    // n has already moved on, so the first case uses seed 1, and the check below builds the same
    // bytes with the same n. Different contents show that each file came from its own case.
    weftphoto_t* p = announce(key.c_str(), "placeholder.jpg", pattern(300, (uint8_t)n));
    // As if the name had come past every check on its way in.
    string_assign_cstr(&p->computed_name, c.computed);
    weft_update();
    serve();
    if (c.saved) {
      EXPECT_EQ(p->transfer_state, 3);
      EXPECT_EQ(read_file(photos / c.saved), pattern(300, (uint8_t)n));
      EXPECT_EQ(text_of(p->computed_name), c.saved);
    } else {
      EXPECT_EQ(p->transfer_state, 0);
      EXPECT_TRUE(log.contains("Failed to save locally: .."));
    }
  }
  // Byte order puts "G" before "_" and "_" before "a"; "__evil.jpg" precedes "_etc_cron.d_job"
  // because "_" sorts before "e".
  EXPECT_EQ(listing(photos), (std::vector<std::string>{"G1_ORB_0001.jpg", "__evil.jpg", "_etc_cron.d_job", "a_b.jpg"}));
  EXPECT_EQ(listing(photos.parent_path()), std::vector<std::string>{"photos"}) << "nothing outside the folder";
}

TEST_F(TransferTest, OnlyTheNodeAskedFeedsATransferAndOnlyForTheRequestInFlight) {
  weftnode_t* other = connectedNode("10.0.0.3");
  std::vector<uint8_t> bytes = pattern(kMiB + 10);
  weftphoto_t* p = announce("p1", "ORB_0001.jpg", bytes);
  clear();
  weft_update();
  ASSERT_EQ(requestsOnWire(), 3) << "both chunks and the empty last round are asked for at once";
  // The number of the oldest request, which is the one the layer would accept next. Each answer
  // below is wrong in one respect, its node or its number, and the forged bytes use another seed,
  // so taking any would break the final comparison.
  uint32_t ref = wire()[0].ref();
  std::vector<uint8_t> forged = pattern(kMiB, 9);

  Wmsg fromOther(msgfield_t::TransferPhotoMsg, msg_type_t::Response);
  // Receiving returns true even for an answer that is ignored, so the checks on state and received
  // bytes carry the proof.
  EXPECT_TRUE(weft_node_receive(other, chunk(fromOther, "10.0.0.3", "p1", 0, forged.data(), kMiB, ref)));
  Wmsg staleRef(msgfield_t::TransferPhotoMsg, msg_type_t::Response);
  EXPECT_TRUE(weft_node_receive(holder, chunk(staleRef, "10.0.0.2", "p1", 0, forged.data(), kMiB, ref + 7)));
  Wmsg ending(msgfield_t::TransferPhotoMsg, msg_type_t::Response);
  // An empty answer from the wrong node could otherwise pass for the holder's refusal and end the
  // transfer.
  EXPECT_TRUE(weft_node_receive(other, chunk(ending, "10.0.0.3", "p1", 0, nullptr, 0, ref)));
  EXPECT_EQ(p->transfer_state, 2) << "still waiting for the holder";
  EXPECT_EQ(p->transfer_received, 0u);
  EXPECT_TRUE(log.contains("Photo transfer response " + std::to_string(ref) +
                           " from node 10.0.0.3 ignored: not asked for ORB_0001.jpg"));

  serve();
  EXPECT_EQ(p->transfer_state, 3);
  EXPECT_EQ(read_file(photos / "ORB_0001.jpg"), bytes);

  // A holder's answer at another offset than asked ends the transfer.
  weftphoto_t* q = announce("p2", "ORB_0002.jpg", pattern(3 * kMiB));
  weft_update();
  serve(1);
  alter = nullptr;
  Sent request = wire()[next];  // the oldest request still in flight, at 1 MiB
  Wmsg skewed(msgfield_t::TransferPhotoMsg, msg_type_t::Response);
  // Node and number are right this time and only the offset is wrong. Unlike the strays above,
  // which are ignored, this fails the transfer: the log names the expected 1 MiB first and the
  // received 2 MiB second.
  EXPECT_TRUE(weft_node_receive(holder, chunk(skewed, "10.0.0.2", "p2", 2 * kMiB, forged.data(), 10, request.ref())));
  EXPECT_EQ(q->transfer_state, 0);
  EXPECT_TRUE(log.contains("Photo transfer offset mismatch: 1048576 vs 2097152"));
}

TEST_F(TransferTest, AWindowOfChunkRequestsStaysInFlightAndAnswersComeOldestFirst) {
  // Larger than the window, so that the first tick cannot ask for everything and later requests
  // have to come from answers taken.
  const uint32_t chunks = WEFT_TRANSFER_WINDOW + 4;
  std::vector<uint8_t> bytes = pattern(chunks * kMiB + 100);
  weftphoto_t* p = announce("p1", "ORB_0001.jpg", bytes);
  clear();
  weft_update();
  ASSERT_EQ(requestsOnWire(), WEFT_TRANSFER_WINDOW);
  for (int i = 0; i < WEFT_TRANSFER_WINDOW; ++i) {
    uint32_t offset = 0;
    EXPECT_TRUE(weft_field_uint32(wire()[i].msg(), msgfield_t::TransferOffset, &offset));
    EXPECT_EQ(offset, i * kMiB) << i;
  }
  // An answer to a later request than the oldest is not taken.
  std::vector<uint8_t> second(bytes.begin() + kMiB, bytes.begin() + 2 * kMiB);
  Wmsg early(msgfield_t::TransferPhotoMsg, msg_type_t::Response);
  // Bytes, offset and number all fit the second request; only its turn is wrong. The chunk is not
  // kept for later, so serve() sends it again when its turn comes.
  EXPECT_TRUE(weft_node_receive(holder, chunk(early, "10.0.0.2", "p1", kMiB, second.data(), kMiB, wire()[1].ref())));
  EXPECT_EQ(p->transfer_state, 2);
  EXPECT_EQ(p->transfer_received, 0u);

  // Each answer taken asks for one more, so the window stays full.
  EXPECT_EQ(serve(1), 1);
  EXPECT_EQ(requestsOnWire(), WEFT_TRANSFER_WINDOW + 1);
  EXPECT_EQ(p->transfer_received, kMiB);
  serve();
  std::vector<uint32_t> expected;
  // The loop includes i == chunks, the offset of the short tail of 100 bytes; the entry added
  // after it is the empty round at the end of the file.
  for (uint32_t i = 0; i <= chunks; ++i) expected.push_back(i * kMiB);
  expected.push_back(chunks * kMiB + 100);
  EXPECT_EQ(offsets, expected) << "every chunk once, in order, then the empty last round";
  EXPECT_EQ(p->transfer_state, 3);
  EXPECT_EQ(read_file(photos / "ORB_0001.jpg"), bytes);
}

// The time-out runs from the last answer taken: a window that moves is
// never asked again, one whose oldest chunk does not come is asked anew
// from the bytes received, and answers to the old window are ignored.
TEST_F(TransferTest, AWindowWhoseOldestChunkDoesNotComeIsAskedAgainFromTheBytesReceived) {
  const uint32_t chunks = WEFT_TRANSFER_WINDOW + 2;
  std::vector<uint8_t> bytes = pattern(chunks * kMiB + 7);
  weftphoto_t* p = announce("p1", "ORB_0001.jpg", bytes);
  clear();
  weft_update();
  ASSERT_EQ(requestsOnWire(), WEFT_TRANSFER_WINDOW);
  // With the 10 s named in the log, the answer comes at 9 s and the tick at 11 s. That is past the
  // time-out counted from the first request but only 2 s after the last answer, so nothing may be
  // asked again.
  clock_drive(WEFT_TRANSFER_CHUNK_TIMEOUT_SECONDS - 1, TIMEUNIT_SECONDS);
  EXPECT_EQ(serve(1), 1);
  clock_drive(2, TIMEUNIT_SECONDS);
  weft_update();
  EXPECT_FALSE(log.contains("asked again")) << "an answer came within the time-out";
  EXPECT_EQ(requestsOnWire(), WEFT_TRANSFER_WINDOW + 1);

  clock_drive(WEFT_TRANSFER_CHUNK_TIMEOUT_SECONDS, TIMEUNIT_SECONDS);
  weft_update();
  EXPECT_TRUE(log.contains("Photo transfer chunk not answered in 10 s, asked again: ORB_0001.jpg"));
  // The first window, the one request that the single answer added, and a full window anew.
  ASSERT_EQ(requestsOnWire(), 2 * WEFT_TRANSFER_WINDOW + 1) << "a whole new window";
  size_t renewed = 0;
  // Finds where the new window begins in the wire, which may hold other messages too. The first
  // WEFT_TRANSFER_WINDOW + 1 requests are the old ones, so the loop stops at the request after
  // them.
  for (int requests = 0; renewed < wire().size(); ++renewed) {
    const Sent& s = wire()[renewed];
    if (s.id() == msgfield_t::TransferPhotoMsg && s.type() == msg_type_t::Request && ++requests > WEFT_TRANSFER_WINDOW + 1)
      break;
  }
  ASSERT_LT(renewed, wire().size());
  uint32_t offset = 0;
  EXPECT_TRUE(weft_field_uint32(wire()[renewed].msg(), msgfield_t::TransferOffset, &offset));
  EXPECT_EQ(offset, kMiB) << "from the bytes received";

  // The old window's oldest request, answered late, feeds nothing.
  std::vector<uint8_t> second(bytes.begin() + kMiB, bytes.begin() + 2 * kMiB);
  Wmsg late(msgfield_t::TransferPhotoMsg, msg_type_t::Response);
  // Offset and bytes are exactly what is wanted now; only the number of the replaced request marks
  // the answer as outdated.
  EXPECT_TRUE(weft_node_receive(holder, chunk(late, "10.0.0.2", "p1", kMiB, second.data(), kMiB, wire()[1].ref())));
  EXPECT_EQ(p->transfer_received, kMiB);

  // Jumps over the old requests, so that this holder answers only the new window.
  next = renewed;
  serve();
  EXPECT_EQ(p->transfer_state, 3) << log.get();
  EXPECT_EQ(read_file(photos / "ORB_0001.jpg"), bytes);
}

TEST_F(TransferTest, NeverMoreThanTheMaximumRunAtOnce) {
  std::vector<weftphoto_t*> list;
  for (int i = 0; i < 6; ++i) {
    std::string key = "p" + std::to_string(i);
    list.push_back(announce(key.c_str(), (key + ".jpg").c_str(), pattern(2 * kMiB, (uint8_t)i)));
  }
  auto running = [&] {
    int n = 0;
    for (weftphoto_t* p : list) n += p->transfer_state == 2;
    return n;
  };
  // Four is the maximum in force without setting max_transfers, so p4 and p5 have to wait.
  weft_update();
  EXPECT_EQ(running(), 4);
  EXPECT_EQ(requestsOnWire(), 4 * 3) << "each running transfer asks for its two chunks and the end at once";
  EXPECT_EQ(list[4]->transfer_state, 1);

  // p0 fails (its holder cannot serve it) and p4 takes its place.
  Wmsg failure(msgfield_t::TransferPhotoMsg, msg_type_t::Response);
  // Nothing has been received for p0, so the empty answer at 0 means that its holder cannot serve
  // it. p0 was queued first, which makes wire()[0] its request.
  EXPECT_TRUE(weft_node_receive(holder, chunk(failure, "10.0.0.2", "p0", 0, nullptr, 0, wire()[0].ref())));
  EXPECT_EQ(list[0]->transfer_state, 0);
  weft_update();
  EXPECT_EQ(list[4]->transfer_state, 2);
  EXPECT_EQ(running(), 4);

  // p0 queued again stands before four running transfers: it waits.
  weft_photo_queue_transfer(list[0]);
  EXPECT_EQ(list[0]->transfer_state, 1);
  EXPECT_EQ(weft_layer()->transfers.count, 6u) << "queued in place, listed once";
  weft_update();
  EXPECT_EQ(running(), 4);
  EXPECT_EQ(list[0]->transfer_state, 1);

  // The first serve() finishes the four running copies. p0 and p5 can start only at the tick after
  // it, so at least one more round is needed before the files are compared.
  serve();
  weft_update();
  serve();
  weft_update();
  serve();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(read_file(photos / ("p" + std::to_string(i) + ".jpg")), pattern(2 * kMiB, (uint8_t)i)) << i;
  weft_update();
  int32_t batch = -1, percent = -1;
  weft_transfer_progress(&batch, &percent);
  EXPECT_EQ(batch, 0);
  EXPECT_EQ(percent, 100);
}

TEST_F(TransferTest, CancelledTransfersIgnoreLateChunks) {
  weftphoto_t* a = announce("a", "a.jpg", pattern(2 * kMiB));
  weftphoto_t* b = announce("b", "b.jpg", pattern(100));
  // With one place, only a runs, with two chunks and the end asked for, while b stays queued. The
  // cancel thus meets one transfer in each state and must count both.
  weft_options()->max_transfers = 1;
  weft_update();
  ASSERT_EQ(requestsOnWire(), 3);
  weft_cancel_transfers();
  EXPECT_EQ(a->transfer_state, 0);
  EXPECT_EQ(b->transfer_state, 0);
  EXPECT_TRUE(log.contains("Cancelled pending transfer for photo: a.jpg"));
  EXPECT_TRUE(log.contains("Cancelled 2 pending photo transfers"));
  int32_t batch = -1, percent = -1;
  weft_transfer_progress(&batch, &percent);
  EXPECT_EQ(batch, 0);
  EXPECT_EQ(percent, 100);

  // The message about ignored answers is written only at verbose level, so it has to be switched
  // on before the late chunks arrive.
  log_enable(LOG_LEVEL_VERBOSE, LOG_CAT_CAMERA, true);
  EXPECT_EQ(serve(), 3);
  EXPECT_TRUE(log.contains("Ignoring photo transfer response for cancelled transfer"));
  EXPECT_EQ(a->transfer_received, 0u);
  EXPECT_EQ(requestsOnWire(), 3) << "nothing more asked";
  weft_cancel_transfers();  // an empty list: nothing to say
  EXPECT_EQ(occurrences(log.get(), "Cancelled 2 pending photo transfers"), 1);
}

TEST_F(TransferTest, AFileAlreadyHereIsTakenWhenItsSha1Matches) {
  fs::create_directories(photos);
  std::vector<uint8_t> bytes = pattern(4000);
  // Must be in place before the announcement, since the file is looked for while the report is
  // received.
  write_file(photos / "same.jpg", bytes);
  weftphoto_t* same = announce("same", "same.jpg", bytes);
  EXPECT_EQ(same->transfer_state, 0);
  EXPECT_TRUE(same->is_local_copy);
  EXPECT_TRUE(log.contains("Photo already transferred: same.jpg"));

  // The same length as the announced photo but other bytes, so only the SHA1 can show that it is a
  // different file.
  write_file(photos / "other.jpg", pattern(4000, 7));
  weftphoto_t* other = announce("other", "other.jpg", bytes);
  EXPECT_EQ(other->transfer_state, 1);
  EXPECT_TRUE(log.contains("Photo exists locally but with different SHA1: other.jpg"));
  weft_update();
  serve();
  // The name is taken, so the copy gets a number before its extension, and the record's computed
  // name follows the file really written.
  EXPECT_EQ(read_file(photos / "other_1.jpg"), bytes);
  EXPECT_EQ(read_file(photos / "other.jpg"), pattern(4000, 7)) << "the file that was there stays";
  EXPECT_EQ(text_of(other->computed_name), "other_1.jpg");
}

// ---- this node as the holder ------------------------------------------------------

TEST_F(TransferTest, PhotosOfThisNodeAreServedFromTheirFile) {
  fs::create_directories(photos);
  std::vector<uint8_t> bytes = pattern(kMiB + 100);
  write_file(photos / "mine.jpg", bytes);
  // A photo of this node set up by hand: owner, path, name and the mark of a local copy. The cases
  // below take away the file and then the mark.
  weftphoto_t* mine = photo("mine");
  weft_photo_set_node(weft_local_node(), mine);
  filename_set(&mine->local_path, strview_make((photos / "mine.jpg").c_str()));
  string_assign_cstr(&mine->computed_name, "mine.jpg");
  mine->is_local_copy = true;

  struct Answer {
    uint32_t ref = 0, offset = 0;
    std::vector<uint8_t> data;
  };
  // Plays a node that asks for one chunk. The wire is emptied first, so the single message
  // expected on it is the answer to this request, and its data is copied out because the next call
  // empties the wire again.
  auto ask = [&](uint32_t offset, uint32_t size, uint32_t ref) {
    wire().clear();
    Wmsg request(msgfield_t::TransferPhotoMsg, msg_type_t::Request);
    request.from("10.0.0.2")
        .str(msgfield_t::PhotoSelection, "Single")
        .str(msgfield_t::PhotoKey, "mine")
        .u32(msgfield_t::TransferOffset, offset)
        .u32(msgfield_t::TransferSize, size);
    msg_t* m = request.done();
    m->ref_num = ref;
    EXPECT_TRUE(weft_node_receive(holder, m));
    Answer a;
    EXPECT_EQ(wire_texts(), std::vector<std::string>{"TransferPhotoMsg to 10.0.0.2"});
    if (wire().empty()) return a;
    const msg_t* r = wire()[0].msg();
    EXPECT_EQ(msg_header(r).type, msg_type_t::Response);
    a.ref = msg_header(r).ref_num;
    weft_field_uint32(r, msgfield_t::TransferOffset, &a.offset);
    const void* data = nullptr;
    uint32_t length = 0;
    EXPECT_TRUE(weft_field_raw(r, msgfield_t::TransferData, &data, &length));
    a.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
    return a;
  };

  Answer first = ask(0, kMiB, 41);
  EXPECT_EQ(first.ref, 41u) << "the answer carries the request's number";
  EXPECT_EQ(first.data, std::vector<uint8_t>(bytes.begin(), bytes.begin() + kMiB));
  Answer second = ask(kMiB, kMiB, 42);
  EXPECT_EQ(second.data, std::vector<uint8_t>(bytes.begin() + kMiB, bytes.end()));
  // An offset equal to the file size is valid and gets no data, which tells the asking node that
  // the file is complete. The next request lies beyond the end and is pulled back to the same
  // 1048676.
  Answer last = ask(kMiB + 100, kMiB, 43);
  EXPECT_TRUE(last.data.empty());
  Answer beyond = ask(5 * kMiB, kMiB, 44);
  EXPECT_EQ(beyond.offset, kMiB + 100);
  EXPECT_TRUE(log.contains("Photo transfer offset clamped to file size"));

  // Files this node cannot or may not offer get the empty answer at 0.
  fs::resize_file(photos / "mine.jpg", 4ull << 30);  // sparse: no space taken
  Answer tooBig = ask(0, kMiB, 45);
  EXPECT_TRUE(tooBig.data.empty());
  EXPECT_EQ(tooBig.offset, 0u);
  EXPECT_TRUE(log.contains("Photo transfer refused for: mine.jpg - 4294967296 bytes do not fit the wire"));
  fs::remove(photos / "mine.jpg");
  ask(0, kMiB, 46);
  EXPECT_TRUE(log.contains("Failed to load photo contents from: " + (photos / "mine.jpg").string()));
  mine->is_local_copy = false;
  // The file is already gone too, yet the log names the missing local copy, so the mark is checked
  // before the file is opened.
  ask(0, kMiB, 47);
  EXPECT_TRUE(log.contains("Transfer request for photo that is not downloaded: mine.jpg"));
  // One each for the file too large, the file removed and the photo not marked as local; the
  // clamped offset earlier is no failure.
  EXPECT_EQ(occurrences(log.get(), "Failed to handle photo transfer request: mine.jpg"), 3);

  // Every chunk is read from the file as it is then: a file replaced
  // between chunks (a reshoot) is served as it is now, never from old bytes.
  write_file(photos / "mine.jpg", bytes);
  mine->is_local_copy = true;
  EXPECT_EQ(ask(0, 100, 48).data, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 100));
  // Shorter than before and reversed, so bytes kept from the earlier read would not match the
  // slice from 100 to 200.
  std::vector<uint8_t> reshot = pattern(300);
  std::reverse(reshot.begin(), reshot.end());
  write_file(photos / "mine.jpg", reshot);
  EXPECT_EQ(ask(100, 100, 49).data, std::vector<uint8_t>(reshot.begin() + 100, reshot.begin() + 200));
}
