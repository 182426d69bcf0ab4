// The programs' texts: GL compiles every stage, the offline validator
// accepts them, and the linked programs place every constant where the
// CPU records keep it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "graphics/gl/shader_constants.h"
#include "graphics/gl/shader_programs.h"
#include "graphics/gl/shader_sources.h"
#include "platform/gl/gl_api.h"
#include "tests/graphics/gl/render_fixture.h"

namespace tavrin::test {
namespace {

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

#define FRAME_FIELD(field) {"frames[0]." #field, offsetof(frame_constants, field)}
#define OBJECT_FIELD(field) {"objects[0]." #field, offsetof(object_constants, field)}

// Every field the linked programs declare sits where the CPU records keep it.
TEST_F(ShaderPrograms, LinkedProgramsPlaceEveryFieldAtTheRecordsOffsets) {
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
  ASSERT_TRUE(context_->make_current());
  ASSERT_TRUE(create_shader_programs());
  GLuint program = shader_program(0);
  for (const field_row& row : rows) {
    GLuint index = glGetProgramResourceIndex(program, GL_BUFFER_VARIABLE, row.name);
    ASSERT_NE(index, GL_INVALID_INDEX) << row.name;
    const GLenum properties[2] = {GL_OFFSET, GL_TOP_LEVEL_ARRAY_STRIDE};
    GLint values[2] = {};
    glGetProgramResourceiv(program, GL_BUFFER_VARIABLE, index, 2, properties, 2, nullptr, values);
    EXPECT_EQ(size_t(values[0]), row.offset) << row.name;
    EXPECT_EQ(values[1], row.name[0] == 'f' ? GLint(sizeof(frame_constants)) : GLint(sizeof(object_constants)))
        << row.name;
  }
  release_shader_programs();
  context_->release();
}

TEST(ShaderSources, TheOfflineValidatorAcceptsEveryStage) {
  if (std::system("command -v glslangValidator > /dev/null") != 0) GTEST_SKIP() << "glslangValidator is not installed";
  std::filesystem::path folder = std::filesystem::temp_directory_path() / ("shader_sources_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  for (const stage_row& row : stage_rows) {
    std::filesystem::path file = folder / ("stage" + std::to_string(int(row.source)) + "." + row.extension);
    std::ofstream(file) << shader_source(row.source);
    std::string command = "glslangValidator " + file.string() + " > " + (folder / "out.txt").string() + " 2>&1";
    int status = std::system(command.c_str());
    std::ifstream out(folder / "out.txt");
    std::string text((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
    EXPECT_EQ(status, 0) << file << "\n" << text;
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tavrin::test
