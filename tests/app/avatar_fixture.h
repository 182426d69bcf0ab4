// A fixture avatar list for the bindings that read the avatar drawing
// records: another user (session 5) listed first, the own avatar (session
// 3) second, and the avatar source handing that list out.
#pragma once
#include "graphics/passes/avatar_source.h"
#include "scene/movement/movement_hooks.h"

namespace tavrin::test {

constexpr uint16_t fixture_own_session = 3, fixture_other_session = 5;

struct fixture_avatars {
  avatar_record other, own;
  avatar_frame frame;
};

inline fixture_avatars& avatars_fixture() {
  static fixture_avatars fixture;
  return fixture;
}

inline worn_part_record fixture_worn_part(uint8_t joint, gpu_handle vertices) {
  worn_part_record part;
  mat4_identity(part.placement);
  part.joint = joint;
  part.vertices = vertices;
  part.vertex_count = 6;
  return part;
}

// Resets the list and binds it, with the own session number.
inline void bind_fixture_avatars() {
  fixture_avatars& f = avatars_fixture();
  f = fixture_avatars{};
  f.other.session = fixture_other_session;
  f.own.session = fixture_own_session;
  f.own.own = true;
  mat4_identity(f.other.world);
  mat4_identity(f.own.world);
  f.frame.list = {&f.other, &f.own};
  f.frame.table_count = 2;
  avatar_source source;
  source.frame = [] () -> avatar_frame& { return avatars_fixture().frame; };
  set_avatar_source(source);
  own_movement_hooks hooks;
  hooks.own_session = [] { return fixture_own_session; };
  set_own_movement_hooks(hooks);
}

inline void unbind_fixture_avatars() {
  set_avatar_source({});
  set_own_movement_hooks({});
}

}  // namespace tavrin::test
