#pragma once
// What a display draws over its scene: the colour histograms of the photo
// and the liveview on screen at the top right, and the application's latest
// status message at the bottom right, shown for 7000 ms and fading out
// over its last 2000 ms. A photo loaded without its histogram (the
// histogram was not shown then) has it counted on the "LOAD" thread when
// the overlay first needs it, and shows it once it is there; until then no
// photo histogram is drawn. GUI thread only.

#include <QObject>

#include <cstdint>
#include <vector>

#include "tethra/display/displayoptions.h"
#include "vekt/core/string.h"
#include "vekt/graphics/font.h"
#include "vekt/graphics/histogramview.h"
#include "vekt/image/imageserver.h"

namespace vekt {

class GraphicsDevice;

namespace tethra {

class Logic;

// Reads the screen's resolution once on the GUI thread, for the fonts the
// "LOAD" thread makes; before the first font request of a display.
void display_read_screen_resolution();

class DisplayOverlay : public QObject {
  Q_OBJECT

 public:
  static constexpr int32_t STATUS_MS = 7000;
  static constexpr int32_t STATUS_FADE_MS = 2000;

  // `logic` (may be none) sends the status messages.
  DisplayOverlay(display_options_t* options, Logic* logic);
  ~DisplayOverlay() override;

  // On the device's current target (origin bottom left, y up).
  void render(GraphicsDevice& device);
  void renderHistograms(GraphicsDevice& device);
  void renderStatus(GraphicsDevice& device);
  // Milliseconds left of the status text; 0 when its time has passed.
  float statusRemaining() const;
  strview_t statusText() const { return m_status; }
  const font_t* font() const { return m_font; }
  // What the status box's fill and text alpha are multiplied by now: 1
  // until the last 2000 ms, then falling to 0; 0 with no text or after
  // its time.
  float statusAlpha() const;
  // Hands the font back to the server, and one still on its way as it
  // arrives, and hears of no more histograms; the clients whose replies
  // that awaits go into `out` (may be none).
  void handBack(std::vector<msgclient_t*>* out);
  // How many photo histograms it asked for have been counted: each is a
  // frame to draw.
  uint32_t histogramsArrived() const { return m_histogramsArrived; }
  // The view the photo histogram is drawn from.
  const histogram_view_t& photoHistogram() const { return m_histogram; }

 public slots:
  virtual void handleStatus(const char* str);

 private:
  static void fontArrived(void* receiver, int32_t ref, font_t* font);
  static void histogramCounted(void* receiver, int32_t ref, image_t* image);
  // Asks the image server to count the photo's histogram, once per photo.
  void askHistogram(image_t* image);

  display_options_t* m_options;
  font_t* m_font = nullptr;
  uint64_t m_statusStart = 0;
  uint64_t m_statusDuration = 0;
  string_t m_status;
  float m_fill[4] = {0.1f, 0.1f, 0.1f, 0.85f};
  float m_text[4] = {1, 1, 1, 1};
  histogram_view_t m_histogram;
  font_client_t m_fontClient;
  bool m_fontClientOpen = false;
  image_client_t m_imageClient;  // asks for the histograms of photos loaded without one
  bool m_imageClientOpen = false;
  int32_t m_histogramAsked = 0;  // histogram id of the photo last asked for
  uint32_t m_histogramsArrived = 0;
};

}  // namespace tethra
}  // namespace vekt
