// inventory/backup_reminder.h: the USB-backup reminder, PARAMETERS record
// 14 of INVENTORY.DB: d = {u32 length 16, 16 bytes}; the 16 bytes belong to
// the inventory backup (the next reminder's local day number u32 at 0, the
// days it was put off u32 at 4, the highest item key at the last backup or
// restore u64 at 8). A missing record reads as zeros.
// Database errors other than "not found" are program errors.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace tavrin {

using backup_reminder = std::array<uint8_t, 16>;
namespace backup_reminder_field {
constexpr size_t next_day = 0;       // u32
constexpr size_t postpone_days = 4;  // u32
constexpr size_t reference_key = 8;  // u64
}  // namespace backup_reminder_field

backup_reminder load_backup_reminder();
// One transaction: updated, or inserted when absent.
void save_backup_reminder(const backup_reminder& reminder);

}  // namespace tavrin
