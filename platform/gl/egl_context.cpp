/*
 * Builds an EGL display, surface and OpenGL context in one pass and hands them out behind
 * gl_context. Both factory functions run the same open(), where a non-null X11 display selects a
 * window surface and a null one a pbuffer. If a step fails, the factory drops the half-built
 * object and its destructor frees what exists so far. open() leaves the context not current, so
 * make_current() has to come before drawing or swapping.
 */
#include "platform/gl/egl_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

namespace tavrin {

namespace {

class egl_context final : public gl_context {
 public:
  ~egl_context() override {
    if (display_ == EGL_NO_DISPLAY) return;
    // Unbinds first, because EGL keeps a destroyed context or surface alive for as long as it is
    // still current.
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display_, context_);
    if (surface_ != EGL_NO_SURFACE) eglDestroySurface(display_, surface_);
    eglTerminate(display_);
    eglReleaseThread();
  }

  // Off screen: an off-screen buffer of the size; on an X11 window: its surface.
  bool open(int32_t width, int32_t height, void* x11_display, uint64_t x11_window) {
    // The platform calls are EGL extensions, so they are looked up at run time and may be missing.
    auto get_platform_display =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!get_platform_display) return false;
    display_ = x11_display ? get_platform_display(EGL_PLATFORM_X11_KHR, x11_display, nullptr)
                           : get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display_ == EGL_NO_DISPLAY) return false;
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display_, &major, &minor)) {
      // Makes the destructor skip its teardown, as a display that failed to initialise has nothing
      // to terminate.
      display_ = EGL_NO_DISPLAY;
      return false;
    }
    // EGL starts each thread on OpenGL ES; without this call eglCreateContext would make an ES
    // context.
    if (!eglBindAPI(EGL_OPENGL_API)) return false;
    const EGLint config_wanted[] = {EGL_SURFACE_TYPE, x11_display ? EGL_WINDOW_BIT : EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                    EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                                    EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // The call also succeeds when no config matches, with a count of 0, so both results are
    // tested.
    if (!eglChooseConfig(display_, config_wanted, &config, 1, &count) || count < 1) return false;
    // Used only by the pbuffer; a window surface takes its size from the window, which is why
    // make_window_context can pass 0 by 0.
    const EGLint surface_wanted[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    if (x11_display) {
      auto create_window_surface = reinterpret_cast<PFNEGLCREATEPLATFORMWINDOWSURFACEEXTPROC>(
          eglGetProcAddress("eglCreatePlatformWindowSurfaceEXT"));
      if (!create_window_surface) return false;
      // The platform variant takes the address of the window id, not the id itself.
      surface_ = create_window_surface(display_, config, &x11_window, nullptr);
    } else {
      surface_ = eglCreatePbufferSurface(display_, config, surface_wanted);
    }
    if (surface_ == EGL_NO_SURFACE) return false;
    const EGLint core_wanted[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
                                  EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, core_wanted);
    major_ = 4;
    if (context_ == EGL_NO_CONTEXT) {
      // Without attributes the driver picks the version, so major_ becomes 0 for "not known"
      // instead of 4.
      context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, nullptr);
      major_ = 0;
    }
    return context_ != EGL_NO_CONTEXT;
  }

  bool make_current() override { return eglMakeCurrent(display_, surface_, surface_, context_) == EGL_TRUE; }

  // Also frees EGL's record of the calling thread, which a thread that
  // ends after letting go would otherwise leave behind.
  bool release() override {
    bool released = eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) == EGL_TRUE;
    eglReleaseThread();
    return released;
  }

  // A non-null result does not prove that the driver supports the function, since EGL may return a
  // stub for an unknown name.
  void* proc_address(const char* name) override { return reinterpret_cast<void*>(eglGetProcAddress(name)); }

  int32_t major_version() const override { return major_; }

  // Has no visible effect on a pbuffer, which has no back buffer to show.
  bool swap() override { return eglSwapBuffers(display_, surface_) == EGL_TRUE; }

  bool set_swap_interval(int32_t interval) override { return eglSwapInterval(display_, interval) == EGL_TRUE; }

 private:
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLSurface surface_ = EGL_NO_SURFACE;
  EGLContext context_ = EGL_NO_CONTEXT;
  int32_t major_ = 0;
};

}  // namespace

std::unique_ptr<gl_context> make_surfaceless_context(int32_t width, int32_t height) {
  auto context = std::make_unique<egl_context>();
  if (!context->open(width, height, nullptr, 0)) return nullptr;
  return context;
}

std::unique_ptr<gl_context> make_window_context(void* x11_display, uint64_t x11_window) {
  // A null display would otherwise send open() down the off-screen path and yield a pbuffer
  // context.
  if (!x11_display || !x11_window) return nullptr;
  auto context = std::make_unique<egl_context>();
  if (!context->open(0, 0, x11_display, x11_window)) return nullptr;
  return context;
}

}  // namespace tavrin
