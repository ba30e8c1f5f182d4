/*
 * Shows the cameras of a model as a grid of cells, or one camera alone, with a background image
 * and an overlay on top. Rows of the sorted proxy create and enable the cells, which are stored by
 * camera list index, while the row decides a cell's place on screen. Photo signals pass through
 * here to the cell of the photo's camera. For each frame, prepareFrame lays out the node tree and
 * hashes what is visible, needsRender compares that hash with the last one drawn, and render
 * draws. Before teardown, handBack must return images and fonts and redirect replies still under
 * way.
 */
#include "tethra/display/display.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "common/src/application.h"
#include "tethra/logic/appoptions.h"
#include "tethra/logic/options.h"
#include "tethra/display/displaymath.h"
#include "tethra/display/displayoverlay.h"
#include "tethra/logic/actions.h"
#include "tethra/logic/logic.h"
#include "tethra/logic/weftmetatypes.h"
#include "tethra/models/weftproxymodel.h"
#include "vekt/core/heap.h"
#include "vekt/core/log.h"
#include "vekt/core/time.h"
#include "vekt/graphics/graphicsdevice.h"
#include "vekt/graphics/parameterscope.h"
#include "vekt/graphics/scenenode.h"
#include "vekt/graphics/texturegrid.h"
#include "vekt/image/image.h"
#include "vekt/image/imagecodec.h"
#include "vekt/msg/hub.h"
#include "vekt/weft/weftliveview.h"
#include "vekt/weft/weftphoto.h"

namespace vekt {
namespace tethra {

namespace {

const char* const kVertexShader =
    "void main()\n"
    "{\n"
    "  gl_Position = gl_ModelViewProjectionMatrix * vec4(gl_Vertex.xyz, 1.0);\n"
    "  gl_TexCoord[0] = gl_MultiTexCoord0;\n"
    "  gl_FrontColor = gl_Color;\n"
    "}\n";

// Clipped channels blink between their colour and its inverse once a second.
#define TETHRA_HIGHLIGHT_STEP                                                                      \
  "  vec4 texel = texture2D(texture0, gl_TexCoord[0].st);\n"                                       \
  "  const float PI = 3.14159265358979323846264;\n"                                                \
  "  if (abs(texel.r - 0.5) >= 0.5 || abs(texel.g - 0.5) >= 0.5 || abs(texel.b - 0.5) >= 0.5) {\n" \
  "    float pulse = (sin(Tethra_Timer * PI * 2.0) + 1.0) * 0.5;\n"                               \
  "    texel.rgb = mix(texel.rgb, vec3(1.0) - texel.rgb, pulse);\n"                                \
  "  }\n"

// A channel counts as clipped at 0 or 1: |1.0 - 0.5| is 0.5, while 254/255 gives about 0.496 and
// is left alone. One clipped channel makes the whole texel blink.
const char* const kHighlightShader =
    "uniform sampler2D texture0;\n"
    "uniform float Tethra_Timer;\n"
    "void main()\n"
    "{\n" TETHRA_HIGHLIGHT_STEP
    "  gl_FragColor = gl_Color * texel;\n"
    "}\n";

// The fourth factor is 1.0, so brightness changes the colour but not the opacity.
const char* const kBrightnessShader =
    "uniform sampler2D texture0;\n"
    "uniform float Tethra_Brightness;\n"
    "void main()\n"
    "{\n"
    "  vec4 texel = texture2D(texture0, gl_TexCoord[0].st);\n"
    "  gl_FragColor = gl_Color * texel * vec4(Tethra_Brightness, Tethra_Brightness, Tethra_Brightness, 1.0);\n"
    "}\n";

// The highlight step runs before the brightness factor, so clipping is judged on the frame's own
// values and not on the brightened ones.
const char* const kHighlightBrightnessShader =
    "uniform sampler2D texture0;\n"
    "uniform float Tethra_Timer;\n"
    "uniform float Tethra_Brightness;\n"
    "void main()\n"
    "{\n" TETHRA_HIGHLIGHT_STEP
    "  gl_FragColor = gl_Color * texel * vec4(Tethra_Brightness, Tethra_Brightness, Tethra_Brightness, 1.0);\n"
    "}\n";

#undef TETHRA_HIGHLIGHT_STEP

// The constructor registers this list with the background client and handBack unregisters the same
// list, so the two stay matched.
const imagecodec_factory_fn kCodecs[] = {imagecodec_jpeg_create, imagecodec_raw_create, imagecodec_png_create,
                                         imagecodec_tiff_create};

const char* const kLabelFont = "DejaVuSans.ttf";
constexpr int32_t kLabelFontSize = 10;

bool draw_diagnostics() {
  const options_t* o = app_options();
  return o && o->drawDiagnostics;
}

// These modes give one camera the whole view: layout uses a base zoom of 1 for them instead of one
// over the number of columns.
bool single_camera_mode(displaymode_t m) {
  return m == DISPLAYMODE_RecentPhoto || m == DISPLAYMODE_ActiveCamera || m == DISPLAYMODE_FixedCamera;
}

// The tolerance grows with the smaller magnitude but never falls below FLT_EPSILON, so values
// under 1, such as zooms of 1/2 and 1/3, are compared with an absolute tolerance.
bool differs(float a, float b) {
  const float scale = std::fmax(1.0f, std::fmin(std::fabs(a), std::fabs(b)));
  return std::fabs(a - b) >= FLT_EPSILON * scale;
}

// Does nothing for a parameter that was not found or is too small for a float. The touch comes
// after the copy and is skipped when nothing was written.
void write_float(ScopeParameter* p, float value) {
  if (!p || !p->data || p->size < sizeof value) return;
  std::memcpy(p->data, &value, sizeof value);
  scopeparameter_touch(p);
}

// Every display alive, for handBackAll; GUI thread only.
std::vector<Display*>& live_displays() {
  static std::vector<Display*> displays;
  return displays;
}

}  // namespace

// The pattern matches text that starts with a character other than a capital A, so empty text does
// not match either. The parent owns the proxy.
WeftProxyModel* display_camera_proxy(QAbstractItemModel* source, QObject* parent) {
  auto* proxy = new WeftProxyModel(parent);
  proxy->setFilterPattern(QStringLiteral("^[^A]"));
  proxy->setSourceModel(source);
  return proxy;
}

// A row whose data holds no camera pointer yields null, which is why callers test the result
// before using it.
weftcamera_t* display_proxy_camera(const WeftProxyModel* proxy, int row) {
  return proxy->index(row, 0).data(Qt::UserRole).value<weftcamera_t*>();
}

// The root node must be ready before the first cells are made, because they hang under it.
Display::Display(const displaycontext_t& context, QObject* parent) : QObject(parent), m_context(context) {
  displaymode_register_metatype();
  m_overlay = new DisplayOverlay(this, context.logic);

  scenenode_init(&root);
  stringid_create(&root.name, strview_make("root"));
  root.kind = DISPLAYNODE_Root;
  // The display itself is the options object that the nodes read, for example for the view size
  // and the mouse position.
  root.options = this;
  root.update = display_root_update;

  // Without room the vector starts empty, and grows when a camera comes.
  detail::vector_init(&m_cameraDisplays, 4, false, VEKT_HEAP_TAG);

  m_proxy = display_camera_proxy(context.cameraModel, this);
  // Rows already in the model send no rowsInserted, so they are enabled by hand. With no rows the
  // last index is -1 and nothing happens.
  enableCameraDisplay(QModelIndex(), 0, m_proxy->rowCount() - 1);
  connect(m_proxy, &QAbstractItemModel::rowsInserted, this, &Display::enableCameraDisplay);
  // Connected to the signal sent before removal, since disableCameraDisplay still has to read the
  // cameras from those rows.
  connect(m_proxy, &QAbstractItemModel::rowsAboutToBeRemoved, this, &Display::disableCameraDisplay);
  connect(m_proxy, &QAbstractItemModel::modelReset, this, &Display::resyncCameraDisplays);

  if (context.logic && !context.photosRouted) {
    connect(context.logic, &Logic::photoTaken, this, &Display::handlePhotoTaken);
    connect(context.logic, &Logic::photoSaved, this, &Display::handleViewPhoto);
  }

  m_programHighlight.create(kVertexShader, kHighlightShader);
  m_programBrightness.create(kVertexShader, kBrightnessShader);
  m_programHighlightBrightness.create(kVertexShader, kHighlightBrightnessShader);

  // Start of the clock for the shader timer and the node updates; counting from here keeps the
  // float seconds small.
  m_created = time_counter();

  // Whether the client opened is kept, because every later load, unload and release on it depends
  // on that.
  m_backgroundClientOpen = image_client_init(&m_backgroundClient, this, backgroundArrived, nullptr);
  if (m_backgroundClientOpen)
    for (imagecodec_factory_fn codec : kCodecs) image_client_register_codec(&m_backgroundClient, codec);

  display_read_screen_resolution();
  m_fontClientOpen = font_client_init(&m_fontClient, this, labelFontArrived, nullptr);
  if (m_fontClientOpen) font_client_load(&m_fontClient, strview_make(kLabelFont), kLabelFontSize);
  live_displays().push_back(this);
}

// Leaves the list of live displays first, so handBackAll can no longer reach it. handBack has to
// run while the cells still exist, since it visits each of them; it does nothing if handBackAll
// already did the work.
Display::~Display() {
  std::vector<Display*>& live = live_displays();
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
  handBack(nullptr);
  // The cells before the root they hang under.
  for (uint64_t i = 0; i < m_cameraDisplays.count; ++i) delete m_cameraDisplays.data[i];
  vector_free(&m_cameraDisplays);
  scenenode_release(&root);
  if (m_scanFrame) {
    m_scanFrame->release();
    delete m_scanFrame;
  }

  m_programHighlight.release();
  m_programBrightness.release();
  m_programHighlightBrightness.release();
  if (m_backgroundClientOpen) service_client_release(&m_backgroundClient);
  if (m_fontClientOpen) service_client_release(&m_fontClient);
  delete m_overlay;
}

// Gives back the images and fonts held here, in the overlay and in the cells. It works once: a
// second call would unregister the codecs again. When `out` is given, it collects the open clients
// so that the caller can wait for their replies.
void Display::handBack(std::vector<msgclient_t*>* out) {
  if (m_handedBack) return;
  m_handedBack = true;
  // Replies still on their way only hand their image or font back: none
  // reaches the display while it is being taken apart.
  if (m_backgroundClientOpen) {
    // The receiver becomes the client itself, because the give-back callback takes the place of
    // one that expected a display.
    m_backgroundClient.receiver = &m_backgroundClient;
    m_backgroundClient.loaded = image_client_give_back;
    if (backgroundImage) image_client_unload(&m_backgroundClient, backgroundImage);
    for (imagecodec_factory_fn codec : kCodecs) image_client_unregister_codec(&m_backgroundClient, codec);
    if (out) out->push_back(&m_backgroundClient);
  }
  backgroundImage = nullptr;
  if (m_fontClientOpen) {
    m_fontClient.receiver = &m_fontClient;
    m_fontClient.loaded = font_client_give_back;
    if (m_labelFont) font_client_unload(&m_fontClient, m_labelFont);
    if (out) out->push_back(&m_fontClient);
  }
  // Both pointers name the same font, so both are cleared once it has been given back.
  m_labelFont = nullptr;
  labelFont = nullptr;
  m_overlay->handBack(out);
  for (uint64_t i = 0; i < m_cameraDisplays.count; ++i) {
    CameraDisplay* d = m_cameraDisplays.data[i];
    if (!d) continue;
    d->handBack();
    if (out && d->clientOpen) out->push_back(&d->client);
  }
}

// Every display is handed back before any waiting, so a single wait covers them all. The collected
// pointers lead into the displays, their overlays and cells, which must stay alive until this
// returns.
void Display::handBackAll() {
  std::vector<msgclient_t*> clients;
  for (Display* d : live_displays()) d->handBack(&clients);
  int32_t replies = 0;
  for (msgclient_t* c : clients) replies += c->pending;
  if (replies == 0) return;
  // One round of message processing may already bring the replies, so they are counted again
  // before the log line and the wait.
  msg_process(nullptr);
  replies = 0;
  for (msgclient_t* c : clients) replies += c->pending;
  if (replies == 0) return;
  log_print(LOG_LEVEL_INFO, LOG_CAT_APP, "Closing %d display views: waiting for %d replies of the image and font servers",
            (int)live_displays().size(), (int)replies);
  if (!msgclients_await(clients.data(), clients.size()))
    log_text(LOG_LEVEL_WARNING, LOG_CAT_APP, "The image and font servers did not answer every view in time");
}

// baseZoom is what layout chose for the mode, for example 1/3 with three columns, so all columns
// fit the view again.
void Display::fitView() {
  pan[0] = pan[1] = pan[2] = 0;
  zoom = baseZoom;
}

// The scale is screen pixels per image pixel. At a zoom of 0.5 and a scale of 0.25 the new zoom is
// 2, which makes one image pixel one screen pixel. With no image the scale is 0 and the zoom
// stays.
void Display::scaleOneToOne() {
  float scale = 0;
  if (imageAtCentre(&scale) && scale > 0) zoom = zoom / scale;
}

// Takes the camera list index, not a proxy row. The result is also null for an index whose camera
// has no cell.
CameraDisplay* Display::cameraDisplay(int64_t index) const {
  if (index < 0 || (uint64_t)index >= m_cameraDisplays.count) return nullptr;
  return m_cameraDisplays.data[index];
}

// A camera that comes back gets its old cell enabled again; only cells made in this call are
// passed on for a first photo. A camera whose cell cannot be made is skipped, and its empty entry
// lets a later call try again.
void Display::enableCameraDisplay(const QModelIndex&, int first, int last) {
  std::vector<CameraDisplay*> made;
  for (int row = first; row <= last; ++row) {
    weftcamera_t* camera = display_proxy_camera(m_proxy, row);
    if (!camera || camera->header.index < 0) continue;
    const uint64_t index = (uint64_t)camera->header.index;
    bool room = true;
    // Fills the gap with null entries: with two entries and index 5, four are pushed.
    while (room && m_cameraDisplays.count <= index)
      room = detail::vector_push(&m_cameraDisplays, (CameraDisplay*)nullptr, VEKT_HEAP_TAG);
    // Without room (the allocator logged it) the camera is not shown.
    if (!room) continue;
    // The reference is taken after the growth above, since a push may move the vector's storage.
    CameraDisplay*& entry = m_cameraDisplays.data[index];
    if (!entry) {
      auto* cell = new (std::nothrow) CameraDisplay();
      if (!cell) continue;
      if (!cell->create(this, camera)) {
        delete cell;
        continue;
      }
      cell->openClient();
      entry = cell;
      made.push_back(cell);
    }
    entry->setEnabled(true);
  }
  showLatestPhotos(made);
}

// The cell is disabled but not deleted, so its entry stays valid and is reused if the camera
// returns.
void Display::disableCameraDisplay(const QModelIndex&, int first, int last) {
  for (int row = first; row <= last; ++row) {
    weftcamera_t* camera = display_proxy_camera(m_proxy, row);
    if (CameraDisplay* d = camera ? cameraDisplay(camera->header.index) : nullptr) d->setEnabled(false);
  }
}

// A reset does not tell which rows went, so every cell is disabled and those with a row are
// enabled again.
void Display::resyncCameraDisplays() {
  for (uint64_t i = 0; i < m_cameraDisplays.count; ++i)
    if (m_cameraDisplays.data[i]) m_cameraDisplays.data[i]->setEnabled(false);
  enableCameraDisplay(QModelIndex(), 0, m_proxy->rowCount() - 1);
}

// Gives each new cell the latest local photo of its camera. With new cells A and B and photos A1,
// B1, A2 in the table, A gets A2, B gets B1, and the loop stops before A1.
void Display::showLatestPhotos(const std::vector<CameraDisplay*>& made) {
  size_t waiting = made.size();
  // Newest first: the table holds the photos in the order they came.
  for (int64_t i = weft_photo_count() - 1; i >= 0 && waiting > 0; --i) {
    weftphoto_t* photo = weft_photo_at(i);
    // The test for a local path also keeps the count right: the cell's viewPhoto ignores a photo
    // without one, yet `waiting` would still go down.
    if (photo->location != WEFT_PHOTO_LocalDisk || !photo->is_image || photo->local_path.full.length == 0 ||
        !photo->camera)
      continue;
    CameraDisplay* cell = cameraDisplay(photo->camera->header.index);
    // A cell served earlier in this loop has its photo set, so older photos of the same camera are
    // passed over.
    if (!cell || cell->photoNode.photo || std::find(made.begin(), made.end(), cell) == made.end()) continue;
    // The most recent photo of all, for the mode that shows it alone.
    if (!viewPhoto) viewPhoto = photo;
    cell->viewPhoto(photo);
    --waiting;
  }
}

// Only starts the cell's wait for the photo; the picture itself is loaded through handleViewPhoto.
void Display::handlePhotoTaken(weftphoto_t* photo) {
  if (!photo || !photo->camera) return;
  if (CameraDisplay* d = cameraDisplay(photo->camera->header.index)) d->photoTaken(photo);
}

void Display::handleViewPhoto(weftphoto_t* photo) {
  if (!photo || !photo->camera) return;
  const int64_t index = photo->camera->header.index;
  if (index < 0 || (uint64_t)index >= m_cameraDisplays.count) return;
  // Set even when the entry holds no cell: in the recent photo mode, layout takes the current
  // camera from this photo.
  viewPhoto = photo;
  if (CameraDisplay* d = m_cameraDisplays.data[index]) d->viewPhoto(photo);
}

void Display::handleSetBackground(strview_t filename) {
  log_print(LOG_LEVEL_INFO, LOG_CAT_APP, "Setting background image: %.*s", (int)filename.length, filename.text);
  // The load is answered in backgroundArrived, and until then the background shown stays.
  if (m_backgroundClientOpen) image_client_load(&m_backgroundClient, filename);
}

void Display::backgroundArrived(void* receiver, int32_t, image_t* image) {
  auto* d = static_cast<Display*>(receiver);
  // A file that could not be loaded keeps the background that was shown.
  if (!image) {
    log_text(LOG_LEVEL_ERROR, LOG_CAT_APP, "Failed to load background image");
    return;
  }
  // The old image is given back only now that its replacement is here, so a slow load leaves no
  // gap.
  if (d->backgroundImage) image_client_unload(&d->m_backgroundClient, d->backgroundImage);
  d->backgroundImage = image;
}

// A failed load keeps the font in use. The two pointers must change together, as the old font is
// unloaded here.
void Display::labelFontArrived(void* receiver, int32_t, font_t* font) {
  auto* d = static_cast<Display*>(receiver);
  if (!font) return;
  if (d->m_labelFont) font_client_unload(&d->m_fontClient, d->m_labelFont);
  d->m_labelFont = font;
  d->labelFont = font;
}

// A program missing either of its texts becomes null, the same value prepareFrame uses for drawing
// without a program.
Program* Display::usable(Program* program) const {
  return program->vertexText.length && program->fragmentText.length ? program : nullptr;
}

// The parameters are looked up once per device and written at every render.
void Display::setShaderParameters(GraphicsDevice& device) {
  // By serial: a device started where a stopped one was has a scope of its own.
  if (m_parameterDevice != device.serial) {
    m_timer = device.scope.get(strview_make("Tethra_Timer"), 4, 4);
    m_brightness = device.scope.get(strview_make("Tethra_Brightness"), 4, 4);
    m_parameterDevice = device.serial;
  }
  write_float(m_timer, ticks_to_time_float(time_counter() - m_created, TIMEUNIT_SECONDS));
  write_float(m_brightness, liveviewBrightness);
}

weftcamera_t* Display::activeCamera() const {
  if (!m_context.actions) return nullptr;
  const weftselection_t* selection = m_context.actions->cameraSelection();
  return static_cast<weftcamera_t*>(selection->record);
}

// Lays out the tree and returns a hash of what the frame would show. Both needsRender and render
// go through here, so anything new that changes the picture has to enter this hash or a still view
// will not be redrawn.
uint64_t Display::prepareFrame(const GraphicsDevice& device, float width, float height) {
  // Cleared first, so that nothing from the last frame lingers where this one sets no value.
  lastPhotoImage = nullptr;
  liveviewCamera = nullptr;
  photoProgram = nullptr;
  liveviewProgram = nullptr;
  viewSize[0] = width;
  viewSize[1] = height;

  // Shader programs are part of OpenGL from version 2.0. With highlights on, liveviews get the
  // combined program even at a brightness of 1, where the factor changes nothing; photos are not
  // brightened in either case.
  if (device.glMajor >= 2) {
    if (showHighlights) {
      photoProgram = usable(&m_programHighlight);
      liveviewProgram = usable(&m_programHighlightBrightness);
    } else if (std::fabs(liveviewBrightness - 1.0f) >= FLT_EPSILON) {
      liveviewProgram = usable(&m_programBrightness);
    }
  }

  layout();

  uint64_t h = scenenode_signature(&root, FNV_SEED);
  // These values are hashed as raw bytes. Arrays of one type have no padding between elements, so
  // equal states give equal hashes.
  const float state[] = {viewSize[0],         viewSize[1],         backgroundColour.r, backgroundColour.g,
                         backgroundColour.b,  backgroundColour.a,  liveviewBrightness, m_overlay->statusAlpha()};
  h = fnv_hash(h, state, sizeof state);
  const bool flags[] = {showOverlay, showHistogram, m_overlay->font() != nullptr};
  h = fnv_hash(h, flags, sizeof flags);
  const uint32_t histograms = m_overlay->histogramsArrived();
  h = fnv_hash(h, &histograms, sizeof histograms);
  const strview_t status = m_overlay->statusText();
  if (status.length) h = fnv_hash(h, status.text, status.length);
  return h;
}

// Asking also runs the layout, so pan, zoom and pending photo loads move on even when nothing is
// drawn afterwards.
bool Display::needsRender(const GraphicsDevice& device) {
  const uint64_t signature = prepareFrame(device, (float)device.windowWidth, (float)device.windowHeight);
  // The highlights blink and the diagnostics follow the mouse: both change
  // every frame they are on.
  const bool moving = photoProgram == &m_programHighlight || liveviewProgram == &m_programHighlightBrightness ||
                      draw_diagnostics();
  // Until the first render there is no signature to compare with, so the answer is yes.
  return !m_drawn || moving || signature != m_drawnSignature;
}

void Display::render(GraphicsDevice& device) {
  if (device.glMajor >= 2) setShaderParameters(device);
  // The signature is taken from the layout about to be drawn, so the next needsRender compares
  // with what is really on screen.
  m_drawnSignature = prepareFrame(device, (float)device.targetWidth, (float)device.targetHeight);
  m_drawn = true;

  ClearRecord clear;
  clear.mask = gl::COLOR_BUFFER_BIT | gl::DEPTH_BUFFER_BIT;
  clear.red = backgroundColour.r;
  clear.green = backgroundColour.g;
  clear.blue = backgroundColour.b;
  clear.alpha = backgroundColour.a;
  clear.depth = 1.0f;
  clear.stencil = 0;
  device.clear(clear);

  scenenode_render(&root, &device);

  // Drawn after the scene and before the overlay, so the bounds lie over the cells and under the
  // overlay.
  if (draw_diagnostics()) {
    displaypick_t pick;
    pick.device = &device;
    scenenode_walk(&root, display_draw_node_bounds, &pick);
  }
  if (showOverlay) m_overlay->render(device);
}

// Sorts the cameras, picks the current one, adjusts zoom and pan, and then updates the node tree.
// The tree update comes last because the nodes depend on the values set before it.
void Display::layout() {
  if (displayMode == DISPLAYMODE_Disabled) {
    root.enabled = false;
  } else {
    root.enabled = true;
    // Sorting comes before any row is read, since the row numbers below become the cells' places.
    m_proxy->sort(1, Qt::AscendingOrder);
    cellScale = display_cell_scale(cellPadding);
    const int rowCount = m_proxy->rowCount();
    display_grid_size(rowCount, &columns, &rows);

    // In the other modes, or with no photo yet, the current camera stays as it was.
    if (displayMode == DISPLAYMODE_RecentPhoto && viewPhoto) currentCamera = viewPhoto->camera;
    if (displayMode == DISPLAYMODE_ActiveCamera) currentCamera = activeCamera();

    const bool multiple = !single_camera_mode(displayMode);
    const float s = multiple ? 1.0f / (float)columns : 1.0f;
    showPhotos = displayMode != DISPLAYMODE_MultipleLiveview;

    bool found = false;
    for (int i = 0; i < rowCount; ++i) {
      weftcamera_t* camera = display_proxy_camera(m_proxy, i);
      CameraDisplay* d = camera ? cameraDisplay(camera->header.index) : nullptr;
      if (!d) continue;
      d->cameraNode.rowPosition = i;
      if (camera == currentCamera) {
        currentRow = i;
        found = true;
      }
      if (showPhotos) d->requestPending();
    }
    // A current camera that is not shown leaves no stale row to centre on.
    if (!found) currentRow = 0;

    // A new mode starts centred at its base zoom. Disabled is remembered as a mode too, so leaving
    // it also resets the view.
    if (displayMode != m_lastMode) {
      pan[0] = pan[1] = pan[2] = 0;
      baseZoom = zoom = s;
      maxZoom = zoomLimit;
      minZoom = s / zoomOutFactor;
    } else {
      // Another camera recentres the view but keeps the zoom, so images can be compared at the
      // same magnification.
      if (currentCamera != m_lastCamera) pan[0] = pan[1] = pan[2] = 0;
      if (differs(baseZoom, s)) {
        // Keeps the zoom relative to the base. Going from two columns to three at a zoom of 1.0
        // gives 1.0 / 0.5 * 0.333, about 0.667: still twice the base.
        zoom = zoom / baseZoom * s;
        baseZoom = s;
        maxZoom = zoomLimit;
        minZoom = s / zoomOutFactor;
      }
    }
  }
  m_lastMode = displayMode;
  m_lastCamera = currentCamera;
  float identity[16];
  matrix_identity(identity);
  scenenode_update(&root, identity, ticks_to_time_float(time_counter() - m_created, TIMEUNIT_SECONDS));
}

// Looks first for pixels under the view's centre, then falls back to the current camera's loaded
// photo. The scale stays 0 whenever null is returned.
TextureGrid* Display::imageAtCentre(float* screenPixelsPerPixel) {
  *screenPixelsPerPixel = 0;
  displaypick_t pick;
  scenenode_walk(&root, display_pick_image, &pick);
  if (pick.grid) {
    *screenPixelsPerPixel = matrix_screen_scale(pick.node->world);
    // A liveview shown small holds its frame decoded smaller: one pixel is
    // one of the frame's own, at its full size.
    int32_t fw = 0, fh = 0;
    // For a frame 1280 wide held in a grid 320 wide and drawn at 2 screen pixels per grid pixel,
    // the scale is 2 * 320 / 1280 = 0.5.
    if (pick.node->kind == DISPLAYNODE_Liveview && weft_liveview_frame_size(pick.node->camera, &fw, &fh) && fw > 0)
      *screenPixelsPerPixel *= (float)pick.grid->view.width / (float)fw;
    return pick.grid;
  }
  if (!currentCamera) return nullptr;
  for (int i = 0; i < m_proxy->rowCount(); ++i) {
    if (display_proxy_camera(m_proxy, i) != currentCamera) continue;
    CameraDisplay* d = cameraDisplay(currentCamera->header.index);
    image_t* image = d ? d->photoNode.image : nullptr;
    if (!image || !image->image.view.data) return nullptr;
    // The world matrix is used only when the camera node and photo node are enabled and the photo
    // has a shape; otherwise the scale is worked out from zoom, cell scale and fit.
    if (d->cameraNode.enabled && d->photoNode.enabled && d->photoNode.shape.primitives) {
      *screenPixelsPerPixel = matrix_screen_scale(d->photoNode.world);
    } else {
      // Not laid out this frame: the scale it is drawn at once it shows.
      orientation_t o = image->orientation == ORIENTATION_UNKNOWN ? orientation : image->orientation;
      if (flip) o = orientation_flip_x(o);
      *screenPixelsPerPixel = zoom * cellScale *
                              display_fit_scale(viewSize[0], viewSize[1], (float)image->image.view.width,
                                                (float)image->image.view.height, o);
    }
    return &image->image;
  }
  return nullptr;
}

TextureGrid* Display::imageForScan() {
  float scale = 0;
  TextureGrid* grid = imageAtCentre(&scale);
  // The scan reads a liveview shown small from its frame at full size.
  displaypick_t pick;
  // Walks again because imageAtCentre returns only the grid. If the grids differ, it came from the
  // current camera's photo and is returned as it is.
  scenenode_walk(&root, display_pick_image, &pick);
  int32_t fw = 0, fh = 0;
  if (!grid || pick.grid != grid || pick.node->kind != DISPLAYNODE_Liveview ||
      !weft_liveview_frame_size(pick.node->camera, &fw, &fh) || (fw == grid->view.width && fh == grid->view.height))
    return grid;
  // One frame is kept and reused, and the display owns it, so a later call may overwrite the
  // pixels returned here. If it cannot be allocated or decoded, the smaller grid is used.
  if (!m_scanFrame) m_scanFrame = new (std::nothrow) TextureGrid();
  if (m_scanFrame && weft_liveview_decode_full(pick.node->camera, m_scanFrame)) return m_scanFrame;
  return grid;
}

// Null when no photo node covers the centre; unlike imageAtCentre, it does not fall back to the
// current camera.
weftphoto_t* Display::photoAtCentre() {
  displaypick_t pick;
  scenenode_walk(&root, display_pick_photo, &pick);
  return pick.photo;
}

}  // namespace tethra
}  // namespace vekt
