/*
 * Checks the GL version, sets the context state for depth and clipping, and makes render targets
 * at the first sample count that works, going down from the request. try_targets turns each
 * refusal into a nonzero code for the trace. Once the version check has passed, the caller gets
 * the offered counts even if no attempt succeeds.
 */
#include "graphics/gl/raster_device.h"

#include <algorithm>
#include <vector>

#include "foundation/trace.h"
#include "graphics/gl/gl_report.h"
#include "platform/gl/gl_api.h"

namespace tavrin {

namespace {

bool offered(const msaa_modes& modes, int32_t samples) {
  return std::find(modes.counts, modes.counts + modes.count, samples) != modes.counts + modes.count;
}

uint32_t try_targets(render_targets& targets, const msaa_modes& modes, int32_t width, int32_t height,
                     int32_t samples) {
  // A count that is not offered fails before anything is created. Count 1 is in every list,
  // because msaa_modes starts with it.
  if (!offered(modes, samples)) return GL_INVALID_VALUE;
  if (create_render_targets(targets, width, height, samples)) return 0;
  // The status has to be read before the release below deletes the framebuffer.
  uint32_t status = glCheckNamedFramebufferStatus(targets.draw_framebuffer, GL_DRAW_FRAMEBUFFER);
  release_render_targets(targets);
  // A status of 0 would look like success to the caller, so another nonzero code takes its place.
  return status ? status : GL_INVALID_OPERATION;
}

}  // namespace

msaa_modes query_msaa_modes() {
  msaa_modes modes;
  GLint number = 0;
  glGetInternalformativ(GL_RENDERBUFFER, GL_SRGB8_ALPHA8, GL_NUM_SAMPLE_COUNTS, 1, &number);
  std::vector<GLint> counts(size_t(std::max(number, 0)));
  if (number > 0) glGetInternalformativ(GL_RENDERBUFFER, GL_SRGB8_ALPHA8, GL_SAMPLES, number, counts.data());
  // Walking the wanted counts rather than the driver's list gives ascending order whatever order
  // the driver uses.
  for (int32_t wanted : {2, 4, 8, 16})
    if (std::find(counts.begin(), counts.end(), wanted) != counts.end() && modes.count < max_msaa_modes)
      modes.counts[modes.count++] = wanted;
  return modes;
}

int32_t create_raster_device(render_targets& targets, msaa_modes& modes, int32_t width, int32_t height,
                             int32_t samples) {
  if (epoxy_gl_version() < 45 || !epoxy_is_desktop_gl()) {
    write_trace("error: OpenGL 4.5 core is not available (version %d)\n", epoxy_gl_version());
    return device_without_gl45;
  }
  install_gl_error_trap();
  glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
  glFrontFace(GL_CW);
  // Depth runs in reverse: the clear value 0 is the farthest, and a fragment passes when its depth
  // is greater.
  glDepthFunc(GL_GREATER);
  glClearDepth(0.0);
  modes = query_msaa_modes();
  // A request for 8 tries 8, 4, 2 and 1, and anything below 1 starts at 1.
  for (int32_t count = samples < 1 ? 1 : samples;; count /= 2) {
    uint32_t result = try_targets(targets, modes, width, height, count);
    write_trace("info: try OpenGL 4.5 swap=BLIT samples=%u result=0x%x\n", uint32_t(count), result);
    if (result == 0) return device_made;
    if (count <= 1) break;
  }
  gl_log_error("create_render_targets()", 0);
  return device_failed;
}

}  // namespace tavrin
