#pragma once
// GPU objects described by plain records in main memory. Any thread may
// make, fill and release a resource; only a device's GL thread turns one
// into a GL object, its instance on that device, made on first use and
// uploaded again whenever the resource's stamp {id, version} moves.
// Releasing a resource hands its instances to the dispose queues of their
// devices, which delete them on their own GL threads.
//
// A resource disposes its instances before its memory goes (the destructors
// do it), and it is neither released nor changed while a device draws it.
// Writers change the contents first and raise the version last; the version
// and the instance bufferSlots are atomic, so a GL thread that sees the new
// version sees the new contents.

#include <atomic>
#include <cstdint>

#include "vekt/colour/pixelbuffer.h"
#include "vekt/core/string.h"
#include "vekt/core/stringid.h"
#include "vekt/core/vector.h"

namespace vekt {

class GraphicsDevice;
struct ScopeParameter;

// Device indexes run 1 to GRAPHICS_MAX_DEVICES; slot 0 is never taken.
// The overview's camera tiles share one device, so the count does not grow
// with the rig; the room is for views whose contexts cannot share objects.
static constexpr int32_t GRAPHICS_MAX_DEVICES = 64;
static constexpr int32_t GRAPHICS_DEVICE_SLOTS = GRAPHICS_MAX_DEVICES + 1;

struct ResourceStamp {
  int32_t id = 0;
  int32_t version = 0;
};
inline bool stamp_equal(ResourceStamp a, ResourceStamp b) { return a.id == b.id && a.version == b.version; }

// A fresh serial id from the process-wide instance counter.
int32_t graphics_serial_id();

enum GraphicsInstanceKind : int32_t {
  GRAPHICS_INSTANCE_Program = 0,
  GRAPHICS_INSTANCE_Texture = 1,
  GRAPHICS_INSTANCE_VertexBuffer = 2,
  GRAPHICS_INSTANCE_VertexFormat = 3,
  GRAPHICS_INSTANCE_RenderTarget = 4,
  GRAPHICS_INSTANCE_KindCount = 5,
};

struct ResourceHeader;

// The head of every per-device instance. Instances are made, used and freed
// on their device's GL thread only; other threads only move them from a
// resource's slot into a dispose queue.
struct GraphicsInstance {
  ResourceStamp stamp;              // of the contents last uploaded
  ResourceHeader* owner = nullptr;  // the resource whose slot holds it
  int32_t kind = 0;                 // GraphicsInstanceKind
  uint32_t liveIndex = 0;           // position in the device's list of live instances
  virtual ~GraphicsInstance() = default;
};

// Texture, vertex-buffer and render-target instances.
struct ObjectInstance : GraphicsInstance {
  uint32_t name = 0;  // GL texture, buffer or framebuffer name
  bool filled = false;  // textures: every pixel was sent once
};

// The contents of a parameter that names a vertex element or a program
// attribute (40 bytes).
struct ElementBinding {
  strview_t name;
  int32_t stream = -1;  // -1 when the current draw does not feed it
  int32_t offset = 0;
  int32_t stride = 0;
  int32_t components = 0;
  int32_t type = 0x8368;
  int32_t kind = 6;
};
static_assert(sizeof(ElementBinding) == 40, "element bindings are 40 bytes");
ElementBinding element_binding_unbound();

struct ShaderUniform {
  ScopeParameter* parameter = nullptr;  // named like the uniform
  uint32_t location = 0;
  uint32_t arraySize = 0;
  ResourceStamp stamp;  // parameter contents last sent; fresh at first so the first draw sends
  int32_t kind = 0;     // row of the uniform kind table (21 samplers)
  int32_t unit = -1;    // samplers: the texture unit fixed for it at upload
};
static_assert(sizeof(ShaderUniform) == 32, "uniform records are 32 bytes");

struct ShaderAttribute {
  ScopeParameter* parameter = nullptr;  // named like the attribute
  int32_t location = -1;                // kept even when negative (built-ins)
};

struct ProgramInstance : GraphicsInstance {
  uint32_t program = 0;
  uint32_t vertexShader = 0;
  uint32_t fragmentShader = 0;
  vector_t<ShaderUniform> uniforms;
  vector_t<ShaderAttribute> attributes;
  bool linked = false;       // compiled and linked; an unlinked program never draws
  bool skipLogged = false;   // the skipped draw was logged for these contents
  ~ProgramInstance() override;
};

static constexpr int32_t VERTEXFORMAT_MAX_ELEMENTS = 16;

struct VertexFormatInstance : GraphicsInstance {
  ScopeParameter* parameters[VERTEXFORMAT_MAX_ELEMENTS] = {};  // one per element, named like it
  int32_t locations[VERTEXFORMAT_MAX_ELEMENTS] = {};
};

// Embedded in every resource.
struct ResourceHeader {
  int32_t id;                      // serial id; never changes
  std::atomic<int32_t> version{1};  // raised by whoever changes the contents
  std::atomic<GraphicsInstance*> instances[GRAPHICS_DEVICE_SLOTS];  // by device index; null = none yet
  // By device index: the version whose instance could not be created there
  // (0 = none). It is not tried again, nor logged again, until the contents
  // change or the instances are disposed of.
  std::atomic<int32_t> failedVersion[GRAPHICS_DEVICE_SLOTS];

  ResourceHeader();
  ResourceHeader(const ResourceHeader&) = delete;
  ResourceHeader& operator=(const ResourceHeader&) = delete;
  ResourceStamp stamp() const { return ResourceStamp{id, version.load(std::memory_order_acquire)}; }
  // After the contents changed.
  void touch() { version.fetch_add(1, std::memory_order_release); }
  // Moves every instance into the dispose queue of its device, and forgets
  // failed creations, so that the next draw tries afresh.
  void disposeInstances(GraphicsInstanceKind kind);
};

struct Program {
  ResourceHeader header;
  string_t vertexText;
  string_t fragmentText;

  Program();
  ~Program();
  // Empties both texts, disposes the instances, then copies the texts (a
  // null or empty one stays empty). The version stays: the next draw makes
  // a new instance from the new texts. True.
  bool create(const char* vertex, const char* fragment);
  void release();
  void disposeInstances();
};

// 0x2704 stands for no filter set.
static constexpr int32_t TEXTURE_FILTER_NONE = 0x2704;

struct Texture {
  pixelbuffer_t pixels;  // may be a view into a larger buffer; owned by whoever made the texture
  ResourceHeader header;
  int32_t minFilter = TEXTURE_FILTER_NONE;
  int32_t magFilter = TEXTURE_FILTER_NONE;
  // The part of the pixels new contents change, from the top left (0: all):
  // once a device holds every pixel, later uploads send only this part.
  int32_t usedWidth = 0;
  int32_t usedHeight = 0;

  Texture() = default;
  ~Texture();
  // Disposes the instances, frees owned pixels, sets both filters to none
  // and empties the pixel buffer (texturegrid.cpp).
  void release();
  void disposeInstances();
};

// The smallest power of two not below n, at most 2^30: a texture side for
// drivers that take only such sides. 1 for n of 1 or less.
int32_t texture_power_of_two_not_below(int64_t n);

struct VertexSpan {
  void* data = nullptr;
  uint64_t count = 0;
};

struct VertexBuffer {
  ResourceHeader header;
  uint8_t* data = nullptr;  // aligned to 4, or null
  uint64_t size = 0;
  uint64_t dirtyOffset = 0;  // the range the next upload sends
  uint64_t dirtySize = 0;

  VertexBuffer() = default;
  ~VertexBuffer();
  // A block of at least `size` already there only resets the dirty range;
  // otherwise the old block goes (with its instances) and a new one of
  // exactly `size` bytes, not cleared, takes its place. False when there is
  // no block afterwards.
  bool allocate(uint64_t size);
  // `count` 24-byte vertices from vertex `first`; marks them dirty.
  bool lock(uint64_t first, uint64_t count, VertexSpan* span);
  // Frees the block and disposes the instances.
  void release();
  void disposeInstances();
};

enum VertexElementKind : int32_t {
  VERTEX_ELEMENT_Position = 0,
  VERTEX_ELEMENT_Normal = 1,
  VERTEX_ELEMENT_Colour = 2,
  VERTEX_ELEMENT_TexCoord0 = 3,
  VERTEX_ELEMENT_Generic = 4,
  VERTEX_ELEMENT_Skipped = 5,  // occupies bytes, never bound
  VERTEX_ELEMENT_Unset = 6,
};

struct VertexElement {
  strview_t name;          // the same interned text as the format's name slot
  int32_t location = -1;
  int32_t offset = 0;      // bytes into the vertex
  int32_t stride = 0;
  int32_t components = 0;
  int32_t type = 0x8368;   // GL type; 0x8368 when unset
  int32_t kind = VERTEX_ELEMENT_Unset;
};

struct VertexFormat {
  ResourceHeader header;
  uint32_t vertexSize = 0;
  uint32_t count = 0;
  stringid_t names[VERTEXFORMAT_MAX_ELEMENTS];  // one reference each
  VertexElement elements[VERTEXFORMAT_MAX_ELEMENTS];

  VertexFormat() = default;
  ~VertexFormat();
  // Appends {name, components of the GL type, kind} at the current vertex
  // size; every element's stride becomes the new vertex size. False (logged)
  // for a 17th element or a type other than the GL scalar types.
  bool addElement(strview_t name, int32_t components, uint32_t type, int32_t kind);
  // Back to no elements and no names, with the instances disposed, so that
  // a library that builds its format at every start builds it afresh.
  void reset();
  void disposeInstances();
};

struct RenderTarget {
  ResourceHeader header;
  Texture colour;
  Texture depth;

  RenderTarget() = default;
  ~RenderTarget();
  // Its own instances and those of both textures.
  void disposeInstances();
};

// A ring of streaming vertex buffers: successive draws take successive
// bufferSlots, so a slot is written again only after every other slot was used
// and a draw never waits on the GPU. GL thread only.
struct DrawBufferSlot {
  uint64_t cursor = 0;  // write position in bytes
  VertexBuffer buffer;
};

struct DrawBuffer {
  uint64_t index = 0;  // current slot
  uint64_t count = 0;  // bufferSlots
  DrawBufferSlot* bufferSlots = nullptr;

  DrawBuffer() = default;
  ~DrawBuffer();
  // Releases the old bufferSlots, then makes `slotCount` bufferSlots of `slotSize`
  // bytes. False when a block cannot be had (the buffer is then released).
  bool create(uint64_t slotSize, uint64_t slotCount);
  void release();
  // Room for that many 16- or 24-byte vertices in the current slot,
  // wrapping to its start when they do not fit after the cursor; marks them
  // dirty. False, logged "DrawBuffer is not big enough", when they do not
  // fit at all.
  bool reserve16(uint64_t vertices, VertexSpan* span);
  bool reserve24(uint64_t vertices, VertexSpan* span);
  // The rest of the streaming protocol, after the reserved vertices were
  // written: raises the slot buffer's version, adds it with `format` as the
  // device's next stream (when fewer than 16), draws `vertices` vertices of
  // `format`'s size from the cursor, moves the cursor past them and takes
  // the next slot.
  void draw(GraphicsDevice* device, VertexFormat* format, uint32_t mode, uint64_t vertices);
};

}  // namespace vekt
