// bench/plain_gl_loop.h: the reference side of the drawing benchmarks: a
// frame written straight in GL that draws what the raster renderer draws,
// with programs compiled from the renderer's own sources and records laid
// out as its storage arrays, but none of its per-draw bookkeeping. Each
// frame uploads every object record in one call and issues one draw per
// object (instanced once per cascade in the shadow pass; in the main pass
// with the main program's variant the renderer picks for the same
// records, `main_pixel_features`), then resolves
// the colour and presents it as the renderer does (blit and swap).
//
// Threads: one, with the caller's context current from create to release.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/math3d.h"
#include "graphics/gl/shader_constants.h"
#include "graphics/gl/shader_sources.h"
#include "images/rgba_image.h"

namespace tavrin {

class gl_context;

namespace bench {

// A surfaceless context of width x height on llvmpipe with 4 threads
// (unless the caller's environment chose otherwise), not current; nullptr
// when EGL gives none.
std::unique_ptr<gl_context> headless_context(int32_t width, int32_t height);

// The scene pieces both drawing benchmarks build their reference from.

// A 256 x 256 picture of 32-pixel squares in two colours.
rgba_image checker_picture(const uint8_t dark[3], const uint8_t light[3]);

// The indices of the first `cells` cells of a grid `across` cells wide whose
// vertices run row by row (across + 1 a row): two triangles a cell.
std::vector<uint16_t> grid_indices(int32_t cells, int32_t across);

// What a reference frame is seen from and lit by.
struct plain_view {
  vec3 eye;
  quat rotation;
  int32_t width = 0, height = 0;
  float sun[3] = {}, travels[3] = {}, ambient[3] = {}, fog[3] = {};
  float fog_start = 0, fog_end = 0;
  int32_t cascades = 0;
  const mat4* shadow_matrix = nullptr;  // with cascades
};
frame_constants plain_frame_record(const plain_view& view);

// One draw: a mesh of the loop and the object record it is drawn with.
struct plain_object {
  int32_t mesh = 0;
  object_constants record;
  bool textured = true;  // the loop's texture in the base slot, else the opaque white
};

class plain_gl_loop {
 public:
  // Targets of width x height (one sample), the four programs, the vertex
  // layout, the samplers and the default textures; false when GL refused.
  bool create(int32_t width, int32_t height);
  void release();

  // Static vertex records (48 bytes) drawn through 16-bit indices; the mesh's number.
  int32_t add_mesh(const void* vertices, int32_t vertex_count, const uint16_t* indices, int32_t index_count);
  // The base colour of every object: sRGB, mipmapped.
  void set_texture(const rgba_image& image);

  // One frame: clears, the shadow pass when `frame.nb_of_shadow_maps` is
  // above 0 (the cascade array is made on first need), the main pass, the
  // colour resolve and the present through `context`.
  void draw_frame(const frame_constants& frame, const std::vector<plain_object>& objects, gl_context& context);

 private:
  struct mesh {
    uint32_t vertices = 0, indices = 0;
    int32_t index_count = 0;
  };
  void make_cascades(int32_t count);
  void upload_records(const frame_constants& frame, const std::vector<plain_object>& objects);
  // With `main_frame`, each draw takes the main program's variant for its records.
  void draw_objects(const std::vector<plain_object>& objects, uint32_t first_number, int32_t instances,
                    const frame_constants* main_frame = nullptr);
  uint32_t main_program_for(const frame_constants& frame, const object_constants& record, bool textured);

  int32_t width_ = 0, height_ = 0;
  uint32_t programs_[2] = {};  // main and shadow, static vertices
  uint32_t variants_[all_pixel_features + 1] = {};  // of the main program, by pixel features
  uint32_t layout_ = 0, samplers_[2] = {};
  uint32_t frames_ = 0, objects_ = 0, draws_ = 0, draw_numbers_ = 0;
  uint32_t white_ = 0, blank_cascades_ = 0, texture_ = 0;
  uint32_t colour_ = 0, depth_ = 0, ids_[2] = {}, colour_resolved_ = 0;
  uint32_t draw_framebuffer_ = 0, colour_read_ = 0;
  uint32_t cascades_ = 0, cascade_framebuffer_ = 0;
  int32_t cascade_count_ = 0, turn_ = 0;
  std::vector<mesh> meshes_;
  std::vector<object_constants> object_records_;
  std::vector<uint32_t> draw_records_;
};

}  // namespace bench
}  // namespace tavrin
