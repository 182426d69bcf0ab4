// Containers of each kind built into records, and bad ones refused.
#include <gtest/gtest.h>

#include <random>

#include "foundation/bytes.h"
#include "images/container_blob.h"
#include "scene/collision/collision_mesh_builder.h"
#include "scene/resources/container_builders.h"
#include "scene/resources/picture_frames.h"
#include "scene/resources/resource_queue.h"
#include "tests/scene/resources/builder_test_bytes.h"
#include "tests/scene/resources/gif_fixtures.h"
#include "tests/support/mesh_blob_fixture.h"

namespace tavrin::test {
namespace {

resource_signature sig(uint8_t fill) {
  resource_signature s;
  s.fill(fill);
  return s;
}

// A picture container of raw pixels.
std::vector<uint8_t> raw_picture(uint16_t width, uint16_t height, uint8_t flag_a, uint8_t full_level) {
  // The fill value covers the header as well as the four-byte pixels, so header bytes not set
  // below hold 0x80, not zero.
  std::vector<uint8_t> blob(container_blob_header_size + size_t(width) * height * 4, 0x80);
  blob[blob_format_and_class] = blob_picture_format;
  blob[blob_level] = 2;
  put_u16le(&blob[blob_width], width);
  put_u16le(&blob[blob_height], height);
  blob[blob_encoder_option] = flag_a;
  // This byte comes back as picture_flag_b in the record, and the encoder option above as
  // picture_flag_a.
  blob[blob_full_level] = full_level;
  blob[blob_encoded] = 0;
  return blob;
}

std::vector<uint8_t> good_program() {
  byte_writer w;
  // These 32 bytes are the header, so the 20-byte cut in the refusal test ends inside it. What
  // follows builds into one block.
  w.u32(2).zeros(28);
  w.u8(0).u8(1).u32(0);
  w.u32(1).u32(100).u32(0);
  return w.bytes;
}

std::vector<uint8_t> good_animation() {
  byte_writer w;
  // Two four-byte values and 19 zeros make the 27-byte header, after the four-byte version.
  w.u32(3).u32(200).u32(2).zeros(19);  // header: duration 200, 2 frames
  w.u32(1).u8(4);                       // one track on joint 4
  w.zeros(24);                          // two position keys
  w.u32(0).u32(0);                      // two rotations
  return w.bytes;
}

// Version 4: two tracks of three frames from runs, and version 1.
std::vector<uint8_t> run_animation() {
  byte_writer w;
  w.u32(4).u32(300).u32(3).zeros(19);
  w.u32(2).u8(1).u8(7);
  // Three frames at 12 bytes per position key.
  w.zeros(36);
  // Three stored keys with runs of 1, 2 and 0 expand to (1 + 1) + (1 + 2) + (1 + 0) = 6 keys,
  // exactly two tracks times three frames.
  w.u32(3).u64(0).u32(1).u64(1).u32(2).u64(2).u32(0);
  return w.bytes;
}

std::vector<uint8_t> first_version_animation() {
  byte_writer w;
  // Version 1 keeps duration and frame count behind the other header bytes, so the 20 zeros come
  // first and the 100 and 1 after them.
  w.u32(1).zeros(20).u32(100).u32(1);
  w.u32(1).u8(2).zeros(12).u32(0);
  return w.bytes;
}

std::vector<uint8_t> good_mesh() {
  mesh_blob_fixture f;
  f.coordinates = {{0, 0, 0}, {100000, 0, 0}, {0, 0, 100000}};
  f.groups = {triangle_group(1, 0, filled_texture_key(3))};
  return f.build();
}

// A sound decoder that notes its calls and gives the data back as PCM.
std::vector<size_t> decoded_sound_sizes;
bool note_sound_decoding(const uint8_t* data, size_t size, std::vector<uint8_t>& pcm) {
  decoded_sound_sizes.push_back(size);
  pcm.assign(data, data + size);
  return true;
}

class ContainerBuilders : public ::testing::Test {
 protected:
  void SetUp() override {
    // Built records wait in queues shared by the whole process, and taking them empties the queue.
    // Without this a test could count records left by an earlier one.
    take_resource_records();
    decoded_sound_sizes.clear();
    set_sound_decoder(note_sound_decoding);
    take_collision_mesh_records();
  }
  void TearDown() override {
    take_resource_records();
    take_collision_mesh_records();
    // Removes the test decoder so that later tests in the same process do not call it.
    set_sound_decoder(nullptr);
  }
};

TEST_F(ContainerBuilders, EachKindGivesItsRecord) {
  const std::vector<uint8_t> mesh = good_mesh(), picture = raw_picture(2, 3, 1, 5), program = good_program(),
                             animation = good_animation(), particles(680, 1), sound(40, 7);
  // The calls follow the order of the record kinds, not of the container kinds: animation is
  // container kind 7 but comes last. The loop below relies on this when it expects
  // record_mesh_built + i, and signatures 1 to 6 tie each record to its call.
  EXPECT_TRUE(build_resource_from_container(0, mesh_mask_drawable, sig(1), mesh.data(), mesh.size()));
  EXPECT_TRUE(build_resource_from_container(1, 2, sig(2), picture.data(), picture.size()));
  EXPECT_TRUE(build_resource_from_container(8, 0, sig(3), program.data(), program.size()));
  EXPECT_TRUE(build_resource_from_container(10, 0, sig(4), particles.data(), particles.size()));
  EXPECT_TRUE(build_resource_from_container(12, 0, sig(5), sound.data(), sound.size()));
  EXPECT_TRUE(build_resource_from_container(7, 0, sig(6), animation.data(), animation.size()));
  std::vector<resource_record> records = take_resource_records();
  ASSERT_EQ(records.size(), 6u);
  for (uint32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(records[i].kind, record_mesh_built + i);
    EXPECT_EQ(records[i].signature, sig(uint8_t(i + 1)));
  }
  EXPECT_EQ(records[0].mesh.vertex_count, 3);
  EXPECT_EQ(records[0].mesh.texture_signatures[0].role[0], sig(3));
  EXPECT_EQ(records[1].picture.width, 2u);
  EXPECT_EQ(records[1].picture.height, 3u);
  EXPECT_EQ(records[1].level, 2);
  EXPECT_EQ(records[1].picture_flag_a, 1);
  EXPECT_EQ(records[1].picture_flag_b, 5);
  EXPECT_EQ(records[2].program.blocks.size(), 1u);
  // 680 bytes is the largest particle container accepted; the refusal test uses 681.
  EXPECT_EQ(records[3].bytes.size(), 680u);
  EXPECT_EQ(records[5].animation.joints, (std::vector<uint8_t>{4}));
  EXPECT_EQ(records[4].bytes.size(), 40u);
  EXPECT_EQ(decoded_sound_sizes, (std::vector<size_t>{40}));
}

TEST_F(ContainerBuilders, MeshMaskChoosesTheForms) {
  const std::vector<uint8_t> mesh = good_mesh();
  // False here does not mean the mesh was bad: only the collision form was asked for, so no
  // resource record was queued. The collision record goes to its own queue, which is read further
  // down.
  EXPECT_FALSE(build_resource_from_container(0, mesh_mask_collision, sig(1), mesh.data(), mesh.size()));
  EXPECT_TRUE(take_resource_records().empty());
  EXPECT_TRUE(build_resource_from_container(0, 3, sig(1), mesh.data(), mesh.size()));
  EXPECT_EQ(take_resource_records().size(), 1u);
  const std::vector<collision_mesh_built> collision = take_collision_mesh_records();
  // One from the collision-only call and one from the call with mask 3, which asks for both forms.
  // The collision queue has not been emptied between them.
  ASSERT_EQ(collision.size(), 2u);
  for (const collision_mesh_built& built : collision) {
    EXPECT_EQ(built.signature, sig(1));
    EXPECT_EQ(built.has_geometry, 0) << "the mesh's one group is drawn, never collides";
  }
}

TEST_F(ContainerBuilders, BadContainersAreRefusedAndNothingIsPushed) {
  struct bad_case {
    const char* what;
    uint8_t kind;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> mesh = good_mesh();
  // One byte too few and one too many, because a mesh must fill its container exactly.
  std::vector<uint8_t> mesh_cut(mesh.begin(), mesh.end() - 1), mesh_long = mesh;
  mesh_long.push_back(0);
  std::vector<uint8_t> picture = raw_picture(2, 2, 0, 0);
  std::vector<uint8_t> picture_cut(picture.begin(), picture.begin() + 10), picture_format = picture;
  picture_format[0] = 2;
  std::vector<uint8_t> program = good_program(), program_long = program;
  program_long.push_back(1);
  std::vector<uint8_t> animation = good_animation(), animation_long = animation, animation_cut = animation;
  animation_long.push_back(0);
  animation_cut.pop_back();
  std::vector<uint8_t> animation_joint = animation;
  // The first joint number follows the 4-byte version, the 27-byte header and the 4-byte track
  // count, at offset 35.
  animation_joint[4 + 27 + 4] = 160;
  const bad_case cases[] = {
      {"mesh cut short", 0, mesh_cut},
      {"mesh over-long", 0, mesh_long},
      {"mesh empty", 0, {}},
      {"picture shorter than its header", 1, picture_cut},
      {"picture of another format", 1, picture_format},
      {"program with a byte left over", 8, program_long},
      {"program cut inside its header", 8, std::vector<uint8_t>(program.begin(), program.begin() + 20)},
      {"animation over-long", 7, animation_long},
      {"animation cut short", 7, animation_cut},
      {"animation joint 160", 7, animation_joint},
      {"particles above 680 bytes", 10, std::vector<uint8_t>(681, 1)},
      {"a kind the scene does not build", 3, std::vector<uint8_t>(8, 0)},
  };
  for (const bad_case& c : cases) {
    // The drawable mask matters for the mesh rows: with the collision mask alone even a good mesh
    // returns false, so the result would not show a refusal.
    EXPECT_FALSE(build_resource_from_container(c.kind, mesh_mask_drawable, sig(9), c.bytes.data(), c.bytes.size()))
        << c.what;
    EXPECT_TRUE(take_resource_records().empty()) << c.what;
  }
}

// Seeded mutations: flipped bytes, cuts and growth. No abort, no hang.
std::vector<uint8_t> mutated(const std::vector<uint8_t>& seed, std::mt19937& random) {
  std::vector<uint8_t> out = seed;
  // One to four edits, applied one after another, so a later edit works on what an earlier one
  // left.
  const uint32_t edits = 1 + random() % 4;
  for (uint32_t e = 0; e < edits; ++e) {
    switch (random() % 4) {
      case 0:
        // An earlier cut can leave no bytes at all, and a remainder by zero would be undefined.
        if (!out.empty()) out[random() % out.size()] = uint8_t(random());
        break;
      case 1:
        if (!out.empty()) out[random() % out.size()] ^= uint8_t(1u << (random() % 8));
        break;
      case 2:
        // The + 1 lets the new length be anything from zero to the full size, and keeps the
        // divisor above zero for an empty vector.
        out.resize(random() % (out.size() + 1));
        break;
      default:
        // Inserts one byte anywhere, including at the end, so growth is at most four bytes per
        // mutation.
        out.insert(out.begin() + std::ptrdiff_t(random() % (out.size() + 1)), uint8_t(random()));
    }
  }
  return out;
}

TEST_F(ContainerBuilders, SeededMutationsNeverAbort) {
  struct seed_case {
    uint8_t kind;
    std::vector<uint8_t> bytes;
  };
  // Adds joints, a textured polygon and two kinds of surface record, so that mutations also reach
  // the parts of the mesh builder that the plain triangle leaves out.
  mesh_blob_fixture skinned;
  skinned.skinned = true;
  skinned.joints = 2;
  skinned.groups = {triangle_group(2), fixture_group{filled_texture_key(1), 1, {fixture_polygon{{{0, 1, 2}}, true}}, {}, {}}};
  skinned.surface10_groups = {0, 1};
  skinned.surface71_groups = {1};
  const seed_case seeds[] = {
      {0, good_mesh()}, {0, skinned.build()}, {1, raw_picture(3, 2, 0, 1)}, {7, good_animation()},
      {7, run_animation()}, {7, first_version_animation()},
      {8, good_program()}, {10, std::vector<uint8_t>(100, 3)},
  };
  // The fixed seed lets a failure be repeated. All seeds draw from this one generator, so adding,
  // removing or reordering them changes the mutations of those that follow.
  std::mt19937 random(20261214);
  for (const seed_case& s : seeds) {
    resource_record record;
    // The unchanged bytes must build first. Otherwise the mutations could all stop at the same
    // early refusal and test little.
    EXPECT_TRUE(build_resource_record(s.kind, mesh_mask_drawable, sig(7), s.bytes.data(), s.bytes.size(), record))
        << int(s.kind);
    for (int i = 0; i < 10000; ++i) {
      const std::vector<uint8_t> bytes = mutated(s.bytes, random);
      // The result is ignored, since a mutation may leave the content valid. The test only asks
      // that the call returns. Records from builds that succeed pile up until they are taken after
      // the loop.
      build_resource_from_container(s.kind, mesh_mask_drawable, sig(7), bytes.data(), bytes.size());
    }
    take_resource_records();
  }
  // Picture frames are decoded directly, not through a container kind, so they need their own
  // loop.
  for (int i = 0; i < 10000; ++i) {
    const std::vector<uint8_t> bytes = mutated(keep_picture, random);
    timed_picture_frames frames;
    decode_picture_frames(bytes.data(), bytes.size(), 0, frames);
  }
}

}  // namespace
}  // namespace tavrin::test
