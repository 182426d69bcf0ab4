// chat/toolbar_stand_ins.h: stand-ins for what the chat edition's toolbar
// asks of modules that come later (the microphone permission and menu, the
// domain and web-page menus). Each notes its name in the client core's
// stand-in log and does nothing else; the permission question answers no,
// so the microphone icons stay dark grey.
#pragma once
#include <cstdint>

namespace tavrin {

bool microphones_allowed_here();
void open_microphone_menu(int32_t x, int32_t y);
void open_current_domain_info();
void open_current_group_page();
void open_help_page_without_anchor();

}  // namespace tavrin
