// Texture sampling in the shading: texture coordinates and their transform,
// bilinear magnification (sRGB texels decoded first), the level chosen by
// the ray-cone footprint, bump and parallax normals and the animated normal.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "graphics/gl/improved_noise.h"
#include "graphics/rt/texture_build.h"
#include "tests/graphics/rt/shading/shading_scene.h"

namespace tavrin {
namespace {

using namespace shading_test;

// Shades small scenes of one draw and compares their pixels with the same shading worked out again
// in the test. A test fills a scene with its draw and textures, calls prepare and then shade, and
// only then reads pixels. The expected colour is computed in linear light, and expect_pixel
// encodes it to sRGB before comparing. A texture reaches the draw through its descriptor number,
// which has to equal the draw's tid0, tid1 or tid2. The tolerance allows two steps of an 8-bit
// channel.
constexpr float tolerance = 2.0f / 255;

void expect_pixel(const scene& s, uint32_t x, uint32_t y, f3 expected_linear) {
  f3 expected = srgb(expected_linear), actual = s.pixel_colour(x, y);
  EXPECT_NEAR(actual.x, expected.x, tolerance) << "red at " << x << "," << y;
  EXPECT_NEAR(actual.y, expected.y, tolerance) << "green at " << x << "," << y;
  EXPECT_NEAR(actual.z, expected.z, tolerance) << "blue at " << x << "," << y;
}

// Stretches the pixel's ray until its z reaches the depth, so d.z must not be 0. From an eye at z
// 0, direction (0.6, 0, 0.8) and depth 10 give a factor of 12.5 and x 7.5.
f3 on_plane_z(const scene& s, f3 d, float depth) { return s.eye + d * ((depth - s.eye.z) / d.z); }

// A square at z 10 facing the camera that shows its base-colour texture as it is (emissive white).
draw_desc textured_square(float half, float uv_scale) {
  draw_desc d;
  d.vertices = facing_square(10, half);
  for (VERTEX_PACKED& v : d.vertices) {
    v.u *= uv_scale;
    v.v *= uv_scale;
  }
  d.material = plain_material();
  set3(d.material.EmissiveColor, {1, 1, 1});
  d.tid0 = 30;
  return d;
}

float decode(uint8_t byte, bool srgb_texels) { return srgb_texels ? float(srgb_to_linear(byte / 255.0)) : byte / 255.0f; }

// The texture transform as the material stores it. The two diagonal factors are kept minus 1, so
// all zeros mean the identity; fact_u feeds s into v, and fact_v feeds t into u.
struct uv_case {
  bool srgb;
  float fact_u_min_1, fact_v_min_1, fact_u, fact_v, ofs_u, ofs_v;
};

class ShadingTextureCoordinates : public ::testing::TestWithParam<uv_case> {};

std::string uv_case_name(const ::testing::TestParamInfo<uv_case>& p) {
  const char* names[] = {"linear_plain", "srgb_plain", "scaled_and_shifted", "crossed"};
  return names[p.index];
}

TEST_P(ShadingTextureCoordinates, MagnifiedTexelsAreBlendedBilinearly) {
  const uv_case c = GetParam();
  const uint8_t texels[4][4] = {{200, 30, 90, 255}, {40, 220, 120, 255}, {10, 60, 240, 255}, {180, 180, 100, 255}};
  texture_desc t;
  t.descriptor = 30;
  t.width = t.height = 2;
  t.srgb = c.srgb;
  t.chain.assign(&texels[0][0], &texels[0][0] + 16);
  scene s;
  s.textures.push_back(t);
  draw_desc d = textured_square(8, 1);
  d.material.fact_u_min_1 = c.fact_u_min_1;
  d.material.fact_v_min_1 = c.fact_v_min_1;
  d.material.fact_u = c.fact_u;
  d.material.fact_v = c.fact_v;
  d.material.ofs_u = c.ofs_u;
  d.material.ofs_v = c.ofs_v;
  s.draws.push_back(d);
  s.prepare();
  s.shade();
  for (uint32_t y = 0; y < s.height; ++y)
    for (uint32_t x = 0; x < s.width; ++x) {
      f3 P = on_plane_z(s, s.pixel_direction(x, y), 10);
      // The square spans -8 to 8 on both axes; the second coordinate grows downwards, hence 8 -
      // P.y.
      float st = (P.x + 8) / 16, tt = (8 - P.y) / 16;
      float u = st * (c.fact_u_min_1 + 1) + tt * c.fact_v + c.ofs_u;
      float v = st * c.fact_u + tt * (c.fact_v_min_1 + 1) + c.ofs_v;
      // Texel centres lie at half positions, so 0.5 is taken off to count from centres. With u
      // 0.1, tx is -0.3 and fx is -1: the blend takes 0.3 of column 1, wrapped round, and 0.7 of
      // column 0.
      float tx = (u - std::floor(u)) * 2 - 0.5f, ty = (v - std::floor(v)) * 2 - 0.5f;
      float fx = std::floor(tx), fy = std::floor(ty);
      f3 sum;
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
          // The remainder of a negative number is negative in C++, so -1 needs the added 2 to wrap
          // to 1.
          int col = ((int(fx) + i) % 2 + 2) % 2, row = ((int(fy) + j) % 2 + 2) % 2;
          float w = (i ? tx - fx : 1 - (tx - fx)) * (j ? ty - fy : 1 - (ty - fy));
          const uint8_t* p = texels[row * 2 + col];
          // Each texel is decoded before it is weighted; blending the sRGB bytes first would give
          // another colour.
          sum += f3{decode(p[0], c.srgb), decode(p[1], c.srgb), decode(p[2], c.srgb)} * w;
        }
      expect_pixel(s, x, y, sum);
    }
}

// The third case reads u = 2s + 0.25 and v = t - 0.125, which repeats the texture and goes below
// 0. The fourth mixes the axes: u = s + 0.25t, v = 0.5s + 0.5t + 0.5.
INSTANTIATE_TEST_SUITE_P(Cases, ShadingTextureCoordinates,
                         ::testing::Values(uv_case{false, 0, 0, 0, 0, 0, 0}, uv_case{true, 0, 0, 0, 0, 0, 0},
                                           uv_case{false, 1, 0, 0, 0, 0.25f, -0.125f},
                                           uv_case{false, 0, -0.5f, 0.5f, 0.25f, 0, 0.5f}),
                         uv_case_name);

// A wall facing the camera (round footprints) or a floor seen at a grazing
// angle (long footprints: the level follows the shorter axis, up to 16:1).
class ShadingTextureLevels : public ::testing::TestWithParam<bool> {};

TEST_P(ShadingTextureLevels, TheFootprintChoosesTheLevel) {
  const bool floor = GetParam();
  // Every level one colour: the pixel's colour tells the level read.
  const std::vector<std::array<uint8_t, 4>> colours = {{255, 0, 0, 255},   {0, 255, 0, 255},   {0, 0, 255, 255},
                                                       {255, 255, 0, 255}, {0, 255, 255, 255}, {255, 0, 255, 255},
                                                       {128, 128, 128, 255}};
  scene s;
  // Seven colours for the seven levels from 64 down to 1, which is why the level is clamped to 6
  // below.
  s.textures.push_back(level_coloured_texture(30, 64, colours));
  draw_desc square = textured_square(200, 100);  // 0.25 texture repeats per world unit
  const float h = 200;
  if (floor) {
    s.eye = {0, 2, 0};
    square.vertices = quad({0, 0, h}, {h, 0, 0}, {0, 0, h});
    for (VERTEX_PACKED& v : square.vertices) {
      v.u *= 100;
      v.v *= 100;
    }
  }
  const f3 N = floor ? f3{0, 1, 0} : f3{0, 0, -1};
  s.draws.push_back(square);
  s.prepare();
  s.shade();
  int stretched = 0;
  for (uint32_t y = 0; y < s.height; ++y)
    for (uint32_t x = 0; x < s.width; ++x) {
      // Pixels with a zero first word in the g-buffer are left out. The floor formula below only
      // holds for rays that go down to y 0.
      if (s.gbuffer[(size_t(y) * s.width + x) * 2] == 0) continue;
      f3 d = s.pixel_direction(x, y);
      f3 P = floor ? s.eye + d * (-s.eye.y / d.y) : on_plane_z(s, d, 10);
      // The cone's width grows in proportion to the distance from the eye.
      float w = length(P - s.eye) / 32;
      f3 a1 = d - N * dot(N, d);
      // a runs along the ray's projection on the surface, scaled until its part across the ray is
      // w long. At an angle t from the normal that makes it w / cos t, while b, at right angles to
      // it, stays w. The 0.0001 avoids a division by zero when the ray meets the surface head on.
      f3 a = a1 * (w / std::max(0.0001f, length(a1 - d * dot(d, a1))));
      f3 b1 = cross(N, a);
      f3 b = b1 * (w / std::max(0.0001f, length(b1 - d * dot(d, b1))));
      float texels_per_unit = 64 * 0.25f;
      float minor = texels_per_unit * std::min(length(a), length(b));
      float major = texels_per_unit * std::max(length(a), length(b));
      // Counted so that the floor view proves it really met long footprints; a wall alone would
      // never test the choice of axis.
      if (major > 2 * minor) ++stretched;
      // The shorter axis sets the level until the footprint is longer than 16:1. With minor 4 and
      // major 128, major / 16 = 8 wins and the level is 3 instead of 2.
      float lod = std::clamp(std::log2(std::max(minor, major / 16)), 0.0f, 6.0f);
      int level = int(lod);
      float f = lod - float(level);
      auto colour = [&](int l) {
        return f3{colours[l][0] / 255.0f, colours[l][1] / 255.0f, colours[l][2] / 255.0f};
      };
      // A level of 2.25 shows three quarters of level 2 and one quarter of level 3; level 6 has no
      // next one to blend with.
      f3 expected = level < 6 ? colour(level) * (1 - f) + colour(level + 1) * f : colour(6);
      expect_pixel(s, x, y, expected);
    }
  if (floor) {
    EXPECT_GT(stretched, 100);
  }
}

INSTANTIATE_TEST_SUITE_P(Views, ShadingTextureLevels, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "floor" : "wall"; });

struct bump_case {
  std::array<uint8_t, 4> texel;
  float parallax;
};

class ShadingBump : public ::testing::TestWithParam<bump_case> {};

std::string bump_case_name(const ::testing::TestParamInfo<bump_case>& p) {
  const char* names[] = {"flat", "tilted", "tilted_parallax", "steep", "steep_parallax"};
  return names[p.index];
}

TEST_P(ShadingBump, TheBumpTexelTurnsTheNormalInTheTangentFrame) {
  const bump_case c = GetParam();
  texture_desc bump;
  bump.descriptor = 31;
  // With a single texel, shifted coordinates still read the same value, so parallax can only show
  // through the way the normal is built.
  bump.width = bump.height = 1;
  bump.chain.assign(c.texel.begin(), c.texel.end());
  scene s;
  s.textures.push_back(bump);
  draw_desc d;
  d.vertices = facing_square(10, 200);
  d.material = plain_material();
  d.material.flags = 0x100;
  d.material.parallax_factor = c.parallax;
  const f3 L = normalise({1, 0, -1});
  set3(d.environment.SunLightColor, {1, 1, 1});
  set3(d.environment.SunLightDirection, L);
  d.tid1 = 31;
  s.draws.push_back(d);
  s.prepare();
  s.shade();
  // T = +x (the vertex tangent), N = -z, B = T x N = +y.
  const f3 T{1, 0, 0}, N{0, 0, -1}, B = cross(T, N);
  f3 n{2 * c.texel[0] / 255.0f - 1, 2 * c.texel[1] / 255.0f - 1, 2 * c.texel[2] / 255.0f - 1};
  // With parallax, z is rebuilt from x and y and the stored blue is ignored. For the steep texel
  // (255, 128, 0) blue would give z = -1 and NL 0; the rebuilt z is 0 and NL is about 0.71.
  if (c.parallax != 0) n.z = std::sqrt(1 - saturate(n.x * n.x + n.y * n.y));
  f3 bumped = normalise(T * n.x + B * n.y + N * n.z);
  float NL = saturate(dot(bumped, L));
  for (uint32_t y = 0; y < s.height; ++y)
    for (uint32_t x = 0; x < s.width; ++x) expect_pixel(s, x, y, {NL, NL, NL});
}

INSTANTIATE_TEST_SUITE_P(Cases, ShadingBump,
                         ::testing::Values(bump_case{{128, 128, 255, 255}, 0}, bump_case{{218, 128, 218, 255}, 0},
                                           bump_case{{218, 128, 218, 255}, 0.05f}, bump_case{{255, 128, 0, 255}, 0},
                                           bump_case{{255, 128, 0, 255}, 0.05f}),
                         bump_case_name);

TEST(ShadingRipple, TheAnimatedNormalFollowsTheNoise) {
  scene s;
  set3(s.constants.CameraOffset, {37.3f, 0, 91.7f});
  draw_desc d;
  d.vertices = facing_square(10, 200);
  d.material = plain_material();
  d.material.flags = 0x100;
  d.material.tclock = 1000;
  d.material.perlin_amplitude = 0.5f;
  const f3 L = normalise({0.3f, 0.2f, -1});
  set3(d.environment.SunLightColor, {1, 1, 1});
  set3(d.environment.SunLightDirection, L);
  s.draws.push_back(d);
  s.prepare();
  s.shade();
  float spread = 0, first = -1;
  for (uint32_t y = 0; y < s.height; ++y)
    for (uint32_t x = 0; x < s.width; ++x) {
      f3 P = on_plane_z(s, s.pixel_direction(x, y), 10);
      float fade = 1 - saturate(length(P - s.eye) / 4096000.0f);
      // The camera offset is added after the division, so it counts in units of 2048, and the
      // noise is read at the offset position rather than the one relative to the camera.
      float nx = 37.3f + P.x / 2048, nz = 91.7f + P.z / 2048;
      // Both gradients use the same place but different clock rates, so they read different slices
      // of the noise: 376.58 here and about 396.81 below.
      float g1 = improved_noise(nx, nz, 0.376576513f * 1000) * 0.5f;
      float g2 = improved_noise(nx, nz, 0.396576524f * 1000 + 0.235656127f) * 0.5f;
      // The ripple tilts the wall's normal (0, 0, -1) along x and z only; y stays 0.
      f3 N = normalise({g1 * fade, 0, -1 + g2 * fade});
      float NL = saturate(dot(N, L));
      expect_pixel(s, x, y, {NL, NL, NL});
      // NL is never negative, so -1 can mark that no pixel has been seen yet.
      if (first < 0) first = NL;
      spread = std::max(spread, std::fabs(NL - first));
    }
  // Without the ripple every pixel would show dot(-z, L).
  EXPECT_GT(std::fabs(first - saturate(dot(f3{0, 0, -1}, L))), 0.01f);
}

struct material_texel_case {
  std::array<uint8_t, 4> texel;  // occlusion, roughness, metal
  // Occlusion times the non-metal part: 128 with metal 0 leaves 128 / 255, and full metal leaves
  // nothing of the ambient light.
  float expected;                // share of the ambient light
};

class ShadingMaterialTexture : public ::testing::TestWithParam<material_texel_case> {};

std::string material_texel_case_name(const ::testing::TestParamInfo<material_texel_case>& p) {
  const char* names[] = {"open", "occluded", "metal"};
  return names[p.index];
}

TEST_P(ShadingMaterialTexture, OcclusionRoughnessAndMetalComeFromTheTexture) {
  texture_desc t;
  t.descriptor = 32;
  t.width = t.height = 1;
  t.chain.assign(GetParam().texel.begin(), GetParam().texel.end());
  scene s;
  s.textures.push_back(t);
  draw_desc d;
  d.vertices = facing_square(10, 200);
  d.material = plain_material({1, 0.5f, 0.25f});
  d.material.smooth = 1;  // the texture's roughness takes its place
  d.material.flags = 0x1;
  set3(d.environment.AmbiantLightColor, {0.5f, 0.5f, 0.5f});
  d.tid2 = 32;
  s.draws.push_back(d);
  s.prepare();
  s.shade();
  // The ambient light is 0.5, so the half-occluded texel gives k of about 0.25, applied to the
  // base colour.
  const float k = GetParam().expected * 0.5f;
  for (uint32_t y = 0; y < s.height; ++y)
    for (uint32_t x = 0; x < s.width; ++x) expect_pixel(s, x, y, f3{1, 0.5f, 0.25f} * k);
}

INSTANTIATE_TEST_SUITE_P(Texels, ShadingMaterialTexture,
                         ::testing::Values(material_texel_case{{255, 255, 0, 255}, 1},
                                           material_texel_case{{128, 255, 0, 255}, 128 / 255.0f},
                                           material_texel_case{{255, 255, 255, 255}, 0}),
                         material_texel_case_name);

}  // namespace
}  // namespace tavrin
