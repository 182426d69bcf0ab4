// bench/bench_draw_frame.cpp: the reference scene drawn by the raster
// renderer through the front end, beside the plain GL loop
// (bench/plain_gl_loop.h) drawing the same meshes with the same programs:
// 1,000 objects of 100 triangles (100k triangles), sun and fog, one
// texture, 1280 x 720, on a surfaceless EGL context (llvmpipe,
// LP_NUM_THREADS=4 unless set), without cascades and with three.
//
// Both sides are timed per frame in wall time and in processor time of the
// whole process (llvmpipe's threads included); the benchmark's thread
// waits for ours by sleeping on a condition, never by spinning. A third run
// of ours puts sync points into its callbacks to split the frame into the
// front-end calls, the driver's submission, the wait for rasterisation and
// the rest (resolve and present). Printed at the end: frames per second,
// the split, the ratios to the plain loop (target at most 1.3; with
// --benchmark_repetitions the medians) and the resident memory of the
// scene above an empty frame (target at most 64 MiB), measured before the
// runs. Run it with --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true on a busy machine.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bench/plain_gl_loop.h"
#include "graphics/front_end.h"
#include "graphics/gl/render_camera.h"
#include "graphics/gl/shader_constants.h"
#include "platform/gl/egl_context.h"
#include "platform/gl/gl_api.h"

namespace tavrin {
namespace {

constexpr int32_t frame_width = 1280, frame_height = 720;
constexpr int32_t columns = 40, rows = 25, object_count = columns * rows;
constexpr int32_t rings = 5, segments = 10;  // 5 x 10 x 2 = 100 triangles per object
// The last column of vertices repeats the first one's direction, so that u can run on to 2 there
// instead of jumping back to 0. That makes 6 x 11 = 66 vertices and 5 x 10 x 6 = 300 indices.
constexpr int32_t vertices_per_object = (rings + 1) * (segments + 1), indices_per_object = rings * segments * 6;
constexpr float pi = 3.14159265f;

// Both sides are handed the meshes as raw bytes of this struct, so the order and size of its
// fields are a vertex format: 36 bytes of vectors, 4 of colour and 8 of uv, without padding.
struct static_vertex {
  float position[3], normal[3], tangent[3];
  uint8_t colour[4];
  float uv[2];
};
static_assert(sizeof(static_vertex) == 48);

// ---- The reference scene, the same for both sides ----

struct reference_scene {
  // One mesh per object, matched with `worlds` by index. The single index list serves them all,
  // since each mesh has the same grid of vertices.
  std::vector<std::vector<static_vertex>> meshes;
  std::vector<uint16_t> indices;
  std::vector<mat4> worlds;
  rgba_image texture;
  material_record material = {};
  vec3 eye = {0, 16, -14};
  quat camera = {std::sin(0.55f / 2), 0, 0, std::cos(0.55f / 2)};  // pitched down 0.55 radians
  vec3 sun_travels = {-0.45f, -0.75f, 0.48f};
  vec3 sun_colour = {1.0f, 0.96f, 0.9f}, ambient = {0.25f, 0.27f, 0.32f}, fog_colour = {0.6f, 0.68f, 0.8f};
  float fog_start = 20, fog_end = 90;
  mat4 shadow_matrix;
};

// A lumpy ball between latitudes -72 and 72 degrees: no triangle degenerates.
std::vector<static_vertex> lumpy_ball(int32_t seed) {
  std::vector<static_vertex> out;
  for (int32_t r = 0; r <= rings; ++r) {
    const float latitude = (float(r) / rings - 0.5f) * 0.8f * pi;
    for (int32_t s = 0; s <= segments; ++s) {
      const float longitude = float(s) / segments * 2 * pi;
      // The seed shifts the phase of the wave, which gives each object its own vertices. The
      // radius stays between 0.37 and 0.53, so no ring shrinks to a point.
      const float radius = 0.45f + 0.08f * std::sin(float(seed) * 1.7f + float(r) * 2.1f + float(s) * 0.9f);
      const float nx = std::cos(latitude) * std::cos(longitude), ny = std::sin(latitude),
                  nz = std::cos(latitude) * std::sin(longitude);
      static_vertex v = {};
      v.position[0] = nx * radius;
      // The lowest vertex can lie about 0.53 * sin(72 degrees) = 0.504 below the middle, so
      // lifting by 0.5 stands the ball about on y = 0.
      v.position[1] = ny * radius + 0.5f;
      v.position[2] = nz * radius;
      v.normal[0] = nx;
      v.normal[1] = ny;
      v.normal[2] = nz;
      // The tangent points the way longitude grows: it is horizontal, of unit length and at right
      // angles to the normal, so its y stays 0.
      v.tangent[0] = -std::sin(longitude);
      v.tangent[2] = std::cos(longitude);
      v.colour[0] = v.colour[1] = v.colour[2] = v.colour[3] = 255;
      v.uv[0] = float(s) / segments * 2;
      v.uv[1] = float(r) / rings;
      out.push_back(v);
    }
  }
  return out;
}


// The sun's orthographic shadow matrix (row-vector form) around `centre`.
mat4 sun_shadow_matrix(const vec3& travels, const vec3& centre, float half_width, float half_depth) {
  auto unit = [](vec3 v) {
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return vec3{v.x / length, v.y / length, v.z / length};
  };
  auto cross = [](const vec3& a, const vec3& b) {
    return vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
  };
  const vec3 towards = unit({-travels.x, -travels.y, -travels.z});
  // `travels` must be neither zero nor vertical. Along the y axis the first cross product is zero,
  // and unit() would divide by a length of 0.
  const vec3 across = unit(cross({0, 1, 0}, towards)), along = cross(towards, across);
  // Across and along, half_width maps to 1. Depth is scaled to half of that and shifted by 0.5
  // below, so it runs from 0 to 1 and grows towards the sun: with half_depth 100, a point 100
  // nearer the sun than the centre gets 0.5 + 0.5 = 1, one 100 further away 0.
  const vec3 axes[3] = {{across.x / half_width, across.y / half_width, across.z / half_width},
                        {along.x / half_width, along.y / half_width, along.z / half_width},
                        {towards.x * 0.5f / half_depth, towards.y * 0.5f / half_depth, towards.z * 0.5f / half_depth}};
  mat4 m = {};
  for (int column = 0; column < 3; ++column) {
    const vec3& a = axes[column];
    m.m[column] = a.x;
    m.m[4 + column] = a.y;
    m.m[8 + column] = a.z;
    // With row vectors each axis fills a column and the translation is the last row. Subtracting
    // the centre's own projection sends the centre to (0, 0, 0.5).
    m.m[12 + column] = -(centre.x * a.x + centre.y * a.y + centre.z * a.z) + (column == 2 ? 0.5f : 0.0f);
  }
  m.m[15] = 1;
  return m;
}

reference_scene make_scene() {
  reference_scene scene;
  scene.indices = bench::grid_indices(rings * segments, segments);
  for (int32_t i = 0; i < object_count; ++i) {
    scene.meshes.push_back(lumpy_ball(i));
    const float angle = float(i) * 0.37f, c = std::cos(angle), s = std::sin(angle);
    mat4 world = {{c, 0, s, 0, 0, 1, 0, 0, -s, 0, c, 0, 0, 0, 0, 1}};
    // Column 0 lands at x = -19.5 * 1.3 = -25.35 and column 39 at 25.35, so the grid is centred
    // before the camera. The rows run from z = 4 to 4 + 24 * 1.6 = 42.4.
    world.m[12] = (float(i % columns) - (columns - 1) / 2.0f) * 1.3f;
    world.m[14] = 4 + float(i / columns) * 1.6f;
    scene.worlds.push_back(world);
  }
  const uint8_t dark[3] = {120, 90, 70}, light[3] = {220, 200, 170};
  scene.texture = bench::checker_picture(dark, light);
  for (float& channel : scene.material.colour) channel = 1;
  scene.material.smoothness = 0.4f;
  scene.material.ambient_on = scene.material.sun_on = 1;
  // The objects lie within about 35 units of this centre, well inside the half width of 640 and
  // the half depth of 100, so their shadow coordinates stay in range.
  scene.shadow_matrix = sun_shadow_matrix(scene.sun_travels, {0, 0, 20}, 640, 100);
  return scene;
}

// Built on the first call and then kept unchanged. The render thread and the benchmark's thread
// both come here, and the language makes the initialisation of a local static wait for one of them
// to finish it.
const reference_scene& scene() {
  static const reference_scene made = make_scene();
  return made;
}

uint32_t object_id(int32_t i) { return uint32_t(i + 1); }

std::unique_ptr<gl_context> headless_context() { return bench::headless_context(frame_width, frame_height); }

// Reads the kernel's figure in units of 1024 bytes: 204800 gives 200 MiB. Where the file or the
// line is missing the result is 0, which main takes as not measured and prints nothing.
double resident_mib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      double kib = 0;
      status >> kib;
      return kib / 1024;
    }
    // Drops the rest of the line, so that `key` reads the first word of the next one.
    status.ignore(1 << 20, '\n');
  }
  return 0;
}

using clock_type = std::chrono::steady_clock;
double seconds_between(clock_type::time_point a, clock_type::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// ---- Ours: the engine through the front end ----

struct frame_split {
  // Sums in seconds over `frames` frames; frame_ours turns them into milliseconds per frame.
  double front_end = 0, submission = 0, raster_wait = 0, resolve_present = 0;
  int64_t frames = 0;
};

// Shared by the benchmark's thread, which steers and waits, and the render thread, which runs the
// callbacks. `lock` guards updates, paused, quitting and split_sum, and `changed` announces a
// change of the first three; the settings read during a frame are atomics, so drawing needs no
// lock for them.
struct engine_side {
  std::mutex lock;
  std::condition_variable changed;
  uint64_t updates = 0;
  bool paused = false, quitting = false;
  // Read by the render thread at each update.
  std::atomic<bool> draw_scene{false}, split{false};
  std::atomic<int32_t> cascades{0};
  // The render thread's own.
  bool made = false;
  std::vector<gpu_handle> meshes;
  gpu_handle indices = 0, texture = 0;
  clock_type::time_point update_start, overlay_end;
  // Times of the current frame's earlier callbacks, kept until on_draw adds them to the front
  // end's share.
  double update_calls = 0, shadow_calls = 0;
  // Set when a frame's drawing ends and cleared by the next update, so the time from overlay to
  // update is counted once per frame, and not for an update that had no overlay before it.
  bool overlay_seen = false;
  frame_split split_sum;  // under the lock
};

engine_side engine;
std::unique_ptr<gl_context> engine_context;

void make_scene_resources() {
  const reference_scene& s = scene();
  // The count is in 32-bit words: 300 indices of 16 bits are 600 bytes, or 150 words. The flag
  // joined to the handle marks the indices as 16-bit for the draws.
  engine.indices = gfx_create_index_buffer(indices_per_object / 2, reinterpret_cast<const uint32_t*>(s.indices.data()),
                                           false) |
                   index_bits_16;
  for (const std::vector<static_vertex>& mesh : s.meshes)
    engine.meshes.push_back(gfx_create_vertex_buffer(int32_t(mesh.size()), mesh.data(), false));
  engine.texture = gfx_create_texture(s.texture, false, true, true);
  engine.made = true;
}

// Runs for empty frames as well, so an empty frame and a scene frame have the same camera, light
// and fog and differ in the resources and the draws.
void set_frame_state() {
  const reference_scene& s = scene();
  gfx_set_camera(s.eye, s.camera, {0, 0, 0});
  gfx_set_sun_light(s.sun_colour, s.sun_travels);
  gfx_set_ambient_light(s.ambient);
  gfx_set_fog(s.fog_start, s.fog_end, s.fog_colour, 1);
  gfx_set_lights(0, nullptr);
  gfx_set_shadow_map_count(engine.cascades);
  gfx_set_shadow_matrices(s.shadow_matrix.m);
}

void draw_objects() {
  const reference_scene& s = scene();
  const texture_set textures = {engine.texture, 0, 0};
  gfx_set_material(s.material);
  for (int32_t i = 0; i < object_count; ++i) {
    gfx_set_world_matrix(s.worlds[size_t(i)].m);
    gfx_draw_indexed(engine.meshes[size_t(i)], 0, engine.indices, 0, indices_per_object, textures, object_id(i));
  }
}

void on_update() {
  // Taken before the lock and the pause, so that resolve_present ends where the update begins and
  // contains no sleep.
  const clock_type::time_point start = clock_type::now();
  {
    std::unique_lock<std::mutex> hold(engine.lock);
    if (engine.overlay_seen && engine.split) {
      engine.split_sum.resolve_present += seconds_between(engine.overlay_end, start);
      ++engine.split_sum.frames;
    }
    engine.overlay_seen = false;
    // Counted before the pause below. A thread that is told to pause thus still counts the update
    // in which it falls asleep, and that frame is drawn after the pause ends.
    ++engine.updates;
    engine.changed.notify_all();
    // The wait gives up the lock while it sleeps, so set_paused and stop_engine can change the
    // flags. `quitting` lets the thread through even when it is still paused.
    engine.changed.wait(hold, [] { return !engine.paused || engine.quitting; });
  }
  // The clock starts again after the pause, or the time asleep would count as front-end calls.
  engine.update_start = clock_type::now();
  // Graphics resources are made here, inside a callback, and not by the thread that sets
  // draw_scene. The first scene frame is therefore slow and belongs in a warm-up.
  if (engine.draw_scene && !engine.made) make_scene_resources();
  set_frame_state();
  engine.update_calls = seconds_between(engine.update_start, clock_type::now());
  // A frame may have no shadow pass; without this reset on_draw would add the time of an earlier
  // frame's pass again.
  engine.shadow_calls = 0;
}

void on_shadow_draw() {
  if (!engine.draw_scene) return;
  const clock_type::time_point start = clock_type::now();
  draw_objects();
  engine.shadow_calls = seconds_between(start, clock_type::now());
}

void on_draw() {
  if (!engine.draw_scene) return;
  const clock_type::time_point start = clock_type::now();
  draw_objects();
  // The flush and the finish below hold up the frame, so runs without the split leave before them
  // and keep their normal pace.
  if (!engine.split) return;
  const clock_type::time_point calls = clock_type::now();
  // glFlush sends off the queued commands and glFinish returns once they are carried out, so the
  // time up to the first is submission and the time between the two is the wait for rasterisation.
  glFlush();
  const clock_type::time_point flushed = clock_type::now();
  glFinish();
  const clock_type::time_point finished = clock_type::now();
  std::lock_guard<std::mutex> hold(engine.lock);
  engine.split_sum.front_end += engine.update_calls + engine.shadow_calls + seconds_between(start, calls);
  engine.split_sum.submission += seconds_between(calls, flushed);
  engine.split_sum.raster_wait += seconds_between(flushed, finished);
}

// Marks the end of the drawing; the rest of the frame (resolve, present,
// the next frame's clears) runs until the next update.
void on_overlay() {
  std::lock_guard<std::mutex> hold(engine.lock);
  engine.overlay_end = clock_type::now();
  engine.overlay_seen = true;
}

void set_paused(bool paused) {
  std::lock_guard<std::mutex> hold(engine.lock);
  engine.paused = paused;
  engine.changed.notify_all();
}

// Sleeps until `count` more frames began.
void wait_frames(uint64_t count) {
  std::unique_lock<std::mutex> hold(engine.lock);
  // The target counts from now: at 40 updates, a count of 10 waits for the 50th. There is no time
  // limit and a paused engine counts at most one more update, so callers must end the pause first.
  const uint64_t until = engine.updates + count;
  engine.changed.wait(hold, [until] { return engine.updates >= until; });
}

bool start_engine() {
  // measure_memory and each run call this, so an engine that is already running is kept.
  if (engine_started() && raster_running()) return true;
  engine_context = headless_context();
  if (!engine_context) return false;
  render_host host;
  // The host holds a plain pointer, so engine_context must outlive the engine; stop_engine resets
  // it after gfx_stop_engine.
  host.context = engine_context.get();
  host.width = frame_width;
  host.height = frame_height;
  host.present_to_window = true;  // the blit to the context's own buffer and the swap
  gfx_set_render_host(host);
  render_callbacks callbacks;
  callbacks.update = on_update;
  callbacks.shadow_draw = on_shadow_draw;
  callbacks.draw = on_draw;
  callbacks.overlay = on_overlay;
  if (gfx_start_engine(callbacks, false, false, false, 1, false) != 0) return false;
  // Frames must not wait for a display's refresh, or the run would time that; the plain loop sets
  // its swap interval to 0 for the same reason.
  gfx_set_vsync(false);
  return true;
}

void stop_engine() {
  {
    std::lock_guard<std::mutex> hold(engine.lock);
    // Runs end with the engine paused, so the render thread may be asleep in on_update. It has to
    // be let out before the engine is told to stop.
    engine.quitting = true;
    engine.changed.notify_all();
  }
  gfx_stop_engine();
  engine_context.reset();
}

double empty_frame_mib = 0, scene_frame_mib = 0;

// Resident memory after 30 empty frames, then after 30 frames of the scene.
void measure_memory() {
  if (!start_engine()) return;
  set_paused(false);
  wait_frames(30);
  // The first update has already built scene() in ordinary memory, so this figure includes it. The
  // difference printed at the end is what the engine and the driver add for the scene.
  empty_frame_mib = resident_mib();
  engine.draw_scene = true;
  wait_frames(30);
  scene_frame_mib = resident_mib();
  set_paused(true);
}

void frame_ours(benchmark::State& state) {
  if (!start_engine()) {
    state.SkipWithError("the renderer did not start");
    return;
  }
  engine.cascades = int32_t(state.range(0));
  engine.split = state.range(1) != 0;
  engine.draw_scene = true;
  {
    std::lock_guard<std::mutex> hold(engine.lock);
    engine.split_sum = frame_split{};
  }
  set_paused(false);
  wait_frames(10);  // the scene made, the cascades adopted, the driver warm
  {
    std::lock_guard<std::mutex> hold(engine.lock);
    // Drops what the warm-up frames added, among them the one that made the resources, so that the
    // averages cover the timed part.
    engine.split_sum = frame_split{};
  }
  // Each iteration ends when the next update begins, so over the loop one iteration costs one
  // whole frame, present included.
  for (auto _ : state) wait_frames(1);
  // The processor time is that of the whole process. An engine left drawing would be charged to
  // the plain loop's runs that follow.
  set_paused(true);
  if (engine.split) {
    std::lock_guard<std::mutex> hold(engine.lock);
    const frame_split& s = engine.split_sum;
    const double n = s.frames > 0 ? double(s.frames) : 1;
    state.counters["front_end_ms"] = 1000 * s.front_end / n;
    state.counters["submission_ms"] = 1000 * s.submission / n;
    state.counters["raster_wait_ms"] = 1000 * s.raster_wait / n;
    state.counters["resolve_present_ms"] = 1000 * s.resolve_present / n;
  }
  engine.split = false;
}

// ---- The plain GL loop ----

frame_constants plain_frame_record(int32_t cascades) {
  const reference_scene& s = scene();
  bench::plain_view view;
  view.eye = s.eye;
  view.rotation = s.camera;
  view.width = frame_width;
  view.height = frame_height;
  auto copy = [](const vec3& v, float out[3]) {
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
  };
  copy(s.sun_colour, view.sun);
  copy(s.sun_travels, view.travels);
  copy(s.ambient, view.ambient);
  copy(s.fog_colour, view.fog);
  view.fog_start = s.fog_start;
  view.fog_end = s.fog_end;
  view.cascades = cascades;
  view.shadow_matrix = &s.shadow_matrix;
  return bench::plain_frame_record(view);
}

// Each frame the loop writes every object record as the front end would.
void plain_object_records(std::vector<bench::plain_object>& objects) {
  const reference_scene& s = scene();
  shader_constants c;
  for (int32_t i = 0; i < object_count; ++i) {
    // One record is reused for all objects, so it is reset before the three setters, which are the
    // same for each object.
    reset_object_constants(c);
    set_world_matrix(c, s.worlds[size_t(i)].m);
    set_material(c, s.material);
    set_object_id(c, object_id(i));
    objects[size_t(i)].record = c.object;
  }
}

// The loop's context lives as long as the engine's: ending one ends the
// surfaceless display that both share.
std::unique_ptr<gl_context> plain_context;

void frame_plain_gl(benchmark::State& state) {
  if (!plain_context) plain_context = headless_context();
  gl_context* context = plain_context.get();
  if (!context || !context->make_current()) {
    state.SkipWithError("no surfaceless EGL context");
    return;
  }
  context->set_swap_interval(0);
  bench::plain_gl_loop loop;
  if (!loop.create(frame_width, frame_height)) {
    state.SkipWithError("the plain loop's GL objects were refused");
    return;
  }
  const reference_scene& s = scene();
  std::vector<bench::plain_object> objects(object_count);
  for (int32_t i = 0; i < object_count; ++i)
    objects[size_t(i)].mesh = loop.add_mesh(s.meshes[size_t(i)].data(), vertices_per_object, s.indices.data(),
                                            indices_per_object);
  loop.set_texture(s.texture);
  // Camera, light and fog stay the same through a run, so this record is built once; the object
  // records are written anew in each frame.
  const frame_constants frame = plain_frame_record(int32_t(state.range(0)));
  auto one_frame = [&] {
    plain_object_records(objects);
    loop.draw_frame(frame, objects, *context);
  };
  for (int i = 0; i < 10; ++i) one_frame();  // warm up
  for (auto _ : state) one_frame();
  // Lets the last frames finish, outside the timed loop, before their objects are released. The
  // loop's objects go while the context is still current, and the context is let go last.
  glFinish();
  loop.release();
  context->release();
}

// Keeps the wall and processor time per iteration of each run by name.
class times_reporter : public benchmark::ConsoleReporter {
 public:
  struct times {
    double real = 0, cpu = 0;
  };
  // With repetitions the median of each run is kept, else its one result.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      // A run that failed leaves no entry, so of() gives zeros and main leaves out its lines. The
      // test also keeps the divisions below from dividing by 0.
      if (run.error_occurred || run.iterations <= 0) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const std::string name = run.run_name.str();
      // A median is taken whenever it comes. A single result is taken until then, each one
      // replacing the last, and ignored afterwards, so a median is not overwritten by a later
      // repetition.
      if (!median && (run.run_type != Run::RT_Iteration || medians_.count(name))) continue;
      if (median) medians_.insert(name);
      times& t = times_[name];
      t.real = run.real_accumulated_time / double(run.iterations);
      t.cpu = run.cpu_accumulated_time / double(run.iterations);
      // Run name and counter name are joined by a space, which counter() looks for from the end.
      for (const auto& [counter_name, counter] : run.counters) counters_[name + " " + counter_name] = counter.value;
    }
  }
  // The run whose name begins with `prefix` and a slash.
  times of(const std::string& prefix) const {
    // The library adds arguments and settings to the registered name, hence the match by
    // beginning. The slash keeps a prefix ending in 3 from matching one ending in 30. Without a
    // match both times are 0.
    for (const auto& [name, t] : times_)
      if (name.rfind(prefix + "/", 0) == 0) return t;
    return {};
  }
  // Matches the run by the beginning of the key and the counter by its end. The size test comes
  // first because the subtraction after it would wrap around on a shorter key. Gives 0 when
  // nothing matches.
  double counter(const std::string& prefix, const std::string& counter_name) const {
    for (const auto& [name, value] : counters_)
      if (name.rfind(prefix + "/", 0) == 0 && name.size() > counter_name.size() &&
          name.compare(name.size() - counter_name.size() - 1, std::string::npos, " " + counter_name) == 0)
        return value;
    return 0.0;
  }

 private:
  std::map<std::string, times> times_;
  std::map<std::string, double> counters_;
  std::set<std::string> medians_;
};

// Registration and the printing in main both build names here, so they agree, as in
// draw_frame/1000_objects_100k_triangles/ours/cascades:3/split:1. The plain loop has no split
// part.
std::string run_name(const char* side, int32_t cascades, bool split) {
  std::string name = "draw_frame/1000_objects_100k_triangles/";
  name += side;
  name += "/cascades:";
  name += std::to_string(cascades);
  if (std::strcmp(side, "ours") == 0) {
    name += "/split:";
    name += split ? "1" : "0";
  }
  return name;
}

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) {
  using namespace tavrin;
  for (int32_t cascades : {0, 3}) {
    benchmark::RegisterBenchmark(run_name("ours", cascades, false).c_str(), frame_ours)
        ->Args({cascades, 0})->Iterations(15)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
    benchmark::RegisterBenchmark(run_name("plain_gl", cascades, false).c_str(), frame_plain_gl)
        ->Arg(cascades)->Iterations(15)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
    benchmark::RegisterBenchmark(run_name("ours", cascades, true).c_str(), frame_ours)
        ->Args({cascades, 1})->Iterations(10)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  // Before the runs neither the plain loop's objects nor shadow cascades exist, so they do not
  // enter the figures.
  measure_memory();
  times_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  stop_engine();
  plain_context.reset();
  std::printf("\n");
  for (int32_t cascades : {0, 3}) {
    // The ratio uses the runs without sync points, since the flush and the finish add time of
    // their own.
    const auto ours = reporter.of(run_name("ours", cascades, false));
    const auto plain = reporter.of(run_name("plain_gl", cascades, false));
    if (ours.real > 0)
      std::printf("Cascades %d: ours %.1f frames/s (%.2f ms wall, %.2f ms processor), plain GL loop %.1f frames/s "
                  "(%.2f ms wall, %.2f ms processor)\n",
                  cascades, 1 / ours.real, 1000 * ours.real, 1000 * ours.cpu, plain.real > 0 ? 1 / plain.real : 0.0,
                  1000 * plain.real, 1000 * plain.cpu);
    // A ratio of times, so above 1 ours is slower: 26 ms against 20 ms gives 1.30, just at the
    // target.
    if (ours.real > 0 && plain.real > 0)
      std::printf("Ratio frame, cascades %d (ours / plain GL loop; target at most 1.3): wall %.2f, processor %.2f\n",
                  cascades, ours.real / plain.real, plain.cpu > 0 ? ours.cpu / plain.cpu : 0.0);
    const std::string split = run_name("ours", cascades, true);
    if (reporter.of(split).real > 0)
      std::printf("Split, cascades %d (ms per frame, with a flush and a finish after the draws): front-end calls "
                  "%.2f, driver submission %.2f, wait for rasterisation %.2f, id resolve none at one sample, "
                  "resolve and present %.2f\n",
                  cascades, reporter.counter(split, "front_end_ms"), reporter.counter(split, "submission_ms"),
                  reporter.counter(split, "raster_wait_ms"), reporter.counter(split, "resolve_present_ms"));
  }
  if (empty_frame_mib > 0 && scene_frame_mib > 0)
    std::printf("Resident memory of the scene above an empty frame (target at most 64 MiB): %.1f MiB "
                "(%.1f MiB empty, %.1f MiB with the scene)\n",
                scene_frame_mib - empty_frame_mib, empty_frame_mib, scene_frame_mib);
  benchmark::Shutdown();
  return 0;
}
