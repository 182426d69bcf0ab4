// avatars/avatar_webcams.h: the webcam part of the avatars' per-frame step.
// Every avatar the client event queue names has a record: whether its
// webcam is available, whether this client views it or has asked to, the
// user's wish to see it, its distance to the own avatar and its latest
// picture.
//
//   apply_avatar_webcam_event  one client event, by kind:
//       0  {36-byte move record}  the avatar's position (for the own avatar
//          every distance is measured again); nothing for a gone avatar
//       1  the avatar has gone: far away, removed 60 removal passes later
//      14  {available byte}
//      15  {viewing byte}: the view request is answered; stopping drops the
//          picture
//      16  {width u32, height u32, connection i32, RGBA pixels}: the latest
//          picture and the connection it came on; one whose pixels do not
//          match its size is dropped
//      17  the wish to see the avatar's webcam toggles
//      18  no wish for any avatar
//      other kinds are not the webcam's and are ignored
//   run_avatar_webcam_pass     the frame's webcam pass: the automatic
//          preference shows the avatars within 20 m and the people list's
//          range; without it a wish is dropped beyond 50 m. A wished,
//          available avatar not viewed and not asked for gets a view request
//          {avatar, 1}; a viewed one no longer wished or available gets
//          {avatar, 0}; one request at a time per avatar. Gone records are
//          counted down once per 1000 ms and removed at 0.
//   clear_avatar_webcams       every record dropped (module reset)
//   watched_avatar_webcams     the viewed avatars with their connection
//
// Distances are centimetres; 6553600 is far away (unplaced, gone, or every
// avatar while the facts say so). The
// records are capped at 2048 avatars; an event for another one is dropped.
//
// Threads: the render thread only (the frame step that drains the queue).
#pragma once
#include <cstdint>
#include <vector>

namespace tavrin {

constexpr int32_t avatar_far_distance = 6553600;
constexpr uint32_t avatar_webcam_capacity = 2048;
constexpr int32_t automatic_webcam_distance = 2000;
constexpr int32_t webcam_wish_distance = 5000;
constexpr uint32_t avatar_webcam_picture_header = 12;

struct avatar_webcam {
  uint16_t session = 0;
  bool available = false;
  bool request_pending = false;
  bool viewing = false;
  bool show = false;      // the user's wish (or the automatic choice)
  int32_t serial = -1;    // connection of the latest picture; -1 while a view request is outstanding
  int32_t distance = avatar_far_distance;
  bool placed = false;
  uint32_t world[3] = {};
  bool gone = false;
  int32_t countdown = 0;
  uint32_t picture_width = 0, picture_height = 0;
  std::vector<uint8_t> picture;  // RGBA rows from the top
};

struct avatar_webcam_facts {
  uint16_t own_session = 0;
  bool automatic = false;   // the automatic webcam display preference
  int32_t people_range = -1;  // how far the people list reaches (cm); -1 nobody
  bool all_far = false;       // every avatar counts as far away (the chat edition)
  uint32_t now_ms = 0;
};

using send_view_webcam_request = void (*)(uint16_t avatar, uint8_t on);

void apply_avatar_webcam_event(int32_t kind, uint16_t session, const std::vector<uint8_t>& data,
                               uint16_t own_session);
void run_avatar_webcam_pass(const avatar_webcam_facts& facts, send_view_webcam_request send);
void clear_avatar_webcams();

// The record of an avatar, or null.
const avatar_webcam* find_avatar_webcam(uint16_t session);

// The avatars this client views whose pictures come on a known connection
// (a picture has arrived since the view was asked for), by session.
struct watched_webcam {
  uint16_t session = 0;
  int32_t connection = -1;
};
std::vector<watched_webcam> watched_avatar_webcams();

}  // namespace tavrin
