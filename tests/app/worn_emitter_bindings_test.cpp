// The minimised loop's worn emitters bound to the avatar drawing records: a
// worn part's emitter follows part x joint x the avatar moved into the
// camera's cell; a part without particles or on a screen joint stays.
#include "app/worn_emitter_bindings.h"

#include <gtest/gtest.h>

#include <array>

#include "graphics/passes/particle_pass.h"
#include "server/core/attachment_ids.h"
#include "tests/app/avatar_fixture.h"

namespace tavrin::test {
namespace {

std::array<uint8_t, 680> definition{};

vec3 emitter_at(int32_t id, int32_t part) {
  for (const auto& l : particle_emitters().listed)
    if (l->emitter.object_id == id && l->emitter.part_index == part) return l->emitter.current.translation;
  return {-1, -1, -1};
}

TEST(WornEmitterBindings, EmittersFollowPartTimesJointTimesTheAvatarInTheCamerasCell) {
  particle_emitters() = particle_emitter_list{};
  bind_fixture_avatars();
  bind_worn_emitters();
  fixture_avatars& f = avatars_fixture();
  std::array<mat4, avatar_posed_joints> joints;
  for (mat4& m : joints) mat4_identity(m);
  joints[7].m[13] = 1500;  // the joint 1.5 m up
  f.other.joint_matrices = joints.data();
  f.other.world.m[12] = 2000;
  f.other.cell_dx = 1;  // one area east of the camera's
  f.other.worn[4].present = true;
  f.other.worn[4].parts = {fixture_worn_part(7, 1), fixture_worn_part(7, 1), fixture_worn_part(160, 1)};
  f.other.worn[4].parts[0].has_particles = true;
  f.other.worn[4].parts[0].placement.m[14] = 300;
  f.other.worn[4].parts[2].has_particles = true;

  const int32_t id = int32_t(attachment_id(fixture_other_session, 4));
  for (int32_t part = 0; part < 3; ++part) add_drawn_emitter(id, part, particle_placement{}, definition.data());
  update_worn_emitters();

  const vec3 moved = emitter_at(id, 0);
  EXPECT_FLOAT_EQ(moved.x, 2000 + 65536);
  EXPECT_FLOAT_EQ(moved.y, 1500);
  EXPECT_FLOAT_EQ(moved.z, 300);
  EXPECT_FLOAT_EQ(emitter_at(id, 1).x, 0) << "no particle system";
  EXPECT_FLOAT_EQ(emitter_at(id, 2).x, 0) << "a screen attachment";

  set_worn_emitter_source({});
  unbind_fixture_avatars();
  particle_emitters() = particle_emitter_list{};
}

}  // namespace
}  // namespace tavrin::test
