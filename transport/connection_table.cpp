/*
 * Keeps a fixed array of connection records and an ordered index from peer address, port and id to
 * record number. Creation fills a free record and indexes it before publishing it through its
 * active flag and the used count, which other threads read without the lock. Dropping clears just
 * the flag and wakes readers; the record and its index entry last until the release pass.
 */
#include "transport/connection_table.h"

#include "foundation/program_error.h"
#include "transport/frame_format.h"

namespace tavrin {

// Port 0x1234 is stored as 34 12 and id 0x80000001 as 01 00 00 80, so within one address keys do
// not sort by port number.
connection_key make_connection_key(const net_address& address, uint16_t port, uint32_t id) {
  connection_key key;
  for (int i = 0; i < 16; ++i) key[i] = address.bytes[i];
  key[16] = uint8_t(port);
  key[17] = uint8_t(port >> 8);
  for (int i = 0; i < 4; ++i) key[18 + i] = uint8_t(id >> (8 * i));
  return key;
}

connection_table::connection_table()
    : records_(new connection_record[max_connections]),
      active_(new std::atomic<bool>[max_connections]) {
  for (uint32_t i = 0; i < max_connections; ++i) active_[i] = false;
  for (auto& s : signals_) s = std::make_unique<channel_signal>();
}

int connection_table::find(const connection_key& key) const {
  auto it = index_.find(key);
  return it == index_.end() ? -1 : int(it->second);
}

uint32_t connection_table::count_with_address(const net_address& address) const {
  uint32_t count = 0;
  // Port 0 and id 0 give the smallest key of this address, so the walk starts at its first entry
  // and stops at the next address.
  for (auto it = index_.lower_bound(make_connection_key(address, 0, 0));
       it != index_.end() && std::equal(address.bytes, address.bytes + 16, it->first.begin());
       ++it)
    ++count;
  return count;
}

uint32_t connection_table::lowest_free() const {
  uint32_t used = used_count();
  for (uint32_t n = 0; n < used; ++n)
    if (!records_[n].in_use) return n;
  return used;
}

bool connection_table::create(uint32_t number, const net_address& address, uint16_t port,
                              uint32_t id, const packet_info& info, uint32_t now) {
  connection_key key = make_connection_key(address, port, id);
  if (number >= max_connections || records_[number].in_use || index_.count(key)) return false;
  connection_record& r = records_[number];
  r.clear();
  r.address = address;
  r.port = port;
  r.info = info;
  r.id = id;
  setup_connection(r, now);
  index_.emplace(key, number);
  r.in_use = true;
  active_[number].store(true, std::memory_order_release);
  // Number 5 with a count of 5 raises it to 6. A number above the count would stay outside the
  // scans, so take numbers from lowest_free.
  if (number == used_count()) used_count_.store(number + 1, std::memory_order_release);
  return true;
}

int connection_table::connect(const net_address& address, uint16_t port, uint32_t now) {
  section_guard guard(lock_);
  uint32_t number = lowest_free();
  if (number >= max_connections) return -1;
  packet_info none{};
  // A duplicate key (the counter came round to a live id) takes the next value.
  for (;;) {
    uint32_t id = id_counter_.fetch_add(1) | opener_id_bit;
    // The number is in range and free under the lock, so false here can only mean a duplicate key.
    if (create(number, address, port, id, none, now)) {
      records_[number].proven.store(true, std::memory_order_release);  // our own
      return int(number);
    }
  }
}

int connection_table::oldest_half_open(uint32_t now) const {
  int oldest = -1;
  uint32_t oldest_age = 0;
  uint32_t used = used_count();
  for (uint32_t n = 0; n < used; ++n) {
    const connection_record& r = records_[n];
    if (!is_active(n) || !r.half_open.load(std::memory_order_acquire)) continue;
    // Unsigned subtraction survives a clock wrap: opened at 0xFFFFFFF0 and now 0x10 give age 0x20.
    uint32_t age = now - r.opened_time;
    if (oldest < 0 || age > oldest_age) {
      oldest = int(n);
      oldest_age = age;
    }
  }
  return oldest;
}

void connection_table::drop(uint32_t number) {
  if (number >= max_connections) return;
  active_[number].store(false, std::memory_order_release);
  // The signals are shared by all connections, so other connections' readers wake too.
  for (auto& s : signals_) s->release();
}

void connection_table::release_closed(std::string_view spill_folder,
                                      const std::function<void(uint32_t)>& on_release) {
  section_guard guard(lock_);
  uint32_t used = used_count();
  for (uint32_t n = 0; n < used; ++n) {
    connection_record& r = records_[n];
    if (!r.in_use || !r.release.load(std::memory_order_acquire)) continue;
    for (channel_record& c : r.channels)
      if (close_spill_file(c.spill, spill_folder) < 0) program_error("cannot close a spill file");
    if (on_release) on_release(n);
    // The key is rebuilt from the record, so address, port and id must not change while indexed,
    // and the erase must precede clear.
    if (index_.erase(make_connection_key(r.address, r.port, r.id)) != 1)
      program_error("a released connection was missing from the index");
    active_[n].store(false, std::memory_order_release);
    r.clear();
  }
  while (used > 0 && !records_[used - 1].in_use) --used;
  // With 5 used and only 3 and 4 free, the count falls to 3; lower gaps stay for lowest_free.
  used_count_.store(used, std::memory_order_release);
}

}  // namespace tavrin
