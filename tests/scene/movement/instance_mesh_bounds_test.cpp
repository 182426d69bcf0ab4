// The box around an instance's meshes, read from the client cache's row of
// the object and the collision meshes of its parts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "client/core/cache_database.h"
#include "client/core/cached_object_rows.h"
#include "database/database.h"
#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "platform/system_info.h"
#include "scene/collision/collision_meshes.h"
#include "scene/movement/instance_mesh_bounds.h"

namespace tavrin {
namespace {

constexpr uint16_t area = 0x0302;  // x 2, y 3
constexpr uint16_t number = 17;

class InstanceMeshBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    install_default_db_page_cipher();
    folder_ = std::filesystem::path(testing::TempDir()) / ("tavrin_bounds_" + std::to_string(process_id()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    if (mesh_) release_collision_mesh(mesh_, 1);
    clear_collision_meshes();
    close_cache_database();
    std::filesystem::remove_all(folder_);
  }
  void open_cache() { ASSERT_EQ(open_cache_database((folder_ / "client-cache.db").string()), 0); }

  // Page 0 of the object with its parts: {position, packed rotation,
  // signature byte (0: none)}.
  struct part {
    int16_t x, y, z;
    uint64_t rotation;
    uint8_t signature;
  };
  void store_object(std::initializer_list<part> parts) {
    object_row row{};
    fill_object_key(row.data(), cache_area{2, 3}, number, 0);
    row[cached_object_part_count] = uint8_t(parts.size());
    uint32_t i = 0;
    for (const part& p : parts) {
      uint8_t* at = row.data() + cached_object_first_part + i++ * cached_part_size;
      put_u16le(at, uint16_t(p.x));
      put_u16le(at + 2, uint16_t(p.y));
      put_u16le(at + 4, uint16_t(p.z));
      put_u64le(at + cached_part_rotation, p.rotation);
      for (int k = 0; k < 16; ++k) at[cached_part_mesh_sign + k] = p.signature;
    }
    ASSERT_EQ(db_insert(cache_tables[cache_cached_object4], row.data(), row.size()), 0);
  }
  // The collision mesh of signature byte `s` with its box in 1/100 mm.
  void collision_mesh_of(uint8_t s, bool built) {
    mesh_signature signature;
    signature.fill(s);
    mesh_ = acquire_collision_mesh(signature, 1);
    mesh_->built = built;
    const int32_t low[3] = {-100000, 0, -200000}, high[3] = {100000, 50000, 200000};
    for (int i = 0; i < 3; ++i) {
      mesh_->box_min[i] = low[i];
      mesh_->box_max[i] = high[i];
    }
  }

  std::filesystem::path folder_;
  collision_mesh* mesh_ = nullptr;
};

TEST_F(InstanceMeshBounds, NoCacheOrNoRowGivesFalse) {
  vec3 low, high;
  EXPECT_FALSE(instance_mesh_bounds(area, number, low, high));
  open_cache();
  EXPECT_FALSE(instance_mesh_bounds(area, number, low, high));
}

TEST_F(InstanceMeshBounds, PartsArePlacedAndTheBoxStartsAtTheOrigin) {
  open_cache();
  quat quarter;
  quat_from_heading(1.5707963, quarter);
  uint64_t turned = 0;
  pack_rotation(quarter, turned);
  collision_mesh_of(9, true);
  store_object({{100, 3000, -50, 0, 0}, {0, 0, 500, turned, 9}});
  vec3 low, high;
  ASSERT_TRUE(instance_mesh_bounds(area, number, low, high));
  // The turned box: 2000 x 500 x 4000 mm becomes 4000 wide and 2000 long
  // around (0, 0, 500); the mesh-less part adds its position.
  EXPECT_NEAR(low.x, -2000, 1);
  EXPECT_NEAR(high.x, 2000, 1);
  EXPECT_NEAR(low.y, 0, 1);
  EXPECT_NEAR(high.y, 3000, 1);
  EXPECT_NEAR(low.z, -500, 1);
  EXPECT_NEAR(high.z, 1500, 1);
}

TEST_F(InstanceMeshBounds, AMeshNotBuiltYetGivesFalse) {
  open_cache();
  collision_mesh_of(9, false);
  store_object({{0, 0, 0, 0, 9}});
  vec3 low, high;
  EXPECT_FALSE(instance_mesh_bounds(area, number, low, high));
}

}  // namespace
}  // namespace tavrin
