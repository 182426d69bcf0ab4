/*
 * Copies sample 0 of a multisampled texture into a framebuffer by drawing one large triangle.
 * create_id_resolve must succeed first, since it makes the program and vertex array that each
 * resolve uses. The corners come from the vertex number, so no vertex buffer is needed.
 */
#include "graphics/gl/id_resolve.h"

#include <string>

#include "foundation/trace.h"
#include "graphics/gl/gl_report.h"
#include "graphics/gl/shader_programs.h"
#include "platform/gl/gl_api.h"

namespace tavrin {

namespace {

// One triangle that covers the target.
constexpr const char* vertex_source = R"(#version 450 core
void main() {
  vec2 corner = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);
  gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)";

// texelFetch reads one sample without filtering, so ids cannot blend. The target's own pixel
// position is used for the source, so both need the same size.
constexpr const char* fragment_source = R"(#version 450 core
layout(binding = 0) uniform sampler2DMS ids;
layout(location = 0) out vec4 id;
void main() { id = texelFetch(ids, ivec2(gl_FragCoord.xy), 0); }
)";

GLuint program = 0, vertex_array = 0;

}  // namespace

bool create_id_resolve() {
  std::string log;
  GLuint vertex = compile_shader_stage(GL_VERTEX_SHADER, vertex_source, log);
  GLuint fragment = compile_shader_stage(GL_FRAGMENT_SHADER, fragment_source, log);
  if (!vertex || !fragment) {
    write_trace("error: %s\n", log);
    gl_log_error("glCompileShader(id resolve)", 0);
    if (vertex) glDeleteShader(vertex);
    if (fragment) glDeleteShader(fragment);
    return false;
  }
  program = glCreateProgram();
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  glLinkProgram(program);
  // An attached shader is only marked here and goes away with the program.
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  // The core profile refuses to draw without a bound vertex array, even an empty one.
  glCreateVertexArrays(1, &vertex_array);
  GLint linked = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (!linked) gl_log_error("glLinkProgram(id resolve)", 0);
  return linked != 0;
}

void release_id_resolve() {
  if (program) glDeleteProgram(program);
  if (vertex_array) glDeleteVertexArrays(1, &vertex_array);
  program = vertex_array = 0;
}

void resolve_ids_by_first_sample(uint32_t source, uint32_t target_framebuffer, int32_t width, int32_t height) {
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target_framebuffer);
  glNamedFramebufferDrawBuffer(target_framebuffer, GL_COLOR_ATTACHMENT0);
  glViewport(0, 0, width, height);
  // Blending or sRGB encoding would change the id values, and the tests or culling could drop
  // pixels. These states stay off afterwards, so later passes must set what they need.
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_FRAMEBUFFER_SRGB);
  glUseProgram(program);
  glBindVertexArray(vertex_array);
  glBindTextureUnit(0, source);
  // Vertices 0, 1 and 2 land at (-1, -1), (3, -1) and (-1, 3), which encloses the whole -1..1
  // square.
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindVertexArray(0);
  glUseProgram(0);
}

}  // namespace tavrin
