// client/core/chat_hooks.h: the chat windows' services that the client
// core calls, reached through hooks because the chat lives in a higher
// floor (chat/). The program's assembly sets them once before the channel
// threads start; while a hook is empty, the named stand-in of
// client_stand_ins.h answers instead.
//
//   people_event     hands a people event (variant, data) to the people list
//   avatar_blocked   whether an avatar's 16-byte key is in the block list
//   in_conversation  whether a point of the main window lies in the
//                    conversation window
//   world_update     the chat edition's tick in the world (now in ms)
//   area_info_again  the module reset's request for the area's short
//                    information
//   reset_people     empties the people list; reset_timed the avatars'
//                    timed entries (module reset)
//   load_emoticons   decodes the emoticon sheet and builds the picker order
//                    (once per run, in the module reset)
//   picture_arrived  a chat picture's container arrived (channel 6)
//
// Threads: set before the channel threads start; called from any thread.
#pragma once
#include <cstdint>
#include <vector>

namespace tavrin {

struct client_chat_hooks {
  void (*people_event)(int32_t variant, const std::vector<uint8_t>& data) = nullptr;
  bool (*avatar_blocked)(const uint8_t key[16]) = nullptr;
  void (*load_emoticons)() = nullptr;
  bool (*in_conversation)(int32_t x, int32_t y) = nullptr;
  void (*world_update)(uint32_t now_ms) = nullptr;
  void (*area_info_again)() = nullptr;
  void (*reset_people)() = nullptr;
  void (*reset_timed)() = nullptr;
  void (*picture_arrived)(const uint8_t signature[16]) = nullptr;
};

void set_client_chat_hooks(const client_chat_hooks& hooks);
const client_chat_hooks& client_chat();

}  // namespace tavrin
