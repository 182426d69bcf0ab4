/*
 * Turns a point on a triangle into a colour, an alpha and an object id. Both entry points resolve
 * the draw's records and place the point, then hand a surface_point to shade_point. Its steps fill
 * and change that shared struct in a fixed order: normal, texture coordinates and footprint first,
 * then ripple and bump, and only then the colour and material that the lighting reads. A
 * reflection leaves through trace_ray one recursion level deeper, and traces_reflection bounds how
 * far that goes.
 */
#include "graphics/rt/shade_surface.h"

#include <algorithm>
#include <cmath>

#include "graphics/gl/improved_noise.h"
#include "graphics/rt/shade_lighting.h"
#include "graphics/rt/shade_texture.h"
#include "graphics/rt/shade_trace.h"
#include "graphics/rt/shade_triangle.h"

namespace tavrin {

namespace {

constexpr uint32_t material_ambient_on = 0x1, material_directional_ambient = 0x10000,
                   material_dark_below_ground = 0x1000000;
constexpr float ripple_fade_distance = 4096000.0f, ripple_scale = 2048.0f, ripple_uv_scale = 128.0f;
constexpr float ripple_clock_1 = 0.376576513f, ripple_clock_2 = 0.396576524f, ripple_phase_2 = 0.235656127f;
constexpr float reflection_start_offset = 0.5f;

f3 splat(float v) { return {v, v, v}; }

// Everything the steps share about the point being shaded.
struct surface_point {
  // The three pointers lead into the frame's arrays and are set by find_records; the struct owns
  // none of them.
  const LINK* link = nullptr;
  const MATERIAL* material = nullptr;
  const ENVIRONMENT* environment = nullptr;
  surface_triangle tri;
  float b[3] = {};
  f3 P, N, V;
  // Starts as the interpolated coordinates, then moves with the ripple and the parallax shift, so
  // later texture reads depend on the order of the steps.
  float uv[2] = {};
  float da[2] = {}, db[2] = {};
};

f3 blend(const f3 v[3], const float b[3]) { return v[0] * b[0] + v[1] * b[1] + v[2] * b[2]; }

// Step: the transformed texture coordinates of a vertex.
void vertex_uv(const MATERIAL& m, const float st[2], float out[2]) {
  // The diagonal factors are stored minus one, so a material with all of them zero leaves the
  // coordinates as they are; fact_u_min_1 = 1 turns s = 0.25 into 0.5.
  float s = st[0], t = st[1];
  out[0] = s * (m.fact_u_min_1 + 1) + t * m.fact_v + m.ofs_u;
  out[1] = s * m.fact_u + t * (m.fact_v_min_1 + 1) + m.ofs_v;
}

void blend_uv(const float uv[3][2], const float w[3], float out[2]) {
  for (int c = 0; c < 2; ++c) out[c] = uv[0][c] * w[0] + uv[1][c] * w[1] + uv[2][c] * w[2];
}

// The uv offset of a world offset from P, by its barycentrics in the triangle.
void uv_gradient(const surface_point& s, const float uv[3][2], f3 offset, float out[2]) {
  // The shifted point may lie outside the triangle. The result is a difference from s.uv, which
  // must still hold the plain interpolated value at this time.
  float w[3], at[2];
  barycentrics_along_normal(s.tri, s.P + offset, s.N, w);
  blend_uv(uv, w, at);
  out[0] = at[0] - s.uv[0];
  out[1] = at[1] - s.uv[1];
}

// One pixel's spread at distance t, as two world offsets across the ray, turned into uv gradients.
void texture_footprint(const shading_inputs& in, surface_point& s, const float uv[3][2], f3 d, float t) {
  // The pixel's width at distance t: t = 1080 in a 1920 by 1080 image gives 1 world unit.
  float w = t / float(std::max(1u, std::min(in.width, in.height)));
  f3 a1 = d - s.N * dot(s.N, d);
  // a1 is the ray direction flattened into the surface. Dividing by its extent across the ray
  // makes the offset cover one pixel width as seen along the ray, so it stretches at a slant: 60
  // degrees off the normal gives twice w. The floor avoids dividing by zero when the ray runs
  // along the normal.
  f3 a = a1 * (w / std::max(0.0001f, length(a1 - d * dot(d, a1))));
  f3 b1 = cross(s.N, a);
  f3 b = b1 * (w / std::max(0.0001f, length(b1 - d * dot(d, b1))));
  uv_gradient(s, uv, a, s.da);
  uv_gradient(s, uv, b, s.db);
}

void animate_normal(const shading_inputs& in, surface_point& s) {
  const MATERIAL& m = *s.material;
  if (m.tclock == 0) return;
  const CONSTANTS& c = in.constants;
  // Full ripple at the eye, half at 2048000 units, none from ripple_fade_distance on.
  float fade = 1 - saturate(length(s.P - make_f3(c.eyePosition)) / ripple_fade_distance);
  float x = c.CameraOffset[0] + s.P.x / ripple_scale, z = c.CameraOffset[2] + s.P.z / ripple_scale;
  float g1 = improved_noise(x, z, ripple_clock_1 * m.tclock) * m.perlin_amplitude;
  float g2 = improved_noise(x, z, ripple_clock_2 * m.tclock + ripple_phase_2) * m.perlin_amplitude;
  // The same two noise values tilt the normal and shift the coordinates, so shading and texture
  // ripple together.
  s.N = normalise({s.N.x + g1 * fade, s.N.y, s.N.z + g2 * fade});
  s.uv[0] += g1 * fade / ripple_uv_scale;
  s.uv[1] += g2 * fade / ripple_uv_scale;
}

const resource_source* texture_of(const shading_inputs& in, uint32_t tid) {
  return find_source(*in.resources, tid, resource_kind::texture);
}

void bump_normal(const shading_inputs& in, surface_point& s) {
  if (s.link->tid1 == 0) return;
  const resource_source* bump = texture_of(in, s.link->tid1);
  if (!bump) return;
  f3 T = normalise(transform_direction(s.link->object_to_world_3x4, blend(s.tri.tangent, s.b)));
  // The blended tangent need not be perpendicular to the normal, so its share along N is removed
  // before B completes the frame.
  T = normalise(T - s.N * dot(T, s.N));
  f3 B = cross(T, s.N);
  // Chosen before the parallax shift and used for both reads.
  float lod = footprint_lod(*bump, s.da, s.db);
  f4 texel = sample_trilinear(*bump, s.uv[0], s.uv[1], lod);
  f3 n;
  if (s.material->parallax_factor != 0) {
    // Blue holds a height here: 0.5 gives h = 0 and no shift.
    float h = 2 * texel.b - 1;
    s.uv[0] -= dot(s.V, T) * h * s.material->parallax_factor;
    s.uv[1] -= dot(s.V, B) * h * s.material->parallax_factor;
    texel = sample_trilinear(*bump, s.uv[0], s.uv[1], lod);
    n.x = 2 * texel.r - 1;
    n.y = 2 * texel.g - 1;
    // With blue taken by the height, z is rebuilt from unit length: x = 0.6, y = 0 gives 0.8.
    // Saturating keeps the root's argument from going negative.
    n.z = std::sqrt(1 - saturate(n.x * n.x + n.y * n.y));
  } else {
    n = {2 * texel.r - 1, 2 * texel.g - 1, 2 * texel.b - 1};
  }
  s.N = normalise(T * n.x + B * n.y + s.N * n.z);
}

struct base_colour {
  f3 albedo;
  float alpha = 1;
};

base_colour sample_base_colour(const shading_inputs& in, const surface_point& s) {
  // White, so a draw without a base texture shows its vertex and material colours alone.
  f4 c{1, 1, 1, 1};
  if (const resource_source* texture = texture_of(in, s.link->tid0))
    c = sample_anisotropic(*texture, s.uv[0], s.uv[1], s.da, s.db);
  float vc[4];
  for (int i = 0; i < 4; ++i)
    vc[i] = s.tri.colour[0][i] * s.b[0] + s.tri.colour[1][i] * s.b[1] + s.tri.colour[2][i] * s.b[2];
  const float* mc = s.material->MaterialColor;
  float av = vc[3] / 255 * mc[3];
  base_colour out;
  out.alpha = c.a * av;
  // Callers compare alpha with 1 to tell opaque surfaces, so a value just short through rounding
  // is lifted to it.
  if (out.alpha > 0.999f) out.alpha = 1;
  // Vertex colours run 0..255, hence the division. Vertex and material alpha are multiplied in
  // here, while the texture's alpha goes only into out.alpha.
  out.albedo = f3{c.r * mc[0] * vc[0], c.g * mc[1] * vc[1], c.b * mc[2] * vc[2]} * (av / 255);
  return out;
}

struct material_terms {
  float ao = 1, r = 1, metal = 0, a2 = 1;
  f3 F0;
};

material_terms material_of(const shading_inputs& in, const surface_point& s, f3 albedo) {
  material_terms m;
  const resource_source* texture = s.link->tid2 ? texture_of(in, s.link->tid2) : nullptr;
  // A texture replaces the material's values altogether: red is occlusion, green roughness, blue
  // metalness.
  if (texture) {
    f4 t = sample_trilinear(*texture, s.uv[0], s.uv[1], footprint_lod(*texture, s.da, s.db));
    m.ao = t.r;
    m.r = t.g;
    m.metal = t.b;
  } else {
    m.r = saturate(1 - s.material->smooth);
    m.metal = s.material->metallic;
  }
  // The lower bound keeps the specular divisors above zero. clamp passes a NaN through, which the
  // next line turns into fully rough.
  m.a2 = std::clamp(m.r * m.r, 0.001f, 1.0f);
  if (!std::isfinite(m.r * m.r)) m.a2 = 1;
  m.metal = saturate(m.metal);
  // The 4% base reflectance fades out over the roughest end: a2 = 0.95 keeps it whole, 0.975
  // halves it, 1 removes it.
  float dielectric = 0.04f * saturate(20 * (1 - m.a2));
  m.F0 = splat(dielectric) + (saturate(albedo) - splat(dielectric)) * m.metal;
  return m;
}

f3 ambient_light(const surface_point& s, float ao, float k) {
  uint32_t flags = s.material->flags;
  if (!(flags & material_ambient_on)) return {};
  f3 A = make_f3(s.environment->AmbiantLightColor) * (k * ao);
  // Brighter from above: a normal straight up gets 0.95, straight down 0.45, and x moves it by up
  // to 0.05.
  if (flags & material_directional_ambient) A = A * (0.05f * s.N.x + 0.7f + 0.25f * s.N.y);
  return A;
}

// The mirror reflection's contribution; A loses the reflected share.
f3 reflection(const shading_inputs& in, uint32_t depth, const surface_point& s, const material_terms& m, f3 d,
              float t, f3& A) {
  if (!traces_reflection(depth, m.r)) return {};
  RayPayload payload{};
  payload.RecursionDepth = depth + 1;
  // The footprint distance grows with roughness: r = 0.05 doubles t and r = 0.25 makes it 32 times
  // as long.
  payload.t_distance = std::exp2(20 * m.r) * t;
  // Starts half a unit back along the incoming ray, clear of the surface it has just met.
  trace_ray(in, s.P - d * reflection_start_offset, d - s.N * (2 * dot(d, s.N)), payload);
  float grazing = std::pow(1 - saturate(-dot(d, s.N)), 5.0f);
  // The last factor is 1 at r = 0, 0.5 at r = 0.25 and 0 at r = 0.5, so reflections fade out
  // smoothly where traces_reflection stops them.
  f3 Fr = (m.F0 + (splat(1) - m.F0) * grazing) * (2 * (0.5f - m.r));
  A = A * (splat(1) - Fr);
  return f3{payload.color[0], payload.color[1], payload.color[2]} * Fr;
}

f3 apply_fog(const shading_inputs& in, const surface_point& s, f3 colour, float k) {
  const ENVIRONMENT& e = *s.environment;
  if (e.fogInvRange == 0) return colour;
  float distance = length(make_f3(in.constants.eyePosition) - s.P);
  // With fogStart 1000, fogInvRange 0.001 and exponent 1, a distance of 1500 gives half fog.
  float f = std::pow(saturate((distance - e.fogStart) * e.fogInvRange), e.FogInvExponent);
  return colour * (1 - f) + make_f3(e.fogColor) * (f * k);
}

// Whether a downward query from a 0x10 surface meets a 0x40 draw.
bool hidden_from_below(const shading_inputs& in, const surface_point& s, f3 d) {
  if (!(s.link->raytracing_flags & link_flag_hidden_below) || !in.scene) return false;
  // The query follows the line of the view ray, flipped if it climbs, and not the vertical.
  f3 down = d.y > 0 ? -d : d;
  const float o[3] = {s.P.x, s.P.y, s.P.z}, dir[3] = {down.x, down.y, down.z};
  ray_hit hit;
  if (!in.scene->closest_hit(o, dir, 0, ray_t_max, hidden_surface_mask, trace_ray_flags, nullptr, hit)) return false;
  // Only the nearest hit under the mask counts, and its instance number is the index of its link.
  return hit.instance < in.link_count && (in.links[hit.instance].raytracing_flags & link_flag_hides_above);
}

// The draw's records; false when the link names records the frame does not have.
bool find_records(const shading_inputs& in, const surface_ref& at, surface_point& s) {
  if (at.link >= in.link_count) return false;
  s.link = &in.links[at.link];
  if (s.link->material_id >= in.material_count || s.link->environment_id >= in.environment_count) return false;
  s.material = &in.materials[s.link->material_id];
  s.environment = &in.environments[s.link->environment_id];
  return true;
}

bool place_point(const surface_ref& at, surface_point& s) {
  s.b[1] = at.b1;
  s.b[2] = at.b2;
  // The first weight is what the other two leave, kept from going negative when rounding takes
  // their sum past 1.
  s.b[0] = saturate(1 - at.b1 - at.b2);
  s.P = blend(s.tri.world, s.b);
  return finite3(s.P);
}

// Everything after the point is placed on its triangle.
surface_result shade_point(const shading_inputs& in, uint32_t depth, surface_point& s, f3 d, float t) {
  surface_result out;
  // Set before the hidden test: a hidden surface returns found with alpha 0, so raygen goes on to
  // the layers, whereas a surface not found ends in the sky.
  out.found = true;
  if (hidden_from_below(in, s, d)) return out;
  s.N = normalise(transform_direction(s.link->object_to_world_3x4, blend(s.tri.normal, s.b)));
  float uv[3][2];
  for (int k = 0; k < 3; ++k) vertex_uv(*s.material, s.tri.uv[k], uv[k]);
  blend_uv(uv, s.b, s.uv);
  // Must come before animate_normal, which bends N and moves s.uv away from the value the
  // gradients are measured from.
  texture_footprint(in, s, uv, d, t);
  animate_normal(in, s);
  // Needed before bump_normal, whose parallax shift uses V.
  s.V = normalise(make_f3(in.constants.eyePosition) - s.P);
  bump_normal(in, s);
  base_colour base = sample_base_colour(in, s);
  material_terms m = material_of(in, s, base.albedo);
  // At 0 it removes sun and ambient and turns the fog black; the draw's lights, reflection and
  // emission stay.
  float k = (in.constants.CameraOffset[1] + s.P.y < 0 && (s.material->flags & material_dark_below_ground)) ? 0 : 1;
  lit_surface lit{s.P, s.N, s.V, base.albedo, m.F0, m.a2, m.metal, s.material->translucid};
  f3 light = direct_light(in, *s.link, *s.material, *s.environment, lit, k);
  f3 A = ambient_light(s, m.ao, k);
  // Must precede the colour sum, because it lowers A through the reference.
  light += reflection(in, depth, s, m, d, t, A);
  f3 colour = (A * (1 - m.metal) + make_f3(s.material->EmissiveColor)) * base.albedo + light;
  colour = apply_fog(in, s, colour, k);
  // Black replaces a NaN or infinity, which would otherwise spread into every layer or reflection
  // blended with it.
  if (!finite3(colour)) colour = {};
  out.colour = colour;
  out.alpha = std::isfinite(base.alpha) ? base.alpha : 0;
  out.object_id = out.alpha > 0 ? s.link->object_id : no_object_id;
  return out;
}

}  // namespace

bool traces_reflection(uint32_t depth, float r) {
  // r = 0.3 reflects at depth 0 only; r = 0.05 still does at depths 1 to 3, and from depth 4
  // nothing does.
  return (depth == 0 && 1 - r > 0.5f) || (depth < max_recursion_depth && 1 - r >= 0.94f);
}

// find_records comes first because it sets the link that fetch_triangle reads.
surface_result shade_surface(const shading_inputs& in, uint32_t depth, const surface_ref& at, f3 d, float t) {
  surface_point s;
  if (!find_records(in, at, s) || !fetch_triangle(in, *s.link, at.primitive, s.tri) || !place_point(at, s)) return {};
  return shade_point(in, depth, s, d, t);
}

// Spares a second fetch when the caller, like raygen, already needed the triangle to find the
// barycentrics.
surface_result shade_fetched_surface(const shading_inputs& in, uint32_t depth, const surface_ref& at,
                                     const surface_triangle& tri, f3 d, float t) {
  surface_point s;
  s.tri = tri;
  if (!find_records(in, at, s) || !place_point(at, s)) return {};
  return shade_point(in, depth, s, d, t);
}

}  // namespace tavrin
