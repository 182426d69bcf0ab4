// inventory/layout_parameters.h: a row of PARAMETERS ("uint4 nr byte1024 d").
//
// Record numbers: 0 the preferences, 2 the marker of the one-time cache
// deletion, 12 the skin composition, 13 the start-data marker, 14 the
// backup reminder, 15 the webcam device name, 98 the money balance, 99 the
// installation identity.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tavrin {

namespace parameters_row {
constexpr size_t nr = 0;        // u32, the record number (index "PRIMARY")
constexpr size_t data = 4;      // 1024 bytes
constexpr size_t data_size = 1024;
constexpr size_t size = 1028;
}  // namespace parameters_row

constexpr uint32_t parameters_preferences = 0;
constexpr uint32_t parameters_old_cache_marker = 2;
constexpr uint32_t parameters_skin_composition = 12;
constexpr uint32_t parameters_start_data = 13;
constexpr uint32_t parameters_backup_reminder = 14;
constexpr uint32_t parameters_webcam_device = 15;
constexpr uint32_t parameters_money_balance = 98;
constexpr uint32_t parameters_installation_identity = 99;

// Record 98's data: the length 8, then the balance in hundredths of the
// money unit (i64). A missing record reads as 0.
namespace money_balance_record {
constexpr size_t length = 0;   // u32 = 8
constexpr size_t balance = 4;  // i64
constexpr uint32_t stored_length = 8;
}  // namespace money_balance_record

// Record 12's data: the length, then the 192-byte skin composition.
namespace skin_composition_record {
constexpr size_t length = 0;  // u32
constexpr size_t bytes = 4;
constexpr size_t size = 192;
}  // namespace skin_composition_record

}  // namespace tavrin
