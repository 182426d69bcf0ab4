// chat/animated_pictures.h: the animated pictures on the conversation's
// screen, each with its place, the frame it shows and when that frame ends.
//
// A full redraw empties the list and lists every picture of several frames
// it draws; after the redraw the conversation's timer is armed for the
// soonest frame change (at least 50 ms away). When the timer's notice
// arrives, advance_animated_pictures draws the due pictures' next frames at
// their places, without drawing the text again, and arms the timer anew.
//
// Threads: the window thread, inside the conversation window's handler.
#pragma once
#include <cstdint>
#include <vector>

#include "chat/picture_cache.h"

namespace tavrin {

struct animated_picture_place {
  int32_t x = 0, y = 0;  // units in the text area
  picture_signature signature{};
  int32_t frame = 0;
  uint32_t next_change_ms = 0;
};

void forget_animated_pictures();
void list_animated_picture(const animated_picture_place& place);
const std::vector<animated_picture_place>& animated_pictures_on_screen();
// After a full redraw: the timer armed for the soonest change, if any.
void arm_animated_pictures_timer(uint32_t now_ms);
// Notification 400: the due pictures drawn at their next frame.
void advance_animated_pictures(uint32_t now_ms);

}  // namespace tavrin
