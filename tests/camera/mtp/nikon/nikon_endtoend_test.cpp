// A simulated Nikon body through the camera processor and its WPD driver:
// found, connected with the Nikon extension, its settings shown, fired with
// the photo saved, liveview frames passed on and switched off again, and
// its card formatted with the storage choice kept.

#include <gtest/gtest.h>

#include <string>

#include "camera/wpd/wpd_camera_fixture.h"
#include "platform/wpd/simptp_nikon.h"

using namespace vekt;
using namespace wpd_camera_test;

namespace {

class NikonEndToEnd : public WpdCameraTest {};

TEST_F(NikonEndToEnd, ANikonBodyShootsShowsLiveviewAndFormats) {
  wpd_sim_camera_desc_t desc;
  desc.manufacturer = "Nikon Corporation";
  desc.model = "D750";
  desc.photo_width = 160;
  desc.photo_height = 120;
  startWpd(1, desc);
  connectAll();
  WPDDevice* w = wpd(0);
  ASSERT_NE(nullptr, w);
  ASSERT_NE(nullptr, w->mtp);
  EXPECT_EQ(2u, w->mtp->extension);
  EXPECT_TRUE(log.contains("Identified camera as: Nikon D750"));
  EXPECT_TRUE(heard.heardStatus("Connected to camera: D750")) << log.get();

  // The storage choice of the options ("Both") is done by downloading, as
  // this body records either to its card or to the computer.
  const CameraSettings* s = w->settings;
  ASSERT_NE(nullptr, s);
  const camerapropertyentry_t& shutter = s->properties[CAMERA_PROPERTY_ShutterSpeed];
  int64_t at = s->settings[CAMERA_PROPERTY_ShutterSpeed].valueIndex;
  ASSERT_LT((uint64_t)at, shutter.valueNames.count);
  EXPECT_STREQ("1/250", shutter.valueNames.data[at].text);
  ASSERT_TRUE(cycleUntil([&] { return std::string(w->mtp->slots[MTP_SLOT_STORAGE].text.text, w->mtp->slots[MTP_SLOT_STORAGE].text.length) == "Both"; }))
      << log.get();

  uint64_t before = surface->photoCount();
  ASSERT_TRUE(to<TakePhotoRequest>(0).send(0.0f));
  ASSERT_TRUE(cycleUntil([&] {
    return surface->photoCount() > before && surface->photoAt((int64_t)before)->isDownloaded;
  })) << log.get();
  const photo_t* p = surface->photoAt((int64_t)before);
  char simulated[41];
  ASSERT_TRUE(wpd_sim_camera_file_sha1(1, p->originalName.text, simulated, sizeof simulated));
  EXPECT_STREQ(p->sha1.text, simulated);
  EXPECT_EQ(sha1_of_file(p->filePath.text), simulated);
  EXPECT_EQ(1, wpd_sim_nikon_card_files(1));  // "Both": the card keeps its copy

  ASSERT_TRUE(to<EnableLiveviewRequest>(0).send(true));
  ASSERT_TRUE(cycleUntil([&] { return camera(0)->numLiveviewFrames >= 3; })) << log.get();
  EXPECT_TRUE(w->mtp->liveview_active);
  EXPECT_EQ(6000, w->mtp->liveview_width);
  ASSERT_TRUE(to<EnableLiveviewRequest>(0).send(false));
  ASSERT_TRUE(cycleUntil([&] { return !w->mtp->liveview_active; })) << log.get();
  uint32_t status = 1;
  ASSERT_TRUE(wpd_sim_camera_property(1, 0xD1A2, &status));
  EXPECT_EQ(0u, status);

  FormatRequest format = to<FormatRequest>(0);
  ASSERT_TRUE(format.sendMessage(format.serialise()));
  ASSERT_TRUE(cycleUntil([&] { return wpd_sim_camera_formats(1) == 1 && w->isIdle(); })) << log.get();
  EXPECT_EQ(0, wpd_sim_nikon_card_files(1));
  EXPECT_EQ("Both", std::string(w->mtp->slots[MTP_SLOT_STORAGE].text.text, w->mtp->slots[MTP_SLOT_STORAGE].text.length));
}

TEST_F(NikonEndToEnd, TheStandardCaptureOfABodyWithoutCaptureInMediaLeavesStorageAndFormatToTheCamera) {
  wpd_sim_camera_desc_t desc = nikon_desc("D3x");  // loses InitiateCaptureRecInMedia
  storage = "Card";  // so the capture goes to the card with the standard operation
  startWpd(1, desc);
  connectAll();
  ASSERT_TRUE(cycleUntil([&] { const strview_t t = wpd(0)->mtp->slots[MTP_SLOT_STORAGE].text;
    return std::string(t.text, t.length) == "Card";
  }))
      << log.get();
  ASSERT_TRUE(to<TakePhotoRequest>(0).send(0.0f));
  ASSERT_TRUE(cycleUntil([&] { return operations(0x100E) == 1 && wpd(0)->isIdle(); })) << log.get();
  wpd_sim_op_t op;
  ASSERT_TRUE(mtp_test::sim_last_operation(0x100E, &op));
  ASSERT_EQ(op.param_count, 2u);
  EXPECT_EQ(op.params[0], 0u);
  EXPECT_EQ(op.params[1], 0u);
  EXPECT_EQ(operations(0x90C0), 0u);
}

TEST_F(NikonEndToEnd, LiveviewsStorageSwitchHoldsWhileItRunsAndAMovieGivesBackOnlyItsOwn) {
  wpd_sim_camera_desc_t desc = nikon_desc("D750");
  ASSERT_GT(wpd_sim_camera_add(&desc), 0);
  // Without capture into the media, liveview's shots go to SDRAM.
  ASSERT_TRUE(wpd_sim_nikon_drop_operation(1, 0x9207));
  startProcessor();
  connectAll();
  WPDDevice* w = wpd(0);
  auto storageText = [&] {
    strview_t t = w->mtp->slots[MTP_SLOT_STORAGE].text;
    return std::string(t.text, t.length);
  };
  auto media = [] {
    uint32_t v = 99;
    wpd_sim_camera_property(1, 0xD10B, &v);
    return v;
  };
  ASSERT_TRUE(cycleUntil([&] { return storageText() == "Both"; })) << log.get();
  uint32_t both = media();

  ASSERT_TRUE(to<EnableLiveviewRequest>(0).send(true));
  ASSERT_TRUE(cycleUntil([&] { return w->mtp->liveview_active && media() == 1u && w->isIdle(); })) << log.get();
  cycle(200);  // several movie polls with nothing recording
  EXPECT_EQ(media(), 1u) << "liveview's switch holds while liveview runs";

  // A movie goes to the card and, stopped, gives back liveview's choice.
  ASSERT_TRUE(to<EnableVideoRequest>(0).send(true));
  ASSERT_TRUE(cycleUntil([&] { return w->mtp->video_recording && media() == 0u && w->isIdle(); })) << log.get();
  ASSERT_TRUE(to<EnableVideoRequest>(0).send(false));
  ASSERT_TRUE(cycleUntil([&] { return !w->mtp->video_recording && w->isIdle(); })) << log.get();
  cycle(200);
  EXPECT_EQ(media(), 1u);
  EXPECT_TRUE(w->mtp->liveview_active);

  uint32_t standard = operations(0x100E);
  ASSERT_TRUE(to<TakePhotoRequest>(0).send(0.0f));
  ASSERT_TRUE(cycleUntil([&] { return operations(0x90C0) == 1u && w->isIdle(); })) << log.get();
  EXPECT_EQ(operations(0x100E), standard) << "the shot goes to SDRAM, not to the standard capture";

  ASSERT_TRUE(to<EnableLiveviewRequest>(0).send(false));
  ASSERT_TRUE(cycleUntil([&] { return !w->mtp->liveview_active && media() == both && storageText() == "Both"; }))
      << log.get();
}

}  // namespace
