// Photos of other nodes over real sockets: what a holder's reports, chunks
// and silences can do to this node's files, memory and transfer slots.

#include <algorithm>
#include <deque>
#include <map>

#include "peer_fixture.h"

namespace net_test {
namespace {

// A file of this node's own that has the name of another node's photo is
// never taken for that photo: a delete of the photo leaves it, and the
// photo's copy, once transferred, is the only file its record names.
TEST_F(PeerTest, ADeleteOfAnotherNodesPhotoLeavesThisNodesFileOfTheSameName) {
  bind();
  weft_options()->transfer_mode = WEFT_TRANSFER_All;
  const std::filesystem::path own = folder / "ORB_0001.jpg";
  std::ofstream(own, std::ios::binary) << "this node's own photo";
  const std::string theirs = "the holder's photo bytes";
  Peer* holder = readyPeer(3);
  holds(holder, "their-1", "ORB_0001.jpg", theirs);
  ASSERT_TRUE(settle([&] { return log.contains("Photo exists locally but with different SHA1: ORB_0001.jpg"); }))
      << log.get();
  weftphoto_t* p = photo("their-1");
  ASSERT_NE(p, nullptr);
  EXPECT_NE(text_of(p->local_path.full), own.string());

  // The holder asks for the photo's deletion before any copy is here.
  auto remove = [&](const std::string& marker) {
    holder->send(msgfield_t::DeleteMsg, msg_type_t::Request, [](Wmsg& m) {
      m.str(msgfield_t::PhotoSelection, "Single").str(msgfield_t::PhotoKey, "their-1");
    });
    flush(holder, marker);
  };
  remove("after-first-delete");
  EXPECT_EQ(file_text(own), "this node's own photo");

  // Transferred, the copy gets a name of its own; a delete removes only it.
  std::vector<Received> seen;
  ASSERT_TRUE(settle([&] {
    weft_update();
    std::vector<Received> now = holder->receive();
    serve(holder, now, "their-1", theirs);
    return p->transfer_state == 3;
  })) << log.get();
  const std::filesystem::path copy = folder / "ORB_0001_1.jpg";
  EXPECT_EQ(text_of(p->local_path.full), copy.string());
  EXPECT_EQ(file_text(copy), theirs);
  remove("after-second-delete");
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_EQ(file_text(own), "this node's own photo");
}

// A holder that answers pings but not chunk requests holds no transfer slot
// for ever: its chunk is asked for again after the time-out, then the
// transfer goes behind the others in the queue, the next photo takes the
// slot, and after the attempt limit the stalled one fails.
TEST_F(PeerTest, AHolderThatStopsAnsweringChunksFreesItsSlotAndItsTransferFails) {
  bind();
  weft_options()->transfer_mode = WEFT_TRANSFER_All;
  weft_options()->max_transfers = 1;
  Peer* silent = readyPeer(3);
  Peer* good = readyPeer(4);
  const std::string bytes = "a photo that arrives";
  holds(silent, "stalled", "stalled.jpg", "bytes that never come");
  flush(silent, "reported|stalled");
  holds(good, "fine", "fine.jpg", bytes);
  flush(good, "reported|fine");
  weftphoto_t* stalled = photo("stalled");
  weftphoto_t* fine = photo("fine");
  ASSERT_TRUE(stalled && fine);
  auto requests_to = [&](Peer* p, const char* key, std::vector<Received>* keep) {
    int n = 0;
    for (Received& r : p->receive()) {
      strview_t asked;
      if (r.id() == msgfield_t::TransferPhotoMsg && weft_field_string(r.msg(), msgfield_t::PhotoKey, &asked) &&
          text_of(asked) == key)
        ++n;
      if (keep) keep->push_back(std::move(r));
    }
    return n;
  };
  // Time passes on the driven clock; both peers go on answering pings.
  auto later = [&](uint64_t seconds) {
    clock_drive(seconds, TIMEUNIT_SECONDS);
    answerPing(silent);
    answerPing(good);
    flush(silent, "later|" + std::to_string(time_counter()));
    flush(good, "later-good|" + std::to_string(time_counter()));
    weft_update();
  };
  // Each time, the window asks for the photo's one chunk and the empty
  // chunk past its end.
  int asked = 0;
  weft_update();
  ASSERT_TRUE(settle([&] { return (asked += requests_to(silent, "stalled", nullptr)) == 2; })) << log.get();
  EXPECT_EQ(stalled->transfer_state, 2);
  EXPECT_EQ(fine->transfer_state, 1);

  later(WEFT_TRANSFER_CHUNK_TIMEOUT_SECONDS + 1);
  ASSERT_TRUE(settle([&] { return (asked += requests_to(silent, "stalled", nullptr)) == 4; })) << log.get();
  EXPECT_TRUE(log.contains("Photo transfer chunk not answered in 10 s, asked again: stalled.jpg")) << log.get();

  // Asked twice: back to the queue, and the other photo gets the slot.
  later(WEFT_TRANSFER_CHUNK_TIMEOUT_SECONDS + 1);
  EXPECT_TRUE(log.contains("Photo transfer queued again (attempt 2 of 3): stalled.jpg")) << log.get();
  ASSERT_TRUE(settle([&] {
    weft_update();
    std::vector<Received> seen;
    requests_to(good, "fine", &seen);
    serve(good, seen, "fine", bytes);
    return fine->transfer_state == 3;
  })) << log.get();
  EXPECT_EQ(file_text(folder / "fine.jpg"), bytes);

  // The stalled one is tried up to the limit, then fails for good.
  for (int step = 0; step < 8 && stalled->transfer_state != 0; ++step) later(WEFT_TRANSFER_CHUNK_TIMEOUT_SECONDS + 1);
  EXPECT_EQ(stalled->transfer_state, 0);
  EXPECT_TRUE(log.contains("Photo transfer failed for: stalled.jpg")) << log.get();
  EXPECT_EQ(node("127.0.0.3")->state, WEFT_NODE_Ready);
}

// What a transfer holds grows with the bytes that come, not with the size
// the holder announced: a photo said to be 1 GiB costs nothing until its
// bytes arrive, and they go to the partial copy's file, not to memory.
TEST_F(PeerTest, ATransferReservesAsChunksArrive) {
  bind();
  weft_options()->transfer_mode = WEFT_TRANSFER_All;
  Peer* holder = readyPeer(3);
  holder->send(msgfield_t::PhotoUpdatedMsg, msg_type_t::Event, [&](Wmsg& m) {
    m.str(msgfield_t::PhotoSelection, "Single").str(msgfield_t::PhotoKey, "huge");
    m.str(msgfield_t::PhotoLocation, "Local Disk").str(msgfield_t::PhotoComputedName, "huge.jpg");
    m.u64(msgfield_t::PhotoFilesize, 1ull << 30);
  });
  flush(holder, "reported|huge");
  weftphoto_t* huge = photo("huge");
  ASSERT_NE(huge, nullptr);
  std::vector<Received> seen;
  weft_update();
  ASSERT_TRUE(holder->receiveUntil(msgfield_t::TransferPhotoMsg, &seen, [] { network_update(); }));
  EXPECT_EQ(huge->transfer_state, 2);
  ASSERT_GT(huge->transfer_temp.length, 0u);
  EXPECT_EQ(fs::file_size(text_of(huge->transfer_temp)), 0u);
  const std::string chunk(1 << 20, 'x');
  // Only the oldest request is answered: the rest of the window waits.
  auto first = std::find_if(seen.begin(), seen.end(), [](const Received& r) {
    return r.id() == msgfield_t::TransferPhotoMsg && r.type() == msg_type_t::Request;
  });
  ASSERT_NE(first, seen.end());
  std::vector<Received> oldest;
  oldest.push_back(std::move(*first));
  serve(holder, oldest, "huge", chunk);
  ASSERT_TRUE(settle([&] { return huge->transfer_received == chunk.size(); })) << log.get();
  EXPECT_EQ(fs::file_size(text_of(huge->transfer_temp)), chunk.size());
}

// A photo this node holds is served chunk by chunk from its file as it is
// at each request: a file replaced between chunks (a reshoot) is served as
// it is now, not from bytes loaded earlier.
TEST_F(PeerTest, AHeldPhotoIsServedFromItsFileAsItIsNow) {
  bind();
  const std::filesystem::path file = folder / "mine.jpg";
  std::ofstream(file, std::ios::binary) << "the first shot of this camera";
  stringid_t key = id_of("mine");
  weftphoto_t* mine = weft_photo_find_or_create(key);
  stringid_release(&key);
  weft_photo_set_node(weft_local_node(), mine);
  filename_set(&mine->local_path, strview_make(file.c_str()));
  string_assign_cstr(&mine->computed_name, "mine.jpg");
  mine->is_local_copy = true;
  Peer* asker = readyPeer(3);
  auto chunk = [&](uint32_t offset, uint32_t size) {
    asker->send(msgfield_t::TransferPhotoMsg, msg_type_t::Request, [&](Wmsg& m) {
      m.str(msgfield_t::PhotoSelection, "Single").str(msgfield_t::PhotoKey, "mine");
      m.u32(msgfield_t::TransferOffset, offset).u32(msgfield_t::TransferSize, size);
    });
    std::vector<Received> seen;
    std::string bytes;
    EXPECT_TRUE(asker->receiveUntil(msgfield_t::TransferPhotoMsg, &seen, [] { network_update(); }));
    for (const Received& r : seen) {
      const void* data = nullptr;
      uint32_t length = 0;
      if (r.id() == msgfield_t::TransferPhotoMsg && weft_field_raw(r.msg(), msgfield_t::TransferData, &data, &length))
        bytes.assign(static_cast<const char*>(data), length);
    }
    return bytes;
  };
  EXPECT_EQ(chunk(0, 9), "the first");
  std::ofstream(file, std::ios::binary | std::ios::trunc) << "THE RESHOT PHOTO, LONGER";
  EXPECT_EQ(chunk(9, 8), "T PHOTO,");
}

// A slow holder, one that answers a chunk just inside each chunk's wait,
// holds no slot for ever: a copy behind the floor rate makes way for a
// photo of another holder waiting in the queue, and every copy has a
// deadline from its size, past which it is one failed attempt.
class SlowHolderTest : public PeerTest {
 protected:
  // Each holder's chunk requests not yet answered, oldest first.
  std::map<Peer*, std::deque<Received>> asked;
  void collect(Peer* p) {
    for (Received& r : p->receive())
      if (r.id() == msgfield_t::TransferPhotoMsg && r.type() == msg_type_t::Request) asked[p].push_back(std::move(r));
  }
  static std::string keyOf(const Received& r) {
    strview_t key;
    return weft_field_string(r.msg(), msgfield_t::PhotoKey, &key) ? text_of(key) : "";
  }
  // Waits until every chunk request the node has in flight for `key`'s
  // copy is here: asks still on the loopback are not left for a later turn.
  void collectAsks(Peer* p, const std::string& key) {
    auto here = [&] {
      collect(p);
      const weftphoto_t* copy = photo(key);
      if (copy->transfer_state != 2) return true;
      for (int32_t i = 0; i < copy->transfer_in_flight; ++i) {
        uint32_t ref = i == 0 ? copy->transfer_ref : copy->transfer_later_refs[i - 1];
        bool found = false;
        for (const Received& r : asked[p]) found = found || msg_header(r.msg()).ref_num == ref;
        if (!found) return false;
      }
      return true;
    };
    EXPECT_TRUE(settle(here)) << log.get();
  }
  // Time passes; every peer answers its ping, and `p` its oldest chunk.
  void trickle(const std::vector<Peer*>& peers, Peer* p, const std::string& key, const std::string& bytes,
               uint64_t ms) {
    clock_drive(ms, TIMEUNIT_MILLISECONDS);
    for (Peer* each : peers) answerPing(each);
    collectAsks(p, key);
    if (!asked[p].empty()) {
      serve(p, {asked[p].front()}, key, bytes);
      asked[p].pop_front();
    }
    flush(p, "trickled|" + std::to_string(time_counter()));
    weft_update();
  }
};

TEST_F(SlowHolderTest, ASlowCopyMakesWayForAWaitingPhotoOfAnotherHolder) {
  bind();
  weft_options()->transfer_mode = WEFT_TRANSFER_All;
  weft_options()->max_transfers = 2;
  weft_options()->transfer_chunk_size = 64 << 10;
  Peer* slowA = readyPeer(3);
  Peer* slowB = readyPeer(4);
  Peer* quick = readyPeer(5);
  const std::string big(2 << 20, 'b'), small = "a photo that arrives at once";
  holds(slowA, "slow-a", "slow-a.jpg", big);
  flush(slowA, "reported|a");
  holds(slowB, "slow-b", "slow-b.jpg", big);
  flush(slowB, "reported|b");
  holds(quick, "quick", "quick.jpg", small);
  flush(quick, "reported|quick");
  weft_update();
  ASSERT_EQ(photo("slow-a")->transfer_state, 2);
  ASSERT_EQ(photo("slow-b")->transfer_state, 2);
  ASSERT_EQ(photo("quick")->transfer_state, 1) << "both slots are taken";
  // Each slow holder answers a chunk every 8.5 s, always inside the wait.
  const std::vector<Peer*> peers = {slowA, slowB, quick};
  for (int step = 0; step < 8 && photo("quick")->transfer_state != 3; ++step) {
    trickle(peers, slowA, "slow-a", big, 4250);
    trickle(peers, slowB, "slow-b", big, 4250);
    std::vector<Received> seen;
    for (Received& r : quick->receive()) seen.push_back(std::move(r));
    serve(quick, seen, "quick", small);
  }
  ASSERT_TRUE(settle([&] {
    weft_update();
    std::vector<Received> seen;
    for (Received& r : quick->receive()) seen.push_back(std::move(r));
    serve(quick, seen, "quick", small);
    return photo("quick")->transfer_state == 3;
  })) << log.get();
  EXPECT_EQ(file_text(folder / "quick.jpg"), small);
  EXPECT_TRUE(log.contains("Photo transfer slower than 262144 bytes/s makes way for a waiting one: slow-")) << log.get();
  EXPECT_FALSE(log.contains("attempt 2 of 3")) << "making way costs no attempt";
}

TEST_F(SlowHolderTest, ACopyHasADeadlineFromItsSizeAtARealisticRate) {
  bind();
  weft_options()->transfer_mode = WEFT_TRANSFER_All;
  weft_options()->transfer_chunk_size = 64 << 10;
  Peer* slow = readyPeer(3);
  const std::string big(4 << 20, 'b');
  holds(slow, "slow", "slow.jpg", big);
  flush(slow, "reported");
  weft_update();
  ASSERT_EQ(photo("slow")->transfer_state, 2);
  // 20 s and 4 MiB at 1 MiB/s: 24 s. A chunk every 8 s never stalls.
  for (int step = 0; step < 6 && !log.contains("attempt 2 of 3"); ++step) trickle({slow}, slow, "slow", big, 8000);
  EXPECT_TRUE(log.contains("Photo transfer not done in 24 s, slower than 1048576 bytes/s: slow.jpg")) << log.get();
  EXPECT_TRUE(log.contains("Photo transfer queued again (attempt 2 of 3): slow.jpg")) << log.get();
  EXPECT_FALSE(log.contains("chunk not answered")) << log.get();
}

// A holder that serves every copy above the floor rate still runs no more
// than its share of the slots while other holders' photos wait: its
// newest copies make way, no attempt counted, and take their slots back
// once the other photos are saved.
class SlotShareTest : public SlowHolderTest {
 protected:
  // Four copies from one holder at 320 KiB/s each, then a photo from each
  // of `others` more holders: each of those is saved within a second or
  // two, the busy holder running its share of the slots meanwhile.
  void run(int others, int share) {
    bind();
    weft_options()->transfer_mode = WEFT_TRANSFER_All;
    weft_options()->max_transfers = 4;
    weft_options()->transfer_chunk_size = 64 << 10;
    Peer* busy = readyPeer(3);
    std::vector<Peer*> peers = {busy};
    for (int i = 0; i < others; ++i) peers.push_back(readyPeer(4 + i));
    const std::string big(8 << 20, 'b'), small = "another node's photo";
    for (int i = 0; i < 4; ++i) holds(busy, "busy-" + std::to_string(i), "busy-" + std::to_string(i) + ".jpg", big);
    flush(busy, "reported|busy");
    weft_update();
    auto running = [&] {
      int n = 0;
      for (int i = 0; i < 4; ++i) n += photo("busy-" + std::to_string(i))->transfer_state == 2;
      return n;
    };
    ASSERT_EQ(running(), 4);
    for (int i = 1; i <= others; ++i) {
      holds(peers[i], "other-" + std::to_string(i), "other-" + std::to_string(i) + ".jpg", small);
      flush(peers[i], "reported|other|" + std::to_string(i));
    }
    auto saved = [&] {
      for (int i = 1; i <= others; ++i)
        if (photo("other-" + std::to_string(i))->transfer_state != 3) return false;
      return true;
    };

    // Each second the busy holder answers five chunks of each copy (above
    // the floor rate), the others every chunk asked of them.
    int seconds = 0, fewest = 4;
    for (; seconds < 30 && !saved(); ++seconds) {
      clock_drive(1000, TIMEUNIT_MILLISECONDS);
      for (Peer* each : peers) answerPing(each);
      for (int i = 0; i < 4; ++i) collectAsks(busy, "busy-" + std::to_string(i));
      std::map<std::string, int> answered;
      std::deque<Received> later;
      for (Received& r : asked[busy]) {
        std::string text = keyOf(r);
        if (answered[text]++ < 5)
          serve(busy, {r}, text, big);
        else
          later.push_back(std::move(r));
      }
      asked[busy].swap(later);
      for (int i = 1; i <= others; ++i) {
        collectAsks(peers[i], "other-" + std::to_string(i));
        serve(peers[i], {asked[peers[i]].begin(), asked[peers[i]].end()}, "other-" + std::to_string(i), small);
        asked[peers[i]].clear();
      }
      for (Peer* each : peers) flush(each, "served|" + each->address() + "|" + std::to_string(seconds));
      weft_update();
      fewest = std::min(fewest, running());
    }
    ASSERT_TRUE(saved()) << log.get();
    EXPECT_LE(seconds, 2) << "saved within a second or two of their reports" << log.get();
    for (int i = 1; i <= others; ++i)
      EXPECT_EQ(file_text(folder / ("other-" + std::to_string(i) + ".jpg")), small);
    EXPECT_EQ(fewest, 4 - others) << "the busy holder gave up a slot for each waiting photo, no more";
    EXPECT_EQ(running(), 4) << "the busy holder has its slots back";
    std::string lines = "Photo transfer makes way for a photo of node 127.0.0.";
    EXPECT_EQ(count_of(log.get(), lines), (size_t)others) << log.get();
    std::string over = ": node 127.0.0.3 runs more than its share of " + std::to_string(share) + " of 4 slots: busy-";
    EXPECT_TRUE(log.contains(over)) << log.get();
    EXPECT_FALSE(log.contains("attempt 2 of 3")) << "making way costs no attempt";
    EXPECT_FALSE(log.contains("Photo transfer slower than")) << log.get();
  }
};

TEST_F(SlotShareTest, AnotherHoldersPhotoWaitsNoLongerThanATick) { run(1, 2); }
TEST_F(SlotShareTest, TwoOtherHoldersEachTakeASlotOfTheBusyOnes) { run(2, 1); }

}  // namespace
}  // namespace net_test
