// client/core/domain_table.h: the domains that the scene shows, with what
// the server told about each (the 247 bytes of domain enter information:
// id, the user's rank at byte 4, 11 option bytes at 5..15, colours, name),
// and the two current domain records behind the land windows.
//
// An entry lives from the first open_domain to the last close_domain; the
// first open sends REQUEST_TYPE_ENTER_DOMAIN, the last close
// REQUEST_TYPE_LEAVE_DOMAIN (channel 6, the server connection). Its
// information arrives any time in between (has_info).
//
// Threads: the domain lock (a plain mutex, taken once per call and never
// together with another lookup-table lock) guards the table and the current
// records; any thread calls. Requests are sent under the lock so that a
// second opener finds the entry.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <mutex>

namespace tavrin {

constexpr uint32_t domain_enter_info_size = 247;

struct domain_entry {
  uint32_t domain_id = 0;
  std::array<uint8_t, domain_enter_info_size> info{};  // the whole record, id included
  uint32_t open_count = 0;
  uint8_t has_info = 0;
};

void open_domain(uint32_t domain_id);
void close_domain(uint32_t domain_id);

// The caller holds domain_lock().
int32_t find_domain_index(uint32_t domain_id);
domain_entry& domain_at(int32_t index);
std::mutex& domain_lock();

// Domain 0: true with a zero result; else true when the domain's
// information has arrived.
bool get_domain_rank(uint32_t domain_id, int8_t& rank);
bool get_domain_bytes(uint32_t domain_id, uint8_t out[11]);
// The user's standing in a domain (the rank byte, signed) and its restricted
// byte (byte 12 of the record): zeros for domain 0 and for a domain whose
// information has not arrived yet; false when the domain has no entry.
bool get_domain_standing(uint32_t domain_id, int8_t& standing, uint8_t& restricted);
uint32_t domain_count();

// The short information of the avatar's area and of the area under the
// pointer; a change refreshes the land information or land purchase window.
void set_current_domain(const uint8_t short_info[9]);
void set_current_area_domain(const uint8_t short_info[9]);
std::array<uint8_t, 9> current_domain();
std::array<uint8_t, 9> current_area_domain();

// Module reset: every entry and record forgotten, no leave request.
void clear_domain_table();

// The land windows' refreshes (stand-ins until those windows exist; tests
// count them).
struct land_window_hooks {
  std::function<void()> refresh_land_information;
  std::function<void()> refresh_land_purchase;
  std::function<uint32_t()> land_information_domain;                   // 0: not shown
  std::function<std::array<uint32_t, 2>()> land_purchase_domains;      // zeros: not shown
};
void set_land_window_hooks(land_window_hooks hooks);
land_window_hooks& land_windows();

}  // namespace tavrin
