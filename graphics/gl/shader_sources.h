// graphics/gl/shader_sources.h: the GLSL 4.50 texts of the six programs of
// the raster renderer, put together at start from raw strings: the shared
// declarations (the storage records of shader_constants.h, byte for byte),
// the noise table written from improved_noise.h and the comparison tree
// that picks a bone without a computed index.
//
// Storage bindings: 0 frame records, 1 object records, 2 bone matrices,
// 3 per-draw (frame record, first bone). Attribute 15 is the draw number
// (an instanced attribute whose base instance is the draw's number).
// Outputs of the main pixel program: 0 the colour, 1 the object id.
#pragma once
#include <string>

namespace tavrin {

enum shader_stage_source : int {
  source_static_main_vertex,
  source_skinned_main_vertex,
  source_static_shadow_vertex,
  source_skinned_shadow_vertex,
  source_shadow_geometry,
  source_main_pixel,
  source_count,
};

std::string shader_source(shader_stage_source which);

}  // namespace tavrin
