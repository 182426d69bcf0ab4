// From container bytes to GPU objects: the builders push records, a test
// drain (standing for the objects in view's queue step) completes them.
#include <gtest/gtest.h>

#include "scene/resources/container_builders.h"
#include "scene/resources/resource_cache.h"
#include "scene/resources/resource_queue.h"
#include "tests/support/mesh_blob_fixture.h"

namespace tavrin::test {
namespace {

// The test follows one mesh from request to GPU buffer and back to an empty cache. The cache asks
// for a kind and level, the container builder turns a blob into a record on a shared queue, and
// draining that queue hands the record to the cache, which creates the buffer and looks up the
// texture. Nothing reaches the mesh until the drain runs, so it must follow the build and come
// before the checks.
resource_signature sig(uint8_t fill) {
  resource_signature s;
  s.fill(fill);
  return s;
}

void drain_into(resource_cache& cache) {
  for (resource_record& record : take_resource_records()) cache.complete_resource(record);
}

TEST(ResourceDrain, RequestedMeshBecomesAVertexBufferWithItsTexture) {
  // The queue outlives a single test, so records left by earlier ones are thrown away first.
  // Otherwise the drain would complete them in this cache.
  take_resource_records();
  std::vector<std::string> calls;
  resource_gpu_hooks gpu;
  gpu.create_vertex_buffer = [&](const uint8_t*, int32_t count, bool) {
    calls.push_back("buffer " + std::to_string(count));
    return uint64_t(1);
  };
  gpu.release_vertex_buffer = [&](uint64_t) { calls.push_back("release buffer"); };
  resource_request_hooks requests;
  std::vector<std::pair<uint8_t, uint8_t>> asked;  // kind, level
  requests.request = [&](uint8_t kind, uint8_t level, const uint8_t*, uint8_t) { asked.emplace_back(kind, level); };
  requests.cancel = [&](uint8_t, uint8_t, const uint8_t*) { calls.push_back("cancel"); };
  resource_cache cache(gpu, requests);

  mesh_resource* mesh = cache.acquire_mesh(sig(1), true);
  ASSERT_EQ(asked.size(), 1u);
  mesh_blob_fixture f;
  f.coordinates = {{0, 0, 0}, {100000, 0, 0}, {0, 0, 100000}};
  f.groups = {triangle_group(2, 0, filled_texture_key(5))};
  const std::vector<uint8_t> blob = f.build();
  // The kind and level come from the cache's own request, which checks that what it asks for is
  // what the builder understands.
  ASSERT_TRUE(build_resource_from_container(asked[0].first, asked[0].second, sig(1), blob.data(), blob.size()));
  drain_into(cache);
  // The group holds two triangles, and triangles do not share vertices, so 2 * 3 = 6.
  EXPECT_EQ(mesh->vertex_count, 6);
  EXPECT_EQ(mesh->vertex_buffer, 1u);
  ASSERT_NE(mesh->groups[0].textures[0], nullptr);
  EXPECT_EQ(mesh->groups[0].textures[0]->signature, sig(5));
  EXPECT_EQ(cache.mesh_vertices(), 6u);
  cache.release_mesh(mesh);
  EXPECT_EQ(cache.mesh_vertices(), 0u);
  // The first cancel belongs to the texture, which was requested but never arrived and so has no
  // GPU object to release. The buffer release and the mesh's own cancel follow.
  EXPECT_EQ(calls, (std::vector<std::string>{"buffer 6", "cancel", "release buffer", "cancel"}));
  cache.free_tables();
}

}  // namespace
}  // namespace tavrin::test
