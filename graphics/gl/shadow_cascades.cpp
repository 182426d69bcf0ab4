/*
 * Owns the depth texture array and framebuffer of the shadow pass, one layer per cascade. A
 * requested count takes effect only in adopt_shadow_cascade_count, which drops the old array;
 * prepare_shadow_cascades then makes a new one when needed and returns its framebuffer. If both
 * depth formats fail, shadows stay disabled until reset_shadow_cascades.
 */
#include "graphics/gl/shadow_cascades.h"

#include <cstring>

#include "graphics/gl/draw_state.h"
#include "graphics/gl/gl_report.h"
#include "graphics/gl/gpu_resources.h"
#include "platform/gl/gl_api.h"

namespace tavrin {

namespace {

struct cascade_state {
  int32_t requested = 0, active = 0;
  bool disabled = false;
  float matrix[16] = {};
  GLuint array = 0, framebuffer = 0;
  bool refuse_first = false;
  shadow_cascade_counters counts;
};

cascade_state s;

bool make_array(GLenum format) {
#ifdef TAVRIN_TEST_HOOKS
  if (format == GL_DEPTH32F_STENCIL8 && s.refuse_first) {
    gl_log_error("CreateTexture2D(Shadow)", GL_INVALID_ENUM);
    return false;
  }
#endif
  glCreateTextures(GL_TEXTURE_2D_ARRAY, 1, &s.array);
  glTextureStorage3D(s.array, 1, format, shadow_map_size, shadow_map_size, s.active);
  glCreateFramebuffers(1, &s.framebuffer);
  // Attaching the whole array makes the framebuffer layered, which lets the geometry stage pick a
  // cascade through gl_Layer.
  glNamedFramebufferTexture(s.framebuffer, GL_DEPTH_STENCIL_ATTACHMENT, s.array, 0);
  glNamedFramebufferDrawBuffer(s.framebuffer, GL_NONE);
  glNamedFramebufferReadBuffer(s.framebuffer, GL_NONE);
  GLenum status = glCheckNamedFramebufferStatus(s.framebuffer, GL_DRAW_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    gl_log_error("CreateDepthStencilView(shadow)", status);
    // Clears both names so that a second format can start afresh.
    release_shadow_cascades();
    return false;
  }
  set_default_texture(3, s.array);
  ++s.counts.arrays_made;
  s.counts.format = format;
  s.counts.layers = s.active;
  return true;
}

}  // namespace

// Forgets the GL names without deleting them; release_shadow_cascades must run first if the
// context still lives.
void reset_shadow_cascades() {
  bool refuse = s.refuse_first;
  s = cascade_state{};
  s.refuse_first = refuse;
}

void release_shadow_cascades() {
  if (s.framebuffer) glDeleteFramebuffers(1, &s.framebuffer);
  if (s.array) glDeleteTextures(1, &s.array);
  s.framebuffer = s.array = 0;
  s.counts.format = 0;
  s.counts.layers = 0;
  set_default_texture(3, 0);
}

void request_shadow_cascades(int32_t count) {
  s.requested = count < 0 ? 0 : count > max_shadow_cascades ? max_shadow_cascades : count;
}

int32_t requested_shadow_cascades() { return s.requested; }
int32_t active_shadow_cascades() { return s.active; }
bool shadows_disabled() { return s.disabled; }

// The matrix is kept even with no active cascade, but reaches the frame constants only when there
// is one.
void keep_shadow_matrix(const float matrix[16]) {
  std::memcpy(s.matrix, matrix, sizeof s.matrix);
  if (s.active > 0) {
    shader_constants& c = draw_constants();
    store_transposed(matrix, c.frame.shadowMatrix);
    c.frame_changed = true;
  }
}

const float* kept_shadow_matrix() { return s.matrix; }

void adopt_shadow_cascade_count() {
  if (s.requested == s.active || s.disabled) return;
  release_shadow_cascades();
  s.active = s.requested;
}

uint32_t prepare_shadow_cascades() {
  if (s.active <= 0) return 0;
  // The 24-bit format is tried only after the 32-bit float one fails.
  if (!s.array && !make_array(GL_DEPTH32F_STENCIL8) && !make_array(GL_DEPTH24_STENCIL8)) {
    s.active = 0;
    s.disabled = true;
    return 0;
  }
  return s.framebuffer;
}

#ifdef TAVRIN_TEST_HOOKS
void refuse_first_shadow_format(bool refuse) { s.refuse_first = refuse; }
#endif

shadow_cascade_counters shadow_cascade_counts() { return s.counts; }

}  // namespace tavrin
