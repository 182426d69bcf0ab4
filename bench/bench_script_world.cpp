// The world built-ins whose work grows with the world, on one world:
//   cast_ray:  rays through an area of 1000 objects of 32 parts (the area
//              mesh index and the collision trees) beside the same rays
//              swept against every triangle of every part; target at most
//              1/20 of its time and under 1 ms a ray;
//   clone:     clone_object of an object with 100 items (time printed);
//   store:     store and fetch of 100,000 strings beside the plain
//              STORE_FETCH row inserts and reads; target at most 2.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/run_time_reporter.h"
#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "geometry/math3d.h"
#include "geometry/swept_sphere.h"
#include "platform/system_info.h"
#include "script/machine/builtin_contract.h"
#include "script/machine/call_preparation.h"
#include "script/machine/ray_casting.h"
#include "script/machine/server_builtins.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/core/tables/layout_area_quotas.h"
#include "server/core/tables/layout_members2.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/core/tables/layout_store_fetch.h"
#include "server/world/area_mesh_index.h"
#include "server/world/containers.h"
#include "server/world/object_pages.h"
#include "tests/server/core/fake_server_io.h"
#include "tests/support/mesh_blob_fixture.h"

namespace {

using namespace tavrin;
using namespace tavrin::script;

// Builds a throwaway database with one crowded area, then times the script built-ins against it
// and prints how they compare with plain baselines. plant_world must run first: it opens the
// database, inserts the rows and fills the rays that both ray benchmarks share. The benchmarks
// then run inside one server transaction opened by main, so later ones see the rows that earlier
// ones added. run_time_reporter collects the times, and print_ratios reads them back by benchmark
// name. The database closes only after that transaction has ended.
constexpr uint8_t home = 10;
constexpr uint32_t object_count = 1000;
constexpr uint32_t parts_per_object = 32;
constexpr uint32_t ray_count = 200;
constexpr uint32_t clone_source = 5000;
constexpr uint32_t clone_items = 100;
constexpr uint32_t strings = 100000;

// The process id keeps two runs at the same time out of each other's database.
std::string folder = "/tmp/tavrin_bench_" + std::to_string(process_id()) + "_script_world";
test::fake_server_io* io = nullptr;
event_context script_event;
// The store benchmark uses param_block at offsets 0 (key), 200 (value) and 1000 (fetched text).
// The last takes up to 2050 bytes and so ends at 3050, inside the 4096.
std::vector<uint8_t> state_block(64), param_block(4096);
std::vector<std::array<uint8_t, ray_casting_size>> rays;

// Built at the first call, which comes from a benchmark and so after plant_world has set
// script_event. The ray and store benchmarks share this machine.
machine& bench_machine() {
  static machine m{{{}, {}, state_block, param_block}, script_event, machine_builtins()};
  return m;
}

// Triangles share no points: triangle t owns points 3t to 3t+2, so triangle 2 uses 6, 7 and 8. The
// corners are drawn independently, which gives a loose cloud of triangles and not a closed body.
std::vector<uint8_t> random_mesh(std::mt19937& random) {
  std::uniform_int_distribution<int32_t> corner(-60000, 60000);
  mesh_blob_fixture f;
  const uint32_t triangles = 12;
  f.points = 3 * triangles;
  fixture_group g;
  for (uint32_t t = 0; t < triangles; t++) {
    for (int k = 0; k < 3; k++) f.coordinates.push_back({corner(random), corner(random), corner(random)});
    g.polygons.push_back(fixture_triangle(3 * t, 3 * t + 1, 3 * t + 2));
  }
  f.groups = {g};
  return f.build();
}

// Four independent normal values, once normalized, give rotations spread evenly over all
// orientations. Evenly drawn components would favour some of them.
uint64_t random_rotation(std::mt19937& random) {
  std::normal_distribution<float> n(0, 1);
  quat q{n(random), n(random), n(random), n(random)};
  quat_normalize(q);
  uint64_t packed = 0;
  pack_rotation(q, packed);
  return packed;
}

// Domain 7 is also the domain of the member row in plant_clone_source, whose signature equals the
// owner of the clone source. Change these together.
void put_area(uint8_t x, uint8_t y) {
  uint8_t row[area_quota_size] = {};
  row[area_quota_x] = x;
  row[area_quota_y] = y;
  row[area_quota_kind] = 1;
  put_u32le(row + area_quota_domain_id, 7);
  put_u32le(row + area_quota_weight_limit, 1000000);
  insert_row(server_tables[table_area_quotas], row, sizeof row);
}

void plant_objects() {
  // The fixed seed repeats the same world and rays in each run of a build. All draws come from
  // this one generator, so adding or removing one shifts everything drawn after it.
  std::mt19937 random(99);
  for (uint8_t mesh = 1; mesh <= 64; mesh++) {
    // Parts name their mesh by this same pattern, the number in byte 0 and 0xA5 in byte 15, so
    // both places must change together.
    uint8_t sig[16] = {mesh, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xA5};
    const std::vector<uint8_t> blob = random_mesh(random);
    store_container(mesh_container_kind, sig, 0, uint32_t(blob.size()), blob.data());
  }
  // mesh_of has to stay within the 64 meshes stored above, or parts would name a container that
  // was not stored here.
  std::uniform_int_distribution<uint32_t> mm(1000, 64000), height(0, 10000), mesh_of(1, 64);
  std::uniform_int_distribution<int32_t> offset(-2000, 2000);
  for (uint32_t n = 0; n < object_count; n++) {
    uint8_t record[object_row_size] = {};
    record[object_x] = home;
    record[object_y] = home;
    record[object_exists] = 1;
    // Numbers 0 to 999 and row ids 1000 to 1999 stay clear of the clone source, which has number
    // 4000 and row id 5000.
    put_u16le(record + object_nr, uint16_t(n));
    put_u32le(record + object_row_id, 1000 + n);
    put_u16le(record + object_x_mm, uint16_t(mm(random)));
    put_u16le(record + object_z_mm, uint16_t(height(random)));
    put_u16le(record + object_y_mm, uint16_t(mm(random)));
    put_u64le(record + object_rotation, random_rotation(random));
    record[object_mesh_part_count] = parts_per_object;
    std::vector<uint8_t> parts(object_parts_size, 0);
    for (uint32_t p = 0; p < parts_per_object; p++) {
      uint8_t* part = parts.data() + p * object_part_size;
      part[part_mesh_signature] = uint8_t(mesh_of(random));
      part[part_mesh_signature + 15] = 0xA5;
      part[part_options + 11] = 1;
      // Negative offsets are stored as 16-bit two's complement: -2000 becomes 63536.
      for (int k = 0; k < 3; k++) put_u16le(part + part_position + 2 * k, uint16_t(offset(random)));
      put_u64le(part + part_position + 6, random_rotation(random));
    }
    write_meshes(parts.data(), record);
    insert_row(server_tables[table_object4], record, sizeof record);
  }
  std::uniform_real_distribution<float> unit(-1, 1), distance(5, 60);
  std::uniform_real_distribution<double> inside(2000, 63000);
  for (uint32_t n = 0; n < ray_count; n++) {
    std::array<uint8_t, ray_casting_size> r{};
    put_i32le(r.data() + ray_mask, 1);
    // The top byte is the area number and the low 24 bits the position in 1/256 mm. With area 10,
    // 2000 mm is 512000, giving 0x0A07D000. The largest draw, 63000 mm, gives 16128000 and still
    // fits in 24 bits, so it cannot spill into the area byte.
    put_u32le(r.data() + ray_origin, uint32_t{home} << 24 | uint32_t(inside(random) * 256));
    put_u32le(r.data() + ray_origin + 4, uint32_t{home} << 24 | uint32_t(inside(random) * 256));
    // The third component is the height and carries no area byte. Dividing by 8 gives 250 to 7875
    // mm, within the 0 to 10000 mm at which the objects stand.
    put_u32le(r.data() + ray_origin + 8, uint32_t(inside(random) / 8 * 256));
    // The extra 0.01 on the first component leaves a usable direction even when all three draws
    // are zero. The vector is not normalized here.
    for (int k = 0; k < 3; k++) put_f32le(r.data() + ray_direction + 4 * k, unit(random) + (k == 0 ? 0.01f : 0));
    put_f32le(r.data() + ray_max_distance, distance(random));
    put_f32le(r.data() + ray_radius, 0.1f);
    rays.push_back(r);
  }
}

void plant_clone_source() {
  uint8_t record[object_row_size] = {};
  record[object_x] = home;
  record[object_y] = home;
  record[object_exists] = 1;
  put_u16le(record + object_nr, 4000);
  put_u32le(record + object_row_id, clone_source);
  // The same 16 bytes form the signature of the member row below, which ties the owner to domain
  // 7.
  std::memset(record + object_owner, 0x11, 16);
  insert_row(server_tables[table_object4], record, sizeof record);
  for (uint32_t n = 0; n < clone_items; n++) {
    uint8_t row[item_row_size] = {};
    put_u32le(row + item_object_id, clone_source);
    // Item numbers run from 1 to 100, while the names run from "item 0" to "item 99".
    put_u32le(row + item_number, n + 1);
    row[item_type] = 1;
    std::snprintf(reinterpret_cast<char*>(row + item_name), 32, "item %u", n);
    insert_row(server_tables[table_object_item2], row, sizeof row);
  }
  uint8_t member[member_row_size] = {};
  put_u32le(member + member_domain_id, 7);
  std::memset(member + member_signature, 0x11, 16);
  member[member_rank] = 1;
  insert_row(server_tables[table_members2], member, sizeof member);
}

// The order matters: the page cipher is installed before the database opens, and the area tables
// exist before rows go in. The transaction here covers all planting and ends on return, before
// main opens its own.
void plant_world() {
  install_default_db_page_cipher();
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  if (open_server_database(folder + "/" + server_database_file) != 0) std::exit(1);
  io = new test::fake_server_io;
  create_loaded_area_tables();
  server_transaction transaction;
  // Fills the 5 by 5 block of areas from 8 to 12 around home, so the home area has neighbours on
  // all sides.
  for (int dx = -2; dx <= 2; dx++)
    for (int dy = -2; dy <= 2; dy++) put_area(uint8_t(home + dx), uint8_t(home + dy));
  plant_objects();
  plant_clone_source();
  script_event.object_id = 99;
}

void cast_ray_ours(benchmark::State& state) {
  builtin_args args;
  builtin_call call{bench_machine(), args};
  for (auto _ : state)
    for (const auto& ray : rays) {
      // The worker gets a fresh writable copy, so each iteration starts from the same ray. While
      // it returns 2 it is called again with the same block, which must not be reset between those
      // calls.
      std::array<uint8_t, ray_casting_size> r = ray;
      int32_t result = 0;
      do result = cast_ray_worker(call, r.data());
      while (result == 2);
      benchmark::DoNotOptimize(result);
    }
}

// The same rays against every triangle of every part of every object.
void cast_ray_every_triangle(benchmark::State& state) {
  // The area key packs both coordinates into 16 bits: 10 | 10 << 8 is 2570. Only this area is
  // swept, because plant_objects puts all its objects there.
  const int32_t slot = find_loaded_area_slot(uint16_t(home | home << 8));
  if (slot < 0) {
    state.SkipWithError("the area is not loaded");
    return;
  }
  for (auto _ : state)
    for (const auto& ray : rays) {
      sphere_sweep s;
      const float d[3] = {get_f32le(ray.data() + ray_direction), get_f32le(ray.data() + ray_direction + 4),
                          get_f32le(ray.data() + ray_direction + 8)};
      const double length = std::sqrt(double(d[0]) * d[0] + double(d[1]) * d[1] + double(d[2]) * d[2]);
      // Masking drops the area byte, and dividing by 256 leaves millimetres within the area. The
      // ray block holds x, y, height, while the sweep wants the height second, so the last two
      // components swap places here and in the direction.
      s.origin[0] = (get_u32le(ray.data() + ray_origin) & 0xFFFFFF) / 256.0;
      s.origin[1] = get_u32le(ray.data() + ray_origin + 8) / 256.0;
      s.origin[2] = (get_u32le(ray.data() + ray_origin + 4) & 0xFFFFFF) / 256.0;
      s.direction[0] = d[0] / length;
      s.direction[1] = d[2] / length;
      s.direction[2] = d[1] / length;
      // Distances in the ray block are in metres and the sweep works in millimetres. The radius of
      // 100 below is the planted 0.1 m and must follow it if that changes.
      s.length = get_f32le(ray.data() + ray_max_distance) * 1000.0;
      s.radius = 100;
      sweep_contact best;
      // One contact is carried through all triangles of all parts, starting at the full ray
      // length, which is what remains if nothing is hit.
      best.distance = s.length;
      for (const area_object_entry& entry : loaded_area(slot).objects)
        for (const mesh_index_part& part : entry.meshes) {
          if (!part.geometry || !part.geometry->geometry) continue;
          const mat34& m = part.transform;
          // The entry's height counts steps of 65536 mm: height 1 with a part at 500 puts it at
          // 66036.
          const double t[3] = {m.t.x, m.t.y + entry.height * 65536.0, m.t.z};
          sphere_sweep local = s;
          // Moves the ray into the part's own frame, which is cheaper than moving each triangle
          // into the world. The rows of m.r serve as the part's axes. A rotation keeps lengths, so
          // the sweep length and radius carry over unchanged.
          for (int i = 0; i < 3; i++) {
            local.origin[i] = local.direction[i] = 0;
            for (int j = 0; j < 3; j++) {
              local.origin[i] += (s.origin[j] - t[j]) * m.r[i * 3 + j];
              local.direction[i] += s.direction[j] * m.r[i * 3 + j];
            }
          }
          for (const collision_triangle& tri : part.geometry->geometry->triangles) {
            double c[3][3];
            // Corners are stored in hundredths of a millimetre: 60000 becomes 600 mm.
            for (int i = 0; i < 3; i++)
              for (int k = 0; k < 3; k++) c[i][k] = tri.corners[i][k] * 0.01;
            sweep_sphere_triangle(local, c[0], c[1], c[2], best);
          }
        }
      benchmark::DoNotOptimize(best.distance);
    }
}

// Uses its own machine, since the event must name the clone source as the running object. The body
// is looked up before the loop, so only the call itself is timed.
void clone_with_items(benchmark::State& state) {
  event_context source;
  source.object_id = clone_source;
  machine m{{{}, {}, state_block, param_block}, source, machine_builtins()};
  builtin_args args;
  args.slot = slot_of_extended(P_CLONE_OBJECT);
  args.values[0] = 1;
  args.value_count = 1;
  const builtin_body clone = server_builtins().bodies[slot_of_extended(P_CLONE_OBJECT)];
  for (auto _ : state) benchmark::DoNotOptimize(clone(m, args));
}

// "key <n>" and "value <n>" as the machine holds strings, in the
// parameter block.
void hold_text(const std::string& text, uint32_t offset) {
  // A 16-bit character count comes first, then 16 bits per character with no terminator. "key 0/1"
  // has 7 characters and takes 16 bytes. Nothing checks the room: the longest key here, "key
  // 99999/1", takes 24 bytes and ends well before the value at 200.
  put_u16le(param_block.data() + offset, uint16_t(text.size()));
  for (size_t i = 0; i < text.size(); i++) put_u16le(param_block.data() + offset + 2 + 2 * i, uint8_t(text[i]));
}

void store_fetch_ours(benchmark::State& state) {
  // store_fetch_rows writes under object 78, so the two benchmarks use different object ids.
  script_event.object_id = 77;
  const builtin_body store = server_builtins().bodies[slot_of_opcode(P_STORE)];
  const builtin_body fetch = server_builtins().bodies[slot_of_opcode(P_FETCH)];
  uint32_t round = 0;
  for (auto _ : state) {
    round++;
    for (uint32_t n = 0; n < strings; n++) {
      // The round is part of the key, so a further iteration would store new strings and not meet
      // those of the one before.
      hold_text("key " + std::to_string(n) + "/" + std::to_string(round), 0);
      hold_text("value " + std::to_string(n), 200);
      builtin_args args;
      args.slot = slot_of_opcode(P_STORE);
      args.address_count = 2;
      // An address has the segment in its top byte and the offset below it, so the value's address
      // is the same segment with offset 200.
      args.addresses[0] = segment_params << 24;
      args.addresses[1] = segment_params << 24 | 200;
      benchmark::DoNotOptimize(store(bench_machine(), args));
      builtin_args read;
      read.slot = slot_of_opcode(P_FETCH);
      read.address_count = 1;
      read.addresses[0] = segment_params << 24;
      read.destination = segment_params << 24 | 1000;
      // Room for the 2-byte count and 1024 characters, 2050 bytes in all.
      read.destination_size = 2 + 2 * 1024;
      benchmark::DoNotOptimize(fetch(bench_machine(), read));
    }
  }
}

// The baseline builds the same key and value texts inside the timed loop, so both sides pay for
// that work. The row starts zeroed, which leaves the unused ends of its text fields zero.
void store_fetch_rows(benchmark::State& state) {
  uint32_t round = 0;
  for (auto _ : state) {
    round++;
    for (uint32_t n = 0; n < strings; n++) {
      std::vector<uint8_t> row(store_fetch_row_size, 0);
      put_u32le(row.data() + store_fetch_object, 78);
      const std::string key = "key " + std::to_string(n) + "/" + std::to_string(round);
      for (size_t i = 0; i < key.size(); i++) put_u16le(row.data() + store_fetch_key + 2 * i, uint8_t(key[i]));
      const std::string value = "value " + std::to_string(n);
      // The character count is at offset 104 and the 16-bit characters follow from 108.
      put_i32le(row.data() + 104, int32_t(value.size()));
      for (size_t i = 0; i < value.size(); i++) put_u16le(row.data() + 108 + 2 * i, uint8_t(value[i]));
      insert_row(server_tables[table_store_fetch], row.data(), row.size());
      benchmark::DoNotOptimize(
          find_row(server_tables[table_store_fetch], row.data(), row.size(), search_equal, "PRIMARY"));
    }
  }
}

// The names must match those registered below exactly. Times are taken per iteration, and a ray
// iteration covers all 200 rays, so 0.1 s means 0.5 ms a ray. The checks for times above zero also
// keep the divisions valid.
void print_ratios(const run_time_reporter& reporter) {
  const double ours = reporter.seconds("cast_ray/ours"), every = reporter.seconds("cast_ray/every_triangle");
  if (ours > 0 && every > 0)
    std::printf("\ncast_ray: %.3f ms a ray, every triangle %.3f ms a ray, ours/every %.4f (target 0.05, 1 ms)\n",
                ours * 1e3 / ray_count, every * 1e3 / ray_count, ours / every);
  const double clone = reporter.seconds("clone/100_items");
  if (clone > 0) std::printf("clone_object with %u items: %.3f ms\n", clone_items, clone * 1e3);
  const double store = reporter.seconds("store_fetch/ours"), rows = reporter.seconds("store_fetch/rows");
  if (store > 0 && rows > 0)
    std::printf("store+fetch of %u strings: ours %.1f ms, rows %.1f ms, ours/rows %.2f (target 2)\n", strings,
                store * 1e3, rows * 1e3, store / rows);
}

}  // namespace

BENCHMARK(cast_ray_ours)->Name("cast_ray/ours")->Unit(benchmark::kMillisecond)->Iterations(3);
// A single iteration already means up to 200 * 1000 * 32 * 12 = 76.8 million triangle sweeps, so
// the count is fixed and not left to the library.
BENCHMARK(cast_ray_every_triangle)->Name("cast_ray/every_triangle")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(clone_with_items)->Name("clone/100_items")->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(store_fetch_ours)->Name("store_fetch/ours")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(store_fetch_rows)->Name("store_fetch/rows")->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  plant_world();
  run_time_reporter reporter;
  {
    // The inner block ends this transaction before the database is closed below.
    server_transaction transaction;
    benchmark::RunSpecifiedBenchmarks(&reporter);
  }
  print_ratios(reporter);
  benchmark::Shutdown();
  // The database closes before the io object is deleted and its folder removed, so neither
  // disappears while it is open.
  close_server_database();
  delete io;
  std::filesystem::remove_all(folder);
  return 0;
}
