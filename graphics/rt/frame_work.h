// graphics/rt/frame_work.h: one frame as the tracer thread traces it. The
// render thread captures the recorded scene into the frame slot's work
// (capture_frame_work) and hands it over; the tracer thread builds the
// instance structure, rasterises the G-buffer, shades the pixels on the
// tile workers and keeps the pick window (trace_frame_work). A frame
// without instances is not traced: its picture is black and the slot's
// pick window stays as it was.
//
// Threads: a slot's work is written by the render thread only while no
// frame of that slot is being traced, then read and written by the tracer
// thread until that frame is traced.
#pragma once
#include <cstdint>
#include <vector>

#include "graphics/rt/gbuffer_pass.h"
#include "graphics/rt/pick_windows.h"
#include "graphics/rt/pipeline_cache.h"
#include "graphics/rt/scene_bvh.h"
#include "graphics/rt/shading_inputs.h"
#include "graphics/rt/tile_dispatch.h"
#include "graphics/rt/trace_targets.h"

namespace tavrin {

struct frame_work {
  // Captured on the render thread.
  bool has_instances = false;
  uint32_t width = 0, height = 0;  // traced size
  CONSTANTS constants{};
  std::vector<LINK> links;
  std::vector<draw_record> draws;
  std::vector<ENVIRONMENT> environments;
  std::vector<MATERIAL> materials;
  std::vector<LIGHT> lights;
  std::vector<scene_instance> instances;
  resource_table resources;
  uint32_t frame_clock = 0;
  int32_t pick_x = 0, pick_y = 0;  // traced pixels
  // Made on the tracer thread.
  scene_bvh scene;
  gbuffer_frame gbuffer;
  trace_targets targets;
  pick_slot pick;
  std::vector<uint8_t> picture;  // RGBA8, width x height, what is shown
};

// mouse_x, mouse_y: the mouse in window pixels.
void capture_frame_work(gfx_renderer& r, frame_work& work, int32_t mouse_x, int32_t mouse_y);

// The tracer's passes over one frame.
struct frame_passes {
  tile_workers workers;
  pipeline_cache pipelines;
};
void trace_frame_work(frame_work& work, frame_passes& passes);

// The inputs of the shading for a captured and rasterised frame.
shading_inputs shading_inputs_of(frame_work& work);

}  // namespace tavrin
