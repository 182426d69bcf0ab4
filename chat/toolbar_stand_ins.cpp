/*
 * Answers the toolbar's permission question with a fixed no and turns its menu and page requests
 * into log notes, so those icons open nothing.
 */
#include "chat/toolbar_stand_ins.h"

#include "client/core/client_stand_ins.h"

namespace tavrin {

bool microphones_allowed_here() { return false; }
void open_microphone_menu(int32_t, int32_t) { note_stand_in_call("open_microphone_menu"); }
void open_current_domain_info() { note_stand_in_call("open_current_domain_info"); }
void open_current_group_page() { note_stand_in_call("open_current_group_page"); }
void open_help_page_without_anchor() { note_stand_in_call("open_help_page_without_anchor"); }

}  // namespace tavrin
