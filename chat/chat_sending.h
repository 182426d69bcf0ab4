// chat/chat_sending.h: what the conversation window sends and inserts.
//
//   volume_of_key       Enter speaks (2), Shift+Enter whispers (0),
//                       Ctrl+Enter shouts (3) unless names are hidden
//                       around (then 2); -1 for other keys
//   take_volume_keyword a leading "/" or ":" word that is a prefix of at
//                       least 2 characters of "chuchote", "whispers",
//                       "flüstert" (0), "crie", "shout", "ruft" (3) sets the
//                       volume and is cut with the blanks after it
//   code_picture_markers "{IMAGEnn}" becomes marker 8 and the signature of
//                       chat picture nn while its slot still holds it
//   chat_line_job       REQUEST_TYPE_SEND_PUBLIC_CHAT_LINE: position 12,
//                       colour 3 (R, G, B), style byte (font, bit 5 marked
//                       speaker, bit 6 italic, bit 7 bold), volume, text
//   send_chat_line      the above from the edit text, queued on channel 3
//   insert_into_edit    an emoticon code, a picture marker or a character
//                       inserted at the cursor while the text stays below
//                       512 units
//
// Threads: the window thread; the picture slots are the client core's,
// under their own lock.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/chat_preferences.h"

namespace tavrin {

constexpr size_t chat_edit_capacity = 512;
constexpr uint32_t marked_speaker_bit = 0x40;

int32_t volume_of_key(int32_t key, bool shift, bool ctrl, bool names_hidden_around);

// Cuts a volume keyword from the front of the text; returns the volume it
// names, or the given volume when the text starts with none.
int32_t take_volume_keyword(std::u16string& text, int32_t volume);

void code_picture_markers(std::u16string& text);
std::u16string picture_marker_text(int32_t number);

struct chat_sender {
  std::array<uint32_t, 3> position{};  // 24.8 world position of the own avatar
  chat_style style;
  uint32_t rights_and_powers = 0;
};

std::vector<uint8_t> chat_line_job(std::u16string_view text, int32_t volume, const chat_sender& sender);

// The own avatar's position and the stored style; nothing is sent for an
// empty text.
void send_chat_line(std::u16string_view text, int32_t volume);

// The edit text with the insertion at the cursor (1-based, as the edit
// reports it; the text first padded with blanks up to it), or nothing when
// it would not stay below 512 units.
std::optional<std::u16string> insert_into_edit(std::u16string_view text, int32_t cursor,
                                               std::u16string_view insertion);

}  // namespace tavrin
