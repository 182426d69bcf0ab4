/*
 * Shows a finished picture by uploading it, scaling it into a window-sized frame, drawing dialogs
 * over that and copying the result to the default framebuffer. The presenter keeps both textures
 * and their framebuffers between calls and remakes a pair only when its size changes. The path
 * then splits: an off-screen host gets a copy in read_back, a window host a buffer swap.
 */
#include "graphics/rt/picture_present.h"

#include <cstring>

#include "graphics/gl/dialog_composite.h"
#include "platform/gl/egl_context.h"
#include "platform/gl/gl_api.h"

namespace tavrin {

namespace {

// Storage made by glTextureStorage2D can't be resized, so a new size needs a new texture. The
// names are 0 on first use, when there is nothing to delete.
void make_target(uint32_t& texture, uint32_t& framebuffer, uint32_t width, uint32_t height) {
  if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
  if (texture) glDeleteTextures(1, &texture);
  glCreateTextures(GL_TEXTURE_2D, 1, &texture);
  glTextureStorage2D(texture, 1, GL_RGBA8, GLsizei(width), GLsizei(height));
  glCreateFramebuffers(1, &framebuffer);
  glNamedFramebufferTexture(framebuffer, GL_COLOR_ATTACHMENT0, texture, 0);
}

void size_targets(picture_presenter& p, const shown_picture& s) {
  if (!p.picture_texture || p.picture_width != s.width || p.picture_height != s.height) {
    make_target(p.picture_texture, p.picture_framebuffer, s.width, s.height);
    p.picture_width = s.width;
    p.picture_height = s.height;
  }
  if (!p.texture || p.width != s.window_width || p.height != s.window_height) {
    make_target(p.texture, p.framebuffer, s.window_width, s.window_height);
    p.width = s.window_width;
    p.height = s.window_height;
  }
}

// glReadPixels gives the bottom row first.
void read_back_frame(picture_presenter& p) {
  size_t row = size_t(p.width) * 4;
  std::vector<uint8_t> upside_down(row * p.height);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  // Rows are packed without padding, matching the row size computed above.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, GLsizei(p.width), GLsizei(p.height), GL_RGBA, GL_UNSIGNED_BYTE, upside_down.data());
  p.read_back.resize(upside_down.size());
  for (uint32_t y = 0; y < p.height; ++y)
    std::memcpy(p.read_back.data() + y * row, upside_down.data() + (p.height - 1 - y) * row, row);
}

}  // namespace

void present_picture(picture_presenter& p, const render_host& host, const shown_picture& s, uint32_t interval) {
  size_targets(p, s);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTextureSubImage2D(p.picture_texture, 0, 0, 0, GLsizei(s.width), GLsizei(s.height), GL_RGBA, GL_UNSIGNED_BYTE,
                      s.pixels);
  // With sRGB conversion off, the blits copy the stored values unchanged.
  glDisable(GL_FRAMEBUFFER_SRGB);
  // Both frames hold rows top down; the scaling keeps that order.
  GLenum filter = s.width == s.window_width && s.height == s.window_height ? GL_NEAREST : GL_LINEAR;
  glBlitNamedFramebuffer(p.picture_framebuffer, p.framebuffer, 0, 0, GLint(s.width), GLint(s.height), 0, 0,
                         GLint(p.width), GLint(p.height), GL_COLOR_BUFFER_BIT, filter);
  // The handed-over windows go over the picture, rows top down like it.
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, p.framebuffer);
  glViewport(0, 0, GLsizei(p.width), GLsizei(p.height));
  composite_dialogs(int32_t(p.width), int32_t(p.height));
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  // The destination's y runs from height to 0, which turns the top-down rows upright for GL's
  // bottom-up default framebuffer.
  glBlitNamedFramebuffer(p.framebuffer, 0, 0, 0, GLint(p.width), GLint(p.height), 0, GLint(p.height), GLint(p.width),
                         0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  if (!host.present_to_window) {
    read_back_frame(p);
    return;
  }
  // The interval is set only when it changes; applied_interval starts at -1, so a first request
  // for 0 or 1 is always applied.
  if (int32_t(interval) != p.applied_interval) {
    host.context->set_swap_interval(int32_t(interval));
    p.applied_interval = int32_t(interval);
  }
  host.context->swap();
}

void release_picture_presenter(picture_presenter& p) {
  if (p.framebuffer) glDeleteFramebuffers(1, &p.framebuffer);
  if (p.texture) glDeleteTextures(1, &p.texture);
  if (p.picture_framebuffer) glDeleteFramebuffers(1, &p.picture_framebuffer);
  if (p.picture_texture) glDeleteTextures(1, &p.picture_texture);
  // Clearing the names and sizes lets a later present_picture build everything afresh.
  p = picture_presenter{};
}

}  // namespace tavrin
