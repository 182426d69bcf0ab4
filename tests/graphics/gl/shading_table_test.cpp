// The main pixel program against its CPU copy (shading_oracle.h): each
// case fills the window with one quad drawn through the renderer's own
// programs and states, and nine pixels of both targets must agree with
// the copy within 2 of 255 per channel.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "graphics/gl/draw_state.h"
#include "graphics/gl/gpu_resources.h"
#include "tests/graphics/gl/overlay_scene.h"
#include "tests/graphics/gl/shading_oracle.h"

namespace tavrin::test {
namespace {

using texel = std::array<uint8_t, 4>;
// The three bytes differ, so swapped id channels show up as a mismatch.
constexpr uint32_t quad_id = 0x123456;

// Everything one case sets: the constants the pixel program reads, the
// quad's vertex attributes and uniform textures (base sRGB, the others linear).
struct shading_scene {
  frame_constants frame;
  object_constants object = object_constants_template();
  float normal[3] = {0, 0, -1}, tangent[3] = {1, 0, 0};
  texel colour = {255, 255, 255, 255};
  float depth = 0;  // the quad's z
  std::optional<texel> base, bump, mro;
  bool ramp_base = false;  // the base texture is the linear ramp below instead
  float uv[2] = {0, 0};    // the vertices' texture coordinate

  // The frame has no initial values of its own, so it is zeroed here: no lights, no fog, no sun.
  // The eye sits one unit in front of the quad, on the side its default normal faces.
  shading_scene() {
    std::memset(&frame, 0, sizeof frame);
    set3(frame.eyePosition, 0, 0, -1);
  }
  static void set3(float* out, float x, float y, float z) {
    out[0] = x;
    out[1] = y;
    out[2] = z;
  }
  void grey(float* out, float v) { set3(out, v, v, v); }
  void material(float r, float g, float b) { set3(object.MaterialColor, r, g, b); }
  // Also turns the object's sun switch on, so a case that wants it off must clear it afterwards.
  // The direction is brought to unit length because the light term takes toSun as it is; it must
  // not be zero.
  void sun(float strength, float x, float y, float z) {
    object.is_sunlight_on = 1;
    grey(frame.SunLightColor, strength);
    float n = std::sqrt(x * x + y * y + z * z);
    set3(frame.toSun, x / n, y / n, z / n);
  }
  void ambient(float strength) {
    object.is_ambiantlight_on = 1;
    grey(frame.AmbiantLightColor, strength);
  }
  // Takes the length of the fog range, not its end. A range of 0 would divide by 0, so the case
  // with fog off sets the fields directly.
  void fog(float start, float range, float exponent, float r, float g, float b) {
    frame.fogStart = start;
    frame.fogInvRange = 1 / range;
    frame.FogInvExponent = exponent;
    set3(frame.fogColor, r, g, b);
  }
  // Takes the next free slot and returns it, so that a case can add direction and cone. Both start
  // at 0, and a cone of 0 makes it a point light.
  shader_light& light(float x, float y, float z, float range, float attenuation) {
    shader_light& l = frame.Light[frame.NbLights++];
    std::memset(&l, 0, sizeof l);
    grey(l.color, 1);
    set3(l.position, x, y, z);
    l.range = range;
    l.attenuation = attenuation;
    return l;
  }
};

// The set function is a plain pointer, so the lambdas in the table cannot capture; whatever a case
// needs goes into the scene it is handed.
struct shading_case {
  const char* name;
  void (*set)(shading_scene&);
};

// Pixel centre of the window's middle, where the light "at distance 0" sits.
constexpr int32_t middle_column = headless_render::width / 2, middle_row = headless_render::height / 2;

const shading_case cases[] = {
    {"emissive only",
     [](shading_scene& s) {
       s.grey(s.object.EmissiveLightColor, 1);
       s.material(0.5f, 0.5f, 0.5f);
     }},
    {"no light at all", [](shading_scene&) {}},
    {"fog end equal to start is off",
     [](shading_scene& s) {
       s.grey(s.object.EmissiveLightColor, 1);
       s.material(0.25f, 0.25f, 0.25f);
       s.frame.fogStart = 5;  // what the fog setter leaves for end = start
       shading_scene::set3(s.frame.fogColor, 1, 0, 0);
     }},
    {"fog halfway with exponent 1",
     [](shading_scene& s) {
       s.grey(s.object.EmissiveLightColor, 1);
       s.material(0.25f, 0.5f, 0.75f);
       // The eye is 1 away at the middle of the quad, so the fog there is (1 - 0) / 2 = 0.5.
       s.fog(0, 2, 1, 1, 0, 0);
     }},
    {"fog with exponent 2.5",
     [](shading_scene& s) {
       s.ambient(0.8f);
       s.material(0.2f, 0.9f, 0.4f);
       // At distance 1 the base is 1 - 0.6 = 0.4, and 0.4 to the power 2.5 is about 0.1. Nearer
       // than 0.6 there would be no fog to compare.
       s.fog(0.6f, 1, 2.5f, 0.7f, 0.7f, 0.9f);
     }},
    {"sun in front", [](shading_scene& s) { s.sun(0.5f, 0, 0, -1); }},
    {"sun switched off",
     [](shading_scene& s) {
       s.sun(0.5f, 0, 0, -1);
       // Must follow the sun call, which sets this switch to 1.
       s.object.is_sunlight_on = 0;
     }},
    {"sun behind an opaque surface", [](shading_scene& s) { s.sun(1, 0, 0, 1); }},
    {"sun behind a half translucent surface",
     [](shading_scene& s) {
       s.sun(1, 0.2f, 0, 1);
       s.object.translucid = 0.5f;
     }},
    {"sun at a slant on a smooth surface",
     [](shading_scene& s) {
       s.sun(0.9f, 0.3f, 0.4f, -0.866f);
       s.material(0.8f, 0.5f, 0.2f);
       s.object.in_smooth = 0.6f;
       shading_scene::set3(s.frame.eyePosition, 0.2f, 0.1f, -1);
     }},
    {"point light halfway through its range", [](shading_scene& s) { s.light(0, 0, -0.5f, 1, 1); }},
    {"point light at its range", [](shading_scene& s) { s.light(0, 0, -0.5f, 0.5f, 1); }},
    {"point light at distance 0",
     [](shading_scene& s) {
       s.grey(s.object.EmissiveLightColor, 0.3f);
       s.object.translucid = 0.5f;
       // The light lies in the quad's plane on the middle pixel. There the distance is 0 and the
       // light is skipped; elsewhere NL is 0, and the translucency carries the light term past its
       // early return to a result that must still be 0.
       s.light(overlay_scene::x_of(middle_column), overlay_scene::y_of(middle_row), 0, 1, 1);
     }},
    {"spot light shining at the quad",
     [](shading_scene& s) {
       shader_light& l = s.light(0.1f, 0, -0.5f, 1.5f, 2);
       shading_scene::set3(l.direction, 0, 0, 1);
       l.cone = 3;
     }},
    {"spot light behind its direction",
     [](shading_scene& s) {
       s.grey(s.object.EmissiveLightColor, 0.2f);
       shader_light& l = s.light(0, 0, -0.5f, 1, 1);
       // The light points away from the quad, so the cone's base is clamped to 0 and the light
       // adds nothing. The emissive colour leaves something to compare.
       shading_scene::set3(l.direction, 0, 0, -1);
       l.cone = 1;
     }},
    {"ambient downwards on a tilted normal",
     [](shading_scene& s) {
       s.ambient(0.6f);
       s.object.is_ambiantlight_on = 1;
       s.object.is_ambiant_downwards = 1;
       // Not quite of unit length, so both sides have to normalise it.
       shading_scene::set3(s.normal, 0.3f, 0.5f, -0.8f);
     }},
    {"metal 1 under sun and ambient",
     [](shading_scene& s) {
       s.sun(0.8f, -0.2f, 0.5f, -0.8f);
       s.ambient(0.4f);
       s.material(0.9f, 0.6f, 0.3f);
       s.object.in_metallic = 1;
       s.object.in_smooth = 0.5f;
     }},
    {"below ground with the switch",
     [](shading_scene& s) {
       s.sun(0.8f, 0, 0, -1);
       s.ambient(0.5f);
       s.light(0, 0.1f, -0.5f, 1, 1);
       s.fog(0, 2, 1, 0.8f, 0.8f, 0.8f);
       // The quad reaches half a unit from the centre, so an offset of -10 puts all of it below
       // ground.
       s.frame.CameraOffset[1] = -10;
       // Sun, ambient and the fog's colour drop out, leaving the point light dimmed by black fog.
       // The next case is the same scene with the switch left at 0.
       s.object.disable_ambiant_sun_underground = 1;
     }},
    {"below ground without the switch",
     [](shading_scene& s) {
       s.sun(0.8f, 0, 0, -1);
       s.ambient(0.5f);
       s.light(0, 0.1f, -0.5f, 1, 1);
       s.fog(0, 2, 1, 0.8f, 0.8f, 0.8f);
       s.frame.CameraOffset[1] = -10;
     }},
    {"tclock 0 with amplitude 5",
     [](shading_scene& s) {
       s.sun(0.9f, 0.3f, 0.4f, -0.866f);
       s.object.in_smooth = 0.7f;
       // A large amplitude must have no effect while tclock is 0, since that value skips the whole
       // ripple step.
       s.object.perlin_amplitude = 5;
       shading_scene::set3(s.frame.CameraOffset, 1000.3f, 0, 517.7f);
     }},
    {"ripple with tclock 3",
     [](shading_scene& s) {
       s.sun(0.9f, 0.8f, 0.1f, -0.5f);
       s.object.in_smooth = 0.7f;
       s.object.tclock = 3;
       s.object.perlin_amplitude = 6;
       // Divided by 2048, these offsets put the noise lookup near 0.49 and 0.25 of a cell, away
       // from the lattice corners.
       shading_scene::set3(s.frame.CameraOffset, 1000.3f, 0, 517.7f);
     }},
    {"normal map with parallax 0",
     [](shading_scene& s) {
       s.sun(0.9f, 0.3f, 0.4f, -0.866f);
       s.bump = texel{200, 90, 150, 255};
     }},
    {"normal map with parallax 0.05",
     [](shading_scene& s) {
       s.sun(0.9f, 0.3f, 0.4f, -0.866f);
       s.bump = texel{200, 90, 150, 255};
       // The map is uniform, so the shift itself cannot show. What changes is the normal's z: 2 x
       // 150 / 255 - 1 = 0.18 read from blue becomes 0.77 when rebuilt from red and green.
       s.object.parallax_factor = 0.05f;
       shading_scene::set3(s.frame.eyePosition, 0.4f, -0.3f, -1);
     }},
    {"metallic-roughness-occlusion texture",
     [](shading_scene& s) {
       s.sun(0.7f, 0.1f, 0.2f, -1);
       s.ambient(0.5f);
       s.material(0.3f, 0.8f, 0.6f);
       // Occlusion 180 / 255 = 0.71, roughness 0.39 and metal 1 replace the object's own
       // smoothness and metal values.
       s.mro = texel{180, 100, 255, 255};
     }},
    {"base texture times vertex colour",
     [](shading_scene& s) {
       s.sun(0.8f, 0, 0.3f, -1);
       s.base = texel{60, 180, 250, 255};
       s.colour = {255, 128, 64, 255};
     }},
    {"texture coordinate turned and moved",
     [](shading_scene& s) {
       s.grey(s.object.EmissiveLightColor, 1);
       s.ramp_base = true;
       s.uv[0] = 0.4f;
       s.uv[1] = 0.3f;
       float a = 0.5f;  // turned by 0.5 rad, then moved
       // The diagonal factors are stored less 1, so a zeroed transform leaves the coordinate
       // alone. Here (0.4, 0.3) becomes u = 0.351 - 0.144 + 0.05 = 0.257 and v = 0.192 + 0.263 +
       // 0.1 = 0.555.
       s.object.fact_u_min_1 = s.object.fact_v_min_1 = std::cos(a) - 1;
       s.object.fact_u = -std::sin(a);
       s.object.fact_v = std::sin(a);
       s.object.ofs_u = 0.05f;
       s.object.ofs_v = 0.1f;
     }},
    {"ripple moves the texture coordinate",
     [](shading_scene& s) {
       s.grey(s.object.EmissiveLightColor, 1);
       s.ramp_base = true;
       s.uv[0] = s.uv[1] = 0.5f;
       s.object.tclock = 3;
       s.object.perlin_amplitude = 6;
       shading_scene::set3(s.frame.CameraOffset, 1000.3f, 0, 517.7f);
     }},
    {"parallax moves the texture coordinate",
     [](shading_scene& s) {
       s.grey(s.object.EmissiveLightColor, 1);
       s.ramp_base = true;
       s.uv[0] = s.uv[1] = 0.5f;
       s.bump = texel{128, 128, 230, 255};
       // Blue 230 gives a height of 0.80. At the middle V has x of about 0.42, so u moves by 0.42
       // x 0.80 x 0.15 = 0.05, or 1.6 texels of the ramp: about 13 steps of red, well beyond the
       // tolerance.
       s.object.parallax_factor = 0.15f;
       shading_scene::set3(s.frame.eyePosition, 0.5f, -0.4f, -1);
     }},
    {"half alpha blends over the cleared colour and the id still lands",
     [](shading_scene& s) {
       s.grey(s.object.EmissiveLightColor, 1);
       s.material(0.8f, 0.6f, 0.4f);
       s.object.MaterialColor[3] = 0.5f;
     }},
    {"alpha 0 leaves both targets as cleared",
     [](shading_scene& s) {
       s.grey(s.object.EmissiveLightColor, 1);
       // The vertex alpha reaches the output alpha as a factor, so 0 here is enough to suppress
       // both colour and id.
       s.colour = {255, 255, 255, 0};
     }},
    {"test_indexing 1 sends the colour to the second target",
     [](shading_scene& s) {
       s.grey(s.object.EmissiveLightColor, 1);
       s.base = texel{200, 120, 40, 255};
       // The colour target is then expected to be opaque black, and the id target to hold the
       // shaded colour.
       s.frame.test_indexing = 1;
     }},
};

rgba linear_texel(const texel& t) { return {t[0] / 255.0f, t[1] / 255.0f, t[2] / 255.0f, t[3] / 255.0f}; }

// Alpha is not sRGB-encoded, so it is merely scaled.
rgba srgb_texel(const texel& t) {
  return {srgb_to_linear(t[0] / 255.0f), srgb_to_linear(t[1] / 255.0f), srgb_to_linear(t[2] / 255.0f), t[3] / 255.0f};
}

// A linear texture whose red rises 8 a texel along u and green along v
// (32 x 32, repeating): a moved texture coordinate shows in the colour.
constexpr int32_t ramp_size = 32;

// The second remainder brings negative indices back into range: -1 becomes 31 and gives 248, the
// texel a repeating texture has left of texel 0.
uint8_t ramp_value(int32_t i) { return uint8_t(8 * (((i % ramp_size) + ramp_size) % ramp_size)); }

uint64_t ramp_texture() {
  rgba_image image;
  image.width = image.height = ramp_size;
  for (int32_t y = 0; y < ramp_size; ++y)
    for (int32_t x = 0; x < ramp_size; ++x)
      image.pixels.insert(image.pixels.end(), {ramp_value(x), ramp_value(y), 0, 255});
  return create_texture(image, false, true, false);
}

// Bilinear filtering of one axis of the ramp at level 0, wrapping.
float ramp_at(float coordinate) {
  float x = coordinate * float(ramp_size) - 0.5f, low = std::floor(x), f = x - low;
  int32_t i = int32_t(low);
  return (float(ramp_value(i)) * (1 - f) + float(ramp_value(i + 1)) * f) / 255.0f;
}

rgba read_ramp(float u, float v) { return {ramp_at(u), ramp_at(v), 0, 1}; }

// The GPU objects of the scene being drawn; made again when the scene changes.
struct drawn_scene {
  std::mutex lock;
  std::shared_ptr<const shading_scene> wanted;
  std::shared_ptr<const shading_scene> made_for;
  uint64_t quad = 0;
  texture_set textures;
};

// With all 16 texels alike, the texture coordinate and the filter cannot affect what is read.
uint64_t uniform_texture(const texel& t, bool srgb) {
  rgba_image image;
  image.width = image.height = 4;
  for (int i = 0; i < 16; ++i) image.pixels.insert(image.pixels.end(), t.begin(), t.end());
  return create_texture(image, false, true, srgb);
}

void make_scene_objects(drawn_scene& d, const shading_scene& s) {
  // The previous scene's objects go before their handles are overwritten, or they would be lost on
  // every change of scene.
  for (uint64_t handle : {d.quad, d.textures.base, d.textures.bump, d.textures.mro}) release_gpu_handle(handle);
  std::vector<overlay_vertex> v = overlay_quad(-0.5f, 0.5f, 0.5f, -0.5f, s.depth);
  // The four corners' attributes are the same throughout the quad, so interpolation leaves them
  // constant and expected_at can take them straight from the scene.
  for (overlay_vertex& corner : v) {
    std::memcpy(corner.normal, s.normal, sizeof corner.normal);
    std::memcpy(corner.tangent, s.tangent, sizeof corner.tangent);
    std::memcpy(corner.colour, s.colour.data(), 4);
    std::memcpy(corner.uv, s.uv, sizeof corner.uv);
  }
  d.quad = create_vertex_buffer(int32_t(v.size()), v.data(), false);
  // The ramp wins over a base texel, as it does in expected_at. A handle of 0 stands for no
  // texture.
  d.textures.base = s.ramp_base ? ramp_texture() : s.base ? uniform_texture(*s.base, true) : 0;
  d.textures.bump = s.bump ? uniform_texture(*s.bump, false) : 0;
  d.textures.mro = s.mro ? uniform_texture(*s.mro, false) : 0;
}

void draw_scene(drawn_scene& d) {
  std::shared_ptr<const shading_scene> s;
  {
    std::lock_guard<std::mutex> hold(d.lock);
    // Copying the pointer under the lock keeps this scene alive through the draw, even if the test
    // puts another in its place meanwhile.
    s = d.wanted;
  }
  if (!s) return;
  // Compares addresses. This works because made_for still owns the old scene, so a new one cannot
  // have been given the same address.
  if (s != d.made_for) {
    make_scene_objects(d, *s);
    d.made_for = s;
  }
  // The overlay pass's own view and projection stay; the rest is the case's.
  frame_constants& f = draw_constants().frame;
  float view[16], projection[16];
  std::memcpy(view, f.viewMatrix, sizeof view);
  std::memcpy(projection, f.projectionMatrix, sizeof projection);
  f = s->frame;
  std::memcpy(f.viewMatrix, view, sizeof view);
  std::memcpy(f.projectionMatrix, projection, sizeof projection);
  // The frame was written directly, past the setters that compare and mark, so the mark has to be
  // raised by hand for the new values to count as changed.
  draw_constants().frame_changed = true;
  draw_constants().object = s->object;
  draw_static(d.quad, 0, 6, d.textures, quad_id);
}

// What the pixel program is handed at a window pixel, and its expected outputs.
pixel_outputs expected_at(const shading_scene& s, int32_t column, int32_t row) {
  shader_constants c;
  c.frame = s.frame;
  c.object = s.object;
  c.object.has_bump_texture = s.bump ? 1 : 0;
  c.object.has_mro_texture = s.mro ? 1 : 0;
  set_object_id(c, quad_id);
  pixel_inputs in;
  in.position[0] = overlay_scene::x_of(column);
  in.position[1] = overlay_scene::y_of(row);
  in.position[2] = s.depth;
  std::memcpy(in.normal, s.normal, sizeof in.normal);
  std::memcpy(in.tangent, s.tangent, sizeof in.tangent);
  for (int i = 0; i < 4; ++i) in.colour[i] = s.colour[size_t(i)] / 255.0f;
  pixel_textures t;
  if (s.base) t.base = [b = srgb_texel(*s.base)](float, float) { return b; };
  if (s.ramp_base) t.base = read_ramp;
  // The texture transform is applied before shade_pixel, which expects the coordinate already
  // turned and moved.
  in.uv[0] = s.uv[0] * (1 + s.object.fact_u_min_1) + s.uv[1] * s.object.fact_u + s.object.ofs_u;
  in.uv[1] = s.uv[0] * s.object.fact_v + s.uv[1] * (1 + s.object.fact_v_min_1) + s.object.ofs_v;
  if (s.bump) t.bump = [b = linear_texel(*s.bump)](float, float) { return b; };
  if (s.mro) t.mro = [m = linear_texel(*s.mro)](float, float) { return m; };
  return shade_pixel(c.frame, c.object, in, t);
}

uint8_t unorm(float v) { return uint8_t(std::lround(std::min(std::max(v, 0.0f), 1.0f) * 255.0f)); }

using ShadingTable = overlay_scene;

TEST_F(ShadingTable, EveryCaseMatchesTheCpuCopyOfThePixelProgram) {
  auto drawn = std::make_shared<drawn_scene>();
  // The callback holds its own share of the state, so the state lives as long as the callback
  // does.
  set_work([drawn] { draw_scene(*drawn); });
  ASSERT_EQ(raster_start(callbacks(), host(), 1), 0);
  const int32_t columns[3] = {width / 4, middle_column, 3 * width / 4};
  const int32_t rows[3] = {height / 4, middle_row, 3 * height / 4};
  for (const shading_case& c : cases) {
    SCOPED_TRACE(c.name);
    auto scene = std::make_shared<shading_scene>();
    c.set(*scene);
    {
      std::lock_guard<std::mutex> hold(drawn->lock);
      drawn->wanted = scene;
    }
    // Lets frames with the new scene go by before the targets are read; reading at once could
    // still find the previous case.
    wait_frames(3);
    std::vector<uint8_t> colour;
    uint32_t ids[3][3] = {};
    int32_t w = 0, h = 0;
    // The reads go to the render thread, and the results come back through the captured variables.
    on_render_thread([&] {
      colour = raster_read_colour(w, h);
      for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) ids[j][i] = raster_read_object_id(columns[i], rows[j]);
    });
    ASSERT_EQ(w, width);
    for (int j = 0; j < 3; ++j) {
      for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("pixel " + std::to_string(columns[i]) + ", " + std::to_string(rows[j]));
        pixel_outputs want = expected_at(*scene, columns[i], rows[j]);
        // Four bytes a pixel, row after row, using the width that was read back and checked above.
        const uint8_t* got = &colour[(size_t(rows[j]) * size_t(w) + size_t(columns[i])) * 4];
        // Blend state 0 puts each output over the cleared target by its own alpha
        // (colour cleared to black, ids to 0xFFFFFF).
        const rgba& c0 = want.target0;
        const rgba& c1 = want.target1;
        // The blend happens on linear values, so alpha is applied before the sRGB encoding: 0.8 at
        // alpha 0.5 is 0.4 linear, which is then encoded.
        const float want_colour[3] = {c0.r * c0.a, c0.g * c0.a, c0.b * c0.a};
        for (int k = 0; k < 3; ++k)
          EXPECT_NEAR(got[k], 255.0f * linear_to_srgb(want_colour[k]), 2.0f)
              << "colour channel " << k << " (linear " << want_colour[k] << ")";
        // The cleared id is 1 in each channel, hence the 1 - alpha term: alpha 1 gives the quad's
        // own byte, alpha 0 gives 255.
        const uint8_t want_id[3] = {unorm(c1.r * c1.a + 1 - c1.a), unorm(c1.g * c1.a + 1 - c1.a),
                                    unorm(c1.b * c1.a + 1 - c1.a)};
        // Channel 0 is the id's lowest byte, the same order in which set_object_id splits it.
        for (int k = 0; k < 3; ++k)
          EXPECT_NEAR(int((ids[j][i] >> (8 * k)) & 0xFF), int(want_id[k]), 2) << "id channel " << k;
      }
    }
  }
}

// Each case's draw takes the variant of the main program its records
// need; the whole program must give every pixel the same colour bytes,
// and the same id on a grid of pixels.
TEST_F(ShadingTable, EveryCaseShadesTheSameWithItsVariantAsWithTheWholeProgram) {
  auto drawn = std::make_shared<drawn_scene>();
  set_work([drawn] { draw_scene(*drawn); });
  ASSERT_EQ(raster_start(callbacks(), host(), 1), 0);
  // Draws the current scene with either the variant or the whole program and returns the colour
  // bytes and sampled ids. The switch is set before the wait, so the frames that are read were
  // drawn with it.
  auto frame_with = [&](bool whole) {
    on_render_thread([whole] { shade_with_whole_main_program(whole); });
    wait_frames(3);
    std::vector<uint8_t> colour, ids;
    on_render_thread([&] {
      int32_t w = 0, h = 0;
      colour = raster_read_colour(w, h);
      for (int32_t y = 0; y < h; y += 6)  // ids on a grid: one read each
        for (int32_t x = 0; x < w; x += 6) {
          const uint32_t id = raster_read_object_id(x, y);
          ids.insert(ids.end(), {uint8_t(id), uint8_t(id >> 8), uint8_t(id >> 16)});
        }
    });
    return std::make_pair(colour, ids);
  };
  for (const shading_case& c : cases) {
    SCOPED_TRACE(c.name);
    auto scene = std::make_shared<shading_scene>();
    c.set(*scene);
    {
      std::lock_guard<std::mutex> hold(drawn->lock);
      drawn->wanted = scene;
    }
    const auto variant = frame_with(false);
    const auto whole = frame_with(true);
    // Comparing inside EXPECT_TRUE reports a difference without printing the contents of both
    // buffers.
    EXPECT_TRUE(variant.first == whole.first) << "the colours differ";
    EXPECT_TRUE(variant.second == whole.second) << "the ids differ";
  }
  // Puts the switch back, since the choice is held outside this test and would carry over to later
  // draws.
  on_render_thread([] { shade_with_whole_main_program(false); });
}

}  // namespace
}  // namespace tavrin::test
