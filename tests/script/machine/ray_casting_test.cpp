// cast_ray run by scripts and its worker checked against a sweep over every
// triangle of a generated area.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "geometry/math3d.h"
#include "geometry/swept_sphere.h"
#include "protocol/jobs_moves.h"
#include "script/machine/ray_casting.h"
#include "server/world/area_mesh_index.h"
#include "server/world/containers.h"
#include "server/world/object_pages.h"
#include "server_builtins_fixture.h"
#include "tests/support/mesh_blob_fixture.h"

namespace tavrin::test {
namespace {

using namespace tavrin::script;

// Coordinates carry the area number in their top byte, then 16 bits of millimetres, then 8 bits of
// 1/256 mm, so 20000 mm in this area is 10 << 24 | 20000 << 8.
constexpr uint8_t home_x = 10, home_y = 10;

class RayCastingTest : public ServerBuiltinsTest {
 protected:
  void SetUp() override {
    ServerBuiltinsTest::SetUp();
    // Each test starts with new tables, because the run counts checked below depend on whether the
    // areas are loaded already.
    create_loaded_area_tables();
  }
  void TearDown() override {
    create_loaded_area_tables();
    ServerBuiltinsTest::TearDown();
  }
  static void store_mesh(uint8_t first, const std::vector<uint8_t>& blob) {
    uint8_t sig[16];
    // The signature is derived from this one byte. put_mesh_object derives it the same way from
    // part_spec::mesh, and that is how a part finds its mesh.
    signature_of(sig, first);
    store_container(mesh_container_kind, sig, 0, static_cast<uint32_t>(blob.size()), blob.data());
  }
  // An object of area (10, 10) at (x, height, y) millimetres, turned by
  // `rotation`, whose parts show the meshes, placed by their offsets.
  struct part_spec {
    uint8_t mesh;
    // Millimetres in the order x, height, y, like the place of the object.
    int16_t offset[3];
    uint64_t rotation;
  };
  static void put_mesh_object(uint32_t id, uint16_t nr, const uint16_t place[3], uint64_t rotation,
                              const std::vector<part_spec>& specs, int8_t level = 0) {
    std::vector<uint8_t> record = object_record(area_of(home_x, home_y), nr, id, true, static_cast<uint8_t>(specs.size()));
    for (int k = 0; k < 3; k++) put_u16le(record.data() + object_x_mm + 2 * k, place[k]);
    put_u64le(record.data() + object_rotation, rotation);
    record[object_z_level] = static_cast<uint8_t>(level);
    // The buffer has room for the full set of parts whatever the number of specs, and the unused
    // ones stay zero. More specs than it can hold would write past its end.
    std::vector<uint8_t> parts(object_parts_size, 0);
    for (size_t p = 0; p < specs.size(); p++) {
      uint8_t* part = parts.data() + p * object_part_size;
      signature_of(part + part_mesh_signature, specs[p].mesh);
      part[part_options + 11] = 1;
      // Negative offsets are stored as their 16-bit two's complement, so -1500 becomes 64036.
      for (int k = 0; k < 3; k++) put_u16le(part + part_position + 2 * k, static_cast<uint16_t>(specs[p].offset[k]));
      // The rotation follows directly after the three 16-bit offsets, hence the 6.
      put_u64le(part + part_position + 6, specs[p].rotation);
    }
    // The meshes go into the record before it is put. A failed ASSERT leaves just this helper: the
    // object is then not put, while the calling test runs on.
    ASSERT_EQ(write_meshes(parts.data(), record.data()), 0);
    put_object(record);
  }
  static uint64_t no_turn() {
    uint64_t packed = 0;
    pack_rotation(quat{0, 0, 0, 1}, packed);
    return packed;
  }
  // A flat square of 10 m, its corners in point units (1/100 mm).
  static std::vector<uint8_t> floor_mesh() {
    // 500000 units are 5000 mm, so an object at x = 20000 has a floor from 15000 to 25000 mm, at
    // exactly the object's height.
    mesh_blob_fixture f;
    f.points = 4;
    f.coordinates = {{-500000, 0, -500000}, {-500000, 0, 500000}, {500000, 0, 500000}, {500000, 0, -500000}};
    fixture_group g;
    g.polygons = {fixture_polygon{{{0, 1, 2, 3}}}};
    f.groups = {g};
    return f.build();
  }
  static void place(uint32_t session, uint32_t x_mm, uint32_t y_mm, uint32_t height_mm) {
    // The session lock is held over all the writes, so position and state change together for
    // other holders of the lock.
    section_guard guard(session_lock());
    put_u32le(relay_record(session).move + move_x, uint32_t{home_x} << 24 | x_mm << 8);
    put_u32le(relay_record(session).move + move_y, uint32_t{home_y} << 24 | y_mm << 8);
    put_u32le(relay_record(session).move + move_z, height_mm << 8);
    relay_record(session).state = relay_in;
  }
  // A script that casts from (x, y, height) millimetres of area (10, 10).
  static std::string cast(const std::string& setup, uint32_t object_id, script::event_outcome* outcome = nullptr) {
    // The setup text comes after the default mask and distance, so a case can override them, and
    // before the call. The float z is there for cases that need a NaN. In the printed position the
    // remainder by 2^24 drops the area byte of x and the division by 256 leaves whole millimetres;
    // the height has no area byte and may be negative.
    const std::string source =
        "ray_casting r; event start() { bool hit; float z; r.mask = 1; r.max_distance = 10.0; " + setup +
        " hit = cast_ray(ref r); say(btos(hit) + \" \" + itos(r.typ) + \" \" + itos(r.object_id) + \" \" + "
        "itos(r.mesh_nr) + \" \" + ftos(r.distance, 0, 4) + \" \" + ftos(r.normal.x, 0, 3) + \" \" + "
        "ftos(r.normal.y, 0, 3) + \" \" + ftos(r.normal.z, 0, 3) + \" \" + itos(r.position.x % 16777216 / 256) + \" \" + "
        "itos(r.position.z / 256)); }";
    script::script_instance instance;
    if (!load(source, object_id, instance)) return "compile error";
    const script::event_outcome result = script::run_event(instance, 0);
    if (outcome) *outcome = result;
    std::string line = script::testing::outcome_line(instance, result);
    // Cuts the line right after "| globals", which is 9 characters long, so the expected texts do
    // not depend on the values of the script's variables. An error text is appended after the cut.
    const size_t globals = line.find("| globals");
    if (globals != std::string::npos) line.resize(globals + 9);
    if (!result.error_text.empty()) line += " | " + result.error_text;
    return line;
  }
  // The height is a double so that a test can place a ray between two millimetres: 1000.5 becomes
  // 256128 units of 1/256 mm.
  static std::string origin(uint32_t x_mm, uint32_t y_mm, double height_mm) {
    return "r.origin.x = " + std::to_string(uint32_t{home_x} << 24 | x_mm << 8) + "; r.origin.y = " +
           std::to_string(uint32_t{home_y} << 24 | y_mm << 8) + "; r.origin.z = " +
           std::to_string(static_cast<int64_t>(height_mm * 256)) + ";";
  }
};

TEST_F(RayCastingTest, RefusedFieldsAreNamed) {
  put_object(owned_object(100, area_of(home_x, home_y), 1, 0x11));
  const std::string down = "r.direction = vector{0.0, 0.0, -1.0};";
  struct row_case {
    std::string setup;
    const char* line;
  };
  // Each row spoils one field and leaves the others valid, so the message must name that field.
  // Dividing 0.0 by 0.0 gives a NaN, which ordinary range comparisons let through unless they are
  // written for it; the NaN direction also has a valid y, so its length is not simply zero.
  const row_case rows[] = {
      {"r.mask = 0; " + down, "error: bad mask\n"},
      {"r.mask = 4; " + down, "error: bad mask\n"},
      {"r.direction = vector{0.0, 0.0, 0.0};", "error: bad direction\n"},
      {"z = 0.0; r.direction.x = z / z; r.direction.y = 1.0;", "error: bad direction\n"},
      {down + " r.max_distance = 100.5;", "error: bad max_distance\n"},
      {down + " z = 0.0; r.max_distance = z / z;", "error: bad max_distance\n"},
      {down + " r.radius = -0.5;", "error: bad radius\n"},
      {down + " r.radius = 10.5;", "error: bad radius\n"},
  };
  for (const row_case& r : rows)
    EXPECT_EQ(cast(r.setup, 100), std::string("E_BAD_ARGUMENT | globals | ") + r.line) << r.setup;
}

TEST_F(RayCastingTest, MeshesAreHitOnceTheirAreasAreLoaded) {
  store_mesh(1, floor_mesh());
  // The order is x, height, y: the floor lies 1000 mm up. The direction of length 2 in the first
  // casts must not double the distance, which stays 3000 - 1000 - 1 = 1999 mm, and the reported
  // position is the sphere's centre at contact, 1001 mm up.
  const uint16_t at[3] = {20000, 1000, 20000};
  put_mesh_object(200, 1, at, no_turn(), {{1, {0, 0, 0}, no_turn()}});
  put_object(owned_object(100, area_of(home_x, home_y), 2, 0x11));
  // Straight down from 3 m: the 1 mm sphere touches 1.999 m on.
  script::event_outcome outcome;
  EXPECT_EQ(cast(origin(20000, 20000, 3000) + " r.direction = vector{0.0, 0.0, -2.0};", 100, &outcome),
            "SUCCESS | said true 1 200 1 1.9990 0.000 0.000 1.000 20000 1001 | globals");
  EXPECT_EQ(outcome.runs, 2u);  // the first run loaded the areas
  EXPECT_EQ(cast(origin(20000, 20000, 3000) + " r.direction = vector{0.0, 0.0, -2.0};", 100, &outcome),
            "SUCCESS | said true 1 200 1 1.9990 0.000 0.000 1.000 20000 1001 | globals");
  EXPECT_EQ(outcome.runs, 1u);
  // Radius 0 still sweeps 1 mm: half a millimetre above the floor, from
  // beside it, the ray meets its edge.
  EXPECT_EQ(cast(origin(10000, 20000, 1000.5) + " r.direction = vector{1.0, 0.0, 0.0};", 100),
            "SUCCESS | said true 1 200 1 4.9991 -0.866 0.000 0.500 14999 1000 | globals");
  // At 2 mm above the floor the 1 mm sphere passes over it, and the position is the end of the
  // ray, 10000 + 10000 mm. At 0.5 mm, in the cast before, the centre stops sqrt(1 - 0.25) = 0.866
  // mm short of the edge at 15000, which gives 4.9991 m and the slanted normal (-0.866, 0, 0.5).
  EXPECT_EQ(cast(origin(10000, 20000, 1002) + " r.direction = vector{1.0, 0.0, 0.0};", 100),
            "SUCCESS | said false 0 0 0 0.0000 0.000 0.000 0.000 20000 1002 | globals");
  // A radius of 1.5 m touches 1.5 m earlier.
  EXPECT_EQ(cast(origin(20000, 20000, 5000) + " r.direction = vector{0.0, 0.0, -1.0}; r.radius = 1.5;", 100),
            "SUCCESS | said true 1 200 1 2.5000 0.000 0.000 1.000 20000 2500 | globals");
  // The script's own object is never hit.
  EXPECT_EQ(cast(origin(20000, 20000, 3000) + " r.direction = vector{0.0, 0.0, -1.0};", 200),
            "SUCCESS | said false 0 0 0 0.0000 0.000 0.000 0.000 20000 -7000 | globals");
}

TEST_F(RayCastingTest, AvatarsAreSpheresThatARayFromInsideMisses) {
  put_object(owned_object(100, area_of(home_x, home_y), 2, 0x11));
  log_in(3, 0x33);
  // The expected contact at 39499 mm is 501 mm short of this centre: 500 mm for the avatar and 1
  // mm for the swept sphere. An origin at 39800 is only 200 mm from the centre and so starts
  // inside.
  place(3, 40000, 20000, 1000);
  const std::string along = " r.mask = 2; r.direction = vector{1.0, 0.0, 0.0};";
  EXPECT_EQ(cast(origin(30000, 20000, 1000) + along, 100),
            "SUCCESS | said true 2 0 0 9.4990 -1.000 0.000 0.000 39499 1000 | globals");
  // From inside the avatar, and with meshes only.
  EXPECT_EQ(cast(origin(39800, 20000, 1000) + along, 100),
            "SUCCESS | said false 0 0 0 0.0000 0.000 0.000 0.000 49800 1000 | globals");
  // The default mask of 1 applies here, so the avatar in the way is ignored and the ray runs its
  // full 10 m.
  EXPECT_EQ(cast(origin(30000, 20000, 1000) + " r.direction = vector{1.0, 0.0, 0.0};", 100),
            "SUCCESS | said false 0 0 0 0.0000 0.000 0.000 0.000 40000 1000 | globals");
  // A hidden avatar is not there.
  session_of(3).set_u8(session_admin_flags + admin_flag_hidden, 1);
  EXPECT_EQ(cast(origin(30000, 20000, 1000) + along, 100),
            "SUCCESS | said false 0 0 0 0.0000 0.000 0.000 0.000 40000 1000 | globals");
}

// --- against every triangle --------------------------------------------------------

std::vector<uint8_t> random_mesh(std::mt19937& random) {
  // Corners lie within 1500 mm of the mesh origin on each axis.
  std::uniform_int_distribution<int32_t> corner(-150000, 150000);
  mesh_blob_fixture f;
  const uint32_t triangles = 6;
  f.points = 3 * triangles;
  fixture_group g;
  for (uint32_t t = 0; t < triangles; t++) {
    // Every triangle gets three points of its own, so 3 * t is its first index. The values in
    // braces are evaluated from left to right, which keeps the mesh reproducible for a given seed
    // and standard library.
    for (int k = 0; k < 3; k++) f.coordinates.push_back({corner(random), corner(random), corner(random)});
    g.polygons.push_back(fixture_triangle(3 * t, 3 * t + 1, 3 * t + 2));
  }
  f.groups = {g};
  return f.build();
}

uint64_t random_rotation(std::mt19937& random) {
  // Four normally distributed components, once normalised, give rotations spread evenly over all
  // orientations.
  std::normal_distribution<float> n(0, 1);
  quat q{n(random), n(random), n(random), n(random)};
  quat_normalize(q);
  uint64_t packed = 0;
  pack_rotation(q, packed);
  return packed;
}

struct brute_hit {
  bool hit = false;
  uint32_t object_id = 0;
  sweep_contact contact;
  double normal[3] = {};  // frame order x, height, y
};

// Every triangle of every object of the loaded areas around (10, 10).
brute_hit sweep_every_triangle(const sphere_sweep& ray) {
  brute_hit best;
  // The best distance starts at the ray's length and is handed to every triangle test through
  // best.contact, so a contact counts only if it is nearer than the best so far.
  best.contact.distance = ray.length;
  // Two areas to each side cover the longest ray: 100 m and a radius of 2 m stay within the 131 m
  // that two areas of 65.536 m span.
  for (int dx = -2; dx <= 2; dx++)
    for (int dy = -2; dy <= 2; dy++) {
      // Areas that are not loaded are skipped, so this sweep has to run after the worker has
      // loaded them; before that it would find nothing.
      const int32_t slot = find_loaded_area_slot(make_area(uint8_t(home_x + dx), uint8_t(home_y + dy)));
      if (slot < 0) continue;
      for (const area_object_entry& entry : loaded_area(slot).objects) {
        if (entry.object_id == 0) continue;
        for (const mesh_index_part& part : entry.meshes) {
          if (!part.flag || !part.geometry || !part.geometry->geometry) continue;
          const mat34& m = part.transform;
          // The part's place in millimetres, measured from the corner of area (10, 10) in the
          // order x, height, y. An object one area further in x is shifted by 65536.
          const double shift[3] = {dx * 65536.0 + m.t.x, entry.height * 65536.0 + m.t.y, dy * 65536.0 + m.t.z};
          // The ray is moved into the mesh's own frame instead of moving every triangle. The copy
          // keeps length and radius, which is right because the matrix only rotates, so distances
          // from different parts can be compared directly.
          sphere_sweep local = ray;
          for (int i = 0; i < 3; i++) {
            local.origin[i] = local.direction[i] = 0;
            for (int j = 0; j < 3; j++) {
              local.origin[i] += (ray.origin[j] - shift[j]) * m.r[i * 3 + j];
              local.direction[i] += ray.direction[j] * m.r[i * 3 + j];
            }
          }
          for (const collision_triangle& t : part.geometry->geometry->triangles) {
            double c[3][3];
            // Mesh corners are in 1/100 mm and the ray is in millimetres.
            for (int i = 0; i < 3; i++)
              for (int k = 0; k < 3; k++) c[i][k] = t.corners[i][k] * 0.01;
            if (!sweep_sphere_triangle(local, c[0], c[1], c[2], best.contact)) continue;
            best.hit = true;
            best.object_id = entry.object_id;
            // The transpose of the matrix used for the ray turns the normal back, so normals of
            // differently rotated parts share one frame.
            for (int j = 0; j < 3; j++)
              best.normal[j] = best.contact.normal[0] * m.r[j] + best.contact.normal[1] * m.r[3 + j] +
                               best.contact.normal[2] * m.r[6 + j];
          }
        }
      }
    }
  return best;
}

TEST_F(RayCastingTest, TheWorkerFindsWhatEveryTriangleGives) {
  std::mt19937 random(2026);
  for (uint8_t mesh = 1; mesh <= 20; mesh++) store_mesh(mesh, random_mesh(random));
  // Objects keep 2 m away from the borders of their area in x and y, and one object shows one to
  // three meshes.
  std::uniform_int_distribution<uint32_t> mm(2000, 63000), height(0, 8000), mesh_of(1, 20), part_count(1, 3);
  std::uniform_int_distribution<int32_t> offset(-1500, 1500);
  for (uint16_t nr = 0; nr < 500; nr++) {
    const uint16_t at[3] = {static_cast<uint16_t>(mm(random)), static_cast<uint16_t>(height(random)),
                            static_cast<uint16_t>(mm(random))};
    std::vector<part_spec> specs(part_count(random));
    for (part_spec& p : specs) {
      p.mesh = static_cast<uint8_t>(mesh_of(random));
      for (int16_t& o : p.offset) o = static_cast<int16_t>(offset(random));
      p.rotation = random_rotation(random);
    }
    put_mesh_object(1000 + nr, nr, at, random_rotation(random), specs);
  }
  // No object placed above has the id 99; they start at 1000. The rule that a script's own object
  // is not hit therefore removes nothing the brute force would count.
  event_context script;
  script.object_id = 99;
  std::vector<uint8_t> state(64), params(64);
  machine m{{{}, {}, state, params}, script, machine_builtins()};
  builtin_args args;
  builtin_call call{m, args};
  std::uniform_real_distribution<float> unit(-1, 1), distance(0.5f, 100), radius(0, 2);
  // The upper bound keeps the product with 256 below 2^24: 65535.99 * 256 is about 16777213. A
  // larger value could spill into the area byte.
  std::uniform_real_distribution<double> inside(0, 65535.99);
  int hits = 0;
  for (int n = 0; n < 10000; n++) {
    uint8_t record[ray_casting_size] = {};
    put_i32le(record + ray_mask, 1);
    // Dividing the height by 8 keeps origins below about 8192 mm, the band in which the objects
    // lie, so that enough rays hit. The record takes x, y, height, which is why indices 1 and 2
    // trade places below.
    const double origin_mm[3] = {inside(random), inside(random) / 8, inside(random)};  // x, height, y
    put_u32le(record + ray_origin, uint32_t{home_x} << 24 | static_cast<uint32_t>(origin_mm[0] * 256));
    put_u32le(record + ray_origin + 4, uint32_t{home_y} << 24 | static_cast<uint32_t>(origin_mm[2] * 256));
    put_u32le(record + ray_origin + 8, static_cast<uint32_t>(origin_mm[1] * 256));
    float d[3];
    // Draws again while the vector is shorter than 0.1, since a direction close to zero is poorly
    // defined.
    do {
      for (float& v : d) v = unit(random);
    } while (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] < 0.01f);
    for (int k = 0; k < 3; k++) put_f32le(record + ray_direction + 4 * k, d[k]);
    const float max_distance = distance(random);
    // Every fourth ray has radius 0 and so exercises the 1 mm minimum.
    const float r = n % 4 == 0 ? 0.0f : radius(random);
    put_f32le(record + ray_max_distance, max_distance);
    put_f32le(record + ray_radius, r);
    int32_t result = 0;
    // A result of 2 asks for another run, as when areas had to be loaded first. The loop ends with
    // 0 for a hit or 1 for a miss.
    do result = cast_ray_worker(call, record);
    while (result == 2);

    sphere_sweep ray;
    // The record holds whole steps of 1/256 mm, so the reference ray starts from the same
    // rounded-down point rather than the exact random one. The area byte is left out because the
    // sweep measures from the corner of this area.
    for (int k = 0; k < 3; k++) ray.origin[k] = std::floor(origin_mm[k] * 256) / 256;
    const double length = std::sqrt(double(d[0]) * d[0] + double(d[1]) * d[1] + double(d[2]) * d[2]);
    ray.direction[0] = d[0] / length;
    // Scripts order vectors x, y, height, while the sweep uses x, height, y, so the last two
    // components are swapped.
    ray.direction[1] = d[2] / length;
    ray.direction[2] = d[1] / length;
    // Metres become millimetres, and the radius gets the same 1 mm floor that the worker applies.
    ray.length = max_distance * 1000.0;
    ray.radius = std::max(1.0, r * 1000.0);
    const brute_hit expected = sweep_every_triangle(ray);
    // This ASSERT ends the test at the first ray on which the two disagree, while the checks below
    // only record a failure and go on.
    ASSERT_EQ(result, expected.hit ? 0 : 1) << n;
    if (!expected.hit) continue;
    hits++;
    EXPECT_EQ(get_u32le(record + ray_object_id), expected.object_id) << n;
    EXPECT_NEAR(get_f32le(record + ray_distance) * 1000.0, expected.contact.distance, 1.0) << n;
    // The offsets 0, 8, 4 read the script's x, height, y and so match the order of
    // expected.normal.
    const double got[3] = {get_f32le(record + ray_normal), get_f32le(record + ray_normal + 8),
                           get_f32le(record + ray_normal + 4)};
    // Both normals have unit length, so the dot product is the cosine of the angle between them,
    // which must stay below 0.1 degrees.
    double cosine = 0;
    for (int k = 0; k < 3; k++) cosine += got[k] * expected.normal[k];
    EXPECT_GT(cosine, std::cos(0.1 * 3.14159265358979 / 180)) << n;
  }
  // Guards against a scene so sparse that agreement would mean little: more than 500 of the 10000
  // rays must hit something.
  EXPECT_GT(hits, 500);
}

}  // namespace
}  // namespace tavrin::test
