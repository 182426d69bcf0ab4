/*
 * Turns the recipes' stage pairs into linked GL programs and caches their names.
 * create_shader_programs links the four full programs up front and releases them all again if one
 * fails. main_program_variant links a reduced pixel stage the first time a feature mask is asked
 * for, and stores the full program in that slot if the link fails. Both caches are plain arrays
 * where 0 means not made, so creation has to come before any lookup that is to give a usable name.
 */
#include "graphics/gl/shader_programs.h"

#include "foundation/trace.h"
#include "graphics/gl/gl_report.h"
#include "graphics/gl/shader_sources.h"
#include "platform/gl/gl_api.h"

namespace tavrin {

namespace {

GLuint programs[program_count] = {};
// Main-pass variants by [skinned][features], linked on first use; the
// variant with every feature is the main program itself.
GLuint variants[2][all_pixel_features + 1] = {};

// The failure text is logged when the vertex stage or the link fails; the second stage has its own
// messages.
struct program_recipe {
  shader_stage_source vertex;
  shader_stage_source second;  // geometry or pixel stage
  GLenum second_kind;
  const char* failure;
};

// The row number is the program index, so this order is what main_program_variant relies on when
// it takes row 0 or 2.
const program_recipe recipes[program_count] = {
    {source_static_main_vertex, source_main_pixel, GL_FRAGMENT_SHADER, "create_vertex_shader(1)"},
    {source_static_shadow_vertex, source_shadow_geometry, GL_GEOMETRY_SHADER, "create_vertex_shader(1)"},
    {source_skinned_main_vertex, source_main_pixel, GL_FRAGMENT_SHADER, "create_vertex_shader(2)"},
    {source_skinned_shadow_vertex, source_shadow_geometry, GL_GEOMETRY_SHADER, "create_vertex_shader(2)"},
};

// GL counts the terminating zero in the reported length, so a non-empty result keeps that zero as
// its last character.
std::string info_log(GLuint object, bool is_program) {
  GLint length = 0;
  if (is_program)
    glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
  else
    glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
  std::string text(size_t(length > 0 ? length : 0), '\0');
  if (length > 0) {
    if (is_program)
      glGetProgramInfoLog(object, length, nullptr, text.data());
    else
      glGetShaderInfoLog(object, length, nullptr, text.data());
  }
  return text;
}

GLuint link_program(const program_recipe& recipe, uint32_t pixel_features = all_pixel_features) {
  std::string log;
  GLuint vertex = compile_shader_stage(GL_VERTEX_SHADER, shader_source(recipe.vertex), log);
  if (!vertex) {
    write_trace("error: %s\n", log);
    gl_log_error("CreateVertexShader()", 0);
    gl_log_error(recipe.failure, 0);
    return 0;
  }
  // Only the main pixel source looks at the feature mask; a geometry stage comes out the same for
  // any value.
  GLuint second = compile_shader_stage(recipe.second_kind, shader_source(recipe.second, pixel_features), log);
  if (!second) {
    write_trace("error: %s\n", log);
    bool pixel = recipe.second_kind == GL_FRAGMENT_SHADER;
    gl_log_error(pixel ? "CreatePixelShader()" : "CreateGeometryShader()", 0);
    gl_log_error(pixel ? "create_pixel_shader(1)" : "create_geometry_shader()", 0);
    // The vertex stage is not attached to a program yet, so nothing else would free it. The failed
    // second stage was already deleted by compile_shader_stage.
    glDeleteShader(vertex);
    return 0;
  }
  GLuint program = glCreateProgram();
  glAttachShader(program, vertex);
  glAttachShader(program, second);
  glLinkProgram(program);
  // An attached shader is only marked for deletion here and goes away with its program, so neither
  // outcome of the link leaves stage objects behind.
  glDeleteShader(vertex);
  glDeleteShader(second);
  GLint linked = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (!linked) {
    write_trace("error: %s\n", info_log(program, true));
    gl_log_error("CreateInputLayout()", 0);
    gl_log_error(recipe.failure, 0);
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

}  // namespace

uint32_t compile_shader_stage(uint32_t kind, const std::string& source, std::string& log) {
  GLuint shader = glCreateShader(kind);
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint done = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &done);
  if (done) return shader;
  log = info_log(shader, false);
  glDeleteShader(shader);
  return 0;
}

bool create_shader_programs() {
  // Variants left from an earlier context are not this one's names.
  for (auto& row : variants)
    for (GLuint& variant : row) variant = 0;
  for (int32_t i = 0; i < program_count; ++i) {
    programs[i] = link_program(recipes[i]);
    if (!programs[i]) {
      release_shader_programs();
      return false;
    }
  }
  return true;
}

void release_shader_programs() {
  for (auto& row : variants)
    for (GLuint& variant : row) {
      // A slot may hold the full program as its fallback. Skipping those names avoids deleting
      // them twice, and the test needs programs still filled in, so variants go first.
      if (variant && variant != programs[0] && variant != programs[2]) glDeleteProgram(variant);
      variant = 0;
    }
  for (GLuint& program : programs) {
    if (program) glDeleteProgram(program);
    program = 0;
  }
}

// The index is not checked and must be 0 to 3.
uint32_t shader_program(int32_t index) { return programs[index]; }

uint32_t main_program_variant(bool skinned, uint32_t pixel_features) {
  const int32_t index = skinned ? 2 : 0;
  // Dropping unknown bits keeps the mask within the 64 columns of variants.
  pixel_features &= all_pixel_features;
  if (pixel_features == all_pixel_features || !programs[index]) return programs[index];
  GLuint& variant = variants[skinned ? 1 : 0][pixel_features];
  if (!variant) {
    // Skinned with mask 9 (animation 1 + sun 8) links recipe 2 into variants[1][9]. The fallback
    // is stored too, so a refused mask is not compiled again on each draw.
    variant = link_program(recipes[index], pixel_features);
    // A variant GL refuses is drawn by the whole program, which shades the same.
    if (!variant) variant = programs[index];
  }
  return variant;
}

}  // namespace tavrin
