/*
 * Creates, updates and releases GL buffers and textures, and packs each name and kind into one
 * handle so that release can pick the right deletion. Bone buffers are not GL objects of their
 * own: they are slots in one shared buffer that doubles when no slot is free. A static vertex
 * buffer may get a companion index buffer, kept in a map under the vertex buffer's name and
 * deleted with it. The slots, the map, the default textures and the counts share one state, which
 * create_gpu_resources fills and release_gpu_resources resets.
 */
#include "graphics/gl/gpu_resources.h"

#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/program_error.h"
#include "platform/gl/gl_api.h"

namespace tavrin {

namespace {

// A matrix is 16 floats, or 64 bytes, so a slot takes 192 * 64 = 12288 bytes.
constexpr size_t bone_slot_bytes = size_t(bone_slot_matrices) * 64;

struct resource_state {
  uint32_t white = 0;
  uint32_t defaults[4] = {};
  uint32_t bone_storage = 0;
  int32_t bone_capacity = 0;           // slots in the storage buffer
  std::vector<bool> bone_slot_used;
  std::unordered_map<uint32_t, uint32_t> corner_indices;  // vertex buffer -> its corner index buffer
  gpu_resource_counts counts;
};

resource_state state;

uint64_t make_handle(uint32_t name, gpu_handle_kind kind) { return uint64_t(name) << 3 | uint64_t(kind) << 1; }
gpu_handle_kind handle_kind(uint64_t handle) { return gpu_handle_kind((handle >> 1) & 3); }
uint32_t handle_value(uint64_t handle) { return uint32_t(handle >> 3); }

// Halves the larger side until it is 1: 300 x 20 goes through 300, 150, 75, 37, 18, 9, 4, 2, 1,
// which makes 9 levels.
int32_t full_mip_levels(int32_t width, int32_t height) {
  int32_t levels = 1;
  for (int32_t size = width > height ? width : height; size > 1; size >>= 1) ++levels;
  return levels;
}

// Moves every slot to a new buffer with twice the room, 64 slots at first. Slot numbers and
// handles stay valid, but the GL name changes, so a name taken from bone_storage_buffer is stale
// once create_bone_buffer has grown the storage.
void grow_bone_storage() {
  int32_t capacity = state.bone_capacity ? state.bone_capacity * 2 : 64;
  GLuint bigger = 0;
  glCreateBuffers(1, &bigger);
  glNamedBufferData(bigger, GLsizeiptr(size_t(capacity) * bone_slot_bytes), nullptr, GL_DYNAMIC_DRAW);
  if (state.bone_storage) {
    // The old matrices must be copied before their buffer is deleted. The slots past the old
    // capacity have undefined contents until they are updated.
    glCopyNamedBufferSubData(state.bone_storage, bigger, 0, 0, GLsizeiptr(size_t(state.bone_capacity) * bone_slot_bytes));
    glDeleteBuffers(1, &state.bone_storage);
  }
  state.bone_storage = bigger;
  state.bone_capacity = capacity;
  state.bone_slot_used.resize(size_t(capacity), false);
}

uint64_t create_buffer(size_t bytes, const void* data, bool dynamic) {
  GLuint name = 0;
  glCreateBuffers(1, &name);
  // This storage keeps its size for good. Without the dynamic flag GL refuses later
  // glNamedBufferSubData calls, so update_dynamic_buffer needs a buffer that was created as
  // dynamic.
  glNamedBufferStorage(name, GLsizeiptr(bytes), data, dynamic ? GL_DYNAMIC_STORAGE_BIT : 0);
  ++state.counts.buffers;
  return make_handle(name, handle_buffer);
}

void write_level_zero(GLuint name, int32_t x, int32_t y, const rgba_image& image) {
  // Unpack settings belong to the context, not the texture, so they are set before each upload.
  // Rows then follow each other without padding, which is the layout check_image measures.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTextureSubImage2D(name, 0, x, y, GLsizei(image.width), GLsizei(image.height), GL_RGBA, GL_UNSIGNED_BYTE,
                      image.pixels.data());
}

void rebuild_mips(GLuint name) {
  GLint levels = 1;
  // The texture itself reports the level count it was created with, so single-level textures skip
  // the rebuild without a flag kept beside the name.
  glGetTextureParameteriv(name, GL_TEXTURE_IMMUTABLE_LEVELS, &levels);
  if (levels > 1) glGenerateTextureMipmap(name);
}

void texture_size(GLuint name, int32_t& width, int32_t& height) {
  glGetTextureLevelParameteriv(name, 0, GL_TEXTURE_WIDTH, &width);
  glGetTextureLevelParameteriv(name, 0, GL_TEXTURE_HEIGHT, &height);
}

void check_image(const rgba_image& image) {
  // The upload reads width * height * 4 bytes from a bare pointer, so a shorter pixel array would
  // be read past its end.
  if (image.width == 0 || image.height == 0 || image.pixels.size() != size_t(image.width) * image.height * 4)
    program_error("a texture image without pixels or of the wrong length");
}

// Each corner's index is the first corner with the same 48 bytes, so a
// draw through the indices shades a shared vertex once where the driver
// keeps recent vertices, and draws the same triangles from the same
// records. Made only when it shares at least a quarter of the corners.
void make_corner_indices(uint32_t buffer, int32_t count, const uint8_t* vertices) {
  std::vector<uint32_t> indices(static_cast<size_t>(count));
  // The keys are views into the caller's vertices and live only during this call. Records are
  // compared as bytes, so 0.0 and -0.0 count as different.
  std::unordered_map<std::string_view, uint32_t> first_of;
  first_of.reserve(size_t(count));
  for (int32_t i = 0; i < count; ++i) {
    const std::string_view record(reinterpret_cast<const char*>(vertices) + size_t(i) * 48, 48);
    // emplace leaves an existing entry alone, so a repeated record gets the number of its first
    // corner: records A B A C give 0 1 0 3.
    indices[size_t(i)] = first_of.emplace(record, uint32_t(i)).first->second;
  }
  // Of 12 corners, 9 different records still get an index buffer because 36 > 36 is false, while
  // 10 records do not.
  if (first_of.size() * 4 > size_t(count) * 3) return;
  GLuint name = 0;
  glCreateBuffers(1, &name);
  glNamedBufferStorage(name, GLsizeiptr(indices.size() * 4), indices.data(), 0);
  state.corner_indices[buffer] = name;
}

// The map entry has to go along with the buffer. GL may give a deleted name to a new vertex
// buffer, which would otherwise pick up the old indices.
void release_corner_indices(uint32_t buffer) {
  const auto found = state.corner_indices.find(buffer);
  if (found == state.corner_indices.end()) return;
  glDeleteBuffers(1, &found->second);
  state.corner_indices.erase(found);
}

}  // namespace

bool create_gpu_resources() {
  rgba_image white;
  white.width = white.height = 1;
  white.pixels = {0xFF, 0xFF, 0xFF, 0xFF};
  // create_texture counts this texture as well, so the totals begin with one texture before a
  // caller has made any.
  state.white = texture_name(create_texture(white, false, true, true));
  for (uint32_t& slot : state.defaults) slot = state.white;
  grow_bone_storage();
  return state.white != 0 && state.bone_storage != 0;
}

// Deletes what the state itself lists. Buffers and textures behind callers' handles are not
// listed, so their owners release them first, while the counts still stand.
void release_gpu_resources() {
  for (const auto& kept : state.corner_indices) glDeleteBuffers(1, &kept.second);
  if (state.white) glDeleteTextures(1, &state.white);
  if (state.bone_storage) glDeleteBuffers(1, &state.bone_storage);
  state = resource_state{};
}

// The count is only checked: a slot has room for 192 matrices whatever is asked. The first free
// slot is reused, and if all are taken, slot equals the old capacity, which is the first new slot
// after growing.
uint64_t create_bone_buffer(int32_t count) {
  if (count < 0 || count > bone_slot_matrices) program_error("create_bone_buffer: count outside 0..192");
  size_t slot = 0;
  while (slot < state.bone_slot_used.size() && state.bone_slot_used[slot]) ++slot;
  if (slot == state.bone_slot_used.size()) grow_bone_storage();
  state.bone_slot_used[slot] = true;
  ++state.counts.bone_slots;
  // The slot is stored plus 1, and the readers subtract it again: slot 0 becomes 1 << 3 | 2 << 1 =
  // 12.
  return make_handle(uint32_t(slot + 1), handle_bones);
}

void update_bone_buffer(uint64_t bones, int32_t count, const float* matrices) {
  if (count < 0 || count > bone_slot_matrices) program_error("update_bone_buffer: count above 192");
  if (!bones || handle_kind(bones) != handle_bones) program_error("update_bone_buffer: not a bone buffer");
  if (count == 0) return;
  // Slot 2 starts at byte 2 * 12288 = 24576. The limit on count keeps the write from reaching the
  // next slot.
  glNamedBufferSubData(state.bone_storage, GLintptr(size_t(handle_value(bones) - 1) * bone_slot_bytes),
                       GLsizeiptr(size_t(count) * 64), matrices);
}

uint32_t bone_storage_buffer() { return state.bone_storage; }

uint32_t bone_slot_first_matrix(uint64_t bones) {
  // Slot 2 begins at matrix 2 * 192 = 384. Handle 0 gives 0, the same number as the first slot.
  return bones ? (handle_value(bones) - 1) * uint32_t(bone_slot_matrices) : 0;
}

uint64_t create_vertex_buffer(int32_t count, const void* vertices, bool dynamic) {
  if (count <= 0) return 0;
  const uint64_t handle = create_buffer(size_t(count) * 48, vertices, dynamic);
  // Corner indices describe the records as they are now. A dynamic buffer could change under them,
  // and one without data has nothing to compare, so both go without.
  if (!dynamic && vertices) make_corner_indices(handle_value(handle), count, static_cast<const uint8_t*>(vertices));
  return handle;
}

uint32_t corner_index_buffer(uint64_t vertices) {
  const auto found = state.corner_indices.find(handle_value(vertices));
  return found == state.corner_indices.end() ? 0 : found->second;
}



uint64_t create_index_buffer(int32_t count, const uint32_t* indices, bool dynamic) {
  return count <= 0 ? 0 : create_buffer(size_t(count) * 4, indices, dynamic);
}

uint64_t create_land_buffer(int32_t count, const void* vertices) {
  return count <= 0 ? 0 : create_buffer(size_t(count) * 64, vertices, false);
}

void update_dynamic_buffer(uint64_t buffer, int32_t count, const void* vertices) {
  if (!buffer || count <= 0) return;
  GLuint name = buffer_name(buffer);
  GLint64 size = 0;
  // The handle carries no length, so GL is asked for the size. Counts are taken in 48-byte records
  // written from the start of the buffer.
  glGetNamedBufferParameteri64v(name, GL_BUFFER_SIZE, &size);
  if (int64_t(count) * 48 > size) program_error("update_dynamic_buffer: more vertices than the buffer holds");
  glNamedBufferSubData(name, 0, GLsizeiptr(size_t(count) * 48), vertices);
}

uint32_t buffer_name(uint64_t buffer) { return handle_value(buffer); }

uint64_t create_texture(const rgba_image& image, bool, bool mipmapped, bool srgb) {
  check_image(image);
  int32_t width = int32_t(image.width), height = int32_t(image.height);
  GLuint name = 0;
  glCreateTextures(GL_TEXTURE_2D, 1, &name);
  // Immutable storage fixes the size and level count, which update_texture and rebuild_mips later
  // read back from GL.
  glTextureStorage2D(name, mipmapped ? full_mip_levels(width, height) : 1, srgb ? GL_SRGB8_ALPHA8 : GL_RGBA8, width,
                     height);
  write_level_zero(name, 0, 0, image);
  rebuild_mips(name);
  ++state.counts.textures;
  return make_handle(name, handle_texture);
}

void update_texture(uint64_t texture, const rgba_image& image) {
  check_image(image);
  GLuint name = texture_name(texture);
  int32_t width = 0, height = 0;
  texture_size(name, width, height);
  if (uint32_t(width) != image.width || uint32_t(height) != image.height)
    program_error("update_texture: an image of another size");
  write_level_zero(name, 0, 0, image);
  rebuild_mips(name);
}

void update_texture_region(uint64_t texture, int32_t x, int32_t y, const rgba_image& image) {
  check_image(image);
  GLuint name = texture_name(texture);
  int32_t width = 0, height = 0;
  texture_size(name, width, height);
  // The sums are made in 64 bits so that a large x or y cannot wrap round and pass. A region that
  // ends exactly at the edge is accepted.
  if (x < 0 || y < 0 || int64_t(x) + image.width > width || int64_t(y) + image.height > height)
    program_error("update_texture_region: the region lies outside the texture");
  write_level_zero(name, x, y, image);
  rebuild_mips(name);
}

uint32_t texture_name(uint64_t texture) { return handle_value(texture); }

// Gives the new GL name through the reference as well as the handle. Nothing is uploaded, so the
// levels are undefined until drawn into, and no mip rebuild happens here.
uint64_t create_render_texture(uint32_t& name, int32_t width, int32_t height) {
  GLuint made = 0;
  glCreateTextures(GL_TEXTURE_2D, 1, &made);
  glTextureStorage2D(made, full_mip_levels(width, height), GL_RGBA8, width, height);
  ++state.counts.textures;
  name = made;
  return make_handle(made, handle_texture);
}

void release_gpu_handle(uint64_t handle) {
  if (!handle) return;
  GLuint name = handle_value(handle);
  switch (handle_kind(handle)) {
    case handle_buffer:
      // Index and land buffers share this kind but have no map entry, so for them the lookup finds
      // nothing and only the buffer itself goes.
      release_corner_indices(name);
      glDeleteBuffers(1, &name);
      --state.counts.buffers;
      break;
    case handle_texture:
      glDeleteTextures(1, &name);
      --state.counts.textures;
      break;
    case handle_bones:
      // Only the mark is cleared; the matrices stay until the next owner writes the slot. A name
      // of 0 wraps to a huge number and fails the bound.
      if (name - 1 < state.bone_slot_used.size()) state.bone_slot_used[name - 1] = false;
      --state.counts.bone_slots;
      break;
    default:
      program_error("release of an unknown handle");
  }
}

uint32_t default_texture(int32_t slot) { return state.defaults[slot & 3]; }
uint32_t white_texture() { return state.white; }
// The mask folds slot 4 onto slot 0, so the index stays in the array. Name 0 puts the white
// texture back.
void set_default_texture(int32_t slot, uint32_t name) { state.defaults[slot & 3] = name ? name : state.white; }

gpu_resource_counts gpu_resource_totals() { return state.counts; }

}  // namespace tavrin
