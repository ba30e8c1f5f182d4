/*
 * Draws histograms and a fading status box over a display, using a font and histogram counts that
 * arrive later through client callbacks. The constructor opens the two clients and requests the
 * font; until fontArrived stores it, histograms are drawn without captions and the status box is
 * not drawn at all. Each render works from the current settings and the clock, so no timer drives
 * the fade. handBack detaches the callbacks from the overlay, and the destructor runs it before
 * releasing the clients.
 */
#include "tethra/display/displayoverlay.h"

#include <QGuiApplication>
#include <QScreen>

#include "common/src/application.h"
#include "tethra/logic/appoptions.h"
#include "tethra/logic/options.h"
#include "tethra/logic/logic.h"
#include "vekt/core/time.h"
#include "vekt/graphics/graphicsdevice.h"
#include "vekt/graphics/shape.h"
#include "vekt/image/image.h"
#include "vekt/weft/weftliveview.h"

namespace vekt {
namespace tethra {

namespace {

const char* const kFontName = "DejaVuSans.ttf";
constexpr int32_t kFontSize = 10;
constexpr float kMargin = 10.0f;
// Eight lines of the 14-pixel debug font and a margin: the frame
// statistics stand below the status box.
constexpr float kProfileClearance = 122.0f;

bool draw_profile() {
  const options_t* o = app_options();
  return o && o->drawProfile;
}

}  // namespace

// Only the first call reads the screen. Adding 0.5 before the cast rounds to the nearest whole
// value: 95.6 becomes 96 instead of 95.
void display_read_screen_resolution() {
  static bool read = false;
  if (read) return;
  read = true;
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  font_set_screen_resolution((int32_t)(screen->logicalDotsPerInchX() + 0.5),
                             (int32_t)(screen->logicalDotsPerInchY() + 0.5));
}

DisplayOverlay::DisplayOverlay(display_options_t* options, Logic* logic) : QObject(nullptr), m_options(options) {
  string_init(&m_status);
  // The resolution has to be set before font_client_load below, because the font is made for it.
  display_read_screen_resolution();
  m_fontClientOpen = font_client_init(&m_fontClient, this, fontArrived, nullptr);
  if (m_fontClientOpen) font_client_load(&m_fontClient, strview_make(kFontName), kFontSize);
  m_imageClientOpen = image_client_init(&m_imageClient, this, nullptr, nullptr, histogramCounted);
  histogram_library_initialise();
  histogram_init(&m_histogram);
  if (logic) connect(logic, &Logic::statusMessage, this, &DisplayOverlay::handleStatus);
}

DisplayOverlay::~DisplayOverlay() {
  // Teardown runs against the constructor's order: the view goes before the histogram library, and
  // the font is given back while its client is still open.
  histogram_release(&m_histogram);
  histogram_library_release();
  handBack(nullptr);
  if (m_fontClientOpen) service_client_release(&m_fontClient);
  if (m_imageClientOpen) service_client_release(&m_imageClient);
  string_free(&m_status);
}

// The pointers put into `out` refer to members, so they are valid only while this overlay lives. A
// second call finds m_font null and does not unload the font twice.
void DisplayOverlay::handBack(std::vector<msgclient_t*>* out) {
  if (m_imageClientOpen) {
    m_imageClient.counted = nullptr;
    if (out) out->push_back(&m_imageClient);
  }
  if (!m_fontClientOpen) return;
  // Receiver and callback change together: a font still on its way now goes to
  // font_client_give_back with the client as receiver, and no longer reaches fontArrived.
  m_fontClient.receiver = &m_fontClient;
  m_fontClient.loaded = font_client_give_back;
  if (m_font) font_client_unload(&m_fontClient, m_font);
  m_font = nullptr;
  if (out) out->push_back(&m_fontClient);
}

// Only the count goes up here; the next renderHistograms finds the photo counted and draws it.
void DisplayOverlay::histogramCounted(void* receiver, int32_t, image_t*) {
  ++static_cast<DisplayOverlay*>(receiver)->m_histogramsArrived;
}

void DisplayOverlay::askHistogram(image_t* image) {
  // The id was set when the image was made and never changes: read at any time.
  const int32_t id = image->histogram.id;
  if (!m_imageClientOpen || id == m_histogramAsked) return;
  // renderHistograms calls this on every frame while the photo is uncounted, and the stored id
  // stops repeated requests. A negative result is not stored, so the next frame tries again.
  if (image_client_count_histogram(&m_imageClient, image) >= 0) m_histogramAsked = id;
}

void DisplayOverlay::fontArrived(void* receiver, int32_t, font_t* font) {
  auto* overlay = static_cast<DisplayOverlay*>(receiver);
  if (!font) return;
  // The font held so far is unloaded before it is replaced, so one font at most is held. A null
  // font returns above and leaves the old one in use.
  if (overlay->m_font) font_client_unload(&overlay->m_fontClient, overlay->m_font);
  overlay->m_font = font;
}

// A new message replaces the old one and restarts its time. A null pointer clears the text, and
// statusAlpha then gives 0 although the time is running.
void DisplayOverlay::handleStatus(const char* str) {
  string_assign(&m_status, str ? strview_make(str) : strview_empty);
  m_statusStart = time_counter();
  m_statusDuration = ticks_from_time(STATUS_MS, TIMEUNIT_MILLISECONDS);
}

float DisplayOverlay::statusRemaining() const {
  if (!m_statusStart) return 0.0f;
  const uint64_t passed = time_counter() - m_statusStart;
  // Checked before the subtraction below, which is unsigned and would wrap to a huge value once
  // the time has passed.
  if (passed >= m_statusDuration) return 0.0f;
  return ticks_to_time_float(m_statusDuration - passed, TIMEUNIT_MILLISECONDS);
}

float DisplayOverlay::statusAlpha() const {
  if (m_status.length == 0 || !m_statusStart || time_counter() - m_statusStart > m_statusDuration) return 0.0f;
  const float r = statusRemaining();
  // With 2000 ms or more left the result is 1; 6000 ms after the message 1000 ms are left, giving
  // 1000 / 2000 = 0.5.
  return r < (float)STATUS_FADE_MS ? r / (float)STATUS_FADE_MS : 1.0f;
}

void DisplayOverlay::render(GraphicsDevice& device) {
  renderHistograms(device);
  renderStatus(device);
}

void DisplayOverlay::renderHistograms(GraphicsDevice& device) {
  if (!display_histogram_shown(m_options)) return;
  const float x = (float)device.targetWidth - kMargin;
  float y = (float)device.targetHeight - kMargin;
  shape_t caption;
  shape_init(&caption);
  if (m_font) {
    caption.primitives = SHAPE_TEXT;
    caption.anchor = SHAPE_ANCHOR_RIGHT | SHAPE_ANCHOR_BOTTOM;
    caption.font = m_font;
    caption.text_padding = 4;
  }
  image_t* image = m_options->lastPhotoImage;
  // A photo loaded while no histogram was shown: counted on request, and
  // nothing drawn in its place until it is (never another photo's).
  if (image && !image_histogram_counted(image)) {
    askHistogram(image);
    image = nullptr;
  }
  if (image) {
    m_histogram.panel.anchor = SHAPE_ANCHOR_RIGHT | SHAPE_ANCHOR_BOTTOM;
    histogram_update(&m_histogram, &image->histogram);
    histogram_draw(&device, &m_histogram, x, y);
    if (m_font) {
      caption.text = image->name;
      shape_draw_at(&device, &caption, x, y);
    }
    // The liveview histogram moves on by one place only when a photo histogram was drawn;
    // otherwise it takes the first place.
    y -= (float)HISTOGRAM_VIEW_HEIGHT + kMargin;
  }
  if (m_options->liveviewCamera) {
    if (histogram_view_t* view = weft_liveview_histogram(m_options->liveviewCamera)) {
      view->panel.anchor = SHAPE_ANCHOR_RIGHT | SHAPE_ANCHOR_BOTTOM;
      histogram_draw(&device, view, x, y);
      if (m_font) {
        caption.text = strview_make("Liveview");
        shape_draw_at(&device, &caption, x, y);
      }
    }
  }
}

void DisplayOverlay::renderStatus(GraphicsDevice& device) {
  if (!m_font) return;
  const float alpha = statusAlpha();
  if (alpha <= 0.0f) return;
  shape_t box;
  shape_init(&box);
  box.primitives = SHAPE_FILL | SHAPE_TEXT;
  box.anchor = SHAPE_ANCHOR_RIGHT | SHAPE_ANCHOR_TOP;
  box.font = m_font;
  box.text = m_status;
  box.text_padding = (float)(m_font->line_height / 2);
  // The colours are copied so that the fade scales the box alone and m_fill and m_text keep their
  // full alpha. At a fade of 0.5 the fill is drawn with 0.85 * 0.5 = 0.425.
  for (int i = 0; i < 4; ++i) {
    box.colours[SHAPE_COLOUR_FILL][i] = m_fill[i];
    box.colours[SHAPE_COLOUR_TEXT][i] = m_text[i];
  }
  box.colours[SHAPE_COLOUR_FILL][3] *= alpha;
  box.colours[SHAPE_COLOUR_TEXT][3] *= alpha;
  const float x = (float)device.targetWidth - kMargin;
  // With the frame statistics on, the box moves from 10 to 122 to leave them room.
  const float y = draw_profile() ? kProfileClearance : kMargin;
  shape_draw_at(&device, &box, x, y);
}

}  // namespace tethra
}  // namespace vekt
