// A front end for the pass tests that records the calls the passes make, as
// short strings, with the values the tests look at.
#pragma once
#include <string>
#include <vector>

#include "graphics/passes/pass_calls.h"

namespace tavrin::testing_front_end {

struct draw_call {
  std::string kind;  // "draw", "draw_skinned", "draw_indexed"
  gpu_handle vertices = 0, bones = 0;
  int32_t first = 0, count = 0;
  texture_set textures;
  uint32_t pick_id = 0;
  material_record material{};
  mat4 world;
  float uv[6]{};
  int32_t light_count = 0;
};


struct recording {
  std::vector<std::string> calls;
  std::vector<draw_call> draws;
  material_record material{};
  mat4 world;
  float uv[6]{};
  int32_t light_count = 0;
  bool clock_on = false;
  bool ray_traced = false;
  uint32_t clock = 0;
  std::vector<gpu_handle> released;
  std::vector<std::vector<uint8_t>> buffers;  // vertex bytes of every created buffer, handle = index + 1
  std::vector<uint32_t> render_flags;
  // Answers of the view tests and the pixel factor.
  bool box_in_view = true, quad_in_view = true, clip_in_view = true;
  float pixel_factor = 1024.0f;
  std::vector<int32_t> bone_buffers;  // bone counts of the created bone buffers, handle = 1000 + index
  int32_t bone_updates = 0;
  std::vector<rgba_image> textures;  // pictures of the created textures, handle = 5001 + index
  std::vector<gpu_handle> released_textures;
};
recording& rec();

// The recording table (set it with set_pass_calls).
pass_calls recording_calls();

}  // namespace tavrin::testing_front_end
