/*
 * Decides whether a backup reminder is due and runs its window. The check stores the inventory's
 * growth in inventory_growth, and the create event reads it back for the first line of text. The
 * event handler builds the window and passes button presses on. Postponing rewrites the saved
 * reminder record, which the next check reads.
 */
#include "ui/backup_reminder_window.h"

#include <cstdlib>

#include "client/core/local_facts.h"
#include "client/core/profile.h"
#include "foundation/bytes.h"
#include "gui/dialog_setters.h"
#include "gui/dialogs.h"
#include "gui/simple_controls.h"
#include "inventory/backup_reminder.h"
#include "inventory/inventory_start.h"
#include "inventory/usb_transfer_state.h"
#include "ui/usb_backup_texts.h"
#include "ui/usb_backup_window.h"
#include "ui/usb_window_look.h"
#include "ui/window_catalogue.h"

namespace tavrin {

std::atomic<int32_t> inventory_growth{0};

namespace {

namespace c = backup_reminder_control;

void create_window() {
  apply_usb_window_look(450, 220, 20, 14, usb_text::reminder_title);
  set_forward_input(1);
  create_text(14, 10, 422, 20, c::first_text);
  create_text(14, 35, 422, 20, c::second_text);
  create_text(14, 60, 422, 20, c::third_text);
  set_text_w(filled_text(usb_text::grown, std::abs(inventory_growth.load())), c::first_text);
  set_text_w(user_text(usb_text::avoid_loss), c::second_text);
  set_text_w(user_text(usb_text::on_usb_drive), c::third_text);
  create_button_w(10, 100, 400, 28, u"", c::plug_in_button);
  create_button_w(10, 150, 400, 28, u"", c::later_button);
  set_button_caption(usb_text::plug_in_now, c::plug_in_button);
  set_button_caption(usb_text::remind_later, c::later_button);
  window_open_flag(backup_reminder_dialog) = 1;
}

// The saved interval grows by 7 and counts from today, not from the day that was due: with 7 saved
// and today being day 1000, it saves 14 and day 1014.
void put_off() {
  backup_reminder reminder = load_backup_reminder();
  uint32_t postponed = get_u32le(&reminder[backup_reminder_field::postpone_days]) + 7;
  put_u32le(&reminder[backup_reminder_field::postpone_days], postponed);
  put_u32le(&reminder[backup_reminder_field::next_day], get_local_day_number() + postponed);
  save_backup_reminder(reminder);
}

void press(int32_t button) {
  if (button == c::plug_in_button) {
    open_usb_backup_window();
    close_this_dialog();
  } else if (button == c::later_button) {
    put_off();
    close_this_dialog();
  }
}

}  // namespace

void check_backup_reminder_now() {
  if (backup_dialog_open) return;
  if (get_profile_state() < 255) return;
  backup_reminder reminder = load_backup_reminder();
  // The unsigned 64-bit difference is cut to a signed 32-bit value, so a highest key 3 below the
  // reference gives -3. That still counts as a change, and the window shows 3 through std::abs.
  // The value is stored before the day is tested, so it is updated even when the window stays
  // shut.
  inventory_growth =
      int32_t(uint64_t(get_highest_inventory_key()) - get_u64le(&reminder[backup_reminder_field::reference_key]));
  if (inventory_growth == 0) return;
  if (get_local_day_number() < get_u32le(&reminder[backup_reminder_field::next_day])) return;
  open_if_closed_window(backup_reminder_dialog);
}

void backup_reminder_handler(dialog_event* event) {
  switch (event->code) {
    case dialog_event_create: return create_window();
    case dialog_event_close: window_open_flag(backup_reminder_dialog) = 0; return;
    case dialog_event_move: return set_dialog_position(event->data[3], event->data[4]);
    case dialog_event_button: return press(event->control_id);
    default: return;
  }
}

}  // namespace tavrin
