#include "graphics/rt/picture_present.h"

#include <cstring>

#include "graphics/gl/dialog_composite.h"
#include "platform/gl/egl_context.h"
#include "platform/gl/gl_api.h"

namespace tavrin {

namespace {

void make_texture(picture_presenter& p, uint32_t width, uint32_t height) {
  release_picture_presenter(p);
  glCreateTextures(GL_TEXTURE_2D, 1, &p.texture);
  glTextureStorage2D(p.texture, 1, GL_RGBA8, GLsizei(width), GLsizei(height));
  glCreateFramebuffers(1, &p.framebuffer);
  glNamedFramebufferTexture(p.framebuffer, GL_COLOR_ATTACHMENT0, p.texture, 0);
  p.width = width;
  p.height = height;
}

// glReadPixels gives the bottom row first.
void read_back_frame(picture_presenter& p) {
  size_t row = size_t(p.width) * 4;
  std::vector<uint8_t> upside_down(row * p.height);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, GLsizei(p.width), GLsizei(p.height), GL_RGBA, GL_UNSIGNED_BYTE, upside_down.data());
  p.read_back.resize(upside_down.size());
  for (uint32_t y = 0; y < p.height; ++y)
    std::memcpy(p.read_back.data() + y * row, upside_down.data() + (p.height - 1 - y) * row, row);
}

}  // namespace

void present_picture(picture_presenter& p, const render_host& host, const uint8_t* pixels, uint32_t width,
                     uint32_t height, uint32_t interval) {
  if (p.width != width || p.height != height || !p.texture) make_texture(p, width, height);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTextureSubImage2D(p.texture, 0, 0, 0, GLsizei(width), GLsizei(height), GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  glDisable(GL_FRAMEBUFFER_SRGB);
  // The handed-over windows go over the picture, rows top down like it.
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, p.framebuffer);
  glViewport(0, 0, GLsizei(width), GLsizei(height));
  composite_dialogs(int32_t(width), int32_t(height));
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glBlitNamedFramebuffer(p.framebuffer, 0, 0, 0, GLint(width), GLint(height), 0, GLint(height), GLint(width), 0,
                         GL_COLOR_BUFFER_BIT, GL_NEAREST);
  if (!host.present_to_window) {
    read_back_frame(p);
    return;
  }
  if (int32_t(interval) != p.applied_interval) {
    host.context->set_swap_interval(int32_t(interval));
    p.applied_interval = int32_t(interval);
  }
  host.context->swap();
}

void release_picture_presenter(picture_presenter& p) {
  if (p.framebuffer) glDeleteFramebuffers(1, &p.framebuffer);
  if (p.texture) glDeleteTextures(1, &p.texture);
  p.framebuffer = p.texture = 0;
  p.width = p.height = 0;
}

}  // namespace tavrin
