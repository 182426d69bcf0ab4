/*
 * Turns one mesh draw into the records from which a frame is later traced and rasterised.
 * record_mesh_draw checks textures and index buffer, reduces the drawn range to a key, finds or
 * builds the triangle structure for it, then appends to the frame's tables in the renderer. Those
 * tables are vectors with a separate count of used records, shared by the append helpers. Order
 * matters: the instance takes the current link count as its id, so it must go in just before its
 * link. Lights, materials and environments are shared between neighbouring draws that leave them
 * unchanged.
 */
#include "graphics/rt/draw_recording.h"

#include <cstring>

#include "foundation/program_error.h"
#include "graphics/rt/fatal_error.h"
#include "graphics/rt/shading_inputs.h"

namespace tavrin {

namespace {

constexpr uint32_t table_growth = 256, light_growth = 512;
// Flag 2 leaves the instance out and, like flag 4, zeroes the count of the draw record; with flag
// 4 alone the object is still traced.
constexpr uint32_t flag_not_traced = 2, flag_not_rasterised = 4;

template <class Record>
Record& append(std::vector<Record>& table, uint32_t& count, uint32_t growth) {
  // The count, not size(), tells how many records are in use: with 256 used of 256 the table grows
  // to 512 and record 256 is returned. The reference holds until the next append that grows the
  // table.
  if (count >= table.size()) table.resize(table.size() + growth);
  return table[count++];
}

// Slot 0 is looked up like the others, so a draw without bump or mro still needs a live entry
// there.
void require_live_textures(gfx_renderer& r, const texture_set& t) {
  for (uint64_t slot : {t.base, t.bump, t.mro}) {
    texture_entry* e = slot_pool_entry(r.textures, slot);
    if (!e || gpu_allocation_empty(e->allocation)) program_error("a draw with a texture that does not exist");
  }
}

uint32_t texture_descriptor(gfx_renderer& r, uint64_t slot) { return r.textures.entries[size_t(slot)].descriptor; }

// The key of the drawn range, checking the range conventions.
blas_key range_key(const mesh_draw& d, uint32_t index_serial) {
  if (d.index_slot == 0) {
    if (d.first_index != unused_range || d.index_count != unused_range)
      program_error("a draw without index buffer given an index range");
    if (d.first_vertex < 0 || d.vertex_count < 0) program_error("a draw of a negative vertex range");
    return {0, uint32_t(d.first_vertex), uint32_t(d.vertex_count)};
  }
  if (d.first_vertex != 0 || d.vertex_count != unused_range) program_error("an indexed draw with a base vertex");
  if (d.first_index < 0 || d.index_count < 0) program_error("a draw of a negative index range");
  return {index_serial, uint32_t(d.first_index), uint32_t(d.index_count)};
}

struct index_view {
  const uint32_t* indices = nullptr;
  uint32_t count = 0, bytes = 0, descriptor = 0, serial = 0;
};

index_view index_buffer_of(gfx_renderer& r, uint32_t slot) {
  index_view v;
  if (slot == 0) return v;
  index_buffer_entry* e = slot_pool_entry(r.index_buffers, slot);
  if (!e || gpu_allocation_empty(e->allocation)) program_error("a draw of an index buffer that does not exist");
  v.indices = reinterpret_cast<const uint32_t*>(e->allocation.memory);
  v.bytes = e->byte_width;
  v.count = e->byte_width / 4;
  v.descriptor = e->descriptor;
  v.serial = e->serial;
  return v;
}

void append_instance(gfx_renderer& r, const float transform[12], uint8_t mask,
                     std::shared_ptr<const mesh_bvh> blas) {
  // The frame takes a share in the structure, and the instance stores the size after the push, so
  // the first one gets 1, not 0.
  r.frame_structures.push_back(std::move(blas));
  instance_record& in = append(r.instances, r.instance_count, table_growth);
  std::memcpy(in.transform, transform, sizeof in.transform);
  // Link 5 with mask 0x10 gives 0x10000005: mask in the top byte, link index in the low 24 bits.
  in.id_and_mask = (r.link_count & 0xFFFFFF) | uint32_t(mask) << 24;
  in.contribution_and_flags = 0;
  in.structure = r.frame_structures.size();
}

struct link_sources {
  uint32_t vid = 0, iid = 0, first = 0;
};

void append_link(gfx_renderer& r, const mesh_draw& d, const link_sources& s, const float transform[12],
                 uint32_t flags) {
  LINK l{};
  l.vid = s.vid;
  l.iid = s.iid;
  l.offset = s.first;
  l.object_id = d.object_id;
  std::memcpy(l.object_to_world_3x4, transform, sizeof l.object_to_world_3x4);
  l.tid0 = texture_descriptor(r, d.textures.base);
  // Slot 0 means no bump or mro texture and writes descriptor 0, while base slot 0 is looked up as
  // a real texture.
  l.tid1 = d.textures.bump ? texture_descriptor(r, d.textures.bump) : 0;
  l.tid2 = d.textures.mro ? texture_descriptor(r, d.textures.mro) : 0;
  l.environment_id = add_environment(r);
  l.material_id = add_material(r);
  l.light_id = add_lights(r);
  l.light_count = r.current_light_count;
  l.raytracing_flags = flags;
  append(r.links, r.link_count, table_growth) = l;
}

void append_draw(gfx_renderer& r, const uint8_t* vertices, uint32_t vertex_bytes, const index_view& iv,
                 uint32_t count, uint32_t flags) {
  draw_record& dr = append(r.draw_list, r.draw_count, table_growth);
  dr.vertices = vertices;
  dr.vertex_bytes = vertex_bytes;
  dr.indices = iv.indices;
  dr.index_bytes = iv.bytes;
  dr.count = flags & (flag_not_traced | flag_not_rasterised) ? 0 : count;
  dr.pipeline_key = r.pipeline_key;
}

// The first three rows of the transposed world matrix.
void instance_transform(float out[12]) { std::memcpy(out, renderer_state().world_matrix.m, 12 * sizeof(float)); }

// Skins a land buffer's vertices into a buffer of one frame with its own descriptor.
frame_vertex_source skin_for_frame(gfx_renderer& r, uint32_t land_slot, uint32_t bone_slot) {
  land_buffer_entry& land = r.land_buffers.entries[land_slot];
  bone_buffer_entry& bones = r.bone_buffers.entries[bone_slot];
  // An empty land buffer still gets room for one vertex, so the request is not for zero bytes.
  gpu_allocation out = gpu_allocate(r.default_heap, (land.count ? land.count : 1) * mesh_vertex_stride, true);
  uint32_t bone_count = bones.allocation.requested_size / 64;
  skin_vertices(land.allocation.memory, land.count, reinterpret_cast<const float*>(bones.allocation.memory),
                bone_count, out.memory);
  frame_vertex_source s{descriptor_allocate(r.descriptors), out.memory, land.count};
  // The memory and its descriptor are only lent to the caller: both are queued to go back after
  // the frame.
  release_after_frame(r, out);
  descriptor_release_after_frame(r, s.descriptor);
  r.skinned_sources.push_back(s);
  return s;
}

}  // namespace

uint8_t static_instance_mask(uint32_t flags) {
  // Flags 0x70 give 0x60 and 0x30 give 0x20: either of these two bits hides 0x10.
  if (flags & 0x60) return uint8_t(flags & 0x60);
  return flags & 0x10 ? 0x10 : 1;
}

namespace {

void record_checked_draw(gfx_renderer& r, const mesh_draw& d) {
  require_live_textures(r, d.textures);
  index_view iv = index_buffer_of(r, d.index_slot);
  blas_key key = range_key(d, iv.serial);
  uint32_t& flags = renderer_state().render_flags;
  float transform[12];
  instance_transform(transform);
  const uint8_t* vertices = nullptr;
  uint32_t vertex_count = 0, vid = 0;
  std::shared_ptr<const mesh_bvh> blas;
  if (!d.skinned) {
    vertex_buffer_entry& vb = r.vertex_buffers.entries[d.vertex_slot];
    vertices = vb.allocation.memory;
    vertex_count = vb.count;
    vid = vb.descriptor;
    mesh_range range{vertices, vertex_count, iv.indices, iv.count, key.first, key.count};
    // The cache belongs to the vertex buffer, so the key needs to name just the index buffer and
    // range.
    blas = find_or_build_blas(vb.blas, key, range, r.frame_clock, r.blas_generation);
  } else {
    frame_vertex_source s = skin_for_frame(r, d.vertex_slot, d.bone_slot);
    vertices = s.bytes;
    vertex_count = s.count;
    vid = s.descriptor;
    mesh_range range{vertices, vertex_count, iv.indices, iv.count, key.first, key.count};
    blas = std::make_shared<const mesh_bvh>(build_mesh_bvh(range, bvh_quality::fast_build));
  }
  if (!(flags & flag_not_traced)) append_instance(r, transform, d.skinned ? 1 : static_instance_mask(flags), blas);
  append_link(r, d, {vid, iv.descriptor, key.first}, transform, flags);
  append_draw(r, vertices, vertex_count * mesh_vertex_stride, iv, key.count, flags);
  // The flags are a reference into the renderer state, so this clears them for the next draw: 7
  // becomes 4, and flag 2 has to be set anew for each draw.
  flags &= flag_not_rasterised;
}

}  // namespace

void record_mesh_draw(gfx_renderer& r, const mesh_draw& d) {
  with_memory_check([&] { record_checked_draw(r, d); });
}

namespace {

// The index of `record` in the table: the last entry when it holds the same
// bytes (only the last is compared), else a new entry at the end.
template <typename Table, typename Record>
uint32_t add_unless_last(Table& table, uint32_t& count, const Record& record) {
  // States A, B, A therefore make three records, while A, A, B make two.
  if (count > 0 && std::memcmp(&table[count - 1], &record, sizeof(Record)) == 0) return count - 1;
  append(table, count, table_growth) = record;
  return count - 1;
}

}  // namespace

uint32_t add_environment(gfx_renderer& r) {
  return add_unless_last(r.environments, r.environment_count, r.current_environment);
}

uint32_t add_material(gfx_renderer& r) { return add_unless_last(r.materials, r.material_count, r.current_material); }

uint32_t add_lights(gfx_renderer& r) {
  uint8_t& changed = renderer_state().lights_changed;
  if (!changed) return r.light_block_start;
  uint32_t count = r.current_light_count;
  while (r.lights.size() < size_t(r.light_fill) + count) r.lights.resize(r.lights.size() + light_growth);
  if (count > 0) {
    // With 508 lights filled and 8 to add, the table has grown from 512 to 1024, the block starts
    // at 508 and the fill moves to 516.
    r.light_block_start = r.light_fill;
    std::memcpy(&r.lights[r.light_fill], r.current_lights, sizeof(LIGHT) * count);
    r.light_fill += count;
  }
  changed = 0;
  return r.light_block_start;
}

}  // namespace tavrin
