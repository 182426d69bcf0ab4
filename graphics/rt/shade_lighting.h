// graphics/rt/shade_lighting.h: the light a surface point receives from
// the sun and from its draw's point and spot lights, each through a shadow
// ray when shadows are on (a light's ray stops 500 short of the light),
// each added through the same light term (diffuse and specular, light
// from behind mirrored through a translucent surface).
//
// Threads: any (reads the frame's inputs only).
#pragma once

#include "graphics/rt/shade_vector.h"
#include "graphics/rt/shading_inputs.h"

namespace tavrin {

// The surface as the light term sees it.
struct lit_surface {
  f3 P, N, V;
  f3 albedo;  // premultiplied base colour
  f3 F0;
  float a2 = 1, metal = 0, translucid = 0;
};

constexpr float light_shadow_shortening = 500;

// One light from direction L (towards the light) with colour Lc.
f3 light_term(const lit_surface& s, f3 L, f3 Lc);

// The sun (when the material has it on and the point is not below ground)
// and the draw's lights. below_ground_factor: 0 or 1.
f3 direct_light(const shading_inputs& in, const LINK& link, const MATERIAL& material, const ENVIRONMENT& environment,
                const lit_surface& s, float below_ground_factor);

}  // namespace tavrin
