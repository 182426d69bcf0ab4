/*
 * Starts, stops and feeds the 3D engine for the client core through four hooks. A start makes a
 * window or off-screen context, or takes the one kept from before, and gives it to the engine with
 * the client's callbacks; from then on size changes and dialog snapshots cross over through
 * take_pending_size and hand_over. The host pointer, the context and the started flag outlast a
 * stop. bind_client_renderer must run before a start, which reads the host through the stored
 * pointer.
 */
#include "app/renderer_start.h"

#include <cstdlib>
#include <memory>

#include "app/client_start.h"
#include "app/client_test_hooks_frame.h"
#include "app/frame_rate_report.h"
#include "client/core/frame_driver.h"
#include "client/core/main_window_placement.h"
#include "client/core/preferences.h"
#include "client/core/renderer_hooks.h"
#include "foundation/language.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "graphics/front_end.h"
#include "graphics/passes/builtin_meshes.h"
#include "graphics/passes/cloud_layers.h"
#include "graphics/gl/dialog_handover.h"
#include "graphics/rt/frame_loop.h"
#include "platform/gl/egl_context.h"
#include "platform/message_box.h"
#include "platform/window/window_host.h"
#include "scene/view/land_textures.h"

namespace tavrin {

namespace {

const char* const gl45_needed_caption = "OpenGL";
// UTF-8 texts indexed by language. The first one is split after its second escape because the next
// letter, c, is a hex digit and would be read as part of that escape.
const char* const gl45_needed[3] = {
    "OpenGL 4.5 est n\xc3\xa9" "cessaire pour la vue 3D",
    "OpenGL 4.5 is needed for the 3D view",
    "OpenGL 4.5 wird f\xc3\xbcr die 3D-Ansicht ben\xc3\xb6tigt",
};

// Borrowed: the host must outlive the hooks that use it.
window_host* bound_host = nullptr;
std::unique_ptr<gl_context> context;
bool started_once = false;

// The client's callbacks; the update first takes the frame's clock.
void update_with_clock() {
  // Set before the client's update, so that whatever reads frame_tick there sees this frame's
  // time.
  set_frame_tick(gfx_frame_clock());
  client_engine_callbacks().update();
  note_test_frame();
}

render_callbacks client_callbacks() {
  const engine_callbacks& c = client_engine_callbacks();
  render_callbacks r;
  r.init = c.init;
  r.update = update_with_clock;
  r.shadow_draw = c.shadow_draw;
  r.draw = c.draw;
  r.overlay = c.overlay;
  r.aux = c.mouse_position;
  r.release = c.release;
  return r;
}

bool take_pending_size(int32_t& width, int32_t& height) {
  // Tests and clears the flag in one step, before the size is read: a resize that comes later
  // raises it again and is taken by the next call.
  if (!renderer_size.changed.exchange(false)) return false;
  width = renderer_size.width;
  height = renderer_size.height;
  return true;
}

void say_gl45_needed_and_exit() {
  // A language index of 3 or more gets the English text.
  show_message_box(gl45_needed_caption, gl45_needed[language_index < 3 ? unsigned(language_index) : unsigned(language_english)]);
  std::exit(1);
}

int32_t start_3d_view() {
  native_window native = bound_host->native_handles();
  // Without a display (the null host) the view is drawn off-screen only
  // when a test asks for it or the frame rate is being measured; otherwise
  // there is no renderer.
  const bool off_screen = !native.x11_display;
  // -1 reports that there is no renderer; no context has been made at this point.
  if (off_screen && !test_view_off_screen() && !frame_report_wanted(client_settings_file)) return -1;
  host_rect client = bound_host->client_rect();
  if (!context)
    context = off_screen ? make_surfaceless_context(client.width(), client.height())
                         : make_window_context(native.x11_display, native.x11_window);
  if (!context) say_gl45_needed_and_exit();
  // A GL context can be current on only one thread at a time, so this thread gives it up for the
  // render thread.
  context->release();
  render_host host;
  host.context = context.get();
  host.width = client.width();
  host.height = client.height();
  host.present_to_window = !off_screen;
  host.take_pending_size = take_pending_size;
  gfx_set_render_host(host);
  int32_t samples = int32_t(preference_u32(preference::antialias_samples));
  bool ray_traced = preferences[preference::ray_traced_mirrors] != 0;
  if (started_once) {  // later starts: the raster renderer, one sample, no shadows
    samples = 1;
    ray_traced = false;
  }
  started_once = true;
  // A preference of 0 samples counts as 1.
  int32_t result = gfx_start_engine(client_callbacks(), ray_traced, false, false, samples == 0 ? 1 : samples,
                                    preferences[preference::old_discard_mode] != 0);
  // Tested ahead of the general failure so that the user is told what is needed.
  if (result == device_without_gl45) say_gl45_needed_and_exit();
  if (result < 0) program_error("the 3D engine could not be started");
  return 0;
}

void stop_3d_view() {
  // The texture loader ends while the engine is still there; the meshes, cloud layers and dialog
  // layers are dropped once it has stopped.
  stop_land_texture_loader();
  gfx_stop_engine();
  forget_builtin_meshes();  // gone with the engine: a later start makes them anew
  stop_cloud_layers();  // the cloud workers joined, their textures gone with the engine
  clear_dialog_layers();
}

void set_shadow_maps(int32_t count) { gfx_set_shadow_map_count(count); }

bool hand_over(const frame_snapshot& snapshot) {
  // With neither renderer running the snapshot is refused and nothing is handed over.
  if (!raster_running() && !rt_running()) return false;
  hand_over_dialogs(snapshot);
  return true;
}

}  // namespace

void bind_client_renderer(window_host& host) {
  bound_host = &host;
  client_renderer_hooks hooks;
  hooks.start = start_3d_view;
  hooks.release = stop_3d_view;
  hooks.set_shadow_map_count = set_shadow_maps;
  hooks.hand_over_windows = hand_over;
  set_client_renderer_hooks(hooks);
}

}  // namespace tavrin
