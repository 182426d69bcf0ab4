// chat/toolbar_stand_ins.h: stand-ins for what the chat edition's toolbar
// asks of modules that come later (the current domain's permissions, the
// microphone and webcam menus, the webcam's start, the domain and web-page menus). Each notes its
// name in the client core's stand-in log and does nothing else; the
// permission questions answer no, so the microphone and webcam icons stay
// dark grey.
#pragma once
#include <cstdint>

namespace tavrin {

bool microphones_allowed_here();
bool webcams_allowed_here();
void toolbar_webcam_click();
void open_microphone_menu(int32_t x, int32_t y);
void open_webcam_menu(int32_t x, int32_t y);
void open_current_domain_info();
void open_current_group_page();
void open_help_page_without_anchor();

}  // namespace tavrin
