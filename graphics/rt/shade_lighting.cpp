/*
 * Gathers the light that reaches one surface point. direct_light goes through the sun and then the
 * draw's run of the frame's light array. Each source must first pass its own tests and the shadow
 * query, and then light_term turns its direction and colour into reflected light. Nothing is kept
 * between calls, so the sum depends only on the arguments.
 */
#include "graphics/rt/shade_lighting.h"

#include <cmath>

namespace tavrin {

namespace {

constexpr uint32_t material_sunlight_on = 0x100;
constexpr float shadow_start_offset = 0.5f;

f3 splat(float v) { return {v, v, v}; }

// Whether anything lies between the point and tmax along L.
bool in_shadow(const shading_inputs& in, f3 P, f3 L, float tmax) {
  if (!in.constants.shadows_on || !in.scene) return false;
  // The negated test also turns away a NaN. A point light closer than light_shadow_shortening
  // gives a negative tmax (400 - 500 = -100) and so counts as unshadowed.
  if (!(tmax > 0) || dot(L, L) == 0) return false;
  f3 origin = P + L * shadow_start_offset;
  const float o[3] = {origin.x, origin.y, origin.z}, d[3] = {L.x, L.y, L.z};
  ray_hit hit;
  return in.scene->any_hit(o, d, 0, tmax, trace_ray_mask, shadow_ray_flags, nullptr, hit);
}

f3 specular(const lit_surface& s, f3 L, float NL, f3& kd) {
  f3 H = normalise(L + s.V);
  // The second factor fades the grazing boost on rough surfaces: 1 up to a2 = 0.5, 0 from a2 =
  // 0.75.
  float fresnel = std::pow(1 - saturate(dot(H, L)), 5.0f) * saturate(3 - 4 * s.a2);
  f3 F = s.F0 + (splat(1) - s.F0) * fresnel;
  float NH = saturate(dot(s.N, H));
  float q = (NH * s.a2 - NH) * NH + 1;
  // The small bias keeps the visibility divisor above zero when the view only grazes the surface.
  float NV = saturate(dot(s.N, s.V)) + 0.00001f;
  float visibility = 0.5f / (NV * std::sqrt(NL * NL * (1 - s.a2) + s.a2) + NL * std::sqrt(NV * NV * (1 - s.a2) + s.a2));
  kd = splat(1) - F;
  return F * (visibility * s.a2 / (q * q));
}

f3 point_light(const shading_inputs& in, const LIGHT& light, const lit_surface& s) {
  f3 D = make_f3(light.position) - s.P;
  float dd = dot(D, D);
  // A point exactly on the light would divide by zero below; the range test keeps the base of the
  // attenuation power positive.
  if (!(dd > 0) || !(dd < light.range * light.range)) return {};
  float dist = std::sqrt(dd);
  f3 L = D / dist;
  if (in_shadow(in, s.P, L, dist - light_shadow_shortening)) return {};
  float att = std::pow((light.range - dist) / light.range, light.attenuation);
  // L points towards the light, so it is negated before it is compared with the light's own
  // direction. A cone of 0 leaves a plain point light.
  if (light.cone > 0) att *= std::pow(std::max(-dot(L, make_f3(light.direction)), 0.0f), light.cone);
  return light_term(s, L, make_f3(light.color) * att);
}

}  // namespace

f3 light_term(const lit_surface& s, f3 L, f3 Lc) {
  float NL = dot(s.N, L);
  if (!(NL > 0)) {
    if (!(s.translucid > 0)) return {};
    // Mirrors L across the surface plane, so a dot product of -0.6 becomes 0.6 and the ordinary
    // term applies.
    L = L - s.N * (2 * dot(L, s.N));
    Lc = Lc * saturate(s.translucid);
    NL = dot(s.N, L);
  }
  NL = saturate(NL);
  f3 spec, kd = splat(1);
  if (s.a2 < 1 || s.metal > 0) spec = specular(s, L, NL, kd);
  return Lc * NL * (spec + s.albedo * kd * (1 - s.metal));
}

f3 direct_light(const shading_inputs& in, const LINK& link, const MATERIAL& material, const ENVIRONMENT& environment,
                const lit_surface& s, float below_ground_factor) {
  f3 sum;
  if ((material.flags & material_sunlight_on) && below_ground_factor == 1) {
    f3 L = make_f3(environment.SunLightDirection);
    if (!in_shadow(in, s.P, L, ray_t_max)) sum += light_term(s, L, make_f3(environment.SunLightColor));
  }
  for (uint32_t i = 0; i < link.light_count; ++i) {
    // Added in 64 bits so that a large light_id cannot wrap round to the start of the array.
    uint64_t record = uint64_t(link.light_id) + i;
    if (record >= in.light_count) break;
    sum += point_light(in, in.lights[record], s);
  }
  return sum;
}

}  // namespace tavrin
