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
//
// The main pixel program comes in variants: each switch below, when off,
// leaves out a part of its work whose result the draw's records already
// make void (an untaken branch, a light term of zero, an empty light
// loop, a factor of one), so a draw shaded by the variant `main_pixel_features` picks for
// its records gets the colours and ids the whole program gives it.
#pragma once
#include <cstdint>
#include <string>

#include "graphics/gl/shader_constants.h"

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

enum main_pixel_feature : uint32_t {
  pixel_animation = 1,  // the texture animation's noise (tclock not 0)
  pixel_bump = 2,       // the normal map (a bump texture bound)
  pixel_mro = 4,        // the metal-roughness-occlusion map (an MRO texture bound)
  pixel_sun = 8,        // the sun's term and its shadow (sun light on)
  pixel_lights = 16,    // the point light loop (the frame record holds lights)
  pixel_base_texture = 32,  // the base texture (one other than the opaque white bound)
  all_pixel_features = 63,
};

// The switches a draw with these records needs; `base_texture` is false
// when the base slot holds the opaque white texture.
uint32_t main_pixel_features(const frame_constants& frame, const object_constants& object, bool base_texture);

// `pixel_features` shapes the main pixel program only.
std::string shader_source(shader_stage_source which, uint32_t pixel_features = all_pixel_features);

}  // namespace tavrin
