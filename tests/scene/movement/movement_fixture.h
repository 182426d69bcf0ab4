// A small world for the own avatar's movement: a fake clock, recorded jobs,
// scripted inputs and pushes, and object slots holding collision meshes
// built from a few triangles.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/bytes.h"
#include "geometry/collision_tree.h"
#include "scene/collision/collision_areas.h"
#include "scene/collision/collision_meshes.h"
#include "scene/collision/collision_world.h"
#include "scene/collision/overlap_pairs.h"
#include "scene/movement/movement_hooks.h"
#include "scene/movement/own_movement_state.h"
#include "scene/object_map.h"
#include "scene/objects_in_view.h"

namespace tavrin::movement_testing {

struct sent_job {
  uint8_t channel = 0;
  std::vector<uint8_t> bytes;
  uint32_t type() const { return get_u32le(bytes.data()); }
};

// A triangle in part millimetres.
struct mm_triangle {
  vec3 a, b, c;
  uint8_t material = 0;
};

struct world {
  uint32_t tick = 0;
  movement_input input;
  movement_restrictions limits;
  impulse_take impulse;
  std::vector<sent_job> jobs;
  bool passive = false, full = true, seated = false;
  uint16_t session = 7;
  int32_t check_calls = 0;
  int32_t check_answer = 0;
  int32_t stand_ups = 0;
  std::vector<uint16_t> teleport_areas;  // x | y << 8, one per teleport carried out
  std::vector<blocking_entry> blockings;
  struct other_avatar {
    uint16_t session;
    position_record place;
  };
  std::vector<other_avatar> avatars;
  std::vector<std::unique_ptr<collision_mesh>> meshes;

  std::vector<sent_job> jobs_of(uint32_t type) const {
    std::vector<sent_job> out;
    for (const sent_job& job : jobs)
      if (job.type() == type) out.push_back(job);
    return out;
  }
};

world& current();
void install_hooks();

// The area key of (x, y).
inline uint16_t area_key(uint8_t x, uint8_t y) { return uint16_t(x | (y << 8)); }

// A collision area of the given domain kind (domain 0) with nothing in it.
collision_area& add_area(uint16_t area, uint8_t domain_kind = 0);
// An object slot of the area holding one mesh part made of the triangles,
// placed by `placement` (identity rotation at the origin when left out),
// paired with the own avatar in the overlap pairs.
void add_object(uint16_t area, uint16_t number, const std::vector<mm_triangle>& triangles, bool closed = false,
                const mat34* placement = nullptr);
// The objects in view's side of the same slot: its object id, its world
// position and rotation, in the object map.
void show_object(uint16_t area, uint16_t number, uint32_t object_id, const uint32_t world_position[3],
                 uint64_t rotation = 0);
// Another avatar, paired with the own avatar.
void add_avatar(uint16_t session, const position_record& place);

// A square of two triangles on the plane y = height facing up (x, z from
// -half to half), and a wall x = at facing -x.
std::vector<mm_triangle> floor_square(float height, float half, uint8_t material = 0);
std::vector<mm_triangle> wall_facing_west(float at, float half, uint8_t material = 0);
std::vector<mm_triangle> wall_facing_south(float at, float half, uint8_t material = 0);
// The 12 outward triangles of the box.
std::vector<mm_triangle> closed_box(const vec3& low, const vec3& high, uint8_t material);

position_record place_at(float x, float y, float z, uint8_t area_x = 0, uint8_t area_y = 0, int8_t area_z = 0);

// Clears everything the tests touched.
void clear_world();

class movement_test : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_world();
    install_hooks();
  }
  void TearDown() override { clear_world(); }
  world& w = current();
};

}  // namespace tavrin::movement_testing
