#pragma once
// The back end of a graphics device: 17 operations through which it
// creates, fills, binds and deletes OpenGL objects, filled with one of five
// sets by the GL version the device runs at (1.1, 1.4, 1.5, 2.0, 3.0).
// Create and upload get the resource and its instance on this device (which
// exists already); destroy gets the instance alone.

#include <cstdint>

namespace vekt {

class GraphicsDevice;
struct Program;
struct Texture;
struct VertexBuffer;
struct VertexFormat;
struct RenderTarget;
struct ProgramInstance;
struct ObjectInstance;
struct VertexFormatInstance;

struct GraphicsInterface {
  bool (*setRenderTarget)(GraphicsDevice* device);  // binds the device's render target, or the window
  bool (*bindGeometry)(GraphicsDevice* device);     // streams, program and unit textures of the next draw
  bool (*createProgram)(GraphicsDevice* device, Program* program, ProgramInstance* instance);
  bool (*createTexture)(GraphicsDevice* device, Texture* texture, ObjectInstance* instance);
  bool (*createVertexBuffer)(GraphicsDevice* device, VertexBuffer* buffer, ObjectInstance* instance);
  bool (*createVertexFormat)(GraphicsDevice* device, VertexFormat* format, VertexFormatInstance* instance);
  bool (*createRenderTarget)(GraphicsDevice* device, RenderTarget* target, ObjectInstance* instance);
  bool (*uploadProgram)(GraphicsDevice* device, Program* program, ProgramInstance* instance);
  bool (*uploadTexture)(GraphicsDevice* device, Texture* texture, ObjectInstance* instance);
  bool (*uploadVertexBuffer)(GraphicsDevice* device, VertexBuffer* buffer, ObjectInstance* instance);
  bool (*uploadVertexFormat)(GraphicsDevice* device, VertexFormat* format, VertexFormatInstance* instance);
  bool (*uploadRenderTarget)(GraphicsDevice* device, RenderTarget* target, ObjectInstance* instance);
  void (*destroyProgram)(GraphicsDevice* device, ProgramInstance* instance);
  void (*destroyTexture)(GraphicsDevice* device, ObjectInstance* instance);
  void (*destroyVertexBuffer)(GraphicsDevice* device, ObjectInstance* instance);
  void (*destroyVertexFormat)(GraphicsDevice* device, VertexFormatInstance* instance);
  void (*destroyRenderTarget)(GraphicsDevice* device, ObjectInstance* instance);
};

enum GraphicsInterfaceSet : int32_t {
  GRAPHICS_INTERFACE_v1_1 = 0,
  GRAPHICS_INTERFACE_v1_4 = 1,
  GRAPHICS_INTERFACE_v1_5 = 2,
  GRAPHICS_INTERFACE_v2_0 = 3,
  GRAPHICS_INTERFACE_v3_0 = 4,
};

// Slots 0-11 fail, 12-16 do nothing.
void graphicsinterface_defaults(GraphicsInterface* table);
// Fills the slots of one set over the defaults. Without framebuffer entry
// points the v3.0 set binds the window only and makes no render targets.
void graphicsinterface_fill(GraphicsInterface* table, GraphicsInterfaceSet set, bool framebuffers);

// GL internal format, format and type of a pixel format; false for a
// format outside the table (it is never sent to GL).
struct PixelTransfer {
  int32_t internalFormat;
  uint32_t format;
  uint32_t type;
};
bool pixelformat_transfer(uint32_t pixelformat, PixelTransfer* out);

}  // namespace vekt
