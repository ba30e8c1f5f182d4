// Textures of every back end: the pixel transfer table, creating, uploading
// (with or without generated mipmaps) and deleting.

#include "vekt/graphics/graphicsbackend.h"

#include <algorithm>

#include "vekt/core/log.h"
#include "vekt/graphics/graphicsdevice.h"

namespace vekt {

bool pixelformat_transfer(uint32_t pixelformat, PixelTransfer* out) {
  switch (pixelformat) {
    case PIXELFORMAT_L8: *out = {(int32_t)gl::LUMINANCE8, gl::LUMINANCE, gl::UNSIGNED_BYTE}; return true;
    case PIXELFORMAT_LA8: *out = {(int32_t)gl::LUMINANCE8_ALPHA8, gl::LUMINANCE_ALPHA, gl::UNSIGNED_BYTE}; return true;
    case PIXELFORMAT_RGB8: *out = {(int32_t)gl::RGB8, gl::RGB, gl::UNSIGNED_BYTE}; return true;
    case PIXELFORMAT_RGBA8: *out = {(int32_t)gl::RGBA8, gl::RGBA, gl::UNSIGNED_BYTE}; return true;
    case PIXELFORMAT_RGB16: *out = {(int32_t)gl::RGB16, gl::RGB, gl::UNSIGNED_SHORT}; return true;
    case PIXELFORMAT_RGBA16: *out = {(int32_t)gl::RGBA16, gl::RGBA, gl::UNSIGNED_SHORT}; return true;
    case PIXELFORMAT_DEPTH32:
      *out = {(int32_t)gl::DEPTH_COMPONENT32, gl::DEPTH_COMPONENT, gl::UNSIGNED_INT};
      return true;
    default: return false;
  }
}

namespace graphics_backend {

uint64_t texture_bytes(const Texture* t) {
  return (uint64_t)pixelformat_bytes_per_pixel(t->pixels.format) * (uint64_t)(t->pixels.width < 0 ? 0 : t->pixels.width) *
         (uint64_t)(t->pixels.height < 0 ? 0 : t->pixels.height);
}

bool create_texture(GraphicsDevice* d, Texture* t, ObjectInstance* inst) {
  PixelTransfer x;
  if (!pixelformat_transfer(t->pixels.format, &x)) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_GRAPHICS, "Unknown pixel format for texture: 0x%x", (unsigned)t->pixels.format);
    return false;
  }
  d->gl.glGenTextures(1, &inst->name);
  d->bindTexture(inst->name);
  d->gl.glTexImage2D(gl::TEXTURE_2D, 0, x.internalFormat, t->pixels.width, t->pixels.height, 0, x.format, x.type,
                     nullptr);
  return true;
}

namespace {

bool is_linear_mipmap(int32_t filter) {
  return filter == (int32_t)gl::LINEAR_MIPMAP_NEAREST || filter == (int32_t)gl::LINEAR_MIPMAP_LINEAR;
}

bool upload_texture(GraphicsDevice* d, Texture* t, ObjectInstance* inst, bool mipmaps) {
  PixelTransfer x;
  if (!pixelformat_transfer(t->pixels.format, &x)) return false;
  const pixelbuffer_t& px = t->pixels;
  d->enableTexture2D();
  d->bindTexture(inst->name);
  d->gl.glTexParameteri(gl::TEXTURE_2D, gl::TEXTURE_WRAP_S, (int32_t)gl::CLAMP_TO_EDGE);
  d->gl.glTexParameteri(gl::TEXTURE_2D, gl::TEXTURE_WRAP_T, (int32_t)gl::CLAMP_TO_EDGE);
  int32_t min_filter = t->minFilter, mag_filter = t->magFilter;
  if (!mipmaps) {
    if (is_linear_mipmap(min_filter)) min_filter = (int32_t)gl::LINEAR;
    if (is_linear_mipmap(mag_filter)) mag_filter = (int32_t)gl::LINEAR;
  }
  d->gl.glTexParameteri(gl::TEXTURE_2D, gl::TEXTURE_MIN_FILTER, min_filter);
  d->gl.glTexParameteri(gl::TEXTURE_2D, gl::TEXTURE_MAG_FILTER, mag_filter);
  if (mipmaps && (is_linear_mipmap(min_filter) || is_linear_mipmap(mag_filter)))
    d->gl.glTexParameteri(gl::TEXTURE_2D, gl::GENERATE_MIPMAP, 1);
  d->gl.glPixelStorei(gl::UNPACK_ROW_LENGTH, px.stride);
  d->gl.glPixelStorei(gl::UNPACK_ALIGNMENT, 1);
  // Render-target textures have no pixels to send. GL reads the whole
  // rectangle, so a buffer smaller than its rows claim is refused.
  if (!px.data || px.width <= 0 || px.height <= 0) {
    d->bytesUploaded += texture_bytes(t);
    return true;
  }
  uint64_t b = pixelformat_bytes_per_pixel(px.format);
  uint64_t needed = b * ((uint64_t)px.width + (uint64_t)(px.height - 1) * (uint64_t)px.stride);
  if (px.stride < px.width || needed > px.size) return false;
  // The first upload fills the whole texture; later ones only the part that
  // changes, when the texture names one.
  int32_t width = px.width, height = px.height;
  if (inst->filled && t->usedWidth > 0 && t->usedHeight > 0) {
    width = std::min(width, t->usedWidth);
    height = std::min(height, t->usedHeight);
  }
  d->gl.glTexSubImage2D(gl::TEXTURE_2D, 0, 0, 0, width, height, x.format, x.type, px.data);
  d->bytesUploaded += b * (uint64_t)width * (uint64_t)height;
  inst->filled = true;
  return true;
}

}  // namespace

bool upload_texture_mipmaps(GraphicsDevice* d, Texture* t, ObjectInstance* inst) {
  return upload_texture(d, t, inst, true);
}
bool upload_texture_plain(GraphicsDevice* d, Texture* t, ObjectInstance* inst) {
  return upload_texture(d, t, inst, false);
}

void destroy_object_texture(GraphicsDevice* d, ObjectInstance* inst) {
  d->gl.glDeleteTextures(1, &inst->name);
  // GL unbinds a deleted texture from every unit, and may hand its name to
  // the next texture made: a cache that still held it would skip that
  // texture's binding.
  d->forgetTexture(inst->name);
}

}  // namespace graphics_backend

}  // namespace vekt
