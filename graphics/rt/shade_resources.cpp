// The frame's snapshot of descriptor numbers to the memory behind them.
#include <cstring>

#include "graphics/rt/shading_inputs.h"

namespace tavrin {

namespace {

// The descriptor number is the index, so the table grows to fit it and leaves default entries in
// the gaps. Use the reference before the next call, which may resize the table.
resource_source& source_at(resource_table& table, uint32_t descriptor) {
  if (descriptor >= table.sources.size()) table.sources.resize(size_t(descriptor) + 1);
  return table.sources[descriptor];
}

void add_texture(resource_table& table, const texture_entry& e) {
  // Rejected entries return before the table is touched.
  if (gpu_allocation_empty(e.allocation) || e.levels == 0 || e.levels > max_mip_levels) return;
  resource_source& s = source_at(table, e.descriptor);
  // Clears whatever an earlier entry with the same descriptor left behind.
  s = resource_source{};
  s.kind = resource_kind::texture;
  s.bytes = e.allocation.memory;
  s.width = e.width;
  s.height = e.height;
  s.levels = e.levels;
  s.srgb = e.srgb != 0;
  std::vector<mip_level> levels = mip_levels(e.width, e.height, e.levels);
  for (uint32_t i = 0; i < e.levels; ++i) s.level[i] = levels[i];
}

}  // namespace

// Rebuilds the table from nothing. Sources point into the allocations' memory and hold no copy, so
// they are good only while those allocations live. If two entries share a descriptor, the later
// one wins, in the order vertices, indices, textures.
void make_resource_table(const gfx_renderer& r, resource_table& table) {
  table.sources.clear();
  for (uint32_t slot = r.vertex_buffers.first_slot; slot < r.vertex_buffers.next; ++slot) {
    const vertex_buffer_entry& e = r.vertex_buffers.entries[slot];
    if (!gpu_allocation_empty(e.allocation))
      add_vertex_source(table, e.descriptor, e.allocation.memory, e.byte_width / sizeof(VERTEX_PACKED));
  }
  for (uint32_t slot = r.index_buffers.first_slot; slot < r.index_buffers.next; ++slot) {
    const index_buffer_entry& e = r.index_buffers.entries[slot];
    if (gpu_allocation_empty(e.allocation)) continue;
    resource_source& s = source_at(table, e.descriptor);
    s = resource_source{};
    s.kind = resource_kind::indices;
    s.bytes = e.allocation.memory;
    // Counts whole 32-bit indices: 38 bytes give 9.
    s.count = e.byte_width / 4;
  }
  for (uint32_t slot = 0; slot < r.textures.next && slot < r.textures.entries.size(); ++slot)
    add_texture(table, r.textures.entries[slot]);
}

// Keeps the caller's pointer, so bytes must outlive the table's use; count is in vertices, not
// bytes.
void add_vertex_source(resource_table& table, uint32_t descriptor, const uint8_t* bytes, uint32_t count) {
  resource_source& s = source_at(table, descriptor);
  s = resource_source{};
  s.kind = resource_kind::vertices;
  s.bytes = bytes;
  s.count = count;
}

// Returns null for a descriptor of another kind, so vertex memory is never read as texels. The
// pointer leads into the table and ends with its next rebuild or growth.
const resource_source* find_source(const resource_table& table, uint32_t descriptor, resource_kind kind) {
  if (descriptor >= table.sources.size()) return nullptr;
  const resource_source& s = table.sources[descriptor];
  return s.kind == kind && s.bytes ? &s : nullptr;
}

}  // namespace tavrin
