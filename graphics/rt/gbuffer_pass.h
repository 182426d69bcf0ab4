// graphics/rt/gbuffer_pass.h: the visibility pass of a traced frame,
// rasterised on the CPU: every recorded draw with a count is drawn once,
// and each pixel keeps (draw number + 1, primitive) of the nearest
// surface, with its depth.
//
// As a GPU rasteriser with one sample: a draw's vertex k of triangle p is
// vertex offset + 3p + k (through the index buffer when there is one);
// world = the LINK's 3 x 4 transform times the position, clip = world x
// view x projection; triangles are clipped to the near and far planes,
// back faces (anticlockwise on the screen) are culled, a pixel is covered
// when its centre is inside (top-left rule on edges), depth is z / w
// interpolated over the screen, tested GREATER and written as the draw's
// pipeline state says. Vertices or indices outside their buffers and
// corners that are not finite leave the triangle out.
//
// The pass runs in two steps: prepare (one thread: the draws' triangles on
// the screen, the pipeline states looked up in draw order) and then
// raster_rows over bands of rows on any number of workers.
#pragma once
#include <cstdint>
#include <vector>

#include "graphics/rt/gpu_records.h"
#include "graphics/rt/pipeline_cache.h"
#include "graphics/rt/renderer.h"
#include "graphics/rt/trace_targets.h"

namespace tavrin {

struct screen_triangle {
  float x[3], y[3], z[3];
  uint32_t link_plus_one;
  uint32_t primitive;
  int32_t min_x, max_x, min_y, max_y;  // pixel rows and columns it may cover
  bool depth_test, depth_write;
};

struct gbuffer_frame {
  std::vector<screen_triangle> triangles;  // in draw order
};

void prepare_gbuffer(const CONSTANTS& constants, const LINK* links, const draw_record* draws, uint32_t draw_count,
                     uint32_t width, uint32_t height, pipeline_cache& pipelines, gbuffer_frame& out);

// Clears and rasterises rows first_row .. end_row - 1 of the G-buffer and depth.
void raster_gbuffer_rows(const gbuffer_frame& frame, trace_targets& targets, uint32_t first_row, uint32_t end_row);

}  // namespace tavrin
