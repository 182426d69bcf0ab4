/*
 * Keeps a list of the animated pictures on screen and redraws those whose next frame has come due.
 * The list is emptied and refilled by its callers; a single timer is then armed for the soonest
 * change, and each advance redraws changed frames in place and arms the timer again.
 */
#include "chat/animated_pictures.h"

#include <optional>

#include "chat/chat_render.h"
#include "chat/conversation_timer.h"
#include "gui/gui_scale.h"
#include "gui/simple_controls.h"

namespace tavrin {

namespace {

std::vector<animated_picture_place> places;

// Whether the clock time `when` has come (the clock wraps).
bool has_come(uint32_t when, uint32_t now_ms) { return now_ms - when < 0x7FFFFFFFu; }

}  // namespace

void forget_animated_pictures() { places.clear(); }

void list_animated_picture(const animated_picture_place& place) { places.push_back(place); }

const std::vector<animated_picture_place>& animated_pictures_on_screen() { return places; }

void arm_animated_pictures_timer(uint32_t now_ms) {
  if (places.empty()) return disarm_conversation_timer();
  uint32_t soonest = 0xFFFFFFFFu;
  for (const animated_picture_place& place : places) {
    // A due place waits 0 because the unsigned subtraction would wrap: due at 100 with now at 105
    // gives 4294967291.
    uint32_t wait = has_come(place.next_change_ms, now_ms) ? 0 : place.next_change_ms - now_ms;
    if (wait < soonest) soonest = wait;
  }
  arm_conversation_timer(now_ms, soonest);
}

void advance_animated_pictures(uint32_t now_ms) {
  for (animated_picture_place& place : places) {
    if (!has_come(place.next_change_ms, now_ms)) continue;
    std::optional<chat_picture> picture = chat_picture_for(place.signature, gui_scale_factor, now_ms);
    if (!picture) continue;
    place.next_change_ms = picture->next_change_ms;
    // The next change time is already stored, so an unchanged frame skips just the drawing.
    if (picture->frame == place.frame) continue;
    place.frame = picture->frame;
    // Position and size are held unscaled: at factor 2, x = 10 is drawn at 20.
    set_image(place.x * gui_scale_factor, place.y * gui_scale_factor, picture->width * gui_scale_factor,
              picture->height * gui_scale_factor, picture->pixels.data(), picture->pixels.size(), chat_surface_id,
              false, false);
  }
  arm_animated_pictures_timer(now_ms);
}

}  // namespace tavrin
