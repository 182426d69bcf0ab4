// The resource cache against a recording GPU front end and request queue.
#include <gtest/gtest.h>

#include <string>

#include "foundation/bytes.h"
#include "scene/resources/resource_cache.h"

namespace tavrin::test {
namespace {

// Records every hook call as a line; GPU handles count up from 100.
struct recorder {
  // GPU and queue hooks write to this one list, so a test can check the order between the two
  // kinds of call.
  std::vector<std::string> calls;
  // Buffers and textures draw from the same counter: two buffers followed by a texture get 100,
  // 101 and 102. The release lines in the tests depend on this order.
  uint64_t next_handle = 100;
  // These hold the latest totals the cache reported. They are not logged in calls, so the expected
  // line lists leave statistics out.
  uint32_t pixels = 0, vertices = 0;

  // The hooks capture this recorder's address, so it must stay in place and outlive the cache that
  // holds them.
  resource_gpu_hooks gpu() {
    resource_gpu_hooks h;
    h.create_vertex_buffer = [this](const uint8_t*, int32_t count, bool skinned) {
      calls.push_back("buffer " + std::to_string(count) + (skinned ? " skinned" : " static"));
      return next_handle++;
    };
    h.release_vertex_buffer = [this](uint64_t b) { calls.push_back("release buffer " + std::to_string(b)); };
    h.create_texture = [this](const rgba_image& p, bool srgb) {
      calls.push_back("texture " + std::to_string(p.width) + "x" + std::to_string(p.height) + (srgb ? " srgb" : ""));
      return next_handle++;
    };
    h.release_texture = [this](uint64_t t) { calls.push_back("release texture " + std::to_string(t)); };
    h.mesh_statistics = [this](uint32_t p, uint32_t v) {
      pixels = p;
      vertices = v;
    };
    return h;
  }
  resource_request_hooks requests() {
    resource_request_hooks h;
    h.request = [this](uint8_t kind, uint8_t level, const uint8_t s[16], uint8_t priority) {
      // The first signature byte is enough to name a resource here, because sig() fills all
      // sixteen with the same value.
      calls.push_back("request " + std::to_string(kind) + "," + std::to_string(level) + "," + std::to_string(s[0]) +
                      " at " + std::to_string(priority));
    };
    h.cancel = [this](uint8_t kind, uint8_t level, const uint8_t s[16]) {
      calls.push_back("cancel " + std::to_string(kind) + "," + std::to_string(level) + "," + std::to_string(s[0]));
    };
    return h;
  }
  // Taking the lines also empties the log, so the next check sees only what happened since. Tests
  // call it bare to discard setup calls.
  std::vector<std::string> take() {
    std::vector<std::string> taken;
    taken.swap(calls);
    return taken;
  }
};

// A fill of 0 gives the zero signature, which the cache treats as naming no resource.
resource_signature sig(uint8_t fill) {
  resource_signature s;
  s.fill(fill);
  return s;
}

using lines = std::vector<std::string>;

// A built mesh of `triangles` static triangles in one group naming a texture.
resource_record mesh_record(uint8_t signature, int32_t triangles, uint8_t texture) {
  // Two triangles give 6 vertices, zero-filled at the static stride, all in one group. The texture
  // signatures run parallel to the groups, so exactly one entry is pushed. Passing 0 as the
  // texture leaves the group without one.
  resource_record r;
  r.kind = record_mesh_built;
  r.signature = sig(signature);
  r.mesh.vertex_count = 3 * triangles;
  r.mesh.static_vertices.assign(size_t(r.mesh.vertex_count) * vertex_static_size, 0);
  mesh_draw_group g;
  g.vertex_count = r.mesh.vertex_count;
  r.mesh.groups.push_back(g);
  group_textures t;
  t.role[0] = sig(texture);
  r.mesh.texture_signatures.push_back(t);
  return r;
}

resource_record texture_record(uint8_t signature, uint32_t side, uint8_t level) {
  resource_record r;
  r.kind = record_texture_decoded;
  r.signature = sig(signature);
  r.level = level;
  r.picture.width = r.picture.height = side;
  r.picture.pixels.assign(size_t(side) * side * 4, 0);
  return r;
}

class ResourceCache : public ::testing::Test {
 protected:
  recorder rec;
  // The cache is declared after the recorder because its hooks point there: members are built in
  // order and destroyed in reverse, so the recorder is alive for the cache's whole life.
  resource_cache cache{rec.gpu(), rec.requests()};
};

TEST_F(ResourceCache, ZeroSignatureGivesNothing) {
  EXPECT_EQ(cache.acquire_mesh(sig(0), true), nullptr);
  EXPECT_EQ(cache.acquire_texture(sig(0), 1), nullptr);
  EXPECT_EQ(cache.acquire_object_program(sig(0)), nullptr);
  EXPECT_EQ(cache.acquire_particle_system(sig(0)), nullptr);
  EXPECT_EQ(cache.acquire_resource(sig(0), true), nullptr);
  EXPECT_TRUE(rec.take().empty());
}

TEST_F(ResourceCache, ReleaseBeforeArrivalCancelsAndDropsTheLateMesh) {
  mesh_resource* mesh = cache.acquire_mesh(sig(1), false);
  // The release takes the caller's pointer by reference and sets it to null. As this was the last
  // use, the outstanding request is cancelled too.
  cache.release_mesh(mesh);
  EXPECT_EQ(mesh, nullptr);
  EXPECT_EQ(rec.take(), (lines{"request 0,1,1 at 1", "cancel 0,1,1"}));
  resource_record late = mesh_record(1, 2, 9);
  // The entry is already gone, so the late record makes no buffer and does not ask for texture 9.
  cache.complete_resource(late);
  EXPECT_TRUE(rec.take().empty());
  EXPECT_EQ(cache.entry_count(), 0u);
}

TEST_F(ResourceCache, UrgentAskRequestsAgainAtPriorityZero) {
  mesh_resource* a = cache.acquire_mesh(sig(2), false);
  mesh_resource* b = cache.acquire_mesh(sig(2), true);
  mesh_resource* c = cache.acquire_mesh(sig(2), true);
  EXPECT_EQ(a, b);
  EXPECT_EQ(b, c);
  // The first urgent ask raises the pending request from priority 1 to 0 by sending it again. The
  // third ask adds nothing, because the request is already urgent. All three callers share one
  // entry and each must release it.
  EXPECT_EQ(rec.take(), (lines{"request 0,1,2 at 1", "request 0,1,2 at 0"}));
  cache.release_mesh(a);
  cache.release_mesh(b);
  cache.release_mesh(c);
}

TEST_F(ResourceCache, MeshCompletionMakesOneBufferAndSharesTextures) {
  mesh_resource* first = cache.acquire_mesh(sig(1), false);
  mesh_resource* second = cache.acquire_mesh(sig(3), false);
  rec.take();
  resource_record r1 = mesh_record(1, 2, 9), r3 = mesh_record(3, 1, 9);
  cache.complete_resource(r1);
  cache.complete_resource(r3);
  // Texture 9 is requested when the first mesh arrives, since its signature is known only then.
  // The second mesh finds the entry and just adds a use, so no second request follows.
  EXPECT_EQ(rec.take(), (lines{"buffer 6 static", "request 1,0,9 at 0", "buffer 3 static"}));
  EXPECT_EQ(first->groups[0].textures[0], second->groups[0].textures[0]);
  // The statistic is a running total over the loaded meshes: 6 + 3 vertices.
  EXPECT_EQ(rec.vertices, 9u);
  resource_record again = mesh_record(1, 5, 8);  // a second mesh_built changes nothing
  cache.complete_resource(again);
  EXPECT_TRUE(rec.take().empty());
  EXPECT_EQ(first->vertex_count, 6);

  resource_record picture = texture_record(9, 4, 2);
  cache.complete_resource(picture);
  // A texture reached through a mesh's role 0 is created as sRGB, unlike the one acquired with 1
  // in the reload test.
  EXPECT_EQ(rec.take(), (lines{"texture 4x4 srgb"}));
  EXPECT_EQ(rec.pixels, 16u);
  cache.release_mesh(first);
  // The last release of an entry sends a cancel even after its data arrived. Texture 9 still has
  // the second mesh as a user.
  EXPECT_EQ(rec.take(), (lines{"release buffer 100", "cancel 0,1,1"}));  // the texture stays
  cache.release_mesh(second);
  // The mesh gives up its textures before its own buffer, so the texture lines come first. Both
  // totals then return to 0, which shows that a release subtracts exactly what completion added.
  EXPECT_EQ(rec.take(), (lines{"release texture 102", "cancel 1,0,9", "release buffer 101", "cancel 0,1,3"}));
  EXPECT_EQ(rec.pixels, 0u);
  EXPECT_EQ(rec.vertices, 0u);
  EXPECT_EQ(cache.entry_count(), 0u);
}

TEST_F(ResourceCache, EmptyMeshGetsOneVertex) {
  mesh_resource* mesh = cache.acquire_mesh(sig(4), false);
  resource_record r = mesh_record(4, 0, 0);
  r.mesh.texture_signatures[0].role[0] = sig(0);
  rec.take();
  cache.complete_resource(r);
  // With no triangles the buffer is still made, one vertex long, so a loaded mesh has a nonzero
  // handle.
  EXPECT_EQ(rec.take(), (lines{"buffer 1 static"}));
  EXPECT_NE(mesh->vertex_buffer, 0u);
  cache.release_mesh(mesh);
}

TEST_F(ResourceCache, ReloadAcquiringFirstKeepsTheGpuObjects) {
  mesh_resource* old_use = cache.acquire_mesh(sig(5), false);
  resource_record r = mesh_record(5, 1, 0);
  cache.complete_resource(r);
  rec.take();
  // The new use is taken before the old one is dropped, so the count never reaches zero and
  // nothing is requested or released. In the opposite order the buffer would be released and the
  // mesh asked for again.
  mesh_resource* new_use = cache.acquire_mesh(sig(5), false);
  cache.release_mesh(old_use);
  EXPECT_TRUE(rec.take().empty());
  EXPECT_NE(new_use->vertex_buffer, 0u);
  cache.release_mesh(new_use);
}

TEST_F(ResourceCache, TextureReloadReplacesItsGpuTextureAndRole) {
  texture_resource* t = cache.acquire_texture(sig(6), 1);
  // Until a picture arrives the level is -1 and not_loaded is 1.
  EXPECT_EQ(t->level, -1);
  EXPECT_EQ(t->not_loaded, 1);
  resource_record low = texture_record(6, 2, 1), high = texture_record(6, 8, 3);
  low.picture_flag_a = 7;
  low.picture_flag_b = 5;
  cache.complete_resource(low);
  EXPECT_EQ(t->picture_flag_a, 7);
  EXPECT_EQ(t->picture_flag_b, 5);
  cache.complete_resource(high);
  // The old GPU texture, handle 100, is released before its replacement is made. One request
  // covers both arrivals.
  EXPECT_EQ(rec.take(), (lines{"request 1,0,6 at 0", "texture 2x2", "release texture 100", "texture 8x8"}));
  EXPECT_EQ(t->level, 3);
  EXPECT_EQ(t->not_loaded, 0);
  // Only the current picture counts: 8 * 8 = 64, with the 4 pixels of the first one taken off
  // again.
  EXPECT_EQ(rec.pixels, 64u);
  cache.release_texture(t);
}

TEST_F(ResourceCache, AnimationJointMapTakesTheLaterTrack) {
  resource_entry* a = cache.acquire_resource(sig(7), true);
  // With false as the second argument the entry is made without sending a request. Its release
  // still sends a cancel, as the last lines show.
  resource_entry* silent = cache.acquire_resource(sig(8), false);
  EXPECT_EQ(rec.take(), (lines{"request 7,0,7 at 0"}));
  resource_record r;
  r.kind = record_animation_built;
  r.signature = sig(7);
  // Tracks are listed by joint, and the map turns that round. Joint 5 is first given track 0 and
  // then track 2, so the later one stands; joint 2 gets track 1, and joint 0, which no track
  // names, reads no_track.
  r.animation.joints = {5, 2, 5};
  cache.complete_resource(r);
  EXPECT_EQ(a->loaded, 1);
  EXPECT_EQ(a->joint_map[5], 2);
  EXPECT_EQ(a->joint_map[2], 1);
  EXPECT_EQ(a->joint_map[0], no_track);
  cache.release_resource(a);
  cache.release_resource(silent);
  EXPECT_EQ(rec.take(), (lines{"cancel 7,0,7", "cancel 7,0,8"}));
}

TEST_F(ResourceCache, ParticleDefinitionGetsTheWritersFloors) {
  particle_resource* p = cache.acquire_particle_system(sig(10));
  resource_record r;
  r.kind = record_particle_system_loaded;
  r.signature = sig(10);
  r.bytes.assign(200, 0);
  put_u32le(r.bytes.data(), 2);
  put_i32le(r.bytes.data() + 36, 5);         // pause
  put_f32le(r.bytes.data() + 92, -3.0f);     // radius
  // 0x19 is binary 00011001: bits 3 and 4 give 3, and the low three bits give 1.
  r.bytes[99] = 0x19;                        // preset 3 (bits 3-4), low bits 1
  put_i32le(r.bytes.data() + 116 + 4, -1);   // stage 0's longest duration
  cache.complete_resource(r);
  const uint8_t* d = p->payload.data();
  // Completion corrects the entry's copy of the definition: a pause of 5 rises to 66, and a radius
  // of -3 becomes 0. Offsets 24 and 28 were zero in the record, so 0.9 and 1.0 are filled in
  // during completion.
  EXPECT_EQ(get_i32le(d + 36), 66);
  EXPECT_EQ(get_f32le(d + 92), 0.0f);
  EXPECT_EQ(get_f32le(d + 24), 0.9f);
  EXPECT_EQ(get_f32le(d + 28), 1.0f);
  // Offset 120 is the 116 + 4 written above. A duration of -1 is replaced by the largest signed
  // 32-bit value.
  EXPECT_EQ(get_u32le(d + 120), 0x7FFFFFFFu);
  cache.release_particle_system(p);
}

TEST_F(ResourceCache, ProgramAndSoundKeepTheFirstArrival) {
  program_resource* p = cache.acquire_object_program(sig(11));
  sound_resource* s = cache.acquire_sound(sig(12));
  resource_record r;
  r.kind = record_object_program_built;
  r.signature = sig(11);
  put_i32le(r.program.header.data(), 2);
  r.program.blocks.resize(1);
  cache.complete_resource(r);
  resource_record second = r;
  // The differing block counts, 1 and 3, show which arrival was kept.
  second.program.blocks.resize(3);
  cache.complete_resource(second);
  EXPECT_TRUE(p->loaded());
  EXPECT_EQ(p->program.blocks.size(), 1u);
  resource_record sound;
  sound.kind = record_sound_decoded;
  sound.signature = sig(12);
  sound.bytes = {1, 2};
  cache.complete_resource(sound);
  sound.bytes = {3};
  cache.complete_resource(sound);
  EXPECT_EQ(s->sound, (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(rec.take(), (lines{"request 8,0,11 at 1", "request 12,0,12 at 1"}));
  cache.release_object_program(p);
  cache.release_sound(s);
}

TEST_F(ResourceCache, DeferredReleasesWaitForRoom) {
  mesh_resource* mesh = cache.acquire_mesh(sig(13), false);
  texture_resource* texture = cache.acquire_texture(sig(14), 2);
  resource_record m = mesh_record(13, 1, 0);
  resource_record t = texture_record(14, 2, 0);
  cache.complete_resource(m);
  cache.complete_resource(t);
  rec.take();
  // After this call, last releases go into the deferred list and leave the GPU objects and
  // requests alone.
  cache.reset(true, true);
  cache.release_mesh(mesh);
  cache.release_texture(texture);
  EXPECT_TRUE(rec.take().empty());  // nothing released, nothing cancelled
  ASSERT_EQ(cache.deferred().size(), 2u);
  cache.make_room_for_gpu(1);  // not pending yet
  EXPECT_TRUE(rec.take().empty());
  // Only after this second call may make_room_for_gpu free the deferred entries; the attempt
  // before it had no effect.
  cache.reset(false, true);
  // The texture was released last, so it goes first, and it covers the one unit asked for. The
  // mesh buffer therefore survives until the next call.
  cache.make_room_for_gpu(1);  // the newest entry is enough
  EXPECT_EQ(rec.take(), (lines{"release texture 101"}));
  cache.make_room_for_gpu(1);
  EXPECT_EQ(rec.take(), (lines{"release buffer 100"}));
  EXPECT_TRUE(cache.deferred().empty());
}

TEST_F(ResourceCache, TextureLevelCounters) {
  texture_resource* t = cache.acquire_texture(sig(15), 0);
  cache.add_texture_level_user(*t, 12);
  cache.drop_texture_level_user(*t, 12);
  // The add and the drop above cancel out, so one more drop would go below zero and ends the
  // process. EXPECT_DEATH runs it in a child process, so this test's entry stays intact for the
  // release below.
  EXPECT_DEATH(cache.drop_texture_level_user(*t, 12), "");
  cache.release_texture(t);
}

TEST_F(ResourceCache, EntryLeftAtExitIsAProgramError) {
  texture_resource* t = cache.acquire_texture(sig(16), 0);
  // Freeing the tables while an entry is in use ends the process. The death happens in a child, so
  // here the texture can still be released, after which the same call succeeds.
  EXPECT_DEATH(cache.free_tables(), "");
  cache.release_texture(t);
  cache.free_tables();
}

}  // namespace
}  // namespace tavrin::test
