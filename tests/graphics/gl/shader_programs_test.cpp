// The programs' texts: GL compiles every stage, the offline validator
// accepts them, and the linked programs place every constant where the
// CPU records keep it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "graphics/gl/shader_constants.h"
#include "graphics/gl/shader_programs.h"
#include "graphics/gl/shader_sources.h"
#include "platform/gl/gl_api.h"
#include "tests/graphics/gl/render_fixture.h"

namespace tavrin::test {
namespace {

// One stage in the forms its two checkers need: the GL enum for the driver, and the file extension
// from which glslangValidator tells the kind of stage.
struct stage_row {
  shader_stage_source source;
  GLenum kind;
  const char* extension;
};

const stage_row stage_rows[] = {
    {source_static_main_vertex, GL_VERTEX_SHADER, "vert"},  {source_skinned_main_vertex, GL_VERTEX_SHADER, "vert"},
    {source_static_shadow_vertex, GL_VERTEX_SHADER, "vert"}, {source_skinned_shadow_vertex, GL_VERTEX_SHADER, "vert"},
    {source_shadow_geometry, GL_GEOMETRY_SHADER, "geom"},   {source_main_pixel, GL_FRAGMENT_SHADER, "frag"},
};

using ShaderPrograms = headless_render;

TEST_F(ShaderPrograms, EveryStageCompilesOnTheDriver) {
  // Compiling needs a current context, so a failure here ends the test before the first GL call.
  ASSERT_TRUE(context_->make_current());
  for (const stage_row& row : stage_rows) {
    std::string log;
    GLuint shader = compile_shader_stage(row.kind, shader_source(row.source), log);
    EXPECT_NE(shader, 0u) << "stage " << int(row.source) << ": " << log;
    if (shader) glDeleteShader(shader);
  }
  context_->release();
}

struct field_row {
  const char* name;
  size_t offset;
};

// The field name is used twice, as text for GL and as a member for offsetof, so a field must be
// spelled alike in GLSL and C++. FRAME_FIELD(fogStart) gives "frames[0].fogStart" and
// offsetof(frame_constants, fogStart).
#define FRAME_FIELD(field) {"frames[0]." #field, offsetof(frame_constants, field)}
#define OBJECT_FIELD(field) {"objects[0]." #field, offsetof(object_constants, field)}

// Looks the variable up by name, then asks for one property of that index. A missing name is
// recorded as a failure here and returns -1, which matches no expected offset or stride, so the
// caller's comparison fails as well.
GLint buffer_variable_property(GLuint program, const char* name, GLenum property) {
  GLuint index = glGetProgramResourceIndex(program, GL_BUFFER_VARIABLE, name);
  EXPECT_NE(index, GL_INVALID_INDEX) << name;
  if (index == GL_INVALID_INDEX) return -1;
  GLint value = -1;
  glGetProgramResourceiv(program, GL_BUFFER_VARIABLE, index, 1, &property, 1, nullptr, &value);
  return value;
}

// Every field each linked program declares sits where the CPU records keep
// it; the records repeat at their own size, the lights every 48 bytes, the
// bones every 64; matrices are read column by column (16 bytes apart); the
// four storage blocks sit at the bindings the draws use.
TEST_F(ShaderPrograms, LinkedProgramsPlaceEveryFieldAtTheRecordsOffsets) {
  // The light rows are written out as numbers: the array starts at 304, and a light is three
  // groups of a three-float vector and one float, 16 bytes each. Hence color 304, range 304 + 12 =
  // 316, position 320, and cone 336 + 12 = 348.
  const field_row rows[] = {
      FRAME_FIELD(viewMatrix), FRAME_FIELD(projectionMatrix), FRAME_FIELD(shadowMatrix), FRAME_FIELD(eyePosition),
      FRAME_FIELD(fogInvRange), FRAME_FIELD(fogColor), FRAME_FIELD(fogStart), FRAME_FIELD(CameraOffset),
      FRAME_FIELD(FogInvExponent), FRAME_FIELD(filler1), FRAME_FIELD(test_indexing), FRAME_FIELD(nb_of_shadow_maps),
      FRAME_FIELD(indexes_supported), FRAME_FIELD(AmbiantLightColor), FRAME_FIELD(filler3), FRAME_FIELD(SunLightColor),
      FRAME_FIELD(filler2), FRAME_FIELD(toSun), FRAME_FIELD(NbLights), {"frames[0].Light[0].color", 304},
      {"frames[0].Light[0].range", 316}, {"frames[0].Light[0].position", 320}, {"frames[0].Light[0].attenuation", 332},
      {"frames[0].Light[0].direction", 336}, {"frames[0].Light[0].cone", 348},
      OBJECT_FIELD(worldMatrix), OBJECT_FIELD(MaterialColor), OBJECT_FIELD(EmissiveLightColor),
      OBJECT_FIELD(in_metallic), OBJECT_FIELD(fact_u_min_1), OBJECT_FIELD(fact_v_min_1), OBJECT_FIELD(fact_u),
      OBJECT_FIELD(fact_v), OBJECT_FIELD(ofs_u), OBJECT_FIELD(ofs_v), OBJECT_FIELD(tclock), OBJECT_FIELD(in_smooth),
      OBJECT_FIELD(is_ambiantlight_on), OBJECT_FIELD(is_sunlight_on), OBJECT_FIELD(is_ambiant_downwards),
      OBJECT_FIELD(disable_ambiant_sun_underground), OBJECT_FIELD(ddummy1), OBJECT_FIELD(ddummy2),
      OBJECT_FIELD(ddummy3), OBJECT_FIELD(parallax_factor), OBJECT_FIELD(perlin_amplitude), OBJECT_FIELD(translucid),
      OBJECT_FIELD(has_bump_texture), OBJECT_FIELD(has_mro_texture), OBJECT_FIELD(object_id),
  };
  const char* const matrices[] = {"frames[0].viewMatrix", "frames[0].projectionMatrix", "frames[0].shadowMatrix",
                                  "objects[0].worldMatrix"};
  // The position in this list is the binding number expected of the block, so the order matters.
  const char* const blocks[4] = {"frame_records", "object_records", "bone_matrices", "draw_records"};
  ASSERT_TRUE(context_->make_current());
  ASSERT_TRUE(create_shader_programs());
  for (int32_t index = 0; index < program_count; ++index) {
    SCOPED_TRACE("program " + std::to_string(index));
    GLuint program = shader_program(index);
    for (const field_row& row : rows) {
      EXPECT_EQ(buffer_variable_property(program, row.name, GL_OFFSET), GLint(row.offset)) << row.name;
      // The top-level stride is the distance from one record to the next and must equal the C++
      // size, padding included. The first letter of the name picks the record, so new rows must
      // begin with "frames" or "objects".
      EXPECT_EQ(buffer_variable_property(program, row.name, GL_TOP_LEVEL_ARRAY_STRIDE),
                row.name[0] == 'f' ? GLint(sizeof(frame_constants)) : GLint(sizeof(object_constants)))
          << row.name;
    }
    EXPECT_EQ(buffer_variable_property(program, "frames[0].Light[1].color", GL_OFFSET), 304 + 48);
    // The last of the 128 lights: 304 + 127 x 48 + 44 = 6444, where 44 is the offset of cone
    // within a light.
    EXPECT_EQ(buffer_variable_property(program, "frames[0].Light[127].cone", GL_OFFSET),
              GLint(offsetof(frame_constants, Light) + 127 * sizeof(shader_light) + 44));
    for (const char* name : matrices) {
      EXPECT_EQ(buffer_variable_property(program, name, GL_MATRIX_STRIDE), 16) << name;
      EXPECT_EQ(buffer_variable_property(program, name, GL_IS_ROW_MAJOR), 0) << name;
    }
    // Programs 0 and 1 are the static main and shadow programs, 2 and 3 their skinned
    // counterparts.
    bool skinned = index >= 2;
    for (GLuint binding = 0; binding < 4; ++binding) {
      GLuint block = glGetProgramResourceIndex(program, GL_SHADER_STORAGE_BLOCK, blocks[binding]);
      // The static programs must not have the bone block at all, so its absence is checked and the
      // binding query, which needs a valid index, is skipped.
      if (binding == 2 && !skinned) {
        EXPECT_EQ(block, GL_INVALID_INDEX) << "only the skinned programs read bones";
        continue;
      }
      ASSERT_NE(block, GL_INVALID_INDEX) << blocks[binding];
      const GLenum property = GL_BUFFER_BINDING;
      GLint value = -1;
      glGetProgramResourceiv(program, GL_SHADER_STORAGE_BLOCK, block, 1, &property, 1, nullptr, &value);
      EXPECT_EQ(value, GLint(binding)) << blocks[binding];
    }
    if (skinned) {
      EXPECT_EQ(buffer_variable_property(program, "g_bone[0]", GL_OFFSET), 0);
      // The bones are a plain array of matrices, so their spacing is the array stride; the records
      // are arrays of structures and answer to the top-level stride instead. Four columns of 16
      // bytes make 64.
      EXPECT_EQ(buffer_variable_property(program, "g_bone[0]", GL_ARRAY_STRIDE), 64);
      EXPECT_EQ(buffer_variable_property(program, "g_bone[0]", GL_MATRIX_STRIDE), 16);
      EXPECT_EQ(buffer_variable_property(program, "g_bone[0]", GL_IS_ROW_MAJOR), 0);
    }
  }
  release_shader_programs();
  context_->release();
}

// One expected input or output. The type is that of the shader's variable, not of the stored
// vertex data: in_colour is a vec4 here although the vertices hold it as four bytes.
struct input_row {
  const char* name;
  GLint location;
  GLenum type;
};

// The vertex inputs the programs read sit at the locations the two vertex
// layouts feed; the pixel program writes the colour to output 0
// and the id to output 1.
TEST_F(ShaderPrograms, InputsAndOutputsSitAtTheLayoutsLocations) {
  const input_row static_inputs[] = {{"in_position", 0, GL_FLOAT_VEC3}, {"in_normal", 1, GL_FLOAT_VEC3},
                                     {"in_tangent", 2, GL_FLOAT_VEC3},  {"in_colour", 3, GL_FLOAT_VEC4},
                                     {"in_texcoord", 4, GL_FLOAT_VEC2}, {"in_draw", 15, GL_UNSIGNED_INT}};
  const input_row skinned_inputs[] = {
      {"in_position", 0, GL_FLOAT_VEC3}, {"in_normal", 1, GL_FLOAT_VEC3}, {"in_tangent", 2, GL_FLOAT_VEC3},
      {"in_texcoord", 4, GL_FLOAT_VEC2}, {"in_bones", 5, GL_UNSIGNED_INT}, {"in_weight0", 6, GL_FLOAT},
      {"in_weight1", 7, GL_FLOAT},       {"in_weight2", 8, GL_FLOAT},     {"in_weight3", 9, GL_FLOAT},
      {"in_draw", 15, GL_UNSIGNED_INT}};
  const input_row shadow_inputs[] = {{"in_position", 0, GL_FLOAT_VEC3}, {"in_draw", 15, GL_UNSIGNED_INT}};
  const input_row outputs[] = {{"out_colour", 0, GL_FLOAT_VEC4}, {"out_id", 1, GL_FLOAT_VEC4}};
  // The assertion inside returns from the lambda alone, so one missing name ends the check of that
  // table while the calls after it still run.
  auto check = [](GLuint program, GLenum interface, const input_row* rows, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      GLuint index = glGetProgramResourceIndex(program, interface, rows[i].name);
      ASSERT_NE(index, GL_INVALID_INDEX) << rows[i].name;
      const GLenum properties[2] = {GL_LOCATION, GL_TYPE};
      // The start values are neither a usable location nor a type, so a query that writes nothing
      // shows up as a mismatch.
      GLint values[2] = {-1, 0};
      glGetProgramResourceiv(program, interface, index, 2, properties, 2, nullptr, values);
      EXPECT_EQ(values[0], rows[i].location) << rows[i].name;
      EXPECT_EQ(GLenum(values[1]), rows[i].type) << rows[i].name;
    }
  };
  ASSERT_TRUE(context_->make_current());
  ASSERT_TRUE(create_shader_programs());
  check(shader_program(0), GL_PROGRAM_INPUT, static_inputs, std::size(static_inputs));
  check(shader_program(2), GL_PROGRAM_INPUT, skinned_inputs, std::size(skinned_inputs));
  check(shader_program(1), GL_PROGRAM_INPUT, shadow_inputs, std::size(shadow_inputs));
  // The skinned shadow program is checked from two tables, leaving out normal, tangent and
  // texcoord: rows 4 to 9 of the skinned table, then the position from the first shadow row. A row
  // added before in_bones would shift this start and count.
  check(shader_program(3), GL_PROGRAM_INPUT, skinned_inputs + 4, 6);  // bones, weights and draw number
  check(shader_program(3), GL_PROGRAM_INPUT, shadow_inputs, 1);
  check(shader_program(0), GL_PROGRAM_OUTPUT, outputs, std::size(outputs));
  check(shader_program(2), GL_PROGRAM_OUTPUT, outputs, std::size(outputs));
  release_shader_programs();
  context_->release();
}

// Needs no GL context, so it is a plain test that can run without the fixture; where the validator
// is missing it is skipped, not failed.
TEST(ShaderSources, TheOfflineValidatorAcceptsEveryStage) {
  if (std::system("command -v glslangValidator > /dev/null") != 0) GTEST_SKIP() << "glslangValidator is not installed";
  // The process id in the name keeps test processes running at the same time out of each other's
  // files.
  std::filesystem::path folder = std::filesystem::temp_directory_path() / ("shader_sources_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  for (const stage_row& row : stage_rows) {
    std::filesystem::path file = folder / ("stage" + std::to_string(int(row.source)) + "." + row.extension);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the validator opens the file.
    std::ofstream(file) << shader_source(row.source);
    std::string command = "glslangValidator " + file.string() + " > " + (folder / "out.txt").string() + " 2>&1";
    int status = std::system(command.c_str());
    std::ifstream out(folder / "out.txt");
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    std::string text((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
    EXPECT_EQ(status, 0) << file << "\n" << text;
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tavrin::test
