// platform/gl/egl_context.h: an OpenGL context through EGL, the only code
// that includes EGL headers.
//
// make_surfaceless_context needs no display: Mesa's surfaceless platform
// with an off-screen buffer of the given size as its default framebuffer.
// make_window_context draws into an X11 window (the SDL2 host's, from its
// native_handles) and shows a frame with swap().
// A context is made on one thread and may be made current on another (one
// thread at a time); release it on the first before.
#pragma once
#include <cstdint>
#include <memory>

namespace tavrin {

class gl_context {
 public:
  virtual ~gl_context() = default;
  virtual bool make_current() = 0;  // on the calling thread
  virtual bool release() = 0;       // the calling thread lets go of it
  virtual void* proc_address(const char* name) = 0;
  virtual int32_t major_version() const = 0;
  virtual bool swap() = 0;  // shows the frame (window contexts)
  // Frames the swap waits for (0: none, 1: the next vertical blank); the
  // context must be current.
  virtual bool set_swap_interval(int32_t interval) = 0;
};

std::unique_ptr<gl_context> make_surfaceless_context(int32_t width, int32_t height);
std::unique_ptr<gl_context> make_window_context(void* x11_display, uint64_t x11_window);

}  // namespace tavrin
