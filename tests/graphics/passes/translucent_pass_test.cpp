/*
 * Checks the drawing order of translucent records, their colours, and the calls made by the whole
 * pass. The sort tests build records from plain boxes and compare the pick ids that come out. The
 * colour tests compare tints and emissive sums with numbers worked out by hand. The pass tests add
 * records to the global list, draw it through recording calls, and read back call names, draws,
 * released buffers and statistics. List, lights, statistics and pass calls are all global, so a
 * fixture resets them around each of these tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "graphics/passes/draw_statistics.h"
#include "graphics/passes/light_selection.h"
#include "graphics/passes/pass_calls.h"
#include "graphics/passes/translucent_pass.h"
#include "graphics/passes/translucent_sort.h"
#include "recording_front_end.h"

namespace tavrin {
namespace {

using testing_front_end::rec;

struct box {
  float min[3], max[3];
};

// A mesh group record named by its pick id, at `b`, its distances taken from the box.
translucent_draw_record record_at(uint32_t id, const box& b) {
  translucent_draw_record r;
  r.pick_id = id;
  float near2 = 0, far2 = 0;
  for (int a = 0; a < 3; ++a) {
    r.box_min[a] = b.min[a];
    r.box_max[a] = b.max[a];
    // An axis the box straddles adds nothing to the nearest distance, otherwise its end closer to
    // 0 counts. For x = [10, 20] with y and z in [-1, 1], nearest is 10 and farthest is sqrt(400 +
    // 1 + 1), about 20.05.
    const float n = (b.min[a] <= 0 && b.max[a] >= 0) ? 0 : std::min(std::fabs(b.min[a]), std::fabs(b.max[a]));
    const float f = std::max(std::fabs(b.min[a]), std::fabs(b.max[a]));
    near2 += n * n;
    far2 += f * f;
  }
  r.nearest = std::sqrt(near2);
  r.farthest = std::sqrt(far2);
  mat4_identity(r.placement);
  return r;
}

// Sorts pointers only. The records stay where they are, so a test can change them by index and
// sort again.
std::vector<uint32_t> sorted_ids(std::vector<translucent_draw_record>& records) {
  std::vector<translucent_draw_record*> refs;
  for (auto& r : records) refs.push_back(&r);
  sort_translucent(int32_t(refs.size()), refs.data(), 0);
  std::vector<uint32_t> ids;
  for (auto* r : refs) ids.push_back(r->pick_id);
  return ids;
}

// A box on x = [x0, x1], straddling 0 on y and z.
box along_x(float x0, float x1) { return {{x0, -1, -1}, {x1, 1, 1}}; }

TEST(TranslucentSort, BoxesOnEachSideComeFarthestFirstAndStraddlingOnesLast) {
  struct sort_case {
    const char* name;
    std::vector<box> boxes;  // ids 1, 2, 3... in this order
    std::vector<uint32_t> expected;
    // The id, not the index, of the record given the lower bias; 0 means no record gets one.
    uint32_t first_by_bias = 0;  // drawn first of the straddling ones
  };
  // In the last case ids 3 and 5 lie on the positive side and come by falling maximum, 2 is alone
  // on the negative side, and 4 and 1 straddle 0. No box level can part those two, so the bias of
  // -1 puts 4 before 1.
  const std::vector<sort_case> cases = {
      {"positive side: larger maximum first", {along_x(10, 20), along_x(30, 40)}, {2, 1}},
      {"negative side: most negative first", {along_x(-20, -10), along_x(-40, -30)}, {2, 1}},
      {"straddling after both sides", {along_x(-5, 5), along_x(10, 20), along_x(-20, -10)}, {2, 3, 1}},
      {"both sides and two straddling",
       {along_x(-3, 8), along_x(-50, -45), along_x(60, 70), along_x(-9, 2), along_x(12, 13)},
       {3, 5, 2, 4, 1},
       4},
  };
  for (const auto& c : cases) {
    std::vector<translucent_draw_record> records;
    for (size_t i = 0; i < c.boxes.size(); ++i) records.push_back(record_at(uint32_t(i + 1), c.boxes[i]));
    // Records straddling every axis overlap in distance too: the bias orders them.
    if (c.first_by_bias) records[c.first_by_bias - 1].sort_bias = -1;
    EXPECT_EQ(sorted_ids(records), c.expected) << c.name;
  }
}

TEST(TranslucentSort, BoxesOverlappingByLessThanHalfAUnitAreSeparate) {
  // Both boxes on the positive x side; record 1 is the farther by distance.
  struct overlap_case {
    float first_max;  // the first box is [10, first_max], the second [20, 30]
    std::vector<uint32_t> expected;
  };
  const std::vector<overlap_case> cases = {
      {20.3f, {2, 1}},  // overlap 0.3: separate, larger maximum first
      {20.6f, {1, 2}},  // overlap 0.6: one run, ordered by distance
  };
  for (const auto& c : cases) {
    std::vector<translucent_draw_record> records = {record_at(1, along_x(10, c.first_max)),
                                                    record_at(2, along_x(20, 30))};
    // These distances contradict the box on purpose. By its maximum on x record 1 comes second, by
    // distance it comes first, so the result tells which level decided.
    records[0].farthest = 500;
    records[0].nearest = 400;
    EXPECT_EQ(sorted_ids(records), c.expected) << "first box up to " << c.first_max;
  }
}

TEST(TranslucentSort, OverlappingRecordsFallBackOnBiasThenYaw) {
  // Three records with one box and one distance range: bias first, then
  // the footprint farthest at the common yaw.
  std::vector<translucent_draw_record> records(3, record_at(0, {{-10, -10, 90}, {10, 10, 110}}));
  for (uint32_t i = 0; i < 3; ++i) records[i].pick_id = i + 1;
  // Lower biases are drawn first, so id 1 comes last whatever its footprint.
  records[0].sort_bias = 2;
  for (auto& r : records) {
    r.yaw_first = -0.2f;
    r.yaw_last = 0.2f;
  }
  // Footprint lines across the view at z = 95 and z = 105.
  records[1].at_first = {-10, 95};
  records[1].at_last = {10, 95};
  records[2].at_first = {-10, 105};
  records[2].at_last = {10, 105};
  EXPECT_EQ(sorted_ids(records), (std::vector<uint32_t>{3, 2, 1}));
  // With the footprints exchanged the order must turn round, which rules out that the place in the
  // list decided it.
  std::swap(records[1].at_first, records[2].at_first);
  std::swap(records[1].at_last, records[2].at_last);
  EXPECT_EQ(sorted_ids(records), (std::vector<uint32_t>{2, 3, 1}));
}

TEST(TranslucentSort, LineIntersectionsAndFootprintDistances) {
  struct line_case {
    point_xz a1, a2, b1, b2;
    bool crosses;
    point_xz at;
  };
  // The points define endless lines, not segments: in the second case the line through (0, 0) and
  // (1, 1) is followed on to (4, 4). Parallel and identical lines both count as no crossing.
  const std::vector<line_case> cases = {
      {{0, 0}, {0, 1}, {-5, 10}, {5, 10}, true, {0, 10}},
      {{0, 0}, {1, 1}, {4, 0}, {4, 9}, true, {4, 4}},
      {{0, 0}, {0, 1}, {3, 0}, {3, 7}, false, {}},  // parallel
      {{1, 2}, {3, 4}, {2, 3}, {4, 5}, false, {}},  // the same line
  };
  for (const auto& c : cases) {
    point_xz at{-99, -99};
    ASSERT_EQ(line_intersection_2d(c.a1, c.a2, c.b1, c.b2, at), c.crosses);
    // Without a crossing nothing is expected of the output point.
    if (!c.crosses) continue;
    EXPECT_NEAR(at.x, c.at.x, 1e-4);
    EXPECT_NEAR(at.z, c.at.z, 1e-4);
  }
  translucent_draw_record r;
  r.at_first = {-5, 10};
  r.at_last = {5, 10};
  // The direction (0, 1) looks straight along z and meets the footprint line z = 10 at distance
  // 10.
  EXPECT_NEAR(footprint_distance({0, 1}, r), 10, 1e-4);
  EXPECT_EQ(footprint_distance({1, 0}, r), 0) << "a footprint parallel to the direction";
}

// Random sets of boxes that do not overlap, strung along a ray from the
// camera, come out as a painter's sort by farthest distance would draw them.
TEST(TranslucentSort, RandomBoxesAlongARayComeInPaintersOrder) {
  // A fixed seed makes a failing set come back on the next run. The distributions may give other
  // numbers with another standard library.
  std::mt19937 random(20261214);
  std::uniform_real_distribution<float> unit(0, 1);
  for (int set = 0; set < 200; ++set) {
    // Alternate sets lie wholly on the negative or the positive side of all three axes, so both
    // directions of the box scan are used.
    const float sign = set % 2 ? 1.0f : -1.0f;
    float d[3] = {0.3f + unit(random), 0.3f + unit(random), 0.3f + unit(random)};
    const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const int count = 2 + int(unit(random) * 40);
    std::vector<translucent_draw_record> records;
    float t = 100;
    for (int i = 0; i < count; ++i) {
      // Centres are at least 200 apart along the ray. The ray's largest component is at least
      // 0.577, so on that axis they differ by 115 or more, while two half sizes add up to 90 at
      // most. Some axis therefore always separates two boxes, even when they overlap on the
      // others.
      t += 200 + unit(random) * 500;
      const float half = 5 + unit(random) * 40;
      box b;
      for (int a = 0; a < 3; ++a) {
        const float centre = sign * t * d[a] / length;
        b.min[a] = centre - half;
        b.max[a] = centre + half;
      }
      records.push_back(record_at(uint32_t(i), b));
    }
    std::shuffle(records.begin(), records.end(), random);
    std::vector<translucent_draw_record> painter = records;
    // The reference needs no box logic: with boxes strung out like this, falling farthest distance
    // is already the right order.
    std::sort(painter.begin(), painter.end(), [](const auto& a, const auto& b) { return a.farthest > b.farthest; });
    std::vector<uint32_t> expected;
    for (const auto& r : painter) expected.push_back(r.pick_id);
    ASSERT_EQ(sorted_ids(records), expected) << "set " << set;
  }
}

TEST(TranslucentColours, TintAndEmissiveBytes) {
  const float group[4] = {0.8f, 0.6f, 0.4f, 0.5f};
  struct tint_case {
    uint32_t block;
    float expected[4];
  };
  // The lowest byte of the block scales colour 0 and the highest scales alpha, each as byte / 255.
  // In 0xFF0080FF the bytes from the low end are FF, 80, 00 and FF, so colour 1 becomes 0.6 x 128
  // / 255 and colour 2 becomes 0.
  const std::vector<tint_case> tints = {
      {0xFFFFFFFF, {0.8f, 0.6f, 0.4f, 0.5f}},
      {0xFF0080FF, {0.8f, 0.6f * 128 / 255, 0, 0.5f}},
      {0x80FFFFFF, {0.8f, 0.6f, 0.4f, 0.5f * 128 / 255}},
      {0, {0, 0, 0, 0}},
  };
  for (const auto& c : tints) {
    float out[4];
    tint_colour(group, c.block, out);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(out[k], c.expected[k], 1e-6) << std::hex << c.block << " " << k;
  }
  const float emissive[3] = {0.1f, 0.2f, 0.3f};
  struct emissive_case {
    uint8_t bytes[3];
    float expected[3];
  };
  // Each byte adds byte / 255: 51 adds 0.2 to 0.3. The sum is not clamped, since 255 on 0.1 gives
  // 1.1.
  const std::vector<emissive_case> adds = {
      {{0, 0, 0}, {0.1f, 0.2f, 0.3f}},
      {{255, 0, 51}, {1.1f, 0.2f, 0.5f}},
  };
  for (const auto& c : adds) {
    float out[3];
    add_emissive_bytes(emissive, c.bytes, out);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], c.expected[k], 1e-6);
  }
}

// The material of a group takes its colour through the block's colour the
// way tint_colour does, an all-ones block leaving it as it is.
TEST(TranslucentColours, GroupMaterialColourIsTheTintedColour) {
  translucent_group group;
  const float colour[4] = {0.8f, 0.6f, 0.4f, 0.5f};
  for (int k = 0; k < 4; ++k) group.colour[k] = colour[k];
  const uint32_t blocks[] = {0xFFFFFFFF, 0xFF0080FF, 0x80FFFFFF, 0x00FFFFFF, 0xFFFFFF00, 0};
  for (uint32_t b : blocks) {
    translucent_block block;
    block.colour = b;
    float expected[4];
    tint_colour(colour, b, expected);
    const material_record m = part_group_material(group, block, 0);
    // Compared exactly, without a tolerance, so both functions have to round alike.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(m.colour[k], expected[k]) << std::hex << b << " " << k;
  }
}

// Builds records for whole-pass tests. The helpers place them along x, where a larger x is farther
// away and is drawn earlier.
struct translucent_fixture : ::testing::Test {
  void SetUp() override {
    rec() = testing_front_end::recording{};
    set_pass_calls(testing_front_end::recording_calls());
    main_pass_flag = 1;
    reset_draw_statistics();
    remake_translucent_arrays(translucent_first_capacity);
    frame_shader_lights().clear();
  }
  void TearDown() override {
    set_pass_calls(front_end_pass_calls());
    remake_translucent_arrays(translucent_first_capacity);
    frame_shader_lights().clear();
  }
  static translucent_draw_record mesh_group(uint32_t id, float x) {
    translucent_draw_record r = record_at(id, along_x(x, x + 10));
    r.group.vertices = 7;
    r.group.vertex_count = 30;
    // The placement is put at the middle of the box, x + 5, to agree with the box that record_at
    // was given.
    r.placement.m[12] = x + 5;
    return r;
  }
  static translucent_draw_record particles(uint32_t id, float x) {
    translucent_draw_record r = record_at(id, along_x(x, x + 10));
    r.kind = translucent_particles;
    // The handle is derived from the id, so the released buffers tell which batches were drawn.
    r.batch.vertices = 100 + id;
    r.batch.vertex_count = 40;
    r.batch.index_count = 60;
    return r;
  }
  static void add_lights() {
    shader_light near_light{}, far_light{};
    near_light.range = 1000;
    far_light.range = 1000;
    // Far beyond its range of 1000, this light can't reach the groups near the origin. A group
    // choosing its own lights gets 2 of the 3, and a batch that takes them all gets 3.
    far_light.position[0] = 900000;
    frame_shader_lights() = {near_light, far_light, near_light};
  }
};

TEST_F(translucent_fixture, ParticlesGetIdentityAndAllLightsAndTheNextGroupItsOwn) {
  add_lights();
  add_translucent_record(particles(1, 300));
  add_translucent_record(particles(2, 200));
  add_translucent_record(mesh_group(3, 100));
  draw_translucent_list();
  // The x positions 300, 200 and 100 give the drawing order 1, 2, 3. The group must set its world
  // matrix and lights again, because the batches before it left identity and the full light set.
  const std::vector<std::string> expected = {
      "depth(1,1)",
      "world(identity)", "lights(3)", "draw_indexed", "release",  // first batch sets the lights
      "draw_indexed", "release",                                  // the second keeps them
      "world", "lights(2)", "draw",                               // the group selects its own
      "depth(1,1)"};
  EXPECT_EQ(rec().calls, expected);
  EXPECT_EQ(rec().released, (std::vector<gpu_handle>{101, 102}));
  // Particles are drawn with the pick id 0xFFFFFF and not their record's own, which the mesh group
  // keeps.
  EXPECT_EQ(rec().draws[0].pick_id, 0xFFFFFFu);
  EXPECT_EQ(rec().draws[0].count, 60);
  EXPECT_EQ(rec().draws[2].pick_id, 3u);
  EXPECT_EQ(translucent_list().records[0].batch.vertices, 0u) << "the drawn batch forgets its buffer";
  EXPECT_EQ(frame_draw_statistics().translucent_draws, 3u);
  EXPECT_EQ(frame_draw_statistics().vertices, 40u + 40u + 30u);
}

TEST_F(translucent_fixture, AfterThePassDepthIsOnAndTheMaterialPlainWhite) {
  translucent_draw_record group = mesh_group(1, 300);
  group.depth_write = 0;
  group.group.colour[0] = 0.2f;
  group.block.flags_word = block_stencil_flag;
  group.group.flags = 0xC0;  // no ambient, no sun
  translucent_draw_record batch = particles(2, 100);
  batch.depth_write = 0;
  batch.batch.material.colour[1] = 0.3f;
  // Each kind is drawn as the last and only record, since either could leave its own state behind
  // for what is drawn after the pass.
  for (const translucent_draw_record& last : {group, batch}) {
    // Called by hand to empty the list and the recording between the two runs inside one test.
    SetUp();
    add_translucent_record(last);
    draw_translucent_list();
    ASSERT_GE(rec().calls.size(), 2u);
    // Call 0 is the depth(1,1) that opens the pass, so the record's own setting comes second.
    EXPECT_EQ(rec().calls[1], "depth(1,0)") << "the record's depth write";
    EXPECT_EQ(rec().calls.back(), "depth(1,1)");
    const material_record& m = rec().material;
    EXPECT_EQ(std::vector<float>(m.colour, m.colour + 4), (std::vector<float>{1, 1, 1, 1}));
    EXPECT_EQ(m.ambient_on, 1);
    EXPECT_EQ(m.sun_on, 1);
    EXPECT_EQ(m.emissive[0] + m.metallic + m.smoothness + m.translucency, 0);
  }
  // The group drew with its stencil test and its own lighting flags.
  SetUp();
  add_translucent_record(group);
  draw_translucent_list();
  // The stencil test is switched on just before the draw and off right after it, so it can't spill
  // over to another record. SetUp cleared the frame's lights, hence lights(0).
  EXPECT_EQ(rec().calls, (std::vector<std::string>{"depth(1,1)", "depth(1,0)", "world", "lights(0)", "stencil(1,0)",
                                                   "draw", "stencil(0,0)", "depth(1,1)"}));
  EXPECT_FLOAT_EQ(rec().draws[0].material.colour[0], 0.2f);
  EXPECT_EQ(rec().draws[0].material.ambient_on, 0);
  EXPECT_EQ(rec().draws[0].material.sun_on, 0);
  EXPECT_EQ(rec().draws[0].material.ambient_downwards, 1);
}

TEST_F(translucent_fixture, ALargeFrameIsFollowedByHalvingOncePerFrame) {
  for (int i = 0; i < 10000; ++i) add_translucent_record(mesh_group(uint32_t(i), float(i % 50) * 20));
  // Capacity grows while records are added: 16384 is the first power of two that holds 10000.
  EXPECT_EQ(translucent_list().capacity, 16384);
  draw_translucent_list();
  EXPECT_EQ(translucent_list().capacity, 16384) << "4 x 10000 + 1024 is not below it";
  EXPECT_EQ(frame_draw_statistics().translucent_draws, 10000u);
  std::vector<int32_t> capacities;
  for (int frame = 0; frame < 6; ++frame) {
    // The count is set back by hand so that each frame holds just its own 100 records.
    translucent_list().count = 0;
    for (int i = 0; i < 100; ++i) add_translucent_record(mesh_group(uint32_t(i), float(i) * 20));
    draw_translucent_list();
    capacities.push_back(translucent_list().capacity);
  }
  // The list halves while 4 x count + 1024 is below its capacity. For 100 records that is 1424:
  // below 2048, so one more halving gives 1024, but not below 1024, where it stays. One step per
  // frame keeps a single quiet frame from giving up all the space at once.
  EXPECT_EQ(capacities, (std::vector<int32_t>{8192, 4096, 2048, 1024, 1024, 1024}));
}

}  // namespace
}  // namespace tavrin
