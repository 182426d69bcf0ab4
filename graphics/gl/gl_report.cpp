/*
 * Formats the text and code of a failed GL call in one place and sends the result to the crash
 * report and the trace. A fatal failure also puts it in a message box before the program ends.
 * Test builds can register a debug callback that ends the program on errors the driver reports.
 */
#include "graphics/gl/gl_report.h"

#include <cstdio>

#include "foundation/crash_report.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "platform/gl/gl_api.h"
#include "platform/message_box.h"

namespace tavrin {

std::string gl_error_message(const char* text, uint32_t code) {
  // Text too long for the array is cut at 255 characters and still terminated. Code 1282 is
  // written as 0x502.
  char message[256];
  std::snprintf(message, sizeof message, "%s 0x%x", text, unsigned(code));
  return message;
}

void gl_log_error(const char* text, uint32_t code) {
  std::string message = gl_error_message(text, code);
  write_crash_report_text("OpenGL : %s\n", message.c_str());
  write_trace("error: OpenGL : %s\n", message.c_str());
}

void gl_check_fatal(const char* text, uint32_t code) {
  gl_log_error(text, code);
  show_message_box(gl_crash_caption, gl_error_message(text, code));
  program_error(gl_crash_caption);
}

#ifdef TAVRIN_TEST_HOOKS
namespace {

void GLAPIENTRY on_gl_message(GLenum, GLenum type, GLuint, GLenum, GLsizei, const GLchar* message, const void*) {
  if (type != GL_DEBUG_TYPE_ERROR) return;
  std::fprintf(stderr, "GL error: %s\n", message);
  program_error("GL error in a test build");
}

}  // namespace

void install_gl_error_trap() {
  // Synchronous output makes the driver call back from inside the failing GL call, so the program
  // stops with that call still on the stack.
  glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
  glEnable(GL_DEBUG_OUTPUT);
  glDebugMessageCallback(on_gl_message, nullptr);
}
#else
void install_gl_error_trap() {}
#endif

}  // namespace tavrin
