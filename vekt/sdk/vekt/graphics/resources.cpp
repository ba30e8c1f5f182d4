/*
 * Keeps one GL instance per resource and device, made lazily and destroyed on the device's own
 * thread. A draw passes through instanceOf, which fills the resource's slot for that device on
 * first use and uploads again when the stamps differ. Disposal runs the other way: the header
 * empties its slots into the per-device queues, and drainQueue later destroys what it finds there.
 * The queue lock and the atomic slots are the state shared between threads. DrawBuffer streams
 * vertices on top of this, and its callers must reserve, write the span, then draw, in that order.
 */
#include "vekt/graphics/resources.h"

#include <cstring>
#include <mutex>
#include <new>

#include "vekt/core/heap.h"
#include "vekt/core/log.h"
#include "vekt/core/object.h"
#include "vekt/graphics/graphicsdevice.h"
#include "vekt/graphics/parameterscope.h"

namespace vekt {

namespace {

// One per device index. A releasing thread appends under the lock; the
// device drains under it on its GL thread. The slot exchange happens under
// the lock too, so a stopping device that holds it sees every instance
// either still in its slot or already queued.
struct DisposeQueue {
  std::mutex lock;
  vector_t<GraphicsInstance*> lists[GRAPHICS_INSTANCE_KindCount];  // programs, textures, vertex buffers, formats, targets
};

// The language makes initialisation of a local static thread-safe, so whichever thread comes first
// may build the array.
DisposeQueue* dispose_queues() {
  // Never destroyed: static resources may dispose during exit.
  static DisposeQueue* queues = new DisposeQueue[GRAPHICS_DEVICE_SLOTS];
  return queues;
}

// Indexed by instance kind, so the order must follow GraphicsInstanceKind, and each line must take
// exactly one int.
const char* const k_dispose_lines[GRAPHICS_INSTANCE_KindCount] = {
    "Disposing %d program(s)", "Disposing %d texture(s)", "Disposing %d vertexbuffer(s)",
    "Disposing %d vertexformat(s)", "Disposing %d rendertarget(s)"};

// Bytes in one component. 0 marks a type that is not listed, which addElement takes as a reason to
// refuse the element.
uint32_t type_size(uint32_t type) {
  switch (type) {
    case gl::BYTE:
    case gl::UNSIGNED_BYTE: return 1;
    case gl::SHORT:
    case gl::UNSIGNED_SHORT: return 2;
    case gl::INT:
    case gl::UNSIGNED_INT:
    case gl::FLOAT: return 4;
    default: return 0;
  }
}

// Removes only what the device made for the instance; the caller deletes the C++ object
// afterwards. The casts rely on the kind that instanceOf stored, so a new kind needs a case here
// with the matching instance type.
void destroy_instance(GraphicsDevice* d, GraphicsInstance* inst) {
  switch (inst->kind) {
    case GRAPHICS_INSTANCE_Program: d->interface.destroyProgram(d, static_cast<ProgramInstance*>(inst)); break;
    case GRAPHICS_INSTANCE_Texture: d->interface.destroyTexture(d, static_cast<ObjectInstance*>(inst)); break;
    case GRAPHICS_INSTANCE_VertexBuffer:
      d->interface.destroyVertexBuffer(d, static_cast<ObjectInstance*>(inst));
      break;
    case GRAPHICS_INSTANCE_VertexFormat:
      d->interface.destroyVertexFormat(d, static_cast<VertexFormatInstance*>(inst));
      break;
    case GRAPHICS_INSTANCE_RenderTarget:
      d->interface.destroyRenderTarget(d, static_cast<ObjectInstance*>(inst));
      break;
    default: break;
  }
}

// Finds room for n vertices of s bytes in the current slot and fills the span only on success. The
// cursor is not moved past the room, that is left to draw, so a second reservation without a draw
// between them returns the same bytes.
bool reserve(DrawBuffer* b, uint64_t s, uint64_t n, VertexSpan* span) {
  if (!b->bufferSlots || !b->count) {
    log_text(LOG_LEVEL_WARNING, LOG_CAT_GRAPHICS, "DrawBuffer is not big enough");
    return false;
  }
  DrawBufferSlot& slot = b->bufferSlots[b->index];
  VertexBuffer& vb = slot.buffer;
  // Rounds up to a multiple of 4: a cursor of 50 becomes 52, one of 48 stays.
  uint64_t start = (slot.cursor + 3) & ~(uint64_t)3;
  // The division comes first so that n * s cannot wrap. With a 96-byte buffer, s = 24 and the
  // cursor at 48, two vertices end at 96 and fit; three would end at 120, so they go to the start.
  if (n > UINT64_MAX / s || start + n * s > vb.size) start = 0;
  slot.cursor = start;
  // Vertices are addressed by whole index, so the offset must be a multiple of s. draw derives its
  // first vertex by the same division of the same cursor, and the two must stay in step.
  uint64_t at = (start / s) * s;
  // Reached after a possible wrap, so failing here means that the vertices do not fit even from
  // byte 0.
  if (!vb.data || n > UINT64_MAX / s || at + n * s > vb.size) {
    log_text(LOG_LEVEL_WARNING, LOG_CAT_GRAPHICS, "DrawBuffer is not big enough");
    return false;
  }
  span->data = vb.data + at;
  span->count = n;
  vb.dirtyOffset = at;
  vb.dirtySize = n * s;
  return true;
}

}  // namespace

int32_t graphics_serial_id() { return instance_id_next(); }

ElementBinding element_binding_unbound() { return ElementBinding{}; }

// Frees the two arrays only. The GL program and shaders are names that need the device, so
// destroy_instance must have run before the delete.
ProgramInstance::~ProgramInstance() {
  vector_free(&uniforms);
  vector_free(&attributes);
}

ResourceHeader::ResourceHeader() : id(graphics_serial_id()) {
  // Relaxed stores are enough, as no other thread can know the header yet. Versions start at 1,
  // which is why 0 can mean that no creation has failed.
  for (auto& slot : instances) slot.store(nullptr, std::memory_order_relaxed);
  for (auto& failed : failedVersion) failed.store(0, std::memory_order_relaxed);
}

void ResourceHeader::disposeInstances(GraphicsInstanceKind kind) {
  DisposeQueue* queues = dispose_queues();
  for (int32_t i = 1; i < GRAPHICS_DEVICE_SLOTS; ++i) {
    // Done before the empty-slot test, because a failed creation leaves the slot null and would
    // otherwise never be forgotten.
    failedVersion[i].store(0, std::memory_order_release);
    // A cheap look without the lock, so that devices which never used the resource cost no
    // locking.
    if (!instances[i].load(std::memory_order_acquire)) continue;
    DisposeQueue& q = queues[i];
    std::lock_guard<std::mutex> guard(q.lock);
    // The slot is read again under the lock: a stopping device may have emptied it since the first
    // look, and then there is nothing to queue.
    GraphicsInstance* inst = instances[i].exchange(nullptr, std::memory_order_acq_rel);
    // The device may be drawing with it this very moment: its memory and GL
    // object go only when the device drains, on its own thread.
    if (inst && !detail::vector_push(&q.lists[kind], inst))
      log_print(LOG_LEVEL_ERROR, LOG_CAT_GRAPHICS, "Failed to queue OpenGL object instance for disposal");
  }
}

// Program

Program::Program() {
  string_init(&vertexText);
  string_init(&fragmentText);
}

Program::~Program() {
  release();
  string_free(&vertexText);
  string_free(&fragmentText);
}

bool Program::create(const char* vertex, const char* fragment) {
  // Disposal also clears the failed versions. Without that, new texts would be skipped on a device
  // where the old ones failed, since the version does not change here.
  release();
  string_assign(&vertexText, strview_make(vertex));
  string_assign(&fragmentText, strview_make(fragment));
  return true;
}

void Program::release() {
  string_clear(&vertexText);
  string_clear(&fragmentText);
  disposeInstances();
}

void Program::disposeInstances() { header.disposeInstances(GRAPHICS_INSTANCE_Program); }

// Texture

Texture::~Texture() { disposeInstances(); }

void Texture::disposeInstances() { header.disposeInstances(GRAPHICS_INSTANCE_Texture); }

// Doubles from 1, so 1000 gives 1024 and 1024 stays 1024. The cap keeps the result within int32_t;
// an n above 2^30 therefore gets 2^30, which is smaller than n.
int32_t texture_power_of_two_not_below(int64_t n) {
  int64_t p = 1;
  while (p < n && p < ((int64_t)1 << 30)) p <<= 1;
  return (int32_t)p;
}

// VertexBuffer

VertexBuffer::~VertexBuffer() { release(); }

bool VertexBuffer::allocate(uint64_t bytes) {
  // A larger block is kept with its full size and its instances, so size may exceed the bytes
  // asked for.
  if (data && size >= bytes) {
    dirtyOffset = 0;
    dirtySize = 0;
    return true;
  }
  // The old block goes before the new one is requested, so the two never coexist, but a failed
  // allocation leaves the buffer empty rather than unchanged.
  release();
  data = static_cast<uint8_t*>(heap_alloc(bytes, 4, VEKT_HEAP_TAG));
  size = data ? bytes : 0;
  dirtyOffset = 0;
  dirtySize = 0;
  return data != nullptr;
}

// Compares in whole vertices and subtracts instead of adding, so huge arguments cannot wrap. A
// 100-byte block holds 4 vertices: first 3 with count 1 passes, count 2 is refused. The version is
// not raised, so the caller must touch the header once the vertices are written.
bool VertexBuffer::lock(uint64_t first, uint64_t count, VertexSpan* span) {
  const uint64_t s = 24;
  if (!data || first > size / s || count > size / s - first) return false;
  span->data = data + first * s;
  span->count = count;
  dirtyOffset = first * s;
  dirtySize = count * s;
  return true;
}

void VertexBuffer::release() {
  disposeInstances();
  heap_free(data, VEKT_HEAP_TAG);
  data = nullptr;
  size = 0;
  dirtyOffset = 0;
  dirtySize = 0;
}

void VertexBuffer::disposeInstances() { header.disposeInstances(GRAPHICS_INSTANCE_VertexBuffer); }

// VertexFormat

VertexFormat::~VertexFormat() {
  disposeInstances();
  // Each name slot holds its own reference to the interned text, which has to be given back.
  for (stringid_t& n : names) stringid_clear(&n);
}

bool VertexFormat::addElement(strview_t name, int32_t components, uint32_t type, int32_t kind) {
  uint32_t bytes = type_size(type);
  // Tested before anything is stored, so a refused element leaves the format as it was.
  if (count >= (uint32_t)VERTEXFORMAT_MAX_ELEMENTS || bytes == 0 || components < 0) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_GRAPHICS, "VertexFormat element refused: %.*s", (int)name.length, name.text);
    return false;
  }
  stringid_create(&names[count], name);
  VertexElement& e = elements[count];
  e.name = names[count];
  e.location = -1;
  e.offset = (int32_t)vertexSize;
  e.components = components;
  e.type = (int32_t)type;
  e.kind = kind;
  // Three floats at the start get offset 0 and make the vertex 12 bytes; four unsigned bytes after
  // them get offset 12 and make it 16.
  vertexSize += (uint32_t)components * bytes;
  ++count;
  // Earlier elements were given the smaller size as their stride, so each addition rewrites them
  // all; in that example both end with 16.
  for (uint32_t i = 0; i < count; ++i) elements[i].stride = (int32_t)vertexSize;
  return true;
}

void VertexFormat::reset() {
  // With the slots empty the next use builds new instances, so the version need not be raised for
  // the elements added afterwards.
  disposeInstances();
  for (uint32_t i = 0; i < VERTEXFORMAT_MAX_ELEMENTS; ++i) {
    stringid_clear(&names[i]);
    elements[i] = VertexElement{};
  }
  vertexSize = 0;
  count = 0;
}

void VertexFormat::disposeInstances() { header.disposeInstances(GRAPHICS_INSTANCE_VertexFormat); }

// RenderTarget

RenderTarget::~RenderTarget() { disposeInstances(); }

// The target and its two textures have separate headers, so each is disposed of by its own kind.
// When the texture members are destroyed later they repeat this and find their slots empty.
void RenderTarget::disposeInstances() {
  header.disposeInstances(GRAPHICS_INSTANCE_RenderTarget);
  colour.disposeInstances();
  depth.disposeInstances();
}

// DrawBuffer

DrawBuffer::~DrawBuffer() { release(); }

bool DrawBuffer::create(uint64_t slotSize, uint64_t slotCount) {
  release();
  // An empty ring counts as success; reserve then refuses every request and draw does nothing.
  if (slotCount == 0) return true;
  bufferSlots = new (std::nothrow) DrawBufferSlot[slotCount];
  if (!bufferSlots) {
    heap_report_failure(slotCount * sizeof(DrawBufferSlot));
    return false;
  }
  count = slotCount;
  for (uint64_t i = 0; i < count; ++i) {
    if (!bufferSlots[i].buffer.allocate(slotSize)) {
      // Also frees the blocks that earlier slots already got, so a ring is either complete or
      // absent.
      release();
      return false;
    }
  }
  return true;
}

void DrawBuffer::release() {
  delete[] bufferSlots;  // each slot's buffer frees its block and disposes its instances
  bufferSlots = nullptr;
  index = 0;
  count = 0;
}

bool DrawBuffer::reserve16(uint64_t vertices, VertexSpan* span) { return reserve(this, 16, vertices, span); }
bool DrawBuffer::reserve24(uint64_t vertices, VertexSpan* span) { return reserve(this, 24, vertices, span); }

// The format's vertex size must equal the 16 or 24 bytes reserved, because the first vertex is
// counted in that size. With the cursor at 48 and 24-byte vertices the draw starts at vertex 2,
// and two vertices move the cursor to 96. An early return leaves both cursor and slot as they
// were.
void DrawBuffer::draw(GraphicsDevice* device, VertexFormat* format, uint32_t mode, uint64_t vertices) {
  if (!bufferSlots || !count || !format || format->vertexSize == 0) return;
  DrawBufferSlot& slot = bufferSlots[index];
  const uint64_t s = format->vertexSize;
  // Must follow the writing of the vertices: the new version is what makes the device's stamp
  // differ, and its release order publishes the bytes.
  slot.buffer.header.touch();
  device->addStream(&slot.buffer, format);
  DrawCall call;
  call.mode = mode;
  call.count = vertices;
  call.first = slot.cursor / s;
  device->draw(call);
  // Past every vertex written, so the next draw from this slot cannot
  // overwrite vertices the GPU may still be reading.
  slot.cursor += vertices * s;
  // With three slots the order is 0, 1, 2, 0. Each slot keeps its own cursor, so a return to it
  // continues after its last draw.
  index = (index + 1) % count;
}

// Instances on a device

template <typename I, typename R>
I* GraphicsDevice::instanceOf(R* resource, ResourceHeader* header, GraphicsInstanceKind kind,
                              bool (*create)(GraphicsDevice*, R*, I*), bool (*upload)(GraphicsDevice*, R*, I*)) {
  // Gives the resource's instance on this device, or null when there is none to draw with. A
  // device without a valid index has no slot and no queue, so it can hold no instances.
  if (!resource || index <= 0 || index >= GRAPHICS_DEVICE_SLOTS) return nullptr;
  std::atomic<GraphicsInstance*>& slot = header->instances[index];
  I* inst = static_cast<I*>(slot.load(std::memory_order_acquire));
  if (!inst) {
    // One that could not be made is not retried (nor logged) at every draw:
    // only new contents, or a disposal, try again.
    const int32_t version = header->version.load(std::memory_order_acquire);
    std::atomic<int32_t>& failed = header->failedVersion[index];
    if (failed.load(std::memory_order_acquire) == version) return nullptr;
    inst = new (std::nothrow) I();
    if (!inst) {
      log_text(LOG_LEVEL_ERROR, LOG_CAT_GRAPHICS, "Failed to allocate OpenGL object instance");
      return nullptr;
    }
    // The id is newly drawn and so differs from the resource's own id, which makes the comparison
    // below fail and sends the contents the first time.
    inst->stamp = ResourceStamp{graphics_serial_id(), 1};
    inst->owner = header;
    inst->kind = kind;
    if (!create(this, resource, inst)) {
      log_text(LOG_LEVEL_ERROR, LOG_CAT_GRAPHICS, "Failed to create OpenGL object instance");
      delete inst;
      // Records the version read before the attempt, so contents changed in the meantime still
      // count as new.
      failed.store(version, std::memory_order_release);
      return nullptr;
    }
    // purgeInstances finds instances through this list, so one that cannot be listed must not be
    // kept. Creation had succeeded here, hence the destroy before the delete; no failure is
    // recorded and the next call tries again.
    if (!detail::vector_push(&liveInstances, static_cast<GraphicsInstance*>(inst))) {
      destroy_instance(this, inst);
      delete inst;
      return nullptr;
    }
    inst->liveIndex = (uint32_t)(liveInstances.count - 1);
    // Stored last with release order, so a thread that takes the pointer out of the slot sees a
    // finished instance.
    slot.store(inst, std::memory_order_release);
  }
  ResourceStamp now = header->stamp();
  if (!stamp_equal(now, inst->stamp)) {
    // Copied first: a failed upload is not retried until the contents change.
    inst->stamp = now;
    // A failed upload still returns the instance; only a failed creation gives null.
    if (!upload(this, resource, inst)) log_text(LOG_LEVEL_ERROR, LOG_CAT_GRAPHICS, "Failed to upload OpenGL object instance");
  }
  return inst;
}

// This and the four lookups below differ only in types, kind and the device's create and upload
// functions. The header's address is formed only for a resource that is not null; instanceOf
// answers null for the rest.
ProgramInstance* GraphicsDevice::programInstance(Program* p) {
  return instanceOf<ProgramInstance, Program>(p, p ? &p->header : nullptr, GRAPHICS_INSTANCE_Program,
                                              interface.createProgram, interface.uploadProgram);
}

ObjectInstance* GraphicsDevice::textureInstance(Texture* t) {
  return instanceOf<ObjectInstance, Texture>(t, t ? &t->header : nullptr, GRAPHICS_INSTANCE_Texture,
                                             interface.createTexture, interface.uploadTexture);
}

ObjectInstance* GraphicsDevice::bufferInstance(VertexBuffer* b) {
  return instanceOf<ObjectInstance, VertexBuffer>(b, b ? &b->header : nullptr, GRAPHICS_INSTANCE_VertexBuffer,
                                                  interface.createVertexBuffer, interface.uploadVertexBuffer);
}

ObjectInstance* GraphicsDevice::bufferInstance(RenderTarget* r) {
  return instanceOf<ObjectInstance, RenderTarget>(r, r ? &r->header : nullptr, GRAPHICS_INSTANCE_RenderTarget,
                                                  interface.createRenderTarget, interface.uploadRenderTarget);
}

VertexFormatInstance* GraphicsDevice::vertexFormatInstance(VertexFormat* f) {
  return instanceOf<VertexFormatInstance, VertexFormat>(f, f ? &f->header : nullptr, GRAPHICS_INSTANCE_VertexFormat,
                                                        interface.createVertexFormat, interface.uploadVertexFormat);
}

// Fills the gap with the last entry, so removal takes constant time but does not keep the order.
// Removing position 1 of 5 moves the entry at 4 to 1 and updates its liveIndex. The identity test
// leaves the list alone if the instance is not at its recorded position.
void GraphicsDevice::forgetInstance(GraphicsInstance* inst) {
  uint32_t at = inst->liveIndex;
  if (at < liveInstances.count && liveInstances.data[at] == inst) {
    GraphicsInstance* last = liveInstances.data[liveInstances.count - 1];
    liveInstances.data[at] = last;
    last->liveIndex = at;
    --liveInstances.count;
  }
}

// The caller must hold this queue's lock. It is not taken here because std::mutex is not recursive
// and both callers already own it.
void GraphicsDevice::drainQueue() {
  DisposeQueue& q = dispose_queues()[index];
  for (int32_t k = 0; k < GRAPHICS_INSTANCE_KindCount; ++k) {
    vector_t<GraphicsInstance*>& list = q.lists[k];
    if (!list.count) continue;
    log_print(LOG_LEVEL_VERBOSE, LOG_CAT_GRAPHICS, k_dispose_lines[k], (int)list.count);
    for (uint64_t i = 0; i < list.count; ++i) {
      GraphicsInstance* inst = list.data[i];
      destroy_instance(this, inst);
      // Has to come before the delete, since it reads the instance's liveIndex.
      forgetInstance(inst);
      delete inst;
    }
    // Only the count is reset, so the array is kept for the next disposals.
    list.count = 0;
  }
}

// Belongs on the device's GL thread, as draining destroys GL objects. Releasing threads wait on
// the lock meanwhile.
void GraphicsDevice::disposeQueued() {
  if (index <= 0 || index >= GRAPHICS_DEVICE_SLOTS) return;
  DisposeQueue& q = dispose_queues()[index];
  std::lock_guard<std::mutex> guard(q.lock);
  drainQueue();
}

void GraphicsDevice::purgeInstances() {
  if (index <= 0 || index >= GRAPHICS_DEVICE_SLOTS) return;
  DisposeQueue& q = dispose_queues()[index];
  std::lock_guard<std::mutex> guard(q.lock);
  // Queued instances must leave the live list first: their resources may be gone already, and the
  // loop below follows each owner pointer.
  drainQueue();
  // What is left is still in its resource's slot (a resource disposes
  // before its memory goes), and with the lock held no other thread can
  // move it: each slot is emptied here, so a later device that gets this
  // index starts from nothing.
  for (uint64_t i = 0; i < liveInstances.count; ++i) {
    GraphicsInstance* inst = liveInstances.data[i];
    GraphicsInstance* expected = inst;
    // Clears the slot only if it still holds this very instance.
    inst->owner->instances[index].compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
    // forgetInstance is not called here, as it would reorder the list during the walk; the whole
    // list is freed afterwards.
    destroy_instance(this, inst);
    delete inst;
  }
  vector_free(&liveInstances);
  // The queues themselves are never destroyed, so their arrays are given back here, while the lock
  // is still held.
  for (vector_t<GraphicsInstance*>& list : q.lists) vector_free(&list);
}

}  // namespace vekt
