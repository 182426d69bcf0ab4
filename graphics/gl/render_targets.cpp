/*
 * Creates, binds, resolves and frees the textures, renderbuffers and framebuffers that a frame is
 * drawn into. Drawing goes to one framebuffer with colour, ids and depth; resolving then moves the
 * colour, and with multisampling the ids, into single-sample textures that have framebuffers of
 * their own. Binding and resolving both follow the record's turn, which the caller must keep
 * unchanged between the two.
 */
#include "graphics/gl/render_targets.h"

#include "foundation/trace.h"
#include "graphics/gl/gl_report.h"
#include "graphics/gl/id_resolve.h"
#include "platform/gl/gl_api.h"

namespace tavrin {

namespace {

GLuint make_texture(GLenum format, int32_t width, int32_t height) {
  GLuint texture = 0;
  glCreateTextures(GL_TEXTURE_2D, 1, &texture);
  glTextureStorage2D(texture, 1, format, width, height);
  // Nearest filtering returns texels as stored; a blend of two ids would be the id of some other
  // object.
  glTextureParameteri(texture, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTextureParameteri(texture, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  return texture;
}

GLuint make_renderbuffer(GLenum format, int32_t width, int32_t height, int32_t samples) {
  GLuint buffer = 0;
  glCreateRenderbuffers(1, &buffer);
  glNamedRenderbufferStorageMultisample(buffer, samples, format, width, height);
  return buffer;
}

// The result also serves as a blit destination, since a new framebuffer draws to colour attachment
// 0 by default.
GLuint read_framebuffer_of(GLuint texture) {
  GLuint framebuffer = 0;
  glCreateFramebuffers(1, &framebuffer);
  glNamedFramebufferTexture(framebuffer, GL_COLOR_ATTACHMENT0, texture, 0);
  glNamedFramebufferReadBuffer(framebuffer, GL_COLOR_ATTACHMENT0);
  return framebuffer;
}

// The depth of the drawing framebuffer: 32-bit float first, 24-bit after.
bool attach_depth(render_targets& t) {
  const GLenum formats[2] = {GL_DEPTH32F_STENCIL8, GL_DEPTH24_STENCIL8};
  for (GLenum format : formats) {
    // Zero samples asks for plain storage. A request for 1 could give a multisampled buffer, which
    // would not match the single-sample id texture and leave the framebuffer incomplete.
    t.depth = make_renderbuffer(format, t.width, t.height, t.samples > 1 ? t.samples : 0);
    glNamedFramebufferRenderbuffer(t.draw_framebuffer, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, t.depth);
    GLenum status = glCheckNamedFramebufferStatus(t.draw_framebuffer, GL_DRAW_FRAMEBUFFER);
    if (status == GL_FRAMEBUFFER_COMPLETE) {
      t.depth_format = format;
      return true;
    }
    gl_log_error(format == GL_DEPTH32F_STENCIL8 ? "depth GL_DEPTH32F_STENCIL8" : "depth GL_DEPTH24_STENCIL8", status);
    // Deleting a renderbuffer detaches it only from bound framebuffers, and this one need not be
    // bound, so it is detached by hand before the next format is tried.
    glNamedFramebufferRenderbuffer(t.draw_framebuffer, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
    glDeleteRenderbuffers(1, &t.depth);
    t.depth = 0;
  }
  return false;
}

}  // namespace

bool create_render_targets(render_targets& t, int32_t width, int32_t height, int32_t samples) {
  // The old names are overwritten without being deleted, so a record that still owns objects has
  // to be released first.
  t = render_targets{};
  t.width = width < 1 ? 1 : width;
  t.height = height < 1 ? 1 : height;
  t.samples = samples < 1 ? 1 : samples;
  t.colour_resolved = make_texture(GL_SRGB8_ALPHA8, t.width, t.height);
  for (GLuint& ids : t.ids) ids = make_texture(GL_RGBA8, t.width, t.height);
  t.colour_read_framebuffer = read_framebuffer_of(t.colour_resolved);
  for (int i = 0; i < 2; ++i) t.ids_read_framebuffer[i] = read_framebuffer_of(t.ids[i]);
  glCreateFramebuffers(1, &t.draw_framebuffer);
  t.colour = make_renderbuffer(GL_SRGB8_ALPHA8, t.width, t.height, t.samples > 1 ? t.samples : 0);
  glNamedFramebufferRenderbuffer(t.draw_framebuffer, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, t.colour);
  if (t.samples > 1) {
    glCreateTextures(GL_TEXTURE_2D_MULTISAMPLE, 1, &t.ids_drawn);
    // Fixed sample locations are required for completeness when a multisampled texture shares a
    // framebuffer with renderbuffers.
    glTextureStorage2DMultisample(t.ids_drawn, t.samples, GL_RGBA8, t.width, t.height, GL_TRUE);
    glNamedFramebufferTexture(t.draw_framebuffer, GL_COLOR_ATTACHMENT1, t.ids_drawn, 0);
  } else {
    glNamedFramebufferTexture(t.draw_framebuffer, GL_COLOR_ATTACHMENT1, t.ids[0], 0);
  }
  const GLenum drawn[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
  // A new framebuffer draws to attachment 0 alone, so without this call the ids would be dropped.
  glNamedFramebufferDrawBuffers(t.draw_framebuffer, 2, drawn);
  // On failure the record still owns the objects made so far; release_render_targets frees them.
  if (!attach_depth(t)) return false;
  write_trace("info: render targets %dx%d samples=%d\n", t.width, t.height, t.samples);
  return true;
}

void release_render_targets(render_targets& t) {
  GLuint framebuffers[4] = {t.draw_framebuffer, t.colour_read_framebuffer, t.ids_read_framebuffer[0],
                            t.ids_read_framebuffer[1]};
  // GL ignores the name 0 in deletions, so a partly made or already released record can be passed.
  glDeleteFramebuffers(4, framebuffers);
  GLuint buffers[2] = {t.colour, t.depth};
  glDeleteRenderbuffers(2, buffers);
  GLuint textures[4] = {t.colour_resolved, t.ids[0], t.ids[1], t.ids_drawn};
  glDeleteTextures(4, textures);
  t = render_targets{};
}

void bind_draw_targets(const render_targets& t) {
  // Without samples the ids are drawn straight into this turn's texture, so the attachment has to
  // follow the turn; with samples ids_drawn stays attached.
  if (t.samples == 1)
    glNamedFramebufferTexture(t.draw_framebuffer, GL_COLOR_ATTACHMENT1, t.ids[t.turn], 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, t.draw_framebuffer);
  glViewport(0, 0, t.width, t.height);
}

void resolve_render_targets(const render_targets& t) {
  glNamedFramebufferReadBuffer(t.draw_framebuffer, GL_COLOR_ATTACHMENT0);
  // Blitting from a multisampled source needs source and destination rectangles of equal size. It
  // combines the samples of each pixel; with one sample it is a plain copy.
  glBlitNamedFramebuffer(t.draw_framebuffer, t.colour_read_framebuffer, 0, 0, t.width, t.height, 0, 0, t.width,
                         t.height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  if (t.samples == 1) return;
  // The ids do not go through a blit like the colour's, because averaging samples with ids 2 and 4
  // would name object 3.
  resolve_ids_by_first_sample(t.ids_drawn, t.ids_read_framebuffer[t.turn], t.width, t.height);
}

}  // namespace tavrin
