// The texture levels object parts hold: the level chosen by distance, the
// counters moved on the texture with a finer picture asked for, a pending
// download keeping the level, and the part's own texture in slot 0. A
// recording resource cache stands behind the textures.
#include "scene/surface_textures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrin::test {
namespace {

// One picture request as the recording hook saw it. The defaulted equality lets a test compare a
// whole list at once, so the number and order of requests are checked too. The first signature
// byte is enough to tell the textures apart, because sig() leaves the other bytes zero.
struct asked {
  uint8_t kind, level, first_byte, priority;
  bool operator==(const asked&) const = default;
};

resource_signature sig(uint8_t n) {
  resource_signature s{};
  s[0] = n;
  return s;
}

class SurfaceTextures : public ::testing::Test {
 protected:
  // The hook captures this and writes to asked_, so the resources must not outlive the fixture;
  // TearDown frees them.
  void SetUp() override {
    resource_request_hooks requests;
    requests.request = [this](uint8_t kind, uint8_t level, const uint8_t s[16], uint8_t priority) {
      asked_.push_back({kind, level, s[0], priority});
    };
    create_scene_resources({}, requests);
  }
  // The levels are dropped first, because release() still calls into the resource cache that
  // free_scene_resources() then takes down.
  void TearDown() override {
    for (object_part& part : parts_) release(part);
    free_scene_resources();
  }

  // A texture whose first picture (level `loaded`, full level `full`) arrived.
  texture_resource* loaded_texture(uint8_t n, uint8_t loaded, int32_t full) {
    // The acquired reference belongs to the test, which hands it back through release_texture().
    // Whatever was requested while loading is cleared at the end, so a test sees just the requests
    // it causes itself.
    texture_resource* t = scene_resources().acquire_texture(sig(n), 0);
    resource_record r;
    r.kind = record_texture_decoded;
    r.signature = sig(n);
    r.level = loaded;
    r.picture_flag_b = full;
    r.picture.width = r.picture.height = 1;
    r.picture.pixels.assign(4, 0);
    scene_resources().complete_resource(r);
    asked_.clear();
    return t;
  }

  // A part whose mesh has `groups` groups, each with the same textures.
  object_part& part_with(int32_t groups, texture_resource* base, texture_resource* bump, int32_t scale_exponent) {
    // The returned reference points into a vector, so a further call that makes the vector grow
    // would leave it dangling. The mesh is shared as well: a second call would replace the groups
    // under the first part.
    object_part& part = parts_.emplace_back();
    mesh_.signature = sig(99);
    mesh_.groups.assign(size_t(groups), mesh_draw_group{});
    for (mesh_draw_group& g : mesh_.groups) {
      g.textures[0] = base;
      g.textures[1] = bump;
      g.texture_scale_exponent = scale_exponent;
    }
    part.mesh = &mesh_;
    return part;
  }

  // Gives back the level counts the part holds; a negative entry holds none. The textures are
  // looked up while the mesh and the part's own texture are still set, so the drop reaches the
  // texture that was counted. Emptying the lists makes a second call drop nothing, which matters
  // because TearDown releases parts that a test has already released.
  void release(object_part& part) {
    for (size_t role = 0; role < texture_roles; ++role)
      for (size_t g = 0; g < part.texture_levels[role].size(); ++g)
        if (part.texture_levels[role][g] >= 0)
          scene_resources().drop_texture_level_user(*part_texture(part, g, role),
                                                    uint32_t(part.texture_levels[role][g]));
    part.texture_levels = {};
    part.mesh = nullptr;
  }

  std::vector<asked> asked_;
  std::vector<object_part> parts_;
  mesh_resource mesh_;
};

TEST(SurfaceTextureLevel, FollowsTheDistanceWithinZeroAndTheMaximum) {
  struct level_case {
    const char* what;
    int32_t base;
    float distance;
    texture_detail detail;
    int32_t level;
  };
  // The expected levels follow base + 2 - floor(log2(distance)) + bias, then the clamp. 1000 lies
  // between 512 and 1023, so 4 + 2 - 9 + 10 = 7. 2047 is still under 2048, which gives 10 and
  // level 6, and 8000 gives 12 and level 4. At distance 1 the sum is 16, and the maximum of 9 cuts
  // it.
  const level_case cases[] = {
      {"1 m: base + 2 - 9 + bias", 4, 1000.0f, {10, 12}, 7},
      {"just below 2 m: one level coarser", 4, 2047.0f, {10, 12}, 6},
      {"8 m: three levels coarser", 4, 8000.0f, {10, 12}, 4},
      {"near: held at the maximum", 4, 1.0f, {10, 9}, 9},
      {"far away: held at 0", 4, 1.0e24f, {10, 12}, 0},
      {"a maximum above 12 stays at 12", 20, 1.0f, {10, 40}, 12},
      {"no projection yet: 0", 4, 1000.0f, {-1000, 12}, 0},
  };
  for (const level_case& c : cases)
    EXPECT_EQ(surface_texture_level(c.base, c.distance, c.detail), c.level) << c.what;
}

TEST_F(SurfaceTextures, TheCountersMoveAndAFinerPictureIsAskedFor) {
  texture_resource* t = loaded_texture(1, 2, 6);
  struct slot_case {
    const char* what;
    int32_t level;
    int32_t entry;                // after
    std::vector<asked> requests;  // queued by the move
  };
  // One entry moved step by step; the counts follow it.
  const slot_case cases[] = {
      {"coarser than loaded: counted, nothing asked", 1, 1, {}},
      {"the same level again: nothing changes", 1, 1, {}},
      {"finer than loaded: asked at normal priority", 4, 4, {{1, 4, 1, 1}}},
  };
  // -1 stands for an entry that holds no level yet, so the first move has no old count to take
  // down.
  int32_t entry = -1;
  for (const slot_case& c : cases) {
    SCOPED_TRACE(c.what);
    set_object_batch_slot(c.level, entry, *t, false);
    EXPECT_EQ(entry, c.entry);
    // Looking at the whole range shows that the old count goes down when the new one goes up:
    // after the move from 1 to 4, level 1 must be back at 0.
    for (int32_t level = 0; level < int32_t(texture_level_count); ++level)
      EXPECT_EQ(t->level_users[size_t(level)], level == c.entry ? 1 : 0) << level;
    EXPECT_EQ(asked_, c.requests);
    asked_.clear();
  }
  EXPECT_EQ(t->download_pending, 1);

  // Beyond the full level: held at the full level, asked urgently.
  texture_resource* u = loaded_texture(2, 0, 3);
  int32_t other = -1;
  // Level 9 is cut to the full level 3 before it is counted and requested. The last argument turns
  // the request's priority from 1 into 0.
  set_object_batch_slot(9, other, *u, true);
  EXPECT_EQ(other, 3);
  EXPECT_EQ(asked_, (std::vector<asked>{{1, 3, 2, 0}}));

  // No object part holds these two entries, so release() in TearDown would not find them and the
  // counts are given back by hand.
  scene_resources().drop_texture_level_user(*t, uint32_t(entry));
  scene_resources().drop_texture_level_user(*u, uint32_t(other));
  scene_resources().release_texture(t);
  scene_resources().release_texture(u);
}

TEST_F(SurfaceTextures, APendingDownloadKeepsTheLevelUntilThePictureArrives) {
  texture_resource* t = loaded_texture(1, 0, 8);
  object_part& part = part_with(2, t, nullptr, 4);
  const texture_detail detail{10, 12};
  // With base 4 and distance 1000 this is 4 + 2 - 9 + 10 = 7, finer than the loaded level 0. Group
  // 0 has not been selected yet and stays at -1.
  select_part_textures(part, 1, 1000.0f, detail);  // level 7: asked for
  ASSERT_EQ(part.texture_levels[0], (std::vector<int32_t>{-1, 7})) << "made on first use, one entry per group";
  EXPECT_EQ(asked_, (std::vector<asked>{{1, 7, 1, 1}}));
  EXPECT_EQ(scene_resources().waiting_count(), 1u) << "the finer level is waited for";
  asked_.clear();

  select_part_textures(part, 1, 8000.0f, detail);  // level 4, but pending
  // Group 0 holds nothing so far, and the pending download keeps it from taking even its first
  // level.
  select_part_textures(part, 0, 8000.0f, detail);
  EXPECT_EQ(part.texture_levels[0], (std::vector<int32_t>{-1, 7})) << "nothing handed over while pending";
  EXPECT_TRUE(asked_.empty());

  resource_record r;
  r.kind = record_texture_decoded;
  r.signature = sig(1);
  r.level = 7;
  r.picture_flag_b = 8;
  r.picture.width = r.picture.height = 1;
  r.picture.pixels.assign(4, 0);
  // The arrival of the picture clears the pending mark, so the same two calls as before now move
  // both groups to level 4.
  scene_resources().complete_resource(r);
  EXPECT_EQ(t->download_pending, 0);
  EXPECT_EQ(scene_resources().waiting_count(), 0u);
  select_part_textures(part, 1, 8000.0f, detail);
  select_part_textures(part, 0, 8000.0f, detail);
  EXPECT_EQ(part.texture_levels[0], (std::vector<int32_t>{4, 4}));
  EXPECT_EQ(t->level_users[4], 2);
  EXPECT_EQ(t->level_users[7], 0);
  EXPECT_TRUE(asked_.empty()) << "level 7 is loaded: nothing coarser is asked for";

  // Not measured yet (distance 0): the textures, no level moved.
  const part_group_textures chosen = select_part_textures(part, 0, 0.0f, detail);
  EXPECT_EQ(chosen.role[0], t);
  EXPECT_EQ(part.texture_levels[0], (std::vector<int32_t>{4, 4}));
  release(part);
  scene_resources().release_texture(t);
}

TEST_F(SurfaceTextures, APartsOwnTextureStandsInSlotZero) {
  texture_resource* group_base = loaded_texture(1, 0, 8);
  texture_resource* bump = loaded_texture(2, 0, 8);
  texture_resource* own = loaded_texture(3, 0, 8);
  object_part& part = part_with(1, group_base, bump, 4);
  part.texture = own;
  const part_group_textures chosen = select_part_textures(part, 0, 1000.0f, {10, 12});
  EXPECT_TRUE(chosen.own_texture);
  EXPECT_EQ(chosen.role[0], own);
  EXPECT_EQ(chosen.role[1], bump);
  EXPECT_EQ(chosen.role[2], nullptr);
  EXPECT_EQ(own->level_users[7], 1) << "the level is held on the part's own texture";
  EXPECT_EQ(group_base->level_users[7], 0);
  EXPECT_EQ(bump->level_users[7], 1);
  EXPECT_TRUE(part.texture_levels[2].empty()) << "an absent texture holds nothing";
  release(part);
  // The part's own texture is cleared after release(), since the level counts in slot 0 were taken
  // on it and not on the group's texture.
  part.texture = nullptr;
  for (texture_resource* t : {group_base, bump, own}) scene_resources().release_texture(t);
}

}  // namespace
}  // namespace tavrin::test
