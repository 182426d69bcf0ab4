// The ray-traced variants of the buffer and texture operations. Replaced
// and released memory goes on the release lists of the frame being
// recorded; the frame loop gives it back once that frame has been traced.
#include <algorithm>
#include <cstring>

#include "foundation/program_error.h"
#include "graphics/rt/operations.h"
#include "graphics/rt/renderer.h"
#include "graphics/rt/texture_build.h"
#include "graphics/rt/texture_store.h"

namespace tavrin {

namespace {

// Land buffers use the 64-byte stride too; a bone matrix is 16 floats, so also 64 bytes.
constexpr uint32_t static_vertex_bytes = 48, skinned_vertex_bytes = 64, bone_matrix_bytes = 64;

// Turns a handle back into its pool entry by taking off the base: 0x10001 with the vertex base
// gives slot 1. A handle below the base is refused before the subtraction, which would wrap. An
// entry whose allocation is empty counts as not live, so the create operations must fill the
// allocation before a handle is used. The dereference at the end relies on program_error not
// returning.
template <class Entry>
Entry& live_entry(slot_pool<Entry>& pool, uint64_t handle, uint64_t base, const char* what) {
  Entry* entry = handle >= base ? slot_pool_entry(pool, handle - base) : nullptr;
  if (!entry || gpu_allocation_empty(entry->allocation)) program_error(what);
  return *entry;
}

// Allocates room for at least one record, so a count of 0 at stride 48 still yields a 48-byte
// buffer with real memory behind it.
gpu_allocation buffer_from(gpu_heap_allocator& heap, uint32_t stride, int32_t count, const void* data, bool from_top) {
  if (count < 0) program_error("a buffer of fewer than no records");
  uint32_t records = std::max(uint32_t(count), 1u);
  gpu_allocation a = gpu_allocate(heap, records * stride, from_top);
  // Null data or a count of 0 copies nothing; the contents are then whatever gpu_allocate handed
  // out.
  if (data && count > 0) std::memcpy(a.memory, data, size_t(count) * stride);
  return a;
}

// Overwrites the descriptor and the allocation without releasing them, so a live entry must go
// through release_vertex_entry first. A count of 0 is stored as 1 record and 48 bytes, in step
// with what buffer_from allocates.
void fill_vertex_entry(gfx_renderer& r, vertex_buffer_entry& e, int32_t count, const void* vertices, bool dynamic) {
  e.descriptor = descriptor_allocate(r.descriptors);
  e.allocation = buffer_from(dynamic ? r.upload_heap : r.default_heap, static_vertex_bytes, count, vertices, true);
  e.count = std::max(uint32_t(count), 1u);
  e.byte_width = e.count * static_vertex_bytes;
  // Mesh structures cached for earlier vertices must not outlive them, hence the empty cache.
  e.blas = blas_cache{};
  e.dynamic = dynamic;
}

// Queues the memory and the descriptor but leaves the slot taken, so the caller can either refill
// the entry or free the slot. The queued allocation record is zeroed, which is what makes
// live_entry refuse the entry afterwards.
void release_vertex_entry(gfx_renderer& r, vertex_buffer_entry& e) {
  release_after_frame(r, e.allocation);
  descriptor_release_after_frame(r, e.descriptor);
}

}  // namespace

// Only reserves memory, at most 260 * 64 = 16640 bytes; the matrices arrive through
// rt_update_bone_buffer.
uint64_t rt_create_bone_buffer(int32_t count) {
  gfx_renderer& r = renderer();
  if (count < 1 || count > max_bone_matrices) program_error("a bone buffer of a count outside 1..260");
  uint32_t slot = slot_pool_allocate(r.bone_buffers);
  r.bone_buffers.entries[slot].allocation = gpu_allocate(r.default_heap, uint32_t(count) * bone_matrix_bytes, false);
  return slot + bone_handle_base;
}

// Puts a fresh allocation behind the same handle instead of writing over the old one, which a
// frame may still read. The new size follows this count, not the count at creation; 0 leaves room
// for one matrix.
void rt_update_bone_buffer(uint64_t bones, int32_t count, const float* matrices) {
  gfx_renderer& r = renderer();
  bone_buffer_entry& e = live_entry(r.bone_buffers, bones, bone_handle_base, "a bone buffer handle that names none");
  if (count < 0 || count > max_bone_matrices) program_error("a bone update of more than 260 matrices");
  release_after_frame(r, e.allocation);
  e.allocation = buffer_from(r.default_heap, bone_matrix_bytes, count, matrices, true);
}

// Dynamic vertices live in the upload heap, static ones in the default heap.
uint64_t rt_create_vertex_buffer(int32_t count, const void* vertices, bool dynamic) {
  gfx_renderer& r = renderer();
  uint32_t slot = slot_pool_allocate(r.vertex_buffers);
  fill_vertex_entry(r, r.vertex_buffers.entries[slot], count, vertices, dynamic);
  return slot + vertex_handle_base;
}

// The record is built again in place: the handle stays the same.
void rt_update_dynamic_buffer(uint64_t buffer, int32_t count, const void* vertices) {
  gfx_renderer& r = renderer();
  vertex_buffer_entry& e = live_entry(r.vertex_buffers, buffer, vertex_handle_base, "a vertex buffer handle that names none");
  // Must come before the entry is reset, since the reset forgets the allocation and descriptor
  // that have to be queued.
  release_vertex_entry(r, e);
  e = vertex_buffer_entry{};
  // The rebuilt buffer is dynamic from here on, whatever it was created as.
  fill_vertex_entry(r, e, count, vertices, true);
}

uint64_t rt_create_index_buffer(int32_t count, const uint32_t* indices, bool dynamic) {
  gfx_renderer& r = renderer();
  uint32_t slot = slot_pool_allocate(r.index_buffers);
  index_buffer_entry& e = r.index_buffers.entries[slot];
  e.descriptor = descriptor_allocate(r.descriptors);
  // Counted up before use, so the first buffer gets 1 and 0 stays free to mean no index buffer. A
  // reused slot gets a new serial.
  e.serial = ++r.index_serial;
  e.allocation = buffer_from(dynamic ? r.upload_heap : r.default_heap, 4, count, indices, true);
  e.byte_width = std::max(uint32_t(count), 1u) * 4;
  return slot + index_handle_base;
}

uint64_t rt_create_land_buffer(int32_t count, const void* vertices) {
  gfx_renderer& r = renderer();
  uint32_t slot = slot_pool_allocate(r.land_buffers);
  land_buffer_entry& e = r.land_buffers.entries[slot];
  e.allocation = buffer_from(r.default_heap, skinned_vertex_bytes, count, vertices, true);
  // Keeps the count as passed, so an empty land buffer records 0 although its allocation holds one
  // record. buffer_from has already refused a negative count, so the cast cannot wrap.
  e.count = uint32_t(count);
  e.constants = gpu_allocate(r.default_heap, 256, true);
  std::memcpy(e.constants.memory, &e.count, sizeof e.count);
  return slot + land_handle_base;
}

uint64_t rt_create_texture(const rgba_image& image, bool dynamic, bool mipmapped, bool srgb) {
  gfx_renderer& r = renderer();
  uint32_t slot = slot_pool_allocate(r.textures);
  texture_entry& e = r.textures.entries[slot];
  e.descriptor = descriptor_allocate(r.descriptors);
  build_texture(r, e, image, dynamic, mipmapped, srgb);
  return slot;
}

void rt_update_texture(uint64_t texture, const rgba_image& image) {
  gfx_renderer& r = renderer();
  texture_entry& e = live_entry(r.textures, texture, 0, "a texture handle that names none");
  if (texture == 0 || !e.dynamic) program_error("an update of the default or a static texture");
  // The size is fixed at creation; only the texels change, and the mipmapped and srgb settings are
  // carried over from the entry.
  if (image.width != e.width || image.height != e.height) program_error("a texture update of another size");
  release_after_frame(r, e.allocation);
  descriptor_release_after_frame(r, e.descriptor);
  // A new descriptor is taken so that the old number keeps naming the old texels until its release
  // is carried out.
  e.descriptor = descriptor_allocate(r.descriptors);
  build_texture(r, e, image, true, e.mipmapped, e.srgb);
}

void rt_update_texture_region(uint64_t texture, int32_t x, int32_t y, const rgba_image& image) {
  gfx_renderer& r = renderer();
  texture_entry& e = live_entry(r.textures, texture, 0, "a texture handle that names none");
  if (texture == 0 || !e.dynamic) program_error("an update of the default or a static texture");
  // The size tests come first so that the subtractions cannot wrap. A negative x becomes a huge
  // unsigned value and fails: -1 turns into 4294967295. For an image 64 wide in a texture 256
  // wide, x may run from 0 to 192.
  if (image.width > e.width || image.height > e.height || uint32_t(x) > e.width - image.width ||
      uint32_t(y) > e.height - image.height)
    program_error("a texture region outside its texture");
  replace_texture_region(r, e, uint32_t(x), uint32_t(y), image);
}

// Handle 0 is accepted and ignored. The memory and descriptor are queued before the slot is freed,
// because the entry is where they are recorded.
void rt_release_buffer(uint64_t buffer) {
  if (buffer == 0) return;
  gfx_renderer& r = renderer();
  vertex_buffer_entry& e = live_entry(r.vertex_buffers, buffer, vertex_handle_base, "a vertex buffer handle that names none");
  release_vertex_entry(r, e);
  slot_pool_free(r.vertex_buffers, uint32_t(buffer - vertex_handle_base), false);
}

void rt_release_texture(uint64_t texture) {
  // Slot 0 is the default texture, so this return also keeps it from being released.
  if (texture == 0) return;
  gfx_renderer& r = renderer();
  texture_entry& e = live_entry(r.textures, texture, 0, "a texture handle that names none");
  release_after_frame(r, e.allocation);
  descriptor_release_after_frame(r, e.descriptor);
  slot_pool_free(r.textures, uint32_t(texture), true);
}

// Bone buffers hold no descriptor, so only the matrices are queued.
void rt_release_resource(uint64_t handle) {
  if (handle == 0) return;
  gfx_renderer& r = renderer();
  bone_buffer_entry& e = live_entry(r.bone_buffers, handle, bone_handle_base, "a bone buffer handle that names none");
  release_after_frame(r, e.allocation);
  slot_pool_free(r.bone_buffers, uint32_t(handle - bone_handle_base), false);
}

void rt_release_resource_b(uint64_t handle) {
  if (handle == 0) return;
  gfx_renderer& r = renderer();
  land_buffer_entry& e = live_entry(r.land_buffers, handle, land_handle_base, "a land buffer handle that names none");
  release_after_frame(r, e.allocation);
  // A land buffer owns two allocations; both must be queued before the slot goes, or the constants
  // would be lost.
  release_after_frame(r, e.constants);
  slot_pool_free(r.land_buffers, uint32_t(handle - land_handle_base), false);
}

void rt_release_resource_c(uint64_t handle) {
  if (handle == 0) return;
  gfx_renderer& r = renderer();
  index_buffer_entry& e = live_entry(r.index_buffers, handle, index_handle_base, "an index buffer handle that names none");
  release_after_frame(r, e.allocation);
  descriptor_release_after_frame(r, e.descriptor);
  slot_pool_free(r.index_buffers, uint32_t(handle - index_handle_base), false);
}

}  // namespace tavrin
