// transport/connection_table.h: the 1024 connection records, their active
// flags, the used count and the index by (address, port, id).
//
// Life of a connection number:
//
//   free --create/connect--> in use, active --drop--> in use, not active
//     ^                                                    | (every channel took
//     +------------- release_closed (net thread) <-- release set   its final result)
//
// While not active the record stays in the index, so frames of the same
// peer, port and id are refused as coming from a disconnected session rather
// than opening a second connection.
//
// Locks: lock() (the connection-table lock) guards creation, the index and
// the freeing of records; find, count_with_address, lowest_free and create
// must be called with it held (connect and release_closed take it
// themselves). Active flags and the used count are atomics that any thread
// reads. The eight channel signals (transport/channel_signal.h) wake each
// channel's reader; a release while one is pending is lost without harm.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string_view>

#include "platform/sync.h"
#include "transport/channel_signal.h"
#include "transport/connection.h"

namespace tavrin {

// 16 address bytes, the port low byte first, the id low byte first; ordered
// byte by byte, so all connections of one address lie next to each other.
using connection_key = std::array<uint8_t, 22>;
connection_key make_connection_key(const net_address& address, uint16_t port, uint32_t id);

constexpr uint32_t max_connections_per_address = 25;

class connection_table {
 public:
  connection_table();
  connection_table(const connection_table&) = delete;
  connection_table& operator=(const connection_table&) = delete;

  connection_record& record(uint32_t number) { return records_[number]; }
  bool is_active(uint32_t number) const {
    return number < max_connections && active_[number].load(std::memory_order_acquire);
  }
  uint32_t used_count() const { return used_count_.load(std::memory_order_acquire); }
  critical_section& lock() { return lock_; }
  channel_signal& reader_signal(uint32_t channel) { return *signals_[channel]; }

  // --- with lock() held ---
  int find(const connection_key& key) const;  // the number, or -1
  uint32_t count_with_address(const net_address& address) const;
  // The lowest number not in use (max_connections when all are).
  uint32_t lowest_free() const;
  // Makes number n (free) an active connection: clears the record, stores
  // the peer, runs setup_connection, indexes it. False (nothing changed)
  // when the key is already indexed.
  bool create(uint32_t number, const net_address& address, uint16_t port, uint32_t id,
              const packet_info& info, uint32_t now);

  // Opens a connection towards a peer under a fresh opener id (bit 31 set):
  // its number, or -1 when all numbers are in use. Nothing is sent.
  int connect(const net_address& address, uint16_t port, uint32_t now);
  void seed_ids(uint32_t seed) { id_counter_.store(seed); }

  // With lock() held: the active half-open connection that has waited
  // longest since its first frame, or -1 when there is none.
  int oldest_half_open(uint32_t now) const;

  // Marks the connection inactive and wakes every channel's reader.
  void drop(uint32_t number);
  // Net thread: frees every record whose release flag is set (closing its
  // spill files in spill_folder, then calling on_release with its number
  // while the number is not yet free) and lowers the used count past free
  // tops.
  void release_closed(std::string_view spill_folder,
                      const std::function<void(uint32_t)>& on_release = nullptr);

 private:
  std::unique_ptr<connection_record[]> records_;
  std::unique_ptr<std::atomic<bool>[]> active_;
  std::atomic<uint32_t> used_count_{0};
  std::atomic<uint32_t> id_counter_{0};
  std::map<connection_key, uint32_t> index_;  // guarded by lock_
  critical_section lock_;
  std::unique_ptr<channel_signal> signals_[channel_count];
};

}  // namespace tavrin
