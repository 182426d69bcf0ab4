// chat/text/chat_text.h: the marker encoding of chat texts.
//
// A chat text is a run of UTF-16 units. Units from 0x20 up are characters;
// units below 0x20 are markers followed by a fixed number of parameter
// units:
//   0       emoticon, 1 unit: the sheet cell
//   1       font, 1 unit: index of the chat font (17 and above: unchanged)
//   2       style, 1 unit: bit 0 underline, bit 1 italic, bit 2 bold
//   3       link, 1 unit: the count of characters that follow, the link text
//   4..7    colour, 2 units: low then high 16 bits of 0x00BBGGRR (5..7 end
//           the drawing of the line)
//   8..11   picture, 8 units: a container signature (9..11 end the drawing)
//   12..31  not valid
//
// encode_chat_text turns a received text into this encoding: emoticon codes
// become marker 0 and their cell and, when links are asked for, runs that
// start with "http://", "https://" or "tavrin://" become marker 3. Markers
// already in the text are kept when whole; a cut or invalid one becomes "?"
// and ends the text. The result holds at most 2048 units.
//
// Plain value functions: any thread.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin {

constexpr size_t chat_text_capacity = 2048;

enum chat_marker : char16_t {
  marker_emoticon = 0,
  marker_font = 1,
  marker_style = 2,
  marker_link = 3,
  marker_colour = 4,
  marker_picture = 8,
  first_invalid_marker = 12,
};

// Units a marker takes in all (itself and its parameters); 0 for an invalid
// one.
size_t chat_marker_units(char16_t marker);

enum class chat_links : bool { off = false, on = true };

std::u16string encode_chat_text(std::u16string_view text, chat_links links);

}  // namespace tavrin
