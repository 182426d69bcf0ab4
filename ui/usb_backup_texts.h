// ui/usb_backup_texts.h: the texts of the backup (T), restore (R) and
// reminder (M) windows in French, English and German, and the filling of
// their "%c" (the key's mount point) and "%d" (a number) places.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "ui/text_triple.h"

namespace tavrin {

namespace usb_text {
extern const text_triple plug_in_key, no_room, format_ntfs, look_on_internet, saved_today, additional_backup, yes,
    no, backup_in_progress, backup_error, give_up, saved, remove_stick, another_key, careful;
extern const text_triple save_first, before_reinstalling, use_backup_menu, ok, choose_inventory, refresh_list,
    restore_inventory, quit, loading, restored, remove_and_restart, restore_error, key_file_damaged;
extern const text_triple grown, avoid_loss, on_usb_drive, plug_in_now, remind_later;
extern const text_triple backup_title, restore_title, reminder_title;
}  // namespace usb_text

// The text in the interface language with "%c" replaced by the mount
// point, "%d" by the number and "%%" by "%".
std::u16string filled_text(const text_triple& text, std::u16string_view mount_point, int32_t number);
std::u16string filled_text(const text_triple& text, int32_t number);

}  // namespace tavrin
