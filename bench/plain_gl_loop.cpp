/*
 * Draws lists of static meshes with a compact OpenGL loop: an optional depth pass into layered
 * shadow cascades, then a main pass that writes colour and ids, then a copy to the default
 * framebuffer. With a context current, create() comes first, then add_mesh() and set_texture(),
 * then draw_frame() for each frame, and release() at the end. draw_frame() uploads the frame and
 * object records to storage buffers, and an instanced vertex attribute carries the draw number
 * that selects the object record. Some state, such as samplers, culling and clip control, is set
 * only in create() and relied on by every later frame.
 */
#include "bench/plain_gl_loop.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "graphics/gl/render_camera.h"
#include "graphics/gl/shader_programs.h"
#include "graphics/gl/shader_sources.h"
#include "platform/gl/egl_context.h"
#include "platform/gl/gl_api.h"

namespace tavrin::bench {

namespace {

constexpr int32_t cascade_size = 1024;
// The two slots are vertex buffer binding points of the vertex array, while 15 is an attribute
// location and must agree with the vertex shaders.
constexpr GLuint vertices_slot = 0, draw_numbers_slot = 1, draw_number_location = 15;

// Links a vertex stage with one other stage, fragment or geometry, and returns 0 when compiling or
// linking fails, so callers must test the result.
GLuint link_program(shader_stage_source vertex, shader_stage_source second, GLenum second_kind,
                    uint32_t pixel_features = all_pixel_features) {
  std::string log;
  GLuint v = compile_shader_stage(GL_VERTEX_SHADER, shader_source(vertex), log);
  GLuint s = compile_shader_stage(second_kind, shader_source(second, pixel_features), log);
  if (!v || !s) return 0;
  GLuint program = glCreateProgram();
  glAttachShader(program, v);
  glAttachShader(program, s);
  glLinkProgram(program);
  // Attached shaders are only marked for deletion here; they go away together with the program.
  glDeleteShader(v);
  glDeleteShader(s);
  GLint linked = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked) return program;
  glDeleteProgram(program);
  return 0;
}

// The vertex array stores formats only. Buffers are attached while drawing, so one layout serves
// every mesh. The five attributes fill a 48-byte vertex: three groups of three floats at 0, 12 and
// 24, four bytes at 36 and two floats at 40. add_mesh() and draw_objects() repeat that 48 and must
// change with it.
GLuint static_layout() {
  GLuint layout = 0;
  glCreateVertexArrays(1, &layout);
  const struct {
    GLuint location;
    GLint size;
    GLenum type;
    bool normalised;
    GLuint offset;
  } attributes[5] = {{0, 3, GL_FLOAT, false, 0},
                     {1, 3, GL_FLOAT, false, 12},
                     {2, 3, GL_FLOAT, false, 24},
                     {3, 4, GL_UNSIGNED_BYTE, true, 36},
                     {4, 2, GL_FLOAT, false, 40}};
  for (const auto& a : attributes) {
    glEnableVertexArrayAttrib(layout, a.location);
    glVertexArrayAttribFormat(layout, a.location, a.size, a.type, a.normalised, a.offset);
    glVertexArrayAttribBinding(layout, a.location, vertices_slot);
  }
  glEnableVertexArrayAttrib(layout, draw_number_location);
  glVertexArrayAttribIFormat(layout, draw_number_location, 1, GL_UNSIGNED_INT, 0);
  glVertexArrayAttribBinding(layout, draw_number_location, draw_numbers_slot);
  return layout;
}

// Samplers bound to a unit override the parameters of whatever texture is bound there. They are
// bound once here, and draw_frame() relies on units 0 to 2 being plain and unit 3 comparing
// depths.
void make_samplers(GLuint samplers[2]) {
  glCreateSamplers(2, samplers);
  GLuint plain = samplers[0], shadow = samplers[1];
  glSamplerParameteri(plain, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glSamplerParameteri(plain, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R}) {
    glSamplerParameteri(plain, wrap, GL_REPEAT);
    glSamplerParameteri(shadow, wrap, GL_CLAMP_TO_BORDER);
  }
  // A border depth of 0 equals the value the cascades are cleared to, so a lookup outside the map
  // gives the same answer as one in an empty part of it.
  const float border[4] = {0, 0, 0, 0};
  glSamplerParameterfv(shadow, GL_TEXTURE_BORDER_COLOR, border);
  glSamplerParameteri(shadow, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glSamplerParameteri(shadow, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glSamplerParameteri(shadow, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
  // The lookup yields 1 where the reference is less than the stored depth. The cascades keep the
  // greatest depth, so that means something was drawn in front of the point. Linear filtering
  // blends these results, not the depths.
  glSamplerParameteri(shadow, GL_TEXTURE_COMPARE_FUNC, GL_LESS);
  for (GLuint unit = 0; unit < 3; ++unit) glBindSampler(unit, plain);
  glBindSampler(3, shadow);
}

// Immutable storage needs its level count in advance: one level plus one for each halving of the
// longer side down to 1, so 256 gives 9 and 1 gives 1. Both sides must be at least 1.
GLuint mipmapped_texture(const rgba_image& image) {
  GLsizei levels = 1;
  for (uint32_t size = image.width > image.height ? image.width : image.height; size > 1; size /= 2) ++levels;
  GLuint texture = 0;
  glCreateTextures(GL_TEXTURE_2D, 1, &texture);
  // The sRGB format makes sampling return linear values, which the main pass encodes again on
  // writing.
  glTextureStorage2D(texture, levels, GL_SRGB8_ALPHA8, GLsizei(image.width), GLsizei(image.height));
  glTextureSubImage2D(texture, 0, 0, 0, GLsizei(image.width), GLsizei(image.height), GL_RGBA, GL_UNSIGNED_BYTE,
                      image.pixels.data());
  glGenerateTextureMipmap(texture);
  return texture;
}

// One level and nearest filtering, so a read returns exactly the texel that was written.
GLuint target_texture(GLenum format, int32_t width, int32_t height) {
  GLuint texture = 0;
  glCreateTextures(GL_TEXTURE_2D, 1, &texture);
  glTextureStorage2D(texture, 1, format, width, height);
  glTextureParameteri(texture, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTextureParameteri(texture, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  return texture;
}

GLuint renderbuffer(GLenum format, int32_t width, int32_t height) {
  GLuint buffer = 0;
  glCreateRenderbuffers(1, &buffer);
  glNamedRenderbufferStorage(buffer, format, width, height);
  return buffer;
}

}  // namespace

// The setenv calls pass 0 for overwrite, so values already in the environment win. They come
// before the context is made because the driver reads them when it starts. The result is null when
// no context could be made.
std::unique_ptr<gl_context> headless_context(int32_t width, int32_t height) {
  ::setenv("GALLIUM_DRIVER", "llvmpipe", 0);
  ::setenv("LP_NUM_THREADS", "4", 0);
  std::unique_ptr<gl_context> context = make_surfaceless_context(width, height);
  if (context) context->release();
  return context;
}

rgba_image checker_picture(const uint8_t dark[3], const uint8_t light[3]) {
  rgba_image image;
  image.width = image.height = 256;
  for (uint32_t y = 0; y < 256; ++y)
    for (uint32_t x = 0; x < 256; ++x) {
      // Squares are 32 pixels wide, 8 by 8 in all. Pixel (0, 0) has the sum 0 and is light; (32,
      // 0) has the sum 1 and is dark.
      const uint8_t* c = ((x / 32) + (y / 32)) % 2 ? dark : light;
      image.pixels.insert(image.pixels.end(), {c[0], c[1], c[2], 255});
    }
  return image;
}

// Expects vertices row by row with across + 1 in each row, and across above 0. With across = 2,
// cell 3 is row 1, column 1: a = 4, b = 5, c = 7, d = 8, giving triangles 4 7 5 and 5 7 8 with the
// same winding. Indices are 16 bits wide, so the grid may have at most 65536 vertices.
std::vector<uint16_t> grid_indices(int32_t cells, int32_t across) {
  std::vector<uint16_t> out;
  for (int32_t cell = 0; cell < cells; ++cell) {
    const int32_t r = cell / across, s = cell % across;
    const uint16_t a = uint16_t(r * (across + 1) + s), b = uint16_t(a + 1), c = uint16_t(a + across + 1),
                   d = uint16_t(c + 1);
    out.insert(out.end(), {a, c, b, b, c, d});
  }
  return out;
}

// The helpers work on a whole shader_constants, so one is filled locally and only its frame part
// is returned.
frame_constants plain_frame_record(const plain_view& view) {
  shader_constants c;
  // The record is uploaded as raw bytes, so fields not set below must have a defined value of
  // zero.
  std::memset(&c.frame, 0, sizeof c.frame);
  render_camera camera;
  reset_render_camera(camera);
  set_camera_view(camera, view.eye, view.rotation, {0, 0, 0});
  build_camera_projection(camera, view.width, view.height);
  frame_constants& f = c.frame;
  store_transposed(camera.view.m, f.viewMatrix);
  store_transposed(camera.projection.m, f.projectionMatrix);
  std::memcpy(f.eyePosition, &camera.eye, sizeof f.eyePosition);
  std::memcpy(f.CameraOffset, &camera.offset, sizeof f.CameraOffset);
  // draw_frame() reads this field back to decide how many cascade layers to create and draw.
  f.nb_of_shadow_maps = view.cascades;
  f.indexes_supported = 1;
  // Without cascades or without a matrix the field keeps its zeros from the memset.
  if (view.cascades > 0 && view.shadow_matrix) store_transposed(view.shadow_matrix->m, f.shadowMatrix);
  set_sun_light(c, view.sun, view.travels);
  set_ambient_light(c, view.ambient);
  set_fog(c, view.fog_start, view.fog_end, view.fog, 1);
  set_lights(c, 0, nullptr);
  return c.frame;
}


// Needs a current context. Returns true only when both programs link and the draw framebuffer is
// complete; after a failure the objects already made are still held, and release() frees them.
bool plain_gl_loop::create(int32_t width, int32_t height) {
  width_ = width;
  height_ = height;
  // Depth runs from 0 to 1, and the upper left origin stores the top row of the picture first,
  // which is why the last blit in draw_frame() turns it over.
  glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
  glFrontFace(GL_CW);
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  glDisable(GL_MULTISAMPLE);
  // This program has all pixel features and doubles as the fallback of main_program_for(). The
  // next one has no fragment stage, as the cascades store depth alone.
  programs_[0] = link_program(source_static_main_vertex, source_main_pixel, GL_FRAGMENT_SHADER);
  programs_[1] = link_program(source_static_shadow_vertex, source_shadow_geometry, GL_GEOMETRY_SHADER);
  layout_ = static_layout();
  make_samplers(samplers_);
  // Only the names are made here; upload_records() gives these buffers their storage.
  GLuint buffers[4] = {};
  glCreateBuffers(4, buffers);
  frames_ = buffers[0];
  objects_ = buffers[1];
  draws_ = buffers[2];
  draw_numbers_ = buffers[3];
  rgba_image white;
  white.width = white.height = 1;
  white.pixels = {0xFF, 0xFF, 0xFF, 0xFF};
  white_ = mipmapped_texture(white);
  // A one-texel depth array that keeps unit 3 filled with a texture of the right kind when there
  // are no cascades.
  glCreateTextures(GL_TEXTURE_2D_ARRAY, 1, &blank_cascades_);
  glTextureStorage3D(blank_cascades_, 1, GL_DEPTH_COMPONENT32F, 1, 1, 1);

  colour_ = renderbuffer(GL_SRGB8_ALPHA8, width, height);
  depth_ = renderbuffer(GL_DEPTH32F_STENCIL8, width, height);
  for (uint32_t& ids : ids_) ids = target_texture(GL_RGBA8, width, height);
  colour_resolved_ = target_texture(GL_SRGB8_ALPHA8, width, height);
  glCreateFramebuffers(1, &draw_framebuffer_);
  glNamedFramebufferRenderbuffer(draw_framebuffer_, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_);
  // Attaching the first ids texture lets the framebuffer be checked below; draw_frame() swaps in
  // the current one each time.
  glNamedFramebufferTexture(draw_framebuffer_, GL_COLOR_ATTACHMENT1, ids_[0], 0);
  glNamedFramebufferRenderbuffer(draw_framebuffer_, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth_);
  const GLenum drawn[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
  glNamedFramebufferDrawBuffers(draw_framebuffer_, 2, drawn);
  glCreateFramebuffers(1, &colour_read_);
  glNamedFramebufferTexture(colour_read_, GL_COLOR_ATTACHMENT0, colour_resolved_, 0);
  glNamedFramebufferReadBuffer(colour_read_, GL_COLOR_ATTACHMENT0);
  return programs_[0] && programs_[1] &&
         glCheckNamedFramebufferStatus(draw_framebuffer_, GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

// The context must be current. GL ignores the name 0 when deleting, so this also works after a
// partly failed create(). The final assignment resets the members, so old names are not deleted
// twice.
void plain_gl_loop::release() {
  for (const mesh& m : meshes_) {
    const GLuint buffers[2] = {m.vertices, m.indices};
    glDeleteBuffers(2, buffers);
  }
  meshes_.clear();
  // A count of 0 frees the cascade texture and its framebuffer without making new ones.
  make_cascades(0);
  const GLuint buffers[4] = {frames_, objects_, draws_, draw_numbers_};
  glDeleteBuffers(4, buffers);
  const GLuint textures[6] = {white_, blank_cascades_, texture_, ids_[0], ids_[1], colour_resolved_};
  glDeleteTextures(6, textures);
  const GLuint renderbuffers[2] = {colour_, depth_};
  glDeleteRenderbuffers(2, renderbuffers);
  const GLuint framebuffers[2] = {draw_framebuffer_, colour_read_};
  glDeleteFramebuffers(2, framebuffers);
  glDeleteSamplers(2, samplers_);
  glDeleteVertexArrays(1, &layout_);
  glDeleteProgram(programs_[0]);
  glDeleteProgram(programs_[1]);
  for (GLuint variant : variants_)
    if (variant && variant != programs_[0]) glDeleteProgram(variant);
  *this = plain_gl_loop{};
}

// GL copies both arrays, so the caller may free them afterwards. Vertices must be 48 bytes each,
// as static_layout() describes. The returned index is what plain_object::mesh holds, and it is
// valid until release().
int32_t plain_gl_loop::add_mesh(const void* vertices, int32_t vertex_count, const uint16_t* indices,
                                int32_t index_count) {
  mesh m;
  glCreateBuffers(1, &m.vertices);
  glNamedBufferData(m.vertices, GLsizeiptr(vertex_count) * 48, vertices, GL_STATIC_DRAW);
  glCreateBuffers(1, &m.indices);
  glNamedBufferData(m.indices, GLsizeiptr(index_count) * 2, indices, GL_STATIC_DRAW);
  m.index_count = index_count;
  meshes_.push_back(m);
  return int32_t(meshes_.size()) - 1;
}

// There is one texture for all textured objects, and a new one replaces it.
void plain_gl_loop::set_texture(const rgba_image& image) {
  if (texture_) glDeleteTextures(1, &texture_);
  texture_ = mipmapped_texture(image);
}

// Called every frame, so an unchanged count returns at once. Any other count drops the old objects
// first, and 0 or less leaves none.
void plain_gl_loop::make_cascades(int32_t count) {
  if (count == cascade_count_) return;
  if (cascade_framebuffer_) glDeleteFramebuffers(1, &cascade_framebuffer_);
  if (cascades_) glDeleteTextures(1, &cascades_);
  cascades_ = cascade_framebuffer_ = 0;
  cascade_count_ = count;
  if (count <= 0) return;
  glCreateTextures(GL_TEXTURE_2D_ARRAY, 1, &cascades_);
  glTextureStorage3D(cascades_, 1, GL_DEPTH32F_STENCIL8, cascade_size, cascade_size, count);
  glCreateFramebuffers(1, &cascade_framebuffer_);
  // Attaching the whole array and not a single layer makes the framebuffer layered, so the
  // geometry stage can choose the cascade and one clear covers all of them.
  glNamedFramebufferTexture(cascade_framebuffer_, GL_DEPTH_STENCIL_ATTACHMENT, cascades_, 0);
  glNamedFramebufferDrawBuffer(cascade_framebuffer_, GL_NONE);
  glNamedFramebufferReadBuffer(cascade_framebuffer_, GL_NONE);
}

// One frame record serves both passes; draw n reads object record n.
void plain_gl_loop::upload_records(const frame_constants& frame, const std::vector<plain_object>& objects) {
  const size_t count = objects.size();
  // The draw records and numbers depend only on how many objects there are, so they are rebuilt
  // only when that changes. Three objects give six zeros and the numbers 0, 1, 2.
  if (draw_records_.size() != 2 * count) {
    draw_records_.assign(2 * count, 0);  // (frame record 0, first bone 0) per draw
    glNamedBufferData(draws_, GLsizeiptr(draw_records_.size() * sizeof(uint32_t)), draw_records_.data(),
                      GL_STATIC_DRAW);
    std::vector<uint32_t> numbers(count);
    for (size_t i = 0; i < count; ++i) numbers[i] = uint32_t(i);
    glNamedBufferData(draw_numbers_, GLsizeiptr(count * sizeof(uint32_t)), numbers.data(), GL_STATIC_DRAW);
    glVertexArrayVertexBuffer(layout_, draw_numbers_slot, draw_numbers_, 0, sizeof(uint32_t));
  }
  object_records_.resize(count);
  // The records sit among other fields in plain_object; the storage buffer needs them packed in
  // draw order.
  for (size_t i = 0; i < count; ++i) object_records_[i] = objects[i].record;
  // Giving the buffer new storage each frame lets the driver avoid waiting for draws that still
  // read the old contents.
  glNamedBufferData(frames_, sizeof frame, &frame, GL_STREAM_DRAW);
  glNamedBufferData(objects_, GLsizeiptr(count * sizeof(object_constants)), object_records_.data(), GL_STREAM_DRAW);
  // The binding points 0, 1 and 3 must match the storage blocks declared in the shaders.
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, frames_);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, objects_);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, draws_);
}

// The renderer's variant of the main program for these records, linked on first use.
uint32_t plain_gl_loop::main_program_for(const frame_constants& frame, const object_constants& record,
                                         bool textured) {
  // An object marked as textured counts as such only once a texture has been set.
  const uint32_t features = main_pixel_features(frame, record, textured && texture_ != 0);
  if (features == all_pixel_features) return programs_[0];
  GLuint& variant = variants_[features];
  // A failed link leaves the slot at 0, so linking is tried again on the next call, and this draw
  // falls back to the full program.
  if (!variant) variant = link_program(source_static_main_vertex, source_main_pixel, GL_FRAGMENT_SHADER, features);
  return variant ? variant : programs_[0];
}

// A null main_frame means the depth pass: the program and texture bound by the caller stay in
// place for every object.
void plain_gl_loop::draw_objects(const std::vector<plain_object>& objects, uint32_t first_number,
                                 int32_t instances, const frame_constants* main_frame) {
  // With the divisor equal to the instance count, all instances of a draw read the same number.
  // For four cascades and object 2, instances 0 to 3 divide to 0, and the base instance adds 2. A
  // divisor of 0 would step per vertex, so instances must be at least 1.
  glVertexArrayBindingDivisor(layout_, draw_numbers_slot, GLuint(instances));
  uint32_t bound = 0, bound_base = 0;
  for (size_t i = 0; i < objects.size(); ++i) {
    if (main_frame) {
      const uint32_t program = main_program_for(*main_frame, objects[i].record, objects[i].textured);
      // Binds are skipped while consecutive objects share a program. bound starts at 0, so the
      // first object always binds its own.
      if (program != bound) glUseProgram(program);
      bound = program;
      const uint32_t base = objects[i].textured && texture_ ? texture_ : white_;
      if (base != bound_base) glBindTextureUnit(0, base);
      bound_base = base;
    }
    // The index is not checked, so it must come from add_mesh() on this same loop.
    const mesh& m = meshes_[size_t(objects[i].mesh)];
    glVertexArrayVertexBuffer(layout_, vertices_slot, m.vertices, 0, 48);
    glVertexArrayElementBuffer(layout_, m.indices);
    // The base instance does not change gl_InstanceID; it only offsets the instanced attribute,
    // which is how the draw number reaches the shader.
    glDrawElementsInstancedBaseVertexBaseInstance(GL_TRIANGLES, m.index_count, GL_UNSIGNED_SHORT, nullptr, instances,
                                                  0, first_number + GLuint(i));
  }
}

void plain_gl_loop::draw_frame(const frame_constants& frame, const std::vector<plain_object>& objects,
                               gl_context& context) {
  const int32_t cascades = frame.nb_of_shadow_maps;
  const float clear_colour[4] = {0, 0, 0, 1}, no_ids[4] = {1, 1, 1, 1};
  upload_records(frame, objects);
  // The two ids textures take turns, and turn_ names the one this frame writes.
  glNamedFramebufferTexture(draw_framebuffer_, GL_COLOR_ATTACHMENT1, ids_[turn_], 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw_framebuffer_);
  glViewport(0, 0, width_, height_);
  glEnable(GL_FRAMEBUFFER_SRGB);
  glClearNamedFramebufferfv(draw_framebuffer_, GL_COLOR, 0, clear_colour);
  glDisable(GL_FRAMEBUFFER_SRGB);
  glClearNamedFramebufferfv(draw_framebuffer_, GL_COLOR, 1, no_ids);
  // The depth mask also applies to clears, so it must be on before the next one.
  glDepthMask(GL_TRUE);
  // Depth is reversed: 0 is the farthest value and GL_GREATER keeps the nearer surface. The clear
  // and the comparison must change together.
  glClearNamedFramebufferfi(draw_framebuffer_, GL_DEPTH_STENCIL, 0, 0.0f, 0);
  glBindVertexArray(layout_);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_GREATER);

  // This runs even for 0 cascades, so that those of an earlier frame are freed and cascades_ is 0
  // when the textures are chosen below.
  make_cascades(cascades);
  if (cascades > 0) {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, cascade_framebuffer_);
    glClearNamedFramebufferfi(cascade_framebuffer_, GL_DEPTH_STENCIL, 0, 0.0f, 0);
    glViewport(0, 0, cascade_size, cascade_size);
    glDisable(GL_BLEND);
    glUseProgram(programs_[1]);
    glBindTextureUnit(0, white_);
    draw_objects(objects, 0, cascades);
    // The depth pass changed the target and the viewport, and the main pass needs its own back.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw_framebuffer_);
    glViewport(0, 0, width_, height_);
  }

  // Shader output is linear; with this on, GL encodes it for the sRGB colour buffer and blends in
  // linear space.
  glEnable(GL_FRAMEBUFFER_SRGB);
  glEnable(GL_BLEND);
  // Colour is mixed by source alpha, while the stored alpha is simply replaced. The setting covers
  // both targets, so an id is stored unchanged only if its output alpha is 1.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO);
  glBlendEquation(GL_FUNC_ADD);
  // The order follows the sampler units: the depth array must be on unit 3, where the comparing
  // sampler is bound.
  const GLuint textures[4] = {texture_ ? texture_ : white_, white_, white_, cascades_ ? cascades_ : blank_cascades_};
  glBindTextures(0, 4, textures);
  draw_objects(objects, 0, 1, &frame);
  glDisable(GL_BLEND);

  glNamedFramebufferReadBuffer(draw_framebuffer_, GL_COLOR_ATTACHMENT0);
  glBlitNamedFramebuffer(draw_framebuffer_, colour_read_, 0, 0, width_, height_, 0, 0, width_, height_,
                         GL_COLOR_BUFFER_BIT, GL_NEAREST);
  // The next frame writes the other ids texture, so this frame's ids stay intact until the frame
  // after it.
  turn_ ^= 1;
  // The resolved pixels are already encoded, so conversion is switched off to copy them as they
  // are.
  glDisable(GL_FRAMEBUFFER_SRGB);
  // The target rows run from height_ to 0, which turns the picture over: it was stored top row
  // first, and the default framebuffer starts at the bottom.
  glBlitNamedFramebuffer(colour_read_, 0, 0, 0, width_, height_, 0, height_, width_, 0, GL_COLOR_BUFFER_BIT,
                         GL_NEAREST);
  context.swap();
}

}  // namespace tavrin::bench
