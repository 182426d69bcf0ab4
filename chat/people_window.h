// chat/people_window.h: the people window (dialog 5): the avatars around
// the user sorted by distance, each with its name (or its anonymous name
// where names are hidden), " [blocked]" when blocked, its distance in
// metres and a webcam mark; people farther than 50 m are grey, people who
// left stay listed 60 seconds. A click selects a person; blocking and
// unblocking act on the selected person.
//
// Notifications: 100 new people events, 200 the cleanup second, 250 and
// 300 redraw, 400 the domain states looked up again.
//
// Threads: the window thread.
#pragma once
#include <cstdint>
#include <string>

#include "gui/dialog_record.h"

namespace tavrin {

constexpr int32_t people_window_id = 5;
constexpr int32_t people_range_start = 25600;
constexpr uint32_t people_hidden_bit = 0x800;

void people_window_handler(dialog_event* event);
void layout_people_window(int32_t width, int32_t height);

// The text shown for a listed person and its distance column text.
std::u16string person_line_name(uint16_t session, const std::u16string& name, bool anonymous, bool blocked);
std::u16string distance_text(int32_t centimetres);

// The selection and the person menu's Block (300) and Unblock (301).
void select_person_at(int32_t y);
// Selects the person at y and, unless the person is anonymous, opens the
// person menu: Profile (200; disabled where names are hidden), Block (300)
// or Unblock (301).
void open_person_menu(int32_t x, int32_t y);
// A press on the list: on a near person's webcam mark the client is asked
// to show that webcam (client event 17); elsewhere the person menu.
void press_on_list(int32_t x, int32_t y);
void person_menu_command(int32_t command);

}  // namespace tavrin
