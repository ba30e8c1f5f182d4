// The back-end table: its defaults, and the five sets filled from the
// operations of each back-end family.

#include "vekt/graphics/graphicsinterface.h"

#include "vekt/graphics/graphicsbackend.h"
#include "vekt/graphics/graphicsdevice.h"

namespace vekt {

namespace {

// The parameter pack lets one body serve each slot's signature: op_fail<GraphicsDevice*> has
// exactly the type of setRenderTarget.
template <typename... A>
bool op_fail(A...) {
  return false;
}
template <typename... A>
void op_nothing(A...) {}

}  // namespace

// Gives each slot a function, so a table that went through here holds no null pointer. It has to
// run before graphicsinterface_fill, which leaves the slots its set does not support as they are:
// at v1_4, createVertexBuffer still fails.
void graphicsinterface_defaults(GraphicsInterface* t) {
  t->setRenderTarget = op_fail<GraphicsDevice*>;
  t->bindGeometry = op_fail<GraphicsDevice*>;
  t->createProgram = op_fail<GraphicsDevice*, Program*, ProgramInstance*>;
  t->createTexture = op_fail<GraphicsDevice*, Texture*, ObjectInstance*>;
  t->createVertexBuffer = op_fail<GraphicsDevice*, VertexBuffer*, ObjectInstance*>;
  t->createVertexFormat = op_fail<GraphicsDevice*, VertexFormat*, VertexFormatInstance*>;
  t->createRenderTarget = op_fail<GraphicsDevice*, RenderTarget*, ObjectInstance*>;
  t->uploadProgram = op_fail<GraphicsDevice*, Program*, ProgramInstance*>;
  t->uploadTexture = op_fail<GraphicsDevice*, Texture*, ObjectInstance*>;
  t->uploadVertexBuffer = op_fail<GraphicsDevice*, VertexBuffer*, ObjectInstance*>;
  t->uploadVertexFormat = op_fail<GraphicsDevice*, VertexFormat*, VertexFormatInstance*>;
  t->uploadRenderTarget = op_fail<GraphicsDevice*, RenderTarget*, ObjectInstance*>;
  t->destroyProgram = op_nothing<GraphicsDevice*, ProgramInstance*>;
  t->destroyTexture = op_nothing<GraphicsDevice*, ObjectInstance*>;
  t->destroyVertexBuffer = op_nothing<GraphicsDevice*, ObjectInstance*>;
  t->destroyVertexFormat = op_nothing<GraphicsDevice*, VertexFormatInstance*>;
  t->destroyRenderTarget = op_nothing<GraphicsDevice*, ObjectInstance*>;
}

// The sets build on one another and rely on the enum's rising order. For v2_0, bindGeometry is
// first bind_client_memory, then bind_client_buffers, and ends as bind_program; a later block must
// therefore stay below the earlier ones.
void graphicsinterface_fill(GraphicsInterface* t, GraphicsInterfaceSet set, bool framebuffers) {
  using namespace graphics_backend;
  t->setRenderTarget = set_target_window;
  t->bindGeometry = bind_client_memory;
  t->createTexture = create_texture;
  t->uploadTexture = set == GRAPHICS_INTERFACE_v1_1 ? upload_texture_plain : upload_texture_mipmaps;
  t->destroyTexture = destroy_object_texture;
  if (set >= GRAPHICS_INTERFACE_v1_5) {
    t->bindGeometry = bind_client_buffers;
    t->createVertexBuffer = create_vertex_buffer;
    t->uploadVertexBuffer = upload_vertex_buffer;
    t->destroyVertexBuffer = destroy_vertex_buffer;
  }
  // destroyVertexFormat keeps its do-nothing default, because a vertex format instance holds
  // parameters and locations but no GL object.
  if (set >= GRAPHICS_INTERFACE_v2_0) {
    t->bindGeometry = bind_program;
    t->createProgram = create_program;
    t->createVertexFormat = create_vertex_format;
    t->uploadProgram = upload_program;
    t->uploadVertexFormat = upload_vertex_format;
    t->destroyProgram = destroy_program;
  }
  // GL 3.0 without the framebuffer entry points draws to the window only.
  if (set >= GRAPHICS_INTERFACE_v3_0 && framebuffers) {
    // These four go together: set_target_framebuffer needs an instance of the target, which the
    // create and upload slots provide. Without them set_target_window stays and refuses any render
    // target.
    t->setRenderTarget = set_target_framebuffer;
    t->createRenderTarget = create_render_target;
    t->uploadRenderTarget = upload_render_target;
    t->destroyRenderTarget = destroy_render_target;
  }
}

}  // namespace vekt
