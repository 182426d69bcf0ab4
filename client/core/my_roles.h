// client/core/my_roles.h: the user's roles in the domains of every server
// visited, kept as MY_RLS rows of INVENTORY.DB, and EVENT_TYPE_GET_MY_ROLES
// that refreshes them.
//
// my_role_row (500 bytes; "PRIMARY" on server and domain, "RANK" on
// rank column, server, domain): 0 the server's 8-byte identity, 8 the domain
// u32, 12 the rank column (120 minus the rank, so that "RANK" lists the
// highest rank first), 13 the rank (signed), 32 the domain name (64 bytes,
// 32 UTF-16 units), 96 the description (256), 352 the picture signature
// (kind 11), 368 the domain's option byte, 369 the 14-byte teleport
// position, 383 paid_until u32 (1/288 days since 1 January 1901).
//
// The job's tag: 0 the list asked for at world entry, 1 a full list (both
// replace the server's rows), other values only changed roles (merged).
// After the rows, the pictures are fetched or kept; at world entry every
// role's picture is kept, expired rows are deleted and the rent reminder
// (command 210) comes when a role's land is paid for 31 days or less and
// the reminder day (preference 452) is 7 or more days away from today.
// Then the roles window's selected role and role in use are brought in line
// and the window, when open, gets 100.
//
// Threads: the channel-4 thread.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace tavrin {

namespace my_role_row {
constexpr size_t server_id = 0;
constexpr size_t domain_id = 8;
constexpr size_t rank_column = 12;
constexpr size_t rank = 13;
constexpr size_t name = 32;
constexpr size_t description = 96;
constexpr size_t picture = 352;
constexpr size_t option = 368;
constexpr size_t teleport_position = 369;
constexpr size_t paid_until = 383;
constexpr size_t size = 500;
}  // namespace my_role_row

constexpr uint32_t role_entry_size = 370;
constexpr uint32_t roles_per_job = 1024;
constexpr uint32_t rent_reminder_periods = 8928;  // 31 days of 5 minutes
constexpr int32_t rent_reminder_command = 210;

using role_row = std::array<uint8_t, my_role_row::size>;

// The row of one 370-byte role entry of the server.
role_row role_row_of(uint64_t server_id, const uint8_t* entry);

// The current time in 5-minute periods since 1 January 1901 (UTC).
uint32_t current_rent_period();

int32_t treat_event_get_my_roles(uint8_t, uint32_t, const uint8_t* job, uint32_t size);

}  // namespace tavrin
