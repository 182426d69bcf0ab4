// graphics/gl/render_targets.h: the off-screen targets every frame draws
// into, kept with the GL conventions of this renderer: the top-left origin
// (row 0 of every target is the top of the picture) and reversed depth.
//
//   colour   GL_SRGB8_ALPHA8            multisampled when samples > 1;
//                                       resolved (or copied) into
//                                       `colour_resolved`, which keeps the
//                                       last finished frame
//   ids      GL_RGBA8 (object id in RGB) multisampled when samples > 1,
//                                       resolved (sample 0 copied) into
//                                       `ids[turn]`; without
//                                       samples drawn into `ids[turn]`
//   depth    GL_DEPTH32F_STENCIL8, or GL_DEPTH24_STENCIL8 (logged) when the
//            first cannot be attached
// Two single-sample id textures are used in turn, so the ids of the
// previous frame stay readable while the current one is drawn.
//
// Threads: the render thread, with the context current.
#pragma once
#include <cstdint>

namespace tavrin {

struct render_targets {
  int32_t width = 0, height = 0, samples = 1;
  uint32_t draw_framebuffer = 0;      // colour (0) and ids (1), depth
  uint32_t colour = 0, depth = 0;  // renderbuffers
  uint32_t ids_drawn = 0;         // multisampled texture, only with samples > 1
  uint32_t colour_resolved = 0;       // texture
  uint32_t ids[2] = {};               // textures
  uint32_t colour_read_framebuffer = 0, ids_read_framebuffer[2] = {};
  uint32_t depth_format = 0;
  int32_t turn = 0;                   // the id texture of the current frame
};

// Makes the targets; false (with the reason logged) when they are not complete.
bool create_render_targets(render_targets& targets, int32_t width, int32_t height, int32_t samples);
void release_render_targets(render_targets& targets);

// The colour and id attachments of the drawing framebuffer are bound for drawing.
void bind_draw_targets(const render_targets& targets);

// Copies the colour into `colour_resolved` and, with samples, the ids into
// the id texture of this frame's turn.
void resolve_render_targets(const render_targets& targets);

}  // namespace tavrin
