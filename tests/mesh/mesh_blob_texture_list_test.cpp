/*
 * Compares the texture list of a container with entries put together by hand. An entry is six
 * 16-byte keys: the group's own texture, its normal key, then its four slot keys. Entries are
 * concatenated in the container's group order, so the tests compare whole byte vectors.
 */
#include <gtest/gtest.h>

#include "mesh/mesh_blob.h"
#include "tests/mesh/mesh_blob_test_util.h"
#include "tests/support/mesh_blob_fixture.h"

namespace tavrin {
namespace {

// The check comes first so that a bad fixture shows up as a failed expectation of its own.
std::vector<uint8_t> list_of(const blob_bytes& blob) {
  EXPECT_TRUE(mesh_blob_check(blob.data(), uint32_t(blob.size())));
  return mesh_blob_texture_list(blob.data(), uint32_t(blob.size()));
}

// The expected 96-byte entry of one group.
std::vector<uint8_t> entry(const std::array<mesh_texture_key, 6>& keys) {
  std::vector<uint8_t> out;
  for (const auto& k : keys) out.insert(out.end(), k.begin(), k.end());
  return out;
}

std::vector<uint8_t> entries(std::initializer_list<std::array<mesh_texture_key, 6>> groups) {
  std::vector<uint8_t> out;
  for (const auto& g : groups) {
    const auto e = entry(g);
    out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}

// Fills the slots of an expected entry for which the group names no texture.
const mesh_texture_key none{};
const mesh_texture_key a = filled_texture_key(0xA1), b = filled_texture_key(0xB2);

// The first key comes back in the third group and is listed again, so equal keys are not merged. A
// container without groups gives an empty list.
TEST(MeshBlobTextureList, OneEntryPerGroupInGroupOrder) {
  EXPECT_EQ(list_of(mesh_blob_naming_textures({a, b, a})),
            entries({{a, none, none, none, none, none},
                     {b, none, none, none, none, none},
                     {a, none, none, none, none, none}}));
  EXPECT_TRUE(list_of(blob_bytes(mesh_header::size, 0)).empty());
}

TEST(MeshBlobTextureList, NormalAndTextureRecordsFillSlotsOneToFive) {
  const mesh_texture_key n = filled_texture_key(3), t2 = filled_texture_key(4), t5 = filled_texture_key(5);
  for (bool short_forms : {false, true}) {
    mesh_blob_fixture f;
    f.short_forms = short_forms;
    f.groups = {triangle_group(1, 0, a), triangle_group(2, 1, b)};  // list 1 goes first
    f.groups[0].normal_key = n;
    // Slot key k lands in entry slot k + 2, so keys 0 and 3 are expected in slots 2 and 5.
    f.groups[1].slot_keys = {t2, none, none, t5};
    EXPECT_EQ(list_of(f.build()), entries({{b, none, t2, none, none, t5}, {a, n, none, none, none, none}}))
        << (short_forms ? "19-byte groups" : "21-byte groups");
  }
}

}  // namespace
}  // namespace tavrin
