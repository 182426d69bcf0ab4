// bench_rt_rays: the rays a traced frame casts after its visibility pass,
// over a scene of 1,000 objects of 100 triangles each (100,000 triangles:
// bumpy rocks of ten shapes, each object its own mesh, on a grid of 2 km,
// seen from 1.7 m above the ground at 640 x 360). For every pixel whose
// primary ray meets a surface: one shadow ray towards the sun (first hit
// ends it) and one mirror-reflection ray (nearest hit). Ours (the mesh
// structures under the frame's instance structure) beside Embree 3 (one
// instanced scene, single-ray queries) answering the same rays, on 4
// threads each; rays per second of both, the time ratio (target: at most
// 3), and the peak memory of the structures against the triangle data
// (target: at most 4 times). Then the whole traced frame at 640 x 360 on 4
// threads (instance structure, G-buffer pass, shading with sun shadows and
// reflections off smooth surfaces), as frames per second.
#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "bench/run_time_reporter.h"
#include "graphics/gl/render_camera.h"
#include "graphics/rt/camera_constants.h"
#include "graphics/rt/frame_work.h"
#include "graphics/rt/scene_bvh.h"

namespace {

using namespace tavrin;

// Compares ray throughput of the project's own structures and Embree on one fixed scene, then
// times the complete traced frame. the_scene makes the rocks once and traces a primary ray per
// pixel to collect the shadow and mirror rays; rays_ours and rays_embree both answer those lists
// through on_threads. whole_frame takes only the meshes and fills a frame_work from them. Embree's
// memory callback records a peak while rays_embree runs, so main can print it only after the
// benchmarks.
constexpr uint32_t width = 640, height = 360, objects = 1000, threads = 4;
constexpr uint32_t rings = 5, segments = 10;  // 100 triangles per object

// The position is the first 12 bytes of each vertex and the other 36 stay zero. The transform is
// three rows of four floats with the translation in the last column, a layout that our instances,
// Embree and LINK all take without conversion.
struct object_mesh {
  std::vector<uint8_t> vertices;  // 48-byte vertices, three per triangle
  float transform[12];
};

struct ray {
  float origin[3], direction[3];
};

// Entry i of both ray lists comes from the same pixel, and the lists have equal length; the
// benchmark loops run over the size of one and index both.
struct bench_scene {
  std::vector<object_mesh> meshes;
  std::vector<ray> shadow_rays, reflection_rays;
  size_t triangle_bytes = 0;
};

// A point on a unit sphere pushed in or out by up to 20 %. Ring 0 is the top pole and ring 5 the
// bottom one; segment 10 wraps to 0, so the seam closes on identical values. The bump depends on
// phi at the poles too, where the ten corners therefore lie at different heights on the axis
// instead of in one point.
void corner_of(uint32_t shape, uint32_t ring, uint32_t segment, float out[3]) {
  float theta = 3.14159265f * float(ring) / float(rings);
  float phi = 6.2831853f * float(segment % segments) / float(segments);
  float bump = 1 + 0.2f * std::sin(float(shape) * 1.7f + phi * 3 + theta * 2);
  out[0] = std::sin(theta) * std::cos(phi) * bump;
  out[1] = std::cos(theta) * bump;
  out[2] = std::sin(theta) * std::sin(phi) * bump;
}

object_mesh make_object(uint32_t index, std::mt19937& random) {
  object_mesh m;
  uint32_t shape = index % 10;
  for (uint32_t r = 0; r < rings; ++r)
    for (uint32_t s = 0; s < segments; ++s) {
      float a[3], b[3], c[3], d[3];
      corner_of(shape, r, s, a);
      corner_of(shape, r + 1, s, b);
      corner_of(shape, r, s + 1, c);
      corner_of(shape, r + 1, s + 1, d);
      // Two triangles, a c b and c d b, share the diagonal from b to c. 5 rings of 10 segments
      // give 100 triangles, 300 vertices and 14,400 bytes.
      for (const float* p : {a, c, b, c, d, b}) {
        size_t at = m.vertices.size();
        m.vertices.resize(at + 48, 0);
        std::memcpy(&m.vertices[at], p, 12);
      }
    }
  std::uniform_real_distribution<float> jitter(-8, 8), size(2, 6), turn(0, 6.2831853f);
  // The order of the random draws is part of the scene: adding or moving one changes every later
  // object and with them the rays.
  float scale = size(random), angle = turn(random);
  // 40 columns 50 m apart and 25 rows 80 m apart, all in front of the eye, before up to 8 m of
  // jitter. Index 85 is column 5, row 2: x = 5 * 50 - 1000 = -750, z = 2 * 80 + 10 = 170.
  float x = float(index % 40) * 50 - 1000 + jitter(random), z = float(index / 40) * 80 + 10 + jitter(random);
  float c = std::cos(angle) * scale, s = std::sin(angle) * scale;
  // A turn about the y axis with uniform scale, then the translation. The centre lies 0.6 of the
  // scale above y = 0, so the rock reaches below it: at scale 5 the centre is at 3 and the bottom,
  // without the bump, at -2.
  float t[12] = {c, 0, s, x, 0, scale, 0, scale * 0.6f, -s, 0, c, z};
  std::memcpy(m.transform, t, sizeof t);
  return m;
}

// Works in place. The vector must not be zero, as it is divided by its length.
void normalise(float v[3]) {
  float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  for (int a = 0; a < 3; ++a) v[a] /= l;
}

// The surface normal of a hit in world space (cross of the triangle's world edges).
void hit_normal(const object_mesh& m, uint32_t primitive, float n[3]) {
  // Moves the three corners to world space first, so the normal needs no inverse transform.
  // Primitive 7 reads vertices 21 to 23, starting at byte 21 * 48 = 1008. Its sign follows the
  // winding, not the side the ray came from.
  float w[3][3];
  for (int k = 0; k < 3; ++k) {
    float p[3];
    std::memcpy(p, &m.vertices[(size_t(primitive) * 3 + k) * 48], 12);
    for (int r = 0; r < 3; ++r)
      w[k][r] = m.transform[r * 4] * p[0] + m.transform[r * 4 + 1] * p[1] + m.transform[r * 4 + 2] * p[2] +
                m.transform[r * 4 + 3];
  }
  float e1[3] = {w[1][0] - w[0][0], w[1][1] - w[0][1], w[1][2] - w[0][2]};
  float e2[3] = {w[2][0] - w[0][0], w[2][1] - w[0][1], w[2][2] - w[0][2]};
  n[0] = e1[1] * e2[2] - e1[2] * e2[1];
  n[1] = e1[2] * e2[0] - e1[0] * e2[2];
  n[2] = e1[0] * e2[1] - e1[1] * e2[0];
  normalise(n);
}

// Builds a new structure on each call, even for objects of the same shape, so that memory and
// build work count for 1,000 separate meshes.
std::shared_ptr<const mesh_bvh> mesh_of(const object_mesh& m) {
  uint32_t count = uint32_t(m.vertices.size() / 48);
  return std::make_shared<const mesh_bvh>(
      build_mesh_bvh({m.vertices.data(), count, nullptr, 0, 0, count}, bvh_quality::fast_trace));
}

// Builds all 1,000 mesh structures each time it is called, so callers keep it out of their timed
// loops.
std::vector<scene_instance> instances_of(const bench_scene& s) {
  std::vector<scene_instance> all;
  for (uint32_t i = 0; i < s.meshes.size(); ++i) {
    scene_instance in;
    std::memcpy(in.transform, s.meshes[i].transform, sizeof in.transform);
    // The id is the index into meshes, which lets make_rays find the triangle of a hit.
    in.instance_id = i;
    // Bit 0 is set in both ray masks used here, 1 and 0x71.
    in.mask = 1;
    in.mesh = mesh_of(s.meshes[i]);
    all.push_back(std::move(in));
  }
  return all;
}

// The primary surfaces, found once with our structures; their rays are what is measured.
void make_rays(bench_scene& s) {
  scene_bvh scene;
  scene.build(instances_of(s));
  float eye[3] = {0, 1.7f, 0}, sun[3] = {0.4f, 0.8f, -0.3f};
  normalise(sun);
  // 0.785398 is 45 degrees, the vertical field of view, so the half angle is 22.5 degrees.
  float tan_half = std::tan(0.785398185f / 2), aspect = float(width) / float(height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      // The ray goes through the pixel's centre and looks along +z; row 0 is the top. The extra
      // 0.05 tilts the view slightly upwards.
      float d[3] = {(2 * (float(x) + 0.5f) / float(width) - 1) * tan_half * aspect,
                    (1 - 2 * (float(y) + 0.5f) / float(height)) * tan_half + 0.05f, 1};
      normalise(d);
      ray_hit hit;
      // A pixel that sees no rock adds no rays, so each list holds at most 640 x 360 = 230,400.
      if (!scene.closest_hit(eye, d, 0, ray_t_max, 1, trace_ray_flags, nullptr, hit)) continue;
      float p[3] = {eye[0] + d[0] * hit.t, eye[1] + d[1] * hit.t, eye[2] + d[2] * hit.t};
      float n[3];
      hit_normal(s.meshes[hit.instance], hit.primitive, n);
      float dn = d[0] * n[0] + d[1] * n[1] + d[2] * n[2];
      // Both rays start 0.01 off the surface, as rounding could otherwise make them hit the
      // triangle they leave. The mirror ray steps back towards the eye. The shadow ray steps
      // towards the sun, which on a side facing away from it leads into the rock, so the rock
      // shadows itself.
      ray shadow{{p[0] + sun[0] * 0.01f, p[1] + sun[1] * 0.01f, p[2] + sun[2] * 0.01f}, {sun[0], sun[1], sun[2]}};
      ray mirror{{p[0] - d[0] * 0.01f, p[1] - d[1] * 0.01f, p[2] - d[2] * 0.01f},
                 {d[0] - 2 * dn * n[0], d[1] - 2 * dn * n[1], d[2] - 2 * dn * n[2]}};
      s.shadow_rays.push_back(shadow);
      s.reflection_rays.push_back(mirror);
    }
}

// Built on the first call and not changed afterwards, which Embree needs because it reads the
// vertex memory in place. make_rays comes last, since it traces the finished meshes.
bench_scene& the_scene() {
  static bench_scene s = [] {
    bench_scene made;
    std::mt19937 random(11);
    for (uint32_t i = 0; i < objects; ++i) made.meshes.push_back(make_object(i, random));
    for (const object_mesh& m : made.meshes) made.triangle_bytes += m.vertices.size();
    make_rays(made);
    return made;
  }();
  return s;
}

// Splits 0 to count into chunks of 1024 that four threads take from a shared counter, so a thread
// with cheap rays simply takes more. A count of 2500 gives 0-1024, 1024-2048 and 2048-2500; a
// thread that draws a start past the end returns. work runs on several threads at once and must
// allow for that. All threads are joined before the return, so it may capture the caller's locals
// by reference. Starting the threads is part of both timings.
template <class Work>
void on_threads(size_t count, Work work) {
  std::vector<std::thread> pool;
  std::atomic<size_t> next{0};
  constexpr size_t chunk = 1024;
  for (uint32_t t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (;;) {
        size_t begin = next.fetch_add(chunk);
        if (begin >= count) return;
        size_t end = begin + chunk < count ? begin + chunk : count;
        work(begin, end);
      }
    });
  for (std::thread& t : pool) t.join();
}

// A sink for the hit counts: adding to a global atomic keeps the compiler from dropping the traces
// as unused.
std::atomic<uint64_t> blackboard{0};

// ---- ours ----

void rays_ours(benchmark::State& state) {
  bench_scene& s = the_scene();
  scene_bvh scene;
  // The structures are built before the loop, so only the queries are timed.
  scene.build(instances_of(s));
  for (auto _ : state) {
    std::atomic<uint64_t> hits{0};
    on_threads(s.shadow_rays.size(), [&](size_t begin, size_t end) {
      // Counted locally and added once per chunk, so the threads do not contend for the atomic at
      // each ray.
      uint64_t local = 0;
      for (size_t i = begin; i < end; ++i) {
        ray_hit h;
        local += scene.any_hit(s.shadow_rays[i].origin, s.shadow_rays[i].direction, 0, ray_t_max, 0x71,
                               ray_flag_force_opaque | ray_flag_accept_first_hit_and_end_search, nullptr, h);
        local += scene.closest_hit(s.reflection_rays[i].origin, s.reflection_rays[i].direction, 0, ray_t_max, 0x71,
                                   ray_flag_force_opaque, nullptr, h);
      }
      hits += local;
    });
    blackboard += hits;
  }
  // The rate multiplies the rays of one iteration by the iterations and divides by the time, which
  // is wall time under UseRealTime.
  state.counters["rays/s"] =
      benchmark::Counter(double(s.shadow_rays.size() * 2), benchmark::Counter::kIsIterationInvariantRate);
}

size_t our_structure_bytes() {
  bench_scene& s = the_scene();
  std::vector<scene_instance> all = instances_of(s);
  size_t bytes = 0;
  // Summed before the build, because the list is moved into the scene there.
  for (const scene_instance& in : all) bytes += in.mesh->bytes();
  scene_bvh scene;
  scene.build(std::move(all));
  return bytes + scene.bytes();
}

// ---- Embree ----

std::atomic<int64_t> embree_bytes{0}, embree_peak{0};

// Embree reports allocations as positive and releases as negative bytes, possibly from several
// threads. The exchange loop raises the peak only: when it fails, peak is reloaded, and the loop
// ends once another thread has stored a value at least as high. With 100 bytes in use and a peak
// of 120, +50 makes both 150. Returning false would cancel the allocation.
bool watch_memory(void*, ssize_t bytes, bool) {
  int64_t now = embree_bytes += bytes;
  int64_t peak = embree_peak.load();
  while (now > peak && !embree_peak.compare_exchange_weak(peak, now)) {
  }
  return true;
}

// Owns its handles and releases the device after the scenes. The null checks let a partly filled
// object be destroyed.
struct embree_scene {
  RTCDevice device = nullptr;
  RTCScene top = nullptr;
  std::vector<RTCScene> meshes;
  ~embree_scene() {
    for (RTCScene m : meshes) rtcReleaseScene(m);
    if (top) rtcReleaseScene(top);
    if (device) rtcReleaseDevice(device);
  }
};

void make_embree(embree_scene& e) {
  bench_scene& s = the_scene();
  // The number in the string has to follow the threads constant by hand. It sets the threads of
  // Embree's builds; the queries run on those of on_threads.
  e.device = rtcNewDevice("threads=4");
  // Set before the first scene is made, so that the scenes' memory is counted from the start.
  rtcSetDeviceMemoryMonitorFunction(e.device, watch_memory, nullptr);
  e.top = rtcNewScene(e.device);
  for (uint32_t i = 0; i < s.meshes.size(); ++i) {
    const object_mesh& m = s.meshes[i];
    uint32_t count = uint32_t(m.vertices.size() / 48);
    RTCScene mesh = rtcNewScene(e.device);
    RTCGeometry g = rtcNewGeometry(e.device, RTC_GEOMETRY_TYPE_TRIANGLE);
    // Shared, not copied, so these vertices are not in Embree's memory figure and must outlive the
    // scene. Embree may read 16 bytes at a position, which the 48-byte vertices leave room for
    // even at the last one.
    rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, m.vertices.data(), 0, 48, count);
    auto* index = static_cast<uint32_t*>(
        rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 12, count / 3));
    for (uint32_t k = 0; k < count; ++k) index[k] = k;
    rtcCommitGeometry(g);
    rtcAttachGeometry(mesh, g);
    rtcReleaseGeometry(g);
    rtcSetSceneBuildQuality(mesh, RTC_BUILD_QUALITY_HIGH);
    // The mesh scene must be committed before the top scene that instances it.
    rtcCommitScene(mesh);
    RTCGeometry instance = rtcNewGeometry(e.device, RTC_GEOMETRY_TYPE_INSTANCE);
    rtcSetGeometryInstancedScene(instance, mesh);
    rtcSetGeometryTransform(instance, 0, RTC_FORMAT_FLOAT3X4_ROW_MAJOR, m.transform);
    rtcCommitGeometry(instance);
    rtcAttachGeometryByID(e.top, instance, i);
    rtcReleaseGeometry(instance);
    // Keeps the reference from rtcNewScene for the destructor to release.
    e.meshes.push_back(mesh);
  }
  rtcCommitScene(e.top);
}

RTCRay embree_ray(const ray& r) {
  RTCRay out{};
  out.org_x = r.origin[0];
  out.org_y = r.origin[1];
  out.org_z = r.origin[2];
  out.dir_x = r.direction[0];
  out.dir_y = r.direction[1];
  out.dir_z = r.direction[2];
  out.tnear = 0;
  // The same range as our queries, so both sides search equally far.
  out.tfar = ray_t_max;
  out.mask = 0xFFFFFFFF;
  return out;
}

void rays_embree(benchmark::State& state) {
  bench_scene& s = the_scene();
  embree_scene e;
  make_embree(e);
  for (auto _ : state) {
    std::atomic<uint64_t> hits{0};
    on_threads(s.shadow_rays.size(), [&](size_t begin, size_t end) {
      RTCIntersectContext context;
      uint64_t local = 0;
      for (size_t i = begin; i < end; ++i) {
        rtcInitIntersectContext(&context);
        RTCRay shadow = embree_ray(s.shadow_rays[i]);
        rtcOccluded1(e.top, &context, &shadow);
        // rtcOccluded1 reports a hit by setting tfar to minus infinity.
        local += shadow.tfar < 0;
        RTCRayHit mirror{};
        mirror.ray = embree_ray(s.reflection_rays[i]);
        // Zero would count as a hit on geometry 0 for each ray that misses.
        mirror.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(e.top, &context, &mirror);
        local += mirror.hit.geomID != RTC_INVALID_GEOMETRY_ID;
      }
      hits += local;
    });
    blackboard += hits;
  }
  state.counters["rays/s"] =
      benchmark::Counter(double(s.shadow_rays.size() * 2), benchmark::Counter::kIsIterationInvariantRate);
}

// ---- the whole frame ----

constexpr uint32_t first_vertex_descriptor = 22;
const uint8_t white_texel[4] = {255, 255, 255, 255};

// Fills a frame_work with one frame over the same rocks. Link, draw and instance i all describe
// object i, so the three lists must be filled in the same order.
void capture_scene(frame_work& w) {
  bench_scene& s = the_scene();
  w.has_instances = true;
  w.width = width;
  w.height = height;
  render_camera camera;
  reset_render_camera(camera);
  set_camera_view(camera, vec3{0, 1.7f, 0}, quat{0, 0, 0, 1}, vec3{0, 0, 0});
  build_camera_projection(camera, int32_t(width), int32_t(height));
  fill_camera_constants(w.constants, camera.view, camera.projection, float(width), float(height));
  w.constants.eyePosition[1] = 1.7f;
  w.constants.shadows_on = 1;
  float equator[3] = {0.7f, 0.8f, 0.9f}, poles[3] = {0.2f, 0.4f, 0.8f};
  std::memcpy(w.constants.color_equator, equator, sizeof equator);
  std::memcpy(w.constants.color_poles, poles, sizeof poles);
  ENVIRONMENT e{};
  float sun[3] = {0.4f, 0.8f, -0.3f};
  normalise(sun);
  std::memcpy(e.SunLightDirection, sun, sizeof sun);
  e.SunLightColor[0] = e.SunLightColor[1] = e.SunLightColor[2] = 1;
  e.AmbiantLightColor[0] = e.AmbiantLightColor[1] = e.AmbiantLightColor[2] = 0.3f;
  w.environments = {e};
  MATERIAL rough{}, smooth{};
  for (MATERIAL* m : {&rough, &smooth}) {
    m->MaterialColor[0] = m->MaterialColor[1] = m->MaterialColor[2] = m->MaterialColor[3] = 1;
    m->flags = 0x101;
  }
  rough.smooth = 0.2f;
  smooth.smooth = 0.8f;
  // Index 0 is the rough material, index 1 the smooth one; material_id below refers to this order.
  w.materials = {rough, smooth};
  w.links.clear();
  w.draws.clear();
  w.resources.sources.clear();
  resource_source texture;
  texture.kind = resource_kind::texture;
  texture.bytes = white_texel;
  texture.width = texture.height = texture.levels = 1;
  texture.level[0] = mip_level{1, 1, 0};
  // Makes slots 0 to 21 empty and drops what was there, so the texture can only be placed
  // afterwards. Slot 1 is the one tid0 names, and the vertices of object i go to slot 22 + i:
  // object 5 uses 27.
  w.resources.sources.assign(first_vertex_descriptor, resource_source{});
  w.resources.sources[1] = texture;
  std::vector<scene_instance> instances = instances_of(s);
  for (uint32_t i = 0; i < s.meshes.size(); ++i) {
    const object_mesh& m = s.meshes[i];
    uint32_t count = uint32_t(m.vertices.size() / 48);
    add_vertex_source(w.resources, first_vertex_descriptor + i, m.vertices.data(), count);
    LINK l{};
    l.vid = first_vertex_descriptor + i;
    l.object_id = i;
    std::memcpy(l.object_to_world_3x4, m.transform, sizeof l.object_to_world_3x4);
    l.tid0 = 1;
    // Every tenth object is smooth, 100 of 1,000. They are the ones with shape 0, as the shape is
    // also index % 10.
    l.material_id = i % 10 == 0 ? 1 : 0;
    w.links.push_back(l);
    draw_record d;
    d.vertices = m.vertices.data();
    d.vertex_bytes = uint32_t(m.vertices.size());
    d.count = count;
    d.pipeline_key = 0x304;
    w.draws.push_back(d);
  }
  w.instances = std::move(instances);
}

void whole_frame(benchmark::State& state) {
  frame_work w;
  frame_passes passes;
  // Three workers, because the calling thread is the fourth.
  passes.workers.start(threads - 1);
  capture_scene(w);
  std::vector<scene_instance> kept = w.instances;
  for (auto _ : state) {
    // Each frame starts from the full list, whatever the previous trace did to it. The copy shares
    // the mesh structures by pointer, so they are not rebuilt.
    w.instances = kept;
    trace_frame_work(w, passes);
    benchmark::DoNotOptimize(w.picture.data());
  }
  state.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

// Wall time, because the rays run on other threads and the main thread's CPU time would miss them.
// UseRealTime also appends "/real_time" to the name, which main needs for its lookup.
BENCHMARK(rays_ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(rays_embree)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(whole_frame)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The first use of the_scene builds it here, before any benchmark is timed.
  std::printf("rays per iteration: %zu shadow + %zu reflection over %u objects, %u triangles\n",
              the_scene().shadow_rays.size(), the_scene().reflection_rays.size(), objects,
              objects * rings * segments * 2);
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double ours = reporter.seconds("rays_ours/real_time"),
         theirs = reporter.seconds("rays_embree/real_time");
  // Both benchmarks answer the same number of rays per iteration, so the times can be divided
  // directly.
  if (ours > 0 && theirs > 0) std::printf("time ratio ours / Embree: %.2f (target at most 3)\n", ours / theirs);
  // Builds the structures once more just to measure them, after the timing. The Embree peak
  // printed beside it stays 0 if a filter left rays_embree out.
  size_t bytes = our_structure_bytes();
  std::printf("structures: ours %.2f MB, Embree peak %.2f MB; triangle data %.2f MB; ours / triangle data %.2f "
              "(target at most 4)\n",
              double(bytes) / 1e6, double(embree_peak.load()) / 1e6, double(the_scene().triangle_bytes) / 1e6,
              double(bytes) / double(the_scene().triangle_bytes));
  benchmark::Shutdown();
  return 0;
}
