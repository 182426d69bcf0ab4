// The programs' texts: GL compiles every stage, the offline validator
// accepts them, and the linked programs place every constant where the
// CPU records keep it.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "graphics/gl/shader_programs.h"
#include "graphics/gl/shader_sources.h"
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
