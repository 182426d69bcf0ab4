// Avatars riding a vehicle or sitting elsewhere are never pushed by it.
#include <gtest/gtest.h>

#include "scene/movement/vehicle_motion.h"
#include "scene/collision/collision_world.h"
#include "scene/timed_entries.h"
#include "tests/scene/movement/vehicle_fixture.h"

namespace tavrin::movement_testing {
namespace {

using VehicleRidersTest = vehicle_test;

constexpr uint32_t vehicle_id = 500;
constexpr uint32_t push_avatar_type = 2000;  // REQUEST_TYPE_PUSH_AVATAR

// Holds what one collision step needs, so that the tests can call the step directly without a
// running vehicle.
struct body_setup {
  vehicle_constants constants;
  vehicle_body_state body;
  position_record place;
};

body_setup car_at(float x, float y, float z) {
  body_setup s;
  std::string refusal;
  EXPECT_TRUE(derive_vehicle_constants(parameters().bytes.data(), s.constants, refusal));
  s.body.vehicle_id = vehicle_id;
  s.body.own_instances[0] = s.body.own_instances[1] = {no_own_instance, 0};
  s.place = place_at(x, y, z);
  // The matrix is kept beside the quaternion and has to be brought in line with it by hand.
  quat_to_mat3(s.place.rotation, s.place.matrix);
  return s;
}

void set_velocity(body_setup& s, const vec3& velocity) {
  s.body.momentum = {velocity.x * s.constants.mass, velocity.y * s.constants.mass, velocity.z * s.constants.mass};
}

// The vehicle's own mesh at the vehicle, an avatar 30 mm ahead of it.
void own_mesh_and_avatar_ahead() {
  fresh_vehicle_world();
  ready_areas_around(0, 0);
  add_object(area_key(0, 0), 900, closed_box({-1000, -750, -2000}, {1000, 750, 2000}, 0));
  // The mesh is placed exactly where car_at puts the body, so the step meets its own box unless it
  // knows the instance as its own.
  const mat34 at{{5000, 5000, 5000}, {1, 0, 0, 0, 1, 0, 0, 0, 1}};
  collision_areas().at(find_collision_area(area_key(0, 0))).slots[900].parts[0].placement = at;
  // The nose is at 7000 mm; 300 mm of avatar and a gap of 30 mm put its centre at 7330.
  add_avatar(9, place_at(5000, 5000, 5000 + 2000 + 300 + 30));
}

size_t pushes_of_one_step() {
  body_setup s = car_at(5000, 5000, 5000);
  s.body.own_instances[0] = {900, area_key(0, 0)};
  // At 3000 mm/s a step of 0.02 s covers 60 mm, twice the gap, so the walking avatar is reached.
  set_velocity(s, {0, 0, 3000});
  vehicle_contact contact;
  collide_and_move_vehicle(s.place, s.constants, s.body, 0.02f, contact);
  return current().jobs_of(push_avatar_type).size();
}

TEST_F(VehicleRidersTest, ASeatedOrCarriedAvatarIsNeverPushed) {
  const struct {
    const char* name;
    uint8_t flags;
    uint32_t object_id;
    size_t pushes;
  } rows[] = {{"walking", 0, 0, 1},
              {"seated elsewhere", move_flag_seated, 0, 0},
              {"standing on this vehicle", 0, vehicle_id, 0}};
  for (const auto& row : rows) {
    // The world is rebuilt for each row, which puts the avatar back in front of the car before its
    // new move record is applied.
    own_mesh_and_avatar_ahead();
    avatar_move_record move{};
    move[move_record::flags] = row.flags;
    put_u32le(&move[move_record::object_id], row.object_id);
    ASSERT_EQ(apply_avatar_move({}, move, 9), 0);
    EXPECT_EQ(pushes_of_one_step(), row.pushes) << row.name;
  }
}

}  // namespace
}  // namespace tavrin::movement_testing
