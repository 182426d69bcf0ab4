// The skinned vertex programs' positions and normals, caught by transform
// feedback: both ways of choosing a bone give the same result for every
// bone number, and the weights are used as given (a first weight of 0
// leaves the origin, a second of 0 ends the sum, 0.5 halves).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "graphics/gl/shader_constants.h"
#include "graphics/gl/shader_programs.h"
#include "graphics/gl/shader_sources.h"
#include "platform/gl/gl_api.h"
#include "tests/graphics/gl/overlay_scene.h"

namespace tavrin::test {
namespace {

using matrix = std::array<float, 16>;  // row-vector form, translation in floats 12..14

// Members start at zero, so a default point serves both as an empty accumulator for the weighted
// sums and as the origin in the expected results.
struct point {
  float x = 0, y = 0, z = 0;
};

// (p, 1) x m
point transform(const matrix& m, point p) {
  // The fourth column (floats 3, 7, 11, 15) is not read, so m must hold 0, 0, 0, 1 there, as the
  // matrices from bone_matrix do.
  return {p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
          p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]};
}

// d x the upper-left 3 x 3 of m
point turn(const matrix& m, point d) {
  // Floats 12..14 are left out because a direction must not pick up the translation.
  return {d.x * m[0] + d.y * m[4] + d.z * m[8], d.x * m[1] + d.y * m[5] + d.z * m[9],
          d.x * m[2] + d.y * m[6] + d.z * m[10]};
}

point unit(point d) {
  // A zero vector would divide by zero, so the test calls this only for points whose first weight
  // is above 0.
  float n = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  return {d.x / n, d.y / n, d.z / n};
}

// Shared by to_vertices and the expected normals in the test, so input and expectation change
// together.
constexpr point vertex_normal = {0, 1, 0};

// A rotation about an axis by `angle`, scaled, then moved: every bone differs.
matrix bone_matrix(std::mt19937& random) {
  std::uniform_real_distribution<float> any(-1, 1);
  float ax = any(random), ay = any(random), az = any(random);
  // The small term keeps the divisor above zero. It leaves the axis slightly shorter than 1, which
  // does no harm because the expected values come from the same matrix.
  float n = std::sqrt(ax * ax + ay * ay + az * az) + 1e-3f;
  ax /= n;
  ay /= n;
  az /= n;
  // The scale lies between 0.5 and 2.5, so it neither collapses nor mirrors a bone.
  float angle = 3.0f * any(random), c = std::cos(angle), s = std::sin(angle), k = 1 - c, scale = 1.5f + any(random);
  matrix m = {k * ax * ax + c,      k * ax * ay + s * az, k * ax * az - s * ay, 0,
              k * ax * ay - s * az, k * ay * ay + c,      k * ay * az + s * ax, 0,
              k * ax * az + s * ay, k * ay * az - s * ax, k * az * az + c,      0,
              100 * any(random),    100 * any(random),    100 * any(random),    1};
  // Only the three upper rows are scaled; the translation in 12..14 and the 1 in float 15 keep
  // their values.
  for (int i = 0; i < 12; ++i) m[size_t(i)] *= scale;
  return m;
}

// A vertex as the test states it. `bones` packs four 8-bit bone numbers, the lowest byte belonging
// to weights[0]: 3 | 4 << 8 pairs bone 3 with the first weight and bone 4 with the second.
struct skinned_point {
  point position;
  uint32_t bones = 0;
  float weights[4] = {};
};

std::vector<overlay_skinned_vertex> to_vertices(const std::vector<skinned_point>& points) {
  std::vector<overlay_skinned_vertex> out;
  for (const skinned_point& p : points) {
    overlay_skinned_vertex v = {};
    v.position[0] = p.position.x;
    v.position[1] = p.position.y;
    v.position[2] = p.position.z;
    v.normal[0] = vertex_normal.x;
    v.normal[1] = vertex_normal.y;
    v.normal[2] = vertex_normal.z;
    v.tangent[0] = 1;
    v.bones = p.bones;
    std::memcpy(v.weights, p.weights, sizeof v.weights);
    out.push_back(v);
  }
  return out;
}

// One skinned program linked alone, its named output caught per vertex.
class feedback_program {
 public:
  // `components` must equal the number of floats in `output`, because run() derives its buffer
  // size and stride from it. Failures are recorded with EXPECT, since gtest's fatal assertions
  // cannot be used in a constructor.
  feedback_program(shader_stage_source source, const char* output, int32_t components) : components_(components) {
    std::string log;
    GLuint vertex = compile_shader_stage(GL_VERTEX_SHADER, shader_source(source), log);
    EXPECT_NE(vertex, 0u) << log;
    program_ = glCreateProgram();
    glAttachShader(program_, vertex);
    // The choice of caught outputs takes effect at linking, so it has to precede glLinkProgram.
    glTransformFeedbackVaryings(program_, 1, &output, GL_INTERLEAVED_ATTRIBS);
    glLinkProgram(program_);
    // The shader is still attached, so GL only marks it here and frees it together with the
    // program.
    glDeleteShader(vertex);
    GLint linked = 0;
    glGetProgramiv(program_, GL_LINK_STATUS, &linked);
    EXPECT_TRUE(linked);
  }
  ~feedback_program() { glDeleteProgram(program_); }
  GLuint name() const { return program_; }
  int32_t components() const { return components_; }

 private:
  GLuint program_ = 0;
  int32_t components_ = 4;
};

// Storage and attributes as the renderer binds them: frame, object, bones,
// (frame record, first bone) per draw, and draw number 0 for every vertex.
class skinning_rig {
 public:
  skinning_rig() {
    // Buffers 0 to 3 become the storage bindings of the same numbers; buffer 4 holds the vertices.
    glCreateBuffers(5, buffers_);
    glCreateVertexArrays(1, &layout_);
    // Each row is attribute location, float count and byte offset. The four weights are separate
    // one-float attributes at 48 to 60.
    const GLuint floats[8][3] = {{0, 3, 0},  {1, 3, 12}, {2, 3, 24}, {4, 2, 36},
                                 {6, 1, 48}, {7, 1, 52}, {8, 1, 56}, {9, 1, 60}};
    for (const auto& a : floats) {
      glEnableVertexArrayAttrib(layout_, a[0]);
      glVertexArrayAttribFormat(layout_, a[0], GLint(a[1]), GL_FLOAT, GL_FALSE, a[2]);
      glVertexArrayAttribBinding(layout_, a[0], 0);
    }
    glEnableVertexArrayAttrib(layout_, 5);
    // The integer format hands the packed bone numbers over bit for bit, where the float format
    // would convert them. Their 4 bytes fill the gap between the two floats at 36 and the weights
    // at 48.
    glVertexArrayAttribIFormat(layout_, 5, 1, GL_UNSIGNED_INT, 44);
    glVertexArrayAttribBinding(layout_, 5, 0);
  }
  ~skinning_rig() {
    glDeleteBuffers(5, buffers_);
    glDeleteVertexArrays(1, &layout_);
  }

  // Replaces the contents of all five buffers, so one rig can be set repeatedly. It must come
  // before run(), which draws as many vertices as were given here.
  void set(const std::vector<matrix>& bones, uint32_t first_bone, const matrix& world, bool indexes_supported,
           const std::vector<overlay_skinned_vertex>& vertices) {
    frame_constants frame = {};
    frame.indexes_supported = indexes_supported ? 1 : 0;
    // Index i * 5 visits 0, 5, 10 and 15, the diagonal, making all three matrices identities so
    // that the outputs stay in world space.
    for (int i = 0; i < 4; ++i) frame.shadowMatrix[i * 5] = frame.viewMatrix[i * 5] = frame.projectionMatrix[i * 5] = 1;
    object_constants object = object_constants_template();
    store_transposed(world.data(), object.worldMatrix);
    const uint32_t draw[2] = {0, first_bone};
    // The matrices ahead of first_bone are all zeros, so a program that ignored the offset would
    // read zeros instead of the bones and miss the expected positions.
    std::vector<matrix> storage(first_bone);
    storage.insert(storage.end(), bones.begin(), bones.end());
    glNamedBufferData(buffers_[0], sizeof frame, &frame, GL_STATIC_DRAW);
    glNamedBufferData(buffers_[1], sizeof object, &object, GL_STATIC_DRAW);
    glNamedBufferData(buffers_[2], GLsizeiptr(storage.size() * sizeof(matrix)), storage.data(), GL_STATIC_DRAW);
    glNamedBufferData(buffers_[3], sizeof draw, draw, GL_STATIC_DRAW);
    glNamedBufferData(buffers_[4], GLsizeiptr(vertices.size() * sizeof vertices[0]), vertices.data(), GL_STATIC_DRAW);
    glVertexArrayVertexBuffer(layout_, 0, buffers_[4], 0, sizeof(overlay_skinned_vertex));
    count_ = GLsizei(vertices.size());
  }

  // The program's output for every vertex, four floats each.
  std::vector<float> run(const feedback_program& program) {
    GLuint caught = 0;
    glCreateBuffers(1, &caught);
    const size_t stride = size_t(program.components());
    glNamedBufferData(caught, GLsizeiptr(size_t(count_) * stride * sizeof(float)), nullptr, GL_STATIC_READ);
    for (GLuint binding = 0; binding < 4; ++binding)
      glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, buffers_[binding]);
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, caught);
    glUseProgram(program.name());
    glBindVertexArray(layout_);
    // Attribute 15 has no array enabled, so every vertex reads this constant. It is context state
    // rather than part of the vertex array object.
    glVertexAttribI4ui(15, 0, 0, 0, 0);
    // Nothing needs to be rasterized, and the programs have no fragment stage.
    glEnable(GL_RASTERIZER_DISCARD);
    // With points, each vertex yields exactly one record in drawing order, so record v belongs to
    // vertex v.
    glBeginTransformFeedback(GL_POINTS);
    glDrawArrays(GL_POINTS, 0, count_);
    glEndTransformFeedback();
    glDisable(GL_RASTERIZER_DISCARD);
    std::vector<float> caught_values(size_t(count_) * stride);
    glGetNamedBufferSubData(caught, 0, GLsizeiptr(caught_values.size() * sizeof(float)), caught_values.data());
    std::vector<float> out(size_t(count_) * 4);
    // Spreads the tightly packed records to four floats each, so callers index with v * 4 for any
    // program; a three-float output leaves the fourth at 0.
    for (size_t v = 0; v < size_t(count_); ++v)
      std::memcpy(&out[v * 4], &caught_values[v * stride], stride * sizeof(float));
    glDeleteBuffers(1, &caught);
    glBindVertexArray(0);
    glUseProgram(0);
    return out;
  }

 private:
  GLuint buffers_[5] = {}, layout_ = 0;
  GLsizei count_ = 0;
};

struct feedback_case {
  const char* name;
  skinned_point vertex;
  point expected_before_world;  // the weighted sum of the bones
};

class SkinningFeedback : public headless_render {};

TEST_F(SkinningFeedback, BothBoneChoicesAndTheWeightRulesGiveTheExpectedPositions) {
  ASSERT_TRUE(context_->make_current());
  std::mt19937 random(88);
  std::vector<matrix> bones;
  for (int b = 0; b < max_bones; ++b) bones.push_back(bone_matrix(random));
  const matrix world = bone_matrix(random);
  const point at = {1.5f, -2.0f, 0.75f};

  // Every bone alone with weight 1, then the weight cases.
  std::vector<skinned_point> points;
  // Runs parallel to `points`: entries below max_bones are the single bones, and entry max_bones +
  // i belongs to cases[i].
  std::vector<point> before_world;
  // The number b goes into the lowest byte alone, so max_bones may not exceed 256; the cases below
  // also need it to be above 191.
  for (uint32_t b = 0; b < uint32_t(max_bones); ++b) {
    points.push_back({at, b, {1, 0, 0, 0}});
    before_world.push_back(transform(bones[b], at));
  }
  // Adds w times each transformed point without dividing by the total, so the four-weight case
  // keeps its total weight of 1.5.
  auto sum = [&](std::initializer_list<std::pair<uint32_t, float>> terms) {
    point p;
    for (auto [b, w] : terms) {
      point q = transform(bones[b], at);
      p = {p.x + w * q.x, p.y + w * q.y, p.z + w * q.z};
    }
    return p;
  };
  const feedback_case cases[] = {
      {"first weight 0 leaves the origin", {at, 5u | 6u << 8 | 7u << 16 | 8u << 24, {0, 1, 1, 1}}, {}},
      {"second weight 0 ignores the third and fourth",
       {at, 3u | 4u << 8 | 5u << 16 | 6u << 24, {0.7f, 0, 0.5f, 0.5f}},
       sum({{3, 0.7f}})},
      {"weight 0.5 halves", {at, 9, {0.5f, 0, 0, 0}}, sum({{9, 0.5f}})},
      {"a negative weight ends the sum too", {at, 10u | 11u << 8, {0.25f, -1, 0, 0}}, sum({{10, 0.25f}})},
      {"four weights add without normalising",
       {at, 191u | 0u << 8 | 64u << 16 | 127u << 24, {0.5f, 0.25f, 0.5f, 0.25f}},
       sum({{191, 0.5f}, {0, 0.25f}, {64, 0.5f}, {127, 0.25f}})},
  };
  for (const feedback_case& c : cases) {
    points.push_back(c.vertex);
    before_world.push_back(c.expected_before_world);
  }
  std::vector<overlay_skinned_vertex> vertices = to_vertices(points);

  {
    // The programs and the rig live in this inner block so that their destructors delete the GL
    // objects before the context is released.
    feedback_program main(source_skinned_main_vertex, "v_position", 3);
    feedback_program shadow(source_skinned_shadow_vertex, "gl_Position", 4);
    feedback_program normal(source_skinned_main_vertex, "v_normal", 3);
    skinning_rig rig;
    // The second pass moves the bones behind max_bones zero matrices, which shows that the
    // per-draw offset is applied.
    for (uint32_t first_bone : {0u, uint32_t(max_bones)}) {
      SCOPED_TRACE("first bone " + std::to_string(first_bone));
      std::vector<float> outputs[2][3];  // [indexed][main position, shadow position, main normal]
      for (bool indexed : {false, true}) {
        rig.set(bones, first_bone, world, indexed, vertices);
        outputs[indexed][0] = rig.run(main);
        outputs[indexed][1] = rig.run(shadow);
        outputs[indexed][2] = rig.run(normal);
      }
      for (size_t v = 0; v < points.size(); ++v) {
        SCOPED_TRACE(v < size_t(max_bones) ? "bone " + std::to_string(v) : std::string(cases[v - max_bones].name));
        point want = transform(world, before_world[v]);
        // With a first weight of 0 the summed normal is zero and has no direction to compare, so
        // only the position is checked.
        if (points[v].weights[0] > 0) {
          // The normal: the weighted bones' turn, made unit, then the world's turn (not made unit again).
          point n;
          // Stops at the first weight that is not above 0, the rule the positions follow: weights
          // 0.25, -1 use the first bone only.
          for (int k = 0; k < 4 && points[v].weights[k] > 0; ++k) {
            point q = turn(bones[(points[v].bones >> (8 * k)) & 255], vertex_normal);
            float w = points[v].weights[k];
            n = {n.x + w * q.x, n.y + w * q.y, n.z + w * q.z};
          }
          point want_normal = turn(world, unit(n));
          const float* got = &outputs[1][2][v * 4];
          // The two choices must agree bit for bit, whereas the comparison with the CPU result
          // below allows for rounding.
          EXPECT_EQ(std::memcmp(&outputs[0][2][v * 4], got, 3 * sizeof(float)), 0) << "normals of the two choices";
          EXPECT_NEAR(got[0], want_normal.x, 1e-4f);
          EXPECT_NEAR(got[1], want_normal.y, 1e-4f);
          EXPECT_NEAR(got[2], want_normal.z, 1e-4f);
        }
        // Covers the two position outputs, 0 main and 1 shadow; index 2, the normal, was handled
        // above. The shadow program's fourth float is caught but not compared.
        for (int program = 0; program < 2; ++program) {
          const float* tree = &outputs[0][program][v * 4];
          const float* indexed = &outputs[1][program][v * 4];
          EXPECT_EQ(std::memcmp(tree, indexed, 3 * sizeof(float)), 0)
              << "program " << program << ": " << tree[0] << " " << tree[1] << " " << tree[2] << " against "
              << indexed[0] << " " << indexed[1] << " " << indexed[2];
          // The shadow program's position is the shadow space (here the world) with x and y times 256.
          const float scale = program == 0 ? 1.0f : 256.0f;
          // The tolerance grows with the value: for 200 it is 0.001 + 0.002 = 0.003, and the
          // shadow program's x and y allow 256 times that, 0.768.
          auto near = [](float w) { return 1e-3f + 1e-5f * std::fabs(w); };
          EXPECT_NEAR(indexed[0], scale * want.x, scale * near(want.x)) << "program " << program;
          EXPECT_NEAR(indexed[1], scale * want.y, scale * near(want.y)) << "program " << program;
          EXPECT_NEAR(indexed[2], want.z, near(want.z)) << "program " << program;
        }
      }
    }
  }
  context_->release();
}

}  // namespace
}  // namespace tavrin::test
