/*
 * Drives update_worn_emitters against a fake source: two avatars share one joint array, their
 * parts sit in the slots table, and each emitter is found by the object id the source derives from
 * session and slot. SetUp lists the emitters at the origin and installs the source; each test then
 * runs one update and reads the listed positions back. The arrays and the passive flag are globals
 * because the source's lambdas capture nothing.
 */
#include "graphics/passes/worn_emitters.h"

#include <gtest/gtest.h>

#include "graphics/passes/particle_pass.h"

namespace tavrin {
namespace {

mat4 translation(float x, float y, float z) {
  mat4 m;
  mat4_identity(m);
  m.m[12] = x;
  m.m[13] = y;
  m.m[14] = z;
  return m;
}

mat4 joints[159];
worn_emitter_slot slots[2][32];
bool passive = false;

worn_emitter_part emitting_part(uint32_t joint) {
  worn_emitter_part part;
  part.enabled = 1;
  part.joint = joint;
  part.placement = translation(1, 0, 0);
  part.particle_signature[3] = 9;
  part.emitter_registered = 1;
  return part;
}

vec3 emitter_position(int32_t object_id) {
  for (const auto& l : particle_emitters().listed)
    if (l->emitter.object_id == object_id) return l->emitter.current.translation;
  // An id that is not listed gives -1, which differs from the 0 that the tests expect of an
  // emitter left where it was.
  return vec3{-1, -1, -1};
}

class worn_emitter_fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    particle_emitters() = particle_emitter_list{};
    for (mat4& j : joints) j = translation(0, 0, 0);
    joints[20] = translation(0, 10, 0);
    for (auto& avatar_slots : slots)
      for (worn_emitter_slot& s : avatar_slots) s.parts.clear();
    slots[0][2].parts.push_back(emitting_part(20));   // own avatar, on a hand
    slots[1][5].parts.push_back(emitting_part(20));   // another avatar
    // Joint 160 lies past the 159 entries of joints, so this part must not be used to index the
    // array.
    slots[1][6].parts.push_back(emitting_part(160));  // on the screen
    // The ids are session * 1000 + slot: avatar 0 has session 1, so its slot 2 gives 1002.
    for (int32_t id : {1002, 2005, 2006}) add_drawn_emitter(id, 0, particle_placement{}, nullptr);
    worn_emitter_source s;
    s.avatar_count = [] { return int32_t(2); };
    s.avatar = [](int32_t i, worn_emitter_avatar& out) {
      out.session = uint16_t(i + 1);
      out.world = translation(100.0f * float(i + 1), 0, 0);
      out.joints = joints;
      out.slots = slots[i];
      return true;
    };
    s.own_session = [] { return uint16_t(1); };
    s.session_passive = [] { return passive; };
    s.worn_object_id = [](uint16_t session, int32_t slot) { return int32_t(session * 1000 + slot); };
    set_worn_emitter_source(s);
    passive = false;
  }
  void TearDown() override {
    set_worn_emitter_source(worn_emitter_source{});
    particle_emitters() = particle_emitter_list{};
  }
};

TEST_F(worn_emitter_fixture, EmittersFollowTheirJointsButScreenPartsStay) {
  update_worn_emitters();
  // 100 from the avatar's world, 0 from the joint and 1 from the part's placement.
  EXPECT_FLOAT_EQ(emitter_position(1002).x, 101.0f);
  EXPECT_FLOAT_EQ(emitter_position(1002).y, 10.0f);
  EXPECT_FLOAT_EQ(emitter_position(2005).x, 201.0f);
  EXPECT_FLOAT_EQ(emitter_position(2006).x, 0.0f) << "a screen attachment is not moved";
}

TEST_F(worn_emitter_fixture, TheOwnAvatarsEmittersStayWhileThePassiveSessionLasts) {
  passive = true;
  update_worn_emitters();
  EXPECT_FLOAT_EQ(emitter_position(1002).x, 0.0f);
  EXPECT_FLOAT_EQ(emitter_position(2005).x, 201.0f);
}

}  // namespace
}  // namespace tavrin
