// The frame's table of descriptor numbers: built from the renderer's pools
// as the draws' LINK records name them, plus the skinned buffers of the frame.
#include <gtest/gtest.h>

#include <vector>

#include "graphics/rt/shading_inputs.h"
#include "graphics/rt/texture_store.h"

namespace tavrin {
namespace {

struct small_renderer {
  gfx_renderer r;
  // Sets up just the heap and the three pools that the table is built from, leaving the rest of
  // the renderer at its defaults.
  small_renderer() {
    gpu_heap_allocator_init(r.default_heap, heap_type::default_heap, nullptr, 20);
    slot_pool_init(r.vertex_buffers, 1);
    slot_pool_init(r.index_buffers, 1);
    slot_pool_init(r.textures, 0);
  }
  // The allocations come out of the default heap, so they are given back before the heap is
  // cleared. The loops also pass over slots that were handed out but never filled.
  ~small_renderer() {
    for (auto& e : r.vertex_buffers.entries) gpu_allocation_release(e.allocation);
    for (auto& e : r.index_buffers.entries) gpu_allocation_release(e.allocation);
    for (auto& e : r.textures.entries) gpu_allocation_release(e.allocation);
    gpu_heap_allocator_clear(r.default_heap);
  }
};

TEST(ShadingResources, EveryLiveBufferAndTextureIsFoundByItsDescriptorNumber) {
  small_renderer s;
  gfx_renderer& r = s.r;
  uint32_t vslot = slot_pool_allocate(r.vertex_buffers);
  vertex_buffer_entry& v = r.vertex_buffers.entries[vslot];
  // Room for five vertices of 48 bytes.
  v.allocation = gpu_allocate(r.default_heap, 48 * 5, false);
  v.count = 5;
  v.byte_width = 48 * 5;
  v.descriptor = 40;
  uint32_t islot = slot_pool_allocate(r.index_buffers);
  index_buffer_entry& i = r.index_buffers.entries[islot];
  i.allocation = gpu_allocate(r.default_heap, 4 * 9, false);
  // Nine indices of 4 bytes. No count is set on this entry, so the 9 expected below has to come
  // from the byte width.
  i.byte_width = 4 * 9;
  i.descriptor = 23;
  uint32_t tslot = slot_pool_allocate(r.textures);
  texture_entry& t = r.textures.entries[tslot];
  rgba_image image{std::vector<uint8_t>(6 * 3 * 4, 200), 6, 3};
  build_texture(r, t, image, false, true, true);
  // Descriptor numbers are set by hand and differ from the pool slots, so a lookup by slot would
  // not pass.
  t.descriptor = 22;
  uint32_t freed = slot_pool_allocate(r.textures);  // handed out, never filled: not in the table
  r.textures.entries[freed].descriptor = 24;

  resource_table table;
  make_resource_table(r, table);
  const resource_source* vertices = find_source(table, 40, resource_kind::vertices);
  ASSERT_NE(vertices, nullptr);
  EXPECT_EQ(vertices->count, 5u);
  // The table points at the allocation's own memory instead of a copy, so the allocation has to
  // live as long as the table is used.
  EXPECT_EQ(vertices->bytes, v.allocation.memory);
  const resource_source* indices = find_source(table, 23, resource_kind::indices);
  ASSERT_NE(indices, nullptr);
  EXPECT_EQ(indices->count, 9u);
  const resource_source* texture = find_source(table, 22, resource_kind::texture);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->levels, 3u);  // 6 x 3, 3 x 1, 1 x 1
  EXPECT_TRUE(texture->srgb);
  EXPECT_EQ(texture->level[1].width, 3u);
  EXPECT_EQ(texture->level[2].height, 1u);
  // The levels lie one after the other without padding: 18 + 3 texels of 4 bytes put the last
  // level at byte 84.
  EXPECT_EQ(texture->level[2].offset, size_t(6 * 3 + 3 * 1) * 4);
  EXPECT_EQ(find_source(table, 24, resource_kind::texture), nullptr);
  EXPECT_EQ(find_source(table, 22, resource_kind::vertices), nullptr);  // the wrong kind
  // A number far past those in use must give null, as a record may name anything.
  EXPECT_EQ(find_source(table, 1000, resource_kind::vertices), nullptr);

  std::vector<uint8_t> skinned(48 * 2);
  add_vertex_source(table, 500, skinned.data(), 2);
  const resource_source* added = find_source(table, 500, resource_kind::vertices);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->count, 2u);
  // Adding number 500 must leave the earlier sources findable. The lookup is made afresh instead
  // of through the pointer obtained before the addition.
  EXPECT_NE(find_source(table, 40, resource_kind::vertices), nullptr);
}

}  // namespace
}  // namespace tavrin
