// Downloads through the driver manager: inline with one camera, on the
// "USBXFER" threads of each controller slot with more, always delivered on
// the camera thread; the card copy and the download policy; disconnects,
// time-outs, unplugs and the manager's end; several cameras at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "mtp_rig.h"

using namespace mtp_test;

namespace {

class MtpManager : public MtpRig {
 protected:
  void TearDown() override {
    if (current_gate()) current_gate()->release();
    current_gate() = nullptr;
    MtpRig::TearDown();
  }
  void gate_downloads(Camera* c) {
    current_gate() = &gate;
    c->mtp.download_object = gated_download;
  }
  // Two cameras on one controller, its slot run by `threads` threads, the
  // first one's downloads held at the gate.
  bool two_cameras_on_threads(uint32_t threads, Camera** a, Camera** b) {
    *a = connect_camera();
    *b = connect_camera();
    if (!*a || !*b) return false;
    manager.slots.data[0]->max_threads = threads;
    gate_downloads(*a);
    return true;
  }
  DownloadGate gate;
};

enum fault_side_t { NO_FAULT, CAMERA_FAULT, DRIVER_FAULT };

struct InlineCase {
  const char* name;
  int32_t storage;  // index of the storage choice
  bool save_ok;
  fault_side_t side;  // the camera's answer to GetObject, or the driver's data commands
  int fault;
  int64_t value;
  bool success;
  bool card_copy_kept;
  const char* line;
};

TEST_F(MtpManager, OneCameraDownloadsAtOnceAndTheCardCopyGoesOnlyAfterASave) {
  const InlineCase cases[] = {
      {"Both keeps the card copy", 2, true, NO_FAULT, 0, 0, true, true, "Camera download performance:"},
      {"Disk deletes it once saved", 1, true, NO_FAULT, 0, 0, true, false, "Photo removed from camera: A.JPG"},
      {"Disk keeps it when the save failed", 1, false, NO_FAULT, 0, 0, true, true, "Camera download performance:"},
      {"GetObject refused", 1, true, CAMERA_FAULT, WPD_SIM_RESPOND, 0x2002, false, true, "Failed to download: A.JPG"},
      {"GetObject cut short, answered OK", 1, true, DRIVER_FAULT, WPD_SIM_DATA_CUT, 10, false, true,
       "Failed to download: A.JPG"},
      {"camera unplugged in the data phase", 1, true, CAMERA_FAULT, WPD_SIM_UNPLUG_IN_DATA, 65536, false, true,
       "Failed to download: A.JPG"},
  };
  Camera* cam = connect_camera();
  ASSERT_NE(nullptr, cam);
  for (const InlineCase& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    cam->deliveries.clear();
    cam->save_ok = c.save_ok;
    vekt::mtpslot_t* storage = &cam->mtp.slots[vekt::MTP_SLOT_STORAGE];
    ASSERT_TRUE(storage->set(&cam->mtp, storage, c.storage));
    std::string sha1;
    uint32_t handle = add_file(cam, "A.JPG", 300000, &sha1);
    int files = wpd_sim_camera_files(cam->number);
    vekt::mtpobjectinfo_t info;
    vekt::mtpobjectinfo_init(&info);
    ASSERT_TRUE(object_of(cam, handle, &info));
    if (c.side == CAMERA_FAULT) wpd_sim_fault(cam->number, 0x1009, (wpd_sim_fault_t)c.fault, c.value, 1);
    if (c.side == DRIVER_FAULT) wpd_sim_command_fault(15, (wpd_sim_command_fault_t)c.fault, c.value, 1);
    EXPECT_TRUE(vekt::mtp_device_download(&cam->mtp, &info, 0, photo_tag()));
    vekt::mtpobjectinfo_free(&info);
    // Delivered before the call returned, on this thread.
    std::vector<delivery_t> got = cam->delivered();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(c.success, got[0].success);
    EXPECT_EQ(std::this_thread::get_id(), got[0].thread);
    if (c.success) {
      EXPECT_EQ(sha1, got[0].sha1);
    }
    EXPECT_EQ(0, cam->mtp.pending_downloads);
    EXPECT_EQ(c.card_copy_kept ? files : files - 1, wpd_sim_camera_files(cam->number));
    EXPECT_TRUE(log.contains(c.line)) << log.get();
    wpd_sim_command_faults_clear();
  }
  EXPECT_EQ(1u, operations(0x100B));
}

TEST_F(MtpManager, CamerasDownloadOnTheThreadsOfTheirControllerAndDeliverOnTheCameraThread) {
  wpd_sim_camera_desc_t second_bus;
  second_bus.bus = 2;
  Camera* a = connect_camera();
  Camera* b = connect_camera();
  Camera* c = connect_camera(&second_bus);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(0, a->mtp.usb_slot);
  EXPECT_EQ(0, b->mtp.usb_slot);
  EXPECT_EQ(1, c->mtp.usb_slot);
  EXPECT_TRUE(log.contains("USB controller detected for camera SIM000003: slot 1"));
  EXPECT_TRUE(log.contains("USB download threads added for: slot 1"));
  ASSERT_EQ(2u, manager.slots.count);

  std::vector<std::string> sums_a(3), sums_c(5);
  std::vector<uint32_t> handles_a, handles_c;
  for (int i = 0; i < 3; ++i) handles_a.push_back(add_file(a, "A" + std::to_string(i) + ".JPG", 200000, &sums_a[i], (uint8_t)i));
  for (int i = 0; i < 5; ++i) handles_c.push_back(add_file(c, "C" + std::to_string(i) + ".JPG", 200000, &sums_c[i], (uint8_t)(i + 9)));
  uint32_t handle_b = add_file(b, "B.JPG", 100000);
  for (uint32_t h : handles_a) ASSERT_TRUE(download(a, h));
  // Three jobs queued at once on one slot: three threads.
  EXPECT_EQ(3u, manager.slots.data[0]->thread_count);
  for (uint32_t h : handles_c) ASSERT_TRUE(download(c, h));
  EXPECT_EQ(4u, manager.slots.data[1]->thread_count);
  ASSERT_TRUE(download(b, handle_b));
  EXPECT_EQ(4u, manager.slots.data[0]->thread_count);

  // Nothing is delivered outside the poll; a busy camera's update waits.
  EXPECT_EQ(0u, a->delivered_count());
  EXPECT_EQ(3, a->mtp.pending_downloads);
  vekt::mtp_device_handle_event(&a->mtp, 0x4004, nullptr, 0);
  EXPECT_EQ(0u, vekt::mtp_device_update(&a->mtp));

  ASSERT_TRUE(drain());
  EXPECT_TRUE(vekt::mtp_device_update(&a->mtp) & vekt::MTP_CHANGE_CARDS);
  std::vector<std::string> got_a, got_c;
  for (const delivery_t& d : a->delivered()) {
    EXPECT_TRUE(d.success);
    EXPECT_EQ(std::this_thread::get_id(), d.thread);
    got_a.push_back(d.sha1);
  }
  for (const delivery_t& d : c->delivered()) {
    EXPECT_TRUE(d.success);
    EXPECT_EQ(std::this_thread::get_id(), d.thread);
    got_c.push_back(d.sha1);
  }
  std::sort(got_a.begin(), got_a.end());
  std::sort(got_c.begin(), got_c.end());
  std::sort(sums_a.begin(), sums_a.end());
  std::sort(sums_c.begin(), sums_c.end());
  EXPECT_EQ(sums_a, got_a);
  EXPECT_EQ(sums_c, got_c);
  EXPECT_EQ(1u, b->delivered_count());
  // Jobs are freed by a poll once their threads have let go of them.
  vekt_test::wait_for([&] { return manager.slots.data[0]->jobs.count + manager.slots.data[1]->jobs.count == 0; },
                      [&] { vekt::mtp_manager_poll(&manager); });
  EXPECT_EQ(0u, manager.slots.data[0]->jobs.count + manager.slots.data[1]->jobs.count);
}

// The second delivery of a poll waits for a download that can only run on
// a thread the first delivery let go.
struct HeldDelivery {
  DownloadGate* gate = nullptr;
  int delivered = 0;
  bool next_ran = false;
};
HeldDelivery*& held_delivery() {
  static HeldDelivery* held = nullptr;
  return held;
}
bool deliver_and_hold(vekt::mtpdownload_t* job, void* user) {
  bool saved = record_download(job, user);
  HeldDelivery* h = held_delivery();
  if (++h->delivered == 2) h->next_ran = h->gate->wait_for_done(3);
  return saved;
}

TEST_F(MtpManager, AThreadTakesItsNextJobOnceItsOwnIsDeliveredWhileThePollStillSavesTheRest) {
  Camera *a, *b;
  ASSERT_TRUE(two_cameras_on_threads(2, &a, &b));
  b->mtp.download_object = gated_download;
  HeldDelivery held;
  held.gate = &gate;
  held_delivery() = &held;
  a->mtp.photo_downloaded = deliver_and_hold;
  b->mtp.photo_downloaded = deliver_and_hold;
  std::string sum_next;
  ASSERT_TRUE(download(a, add_file(a, "A1.JPG", 300000)));
  ASSERT_TRUE(download(b, add_file(b, "B1.JPG", 300000)));
  ASSERT_TRUE(download(a, add_file(a, "A2.JPG", 300000, &sum_next, 5)));  // queued: both threads are busy
  ASSERT_TRUE(gate.wait_for_waiting(2));
  gate.release();
  ASSERT_TRUE(gate.wait_for_done(2));
  // Both first jobs done, so one poll delivers them both.
  vekt_test::wait_for([&] {
    vekt::mtp_hold_t<vekt::mtpmanager_t> hold(&manager);
    int done = 0;
    for (uint64_t i = 0; i < manager.slots.data[0]->jobs.count; ++i)
      done += manager.slots.data[0]->jobs.data[i]->state == vekt::MTP_DOWNLOAD_DONE;
    return done == 2;
  });
  vekt::mtp_manager_poll(&manager);
  EXPECT_TRUE(held.next_ran);
  ASSERT_TRUE(drain());
  std::vector<delivery_t> got = a->delivered();
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ("A2.JPG", got[1].file);
  EXPECT_TRUE(got[1].success);
  EXPECT_EQ(sum_next, got[1].sha1);
  EXPECT_EQ(1u, b->delivered_count());
  held_delivery() = nullptr;
}

TEST_F(MtpManager, DisconnectFailsTheQueuedJobsAndReturnsOnceTheRunningOneIsDelivered) {
  Camera *a, *b;
  ASSERT_TRUE(two_cameras_on_threads(1, &a, &b));
  std::vector<uint32_t> handles;
  for (int i = 0; i < 3; ++i) handles.push_back(add_file(a, "F" + std::to_string(i) + ".JPG", 50000));
  for (uint32_t h : handles) ASSERT_TRUE(download(a, h));
  ASSERT_TRUE(gate.wait_for_waiting(1));
  // Opens the gate once the two queued jobs have been failed.
  std::thread opener([&] {
    while (a->delivered_count() < 2) vekt::time_pause_ms(1);
    gate.release();
  });
  vekt::mtp_device_disconnect(&a->mtp);
  opener.join();
  std::vector<delivery_t> got = a->delivered();
  ASSERT_EQ(3u, got.size());
  EXPECT_FALSE(got[0].success);
  EXPECT_FALSE(got[1].success);
  EXPECT_TRUE(got[2].success);
  EXPECT_EQ("F0.JPG", got[2].file);
  EXPECT_EQ(0, a->mtp.pending_downloads);
  EXPECT_EQ(0, a->mtp.registered);
  for (const delivery_t& d : got) EXPECT_EQ(std::this_thread::get_id(), d.thread);
}

TEST_F(MtpManager, AWaitThatTimesOutGivesTheJobUpAndTheCameraIsKeptUntilItsThreadLetsGo) {
  Camera* a = connect_camera();
  Camera* b = connect_camera();
  ASSERT_TRUE(a && b);
  manager.wait_timeout_ms = 300;
  gate_downloads(a);
  ASSERT_TRUE(download(a, add_file(a, "SLOW.JPG", 50000)));
  ASSERT_TRUE(gate.wait_for_waiting(1));
  vekt::mtp_device_disconnect(&a->mtp);
  EXPECT_TRUE(log.contains("Downloads of camera SIM000001 did not end in 300 ms: 1 given up")) << log.get();
  EXPECT_EQ(1, a->mtp.pending_downloads);
  // Its thread still reads from it: nothing of the camera may go.
  EXPECT_FALSE(vekt::mtp_device_destroy(&a->mtp));
  EXPECT_TRUE(log.contains("Camera SIM000001 is still in use by a download thread"));
  gate.release();
  ASSERT_TRUE(drain());
  std::vector<delivery_t> got = a->delivered();
  ASSERT_EQ(1u, got.size());
  EXPECT_FALSE(got[0].success);  // given up, though its bytes came
  EXPECT_EQ(0u, operations(0x100B));
}

TEST_F(MtpManager, AnUnplugMidDownloadFailsThatJobAndLeavesTheOtherCameraDownloading) {
  Camera* a = connect_camera();
  Camera* b = connect_camera();
  ASSERT_TRUE(a && b);
  for (Camera* c : {a, b}) {
    vekt::mtpslot_t* storage = &c->mtp.slots[vekt::MTP_SLOT_STORAGE];
    ASSERT_TRUE(storage->set(&c->mtp, storage, 1));  // "Disk": the copy goes after a save
  }
  std::string sum_b;
  uint32_t handle_a = add_file(a, "A.JPG", 1 << 20);
  uint32_t handle_b = add_file(b, "B.JPG", 1 << 20, &sum_b);
  wpd_sim_fault(a->number, 0x1009, WPD_SIM_UNPLUG_IN_DATA, 65536, 1);
  ASSERT_TRUE(download(a, handle_a));
  ASSERT_TRUE(download(b, handle_b));
  ASSERT_TRUE(drain());
  ASSERT_EQ(1u, a->delivered_count());
  EXPECT_FALSE(a->delivered()[0].success);
  ASSERT_EQ(1u, b->delivered_count());
  EXPECT_TRUE(b->delivered()[0].success);
  EXPECT_EQ(sum_b, b->delivered()[0].sha1);
  EXPECT_EQ(0, wpd_sim_camera_files(b->number));
  EXPECT_EQ(0u, operations(0x100B, a->number));
  EXPECT_TRUE(vekt::mtp_device_check_link(&a->mtp));
  EXPECT_FALSE(vekt::mtp_device_check_link(&b->mtp));
}

TEST_F(MtpManager, ArrivalAndRemovalNoticesReachThePoll) {
  ASSERT_EQ(0u, vekt::mtp_manager_poll(&manager));
  int n = wpd_sim_camera_add(nullptr);
  ASSERT_GT(n, 0);
  while (platform::pump_one()) {
  }
  EXPECT_EQ((uint32_t)vekt::MTP_DEVICE_ARRIVED, vekt::mtp_manager_poll(&manager));
  EXPECT_EQ(0u, vekt::mtp_manager_poll(&manager));
  ASSERT_TRUE(wpd_sim_camera_unplug(n));
  while (platform::pump_one()) {
  }
  EXPECT_EQ((uint32_t)vekt::MTP_DEVICE_REMOVED, vekt::mtp_manager_poll(&manager));
}

TEST_F(MtpManager, DestroyLeavesAThreadThatDoesNotEndRunningWithWhatItUses) {
  Camera* a = connect_camera();
  Camera* b = connect_camera();
  ASSERT_TRUE(a && b);
  gate_downloads(a);
  ASSERT_TRUE(download(a, add_file(a, "STUCK.JPG", 50000)));
  ASSERT_TRUE(gate.wait_for_waiting(1));
  manager.thread_stop_ms = 200;
  vekt::mtp_manager_destroy(&manager);
  EXPECT_TRUE(log.contains("Forcing thread termination: USBXFER"));
  // The thread reads on with its own buffer and job, then ends by itself.
  gate.release();
  ASSERT_TRUE(gate.wait_for_done(1));
  EXPECT_EQ(0u, a->delivered_count());
  // The camera's download never came back: it is let go of by hand.
  a->mtp.pending_downloads = 0;
}

// Several cameras on two controllers download at once while the camera
// thread keeps sending them commands.
TEST_F(MtpManager, StressSeveralCamerasDownloadAtOnce) {
  constexpr int kCameras = 6, kFiles = 4;
  std::vector<Camera*> cams;
  std::vector<std::vector<std::string>> sums(kCameras);
  for (int i = 0; i < kCameras; ++i) {
    wpd_sim_camera_desc_t desc;
    desc.bus = 1 + (uint32_t)(i % 2);
    Camera* c = connect_camera(&desc);
    ASSERT_NE(nullptr, c);
    cams.push_back(c);
  }
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kCameras; ++i) {
      for (int f = 0; f < kFiles; ++f) {
        std::string sum;
        uint32_t h = add_file(cams[i], "R" + std::to_string(round) + "_" + std::to_string(f) + ".JPG", 150000 + 997 * f, &sum,
                              (uint8_t)(i * 16 + f + round));
        ASSERT_TRUE(download(cams[i], h));
        sums[i].push_back(sum);
      }
    }
    auto until = std::chrono::steady_clock::now() + vekt_test::kWaitCeiling;
    bool busy = true;
    while (busy && std::chrono::steady_clock::now() < until) {
      vekt::mtp_manager_poll(&manager);
      busy = false;
      for (Camera* c : cams) {
        busy = busy || c->mtp.pending_downloads > 0;
        // Commands of the camera thread meet the downloads on the transport lock.
        EXPECT_NE(nullptr, vekt::mtp_device_get_property(&c->mtp, 0x5007, true));
      }
    }
    ASSERT_FALSE(busy);
  }
  for (int i = 0; i < kCameras; ++i) {
    SCOPED_TRACE(i);
    std::vector<std::string> got;
    for (const delivery_t& d : cams[i]->delivered()) {
      EXPECT_TRUE(d.success);
      EXPECT_EQ(std::this_thread::get_id(), d.thread);
      got.push_back(d.sha1);
    }
    std::sort(got.begin(), got.end());
    std::sort(sums[i].begin(), sums[i].end());
    EXPECT_EQ(sums[i], got);
    EXPECT_FALSE(vekt::mtp_device_check_link(&cams[i]->mtp));
  }
  for (Camera* c : cams) vekt::mtp_device_disconnect(&c->mtp);
  EXPECT_EQ(0, manager.camera_count);
}

}  // namespace

namespace {

// A camera whose data phase says (and holds) fewer bytes than its
// ObjectInfo: the transfer itself ends well, yet the file is not whole.
TEST_F(MtpManager, ADataPhaseShorterThanTheObjectInfoFailsAndKeepsTheCardCopy) {
  Camera* cam = connect_camera();
  ASSERT_NE(nullptr, cam);
  vekt::mtpslot_t* storage = &cam->mtp.slots[vekt::MTP_SLOT_STORAGE];
  ASSERT_TRUE(storage->set(&cam->mtp, storage, 1));  // Disk: the card copy goes once saved
  uint32_t handle = add_file(cam, "A.JPG", 300000);
  wpd_sim_fault(cam->number, 0x1009, WPD_SIM_DATA_SHORT, 1000, 1);
  ASSERT_TRUE(download(cam, handle));
  std::vector<delivery_t> got = cam->delivered();
  ASSERT_EQ(1u, got.size());
  EXPECT_FALSE(got[0].success);
  EXPECT_EQ(1, wpd_sim_camera_files(cam->number));
  EXPECT_TRUE(log.contains("Download of A.JPG brought 1000 bytes, its ObjectInfo gives 300000")) << log.get();
  EXPECT_EQ(0u, operations(0x100B));
}

}  // namespace
