/*
 * Computes what one pixel should leave in the two targets, keeping no state between calls.
 * shade_pixel runs the numbered steps in order, because the ripple and the parallax move the
 * texture coordinate and bend the normal that later steps read. The results are gathered in a
 * surface, which light_term then uses for the sun and for the point and spot lights alike. The
 * noise and the shadow lookup are worked out separately, and the two sRGB functions convert
 * between stored bytes and the linear values used here.
 */
#include "tests/graphics/gl/shading_oracle.h"

#include <algorithm>
#include <cmath>

#include "graphics/gl/improved_noise.h"

namespace tavrin::test {

namespace {

struct vec {
  float x = 0, y = 0, z = 0;
};

vec operator+(vec a, vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
vec operator-(vec a, vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
vec operator*(float s, vec a) { return {s * a.x, s * a.y, s * a.z}; }
vec operator*(vec a, vec b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
float dot(vec a, vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
vec cross(vec a, vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float length(vec a) { return std::sqrt(dot(a, a)); }
// A zero vector would divide by 0 and spread NaN, so callers must pass a vector with some length.
vec normalise(vec a) { return (1.0f / length(a)) * a; }
float saturate(float v) { return std::min(std::max(v, 0.0f), 1.0f); }
vec saturate(vec a) { return {saturate(a.x), saturate(a.y), saturate(a.z)}; }
vec splat(float v) { return {v, v, v}; }
vec of(const float* p) { return {p[0], p[1], p[2]}; }
vec rgb(const rgba& c) { return {c.r, c.g, c.b}; }

// pow(x, e) as 2^(e log2 x): 0 for x = 0 and e above 0.
float power(float x, float e) {
  if (x > 0) return std::exp2(e * std::log2(x));
  // The logarithm has no finite value at 0 and none at all below it, so negative bases are treated
  // like 0.
  return e > 0 ? 0.0f : 1.0f;
}

// The gradient of entry value AND 15, in the order the reference gives them.
const float gradient[16][3] = {{1, 1, 0},  {-1, 1, 0},  {1, -1, 0}, {-1, -1, 0}, {1, 0, 1},  {-1, 0, 1},
                               {1, 0, -1}, {-1, 0, -1}, {0, 1, 1},  {0, -1, 1},  {0, 1, -1}, {0, -1, -1},
                               {1, 1, 0},  {0, -1, 1},  {-1, 1, 0}, {0, -1, -1}};

// The permutation repeated to 512 entries.
int p(int i) { return noise_permutation[i % 256]; }
float fade(float f) { return f * f * f * (f * (f * 6 - 15) + 10); }
float lerp(float t, float a, float b) { return a + t * (b - a); }

float grad(int entry, float x, float y, float z) {
  const float* g = gradient[p(entry) & 15];
  return g[0] * x + g[1] * y + g[2] * z;
}

struct surface {
  vec N, V, albedo, F0;
  float a2 = 1, metal = 0, translucid = 0;
};

// Step 8: the light term for a unit vector L towards the light and its colour.
vec light_term(const surface& s, vec L, vec Lc) {
  float NL = dot(s.N, L);
  if (NL <= 0) {
    if (!(s.translucid > 0)) return {};
    // Light from behind is mirrored to the front: with NL = -0.8, adding 1.6 N gives 0.8. It is
    // then dimmed by the translucency.
    L = L - (2 * NL) * s.N;
    NL = dot(s.N, L);
    Lc = saturate(s.translucid) * Lc;
  }
  NL = saturate(NL);
  vec H = normalise(s.V + L);
  float NH = saturate(dot(s.N, H));
  float HL = saturate(dot(H, L));
  // The small addition keeps NV above 0, and with it the divisor of Vis, even when the surface is
  // seen edge-on.
  float NV = saturate(dot(s.N, s.V)) + 0.00001f;
  float a2 = s.a2;
  float d = (NH * a2 - NH) * NH + 1;
  float D = a2 / (d * d);
  float Vis = 0.5f / (NL * std::sqrt(NV * NV * (1 - a2) + a2) + NV * std::sqrt(NL * NL * (1 - a2) + a2));
  float k = 1 - HL;
  // The edge brightening has full weight up to a2 = 0.5 and fades to none at a2 = 0.75.
  vec F = s.F0 + (saturate(3 - 4 * a2) * (k * k * k * k * k)) * (splat(1) - s.F0);
  vec spec = a2 < 1 ? (D * Vis) * F : vec{};
  return NL * (Lc * ((1 - s.metal) * s.albedo + spec));
}

rgba read(const texture_read& texture, float u, float v) { return texture ? texture(u, v) : rgba{}; }

// Step 7: the occluded fraction of the first cascade that holds Q, or 0.
float shadow_occlusion(const frame_constants& f, vec Q, const pixel_textures& t) {
  const float limit[5] = {0.99609375f, 3.984375f, 15.9375f, 63.75f, 255.0f};
  const float scale[5] = {1.0f, 0.25f, 0.0625f, 0.015625f, 0.00390625f};
  float m = std::max(std::fabs(Q.x), std::fabs(Q.y));
  int32_t cascades = std::min(5, f.nb_of_shadow_maps);
  for (int32_t k = 0; k < cascades; ++k) {
    // Each limit is 255/256 of the cascade's half width, which grows fourfold a step. Q.x = 2 with
    // Q.y = 0 misses cascade 0, fits cascade 1 and gives s = 0.5 + 0.5 x 2 x 0.25 = 0.75.
    if (!(m < limit[k])) continue;
    float s = 0.5f + 0.5f * Q.x * scale[k], tt = 0.5f - 0.5f * Q.y * scale[k];
    float texel = 1.0f / float(t.shadow_size), sum = 0;
    for (int j = -1; j <= 1; ++j)
      for (int i = -1; i <= 1; ++i)
        if (t.shadow) sum += t.shadow(k, s + float(i) * texel, tt + float(j) * texel, Q.z);
    return sum * 0.11111111f;
  }
  return 0;
}

}  // namespace

float oracle_noise(float x, float y, float z) {
  float cx = std::floor(x), cy = std::floor(y), cz = std::floor(z);
  // The mask keeps negative cells in range where a remainder would not: x = -0.25 has floor -1,
  // which becomes 255, and fraction 0.75.
  int X = int(cx) & 255, Y = int(cy) & 255, Z = int(cz) & 255;
  x -= cx;
  y -= cy;
  z -= cz;
  float u = fade(x), v = fade(y), w = fade(z);
  int A = p(X) + Y, B = p(X + 1) + Y;
  int AA = p(A) + Z, AB = p(A + 1) + Z, BA = p(B) + Z, BB = p(B + 1) + Z;
  return lerp(w,
              lerp(v, lerp(u, grad(AA, x, y, z), grad(BA, x - 1, y, z)),
                   lerp(u, grad(AB, x, y - 1, z), grad(BB, x - 1, y - 1, z))),
              lerp(v, lerp(u, grad(AA + 1, x, y, z - 1), grad(BA + 1, x - 1, y, z - 1)),
                   lerp(u, grad(AB + 1, x, y - 1, z - 1), grad(BB + 1, x - 1, y - 1, z - 1))));
}

float srgb_to_linear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

float linear_to_srgb(float c) {
  c = saturate(c);
  return c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1 / 2.4f) - 0.055f;
}

pixel_outputs shade_pixel(const frame_constants& f, const object_constants& o, const pixel_inputs& in,
                          const pixel_textures& t) {
  // 1. View and normal.
  vec P = of(in.position), eye = of(f.eyePosition), offset = of(f.CameraOffset);
  float u = in.uv[0], v = in.uv[1];
  vec E = eye - P;
  vec V = (1.0f / length(E)) * E;
  vec N = normalise(of(in.normal));

  // 2. Ripple.
  if (o.tclock != 0) {
    float x = (P.x + offset.x) * 0.00048828125f, y = (P.z + offset.z) * 0.00048828125f;
    float g1 = o.perlin_amplitude * oracle_noise(x, y, 0.3765765f * o.tclock);
    float g2 = o.perlin_amplitude * oracle_noise(x, y, 0.39657652f * o.tclock + 0.23565613f);
    u += g1 * 0.0078125f;
    v += g2 * 0.0078125f;
    float h = (P.x - eye.x) * (P.x - eye.x) + (P.z - eye.z) * (P.z - eye.z);
    // h is the squared horizontal distance, and 4096000000 is 64000 squared. Up to there the tilt
    // factor is 0.125; further out it falls to 0.05.
    float s = saturate((h - 4096000000.0f) * 2.7126737e-11f);
    float kappa = 0.125f - 0.075f * s;
    N = normalise({N.x + kappa * g1, N.y, N.z + kappa * g2});
  }

  // 3. Normal map and parallax.
  if (o.has_bump_texture != 0) {
    vec T = normalise(of(in.tangent));
    // The tangent is made perpendicular again, since interpolation and the ripple may have tilted
    // N against it.
    T = normalise(T - dot(T, N) * N);
    vec Bt = cross(T, N);
    rgba c = read(t.bump, u, v);
    vec nm = {2 * c.r - 1, 2 * c.g - 1, 2 * c.b - 1};
    if (o.parallax_factor != 0) {
      u -= dot(V, T) * nm.z * o.parallax_factor;
      v -= dot(V, Bt) * nm.z * o.parallax_factor;
      c = read(t.bump, u, v);
      nm.x = 2 * c.r - 1;
      nm.y = 2 * c.g - 1;
      // With parallax, blue served as the height for the shift, so z is rebuilt from x and y; the
      // minimum keeps the root's argument from going negative.
      nm.z = std::sqrt(1 - std::min(nm.x * nm.x + nm.y * nm.y, 1.0f));
    }
    N = normalise(nm.x * T + nm.y * Bt + nm.z * N);
  }

  // 4. Base colour.
  rgba base = read(t.base, u, v);
  rgba alb = {base.r * o.MaterialColor[0] * in.colour[0], base.g * o.MaterialColor[1] * in.colour[1],
              base.b * o.MaterialColor[2] * in.colour[2], base.a * o.MaterialColor[3] * in.colour[3]};

  // 5. Surface.
  float ao = 1, r = saturate(1 - o.in_smooth), metal = o.in_metallic;
  if (o.has_mro_texture != 0) {
    rgba m = read(t.mro, u, v);
    ao = m.r;
    r = m.g;
    metal = m.b;
  }
  // Without the lower bound a mirror-like surface would have a2 = 0, and D would become 0 / 0
  // where H meets N.
  r = std::min(std::max(r, 0.0001f), 1.0f);
  surface s;
  s.N = N;
  s.V = V;
  s.albedo = rgb(alb);
  s.a2 = r * r;
  s.metal = saturate(metal);
  s.translucid = o.translucid;
  float wd = std::min(20 * (1 - s.a2), 1.0f);
  s.F0 = splat(0.04f * wd) + s.metal * (saturate(s.albedo) - splat(0.04f * wd));

  // 6. Ground.
  float G = (P.y + offset.y < 0 && o.disable_ambiant_sun_underground == 1) ? 0.0f : 1.0f;
  float sun_weight = float(o.is_sunlight_on) * G, ambient_weight = float(o.is_ambiantlight_on) * G;

  // 7. Sun shadow.
  vec Q = of(in.shadow);
  // A negative depth means no shadow lookup. With 4 of 9 taps occluded, 0.444 to the power 2.2 is
  // about 0.17, so 0.83 of the sun stays.
  if (Q.z >= 0) sun_weight *= 1 - power(shadow_occlusion(f, Q, t), 2.2f);

  // 9. Sun.
  vec lit = light_term(s, of(f.toSun), sun_weight * of(f.SunLightColor));

  // 10. Ambient.
  vec A = (ao * ambient_weight) * of(f.AmbiantLightColor);
  if (o.is_ambiant_downwards != 0) A = (0.7f + 0.25f * N.y + 0.05f * N.x) * A;
  // The left side is the height of the view direction mirrored about N. When it points down, a
  // full metal keeps 0.7 of its ambient, or its translucency if that is larger.
  if (2 * dot(V, N) * N.y - V.y < 0) A = (1 + s.metal * (std::max(saturate(o.translucid), 0.7f) - 1)) * A;

  // 11. Point and spot lights.
  for (int32_t i = 0; i < f.NbLights; ++i) {
    const shader_light& l = f.Light[i];
    vec D = of(l.position) - P;
    float dd = dot(D, D);
    // Distance 0 has no direction and would divide by 0; at or beyond the range the light adds
    // nothing, which also keeps the base of the falloff positive.
    if (!(dd > 0 && dd < l.range * l.range)) continue;
    float dist = std::sqrt(dd);
    vec L = (1.0f / dist) * D;
    float att = power((l.range - dist) / l.range, l.attenuation);
    if (l.cone > 0) att *= power(std::max(-dot(L, of(l.direction)), 0.0f), l.cone);
    lit = lit + light_term(s, L, att * of(l.color));
  }

  // 12. Colour.
  vec colour = saturate((A + of(o.EmissiveLightColor)) * s.albedo + lit);

  // 13. Fog.
  if (f.fogInvRange != 0) {
    float fog = power(saturate((length(E) - f.fogStart) * f.fogInvRange), f.FogInvExponent);
    colour = (1 - fog) * colour + (fog * G) * of(f.fogColor);
  }

  // 14. Outputs.
  pixel_outputs out;
  if (f.test_indexing == 0) {
    out.target0 = {colour.x, colour.y, colour.z, alb.a};
    // An all-zero output has alpha 0, so blending leaves the id already in the target as it was.
    bool with_id = alb.a > 0 && o.object_id[3] > 0;
    out.target1 = with_id ? rgba{o.object_id[0], o.object_id[1], o.object_id[2], o.object_id[3]} : rgba{0, 0, 0, 0};
  } else {
    out.target0 = {0, 0, 0, 1};
    out.target1 = {colour.x, colour.y, colour.z, alb.a};
  }
  return out;
}

}  // namespace tavrin::test
