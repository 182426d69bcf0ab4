// webcam/display/webcam_display.h: where webcam pictures are shown, above
// the avatars (client events of kind 16 for the avatar display) or in the
// Webcams window (view records, ui/webcam_view_queue.h), and the thread that
// feeds the user's own captured picture to the window.
//
//   show_webcam_image           a decoded picture of a peer, to the one or
//                               the other
//   prepare_webcam_peer_window  window mode: opens dialog 38 when closed
//                               (after dropping what its queue still held),
//                               then asks for the peer's view
//   update_webcam_peer_window   window mode: asks to remove the peer's view
//   wake_webcam_viewer          once per engine step: wakes the own-picture
//                               thread when it runs
//   start_own_picture_thread    when the capture runs and the thread does
//                               not: at most every 33 ms of client time, on
//                               a wake-up, the latest new capture frame is
//                               fitted into 160s x 90s (s the own view's
//                               magnification) on opaque black and posted
//                               for the own avatar with connection 0. It
//                               ends by itself when the capture stops or
//                               the mode changes, posting the own view's
//                               removal
//   update_own_webcam_texture   the render thread's upload of the own
//                               picture for the 3D view
//   force_own_webcam_texture_update  the next upload takes the latest frame
//                               even when its number is the one last shown
//                               (a new capture counts its frames from 0)
//   set_webcams_above_avatars   the preference; always false in the chat
//                               edition
//   run_webcam_display_command  menu command 2200 (the Webcams window: the
//                               own view prepared when the webcam is on,
//                               client event 18 queued) and 2201 (above the
//                               avatars: dialog 38 closed when open); false
//                               for other commands
//   bind_webcam_display         the window's hooks into this module, the
//                               webcam sessions' display calls and the
//                               client windows' webcam controls
//                               (ui/webcam_controls.h); the module reset
//                               also forgets whether the place allowed
//                               webcams
//
// Threads: show, prepare and update from the channel threads; the texture on
// the render thread; the rest on the window thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "graphics/front_end.h"
#include "images/rgba_image.h"

namespace tavrin {

bool webcams_above_avatars();
void set_webcams_above_avatars(bool above);
constexpr int32_t command_webcams_in_window = 2200, command_webcams_above_avatars = 2201;
bool run_webcam_display_command(int32_t command);

void show_webcam_image(uint16_t peer, rgba_image picture, int32_t connection);
void prepare_webcam_peer_window(uint16_t peer);
void update_webcam_peer_window(uint16_t peer);
void wake_webcam_viewer();
void start_own_picture_thread();
bool own_picture_thread_runs();

struct own_webcam_texture {
  gpu_handle texture = no_gpu_handle;
  uint32_t width = 0, height = 0;
  int32_t frame_number = -1;
  uint32_t forced = 0;  // the force count the frame number belongs to
};
void update_own_webcam_texture(own_webcam_texture& own);
void force_own_webcam_texture_update();

// The client event of kind 16 {width u32, height u32, connection i32, RGBA
// pixels} read back; false when its data is not one.
bool read_webcam_picture_event(const std::vector<uint8_t>& data, rgba_image& picture, int32_t& connection);

void bind_webcam_display();

}  // namespace tavrin
