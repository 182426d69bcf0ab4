// bench/bench_client3d_frame.cpp: the full client's frame in the demo area,
// beside the plain GL loop (bench/plain_gl_loop.h) drawing as many
// triangles in as many draws with the renderer's own programs. Not a test.
//
// Ours: the server of this build in a temporary folder, its domain planted
// while it is stopped, the demo area built by tests/support/demo_area_builder
// (built here too), then the client of this build on the null host (EGL
// surfaceless, llvmpipe, LP_NUM_THREADS=4, a 640 x 360 client area, the
// raster renderer, no shadows as a new user has) started with a tavrin://
// link and "[test] frame_report=yes", which traces each counted second of
// `frame_rate_ring` with the draws and vertices of that second's last
// frame. Once the client is in the world and ten seconds in a row drew the
// same draws and vertices (settled), ten more seconds are taken: the frame
// time is 10 s over their frames, and the client's processor time over the
// same span, read from /proc per thread, is split per frame by thread name
// (llvmpipe's rasteriser threads, the client's own) with the busiest own
// thread (the render thread). Every process is then ended by its PID.
//
// The plain loop: after that, in this process, on its own surfaceless
// context at 640 x 360 with the same llvmpipe threads: as many draws as the
// client's main pass drew (opaque and translucent, all drawn opaque here),
// its triangles (its vertices / 3): draw 0 the client's sky dome (its
// triangles and greys, scaled to just inside the loop's far plane, white,
// ambient only, untextured, blended over the clear colour first as the
// client draws it), the rest shared evenly between the others in pairs:
// draw 1 a ground plate seen from 1.7 m above (it takes what is left), the
// others lumpy balls 6 to 40 m ahead, each with its own vertex buffer and
// 16-bit indices, one checker texture, sun, ambient and fog, no point
// light, no shadow cascades. Each draw takes the renderer's variant of the
// main program for its records.
// Timed per frame in wall time and in processor time of this process.
//
// Printed: both frame times, the client's split, the ratio (target at most
// 1.5x the plain loop's frame time) and the load average (as `uptime`). Settings (environment):
// TAVRIN_BENCH_KEEP=1 keeps the temporary folder.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/plain_gl_loop.h"
#include "database/page_cipher.h"
#include "graphics/gl/render_camera.h"
#include "graphics/gl/shader_constants.h"
#include "graphics/passes/builtin_geometry.h"
#include "platform/gl/egl_context.h"
#include "platform/gl/gl_api.h"
#include "tests/e2e/chat_e2e_support.h"
#include "tests/e2e/client3d_process.h"
#include "tests/e2e/client3d_settings.h"
#include "tests/e2e/demo_area_process.h"
#include "tests/support/client_inventory.h"
#include "tests/support/domain_rows.h"
#include "tests/support/server_folder.h"
#include "tests/support/server_process.h"

namespace tavrin {
namespace {

constexpr int32_t frame_width = test::client3d_view_width, frame_height = test::client3d_view_height;
constexpr int measured_seconds = 10, settled_seconds = 10;
constexpr std::chrono::minutes ceiling{5};

// ---- What the client's trace says ----

// "info: frames <n> draws <d> translucent <t> vertices <v>"
struct counted_second {
  uint32_t frames = 0, draws = 0, translucent = 0, vertices = 0;
  bool same_scene(const counted_second& o) const {
    return draws == o.draws && translucent == o.translucent && vertices == o.vertices;
  }
};

std::vector<counted_second> counted_seconds(const std::string& trace) {
  std::vector<counted_second> seconds;
  const std::string mark = "info: frames ";
  for (size_t at = trace.find(mark); at != std::string::npos; at = trace.find(mark, at + 1)) {
    const size_t end = trace.find('\n', at);
    if (end == std::string::npos) break;  // a line still being written
    counted_second s;
    if (std::sscanf(trace.c_str() + at, "info: frames %u draws %u translucent %u vertices %u", &s.frames,
                    &s.draws, &s.translucent, &s.vertices) == 4)
      seconds.push_back(s);
  }
  return seconds;
}

// Ten seconds in a row with frames, the same draws and vertices.
bool settled(const std::vector<counted_second>& seconds) {
  if (seconds.size() < size_t(settled_seconds)) return false;
  const counted_second& last = seconds.back();
  for (size_t i = seconds.size() - settled_seconds; i < seconds.size(); ++i)
    if (seconds[i].frames == 0 || !seconds[i].same_scene(last)) return false;
  return last.draws > 0;
}

// ---- The client's processor time per thread, from /proc ----

// Processor seconds of each thread by its id, with its name.
struct thread_time {
  std::string name;
  double seconds = 0;
};
using thread_times = std::map<int, thread_time>;

thread_times read_thread_times(pid_t pid) {
  thread_times times;
  const double ticks = double(::sysconf(_SC_CLK_TCK));
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream file(task.path() / "stat");
    std::string line;
    if (!std::getline(file, line)) continue;
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) user = std::stoull(field);
      if (i == 15) system = std::stoull(field);
    }
    times[std::stoi(task.path().filename().string())] = {line.substr(open + 1, close - open - 1),
                                                         double(user + system) / ticks};
  }
  return times;
}

// A thread's group: its name without the trailing digits and dashes
// (llvmpipe-0 .. llvmpipe-3 are one group).
std::string thread_group(std::string name) {
  while (!name.empty() && (std::isdigit(uint8_t(name.back())) || name.back() == '-' || name.back() == ':'))
    name.pop_back();
  return name.empty() ? "(unnamed)" : name;
}

// Processor seconds of each thread between the two readings; a thread
// born between them counts whole.
double time_between(const thread_times& before, int id, const thread_time& after) {
  const auto was = before.find(id);
  return after.seconds - (was == before.end() ? 0.0 : was->second.seconds);
}

// The same by thread group.
std::map<std::string, double> group_times(const thread_times& before, const thread_times& after) {
  std::map<std::string, double> groups;
  for (const auto& [id, t] : after) groups[thread_group(t.name)] += time_between(before, id, t);
  return groups;
}

// The busiest thread outside llvmpipe's.
double busiest_own_thread(const thread_times& before, const thread_times& after) {
  double most = 0;
  for (const auto& [id, t] : after)
    if (t.name.rfind("llvmpipe", 0) != 0) most = std::max(most, time_between(before, id, t));
  return most;
}

// ---- Ours: the server, the builder and the client as the tests start them ----

struct client_measure {
  bool done = false;
  std::string error;
  counted_second scene;        // what each frame drew
  double frame_ms = 0;         // 10 s over the frames of the 10 counted seconds
  double processor_ms = 0;     // the client's processor time per frame
  std::map<std::string, double> split_ms;  // the same by thread group
  double busiest_thread_ms = 0;            // the client's own busiest thread (its render thread)
};
client_measure ours;

std::string uptime() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return "load average " + one + ", " + five + ", " + fifteen;
}

class demo_world {
 public:
  demo_world() {
    install_default_db_page_cipher();
    base_ = std::filesystem::temp_directory_path() / ("tavrin_bench_client3d_" + std::to_string(::getpid()));
    std::filesystem::remove_all(base_);
    std::filesystem::create_directories(base_ / "server");
    std::filesystem::create_directories(base_ / "client");
  }
  ~demo_world() {
    client_.reset();
    builder_.reset();
    server_.reset();
    const char* keep = std::getenv("TAVRIN_BENCH_KEEP");
    if (keep == nullptr || std::string(keep) != "1") std::filesystem::remove_all(base_);
  }

  // The server with the demo area built, the builder still connected as
  // in the tests' pictures; an error text, empty on success.
  std::string start_world() {
    port_ = test::free_server_port();
    if (port_ == 0) return "no free port";
    prepare_server_folder(base_ / "server", port_);
    server_ = std::make_unique<server_process>(base_ / "server");
    if (!start_server()) return "the server did not start";
    server_->stop();
    builder_ = std::make_unique<test::demo_area_process>(base_ / "builder");
    planted_domain domain;
    domain.areas = {make_area(0, 0)};
    domain.members = {member_of(builder_->signature().data(), 1)};
    domain.arrival = planted_place{32768u << 8, 32768u << 8, 32u << 8, 0};  // the area's middle, facing north
    if (!plant_domain_rows(base_ / "server" / server_database_file, domain)) return "the domain was not planted";
    if (!start_server()) return "the server did not start again";
    builder_->start(port_, true);
    if (!builder_->wait_built(std::chrono::duration_cast<std::chrono::seconds>(ceiling)))
      return "the area was not built\n" + builder_->report();
    return "";
  }

  // The client started with its frame report; an error text, empty on success.
  std::string start_client() {
    test::seed_client_inventory(base_ / "client" / "INVENTORY.DB", "Cleo");
    test::seed_client_settings(base_ / "client" / "INVENTORY.DB");
    if (::testing::Test::HasFatalFailure()) return "the client's inventory was not made";
    client_ = std::make_unique<test::client3d_process>(base_ / "client", "[test]\nframe_report=yes\n");
    client_->start("", "tavrin://127.0.0.1:" + std::to_string(port_) + "/");
    if (!client_->trace_shows("info: client_state 15 -> 16\n")) return "the client did not enter\n" + report();
    return "";
  }

  // Waits (at most the ceiling) until the view settled, then measures.
  std::string measure(client_measure& m) {
    const auto end = std::chrono::steady_clock::now() + ceiling;
    size_t first = 0;
    while (true) {
      const std::vector<counted_second> seconds = counted_seconds(client_->trace());
      if (settled(seconds)) {
        first = seconds.size();
        break;
      }
      if (!client_->running()) return "the client ended\n" + report();
      if (std::chrono::steady_clock::now() > end) return "the view did not settle\n" + report();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const thread_times before = read_thread_times(client_->pid());
    const auto start = std::chrono::steady_clock::now();
    std::vector<counted_second> seconds;
    while ((seconds = counted_seconds(client_->trace())).size() < first + measured_seconds) {
      if (!client_->running()) return "the client ended\n" + report();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const thread_times after = read_thread_times(client_->pid());
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    uint32_t frames = 0;
    for (size_t i = first; i < first + measured_seconds; ++i) frames += seconds[i].frames;
    if (frames == 0) return "no frames";
    m.scene = seconds[first + measured_seconds - 1];
    m.frame_ms = 1000.0 * measured_seconds / frames;
    // The processor time of the polled span, per frame of that span.
    const double frames_in_wall = frames * wall / measured_seconds;
    for (const auto& [group, secs] : group_times(before, after)) {
      m.split_ms[group] = 1000.0 * secs / frames_in_wall;
      m.processor_ms += 1000.0 * secs / frames_in_wall;
    }
    m.busiest_thread_ms = 1000.0 * busiest_own_thread(before, after) / frames_in_wall;
    m.done = true;
    return "";
  }

 private:
  bool start_server() { return server_->start() && server_->trace_shows("info: starting channel threads .."); }
  std::string report() const { return client_ ? client_->report("client") : ""; }

  std::filesystem::path base_;
  uint16_t port_ = 0;
  std::unique_ptr<server_process> server_;
  std::unique_ptr<test::demo_area_process> builder_;
  std::unique_ptr<test::client3d_process> client_;
};

void client3d_ours(benchmark::State& state) {
  std::string error;
  {
    demo_world world;
    error = world.start_world();
    if (error.empty()) error = world.start_client();
    if (error.empty()) error = world.measure(ours);
  }  // every process ended by its PID
  if (!error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    state.SkipWithError("the client was not measured");
    return;
  }
  for (auto _ : state) state.SetIterationTime(ours.frame_ms / 1000.0);
  state.counters["draws"] = ours.scene.draws;
  state.counters["triangles"] = ours.scene.vertices / 3;
  state.counters["processor_ms"] = ours.processor_ms;
}

// ---- The plain GL loop: the same draws and triangles ----

struct static_vertex {
  float position[3], normal[3], tangent[3];
  uint8_t colour[4];
  float uv[2];
};
static_assert(sizeof(static_vertex) == 48);

struct plain_mesh {
  std::vector<static_vertex> vertices;
  std::vector<uint16_t> indices;
};

static_vertex vertex_at(float x, float y, float z, float nx, float ny, float nz, float u, float v) {
  static_vertex out = {};
  out.position[0] = x;
  out.position[1] = y;
  out.position[2] = z;
  out.normal[0] = nx;
  out.normal[1] = ny;
  out.normal[2] = nz;
  out.tangent[0] = 1;
  std::fill(std::begin(out.colour), std::end(out.colour), uint8_t(255));
  out.uv[0] = u;
  out.uv[1] = v;
  return out;
}

// A grid of `cells` cells, two triangles each, in rows of at most 16 (the
// last row may be shorter): a ground plate (flat) or a lumpy ball (bent
// onto a sphere between latitudes -72 and 72 degrees).
plain_mesh grid_mesh(int32_t cells, bool ball, int32_t seed) {
  constexpr float pi = 3.14159265f;
  const int32_t across = std::min(cells, 16), along = (cells + across - 1) / across;
  plain_mesh mesh;
  for (int32_t r = 0; r <= along; ++r)
    for (int32_t s = 0; s <= across; ++s) {
      const float u = float(s) / float(across), v = float(r) / float(along);
      if (!ball) {
        mesh.vertices.push_back(vertex_at((u - 0.5f) * 80, 0, v * 80 - 10, 0, 1, 0, u * 16, v * 16));
        continue;
      }
      const float latitude = (v - 0.5f) * 0.8f * pi, longitude = u * 2 * pi;
      const float radius = 0.45f + 0.08f * std::sin(float(seed) * 1.7f + float(r) * 2.1f + float(s) * 0.9f);
      const float nx = std::cos(latitude) * std::cos(longitude), ny = std::sin(latitude),
                  nz = std::cos(latitude) * std::sin(longitude);
      mesh.vertices.push_back(vertex_at(nx * radius, ny * radius + 0.5f, nz * radius, nx, ny, nz, u * 2, v));
    }
  mesh.indices = bench::grid_indices(cells, across);
  return mesh;
}


frame_constants plain_frame_record() {
  const float pitch = 0.08f;  // a little down, as the camera behind the avatar
  bench::plain_view view = {{0, 1.7f, 0}, {std::sin(pitch / 2), 0, 0, std::cos(pitch / 2)}, frame_width, frame_height,
                            {1.0f, 0.96f, 0.9f}, {-0.45f, -0.75f, 0.48f}, {0.25f, 0.27f, 0.32f}, {0.6f, 0.68f, 0.8f},
                            60, 250};
  return bench::plain_frame_record(view);
}

// Object i's world: draw 0 the ground at the origin, the others on rows
// 6 to 40 m ahead.
mat4 plain_world(int32_t i, int32_t count) {
  mat4 world = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
  if (i == 0) return world;
  const int32_t per_row = 12, rows = std::max(1, (count - 1 + per_row - 1) / per_row), at = i - 1;
  world.m[12] = (float(at % per_row) - (per_row - 1) / 2.0f) * 1.6f;
  world.m[14] = 6 + float(at / per_row) * 34.0f / float(rows);
  return world;
}

// The client's sky dome (builtin_geometry.h): its triangles and vertex
// greys, scaled from a million metres to just inside the loop's far plane
// (the loop's camera has the renderer's start depth range), around the eye.
constexpr float dome_radius = 0.9f * start_far_distance;

plain_mesh sky_dome_mesh() {
  const static_mesh_data dome = build_sky_dome_data();
  plain_mesh mesh;
  for (const vertex_static& v : dome.vertices) {
    static_vertex out = {};
    std::memcpy(&out, &v, sizeof out);
    for (float& p : out.position) p *= dome_radius / 1000000.0f;
    mesh.vertices.push_back(out);
  }
  for (uint32_t index : dome.indices) mesh.indices.push_back(uint16_t(index));
  return mesh;
}

// Draw 0 the sky dome (first, as the client's: behind everything and
// blended over the clear colour), 1 the ground, the others balls.
void plain_object_records(std::vector<bench::plain_object>& objects) {
  material_record material = {};
  for (float& channel : material.colour) channel = 1;
  material.smoothness = 0.4f;
  material.ambient_on = material.sun_on = 1;
  material_record sky = {};  // white, ambient only, as the client's dome by day
  for (float& channel : sky.colour) channel = 1;
  sky.ambient_on = 1;
  shader_constants c;
  for (size_t i = 0; i < objects.size(); ++i) {
    reset_object_constants(c);
    const bool dome = i == 0;
    mat4 world = plain_world(int32_t(i) - 1, int32_t(objects.size()) - 1);
    if (dome) world = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1.7f, 0, 1}};
    set_world_matrix(c, world.m);
    set_material(c, dome ? sky : material);
    set_object_id(c, uint32_t(i + 1));
    objects[i].record = c.object;
    objects[i].textured = !dome;
  }
}

struct plain_measure {
  double frame_ms = 0, processor_ms = 0;
  int32_t draws = 0, triangles = 0;
};
plain_measure plain;

void client3d_plain_gl(benchmark::State& state) {
  if (!ours.done) {
    state.SkipWithError("the client was not measured: nothing to draw the same of");
    return;
  }
  ::setenv("GALLIUM_DRIVER", "llvmpipe", 1);
  ::setenv("LP_NUM_THREADS", "4", 1);
  std::unique_ptr<gl_context> context = make_surfaceless_context(frame_width, frame_height);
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
  // The sky dome's triangles, then the rest shared evenly in pairs; the
  // ground takes what is left.
  const plain_mesh dome = sky_dome_mesh();
  const int32_t dome_triangles = int32_t(dome.indices.size() / 3);
  const int32_t draws = int32_t(std::max<uint32_t>(2, ours.scene.draws + ours.scene.translucent));
  const int32_t cells = std::max<int32_t>(1, (int32_t(ours.scene.vertices / 3) - dome_triangles) / 2);
  const int32_t ball_cells = std::max<int32_t>(1, cells / (draws - 1));
  std::vector<bench::plain_object> objects(size_t(draws), bench::plain_object{});
  plain.draws = draws;
  plain.triangles = 0;
  for (int32_t i = 0; i < draws; ++i) {
    const int32_t own = i == 1 ? std::max<int32_t>(1, cells - ball_cells * (draws - 2)) : ball_cells;
    const plain_mesh mesh = i == 0 ? dome : grid_mesh(own, i != 1, i);
    objects[size_t(i)].mesh = loop.add_mesh(mesh.vertices.data(), int32_t(mesh.vertices.size()),
                                            mesh.indices.data(), int32_t(mesh.indices.size()));
    plain.triangles += int32_t(mesh.indices.size() / 3);
  }
  const uint8_t dark[3] = {60, 120, 50}, light[3] = {140, 190, 110};
  loop.set_texture(bench::checker_picture(dark, light));
  const frame_constants frame = plain_frame_record();
  auto one_frame = [&] {
    plain_object_records(objects);
    loop.draw_frame(frame, objects, *context);
  };
  for (int i = 0; i < 10; ++i) one_frame();  // warm up
  for (auto _ : state) one_frame();
  glFinish();
  state.counters["draws"] = plain.draws;
  state.counters["triangles"] = plain.triangles;
  loop.release();
  context->release();
}

// Keeps the wall and processor time per iteration of the plain loop.
class times_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred || run.iterations <= 0 || run.run_type != Run::RT_Iteration) continue;
      if (run.run_name.str().find("plain_gl") == std::string::npos) continue;
      plain.frame_ms = 1000 * run.real_accumulated_time / double(run.iterations);
      plain.processor_ms = 1000 * run.cpu_accumulated_time / double(run.iterations);
    }
  }
};

void print_figures() {
  std::printf("\n%s\n", uptime().c_str());
  if (!ours.done) return;
  std::printf("Client (settled demo area, 640 x 360, raster, llvmpipe on 4 threads): %u draws, %u triangles a "
              "frame, and %u translucent draws; %.2f ms a frame (%.1f frames/s over %d s), %.2f ms processor a "
              "frame\n",
              ours.scene.draws, ours.scene.vertices / 3, ours.scene.translucent, ours.frame_ms,
              1000.0 / ours.frame_ms, measured_seconds, ours.processor_ms);
  std::printf("Client's processor time a frame by thread:");
  for (const auto& [group, ms] : ours.split_ms)
    if (ms >= 0.05) std::printf(" %s %.2f ms;", group.c_str(), ms);
  std::printf(" the busiest of its own threads (the render thread) %.2f ms\n", ours.busiest_thread_ms);
  if (plain.frame_ms <= 0) return;
  std::printf("Plain GL loop (%d draws, %d triangles, same programs, 640 x 360): %.2f ms a frame (%.1f frames/s), "
              "%.2f ms processor a frame\n",
              plain.draws, plain.triangles, plain.frame_ms, 1000.0 / plain.frame_ms, plain.processor_ms);
  std::printf("Ratio frame (client / plain GL loop; target at most 1.5): wall %.2f, processor %.2f\n",
              ours.frame_ms / plain.frame_ms, plain.processor_ms > 0 ? ours.processor_ms / plain.processor_ms : 0.0);
}

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) {
  using namespace tavrin;
  std::printf("%s\n", uptime().c_str());
  benchmark::RegisterBenchmark("client3d_frame/demo_area/ours", client3d_ours)
      ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("client3d_frame/demo_area/plain_gl", client3d_plain_gl)
      ->MinTime(double(measured_seconds))->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
  benchmark::Initialize(&argc, argv);
  times_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_figures();
  benchmark::Shutdown();
  return 0;
}
