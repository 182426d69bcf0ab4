// tests/graphics/gl/world_scene.h: small world scenes for the renderer's
// tests: rectangles and boxes in the static vertex layout, a camera and a
// sun shadow matrix built by hand, and render callbacks whose shadow draw
// and draw run work that a test hands over.
//
// The renderer culls back faces with clockwise front faces: a rectangle of
// centre c and half-axes r (towards the viewer's right) and u (the viewer's
// up) faces the viewer standing on the side of u x r.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "geometry/math3d.h"
#include "graphics/gl/draw_state.h"
#include "graphics/gl/raster_engine.h"
#include "tests/graphics/gl/render_fixture.h"

namespace tavrin::test::scenes {

struct scene_vertex {
  float position[3], normal[3], tangent[3];
  uint8_t colour[4];
  float uv[2];
};
static_assert(sizeof(scene_vertex) == 48);

inline vec3 plus(const vec3& a, const vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline vec3 minus(const vec3& a, const vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline vec3 scaled(const vec3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float dot(const vec3& a, const vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline vec3 cross(const vec3& a, const vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline vec3 unit(const vec3& a) { return scaled(a, 1.0f / std::sqrt(dot(a, a))); }

// Two triangles; texture coordinates 0..repeat from the top left corner.
inline void add_rectangle(std::vector<scene_vertex>& out, const vec3& centre, const vec3& right, const vec3& up,
                          float repeat = 1) {
  const vec3 normal = unit(cross(up, right)), tangent = unit(right);
  const vec3 corners[4] = {plus(minus(centre, right), up), plus(plus(centre, right), up),
                           minus(plus(centre, right), up), minus(minus(centre, right), up)};
  const float uv[4][2] = {{0, 0}, {repeat, 0}, {repeat, repeat}, {0, repeat}};
  for (int i : {0, 1, 2, 0, 2, 3}) {
    scene_vertex v = {};
    std::memcpy(v.position, &corners[i], sizeof v.position);
    std::memcpy(v.normal, &normal, sizeof v.normal);
    std::memcpy(v.tangent, &tangent, sizeof v.tangent);
    v.colour[0] = v.colour[1] = v.colour[2] = v.colour[3] = 255;
    v.uv[0] = uv[i][0];
    v.uv[1] = uv[i][1];
    out.push_back(v);
  }
}

// A rectangle seen from both sides (a caster of shadows whatever the winding).
inline void add_two_sided_rectangle(std::vector<scene_vertex>& out, const vec3& centre, const vec3& right,
                                    const vec3& up) {
  add_rectangle(out, centre, right, up);
  add_rectangle(out, centre, scaled(right, -1), up);
}

// A box of half sizes h, every face outwards.
inline void add_box(std::vector<scene_vertex>& out, const vec3& c, const vec3& h, float repeat = 1) {
  const vec3 x = {h.x, 0, 0}, y = {0, h.y, 0}, z = {0, 0, h.z};
  add_rectangle(out, plus(c, y), x, z, repeat);                            // top
  add_rectangle(out, minus(c, y), x, scaled(z, -1), repeat);               // bottom
  add_rectangle(out, minus(c, z), x, y, repeat);                           // front (-z)
  add_rectangle(out, plus(c, z), scaled(x, -1), y, repeat);                // back (+z)
  add_rectangle(out, plus(c, x), z, y, repeat);                            // +x
  add_rectangle(out, minus(c, x), scaled(z, -1), y, repeat);               // -x
}

// The rotation that turns the camera's forward axis (+z) down by `pitch`
// radians (pi/2 looks straight down; the screen's up is then +z).
inline quat camera_pitched_down(float pitch) { return {std::sin(pitch / 2), 0, 0, std::cos(pitch / 2)}; }

// A sun shadow matrix (row-vector form) for light travelling along
// `direction`: light-space x and y within `half_width` of `centre` map to
// -1..1 in the widest cascade (magnified 256 times in the first), depth
// 0.5 at the centre, larger towards the sun, `half_depth` to 0 and 1.
inline mat4 sun_shadow_matrix(const vec3& direction, const vec3& centre, float half_width, float half_depth) {
  const vec3 towards_sun = scaled(unit(direction), -1);
  const vec3 helper = std::fabs(towards_sun.y) > 0.9f ? vec3{0, 0, 1} : vec3{0, 1, 0};
  const vec3 across = unit(cross(helper, towards_sun)), along = cross(towards_sun, across);
  const vec3 axes[3] = {scaled(across, 1 / half_width), scaled(along, 1 / half_width),
                        scaled(towards_sun, 0.5f / half_depth)};
  mat4 m = {};
  for (int column = 0; column < 3; ++column) {
    const vec3& a = axes[column];
    m.m[0 * 4 + column] = a.x;
    m.m[1 * 4 + column] = a.y;
    m.m[2 * 4 + column] = a.z;
    m.m[3 * 4 + column] = -dot(centre, a) + (column == 2 ? 0.5f : 0.0f);
  }
  m.m[15] = 1;
  return m;
}

inline float srgb_to_linear(uint8_t value) {
  const float s = float(value) / 255.0f;
  return s <= 0.04045f ? s / 12.92f : std::pow((s + 0.055f) / 1.055f, 2.4f);
}

inline float linear_to_srgb_byte(float linear) {
  linear = linear < 0 ? 0 : linear > 1 ? 1 : linear;
  const float s = linear <= 0.0031308f ? 12.92f * linear : 1.055f * std::pow(linear, 1 / 2.4f) - 0.055f;
  return 255.0f * s;
}

// Work run by the shadow draw and the draw callbacks.
struct scene_work {
  std::mutex lock;
  std::function<void()> shadow_draw, draw;
};

inline scene_work& work_of_scene() {
  static scene_work work;
  return work;
}

inline void set_scene_work(std::function<void()> shadow_draw, std::function<void()> draw) {
  std::lock_guard<std::mutex> hold(work_of_scene().lock);
  work_of_scene().shadow_draw = std::move(shadow_draw);
  work_of_scene().draw = std::move(draw);
}

inline void run_scene_work(std::function<void()> scene_work::*which) {
  std::function<void()> work;
  {
    std::lock_guard<std::mutex> hold(work_of_scene().lock);
    work = work_of_scene().*which;
  }
  if (work) work();
}

// The fixture's logging callbacks with the scene's shadow draw and draw.
inline render_callbacks scene_callbacks() {
  render_callbacks c = logging_callbacks(false);
  c.shadow_draw = [] { run_scene_work(&scene_work::shadow_draw); };
  c.draw = [] { run_scene_work(&scene_work::draw); };
  return c;
}

// The last frame's colour (rows top down).
inline std::vector<uint8_t> last_frame_colour() {
  std::vector<uint8_t> pixels;
  int32_t w = 0, h = 0;
  headless_render::on_render_thread([&] { pixels = raster_read_colour(w, h); });
  return pixels;
}

}  // namespace tavrin::test::scenes
