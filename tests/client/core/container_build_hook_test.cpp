// The hook by which cached containers reach the scene's builders.
#include "client/core/container_build_hook.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "client/core/cache_database.h"
#include "client/core/cached_containers.h"
#include "database/database.h"
#include "tests/client/core/cache_fixture.h"

namespace tavrin {
namespace {

struct build_call {
  uint8_t kind, level, first_signature_byte;
  std::vector<uint8_t> content;
};
// The hook is a plain function with no object to write to, so the calls collect here. SetUp
// empties the list for each test.
std::vector<build_call> build_calls;

// Copies the content during the call, so the later checks do not depend on how long the caller's
// buffer lives.
void record_build(uint8_t kind, uint8_t level, const uint8_t signature[16], const uint8_t* content, uint32_t length) {
  build_calls.push_back({kind, level, signature[0], std::vector<uint8_t>(content, content + length)});
}

class ContainerBuildHook : public CacheFolder {
 protected:
  void SetUp() override {
    CacheFolder::SetUp();
    ASSERT_EQ(open_cache_database(cache_path()), 0);
    // Stays open for the whole test: the containers are written and read inside it, and TearDown
    // ends it before the folder is torn down.
    ASSERT_EQ(db_begin_transaction(cache_tables.database), 0);
    build_calls.clear();
  }
  void TearDown() override {
    // The hook is shared by the process, and the first test relies on finding none set.
    set_container_build_hook(nullptr);
    db_end_transaction(cache_tables.database);
    CacheFolder::TearDown();
  }
};

TEST_F(ContainerBuildHook, CachedContentReachesTheHookOnceSet) {
  uint8_t signature[16];
  std::memset(signature, 4, 16);
  const std::vector<uint8_t> program(40, 2);
  cache_container_blob(cached_move_kind, signature, program.data(), uint32_t(program.size()));
  build_cached_container(cached_move_kind, 0, signature);
  EXPECT_TRUE(build_calls.empty());  // no hook: nothing built

  set_container_build_hook(record_build);
  build_cached_container(cached_move_kind, 0, signature);
  uint8_t absent[16];
  std::memset(absent, 5, 16);
  build_cached_container(cached_move_kind, 0, absent);  // not cached: nothing
  ASSERT_EQ(build_calls.size(), 1u);
  EXPECT_EQ(build_calls[0].kind, cached_move_kind);
  EXPECT_EQ(build_calls[0].first_signature_byte, 4);
  EXPECT_EQ(build_calls[0].content, program);
}

// The bytes are written at level 0 and asked for with 3. For a mesh that number does not choose a
// stored level: the hook gets the 3 unchanged, together with the level-0 bytes.
TEST_F(ContainerBuildHook, MeshMaskIsPassedOnWithLevelZeroContent) {
  uint8_t signature[16];
  std::memset(signature, 6, 16);
  const std::vector<uint8_t> bytes(30, 9);
  write_cached_container(cached_mesh_kind, signature, 0, bytes.data(), uint32_t(bytes.size()));
  set_container_build_hook(record_build);
  build_cached_container(cached_mesh_kind, 3, signature);
  ASSERT_EQ(build_calls.size(), 1u);
  EXPECT_EQ(build_calls[0].level, 3);
  EXPECT_EQ(build_calls[0].content, bytes);
}

}  // namespace
}  // namespace tavrin
