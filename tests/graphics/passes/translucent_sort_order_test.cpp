// The translucent sort keeps the order of its plain form: every level sorts
// its keys with std::sort, equal keys by their place in the list as it
// came, and the last level scans the whole run for each choice. The sort
// under test skips sorts of keys already in order, sorts small sets by
// counting the keys below each, sorts by radix or by bucket, sorts a box
// side only up to the record that stops its scan, skips the sort of a box
// side whose first run reaches past 0 (found by binning), hands a set
// whose boxes all share a stretch on to the next axis unsorted, hands a set
// of one sort bias to the yaw level without a sort by bias, keeps
// neighbour lists for the selection and decides far-apart footprints by
// their distance bounds; on every set below both give the same order,
// equal keys included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "graphics/passes/translucent_parts.h"
#include "graphics/passes/translucent_sort.h"
#include "graphics/passes/yaw_selection.h"

namespace tavrin {
namespace {

// ---- The plain form ------------------------------------------------------------

using ref = translucent_draw_record*;

// Each record's place in the list as it came to plain_sort: equal keys
// leave every sort in that order.
std::vector<std::pair<ref, size_t>> plain_places;

size_t plain_place_of(ref r) {
  const auto at = std::lower_bound(plain_places.begin(), plain_places.end(), std::pair<ref, size_t>{r, 0});
  return at->second;
}

template <typename Keys>
void plain_sort_by_keys(ref* refs, int32_t n, Keys keys) {
  struct keyed {
    float first, second;
    size_t place;
    ref record;
  };
  std::vector<keyed> scratch;
  scratch.resize(size_t(n));
  for (int32_t i = 0; i < n; ++i) {
    const auto [first, second] = keys(*refs[i]);
    scratch[size_t(i)] = {first, second, plain_place_of(refs[i]), refs[i]};
  }
  std::sort(scratch.begin(), scratch.end(), [](const keyed& a, const keyed& b) {
    if (a.first != b.first) return a.first < b.first;
    if (a.second != b.second) return a.second < b.second;
    return a.place < b.place;
  });
  for (int32_t i = 0; i < n; ++i) refs[i] = scratch[size_t(i)].record;
}

using key_pair = std::pair<float, float>;

template <typename Low, typename High, typename OnRun>
void plain_runs(ref* refs, int32_t n, float overlap, Low low, High high, OnRun on_run) {
  int32_t i = 0;
  while (i < n) {
    float v = low(*refs[i]);
    int32_t j = i + 1;
    while (j < n && v < high(*refs[j]) - overlap) {
      v = std::min(v, low(*refs[j]));
      ++j;
    }
    if (j - i > 1) on_run(refs + i, j - i);
    i = j;
  }
}

void plain_by_yaw(ref* refs, int32_t k) {
  plain_sort_by_keys(refs, k, [](const translucent_draw_record& r) { return key_pair{-r.yaw_last, 0}; });
  plain_runs(
      refs, k, 0.001f, [](const translucent_draw_record& r) { return r.yaw_first; },
      [](const translucent_draw_record& r) { return r.yaw_last; },
      [](ref* run, int32_t length) {
        for (int32_t s = 0; s + 1 < length; ++s) select_farthest_in_yaw(length - s, run + s);
      });
}

void plain_by_bias(ref* refs, int32_t k) {
  plain_sort_by_keys(refs, k, [](const translucent_draw_record& r) { return key_pair{float(r.sort_bias), 0}; });
  int32_t i = 0;
  while (i < k) {
    int32_t j = i + 1;
    while (j < k && refs[j]->sort_bias == refs[i]->sort_bias) ++j;
    if (j - i > 1) plain_by_yaw(refs + i, j - i);
    i = j;
  }
}

void plain_by_distance(ref* refs, int32_t k) {
  plain_sort_by_keys(refs, k, [](const translucent_draw_record& r) { return key_pair{-r.farthest, 0}; });
  plain_runs(
      refs, k, 0.5f, [](const translucent_draw_record& r) { return r.nearest; },
      [](const translucent_draw_record& r) { return r.farthest; }, plain_by_bias);
}

void plain_sort_axis(int32_t n, ref* refs, int32_t axis);

void plain_box_run(ref* run, int32_t k, int32_t n, int32_t axis) {
  if (k <= 1) return;
  if (k < n)
    plain_sort_axis(k, run, 0);
  else if (axis < 2)
    plain_sort_axis(k, run, axis + 1);
  else
    plain_by_distance(run, k);
}

void plain_sort_axis(int32_t n, ref* refs, int32_t axis) {
  if (n <= 1) return;
  const auto lo = [axis](ref r) { return r->box_min[axis]; };
  const auto hi = [axis](ref r) { return r->box_max[axis]; };
  plain_sort_by_keys(refs, n, [axis](const translucent_draw_record& r) {
    return key_pair{-r.box_max[axis], -r.box_min[axis]};
  });
  int32_t i = 0;
  while (i < n) {
    float v = lo(refs[i]);
    int32_t j = i + 1;
    while (j < n && v < hi(refs[j]) - 0.5f) v = std::min(v, lo(refs[j++]));
    if (v < 0) break;
    plain_box_run(refs + i, j - i, n, axis);
    i = j;
  }
  plain_sort_by_keys(refs + i, n - i, [axis](const translucent_draw_record& r) {
    return key_pair{r.box_min[axis], r.box_max[axis]};
  });
  while (i < n) {
    float v = hi(refs[i]);
    int32_t j = i + 1;
    while (j < n && v > lo(refs[j]) + 0.5f) v = std::max(v, hi(refs[j++]));
    if (v > 0) break;
    plain_box_run(refs + i, j - i, n, axis);
    i = j;
  }
  plain_box_run(refs + i, n - i, n, axis);
}

void plain_sort(int32_t n, ref* refs, int32_t axis) {
  plain_places.clear();
  for (int32_t i = 0; i < n; ++i) plain_places.push_back({refs[i], size_t(i)});
  std::sort(plain_places.begin(), plain_places.end());
  plain_sort_axis(n, refs, axis);
}

// ---- Scenes ----------------------------------------------------------------------

struct scene {
  std::string name;
  std::vector<translucent_draw_record> records;
};

void place(translucent_draw_record& r, const vec3& at, const vec3& half) {
  mat3 yaw;
  yaw.m[0] = yaw.m[4] = yaw.m[8] = 1;
  mat4_identity(r.placement);
  r.placement.m[12] = at.x;
  r.placement.m[13] = at.y;
  r.placement.m[14] = at.z;
  translucent_part_bounds({-half.x, -half.y, -half.z}, {half.x, half.y, half.z}, r.placement, {0, 0, 0}, yaw, r);
}

// Parts at random around the camera: `range` across, `height` up, up to
// `size` wide; tall ones overlap on y so that only distance and yaw part them.
scene random_scene(const std::string& name, uint32_t seed, int32_t count, float range, float height, float size,
                   bool tall, int32_t biases) {
  scene s{name, std::vector<translucent_draw_record>(size_t(count))};
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> across(-range, range), up(-3000.0f, height), half(100.0f, size);
  std::uniform_int_distribution<int32_t> bias(0, biases - 1);
  uint32_t id = 1;
  for (translucent_draw_record& r : s.records) {
    const vec3 at{across(rng), up(rng), across(rng)};
    const float h = half(rng);
    place(r, at, {h, tall ? 50000.0f : h, h});
    r.sort_bias = bias(rng);
    r.pick_id = id++;
  }
  return s;
}

// Parts of 0.5 to 5 m on a 45 x 45 grid, listed in a random order: a
// column's boxes share their centre on x, and parts of the same rounded size
// have equal boxes on x and y, so the box levels meet equal keys.
scene grid_scene(const std::string& name, uint32_t seed, float spacing) {
  scene s{name, std::vector<translucent_draw_record>(2000)};
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> half(250.0f, 2500.0f);
  for (size_t i = 0; i < s.records.size(); ++i) {
    const float h = half(rng);
    const float x = float(int(i) % 45 - 22) * spacing + spacing / 2;
    const float z = float(int(i) / 45 - 22) * spacing + spacing / 2;
    place(s.records[i], {x, 1500.0f, z}, {h, h, h});
    s.records[i].pick_id = uint32_t(i + 1);
  }
  std::shuffle(s.records.begin(), s.records.end(), rng);
  return s;
}

// One of a few values, drawn from `rng`.
float pick_one(std::mt19937& rng, std::initializer_list<float> values) {
  std::uniform_int_distribution<size_t> at(0, values.size() - 1);
  return *(values.begin() + at(rng));
}

// The yaw range's end points, at distances d1 and d2 from the camera.
void place_yaw_ends(translucent_draw_record& r, float d1, float d2) {
  r.at_first = {-std::sin(r.yaw_first) * d1, std::cos(r.yaw_first) * d1};
  r.at_last = {-std::sin(r.yaw_last) * d2, std::cos(r.yaw_last) * d2};
}

// Every `step` records, record i + `offset` becomes an exact copy of record
// i but for its pick id.
void copy_records_every(std::vector<translucent_draw_record>& records, size_t step, size_t offset) {
  for (size_t i = 0; i + step < records.size(); i += step) {
    const uint32_t keep = records[i + offset].pick_id;
    records[i + offset] = records[i];
    records[i + offset].pick_id = keep;
  }
}

void copy_records(scene& s, size_t step, size_t offset) { copy_records_every(s.records, step, offset); }

// Records made by hand with every key drawn from a few values: equal keys
// at every level, boxes too thin to overlap, wrapped yaw ranges (both ends
// at -pi), equal farthest distances with different nearest ones and equal
// last yaws with different first ones.
scene few_values_scene(const std::string& name, uint32_t seed, int32_t count) {
  scene s{name, std::vector<translucent_draw_record>(size_t(count))};
  std::mt19937 rng(seed);
  const auto pick = [&rng](std::initializer_list<float> values) { return pick_one(rng, values); };
  constexpr float pi = 3.14159265f;
  uint32_t id = 1;
  for (translucent_draw_record& r : s.records) {
    for (int a = 0; a < 3; ++a) {
      r.box_min[a] = pick({-6000, -2000, -400, 0, 300, 2000, 7000});
      r.box_max[a] = r.box_min[a] + pick({0, 0.25f, 0.5f, 400, 3000, 9000});
    }
    r.nearest = pick({0, 1000, 1000.25f, 4000, 9000});
    r.farthest = r.nearest + pick({0, 0.5f, 3000, 8000});
    if (pick({0, 1, 1, 1, 1, 1}) == 0) {
      r.yaw_first = r.yaw_last = -pi;
    } else {
      r.yaw_first = pick({-2.5f, -1, -0.5f, -0.1f, 0, 0.4f, 1.5f});
      r.yaw_last = r.yaw_first + pick({0, 0.0005f, 0.2f, 0.6f, 1.5f});
    }
    const float d1 = pick({1000, 5000, 9000}), d2 = pick({1000, 5000, 12000});
    place_yaw_ends(r, d1, d2);
    r.sort_bias = int32_t(pick({0, 0, 0, 1, -3}));
    r.pick_id = id++;
  }
  // Some exact copies, scattered through the list.
  copy_records(s, 7, 3);
  return s;
}

// Records around the camera, every box straddling 0 on all three axes, with
// keys from a few values: the box levels hand the whole set on from axis to
// axis, and equal distances, biases and yaw ranges follow. With `thin`, some
// boxes lie below or above 0, too thin to overlap the ones sharing their
// minimum or maximum.
scene around_camera_scene(const std::string& name, uint32_t seed, int32_t count, bool thin) {
  scene s{name, std::vector<translucent_draw_record>(size_t(count))};
  std::mt19937 rng(seed);
  const auto pick = [&rng](std::initializer_list<float> values) { return pick_one(rng, values); };
  uint32_t id = 1;
  for (translucent_draw_record& r : s.records) {
    for (int a = 0; a < 3; ++a) {
      r.box_min[a] = pick({-3000, -1000, -400});
      r.box_max[a] = pick({300, 1000, 5000});
      const float shape = thin ? pick({0, 0, 0, 1, 2}) : 0;
      if (shape == 1) r.box_max[a] = r.box_min[a] + pick({0, 0.25f});
      if (shape == 2) r.box_min[a] = r.box_max[a] - pick({0, 0.25f});
    }
    r.nearest = 0;
    r.farthest = pick({4000, 6000, 9000});
    r.yaw_first = pick({-3, -1, 0, 0.5f});
    r.yaw_last = r.yaw_first + pick({0.2f, 1, 2.5f});
    const float d1 = pick({500, 2000, 4000}), d2 = pick({500, 3000});
    place_yaw_ends(r, d1, d2);
    r.sort_bias = int32_t(pick({0, 0, 1}));
    r.pick_id = id++;
  }
  return s;
}

// Many records whose box ends lie on a lattice of half the overlap, so that
// neighbours overlap by exactly the overlap, by less or by more, with equal
// and empty boxes among them: on each axis the boxes chain across 0 or
// leave a gap somewhere. Other keys come from a few values.
scene chained_scene(const std::string& name, uint32_t seed, int32_t count, float unit) {
  scene s{name, std::vector<translucent_draw_record>(size_t(count))};
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> start(-40, 40), width(0, 6), wide(0, 30);
  const auto pick = [&rng](std::initializer_list<float> values) { return pick_one(rng, values); };
  uint32_t id = 1;
  for (translucent_draw_record& r : s.records) {
    for (int a = 0; a < 3; ++a) {
      const int32_t low = start(rng), span = rng() % 4 == 0 ? wide(rng) : width(rng);
      r.box_min[a] = float(low) * 0.25f * unit;
      r.box_max[a] = float(low + span) * 0.25f * unit;
    }
    r.nearest = pick({0, 500, 2000});
    r.farthest = r.nearest + pick({1000, 3000, 3000.25f});
    r.yaw_first = pick({-2, -0.5f, 0, 1});
    r.yaw_last = r.yaw_first + pick({0.3f, 1, 2});
    const float d1 = pick({500, 2000}), d2 = pick({800, 3000});
    place_yaw_ends(r, d1, d2);
    r.sort_bias = int32_t(pick({0, 0, 2}));
    r.pick_id = id++;
  }
  copy_records(s, 5, 2);
  return s;
}

// Random parts with groups of three whose boxes are equal and thinner than
// the overlap on x: each of them ends a run of its own.
scene thin_copies_scene(const std::string& name, uint32_t seed) {
  scene s = random_scene(name, seed, 240, 60000, 8000, 2500, false, 1);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> across(-60000, 60000), half(100.0f, 2500.0f);
  for (size_t i = 0; i + 3 <= 90; i += 3) {
    const vec3 at{across(rng), 1000, across(rng)};
    for (size_t k = i; k < i + 3; ++k) {
      place(s.records[k], at, {0.125f, half(rng), half(rng)});
      s.records[k].box_min[1] = s.records[i].box_min[1];
      s.records[k].box_max[1] = s.records[i].box_max[1];
    }
  }
  std::shuffle(s.records.begin(), s.records.end(), rng);
  return s;
}

std::vector<scene> scenes() {
  std::vector<scene> all;
  all.push_back(random_scene("dense 2000 within 200 m", 7162, 2000, 200000, 20000, 2500, false, 1));
  all.push_back(random_scene("dense tall 1500 within 60 m", 11, 1500, 60000, 5000, 2000, true, 1));
  all.push_back(random_scene("near the camera, wide yaw ranges", 12, 400, 6000, 3000, 2500, true, 1));
  all.push_back(random_scene("three biases", 13, 800, 40000, 5000, 3000, true, 3));
  for (uint32_t seed = 20; seed < 60; ++seed)
    all.push_back(random_scene("random " + std::to_string(seed), seed, int32_t(2 + seed * 13 % 500),
                               float(3000 + seed * 2111 % 90000), 8000, float(300 + seed * 97 % 4000), seed % 2 == 0,
                               1 + int32_t(seed % 3)));
  // A cluster 50 m ahead: every record overlaps every other in box,
  // distance and yaw (at 300, too many pairs for neighbour lists), all
  // with the same bias: the counts straddle std::sort's small-run limits.
  for (const int32_t count : {2, 3, 16, 17, 18, 33, 64, 65, 129, 300}) {
    scene s{"cluster of " + std::to_string(count), std::vector<translucent_draw_record>(size_t(count))};
    std::mt19937 rng(16);
    std::uniform_real_distribution<float> spread(-800.0f, 800.0f), half(300.0f, 900.0f);
    uint32_t id = 1;
    for (translucent_draw_record& r : s.records) {
      place(r, {spread(rng), 1000 + spread(rng), 50000 + spread(rng)}, {half(rng), half(rng), half(rng)});
      r.pick_id = id++;
    }
    all.push_back(s);
  }
  // Equal keys everywhere: copies of a few records (ties at every level).
  {
    scene s = random_scene("copies", 14, 12, 20000, 3000, 2000, true, 1);
    std::vector<translucent_draw_record> copies;
    for (int k = 0; k < 25; ++k)
      for (const translucent_draw_record& r : s.records) copies.push_back(r);
    for (size_t i = 0; i < copies.size(); ++i) copies[i].pick_id = uint32_t(i + 1);
    s.records = copies;
    all.push_back(s);
  }
  all.push_back(grid_scene("grid of 2000, 8 m apart", 7162, 8000));
  all.push_back(grid_scene("grid of 2000, 5 m apart", 5, 5000));
  for (uint32_t seed = 1; seed < 4; ++seed)
    all.push_back(thin_copies_scene("thin copies " + std::to_string(seed), seed));
  for (uint32_t seed = 60; seed < 100; ++seed)
    all.push_back(few_values_scene("few values " + std::to_string(seed), seed, int32_t(2 + seed * 37 % 700)));
  for (uint32_t seed = 100; seed < 180; ++seed)
    all.push_back(around_camera_scene("around the camera " + std::to_string(seed), seed,
                                      int32_t(seed < 120 ? 2 + seed * 29 % 400 : 2 + seed % 60), seed % 2 == 1));
  for (uint32_t seed = 200; seed < 260; ++seed)
    all.push_back(chained_scene("chained " + std::to_string(seed), seed, int32_t(64 + seed * 53 % 500),
                                seed % 3 == 0 ? 1.0f : (seed % 3 == 1 ? 2.0f : 4000.0f)));
  // Footprint points that do not lie at their yaw range (records made by hand).
  {
    scene s = random_scene("footprints off their yaw", 15, 300, 30000, 3000, 2500, true, 1);
    std::mt19937 rng(15);
    std::uniform_real_distribution<float> off(-4000.0f, 4000.0f);
    for (translucent_draw_record& r : s.records) {
      r.at_first.x += off(rng);
      r.at_last.z += off(rng);
    }
    all.push_back(s);
  }
  return all;
}

// The list holds the records in their order, or (`backwards`) last first,
// so that a record's place in the list differs from its place in memory.
std::vector<uint32_t> order_of(std::vector<translucent_draw_record>& records, void (*sort)(int32_t, ref*, int32_t),
                               bool backwards = false) {
  std::vector<ref> refs;
  for (translucent_draw_record& r : records) refs.push_back(&r);
  if (backwards) std::reverse(refs.begin(), refs.end());
  sort(int32_t(refs.size()), refs.data(), 0);
  std::vector<uint32_t> ids;
  for (const ref r : refs) ids.push_back(r->pick_id);
  return ids;
}

// A thin box sharing the largest maximum (or the smallest minimum) with a
// box straddling 0 is a run of its own, whichever of them comes first.
TEST(TranslucentSortOrder, ThinBoxesBesideStraddlingOnesSharingAnEnd) {
  struct box_case {
    float thin_min, thin_max;
  };
  const box_case cases[] = {{4999.75f, 5000}, {5000, 5000}, {-3000, -2999.75f}, {-3000, -3000}};
  for (const box_case& c : cases) {
    for (int axis = 0; axis < 3; ++axis) {
      for (const bool thin_first : {false, true}) {
        std::vector<translucent_draw_record> records(3);
        for (size_t k = 0; k < records.size(); ++k) {
          translucent_draw_record& r = records[k];
          for (int a = 0; a < 3; ++a) {
            r.box_min[a] = -1000;
            r.box_max[a] = 1000;
          }
          r.farthest = float(3000 + 2000 * k);
          r.yaw_last = 0.2f;
          r.pick_id = uint32_t(k + 1);
        }
        translucent_draw_record& thin = records[thin_first ? 0 : 1];
        translucent_draw_record& straddling = records[thin_first ? 1 : 0];
        straddling.box_min[axis] = -3000;
        straddling.box_max[axis] = 5000;
        thin.box_min[axis] = c.thin_min;
        thin.box_max[axis] = c.thin_max;
        EXPECT_EQ(order_of(records, sort_translucent), order_of(records, plain_sort))
            << c.thin_min << " " << axis << " " << thin_first;
      }
    }
  }
}

// A box side's sort takes only the records before the first one reaching
// past 0 (the stop). Here the stop is the box reaching farthest on that
// side; the others on the side end beyond it, at it, just short of it or
// exactly at 0, and some of them are exact copies; on small and large sets,
// on every axis and both sides.
TEST(TranslucentSortOrder, BoxSidesCutAtTheFirstBoxReachingPastZero) {
  struct side_case {
    const char* name;
    float stop_min, stop_max;                  // on the positive side; mirrored for the negative
    std::initializer_list<float> others_max;   // the others' far ends, their near ends at 0 or beyond
  };
  const side_case cases[] = {
      {"others beyond the stop", -400, 3000, {3500, 6000, 9000}},
      {"others ending at the stop", -400, 3000, {3000, 3000, 2999.75f}},
      {"others short of the stop", -400, 3000, {2000, 2999.75f, 1000}},
      {"stop reaching just past 0", -0.25f, 3000, {3000, 5000, 2500}},
      {"others from 0 to the stop", -400, 3000, {0, 0.25f, 3000}},
  };
  for (const side_case& c : cases) {
    for (const int side : {1, -1}) {
      for (int axis = 0; axis < 3; ++axis) {
        for (const int32_t count : {9, 70}) {
          std::mt19937 rng(uint32_t(count + axis));
          const auto pick = [&rng](std::initializer_list<float> values) { return pick_one(rng, values); };
          std::vector<translucent_draw_record> records(static_cast<size_t>(count));
          uint32_t id = 1;
          for (translucent_draw_record& r : records) {
            for (int a = 0; a < 3; ++a) {
              r.box_min[a] = pick({-3000, -1000, 200});
              r.box_max[a] = r.box_min[a] + pick({0.25f, 1500, 5000});
            }
            const bool stop = id % 5 == 1, near_end_at_zero = id % 3 == 0;
            const float low = stop ? c.stop_min : (near_end_at_zero ? 0.0f : pick({0, 250, 1000}));
            const float high = stop ? c.stop_max : std::max(low, pick(c.others_max));
            r.box_min[axis] = side > 0 ? low : -high;
            r.box_max[axis] = side > 0 ? high : -low;
            r.nearest = pick({0, 500, 2000});
            r.farthest = r.nearest + pick({1000, 3000});
            r.yaw_first = pick({-2, 0, 1});
            r.yaw_last = r.yaw_first + pick({0.3f, 1});
            place_yaw_ends(r, pick({500, 2000}), pick({800, 3000}));
            r.pick_id = id++;
          }
          copy_records_every(records, 4, 3);
          EXPECT_EQ(order_of(records, sort_translucent), order_of(records, plain_sort))
              << c.name << " side " << side << " axis " << axis << " count " << count;
        }
      }
    }
  }
}

// Large sets whose records share one sort bias (handed on to the yaw level
// without a sort by bias), some of them with one farthest distance too: a
// cluster around the camera that reaches the bias level whole, alone or
// among records farther out with other biases; with some yaw ranges that
// are not numbers, the yaw level's sort takes the order the bias level gives.
TEST(TranslucentSortOrder, LargeSetsOfOneBias) {
  struct equal_case {
    int32_t cluster, others;
    bool one_distance;  // every cluster record has the same farthest distance
    bool nan_yaws;      // every seventh cluster record's last yaw is NaN
  };
  const equal_case cases[] = {{64, 0, false, false},    {65, 0, true, false},   {300, 0, false, false},
                              {70, 400, false, false},  {200, 300, true, false}, {90, 200, false, false},
                              {64, 0, false, true},     {200, 300, true, true}};
  for (const equal_case& c : cases) {
    std::mt19937 rng(uint32_t(c.cluster * 3 + c.others));
    const auto pick = [&rng](std::initializer_list<float> values) { return pick_one(rng, values); };
    std::uniform_real_distribution<float> yaw(-2.5f, 2.0f), far(100000, 400000);
    std::vector<translucent_draw_record> records(size_t(c.cluster + c.others));
    uint32_t id = 1;
    for (size_t k = 0; k < records.size(); ++k) {
      translucent_draw_record& r = records[k];
      const bool in_cluster = k < size_t(c.cluster);
      for (int a = 0; a < 3; ++a) {
        r.box_min[a] = in_cluster ? pick({-3000, -1000}) : far(rng);
        r.box_max[a] = r.box_min[a] + (in_cluster ? pick({4000, 6000}) : 500);
      }
      r.nearest = in_cluster ? 0 : r.box_min[0];
      r.farthest = in_cluster && c.one_distance ? 9000 : r.nearest + pick({4000, 6000, 9000});
      r.yaw_first = yaw(rng);
      r.yaw_last = r.yaw_first + pick({0.2f, 0.5f});
      place_yaw_ends(r, pick({500, 2000}), pick({800, 3000}));
      r.sort_bias = in_cluster ? -3 : int32_t(pick({0, 1}));
      if (in_cluster && c.nan_yaws && k % 7 == 0) r.yaw_last = std::nanf("");
      r.pick_id = id++;
    }
    std::shuffle(records.begin(), records.end(), rng);
    for (const bool backwards : {false, true})
      EXPECT_EQ(order_of(records, sort_translucent, backwards), order_of(records, plain_sort, backwards))
          << c.cluster << " " << c.others << " " << c.nan_yaws << " " << backwards;
  }
}

// Seventy records straddling 0 on every axis but one; on that axis two
// records A and B come first on one side and overlap by exactly the
// overlap (a cut), by just more (no cut), or share the top end's
// neighbourhood; the rest lie below both. Distances tell every record apart,
// A the nearest, so a wrongly joined run shows in the order.
TEST(TranslucentSortOrder, LargeSetsCutExactlyAtTheOverlap) {
  struct chain_case {
    float a_min, a_max, b_min, b_max, rest_min, rest_max;
  };
  const chain_case cases[] = {
      {999.75f, 1000, -1000, 999.9f, -1000, 400},     // cut between the two highest ends
      {500, 1000, -1000, 500.5f, -1000, 400},         // overlap of exactly 0.5: cut
      {500, 1000, -1000, 500.75f, -1000, 400},        // overlap above 0.5: one run
      {-1000, -500, -500.5f, 1000, -400, 1000},       // the negative side, cut
      {-1000, -500, -500.75f, 1000, -400, 1000},      // the negative side, one run
      {-1000, -999.75f, -999.9f, 1000, -400, 1000},   // cut between the two lowest ends
  };
  for (const chain_case& c : cases) {
    for (int axis = 1; axis < 3; ++axis) {
      std::vector<translucent_draw_record> records(70);
      for (size_t k = 0; k < records.size(); ++k) {
        translucent_draw_record& r = records[k];
        for (int a = 0; a < 3; ++a) {
          r.box_min[a] = a == axis ? c.rest_min : -1000;
          r.box_max[a] = a == axis ? c.rest_max : 1000;
        }
        r.farthest = float(2000 + 10 * k);
        r.nearest = r.farthest - 0.25f;
        r.yaw_last = 0.2f;
        r.pick_id = uint32_t(k + 1);
      }
      records[0].box_min[axis] = c.a_min;
      records[0].box_max[axis] = c.a_max;
      records[0].farthest = 1000;
      records[0].nearest = 999.75f;
      records[1].box_min[axis] = c.b_min;
      records[1].box_max[axis] = c.b_max;
      EXPECT_EQ(order_of(records, sort_translucent), order_of(records, plain_sort)) << c.a_min << " " << axis;
    }
  }
}

// Boxes that all share a stretch on one axis: longer than the overlap, the
// whole set goes on to the next axis whichever side's scan takes it; just the
// overlap long, the scans cut it as usual. The other axes and the later keys
// come from a few values (equal keys, exact copies), so the next levels meet
// ties in whatever order the set arrives.
// Boxes that share the stretch low..high on `axis` exactly: with `pinned`
// > 0 each box reaching above it starts at `low` and a quarter end at
// `high`, so the positive side's scan meets the boxes ending at `high` with
// `low` as its running minimum; with `pinned` < 0 the same mirrored, for the
// negative side's scan. Every other key is distinct, so no level leaves a
// tie for a later one to settle.
std::vector<translucent_draw_record> pinned_stretch(float low, float high, int pinned, int axis, int32_t count,
                                                    std::mt19937& rng) {
  std::uniform_real_distribution<float> reach(1, 3000), place(-5000, 5000), width(1, 7000), yaw(-2, 1);
  std::vector<translucent_draw_record> records(static_cast<size_t>(count));
  uint32_t id = 1;
  for (translucent_draw_record& r : records) {
    const bool ends_at_the_stretch = id % 4 == 0;
    for (int a = 0; a < 3; ++a) {
      r.box_min[a] = place(rng);
      r.box_max[a] = r.box_min[a] + width(rng);
    }
    if (pinned > 0) {
      r.box_min[axis] = ends_at_the_stretch ? low - reach(rng) : low;
      r.box_max[axis] = ends_at_the_stretch ? high : high + reach(rng);
    } else {
      r.box_min[axis] = ends_at_the_stretch ? low : low - reach(rng);
      r.box_max[axis] = ends_at_the_stretch ? high + reach(rng) : high;
    }
    r.nearest = reach(rng);
    r.farthest = r.nearest + reach(rng);
    r.yaw_first = yaw(rng);
    r.yaw_last = r.yaw_first + 0.3f;
    place_yaw_ends(r, r.nearest, r.farthest);
    r.pick_id = id++;
  }
  return records;
}

TEST(TranslucentSortOrder, BoxesSharingAStretchOnOneAxis) {
  // `pinned`: the boxes of pinned_stretch, for the side it names.
  struct stretch_case {
    float low, high;  // the stretch every box takes in
    int pinned;
  };
  const stretch_case cases[] = {
      {3000, 3000.5f, 0},      // exactly the overlap
      {3000, 3000.5f, 1},      // exactly the overlap, cut at the shortest box
      {-3000.5f, -3000, -1},   // the same on the negative side
      {3000, 3000.75f, 0},     // just longer, on the positive side
      {3000, 3000.75f, 1},
      {2000, 6000, 0},         // positive side
      {-6000, -2000, 0},       // negative side
      {-0.25f, 0.5f, 0},       // across 0
      {0, 400, 0},             // from 0
      {-400, 0, 0},            // up to 0
  };
  for (const stretch_case& c : cases) {
    for (int axis = 0; axis < 3; ++axis) {
      for (const int32_t count : {12, 40, 150}) {
        std::mt19937 rng(uint32_t(count * 7 + axis));
        const auto pick = [&rng](std::initializer_list<float> values) { return pick_one(rng, values); };
        std::vector<translucent_draw_record> records(static_cast<size_t>(count));
        uint32_t id = 1;
        if (c.pinned != 0) {
          records = pinned_stretch(c.low, c.high, c.pinned, axis, count, rng);
          EXPECT_EQ(order_of(records, sort_translucent), order_of(records, plain_sort))
              << "pinned " << c.pinned << " axis " << axis << " count " << count;
          continue;
        }
        for (translucent_draw_record& r : records) {
          for (int a = 0; a < 3; ++a) {
            if (a == axis) {
              r.box_min[a] = c.low - pick({0, 0, 0.25f, 250, 1000});
              r.box_max[a] = c.high + pick({0, 0, 0.25f, 250, 3000});
            } else {
              r.box_min[a] = pick({-5000, -1000, -1000, 200, 4000});
              r.box_max[a] = r.box_min[a] + pick({0.25f, 600, 2000, 7000});
            }
          }
          r.nearest = pick({0, 500, 500, 2000});
          r.farthest = r.nearest + pick({1000, 3000, 3000.25f});
          r.yaw_first = pick({-2, -0.5f, 0, 1});
          r.yaw_last = r.yaw_first + pick({0.3f, 1, 2});
          place_yaw_ends(r, pick({500, 2000}), pick({800, 3000}));
          r.sort_bias = int32_t(pick({0, 0, 2}));
          r.pick_id = id++;
        }
        for (size_t i = 0; i + 6 < records.size(); i += 6) {
          const uint32_t keep = records[i + 4].pick_id;
          records[i + 4] = records[i];
          records[i + 4].pick_id = keep;
        }
        EXPECT_EQ(order_of(records, sort_translucent), order_of(records, plain_sort))
            << c.low << " " << c.high << " axis " << axis << " count " << count;
      }
    }
  }
}

// Boxes sharing a stretch on x and y but for one record, anywhere in the
// list (the look for a shared stretch ends as soon as the axis it starts on
// has none left, checking once every few records): that record's box ends
// short of the stretch by less than the overlap, by exactly the overlap or
// not at all. For a cut on y the boxes may also chain on x (each overlapping
// the next), so that the set is one run on x handed on whole to y.
TEST(TranslucentSortOrder, OneBoxCuttingTheSharedStretchAnywhereInTheList) {
  struct cut_case {
    int axis;     // the axis whose stretch the record cuts
    float reach;  // how far past the stretch's low end its box reaches
  };
  const cut_case cases[] = {{0, 0.25f}, {0, 0.5f}, {0, 0.75f}, {1, 0.25f}, {1, 0.5f}, {1, 0.75f}};
  for (const cut_case& c : cases) {
    for (const bool chained : {false, true}) {
      if (chained && c.axis == 0) continue;
      for (const int32_t count : {20, 40, 70}) {
        for (const int32_t cut : {0, 1, 2, 15, 16, 17, 18, 31, 32, 33, 34, count - 1}) {
          if (cut >= count) continue;
          std::mt19937 rng(uint32_t(count * 131 + cut * 7 + c.axis));
          const auto pick = [&rng](std::initializer_list<float> values) { return pick_one(rng, values); };
          std::vector<translucent_draw_record> records(static_cast<size_t>(count));
          uint32_t id = 1;
          for (translucent_draw_record& r : records) {
            for (int a = 0; a < 2; ++a) {
              r.box_min[a] = 3000 - pick({0, 0, 250, 1000});
              r.box_max[a] = 4000 + pick({0, 250, 3000});
            }
            if (chained) {
              r.box_min[0] = 1000 + 300 * float(id);
              r.box_max[0] = r.box_min[0] + 400;
            }
            r.box_min[2] = pick({-5000, -1000, 200, 4000});
            r.box_max[2] = r.box_min[2] + pick({0.25f, 600, 2000});
            r.nearest = pick({0, 500, 2000});
            r.farthest = r.nearest + pick({1000, 3000});
            r.yaw_first = pick({-2, 0, 1});
            r.yaw_last = r.yaw_first + pick({0.3f, 1});
            place_yaw_ends(r, pick({500, 2000}), pick({800, 3000}));
            r.sort_bias = int32_t(pick({0, 0, 2}));
            r.pick_id = id++;
          }
          std::shuffle(records.begin(), records.end(), rng);
          // Some record other than the cutting one starts the stretch.
          records[size_t(cut == 0 ? 1 : 0)].box_min[c.axis] = 3000;
          records[size_t(cut)].box_min[c.axis] = 1000;
          records[size_t(cut)].box_max[c.axis] = 3000 + c.reach;
          for (const bool backwards : {false, true})
            EXPECT_EQ(order_of(records, sort_translucent, backwards), order_of(records, plain_sort, backwards))
                << "axis " << c.axis << " reach " << c.reach << (chained ? " chained" : "") << " count " << count
                << " cut " << cut << (backwards ? " backwards" : "");
        }
      }
    }
  }
}

// Keys bunched in one place with one far away, keys whose span is too small
// or too large for a float, keys equal but for their sign, keys on the edges
// of the bucket sort's buckets and evenly spread keys: on small and large
// sets, sorted on the boxes and on the distances.
TEST(TranslucentSortOrder, KeysBunchedOrSpreadOrAtTheEndsOfTheFloats) {
  constexpr float infinity = std::numeric_limits<float>::infinity();
  const float denormal = std::numeric_limits<float>::denorm_min();
  struct key_case {
    const char* name;
    std::vector<float> values;  // the keys are drawn from these; empty: spread evenly
  };
  // Keys on a lattice of 1/8 m (whole millimetres) or of 2^-4 mm from -8
  // to 8 m, both zeros among them: for the set sizes below many keys fall
  // exactly on the edge between two buckets, and the largest in the last.
  std::vector<float> lattice{-0.0f, 0.0f}, fine_lattice{-0.0f, 0.0f};
  for (int k = -64; k <= 64; ++k) {
    lattice.push_back(float(k) * 125.0f);
    fine_lattice.push_back(float(k) * 0.0625f);
  }
  const key_case cases[] = {
      {"bucket edges", lattice},
      {"bucket edges, fractions", fine_lattice},
      {"zeros and one key", {-0.0f, 0.0f, -0.0f, 0.0f, 250}},
      {"bunched, one far", {1000, 1000.25f, 1001, 1002.5f, 1003, 1004, 1005, 1006, 900000000}},
      {"tiny span", {denormal, 2 * denormal, 3 * denormal, 0}},
      {"signed zeros", {-0.0f, 0.0f, 600, -600}},
      {"infinite", {-infinity, infinity, 100, 2000, -3000}},
      {"largest floats", {-std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), 7}},
      {"spread", {}},
  };
  for (const key_case& c : cases) {
    for (const int32_t count : {20, 50, 63, 64, 65, 129, 300}) {
      std::mt19937 rng(static_cast<uint32_t>(count));
      std::uniform_int_distribution<size_t> at(0, c.values.empty() ? 0 : c.values.size() - 1);
      std::uniform_real_distribution<float> spread(-40000.0f, 40000.0f);
      const auto key = [&] { return c.values.empty() ? spread(rng) : c.values[at(rng)]; };
      std::vector<translucent_draw_record> records(static_cast<size_t>(count));
      uint32_t id = 1;
      for (translucent_draw_record& r : records) {
        // Every box on x apart from the others but by its key; y and z
        // straddle 0, so the distances are sorted too.
        r.box_max[0] = key();
        r.box_min[0] = r.box_max[0] - 0.25f;
        for (int a = 1; a < 3; ++a) {
          r.box_min[a] = -1000;
          r.box_max[a] = 1000;
        }
        r.farthest = std::fabs(key());
        r.nearest = r.farthest - 0.25f;
        r.yaw_first = 0;
        r.yaw_last = 0.2f + float(id % 3);
        place_yaw_ends(r, 1000, 1500);
        r.pick_id = id++;
      }
      EXPECT_EQ(order_of(records, sort_translucent), order_of(records, plain_sort)) << c.name << " " << count;
      // The same keys in a set that goes on whole to the distance level.
      for (translucent_draw_record& r : records) {
        r.box_min[0] = -1000;
        r.box_max[0] = 1000;
      }
      EXPECT_EQ(order_of(records, sort_translucent), order_of(records, plain_sort)) << c.name << " " << count;
    }
  }
}

float spread_key(std::mt19937& rng) { return std::uniform_real_distribution<float>(-40000, 40000)(rng); }

// Sets of every size from 2 to past 32 keys, listed in a random order, with
// first keys all apart, equal in pairs (the second key or the place decides),
// equal in one pair only, -0 beside +0, or infinite: sorted on the boxes
// and on the distances.
TEST(TranslucentSortOrder, SmallSetsWithFirstKeysApartOrEqual) {
  constexpr float infinity = std::numeric_limits<float>::infinity();
  struct key_case {
    const char* name;
    // Record i of n: the maximum and the width of its box on x.
    std::pair<float, float> (*key)(std::mt19937& rng, int32_t i, int32_t n);
  };
  const key_case cases[] = {
      {"apart", [](std::mt19937& rng, int32_t, int32_t) { return std::pair{spread_key(rng), 0.25f}; }},
      {"equal pairs, widths apart",
       [](std::mt19937&, int32_t i, int32_t) { return std::pair{float(i / 2) * 1000, 0.25f + float(i)}; }},
      {"equal pairs of boxes", [](std::mt19937&, int32_t i, int32_t) { return std::pair{float(i / 2) * 1000, 0.25f}; }},
      {"one equal pair",
       [](std::mt19937&, int32_t i, int32_t n) { return std::pair{i == n - 1 ? 0.0f : float(i) * 1000, 0.5f}; }},
      {"signed zeros",
       [](std::mt19937& rng, int32_t i, int32_t) {
         return std::pair{i % 4 == 0 ? 0.0f : i % 4 == 1 ? -0.0f : spread_key(rng), 0.25f};
       }},
      {"infinite",
       [](std::mt19937& rng, int32_t i, int32_t) {
         return std::pair{i == 0 ? infinity : i == 1 ? -infinity : i == 2 ? infinity : spread_key(rng), 0.25f};
       }},
  };
  for (const key_case& c : cases) {
    for (int32_t count = 2; count <= 40; ++count) {
      std::mt19937 rng(static_cast<uint32_t>(count));
      std::vector<translucent_draw_record> records(static_cast<size_t>(count));
      for (int32_t i = 0; i < count; ++i) {
        translucent_draw_record& r = records[size_t(i)];
        const auto [high, width] = c.key(rng, i, count);
        r.box_max[0] = high;
        r.box_min[0] = high - width;
        for (int a = 1; a < 3; ++a) {
          r.box_min[a] = -1000;
          r.box_max[a] = 1000;
        }
        r.farthest = std::fabs(high);
        r.nearest = r.farthest - 0.25f;
        r.yaw_first = 0;
        r.yaw_last = 0.2f + float(i % 3);
        place_yaw_ends(r, 1000, 1500);
        r.pick_id = uint32_t(i + 1);
      }
      std::shuffle(records.begin(), records.end(), rng);
      EXPECT_EQ(order_of(records, sort_translucent), order_of(records, plain_sort)) << c.name << " " << count;
      // The same keys in a set that goes on whole to the distance level.
      for (translucent_draw_record& r : records) {
        r.box_min[0] = -1000;
        r.box_max[0] = 1000;
      }
      EXPECT_EQ(order_of(records, sort_translucent), order_of(records, plain_sort)) << c.name << " " << count;
    }
  }
}

// The selection over a run against its plain loop, on runs whose records
// chain in yaw, of sizes about the 64 positions of a word of the pending
// set (so that a candidate's neighbours sit on both sides of a word's edge),
// with near and far footprints (decided by the bounds or by the
// trigonometry) and copies (comparisons that neither side wins).
TEST(TranslucentSortOrder, SelectionInRunsMatchesThePlainLoop) {
  for (const int32_t count : {2, 63, 64, 65, 127, 128, 129, 200, 700}) {
    for (const float width : {0.02f, 0.3f}) {
      std::mt19937 rng(uint32_t(count) * 3 + (width > 0.1f));
      std::uniform_real_distribution<float> yaw(-2.5f, 2.5f), reach(400, 60000), widen(0.002f, 1);
      std::vector<translucent_draw_record> records(static_cast<size_t>(count));
      uint32_t id = 1;
      for (translucent_draw_record& r : records) {
        r.yaw_first = yaw(rng);
        r.yaw_last = r.yaw_first + width * widen(rng);
        const float d1 = reach(rng), d2 = rng() % 3 == 0 ? d1 : reach(rng);
        place_yaw_ends(r, d1, d2);
        r.pick_id = id++;
      }
      copy_records_every(records, 9, 4);
      std::vector<ref> plain;
      for (translucent_draw_record& r : records) plain.push_back(&r);
      std::vector<translucent_sort_item> copies(records.size());
      std::vector<translucent_sort_item*> items;
      for (size_t i = 0; i < records.size(); ++i) {
        copies[i].yaw_first = records[i].yaw_first;
        copies[i].yaw_last = records[i].yaw_last;
        copies[i].record = &records[i];
        items.push_back(&copies[i]);
      }
      for (int32_t s = 0; s + 1 < count; ++s) select_farthest_in_yaw(count - s, plain.data() + s);
      select_farthest_in_runs(count, items.data());
      std::vector<uint32_t> expected, got;
      for (const ref r : plain) expected.push_back(r->pick_id);
      for (const translucent_sort_item* it : items) got.push_back(it->record->pick_id);
      EXPECT_EQ(got, expected) << count << " " << width;
    }
  }
}

TEST(TranslucentSortOrder, EveryLevelGivesThePlainSortsOrder) {
  for (scene& s : scenes()) {
    for (const bool backwards : {false, true}) {
      const std::vector<uint32_t> expected = order_of(s.records, plain_sort, backwards);
      EXPECT_EQ(order_of(s.records, sort_translucent, backwards), expected) << s.name << " " << backwards;
    }
  }
}

}  // namespace
}  // namespace tavrin

namespace tavrin {
namespace {

// Records whose keys are not numbers (a part placed at NaN) still come out
// once each, beside the others.
TEST(TranslucentSortOrder, RecordsWithKeysThatAreNotNumbersAreKept) {
  for (uint32_t seed = 1; seed < 30; ++seed) {
    scene s = few_values_scene("not numbers", seed, int32_t(40 + seed * 23 % 300));
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> at(0, s.records.size() - 1);
    for (int k = 0; k < 12; ++k) {
      translucent_draw_record& r = s.records[at(rng)];
      switch (k % 4) {
        case 0: r.box_max[k % 3] = std::nanf(""); break;
        case 1: r.box_min[k % 3] = std::nanf(""); break;
        case 2: r.farthest = std::nanf(""); break;
        default: r.yaw_last = std::nanf(""); break;
      }
    }
    std::vector<uint32_t> ids = order_of(s.records, sort_translucent);
    std::sort(ids.begin(), ids.end());
    std::vector<uint32_t> all;
    for (const translucent_draw_record& r : s.records) all.push_back(r.pick_id);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(ids, all) << seed;
    for (const bool backwards : {false, true})
      EXPECT_EQ(order_of(s.records, sort_translucent, backwards), order_of(s.records, plain_sort, backwards))
          << seed << " " << backwards;
  }
}

// A key that is not a number in one record alone, each key in turn, on
// small and large sets: the sort still gives the plain sort's order.
TEST(TranslucentSortOrder, OneKindOfKeyNotANumber) {
  struct key_case {
    const char* name;
    float* (*key)(translucent_draw_record&);
  };
  const key_case cases[] = {
      {"box min x", [](translucent_draw_record& r) { return &r.box_min[0]; }},
      {"box min y", [](translucent_draw_record& r) { return &r.box_min[1]; }},
      {"box min z", [](translucent_draw_record& r) { return &r.box_min[2]; }},
      {"box max x", [](translucent_draw_record& r) { return &r.box_max[0]; }},
      {"box max y", [](translucent_draw_record& r) { return &r.box_max[1]; }},
      {"box max z", [](translucent_draw_record& r) { return &r.box_max[2]; }},
      {"nearest", [](translucent_draw_record& r) { return &r.nearest; }},
      {"farthest", [](translucent_draw_record& r) { return &r.farthest; }},
      {"yaw first", [](translucent_draw_record& r) { return &r.yaw_first; }},
      {"yaw last", [](translucent_draw_record& r) { return &r.yaw_last; }},
  };
  for (const key_case& c : cases) {
    for (uint32_t seed = 1; seed < 16; ++seed) {
      scene s = few_values_scene("one key not a number", seed, int32_t(20 + seed * 41 % 400));
      std::mt19937 rng(seed);
      std::uniform_int_distribution<size_t> at(0, s.records.size() - 1);
      for (int k = 0; k < 3; ++k) *c.key(s.records[at(rng)]) = std::nanf("");
      for (const bool backwards : {false, true})
        EXPECT_EQ(order_of(s.records, sort_translucent, backwards), order_of(s.records, plain_sort, backwards))
            << c.name << " " << seed << " " << backwards;
    }
  }
}

}  // namespace
}  // namespace tavrin
