// graphics/gl/gl_report.h: reporting a failed GL call. Both entries append
// "OpenGL : <text> 0x<code>" to the crash report; gl_check_fatal then shows
// the message in a box captioned "OpenGL - graphic driver crash" and ends
// the program with a program error. `code` is the GL error or the
// framebuffer status of the failed call.
//
// Test builds (TAVRIN_TEST_HOOKS) also install GL's debug output on the
// render thread: any GL error ends the program, so a test fails on it.
//
// Threads: any; the debug output is installed on the thread whose context
// is current.
#pragma once
#include <cstdint>
#include <string>

namespace tavrin {

constexpr const char* gl_crash_caption = "OpenGL - graphic driver crash";

std::string gl_error_message(const char* text, uint32_t code);
void gl_log_error(const char* text, uint32_t code);
[[noreturn]] void gl_check_fatal(const char* text, uint32_t code);

// Test builds only: GL errors become program errors (nothing elsewhere).
void install_gl_error_trap();

}  // namespace tavrin
