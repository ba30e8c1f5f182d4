/*
 * Runs the image server on a real "LOAD" message thread and drives it from the test's thread
 * through an image client. A request returns a ref straight away, and its outcome arrives later
 * through a callback that appends to Replies. settled() pumps messages until the client has
 * nothing pending, so a test sends requests, settles, then matches refs and reads images. The last
 * test also reads a histogram across threads before its reply has been taken.
 */
#include <gtest/gtest.h>

#include <vector>

#include "image_fixture.h"
#include "msg/hub_fixture.h"
#include "support/wait.h"
#include "vekt/core/time.h"
#include "vekt/msg/hub.h"
#include "vekt/msg/msgthread.h"

using namespace vekt;
using namespace image_test;

namespace {

// What the client's callbacks were given, in order.
struct Replies {
  struct Loaded {
    int32_t ref;
    image_t* image;
  };
  struct Unloaded {
    int32_t ref;
    bool result;
  };
  std::vector<Loaded> loaded;
  std::vector<Unloaded> unloaded;
  std::vector<Loaded> counted;
  // r is the &replies that SetUp hands to image_client_init; the callbacks are static, so this
  // pointer is their only way back to the fixture.
  static void on_loaded(void* r, int32_t ref, image_t* image) {
    static_cast<Replies*>(r)->loaded.push_back({ref, image});
  }
  static void on_unloaded(void* r, int32_t ref, bool result) {
    static_cast<Replies*>(r)->unloaded.push_back({ref, result});
  }
  static void on_counted(void* r, int32_t ref, image_t* image) {
    static_cast<Replies*>(r)->counted.push_back({ref, image});
  }
};

// A real "LOAD" message thread with the image server, and an image client
// on the test's thread.
class LoadThread : public ImageTest {
 protected:
  // The order matters: the distributor comes up before the thread, the server is added before the
  // thread starts, and the client connects last, when there is a server to answer it.
  void SetUp() override {
    ImageTest::SetUp();
    ASSERT_TRUE(msgdistributor_init());
    ASSERT_TRUE(msgthread_init(&load, strview_make("LOAD")));
    ASSERT_TRUE(msgthread_add_server(&load, image_server_create()));
    ASSERT_TRUE(msgthread_start(&load));
    ASSERT_TRUE(image_client_init(&client, &replies, Replies::on_loaded, Replies::on_unloaded, Replies::on_counted));
  }
  // Undoes SetUp in reverse: the client goes first, while the distributor is still open, and the
  // thread is stopped before it is destroyed.
  void TearDown() override {
    service_client_release(&client);
    stop();
    msgthread_destroy(&load);
    msgdistributor_close();
    ImageTest::TearDown();
  }
  // May be called twice: a test can stop the thread in its body, and the flag then turns the call
  // in TearDown into a no-op.
  void stop() {
    if (!stopped) msgthread_stop(&load, nullptr, nullptr);
    stopped = true;
  }
  // Returns what pump_until reports, so tests wrap it in ASSERT_TRUE and go no further if replies
  // are still outstanding. Indexing into replies is only meaningful after this.
  bool settled() {
    return hub_test::pump_until([&] { return client.pending == 0; });
  }
  msgthread_t load;
  bool stopped = false;
  image_client_t client;
  Replies replies;
};

}  // namespace

TEST_F(LoadThread, LoadAndUnloadThroughTheServer) {
  EXPECT_TRUE(log.contains("Server opened: Image"));
  EXPECT_TRUE(log.contains("Registered new msg client: " + std::to_string(client.id) + " - Image"));
  for (imagecodec_factory_fn f : k_display_codecs) EXPECT_GE(image_client_register_codec(&client, f), 0);
  ASSERT_TRUE(settled());
  EXPECT_TRUE(log.contains("Registered image codec: tiff"));

  // EXIF value 8 becomes ORIENTATION_ROTATE270 on the image, while the pixels stay as stored: the
  // view is still 300 wide, not 200.
  const std::string p = file("photo.jpg", write_jpeg(300, 200, 90, exif_orientation(8)));
  const int32_t ref = image_client_load(&client, view_of(p));
  // A file that does not exist is still answered: the failure shows as a null image under this
  // ref, not at the call.
  const int32_t missing = image_client_load(&client, view_of(path("none.jpg")));
  ASSERT_GE(ref, 0);
  ASSERT_TRUE(settled());
  ASSERT_EQ(replies.loaded.size(), 2u);
  EXPECT_EQ(replies.loaded[0].ref, ref);
  image_t* image = replies.loaded[0].image;
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->image.view.width, 300);
  EXPECT_EQ(image->orientation, ORIENTATION_ROTATE270);
  EXPECT_EQ(image->thumbnail_count, 1);
  EXPECT_EQ(replies.loaded[1].ref, missing);
  EXPECT_EQ(replies.loaded[1].image, nullptr);

  int not_an_image = 0;
  // The address of a local int plays an image that was never loaded. The request is sent all the
  // same, and the refusal comes back as a false result in its reply.
  const int32_t bogus = image_client_unload(&client, reinterpret_cast<image_t*>(&not_an_image));
  const int32_t good = image_client_unload(&client, image);
  ASSERT_TRUE(settled());
  ASSERT_EQ(replies.unloaded.size(), 2u);
  EXPECT_EQ(replies.unloaded[0].ref, bogus);
  EXPECT_FALSE(replies.unloaded[0].result) << "an address the server does not hold";
  EXPECT_EQ(replies.unloaded[1].ref, good);
  EXPECT_TRUE(replies.unloaded[1].result);
  EXPECT_TRUE(log.contains("Image removed from cache: " + p));

  // Null is turned down at the call itself with -1, unlike the bogus address above, which got a
  // ref and a reply.
  EXPECT_EQ(image_client_unload(&client, nullptr), -1);
  EXPECT_EQ(image_client_register_codec(&client, nullptr), -1);
  for (imagecodec_factory_fn f : k_display_codecs) EXPECT_GE(image_client_unregister_codec(&client, f), 0);
  ASSERT_TRUE(settled());
  EXPECT_TRUE(log.contains("Unregistering image codec: JPEG"));
}

TEST_F(LoadThread, ShutdownLeavesAnImageAClientStillHolds) {
  // Nothing is pumped between this request and the load, so the load counts on the codec
  // registration being handled first.
  ASSERT_GE(image_client_register_codec(&client, imagecodec_png_create), 0);
  const std::string p = file("held.png", write_png(64, 64, {PNG_COLOR_TYPE_RGB_ALPHA, 8, false}));
  image_client_load(&client, view_of(p));
  ASSERT_TRUE(settled());
  ASSERT_EQ(replies.loaded.size(), 1u);
  image_t* image = replies.loaded[0].image;
  ASSERT_NE(image, nullptr);
  // Stops the server while the client still holds the image, which was deliberately not unloaded.
  stop();
  EXPECT_TRUE(log.contains("Image still held by a client at shutdown: " + p));
  EXPECT_TRUE(log.contains("Server closed: Image"));
  // Its pixels are still there for the client that holds it.
  EXPECT_EQ(image->image.view.width, 64);
  EXPECT_EQ(image->image.view.data[0], pattern(0, 0, 0, 8));
  EXPECT_EQ(image_client_unload(&client, image), -1) << "no server to send to";
  // With the server gone, no unload can release the image, so the test that holds it frees it
  // directly.
  image_free(image);
}

// Through the "LOAD" thread: a load asked for without the histogram counts
// none; asked for later, it is counted there, and its bins may be read here
// as soon as the image says they are counted, before the reply is taken;
// a load asked for with it has it counted by its reply.
TEST_F(LoadThread, AHistogramIsCountedByTheLoadOrOnRequestOnTheLoadThread) {
  for (imagecodec_factory_fn f : k_display_codecs) image_client_register_codec(&client, f);
  const std::string plain = file("plain.jpg", write_jpeg(64, 40, 90));
  const std::string shown = file("shown.jpg", write_jpeg(48, 32, 90));
  image_client_load(&client, view_of(plain));
  // The third argument asks for the histogram with the load; the call above leaves it out and gets
  // an image with none counted.
  image_client_load(&client, view_of(shown), true);
  ASSERT_TRUE(settled());
  ASSERT_EQ(replies.loaded.size(), 2u);
  image_t* without = replies.loaded[0].image;
  image_t* with = replies.loaded[1].image;
  ASSERT_NE(without, nullptr);
  ASSERT_NE(with, nullptr);
  EXPECT_FALSE(image_histogram_counted(without));
  // The version tells the two states apart: 1 before any count, 2 after one.
  EXPECT_EQ(without->histogram.version, 1) << "none counted";
  EXPECT_TRUE(image_histogram_counted(with)) << "counted by the load";
  EXPECT_EQ(with->histogram.version, 2);

  const int32_t ref = image_client_count_histogram(&client, without);
  int not_an_image = 0;
  const int32_t bogus = image_client_count_histogram(&client, reinterpret_cast<image_t*>(&not_an_image));
  ASSERT_GE(ref, 0);
  // While the "LOAD" thread counts, this thread asks the image only.
  ASSERT_TRUE(vekt_test::wait_for([&] { return image_histogram_counted(without); }));
  // Each pixel falls in one bin per channel, so a channel's bins add up to the pixel count: 64 *
  // 40 = 2560. A float holds whole numbers of that size exactly, so EXPECT_EQ is fine here.
  float counted = 0;
  for (float bin : without->histogram.channels[0].bins) counted += bin;
  EXPECT_EQ(counted, 64.0f * 40.0f);
  // Only now are the replies taken; the bins above were read on the strength of
  // image_histogram_counted alone.
  ASSERT_TRUE(settled());
  ASSERT_EQ(replies.counted.size(), 2u);
  EXPECT_EQ(replies.counted[0].ref, ref);
  EXPECT_EQ(replies.counted[0].image, without);
  EXPECT_EQ(replies.counted[1].ref, bogus);
  EXPECT_EQ(replies.counted[1].image, nullptr) << "an address the server does not hold";
  ASSERT_TRUE(image_histogram_counted(without));
  // Still 2 after both replies: the image was counted once, and the bogus request did not touch
  // it.
  EXPECT_EQ(without->histogram.version, 2);
  float pixels = 0;
  for (float bin : without->histogram.channels[1].bins) pixels += bin;
  EXPECT_EQ(pixels, 64.0f * 40.0f);
  EXPECT_EQ(image_client_count_histogram(&client, nullptr), -1);

  image_client_unload(&client, without);
  image_client_unload(&client, with);
  ASSERT_TRUE(settled());
  EXPECT_TRUE(log.contains("Image removed from cache: " + plain));
  EXPECT_TRUE(log.contains("Image removed from cache: " + shown));
}
