// ui/client_look.h: the two looks that the client's windows share, applied
// to the current dialog inside its create event.
//   dark look    title 0x4E4E4E, "Tahoma" 14 title font in 0xA0A0A0,
//                controls 0x909090 .. 0x303030, background 0x3E3E3E
//   green look   the notices: title 0x4040A0, green background 0x004000,
//                white "Microsoft Sans Serif" 20
#pragma once
#include <cstdint>

namespace tavrin {

constexpr uint32_t dark_background = 0x3E3E3E;
constexpr uint32_t green_background = 0x004000;

// Dark look with a 20-unit title bar and no border.
void apply_client_look();
// The notices' green look (dialogs 47 and 49).
void apply_green_notice_look();

}  // namespace tavrin
