/*
 * Blends the dialog windows over the frame as textured quads and keeps their textures from one
 * frame to the next. composite_dialogs moves each texture still in use from `textures` to a new
 * list, uploads only what changed, draws the layer, then deletes what was left behind.
 * create_dialog_composite must succeed first, and release_dialog_composite frees everything; all
 * three need the GL context current. Only the upload counters are atomic.
 */
#include "graphics/gl/dialog_composite.h"

#include <atomic>
#include <vector>

#include "graphics/gl/dialog_handover.h"
#include "graphics/gl/gl_report.h"
#include "platform/gl/gl_api.h"

namespace tavrin {

namespace {

// A quad from the vertex number; the rectangle and the target size in
// pixels. The clip control's upper-left origin puts y = +1 at the top row.
constexpr const char* vertex_source = R"(#version 450 core
layout(location = 0) uniform vec4 rect;
layout(location = 1) uniform vec2 target;
void main() {
  vec2 corner = vec2(gl_VertexID & 1, gl_VertexID >> 1);
  vec2 pixel = mix(rect.xy, rect.zw, corner);
  gl_Position = vec4(pixel.x / target.x * 2.0 - 1.0, 1.0 - pixel.y / target.y * 2.0, 0.0, 1.0);
}
)";

// The window's texel under the fragment, taken as opaque, with the window's alpha.
constexpr const char* fragment_source = R"(#version 450 core
layout(location = 0) uniform vec4 rect;
layout(location = 2) uniform float alpha;
layout(binding = 0) uniform sampler2D window_pixels;
layout(location = 0) out vec4 colour;
void main() {
  ivec2 texel = ivec2(gl_FragCoord.xy) - ivec2(rect.xy);
  colour = vec4(texelFetch(window_pixels, texel, 0).rgb, alpha);
}
)";

// A `window` of 0 in the old list means the texture has moved to the new list and must not be
// deleted with the leftovers.
struct window_texture {
  uint64_t window = 0;
  GLuint texture = 0;
  int32_t width = 0, height = 0;
};

GLuint program = 0, vertex_array = 0;
std::vector<window_texture> textures;
std::atomic<uint64_t> upload_count{0}, upload_pixels{0};

// A failed compile is logged but the shader is still returned; the link then fails, and that is
// where create_dialog_composite reports failure.
GLuint compile(GLenum kind, const char* source) {
  GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint done = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &done);
  if (!done) gl_log_error(kind == GL_VERTEX_SHADER ? "glCompileShader(dialog vertex)" : "glCompileShader(dialog fragment)", 0);
  return shader;
}

window_texture& texture_for(const dialog_layer& layer, std::vector<window_texture>& kept) {
  for (window_texture& t : textures) {
    // The size must match as well as the window, because storage made by glTextureStorage2D cannot
    // be resized. A resized window therefore gets a new texture, and its old one is deleted at the
    // end of the pass.
    if (t.window != layer.window || t.width != layer.width || t.height != layer.height) continue;
    kept.push_back(t);
    t.window = 0;
    return kept.back();
  }
  window_texture made{layer.window, 0, layer.width, layer.height};
  glCreateTextures(GL_TEXTURE_2D, 1, &made.texture);
  glTextureStorage2D(made.texture, 1, GL_RGBA8, layer.width, layer.height);
  kept.push_back(made);
  return kept.back();
}

void upload_changed(const window_texture& t, const dialog_layer& layer, const window_rect& changed) {
  glPixelStorei(GL_UNPACK_ROW_LENGTH, layer.width);
  // Points at the first changed pixel; the row length set above makes GL step a full layer row
  // between lines. With a layer 200 wide and a change at left 10, top 3, the offset is 3 * 200 +
  // 10 = 610.
  const uint32_t* first = layer.pixels.data() + size_t(changed.top) * size_t(layer.width) + size_t(changed.left);
  glTextureSubImage2D(t.texture, 0, changed.left, changed.top, changed.width(), changed.height(), GL_BGRA,
                      GL_UNSIGNED_INT_8_8_8_8_REV, first);
  // The row length is context state, so leaving it set would skew later uploads of other widths.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  upload_count.fetch_add(1);
  upload_pixels.fetch_add(uint64_t(changed.width()) * uint64_t(changed.height()));
}

void draw_layer(const window_texture& t, const dialog_layer& layer) {
  glUniform4f(0, float(layer.rect.left), float(layer.rect.top), float(layer.rect.left + layer.width),
              float(layer.rect.top + layer.height));
  glUniform1f(2, float(layer.alpha) / 255.0f);
  glBindTextureUnit(0, t.texture);
  // No vertex buffer is read: vertex numbers 0 to 3 give the corners (0,0), (1,0), (0,1) and (1,1)
  // in strip order.
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

}  // namespace

bool create_dialog_composite() {
  GLuint vertex = compile(GL_VERTEX_SHADER, vertex_source), fragment = compile(GL_FRAGMENT_SHADER, fragment_source);
  program = glCreateProgram();
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  glLinkProgram(program);
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  GLint linked = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (!linked) {
    gl_log_error("glLinkProgram(dialogs)", 0);
    return false;
  }
  // Holds no attributes, but the core profile refuses to draw without a bound vertex array.
  glCreateVertexArrays(1, &vertex_array);
  return true;
}

void release_dialog_composite() {
  for (window_texture& t : textures) glDeleteTextures(1, &t.texture);
  textures.clear();
  glDeleteVertexArrays(1, &vertex_array);
  glDeleteProgram(program);
  program = vertex_array = 0;
}

void composite_dialogs(int32_t width, int32_t height) {
  glUseProgram(program);
  glBindVertexArray(vertex_array);
  glUniform2f(1, float(width), float(height));
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  // Keeps the dialog bytes as they are, without an sRGB conversion on write.
  glDisable(GL_FRAMEBUFFER_SRGB);
  glEnable(GL_BLEND);
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);  // the frame stays opaque
  // The fragment shader writes only output 0, so attachment 1 is masked to keep its contents.
  glColorMaski(1, GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  std::vector<window_texture> kept;
  kept.reserve(dialog_layer_count());
  visit_dialog_layers([&](const dialog_layer& layer) {
    if (layer.width <= 0 || layer.height <= 0) return;
    bool made = true;
    // Has to run before texture_for, which clears the old entry's window and would make every
    // texture look new. A new texture has undefined contents, so it takes the whole layer whatever
    // `changed` says; a kept one with an empty change is drawn without an upload.
    for (const window_texture& t : textures) made &= !(t.window == layer.window && t.width == layer.width && t.height == layer.height);
    const window_texture& t = texture_for(layer, kept);
    window_rect changed = made ? window_rect{0, 0, layer.width, layer.height} : layer.changed;
    if (!changed.empty()) upload_changed(t, layer, changed);
    draw_layer(t, layer);
  });
  // What still has a window number was not claimed in this pass: its window is gone, empty or
  // resized.
  for (window_texture& t : textures)
    if (t.window) glDeleteTextures(1, &t.texture);
  textures = std::move(kept);
  glColorMaski(1, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDisable(GL_BLEND);
  glBindVertexArray(0);
  glUseProgram(0);
}

// The two loads are separate, so a pair read during an upload may count the upload but not yet its
// pixels.
dialog_upload_counts dialog_uploads() { return {upload_count.load(), upload_pixels.load()}; }

}  // namespace tavrin
