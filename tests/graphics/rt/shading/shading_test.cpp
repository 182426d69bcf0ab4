// The shading programs on small analytic scenes: each pixel against the
// formulas written out again here, within 2/255 of the 8-bit output.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <cstring>
#include <vector>

#include "graphics/rt/shade_surface.h"
#include "graphics/rt/shading_inputs.h"
#include "tests/graphics/rt/shading/shading_scene.h"

namespace tavrin {
namespace {

using namespace shading_test;

// Two steps of the 8-bit output, to leave room for rounding and for arithmetic done in another
// order.
constexpr float tolerance = 2.0f / 255;

// Takes the linear colour and encodes it here, clamping included, so an expected value above 1
// compares as full brightness.
void expect_pixel(const scene& s, uint32_t x, uint32_t y, f3 expected_linear) {
  f3 expected = srgb(expected_linear), actual = s.pixel_colour(x, y);
  EXPECT_NEAR(actual.x, expected.x, tolerance) << "red at " << x << "," << y;
  EXPECT_NEAR(actual.y, expected.y, tolerance) << "green at " << x << "," << y;
  EXPECT_NEAR(actual.z, expected.z, tolerance) << "blue at " << x << "," << y;
}

// Where the ray through a pixel meets the plane z = depth.
f3 on_plane_z(const scene& s, f3 d, float depth) { return s.eye + d * ((depth - s.eye.z) / d.z); }

// The material flags stay 0, so neither ambient nor sun adds to the surface and the pixel is its
// emissive colour alone. That keeps the expected values of the layer tests simple.
draw_desc emissive_square(float z, float half, f3 emissive, uint32_t id, float alpha = 1) {
  draw_desc d;
  d.vertices = facing_square(z, half);
  d.material = plain_material({1, 1, 1}, alpha);
  set3(d.material.EmissiveColor, emissive);
  d.object_id = id;
  return d;
}

TEST(ShadingSky, EmptyPixelsShowTheGradientAndThePickSkyId) {
  scene s;
  // The gradient depends on direction alone, so raising the eye must leave the picture as it would
  // be at the origin.
  s.eye = {0, 5, 0};
  s.prepare();
  s.shade();
  for (uint32_t y = 0; y < s.height; ++y)
    for (uint32_t x = 0; x < s.width; ++x) {
      expect_pixel(s, x, y, sky(s.constants, s.pixel_direction(x, y)));
      EXPECT_EQ(s.pixel_alpha(x, y), 1.0f);
      EXPECT_EQ(s.pixel_id(x, y), 0xABCDEFu);
    }
}

TEST(ShadingOutput, HdrWritesTheScaledColourWithoutTransfer) {
  scene s;
  s.constants.use_hdr = 1;
  // A scale of 0.5 keeps the result within what 8 bits can hold: red is at most (0.4 + 0.5 x 0.8)
  // x 0.5 = 0.4.
  s.constants.user_hdr_contrast = 0.5f;
  s.draws.push_back(emissive_square(10, 200, {0.8f, 0.4f, 0.2f}, 9, 0.5f));
  s.prepare();
  s.shade();
  for (uint32_t y = 0; y < s.height; ++y)
    for (uint32_t x = 0; x < s.width; ++x) {
      // Half clear over the sky: 0.5 x emissive + 0.5 x sky, then x 0.5, stored linear with alpha 1.
      f3 expected = (f3{0.8f, 0.4f, 0.2f} * 0.5f + sky(s.constants, s.pixel_direction(x, y)) * 0.5f) * 0.5f;
      // Compared without expect_pixel, which would apply the sRGB curve to the expected value.
      f3 actual = s.pixel_colour(x, y);
      EXPECT_NEAR(actual.x, expected.x, tolerance);
      EXPECT_NEAR(actual.y, expected.y, tolerance);
      EXPECT_NEAR(actual.z, expected.z, tolerance);
      EXPECT_EQ(s.pixel_alpha(x, y), 1.0f);
      EXPECT_EQ(s.pixel_id(x, y), 9u);
    }
}

TEST(ShadingLayers, AnInvisibleSurfaceShowsAndReportsTheObjectBehindIt) {
  scene s;
  // Emissive black, so what shows through the clear surface comes from ambient light times albedo
  // alone.
  draw_desc back = emissive_square(20, 50, {0, 0, 0}, 7);
  back.material = plain_material({1, 0.8f, 0.6f});
  back.material.flags = 0x1;  // ambient on
  set3(back.environment.AmbiantLightColor, {0.5f, 0.25f, 0.125f});
  s.draws.push_back(back);
  // Alpha 0 and nearer than the other square, so the G-buffer names this draw, yet its white
  // emissive must leave no trace.
  s.draws.push_back(emissive_square(10, 50, {1, 1, 1}, 8, 0));
  s.prepare();
  s.shade();
  for (uint32_t y = 0; y < s.height; ++y)
    for (uint32_t x = 0; x < s.width; ++x) {
      expect_pixel(s, x, y, {0.5f * 1, 0.25f * 0.8f, 0.125f * 0.6f});
      EXPECT_EQ(s.pixel_alpha(x, y), 1.0f);
      // The id follows the surface that is seen, 7, and not the one in the G-buffer, 8.
      EXPECT_EQ(s.pixel_id(x, y), 7u);
    }
}

// Two metal mirrors face each other across the camera: A in front (z 10),
// B behind (z -10). A mirror's colour is its emissive light times its
// albedo plus, when it reflects, Fr times what the reflected ray sees.
struct mirror {
  // The plane is taken as endless. The squares drawn for it have half size 200, far more than the
  // reflected rays of these tests travel sideways.
  float z;  // plane
  f3 normal;
  f3 albedo, emissive;
  float smooth;
};

// Follows one ray by recursion: meet the plane, take the surface's own colour, then add what the
// mirrored ray sees on the other mirror. Since the two planes face each other, which simply
// alternates.
f3 expected_mirror(const mirror m[2], int which, uint32_t depth, f3 origin, f3 d) {
  const mirror& here = m[which];
  float t = (here.z - origin.z) / d.z;
  f3 P = origin + d * t;
  float r = saturate(1 - here.smooth);
  // The camera's own surface reflects above a smoothness of 0.5, strictly, while deeper ones need
  // at least 0.94. Depth 4 does not reflect, which also ends this recursion.
  bool reflects = (depth == 0 && 1 - r > 0.5f) || (depth < 4 && 1 - r >= 0.94f);
  f3 colour = here.emissive * here.albedo;
  if (!reflects) return colour;
  f3 N = here.normal, F0 = saturate(here.albedo);
  // Reflectance rises from F0 when looking straight on to 1 at grazing angles.
  float g = std::pow(1 - saturate(-dot(d, N)), 5.0f);
  // The last factor fades reflection in with smoothness: roughness 0 gives 1, 0.05 gives 0.9 and
  // 0.49 just 0.02, so there is no jump at the 0.5 threshold.
  f3 Fr = (F0 + (f3{1, 1, 1} - F0) * g) * (2 * (0.5f - r));
  // The new ray starts half a unit back along the incoming one, in front of the mirror, and so
  // does not start on the surface it leaves. The shift moves where the reflection lands, so the
  // expected value has to include it.
  f3 reflected = expected_mirror(m, 1 - which, depth + 1, P - d * 0.5f, d - N * (2 * dot(d, N)));
  return colour + reflected * Fr;
}

struct reflection_case {
  float smooth_front, smooth_back;
};

class ShadingReflections : public ::testing::TestWithParam<reflection_case> {};

std::string reflection_case_name(const ::testing::TestParamInfo<reflection_case>& p) {
  // Adding 0.5 rounds to the nearest hundredth, since the cast alone would cut a value stored
  // slightly low. The names come out like front95_back94, free of dots, which test names do not
  // allow.
  return "front" + std::to_string(int(p.param.smooth_front * 100 + 0.5f)) + "_back" +
         std::to_string(int(p.param.smooth_back * 100 + 0.5f));
}

TEST_P(ShadingReflections, MirrorsReflectByTheSmoothnessAndDepthRules) {
  const reflection_case c = GetParam();
  // A is white so that it passes on the reflection unchanged in hue, while B is coloured. The
  // channels then tell how often the light met B.
  const mirror m[2] = {{10, {0, 0, -1}, {1, 1, 1}, {0.1f, 0.1f, 0.1f}, c.smooth_front},
                       {-10, {0, 0, 1}, {0.2f, 0.5f, 0.8f}, {1, 1, 1}, c.smooth_back}};
  scene s;
  for (int i = 0; i < 2; ++i) {
    draw_desc d;
    d.vertices = i == 0 ? facing_square(m[i].z, 200) : back_square(m[i].z, 200);
    d.material = plain_material(m[i].albedo);
    set3(d.material.EmissiveColor, m[i].emissive);
    d.material.metallic = 1;
    d.material.smooth = m[i].smooth;
    d.object_id = 10 + i;
    s.draws.push_back(d);
  }
  s.prepare();
  s.shade();
  for (uint32_t y = 0; y < s.height; ++y)
    for (uint32_t x = 0; x < s.width; ++x) {
      expect_pixel(s, x, y, expected_mirror(m, 0, 0, s.eye, s.pixel_direction(x, y)));
      // The id stays that of the mirror in the G-buffer. What a reflection shows does not replace
      // it.
      EXPECT_EQ(s.pixel_id(x, y), 10u);
    }
}

// The cases sit on both sides of each limit: 0.5 does not reflect and 0.51 barely does, 0.93 stops
// at the second surface and 0.94 goes on, and two perfect mirrors run to the depth limit.
INSTANTIATE_TEST_SUITE_P(Rules, ShadingReflections,
                         ::testing::Values(reflection_case{0.5f, 1}, reflection_case{0.51f, 0.93f},
                                           reflection_case{0.95f, 0.93f}, reflection_case{0.95f, 0.94f},
                                           reflection_case{1, 1}),
                         reflection_case_name);

TEST(ShadingReflections, TheSecondBounceChangesThePicture) {
  // The rule above matters: B reflecting again (0.94) or not (0.93) differs by far more than the tolerance.
  const mirror again[2] = {{10, {0, 0, -1}, {1, 1, 1}, {0.1f, 0.1f, 0.1f}, 0.95f},
                           {-10, {0, 0, 1}, {0.2f, 0.5f, 0.8f}, {1, 1, 1}, 0.94f}};
  mirror once[2] = {again[0], again[1]};
  once[1].smooth = 0.93f;
  // One ray straight ahead, computed by the formulas alone with no shading run. In linear terms
  // green is 0.55 when B stops and about 0.78 when it reflects again.
  f3 a = srgb(expected_mirror(again, 0, 0, {}, {0, 0, 1})), b = srgb(expected_mirror(once, 0, 0, {}, {0, 0, 1}));
  EXPECT_GT(std::fabs(a.z - b.z) + std::fabs(a.y - b.y), 10.0f / 255);
}

TEST(ShadingReflections, AMirrorShowsTheWallBehindTheCameraWhereItBelongs) {
  scene s;
  draw_desc glass;
  glass.vertices = facing_square(10, 200);
  glass.material = plain_material();
  glass.material.metallic = 1;
  glass.material.smooth = 0.95f;
  glass.object_id = 3;
  s.draws.push_back(glass);
  draw_desc wall;
  // Half size 2 at z -10, behind the camera, so no primary ray reaches it and it can appear in the
  // mirror alone.
  wall.vertices = back_square(-10, 2);
  wall.material = plain_material();
  set3(wall.material.EmissiveColor, {1, 0.2f, 0.1f});
  wall.object_id = 4;
  s.draws.push_back(wall);
  s.prepare();
  s.shade();
  int wall_pixels = 0, sky_pixels = 0;
  for (uint32_t y = 0; y < s.height; ++y)
    for (uint32_t x = 0; x < s.width; ++x) {
      f3 d = s.pixel_direction(x, y);
      f3 P = on_plane_z(s, d, 10);
      // The usual reflection about the mirror's normal. For this normal it just turns the sign of
      // d.z.
      f3 r = d - f3{0, 0, -1} * (2 * dot(d, f3{0, 0, -1}));
      f3 origin = P - d * 0.5f;
      // Follows the mirrored ray from its shifted start to the wall's plane at z -10. The larger
      // of |x| and |y| there, compared with 2, tells whether it meets the square.
      f3 on_wall = origin + r * ((-10 - origin.z) / r.z);
      float edge = std::max(std::fabs(on_wall.x), std::fabs(on_wall.y));
      // Rounding may put such a point on either side, so it is left out instead of being held to
      // one answer.
      if (std::fabs(edge - 2) < 0.05f) continue;  // a pixel centre on the wall's edge
      bool sees_wall = edge < 2;
      (sees_wall ? wall_pixels : sky_pixels)++;
      f3 seen = sees_wall ? f3{1, 0.2f, 0.1f} : sky(s.constants, normalise(r));
      expect_pixel(s, x, y, seen * 0.9f);  // Fr = 1 x 2 (0.5 - 0.05)
      EXPECT_EQ(s.pixel_id(x, y), 3u);
    }
  // Guards against a comparison that passes because one kind of pixel never occurred. The wall
  // fills about six by six pixels of the 32 by 32 picture.
  EXPECT_GT(wall_pixels, 9);
  EXPECT_GT(sky_pixels, 500);
}

struct translucent_case {
  float translucid, expected_share;
};

class ShadingTranslucent : public ::testing::TestWithParam<translucent_case> {};

std::string translucent_case_name(const ::testing::TestParamInfo<translucent_case>& p) {
  // Tenths as whole numbers, so 0.5, 0 and 2 give the names translucid5, translucid0 and
  // translucid20.
  return "translucid" + std::to_string(int(p.param.translucid * 10));
}

TEST_P(ShadingTranslucent, LightFromBehindIsMirroredThroughTheSurface) {
  scene s;
  // Nothing else stands in the way, so the expected shares must come out the same with shadows
  // switched on.
  s.constants.shadows_on = 1;
  draw_desc d;
  d.vertices = facing_square(10, 200);
  d.material = plain_material({1, 0.5f, 0.25f});
  d.material.flags = 0x100;  // sunlight on
  d.material.translucid = GetParam().translucid;
  set3(d.environment.SunLightColor, {1, 1, 1});
  // The direction points from the surface to the sun. The square faces -z, so its ordinary light
  // term is zero and what remains is the translucent share.
  set3(d.environment.SunLightDirection, {0, 0, 1});  // the sun beyond the surface
  s.draws.push_back(d);
  s.prepare();
  s.shade();
  const float k = GetParam().expected_share;
  for (uint32_t y = 0; y < s.height; ++y)
    for (uint32_t x = 0; x < s.width; ++x) expect_pixel(s, x, y, f3{1, 0.5f, 0.25f} * k);
}

// The share equals the value up to 1 and is held there, so 2 gives full light and not double.
INSTANTIATE_TEST_SUITE_P(Shares, ShadingTranslucent,
                         ::testing::Values(translucent_case{0.5f, 0.5f}, translucent_case{0, 0},
                                           translucent_case{2, 1}),
                         translucent_case_name);

// One point of a diffuse surface (rough, not metal) facing -z, and one light.
struct point_light_case {
  // The offset from the shaded point to the light. The surface faces -z, so a negative z puts the
  // light on its lit side.
  f3 light_from_point;
  float range, attenuation;
  float occluder_z;  // 0: none
  bool lit;
  float cone = 0;  // spot exponent, the spot pointing along +z
};

class ShadingPointLight : public ::testing::TestWithParam<point_light_case> {};

std::string point_light_case_name(const ::testing::TestParamInfo<point_light_case>& p) {
  // Names are picked by position, so this list has to keep the order and the length of the cases
  // at the end. An extra case without a name would read past the array.
  const char* names[] = {"inside", "at_range", "beyond", "at_distance_0", "shadowed", "blocker_within_500",
                         "slanted", "spot"};
  return names[p.index];
}

TEST_P(ShadingPointLight, RangeDistanceAndShadowShortening) {
  const point_light_case c = GetParam();
  scene s;
  s.constants.shadows_on = 1;
  draw_desc d;
  d.vertices = facing_square(10, 50);
  d.material = plain_material({0.5f, 1, 1});
  LIGHT light{};
  set3(light.color, {1, 1, 1});
  light.range = c.range;
  light.attenuation = c.attenuation;
  light.cone = c.cone;
  set3(light.direction, {0, 0, 1});
  // Vertex 0 of the square, at (-50, -50, 10). The shading is asked for barycentrics 0, 0, which
  // is this same corner, so the light's offset is exact.
  f3 P = make_f3(d.vertices[0].position);
  set3(light.position, P + c.light_from_point);
  d.lights.push_back(light);
  s.draws.push_back(d);
  if (c.occluder_z != 0) {
    draw_desc blocker;
    // Half size 500 covers the line from that corner to the light, which runs at x and y of -50.
    blocker.vertices = back_square(c.occluder_z, 500);
    blocker.rasterised = false;
    s.draws.push_back(blocker);
  }
  s.prepare();
  // Called directly instead of through a picture, so the result is a linear float colour that can
  // be checked far more closely than 8 bits allow.
  surface_result r = shade_surface(s.inputs, 0, surface_ref{0, 0, 0, 0}, {0, 0, 1}, 10);
  ASSERT_TRUE(r.found);
  float expected = 0;
  // The unlit cases keep 0 and skip the formula, which for a light at the point itself would
  // divide by a distance of 0.
  if (c.lit) {
    float dist = length(c.light_from_point);
    f3 L = c.light_from_point / dist;
    // Falls from 1 at the light to 0 at the range. At distance 50 of 100 with exponent 2 it is
    // 0.25.
    float att = std::pow((c.range - dist) / c.range, c.attenuation);
    // The spot narrows by the cosine between its axis and the way to the point. For the offset
    // (30, 0, -40) that cosine is 0.8, and 0.8 cubed leaves 0.512.
    if (c.cone > 0) att *= std::pow(std::max(-dot(L, f3{0, 0, 1}), 0.0f), c.cone);
    expected = att * saturate(dot(f3{0, 0, -1}, L));  // rough dielectric: NL x albedo
  }
  EXPECT_NEAR(r.colour.x, 0.5f * expected, 1e-5f);
  EXPECT_NEAR(r.colour.y, expected, 1e-5f);
}

// The two blocker cases mark the shortening of the shadow ray. The light is at z -990: a blocker
// at -300 is 690 away from it and casts a shadow, while one at -590 is 400 away, within the last
// 500, and does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShadingPointLight,
    ::testing::Values(point_light_case{{0, 0, -50}, 100, 2, 0, true},      // inside the range
                      point_light_case{{0, 0, -100}, 100, 2, 0, false},    // exactly at the range
                      point_light_case{{0, 0, -150}, 100, 2, 0, false},    // beyond it
                      point_light_case{{0, 0, 0}, 100, 2, 0, false},       // at the point itself
                      point_light_case{{0, 0, -1000}, 2000, 1, -300, false},  // blocked 690 from the light
                      point_light_case{{0, 0, -1000}, 2000, 1, -590, true},  // blocked within its last 500
                      point_light_case{{30, 0, -40}, 100, 1.5f, 0, true},      // from the side
                      point_light_case{{30, 0, -40}, 100, 1.5f, 0, true, 3}),  // a spot
    point_light_case_name);

struct fog_case {
  float inv_range, start, exponent;
  // Added to world height before the ground test, so -100 puts the whole visible part of the
  // square below ground without moving any geometry.
  float offset_y;
  uint32_t flags;
};

class ShadingFog : public ::testing::TestWithParam<fog_case> {};

std::string fog_case_name(const ::testing::TestParamInfo<fog_case>& p) {
  // Picked by the case's position, so it has to match the order of the list after the test.
  const char* names[] = {"off", "linear", "squared", "below_ground", "below_flag_off", "below_no_fog"};
  return names[p.index];
}

TEST_P(ShadingFog, FogAndTheBelowGroundRule) {
  const fog_case c = GetParam();
  scene s;
  set3(s.constants.CameraOffset, {0, c.offset_y, 0});
  draw_desc d;
  d.vertices = facing_square(10, 200);
  d.material = plain_material({1, 1, 1});
  // Ambient and sun are on in all cases, so that the below-ground rule has something to take away.
  d.material.flags = c.flags | 0x1 | 0x100;  // ambient and sun on
  set3(d.material.EmissiveColor, {0.2f, 0.4f, 0.6f});
  set3(d.environment.AmbiantLightColor, {0.1f, 0.1f, 0.1f});
  set3(d.environment.SunLightColor, {0.3f, 0.3f, 0.3f});
  set3(d.environment.SunLightDirection, {0, 0, -1});  // straight at the surface
  set3(d.environment.fogColor, {1, 0, 0});
  d.environment.fogInvRange = c.inv_range;
  d.environment.fogStart = c.start;
  d.environment.FogInvExponent = c.exponent;
  s.draws.push_back(d);
  s.prepare();
  s.shade();
  for (uint32_t y = 0; y < s.height; ++y)
    for (uint32_t x = 0; x < s.width; ++x) {
      f3 dir = s.pixel_direction(x, y);
      f3 P = on_plane_z(s, dir, 10);
      // Below ground and with the flag set, ambient, sun and fog colour all drop to 0. The
      // emissive part is not touched, and without the flag the height does not matter.
      float k = (c.offset_y + P.y < 0 && (c.flags & 0x1000000)) ? 0 : 1;
      // Rough dielectric: the sun's light term is NL x albedo; the ambient adds A x albedo.
      f3 colour = f3{0.2f, 0.4f, 0.6f} + f3{0.1f, 0.1f, 0.1f} * k + f3{0.3f, 0.3f, 0.3f} * (k * 1.0f);
      // An inverse range of 0 switches fog off, whatever start and exponent say.
      if (c.inv_range != 0) {
        // Straight ahead the distance is 10, so with start 8 and range 8 the fog is 0.25, and with
        // exponent 2 it is 0.0625. It grows towards the corners, where the surface is farther from
        // the eye.
        float f = std::pow(saturate((length(s.eye - P) - c.start) * c.inv_range), c.exponent);
        // Below ground k is 0, so the surface still fades by 1 - f, but towards black instead of
        // the fog's red.
        colour = colour * (1 - f) + f3{1, 0, 0} * (f * k);
      }
      expect_pixel(s, x, y, colour);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ShadingFog,
                         ::testing::Values(fog_case{0, 5, 1, 0, 0},                // fog off
                                           fog_case{1.0f / 8, 8, 1, 0, 0},         // linear fog
                                           fog_case{1.0f / 8, 8, 2, 0, 0},         // its exponent
                                           fog_case{1.0f / 8, 8, 1, -100, 0x1000000},  // below ground
                                           fog_case{1.0f / 8, 8, 1, -100, 0},      // below, flag off
                                           fog_case{0, 0, 1, -100, 0x1000000}),   // below, no fog
                         fog_case_name);

struct ambient_case {
  uint32_t flags;
  // Chooses the normal: a floor facing up when true, otherwise a wall facing the camera. The
  // directional flag treats the two differently.
  bool floor;
  float factor;
};

class ShadingAmbient : public ::testing::TestWithParam<ambient_case> {};

std::string ambient_case_name(const ::testing::TestParamInfo<ambient_case>& p) {
  const char* names[] = {"off", "on", "directional_wall", "directional_floor", "directional_alone"};
  return names[p.index];
}

TEST_P(ShadingAmbient, AmbientLightByTheMaterialFlags) {
  const ambient_case c = GetParam();
  scene s;
  draw_desc d;
  // With a along x and b along z the normal is b x a = +y, so this quad lies flat and faces up.
  d.vertices = c.floor ? quad({0, -5, 0}, {50, 0, 0}, {0, 0, 50}) : facing_square(10, 50);
  d.material = plain_material({1, 0.5f, 0.25f});
  d.material.flags = c.flags;
  set3(d.environment.AmbiantLightColor, {0.4f, 0.4f, 0.4f});
  s.draws.push_back(d);
  s.prepare();
  // Asks for one surface point without a camera ray having found it, which is why the floor can be
  // shaded although the view direction runs parallel to it.
  surface_result r = shade_surface(s.inputs, 0, surface_ref{0, 0, 0.25f, 0.25f}, {0, 0, 1}, 10);
  ASSERT_TRUE(r.found);
  EXPECT_NEAR(r.colour.x, 0.4f * c.factor, 1e-5f);
  EXPECT_NEAR(r.colour.y, 0.2f * c.factor, 1e-5f);
  EXPECT_NEAR(r.colour.z, 0.1f * c.factor, 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(Flags, ShadingAmbient,
                         ::testing::Values(ambient_case{0, false, 0}, ambient_case{0x1, false, 1},
                                           ambient_case{0x10001, false, 0.7f}, ambient_case{0x10001, true, 0.95f},
                                           ambient_case{0x10000, true, 0}),
                         ambient_case_name);

// The light term written out: diffuse and specular of one light on a glossy surface.
f3 expected_light_term(f3 N, f3 V, f3 L, f3 Lc, f3 albedo, float r, float metal) {
  // Squared roughness, held at 0.001 or more so that a perfectly smooth surface does not lead to a
  // highlight of no width and endless height.
  float a2 = std::clamp(r * r, 0.001f, 1.0f);
  // Dielectrics reflect 4 percent, fading out once a2 passes 0.95. At full roughness this is 0,
  // which is why the other tests may use NL x albedo for plain materials.
  f3 base{0.04f * saturate(20 * (1 - a2)), 0.04f * saturate(20 * (1 - a2)), 0.04f * saturate(20 * (1 - a2))};
  f3 F0 = base + (saturate(albedo) - base) * metal;
  float NL = saturate(dot(N, L));
  f3 H = normalise(L + V);
  // The rise towards grazing angles weakens with roughness too: the last factor is 1 up to a2 =
  // 0.5 and 0 from 0.75.
  f3 F = F0 + (f3{1, 1, 1} - F0) * (std::pow(1 - saturate(dot(H, L)), 5.0f) * saturate(3 - 4 * a2));
  float NH = saturate(dot(N, H));
  // The denominator of the highlight's distribution. At NH = 1 it shrinks to a2, so the smoother
  // the surface, the higher the peak.
  float q = (NH * a2 - NH) * NH + 1;
  // The small addition keeps the division below from a zero divisor when the view runs along the
  // surface.
  float NV = saturate(dot(N, V)) + 0.00001f;
  f3 spec = F * (0.5f / (NV * std::sqrt(NL * NL * (1 - a2) + a2) + NL * std::sqrt(NV * NV * (1 - a2) + a2)) * a2 /
                 (q * q));
  // Diffuse light gets what the mirror-like part leaves over, and a metal gets none at all.
  return Lc * NL * (spec + albedo * (f3{1, 1, 1} - F) * (1 - metal));
}

struct gloss_case {
  float smooth, metal;
};

class ShadingSpecular : public ::testing::TestWithParam<gloss_case> {};

std::string gloss_case_name(const ::testing::TestParamInfo<gloss_case>& p) {
  const char* names[] = {"dielectric", "half_metal", "metal"};
  return names[p.index];
}

TEST_P(ShadingSpecular, TheSunOnAGlossySurface) {
  const gloss_case c = GetParam();
  scene s;
  // More pixels than the default, so the highlight is sampled at finer steps.
  s.width = s.height = 48;
  draw_desc d;
  d.vertices = facing_square(10, 200);
  d.material = plain_material({0.6f, 0.4f, 0.2f});
  d.material.flags = 0x100;
  d.material.smooth = c.smooth;
  d.material.metallic = c.metal;
  // Tilted off the view axis, so the highlight lies away from the centre of the picture and a
  // swapped or mirrored axis would move it.
  const f3 L = normalise({0.1f, 0.15f, -1});
  set3(d.environment.SunLightColor, {1, 0.9f, 0.8f});
  set3(d.environment.SunLightDirection, L);
  s.draws.push_back(d);
  s.prepare();
  s.shade();
  for (uint32_t y = 0; y < s.height; ++y)
    for (uint32_t x = 0; x < s.width; ++x) {
      f3 P = on_plane_z(s, s.pixel_direction(x, y), 10);
      f3 V = normalise(s.eye - P);
      expect_pixel(s, x, y,
                   expected_light_term({0, 0, -1}, V, L, {1, 0.9f, 0.8f}, {0.6f, 0.4f, 0.2f}, 1 - c.smooth, c.metal));
    }
}

// All three smoothness values lie below 0.5, so no reflection is added and the pixel is the light
// term alone.
INSTANTIATE_TEST_SUITE_P(Surfaces, ShadingSpecular,
                         ::testing::Values(gloss_case{0.3f, 0}, gloss_case{0.45f, 0.5f}, gloss_case{0.2f, 1}),
                         gloss_case_name);

TEST(ShadingLayers, FortyStackedQuadsCompositeTheFirstThirtyTwo) {
  scene s;
  // The squares stand at z 10 to 29.5 with alpha 0.1, in front of an opaque wall at 40. A search
  // without a limit would get through all of them and reach the wall.
  for (int i = 0; i < 40; ++i) s.draws.push_back(emissive_square(10 + 0.5f * float(i), 200, {1, 1, 1}, 100 + i, 0.1f));
  s.draws.push_back(emissive_square(40, 200, {1, 1, 1}, 200));
  s.prepare();
  s.shade();
  float a = 0, colour = 0;
  for (int i = 0; i < 32; ++i) {
    // All layers have the same colour and alpha, so the order of mixing does not matter. 32 layers
    // give 1 - 0.9 to the power 32, about 0.966, for both colour and alpha, and no sky is added
    // for the rest.
    colour = colour * 0.9f + 0.1f;
    a = a * 0.9f + 0.1f;
  }
  ASSERT_LT(a, 0.97f);  // the wall would make it 1
  for (uint32_t y = 0; y < s.height; ++y)
    for (uint32_t x = 0; x < s.width; ++x) {
      expect_pixel(s, x, y, {colour, colour, colour});
      EXPECT_NEAR(s.pixel_alpha(x, y), a, tolerance);
      // The first surface has some alpha, so it keeps the pixel's id however faint it is.
      EXPECT_EQ(s.pixel_id(x, y), 100u);
    }
}

TEST(ShadingLayers, AStackedDrawShowsThePreviousDrawBehindIt) {
  scene s;
  draw_desc under = emissive_square(10, 200, {1, 0, 0}, 5);
  under.rasterised = false;
  s.draws.push_back(under);
  draw_desc over = emissive_square(10, 200, {0, 0, 1}, 6, 0.5f);
  // Marks the draw as stacked on the one before it, so the order of the two pushes is part of the
  // test: under has to come directly before over.
  over.flags = 0x1;
  s.draws.push_back(over);
  s.prepare();
  s.shade();
  for (uint32_t y = 0; y < s.height; ++y)
    for (uint32_t x = 0; x < s.width; ++x) {
      // Half of the blue surface and half of the red one. With the draw below missed, sky colours
      // would show in its place.
      expect_pixel(s, x, y, {0.5f, 0, 0.5f});
      EXPECT_EQ(s.pixel_alpha(x, y), 1.0f);
      EXPECT_EQ(s.pixel_id(x, y), 6u);
    }
}

TEST(ShadingLayers, AFlatSurfaceOverAHidingDrawVanishesThere) {
  // Water (0x10) at y 0 over a hiding draw (0x40) under its left half and a floor under all.
  scene s;
  s.eye = {0, 10, 0};
  // A level strip between x0 and x1, from z 0 to 600, facing up.
  auto flat = [](float y, float x0, float x1) {
    return quad({(x0 + x1) / 2, y, 300}, {(x1 - x0) / 2, 0, 0}, {0, 0, 300});
  };
  draw_desc water;
  water.vertices = flat(0, -400, 400);
  water.material = plain_material({1, 1, 1}, 0.5f);
  set3(water.material.EmissiveColor, {0, 0, 1});
  water.flags = 0x10;
  // The water is on its own mask bit, so the queries for what lies behind it, made with 0x61, pass
  // it by.
  water.mask = 0x10;
  water.object_id = 20;
  draw_desc hiding;
  // Ends at x 0, so the left half of the water lies above it and the right half above the plain
  // floor.
  hiding.vertices = flat(-1, -400, 0);
  hiding.material = plain_material();
  set3(hiding.material.EmissiveColor, {0, 1, 0});
  hiding.flags = 0x40;
  hiding.mask = 0x40;
  hiding.object_id = 21;
  draw_desc floor;
  floor.vertices = flat(-2, -400, 400);
  floor.material = plain_material();
  set3(floor.material.EmissiveColor, {0.5f, 0.5f, 0.5f});
  floor.object_id = 22;
  s.draws = {floor, hiding, water};
  s.prepare();
  s.shade();
  int hidden = 0, shown = 0;
  // Starts below the horizon, as the first row under it would look past the far end of the water
  // at z 600. In the rows used d.y is negative, so the divisions below give points ahead of the
  // camera.
  for (uint32_t y = s.height / 2 + 2; y < s.height; ++y)
    for (uint32_t x = 0; x < s.width; ++x) {
      f3 d = s.pixel_direction(x, y);
      f3 P = s.eye + d * (-10 / d.y);  // on the water
      // One more unit down along the same view ray. Its x is 1.1 times that of P, so both points
      // lie on the same side of x 0.
      f3 below = P + d * (-1 / d.y);   // where the downward query meets y -1
      // Leaves out points next to the hiding draw's edge, where rounding could decide the answer.
      if (std::fabs(below.x) < 0.05f || std::fabs(P.x) < 0.05f) continue;
      if (below.x < 0) {
        // Hidden: the layer behind (mask 0x61) is the hiding draw itself.
        ++hidden;
        // Full green instead of a half and half mix: the hidden water adds neither its blue nor
        // its alpha.
        expect_pixel(s, x, y, {0, 1, 0});
        EXPECT_EQ(s.pixel_id(x, y), 21u);
      } else {
        ++shown;
        // Half blue over what lies behind it: the hiding draw or the floor.
        f3 behind = P.x < 0 || below.x < 0 ? f3{0, 1, 0} : f3{0.5f, 0.5f, 0.5f};
        expect_pixel(s, x, y, f3{0, 0, 0.5f} + behind * 0.5f);
        // Where the water is shown it is the first visible surface, so it gives the pixel its id
        // although half of the colour comes from the floor.
        EXPECT_EQ(s.pixel_id(x, y), 20u);
      }
    }
  // Both branches must have run often enough, or the checks inside them would prove nothing.
  EXPECT_GT(hidden, 20);
  EXPECT_GT(shown, 20);
}

}  // namespace
}  // namespace tavrin
