// tests/graphics/gl/gl_test_draw.h: a quad drawn straight with GL on the
// render thread: colour into the first target, an object id into the
// second. Corners in clip space (x right, y up).
#pragma once

#include <cstdint>

#include "platform/gl/gl_api.h"

namespace tavrin::test {

// Draws one flat rectangle with a small program and an attribute-less vertex array of its own. The
// first draw builds both GL objects; release deletes them and zeroes the names, so a later draw
// builds them again. Both calls need the GL context current on the calling thread.
class test_quad {
 public:
  void draw(float left, float top, float right, float bottom, const float colour[4], uint32_t id) {
    if (!program_) make();
    glUseProgram(program_);
    glBindVertexArray(vertex_array_);
    glUniform4f(0, left, top, right, bottom);
    glUniform4fv(1, 1, colour);
    // The low 24 bits of the id go out as red, green and blue, lowest byte first, and higher bits
    // are dropped: 0x010203 gives 3/255, 2/255 and 1/255.
    glUniform4f(2, float(id & 0xFF) / 255.0f, float((id >> 8) & 0xFF) / 255.0f, float((id >> 16) & 0xFF) / 255.0f, 1);
    glDisable(GL_DEPTH_TEST);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(0);
    glUseProgram(0);
  }

  void release() {
    glDeleteProgram(program_);
    glDeleteVertexArrays(1, &vertex_array_);
    program_ = vertex_array_ = 0;
  }

 private:
  void make() {
    // No vertex buffer is read: gl_VertexID 0 to 3 gives (0,0), (1,0), (0,1), (1,1), so the strip
    // runs left top, right top, left bottom, right bottom.
    const char* vertex = R"(#version 450 core
layout(location = 0) uniform vec4 corners;
void main() {
  vec2 at = vec2(gl_VertexID & 1, gl_VertexID >> 1);
  gl_Position = vec4(mix(corners.x, corners.z, at.x), mix(corners.y, corners.w, at.y), 0.5, 1.0);
}
)";
    const char* fragment = R"(#version 450 core
layout(location = 1) uniform vec4 colour;
layout(location = 2) uniform vec4 id;
layout(location = 0) out vec4 colour_out;
layout(location = 1) out vec4 id_out;
void main() { colour_out = colour; id_out = id; }
)";
    GLuint v = glCreateShader(GL_VERTEX_SHADER), f = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(v, 1, &vertex, nullptr);
    glShaderSource(f, 1, &fragment, nullptr);
    glCompileShader(v);
    glCompileShader(f);
    program_ = glCreateProgram();
    glAttachShader(program_, v);
    glAttachShader(program_, f);
    glLinkProgram(program_);
    glDeleteShader(v);
    glDeleteShader(f);
    glCreateVertexArrays(1, &vertex_array_);
  }

  GLuint program_ = 0, vertex_array_ = 0;
};

}  // namespace tavrin::test
