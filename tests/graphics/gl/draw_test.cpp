// Draws through the renderer's programs: the start-up self-test, object
// ids under the mouse, skinning and the shadow cascade array's life (the
// shading cases are in shading_table_test.cpp).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "graphics/gl/draw_state.h"
#include "graphics/gl/gpu_resources.h"
#include "graphics/gl/raster_engine.h"
#include "graphics/gl/shadow_cascades.h"
#include "platform/gl/gl_api.h"
#include "tests/graphics/gl/render_fixture.h"
#include "tests/graphics/gl/trace_capture.h"

namespace tavrin::test {
namespace {

// The record static vertex buffers are made of: 36 bytes of vectors, 4 of colour and 8 of texture
// coordinates. The buffers are filled from raw memory, so the size check below guards the layout.
struct static_vertex {
  float position[3], normal[3], tangent[3];
  uint8_t colour[4];
  float uv[2];
};
static_assert(sizeof(static_vertex) == 48);

constexpr uint32_t no_object = 0xFFFFFF;

// The overlay pass maps (x, y) to the clip position (2x, 2y): x and y in
// -0.5..0.5 cover the window, y up.
std::vector<static_vertex> quad_vertices(float left, float top, float right, float bottom, uint8_t alpha = 255) {
  const float corners[4][2] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
  // Two triangles that share the diagonal from top left to bottom right. Vertices 0 to 2 are the
  // upper right half, 3 to 5 the lower left half, and the edge test below draws them separately.
  const int order[6] = {0, 1, 2, 0, 2, 3};
  std::vector<static_vertex> out;
  for (int i : order) {
    static_vertex v = {};
    v.position[0] = corners[i][0];
    v.position[1] = corners[i][1];
    v.normal[2] = -1;
    v.tangent[0] = 1;
    v.colour[0] = v.colour[1] = v.colour[2] = 255;
    v.colour[3] = alpha;
    out.push_back(v);
  }
  return out;
}

// Holds the work the overlay callback runs. The test's thread writes it and the render thread
// reads it, so both take overlay_lock first.
std::function<void()>& overlay_work() {
  static std::function<void()> work;
  return work;
}
std::mutex overlay_lock;

render_callbacks callbacks_with_overlay_work(bool with_shadow_draw = true) {
  render_callbacks c = logging_callbacks(false);
  // Copies the work under the lock and runs the copy after releasing it. A long draw then doesn't
  // block set_overlay_work, and the copy keeps the captured state alive if the work is replaced
  // meanwhile.
  c.overlay = [] {
    std::function<void()> work;
    {
      std::lock_guard<std::mutex> hold(overlay_lock);
      work = overlay_work();
    }
    if (work) work();
  };
  // A null shadow_draw is how a client says that it has no shadows to draw.
  if (!with_shadow_draw) c.shadow_draw = nullptr;
  return c;
}

void set_overlay_work(std::function<void()> work) {
  std::lock_guard<std::mutex> hold(overlay_lock);
  overlay_work() = std::move(work);
}

class renderer_draws : public headless_render {
 protected:
  void TearDown() override {
    // Dropped before the base fixture is torn down, so one test's work and the buffer handles it
    // captured can't run in the next test's context. It also covers tests that return early on a
    // failed assertion.
    set_overlay_work(nullptr);
    headless_render::TearDown();
  }
};

uint32_t id_at(int32_t x, int32_t y) {
  uint32_t id = 0;
  headless_render::on_render_thread([&] { id = raster_read_object_id(x, y); });
  return id;
}

TEST_F(renderer_draws, SelfTestFindsIndexingOfTheBoneArrayWorks) {
  trace_mark mark;
  ASSERT_EQ(raster_start(logging_callbacks(false), host(), 1), 0);
  wait_frames(1);
  EXPECT_NE(mark.text().find("info: gpu supports dynamic arrays = true"), std::string::npos) << mark.text();
}

// 64 quads with their own ids in an 8 x 8 grid, half of them through 16-bit indices.
TEST_F(renderer_draws, EachQuadsIdReadsBackAtItsCentreFromThePreviousFrame) {
  for (int32_t samples : {1, 4}) {
    SCOPED_TRACE(samples);
    TearDown();
    SetUp();
    struct grid {
      std::vector<uint64_t> buffers;
      uint64_t short_indices = 0;
    };
    // Made anew for each sample count and shared with the callback, so handles from one context
    // are never used in the next.
    auto made = std::make_shared<grid>();
    set_overlay_work([made] {
      std::vector<uint64_t>& buffers = made->buffers;
      uint64_t& short_indices = made->short_indices;
      // Buffers need the render thread's context, so the first overlay call makes them and later
      // frames reuse them.
      if (buffers.empty()) {
        for (int cell = 0; cell < 64; ++cell) {
          // Cells run left to right and top to bottom. Cell 9 is column 1, row 1, so its left is
          // -0.375 and its top 0.375.
          float left = -0.5f + float(cell % 8) / 8, top = 0.5f - float(cell / 8) / 8;
          std::vector<static_vertex> v = quad_vertices(left, top, left + 0.125f, top - 0.125f);
          buffers.push_back(create_vertex_buffer(int32_t(v.size()), v.data(), false));
        }
        const uint16_t indices[6] = {0, 1, 2, 3, 4, 5};
        // The count is in 32-bit units: 3 of them hold the six 16-bit indices. Bit 0 of the handle
        // marks the buffer as 16-bit, so real handles have to leave that bit free.
        short_indices = create_index_buffer(3, reinterpret_cast<const uint32_t*>(indices), false) | 1;
      }
      for (int cell = 0; cell < 64; ++cell) {
        // The factor reaches 64 at most, giving 0x4080C0. No byte overflows into the next, so all
        // ids differ and none equals no_object.
        uint32_t id = 0x010203u * uint32_t(cell + 1);
        if (cell % 2)
          draw_static_indexed(buffers[size_t(cell)], 0, short_indices, 0, 6, texture_set{}, id);
        else
          draw_static(buffers[size_t(cell)], 0, 6, texture_set{}, id);
      }
    });
    logging_callbacks(false);
    ASSERT_EQ(raster_start(callbacks_with_overlay_work(), host(), samples), 0);
    wait_frames(2);
    for (int cell = 0; cell < 64; ++cell) {
      // The centre of the cell in pixels, counted from the top left. It lies far from the cell's
      // edges, where a neighbour's id could be read.
      int32_t x = (cell % 8) * width / 8 + width / 16, y = (cell / 8) * height / 8 + height / 16;
      EXPECT_EQ(id_at(x, y), 0x010203u * uint32_t(cell + 1)) << "cell " << cell;
    }
    raster_stop();
  }
}

TEST_F(renderer_draws, TransparentPixelsAndDrawsWithoutIdLeaveTheIdTargetAlone) {
  set_overlay_work([] {
    static uint64_t under = 0, clear_over = 0, solid_over = 0;
    if (!under) {
      std::vector<static_vertex> a = quad_vertices(-0.5f, 0.5f, 0.5f, -0.5f);
      // The right edge at 0 limits this quad to the left half, and its alpha of 0 makes it fully
      // transparent.
      std::vector<static_vertex> b = quad_vertices(-0.5f, 0.5f, 0, -0.5f, 0);
      std::vector<static_vertex> c = quad_vertices(0, 0.5f, 0.5f, -0.5f);
      under = create_vertex_buffer(6, a.data(), false);
      clear_over = create_vertex_buffer(6, b.data(), false);
      solid_over = create_vertex_buffer(6, c.data(), false);
    }
    draw_static(under, 0, 6, texture_set{}, 0x00ABCD);
    draw_static(clear_over, 0, 6, texture_set{}, 0x000111);  // alpha 0
    // An opaque quad over the right half. Passing no_object as the id means that the draw writes
    // no id, not that it erases the one below.
    draw_static(solid_over, 0, 6, texture_set{}, no_object);
  });
  ASSERT_EQ(raster_start(callbacks_with_overlay_work(), host(), 1), 0);
  wait_frames(2);
  // The left half was covered by the transparent quad and the right half by the one without an id.
  // Both still show the id of the quad underneath.
  EXPECT_EQ(id_at(width / 4, height / 2), 0x00ABCDu);
  EXPECT_EQ(id_at(3 * width / 4, height / 2), 0x00ABCDu);
}

// Corners that repeat a record get the first corner's index; a buffer that
// shares too few, or a dynamic one, gets none; the indices go with the buffer.
TEST_F(renderer_draws, StaticVertexBuffersWithSharedCornersGetCornerIndices) {
  ASSERT_EQ(raster_start(logging_callbacks(false), host(), 1), 0);
  on_render_thread([] {
    const gpu_resource_counts before = gpu_resource_totals();
    uint8_t records[8][48] = {};
    const int kinds[8] = {0, 1, 2, 2, 1, 3, 0, 3};  // a quad as two triangles of shared corners
    for (int i = 0; i < 8; ++i) std::memset(records[i], kinds[i] + 1, 48);
    // Without this byte corner 7 would repeat corner 5. The difference shows that whole records
    // are compared.
    records[7][47] = 9;  // the last corner differs in its last byte
    const uint64_t shared = create_vertex_buffer(8, records, false);
    const GLuint corners = corner_index_buffer(shared);
    // Stops here when there is no index buffer, since the read below needs a real buffer name.
    ASSERT_NE(corners, 0u);
    uint32_t indices[8] = {};
    glGetNamedBufferSubData(corners, 0, sizeof indices, indices);
    // Each entry is the first corner with the same record. Corner 3 repeats corner 2 and corner 4
    // repeats corner 1, while corner 7 stays 7 because of its changed byte.
    const uint32_t want[8] = {0, 1, 2, 2, 1, 5, 0, 7};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(indices[i], want[i]) << "corner " << i;
    EXPECT_EQ(corner_index_buffer(shared | 1), corners) << "the 16-bit mark is ignored";
    const uint64_t dynamic = create_vertex_buffer(8, records, true);
    EXPECT_EQ(corner_index_buffer(dynamic), 0u) << "dynamic";
    uint8_t distinct[4][48] = {};
    for (int i = 0; i < 4; ++i) std::memset(distinct[i], i + 1, 48);
    // Record 3 now shares its first byte with record 0 and nothing else, so a comparison that
    // stopped early would wrongly join them.
    distinct[3][0] = 1;  // all four differ: nothing shared
    const uint64_t unshared = create_vertex_buffer(4, distinct, false);
    EXPECT_EQ(corner_index_buffer(unshared), 0u);
    EXPECT_EQ(gpu_resource_totals().buffers, before.buffers + 3) << "corner indices are not counted";
    release_gpu_handle(dynamic);
    release_gpu_handle(unshared);
    release_gpu_handle(shared);
    EXPECT_EQ(corner_index_buffer(shared), 0u);
    // The index buffer belongs to the vertex buffer, so releasing the handle deletes the GL object
    // too, not only the lookup.
    EXPECT_FALSE(glIsBuffer(corners));
  });
}

TEST_F(renderer_draws, ResourcesOfCountZeroAreNoneAndReleasingNoneDoesNothing) {
  ASSERT_EQ(raster_start(logging_callbacks(false), host(), 1), 0);
  on_render_thread([] {
    gpu_resource_counts before = gpu_resource_totals();
    // A count of zero gives handle 0 without touching the data pointer, which is null here. Handle
    // 0 stands for no resource throughout these calls.
    EXPECT_EQ(create_vertex_buffer(0, nullptr, false), 0u);
    EXPECT_EQ(create_index_buffer(0, nullptr, true), 0u);
    EXPECT_EQ(create_land_buffer(0, nullptr), 0u);
    release_gpu_handle(0);
    rgba_image image;
    image.width = 4;
    image.height = 2;
    // 4 by 2 pixels at four bytes each make 32 bytes.
    image.pixels.assign(32, 7);
    uint64_t texture = create_texture(image, false, true, true);
    uint64_t bones = create_bone_buffer(192);
    EXPECT_EQ(gpu_resource_totals().textures, before.textures + 1);
    EXPECT_EQ(gpu_resource_totals().bone_slots, before.bone_slots + 1);
    image.width = 2;
    image.height = 1;
    image.pixels.assign(8, 200);
    // Replaces a 2 by 1 block at column 2, row 1, the lower right end of the 4 by 2 texture. The
    // image object is reused, as only its current content counts.
    update_texture_region(texture, 2, 1, image);
    uint8_t texels[32] = {};
    glGetTextureImage(texture_name(texture), 0, GL_RGBA, GL_UNSIGNED_BYTE, sizeof texels, texels);
    EXPECT_EQ(texels[0], 7);
    // Texel (2, 1) is number 1 * 4 + 2 = 6 and starts at byte 24. The next check reads byte 31,
    // the last one of the replaced block.
    EXPECT_EQ(texels[(1 * 4 + 2) * 4], 200);
    EXPECT_EQ(texels[(1 * 4 + 3) * 4 + 3], 200);
    GLint levels = 0;
    glGetTextureParameteriv(texture_name(texture), GL_TEXTURE_IMMUTABLE_LEVELS, &levels);
    // The full chain for 4 by 2 is 4x2, 2x1 and 1x1.
    EXPECT_EQ(levels, 3);
    release_gpu_handle(texture);
    release_gpu_handle(bones);
    EXPECT_EQ(gpu_resource_totals().textures, before.textures);
    EXPECT_EQ(gpu_resource_totals().bone_slots, before.bone_slots);
  });
}

TEST(GpuResourcesDeath, BoneBuffersAboveOneHundredNinetyTwoAreAProgramError) {
  // No engine runs in this test, so the limit has to be checked before any GL call is made. 192
  // itself is accepted, as the tests around this one show.
  EXPECT_DEATH(create_bone_buffer(193), "192");
}

TEST_F(renderer_draws, CascadeArrayIsMadeOnceOnDemandAndAgainForANewCount) {
  // The render thread reads the count in each update while the test changes it, hence the atomic.
  std::atomic<int32_t> wanted{3};
  {
    std::lock_guard<std::mutex> hold(log_of_render().lock);
    log_of_render().each_update = [&wanted] { raster_set_shadow_map_count(wanted); };
  }
  ASSERT_EQ(raster_start(logging_callbacks(false), host(), 1), 0);
  wait_frames(3);
  shadow_cascade_counters counts;
  on_render_thread([&] { counts = shadow_cascade_counts(); });
  // Three frames asked for the same count, yet only the first request made an array.
  EXPECT_EQ(counts.arrays_made, 1);
  EXPECT_EQ(counts.layers, 3);
  EXPECT_EQ(counts.format, uint32_t(GL_DEPTH32F_STENCIL8));
  wanted = 4;
  wait_frames(3);
  on_render_thread([&] { counts = shadow_cascade_counts(); });
  // The counter adds up over the renderer's life. The new count replaced the array once, and
  // asking for it again in later frames added nothing.
  EXPECT_EQ(counts.arrays_made, 2);
  EXPECT_EQ(counts.layers, 4);
}

TEST_F(renderer_draws, WithoutAShadowDrawCallbackNoArrayIsMade) {
  {
    std::lock_guard<std::mutex> hold(log_of_render().lock);
    log_of_render().each_update = [] { raster_set_shadow_map_count(5); };
  }
  ASSERT_EQ(raster_start(callbacks_with_overlay_work(false), host(), 1), 0);
  wait_frames(3);
  shadow_cascade_counters counts;
  on_render_thread([&] { counts = shadow_cascade_counts(); });
  // Five maps were requested in every update, but without a callback to fill them no memory is
  // spent on an array.
  EXPECT_EQ(counts.arrays_made, 0);
}

#ifdef TAVRIN_TEST_HOOKS
TEST_F(renderer_draws, RefusedFirstFormatFallsBackToTheSecond) {
  {
    std::lock_guard<std::mutex> hold(log_of_render().lock);
    log_of_render().each_update = [] { raster_set_shadow_map_count(2); };
  }
  // Set before the start, because the array is already made during the first frames.
  refuse_first_shadow_format(true);
  ASSERT_EQ(raster_start(logging_callbacks(false), host(), 1), 0);
  wait_frames(3);
  shadow_cascade_counters counts;
  on_render_thread([&] { counts = shadow_cascade_counts(); });
  // The refusal is a global switch. It is lifted before the checks, so that a failure here can't
  // affect later tests.
  refuse_first_shadow_format(false);
  EXPECT_EQ(counts.arrays_made, 1);
  EXPECT_EQ(counts.format, uint32_t(GL_DEPTH24_STENCIL8));
}
#endif

}  // namespace
}  // namespace tavrin::test

namespace tavrin::test {
namespace {

// Two triangles share the window's diagonal; with 4 samples every pixel
// along it reads one of their ids, never a blend that names a third.
TEST_F(renderer_draws, EdgePixelsWithSamplesReadOneOfTheTwoIds) {
  // The two ids use different bytes, so a blend would have both bytes set and match neither.
  constexpr uint32_t first = 0x0000F0, second = 0x0F0000;
  auto made = std::make_shared<uint64_t>(0);
  set_overlay_work([made] {
    if (!*made) {
      std::vector<static_vertex> v = quad_vertices(-0.5f, 0.5f, 0.5f, -0.5f);
      *made = create_vertex_buffer(6, v.data(), false);
    }
    // The first three vertices are the triangle above the diagonal, the next three the one below
    // it. Both come from the same buffer, so their shared edge has identical end points.
    draw_static(*made, 0, 3, texture_set{}, first);
    draw_static(*made, 3, 3, texture_set{}, second);
  });
  ASSERT_EQ(raster_start(callbacks_with_overlay_work(), host(), 4), 0);
  wait_frames(2);
  std::vector<uint32_t> ids;
  on_render_thread([&] {
    for (int32_t x = 0; x < width; ++x) {
      // Follows the diagonal from the top left down: at half the width it is at half the height.
      // The rows just above and below are read too, to catch pixels on both sides of the edge.
      int32_t y = x * height / width;
      for (int32_t dy = -1; dy <= 1; ++dy)
        if (y + dy >= 0 && y + dy < height) ids.push_back(raster_read_object_id(x, y + dy));
    }
  });
  int32_t seen_first = 0, seen_second = 0;
  for (uint32_t id : ids) {
    EXPECT_TRUE(id == first || id == second) << std::hex << id;
    seen_first += id == first;
    seen_second += id == second;
  }
  // Without these two checks a picture filled by a single triangle would pass.
  EXPECT_GT(seen_first, 0);
  EXPECT_GT(seen_second, 0);
}

}  // namespace
}  // namespace tavrin::test

namespace tavrin::test {
namespace {

// The record skinned buffers are made of: 44 bytes of vectors and texture coordinates, 4 of bone
// numbers and 16 of weights. It has no colour, and bones packs four numbers of 8 bits each, the
// first in the lowest byte.
struct skinned_vertex {
  float position[3], normal[3], tangent[3], uv[2];
  uint32_t bones;
  float weights[4];
};
static_assert(sizeof(skinned_vertex) == 64);

// A small square around the origin, skinned by up to four bones.
std::vector<skinned_vertex> skinned_square(uint32_t bones, const float weights[4]) {
  std::vector<static_vertex> plain = quad_vertices(-0.03f, 0.03f, 0.03f, -0.03f);
  std::vector<skinned_vertex> out;
  for (const static_vertex& p : plain) {
    skinned_vertex v = {};
    std::memcpy(v.position, p.position, sizeof v.position);
    v.normal[2] = -1;
    v.tangent[0] = 1;
    v.bones = bones;
    std::memcpy(v.weights, weights, sizeof v.weights);
    out.push_back(v);
  }
  return out;
}

void translation(float x, float y, float out[16]) {
  std::memset(out, 0, 16 * sizeof(float));
  // Steps of 5 run along the diagonal of a 4 by 4 matrix, which gives the identity.
  for (int i = 0; i < 4; ++i) out[i * 5] = 1;
  // The matrices are meant for row vectors, so the translation goes into the last row, elements 12
  // and 13.
  out[12] = x;
  out[13] = y;
}

// Both ends of the 192 bones and the numbers on either side of 8, 64 and 128, where a mistake in
// choosing a bone is likeliest to show.
constexpr uint32_t bones_tried[8] = {0, 7, 8, 63, 64, 127, 128, 191};

// Places are 0.1 apart and the squares 0.06 wide, so neighbours don't touch.
float cell_x(int k) { return -0.4f + 0.1f * float(k); }

// Both ways of choosing a bone place the squares alike; weights are used
// as given: 0.5 halves the moved position, a second weight of 0 ends the sum.
TEST_F(renderer_draws, SkinnedSquaresLandWhereTheirBonesPutThemWithBothBoneChoices) {
  for (bool indexed : {true, false}) {
    SCOPED_TRACE(indexed);
    TearDown();
    SetUp();
    struct scene {
      uint64_t bones = 0;
      std::vector<uint64_t> squares;
      uint64_t half = 0, ignored = 0;
    };
    // A fresh scene for each of the two runs, since the handles belong to the context that made
    // them.
    auto made = std::make_shared<scene>();
    set_overlay_work([made, indexed] {
      scene& s = *made;
      if (!s.bones) {
        static float matrices[192][16];
        // A square that follows a wrong bone ends up here, at the lower right, and is missing from
        // its expected place.
        for (int b = 0; b < 192; ++b) translation(0.45f, -0.45f, matrices[b]);  // far corner unless set below
        for (int k = 0; k < 8; ++k) translation(cell_x(k), 0.3f, matrices[bones_tried[k]]);
        translation(0.4f, -0.2f, matrices[1]);
        s.bones = create_bone_buffer(192);
        update_bone_buffer(s.bones, 192, &matrices[0][0]);
        // half has one weight and no second one to fill it up to 1. stop has a weight of 0 in
        // second place with weights of 1 behind it, which must not count.
        const float one[4] = {1, 0, 0, 0}, half[4] = {0.5f, 0, 0, 0}, stop[4] = {1, 0, 1, 1};
        for (uint32_t b : bones_tried) {
          std::vector<skinned_vertex> v = skinned_square(b, one);
          s.squares.push_back(create_land_buffer(int32_t(v.size()), v.data()));
        }
        std::vector<skinned_vertex> h = skinned_square(1, half);
        s.half = create_land_buffer(int32_t(h.size()), h.data());
        // Bones 0 and 7 after a weight of 0 would move the square away from bone 64's place.
        std::vector<skinned_vertex> i = skinned_square(64u | 2u << 8 | 0u << 16 | 7u << 24, stop);
        // Its bones are 64, 2, 0 and 7, so it should land on the square of bone 64 and cover it,
        // being drawn later.
        s.ignored = create_land_buffer(int32_t(i.size()), i.data());
      }
      // Set in the callback just before the draws, so that both ways of choosing a bone are
      // exercised whatever the driver supports.
      draw_constants().frame.indexes_supported = indexed ? 1 : 0;
      for (int k = 0; k < 8; ++k) draw_skinned(s.squares[size_t(k)], 0, 6, s.bones, texture_set{}, 100 + uint32_t(k));
      draw_skinned(s.half, 0, 6, s.bones, texture_set{}, 200);
      draw_skinned(s.ignored, 0, 6, s.bones, texture_set{}, 300);
    });
    ASSERT_EQ(raster_start(callbacks_with_overlay_work(), host(), 1), 0);
    wait_frames(2);
    // These undo the overlay mapping: -0.5..0.5 becomes 0..width, and y is turned over because
    // pixel rows count downwards. For example y = 0.3 is a fifth of the way down.
    auto pixel_x = [](float x) { return int32_t((x + 0.5f) * float(width)); };
    auto pixel_y = [](float y) { return int32_t((0.5f - y) * float(height)); };
    for (int k = 0; k < 8; ++k) {
      uint32_t expected = k == 4 ? 300u : 100u + uint32_t(k);  // bone 64's square is drawn over by the last draw
      EXPECT_EQ(id_at(pixel_x(cell_x(k)), pixel_y(0.3f)), expected) << "bone " << bones_tried[k];
    }
    // Bone 1 moves to (0.4, -0.2), so a weight of 0.5 leaves the square at (0.2, -0.1).
    EXPECT_EQ(id_at(pixel_x(0.2f), pixel_y(-0.1f)), 200u) << "half of bone 1's place";
    // Nothing at the bone's full place: had the weights been scaled up to a sum of 1, the square
    // would be here.
    EXPECT_EQ(id_at(pixel_x(0.4f), pixel_y(-0.2f)), no_object);
    raster_stop();
  }
}

}  // namespace
}  // namespace tavrin::test
