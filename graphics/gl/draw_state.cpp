/*
 * Turns each draw into records appended to mapped storage arrays and one instanced GL draw whose
 * base instance is the draw's number. The state sits in the global g: the CPU constants, the
 * arrays, and a memory of what is bound, which spares repeated program and blend changes. Starting
 * a pass fills the frame record and binds the storage; each draw then binds textures, picks a
 * program, appends its records and issues the call. create_draw_state comes first, and
 * begin_frame_records must be followed by the start of a pass, which binds the new part's ranges.
 */
#include "graphics/gl/draw_state.h"

#include <cstring>
#include <vector>

#include "graphics/gl/gpu_resources.h"
#include "graphics/gl/shader_programs.h"
#include "graphics/gl/shader_sources.h"
#include "platform/gl/gl_api.h"

namespace tavrin {

namespace {

enum storage_binding : GLuint { frames_binding = 0, objects_binding = 1, bones_binding = 2, draws_binding = 3 };
constexpr GLuint draw_number_location = 15;
constexpr GLuint vertices_slot = 0, draw_numbers_slot = 1;

// The frames whose records may still be read while the next ones are written.
constexpr uint32_t record_parts = 3;

// One array of fixed-size records in a persistently mapped buffer of
// `record_parts` equal parts: a frame appends to its own part through the
// mapping (no GL call, so the programs' storage is never marked changed
// between draws) and binds only that part; a part is written again only
// after the fence of the frame that last used it has passed.
struct append_array {
  GLuint buffer = 0;
  // Valid only as long as the buffer; allocate replaces both together.
  uint8_t* mapped = nullptr;
  size_t stride = 0;
  uint32_t capacity = 0, count = 0;  // records per part
};

// Objects and draws are appended in pairs, so one draw number indexes both, and checking the
// capacity of objects covers draws too.
struct draw_records {
  append_array frames, objects, draws;  // draws: (frame record, first bone) per draw
  GLuint draw_numbers = 0;              // 0, 1, 2, ... read per instance
  uint32_t frame_version = 0;
  uint32_t part = 0;                    // the current frame's part
  GLsync fences[record_parts] = {};     // the last frame that used each part
};

// What GL was last told, so that equal settings can be skipped. Drawing elsewhere can make it
// stale, which is why begin_frame_records forgets the blend mode and start_pass forgets the
// program.
struct binding_memory {
  int32_t selector = 0;
  int32_t blend = 4;
  uint32_t program = 0;  // the GL name bound, 0 none yet this pass
  render_pass pass = render_pass::main;
  int32_t instances = 1;
  int32_t divisor = 0;  // as a new vertex array has it; the first pass sets it
  GLuint framebuffer = 0;
  bool base_texture = true;  // the draw's base slot holds other than the opaque white
};

struct draw_globals {
  shader_constants constants;
  draw_records records;
  binding_memory bound;
  GLuint static_layout = 0, skinned_layout = 0;
  GLuint samplers[2] = {};
  GLuint blank_shadow_array = 0;
  bool indexes = false;
  draw_counters counts;
};

draw_globals g;
#ifdef TAVRIN_TEST_HOOKS
// Kept outside g, so creating or releasing the draw state does not reset it.
bool whole_main_program = false;
#endif

uint32_t main_features_of_draw() {
#ifdef TAVRIN_TEST_HOOKS
  if (whole_main_program) return all_pixel_features;
#endif
  // Reads the texture flags and base_texture that bind_textures sets, so it must run after that
  // call within a draw.
  return main_pixel_features(g.constants.frame, g.constants.object, g.bound.base_texture);
}

// A new buffer; the old one lives on while queued draws read it.
void allocate(append_array& a, size_t stride, uint32_t capacity) {
  if (a.buffer) glDeleteBuffers(1, &a.buffer);
  glCreateBuffers(1, &a.buffer);
  a.stride = stride;
  a.capacity = capacity;
  a.count = 0;
  const GLsizeiptr bytes = GLsizeiptr(stride * capacity * record_parts);
  // The persistent bit lets the mapping stay in place while the GPU reads the buffer; the coherent
  // bit makes writes visible to later GL commands without a flush or barrier.
  const GLbitfield flags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
  glNamedBufferStorage(a.buffer, bytes, nullptr, flags);
  a.mapped = static_cast<uint8_t*>(glMapNamedBufferRange(a.buffer, 0, bytes, flags));
}

// With a stride of 8 and a capacity of 4096, part 2 starts at byte 65536. Capacities start at 256
// or 4096 and only double, so every offset is a multiple of 256, which meets the strictest offset
// alignment GL allows for storage buffers.
size_t part_offset(const append_array& a) { return a.stride * a.capacity * g.records.part; }

// A null fence means there is nothing to wait for. The flush bit makes sure the fence itself
// reaches the GPU, without which the wait might never end; a timeout just waits another second.
void wait_for_fence(GLsync& fence) {
  if (!fence) return;
  constexpr GLuint64 one_second = 1000000000;
  GLenum state = GL_TIMEOUT_EXPIRED;
  while (state == GL_TIMEOUT_EXPIRED) state = glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, one_second);
  glDeleteSync(fence);
  fence = nullptr;
}

// Must hold as many numbers as the object array has records per part, because the base instance of
// a draw indexes this buffer.
void fill_draw_numbers(uint32_t capacity) {
  std::vector<uint32_t> numbers(capacity);
  for (uint32_t i = 0; i < capacity; ++i) numbers[i] = i;
  if (!g.records.draw_numbers) glCreateBuffers(1, &g.records.draw_numbers);
  glNamedBufferData(g.records.draw_numbers, GLsizeiptr(capacity * sizeof(uint32_t)), numbers.data(), GL_STATIC_DRAW);
}

void bind_part(GLuint binding, const append_array& a) {
  glBindBufferRange(GL_SHADER_STORAGE_BUFFER, binding, a.buffer, GLintptr(part_offset(a)),
                    GLsizeiptr(a.stride * a.capacity));
}

void bind_storage() {
  bind_part(frames_binding, g.records.frames);
  bind_part(objects_binding, g.records.objects);
  bind_part(draws_binding, g.records.draws);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, bones_binding, bone_storage_buffer());
}

// A frame that outgrows its arrays continues in fresh, larger ones (the
// queued draws keep the old storage); the frame record goes in again.
void grow_records() {
  draw_records& r = g.records;
  // Only the array that is full doubles: with 4096 objects used and 10 of 256 frame records, the
  // new sizes are 8192 and 256. All three are still replaced, and numbering restarts at 0.
  uint32_t draws = r.objects.count >= r.objects.capacity ? r.objects.capacity * 2 : r.objects.capacity;
  uint32_t frames = r.frames.count >= r.frames.capacity ? r.frames.capacity * 2 : r.frames.capacity;
  allocate(r.frames, sizeof(frame_constants), frames);
  allocate(r.objects, sizeof(object_constants), draws);
  allocate(r.draws, 2 * sizeof(uint32_t), draws);
  fill_draw_numbers(draws);
  for (GLuint layout : {g.static_layout, g.skinned_layout})
    glVertexArrayVertexBuffer(layout, draw_numbers_slot, r.draw_numbers, 0, sizeof(uint32_t));
  bind_storage();
  // The new frame array is empty, so the next append must write the frame record before a draw can
  // refer to it.
  g.constants.frame_changed = true;
}

uint32_t append(append_array& a, const void* data, size_t bytes) {
  // The caller has already checked the capacity. The data may be shorter than the stride; the rest
  // of the slot then keeps its old bytes.
  uint32_t index = a.count++;
  std::memcpy(a.mapped + part_offset(a) + a.stride * index, data, bytes);
  return index;
}

// Appends the draw's records; its number is the base instance of the draw.
uint32_t append_draw_records(uint64_t bones) {
  draw_records& r = g.records;
  bool frame_needed = g.constants.frame_changed;
  // Growing happens before anything is appended, so the records of one draw never end up split
  // between old and new storage.
  if (r.objects.count >= r.objects.capacity || (frame_needed && r.frames.count >= r.frames.capacity)) grow_records();
  // Tested again rather than through frame_needed, because grow_records may just have set the
  // flag.
  if (g.constants.frame_changed) {
    r.frame_version = append(r.frames, &g.constants.frame, frame_constants_used_bytes(g.constants.frame));
    g.constants.frame_changed = false;
    ++g.counts.frame_uploads;
  }
  uint32_t number = append(r.objects, &g.constants.object, sizeof(object_constants));
  // Later draws reuse frame_version until the frame record changes, so many draws can share one
  // frame record.
  const uint32_t draw[2] = {r.frame_version, bone_slot_first_matrix(bones)};
  append(r.draws, draw, sizeof draw);
  return number;
}

// The format is fixed here while the buffer comes from a slot, so a draw only swaps the buffer of
// vertices_slot and leaves the attributes alone.
void define_attribute(GLuint layout, GLuint location, GLint size, GLenum type, bool normalised, GLuint offset) {
  glEnableVertexArrayAttrib(layout, location);
  glVertexArrayAttribFormat(layout, location, size, type, normalised, offset);
  glVertexArrayAttribBinding(layout, location, vertices_slot);
}

void define_integer_attribute(GLuint layout, GLuint location, GLuint offset, GLuint slot) {
  glEnableVertexArrayAttrib(layout, location);
  glVertexArrayAttribIFormat(layout, location, 1, GL_UNSIGNED_INT, offset);
  glVertexArrayAttribBinding(layout, location, slot);
}

// The last attribute ends at 40 + 8 = 48 bytes, the stride that prepare_draw passes for static
// vertices.
GLuint create_static_layout() {
  GLuint layout = 0;
  glCreateVertexArrays(1, &layout);
  define_attribute(layout, 0, 3, GL_FLOAT, false, 0);
  define_attribute(layout, 1, 3, GL_FLOAT, false, 12);
  define_attribute(layout, 2, 3, GL_FLOAT, false, 24);
  define_attribute(layout, 3, 4, GL_UNSIGNED_BYTE, true, 36);
  define_attribute(layout, 4, 2, GL_FLOAT, false, 40);
  define_integer_attribute(layout, draw_number_location, 0, draw_numbers_slot);
  return layout;
}

// Location 3 is left out, so the pair of floats sits at 36. The four single floats take locations
// 6 to 9 at offsets 48 to 60 and end at 64, the skinned stride in prepare_draw.
GLuint create_skinned_layout() {
  GLuint layout = 0;
  glCreateVertexArrays(1, &layout);
  define_attribute(layout, 0, 3, GL_FLOAT, false, 0);
  define_attribute(layout, 1, 3, GL_FLOAT, false, 12);
  define_attribute(layout, 2, 3, GL_FLOAT, false, 24);
  define_attribute(layout, 4, 2, GL_FLOAT, false, 36);
  define_integer_attribute(layout, 5, 44, vertices_slot);
  for (GLuint k = 0; k < 4; ++k) define_attribute(layout, 6 + k, 1, GL_FLOAT, false, 48 + 4 * k);
  define_integer_attribute(layout, draw_number_location, 0, draw_numbers_slot);
  return layout;
}

// A bound sampler overrides the texture's own filter and wrap settings, so units 0 to 2 share one
// set of rules and unit 3 has the comparing one, whichever textures are bound later.
void create_samplers() {
  glCreateSamplers(2, g.samplers);
  GLuint plain = g.samplers[0], shadow = g.samplers[1];
  glSamplerParameteri(plain, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glSamplerParameteri(plain, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R}) {
    glSamplerParameteri(plain, wrap, GL_REPEAT);
    glSamplerParameteri(shadow, wrap, GL_CLAMP_TO_BORDER);
  }
  // Outside the map the stored depth reads as 0, and no reference depth of 0 or more is LESS than
  // that, so the comparison gives 0 there.
  const float border[4] = {0, 0, 0, 0};
  glSamplerParameterfv(shadow, GL_TEXTURE_BORDER_COLOR, border);
  glSamplerParameteri(shadow, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glSamplerParameteri(shadow, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glSamplerParameteri(shadow, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
  glSamplerParameteri(shadow, GL_TEXTURE_COMPARE_FUNC, GL_LESS);
  glSamplerParameterf(shadow, GL_TEXTURE_MIN_LOD, 0.0f);
  glSamplerParameterf(shadow, GL_TEXTURE_MAX_LOD, 12.0f);
  for (GLuint unit = 0; unit < 3; ++unit) glBindSampler(unit, plain);
  glBindSampler(3, shadow);
}

// Slot 3's stand-in while no cascades exist: one depth layer, never sampled.
GLuint create_blank_shadow_array() {
  GLuint array = 0;
  glCreateTextures(GL_TEXTURE_2D_ARRAY, 1, &array);
  glTextureStorage3D(array, 1, GL_DEPTH_COMPONENT32F, 1, 1, 1);
  return array;
}

// Writes the whole selector to GL without comparing it to the last one. GL updates no depth while
// the depth test is off, so bit 1 has an effect only together with bit 0.
void apply_depth_selector() {
  int32_t s = g.bound.selector;
  if (s & 1)
    glEnable(GL_DEPTH_TEST);
  else
    glDisable(GL_DEPTH_TEST);
  // Greater depth is nearer, which is why clear_pass_depth clears to 0.
  glDepthFunc(GL_GREATER);
  glDepthMask((s & 2) ? GL_TRUE : GL_FALSE);
  if (s < 4) {
    glDisable(GL_STENCIL_TEST);
    return;
  }
  glEnable(GL_STENCIL_TEST);
  glStencilMask(0xFF);
  glStencilFuncSeparate(GL_FRONT, (s & 4) ? GL_EQUAL : GL_ALWAYS, 0, 0xFF);
  // The increment happens only where both the stencil and depth tests pass. With both bits set,
  // the first draw on a pixel raises its stencil from 0 to 1 and later draws there fail the test,
  // so overlapping triangles cover the pixel once.
  glStencilOpSeparate(GL_FRONT, GL_KEEP, GL_KEEP, (s & 8) ? GL_INCR : GL_KEEP);
  glStencilFuncSeparate(GL_BACK, GL_NEVER, 0, 0xFF);
  glStencilOpSeparate(GL_BACK, GL_KEEP, GL_KEEP, GL_KEEP);
}

void apply_blend_mode(int32_t mode) {
  ++g.counts.blend_binds;
  if (mode == 4) {
    glDisable(GL_BLEND);
    return;
  }
  glEnable(GL_BLEND);
  if (mode == 0) {
    // Colour is blended but the target takes the source alpha as it is: 0.8 at alpha 0.25 over 0.4
    // gives 0.2 + 0.3 = 0.5, with alpha 0.25 stored.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO);
    glBlendEquation(GL_FUNC_ADD);
    return;
  }
  glBlendFunc(GL_SRC_ALPHA, GL_DST_ALPHA);
  // GL ignores the blend factors for GL_MIN and GL_MAX, so modes 2 and 3 compare the unscaled
  // source and destination values.
  glBlendEquation(mode == 1 ? GL_FUNC_ADD : mode == 2 ? GL_MIN : GL_MAX);
}

void start_pass(render_pass pass, int32_t instances, uint32_t framebuffer) {
  g.bound.pass = pass;
  // A count of 0 would draw nothing, and as a divisor it would make the draw number advance per
  // vertex.
  g.bound.instances = instances < 1 ? 1 : instances;
  g.bound.framebuffer = framebuffer;
  reset_object_constants(g.constants);
  g.constants.frame_changed = true;
  // Forces the first draw to bind its program, since other code may have bound one since the last
  // pass.
  g.bound.program = 0;
  glEnable(GL_CULL_FACE);
  // GL reads the draw number at instance / divisor + base instance. With the divisor equal to the
  // instance count, all instances of a draw get the same number: for 4 instances and base 7,
  // instances 0 to 3 all read element 7.
  if (g.bound.divisor != g.bound.instances) {
    g.bound.divisor = g.bound.instances;
    glVertexArrayBindingDivisor(g.static_layout, draw_numbers_slot, GLuint(g.bound.divisor));
    glVertexArrayBindingDivisor(g.skinned_layout, draw_numbers_slot, GLuint(g.bound.divisor));
  }
  bind_storage();
}

// Main-pass draws take the variant of the main program their records need.
void bind_program(bool skinned) {
  glBindVertexArray(skinned ? g.skinned_layout : g.static_layout);
  // Outside the main pass the index is the pass plus 2 for skinned, so the shadow pass uses 1 and
  // 3.
  const uint32_t wanted =
      g.bound.pass == render_pass::main
          ? main_program_variant(skinned, main_features_of_draw())
          : shader_program(int32_t(g.bound.pass) + (skinned ? 2 : 0));
  if (wanted == g.bound.program) return;
  g.bound.program = wanted;
  glUseProgram(wanted);
  ++g.counts.program_binds;
}

void bind_textures(const texture_set& textures) {
  // The shadow pass leaves the texture units and texture flags untouched; its program does not
  // depend on them.
  if (g.bound.pass != render_pass::main) return;
  const uint64_t handles[3] = {textures.base, textures.bump, textures.mro};
  for (GLuint slot = 0; slot < 3; ++slot)
    glBindTextureUnit(slot, handles[slot] ? texture_name(handles[slot]) : default_texture(int32_t(slot)));
  // False only when the draw has no base texture and the default for slot 0 is the white one; the
  // program variant is chosen by it.
  g.bound.base_texture = handles[0] != 0 || default_texture(0) != white_texture();
  GLuint cascades = default_texture(3);
  // Unit 3 gets a depth array even when the default is the plain white texture.
  glBindTextureUnit(3, cascades == white_texture() ? g.blank_shadow_array : cascades);
  g.constants.object.has_bump_texture = textures.bump ? 1 : 0;
  g.constants.object.has_mro_texture = textures.mro ? 1 : 0;
}

// Steps every draw shares before the draw call; the draw's number.
uint32_t prepare_draw(bool skinned, uint64_t vertices, uint64_t bones, const texture_set& textures, uint32_t id) {
  GLuint layout = skinned ? g.skinned_layout : g.static_layout;
  glVertexArrayVertexBuffer(layout, vertices_slot, buffer_name(vertices), 0, skinned ? 64 : 48);
  // The order matters: bind_textures sets the flags that bind_program chooses by, and
  // append_draw_records copies the object record, so flags and id must be in place before it.
  bind_textures(textures);
  bind_program(skinned);
  set_object_id(g.constants, id);
  ++g.counts.draws;
  return append_draw_records(bones);
}

// A static buffer with corner indices is drawn through them: the same
// corners in the same order, a shared vertex shaded once where the driver
// keeps recent vertices.
void draw_arrays(uint64_t vertices, uint32_t number, int32_t first_vertex, int32_t vertex_count) {
  const GLuint corners = corner_index_buffer(vertices);
  if (!corners) {
    glDrawArraysInstancedBaseInstance(GL_TRIANGLES, first_vertex, vertex_count, g.bound.instances, number);
    return;
  }
  // The element buffer belongs to the vertex array and stays attached, so every indexed draw sets
  // its own.
  glVertexArrayElementBuffer(g.static_layout, corners);
  // With an element buffer attached the pointer is a byte offset: corner 6 starts at byte 24, as
  // the indices are 32-bit.
  glDrawElementsInstancedBaseVertexBaseInstance(GL_TRIANGLES, vertex_count, GL_UNSIGNED_INT,
                                                reinterpret_cast<const void*>(size_t(first_vertex) * 4),
                                                g.bound.instances, 0, number);
}

void draw_elements(bool skinned, uint32_t number, uint64_t indices, int32_t base_vertex, int32_t first_index,
                   int32_t index_count) {
  glVertexArrayElementBuffer(skinned ? g.skinned_layout : g.static_layout, buffer_name(indices));
  bool short_indices = (indices & 1) != 0;
  // First index 10 starts at byte 20 with 16-bit indices and at byte 40 with 32-bit ones.
  size_t offset = size_t(first_index) * (short_indices ? 2 : 4);
  glDrawElementsInstancedBaseVertexBaseInstance(GL_TRIANGLES, index_count,
                                                short_indices ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                                                reinterpret_cast<const void*>(offset), g.bound.instances, base_vertex,
                                                number);
}

void zero_frame_record_keeping_indexes() {
  std::memset(&g.constants.frame, 0, sizeof g.constants.frame);
  g.constants.frame.indexes_supported = g.indexes ? 1 : 0;
}

void set_overlay_matrices() {
  float* view = g.constants.frame.viewMatrix;
  float* projection = g.constants.frame.projectionMatrix;
  // Steps of 5 hit elements 0, 5, 10 and 15, the diagonal. The record must have been zeroed
  // before; diagonal matrices need no transposing.
  for (int i = 0; i < 4; ++i) view[i * 5] = 1.0f;
  // Scaling by 2 maps x and y from -0.5..0.5 to the clip range -1..1. Element 10 stays 0, so depth
  // is dropped.
  projection[0] = 2.0f;
  projection[5] = 2.0f;
  projection[15] = 1.0f;
}

}  // namespace

bool create_draw_state(int32_t samples) {
  // Forgets any earlier GL names without deleting them, so an existing state has to be released
  // first.
  g = draw_globals{};
  std::memset(&g.constants.frame, 0, sizeof g.constants.frame);
  reset_object_constants(g.constants);
  g.static_layout = create_static_layout();
  g.skinned_layout = create_skinned_layout();
  allocate(g.records.frames, sizeof(frame_constants), 256);
  allocate(g.records.objects, sizeof(object_constants), 4096);
  allocate(g.records.draws, 2 * sizeof(uint32_t), 4096);
  fill_draw_numbers(4096);
  for (GLuint layout : {g.static_layout, g.skinned_layout})
    glVertexArrayVertexBuffer(layout, draw_numbers_slot, g.records.draw_numbers, 0, sizeof(uint32_t));
  create_samplers();
  g.blank_shadow_array = create_blank_shadow_array();
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  if (samples > 1)
    glEnable(GL_MULTISAMPLE);
  else
    glDisable(GL_MULTISAMPLE);
  // Called directly because the remembered mode already is 4, and set_blend_mode would skip it.
  apply_blend_mode(4);
  g.bound.blend = 4;
  apply_depth_selector();
  return g.static_layout && g.skinned_layout && g.records.frames.mapped && g.records.objects.mapped &&
         g.records.draws.mapped;
}

// Checks each name, so it also cleans up after a creation that failed halfway. Deleting a mapped
// buffer also unmaps it, and the bone buffer is not owned here.
void release_draw_state() {
  draw_records& r = g.records;
  for (GLuint buffer : {r.frames.buffer, r.objects.buffer, r.draws.buffer, r.draw_numbers})
    if (buffer) glDeleteBuffers(1, &buffer);
  for (GLsync fence : r.fences)
    if (fence) glDeleteSync(fence);
  for (GLuint layout : {g.static_layout, g.skinned_layout})
    if (layout) glDeleteVertexArrays(1, &layout);
  if (g.samplers[0]) glDeleteSamplers(2, g.samplers);
  if (g.blank_shadow_array) glDeleteTextures(1, &g.blank_shadow_array);
  glBindVertexArray(0);
  glUseProgram(0);
  g = draw_globals{};
}

// Object fields are copied at every draw, but a change to the frame record reaches the programs
// only once frame_changed is set.
shader_constants& draw_constants() { return g.constants; }

// The previous frame is queued in full: its part is fenced, and the next
// part is taken once the frame that used it last has been drawn.
void begin_frame_records() {
  draw_records& r = g.records;
  if (r.fences[r.part]) glDeleteSync(r.fences[r.part]);
  // Must come after the last draw that used this part and before the part number moves on.
  r.fences[r.part] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  // Parts run 0, 1, 2, 0, so the wait below is for the frame three calls back, and the CPU stalls
  // only when the GPU is that far behind.
  r.part = (r.part + 1) % record_parts;
  wait_for_fence(r.fences[r.part]);
  for (append_array* a : {&r.frames, &r.objects, &r.draws}) a->count = 0;
  g.constants.frame_changed = true;
  g.bound.blend = -1;  // other drawing between frames may have changed it
}

void begin_world_pass(render_pass pass, const render_camera& camera, int32_t cascades, int32_t instances,
                      uint32_t framebuffer) {
  frame_constants& f = g.constants.frame;
  store_transposed(camera.view.m, f.viewMatrix);
  store_transposed(camera.projection.m, f.projectionMatrix);
  std::memcpy(f.eyePosition, &camera.eye, sizeof f.eyePosition);
  std::memcpy(f.CameraOffset, &camera.offset, sizeof f.CameraOffset);
  f.nb_of_shadow_maps = cascades;
  f.test_indexing = 0;
  f.indexes_supported = g.indexes ? 1 : 0;
  start_pass(pass, instances, framebuffer);
  // Only the two depth bits change; stencil bits left from before stay in force.
  set_depth_selector_low(true, true);
  set_blend_mode(pass == render_pass::shadow ? 4 : 0);
}

void begin_overlay_pass(uint32_t framebuffer) {
  zero_frame_record_keeping_indexes();
  set_overlay_matrices();
  start_pass(render_pass::main, 1, framebuffer);
  // Set directly so that the stencil bits are cleared too, which set_depth_selector_low would
  // keep.
  g.bound.selector = 0;
  apply_depth_selector();
  set_blend_mode(0);
}

void begin_self_test_pass(uint32_t framebuffer) {
  zero_frame_record_keeping_indexes();
  set_overlay_matrices();
  g.constants.frame.test_indexing = 1;
  // Overrides the value just copied from g.indexes, so the test does not depend on an earlier
  // result.
  g.constants.frame.indexes_supported = 1;
  start_pass(render_pass::main, 1, framebuffer);
  g.bound.selector = 0;
  apply_depth_selector();
  set_blend_mode(0);
}

render_pass current_pass() { return g.bound.pass; }
// Reaches the frame record when the next pass begins, not in the current one.
void set_indexes_supported(bool supported) { g.indexes = supported; }
bool indexes_supported() { return g.indexes; }

void set_depth_selector_low(bool test, bool write) {
  // The mask 12 keeps the stencil bits: selector 13 with both arguments true becomes 12 + 3 = 15.
  g.bound.selector = (g.bound.selector & 12) | (test ? 1 : 0) | (write ? 2 : 0);
  apply_depth_selector();
}

void set_depth_selector_high(bool equal, bool increment) {
  g.bound.selector = (g.bound.selector & 3) | (equal ? 4 : 0) | (increment ? 8 : 0);
  apply_depth_selector();
}

int32_t depth_selector() { return g.bound.selector; }

void set_blend_mode(int32_t mode) {
  // Modes outside 0 to 4 are ignored. After begin_frame_records the remembered mode is -1, so any
  // valid mode is applied.
  if (mode < 0 || mode > 4 || mode == g.bound.blend) return;
  g.bound.blend = mode;
  apply_blend_mode(mode);
}

void clear_pass_stencil() {
  const GLint zero = 0;
  // The stencil write mask also limits clears, so it is opened first.
  glStencilMask(0xFF);
  glClearNamedFramebufferiv(g.bound.framebuffer, GL_STENCIL, 0, &zero);
}

void clear_pass_depth() {
  const GLfloat far_value = 0.0f;
  // A clear obeys the depth mask, so writing is switched on for it and apply_depth_selector then
  // restores the selector's own setting.
  glDepthMask(GL_TRUE);
  glClearNamedFramebufferfv(g.bound.framebuffer, GL_DEPTH, 0, &far_value);
  apply_depth_selector();
}

void draw_static(uint64_t vertices, int32_t first_vertex, int32_t vertex_count, const texture_set& textures,
                 uint32_t object_id) {
  draw_arrays(vertices, prepare_draw(false, vertices, 0, textures, object_id), first_vertex, vertex_count);
}

void draw_static_indexed(uint64_t vertices, int32_t base_vertex, uint64_t indices, int32_t first_index,
                         int32_t index_count, const texture_set& textures, uint32_t object_id) {
  uint32_t number = prepare_draw(false, vertices, 0, textures, object_id);
  draw_elements(false, number, indices, base_vertex, first_index, index_count);
}

void draw_skinned(uint64_t vertices, int32_t first_vertex, int32_t vertex_count, uint64_t bones,
                  const texture_set& textures, uint32_t object_id) {
  // The arguments may be evaluated in any order; that is harmless because prepare_draw does not
  // change the instance count, and it finishes before the GL call.
  glDrawArraysInstancedBaseInstance(GL_TRIANGLES, first_vertex, vertex_count, g.bound.instances,
                                    prepare_draw(true, vertices, bones, textures, object_id));
}

void draw_skinned_indexed(uint64_t vertices, int32_t base_vertex, uint64_t indices, int32_t first_index,
                          int32_t index_count, uint64_t bones, const texture_set& textures, uint32_t object_id) {
  uint32_t number = prepare_draw(true, vertices, bones, textures, object_id);
  draw_elements(true, number, indices, base_vertex, first_index, index_count);
}

// Totals since create_draw_state; neither a new frame nor a new pass resets them.
draw_counters draw_counts() { return g.counts; }

#ifdef TAVRIN_TEST_HOOKS
void shade_with_whole_main_program(bool whole) { whole_main_program = whole; }
#endif

}  // namespace tavrin
