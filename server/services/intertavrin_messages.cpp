/*
 * Carries messages between servers over short-lived channel-6 connections and hands them to the
 * app or object handlers. send_intertavrin_message delivers a message for this server directly;
 * for another it takes a connection from get_peer_connection, then a number from
 * next_message_number, and queues the job. The receiving handler checks size, target and sender,
 * filters repeats by that number and ends in the same dispatcher. The peers list is shared by
 * these steps, and positions in it hold only until an entry is removed.
 */
#include "server/services/intertavrin_messages.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "platform/name_resolver.h"
#include "protocol/jobs_scripts.h"
#include "server/core/dispatch_io.h"
#include "server/core/object_events.h"
#include "server/core/row_access.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/services/app_service.h"
#include "server/services/ban_list.h"
#include "server/services/home_servers.h"
#include "server/services/intertavrin_queue.h"
#include "server/services/url_list.h"
#include "server/core/tables/layout_server_url2.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

// Offsets of the message job.
using message_layout = request_intertavrin_message;
enum : uint32_t {
  message_number = message_layout::number,
  message_sender = message_layout::sender,
  message_object = message_layout::object,
  message_user = message_layout::user,
  message_target = message_layout::target,
  message_kind = message_layout::kind,
  message_name = message_layout::name,
  message_length = message_layout::length,
  message_text = message_layout::head_size,
};

// A connection that further messages to the same server reuse until it expires.
struct peer_entry {
  uint32_t connection;
  uint8_t server_id[8];
  uint32_t expiry;  // tick count
};

std::vector<peer_entry> peers;  // channel-6 thread
uint32_t tick_calls = 0;        // channel-6 thread

// Unsigned subtraction survives the wrap of the tick count: expiry 100 at tick 4294967290 leaves
// 106 ms. An expiry 1 ms in the past gives 4294967295 and fails the test.
bool is_valid(const peer_entry& e, uint32_t now) { return e.expiry - now < 2000000000u; }

bool is_own_id(const uint8_t id[8]) { return std::memcmp(id, server_id.data(), 8) == 0; }

// The port decides: from 15000 up, a server neither sends to others nor takes their messages,
// though messages to itself are still delivered.
bool sends_to_others() { return own_server_port() < 15000; }

void drop_expired_peers(uint32_t now) {
  std::erase_if(peers, [now](const peer_entry& e) { return !is_valid(e, now); });
}

// The first address of a SERVER_URL2 row's host, or false.
bool resolve_row_host(const uint8_t* row, net_address& address) {
  const char* text = reinterpret_cast<const char*>(row + server_url_host);
  // The host field may fill its 256 bytes without a terminating zero, hence the bounded length.
  std::vector<net_address> found = resolve_host_name(std::string_view(text, strnlen(text, 256)));
  if (found.empty()) return false;
  address = found.front();
  return true;
}

void trace_refused(uint8_t channel, uint32_t session, const char* why) {
  write_trace("channel=%u  session=%d : intertavrin message refused: %s\n", uint32_t(channel),
              int32_t(session), why);
}

// The duplicate filter: false when the number equals the last one received
// from the sender's first row (or the sender has no row); else records it.
bool record_message_number(const uint8_t sender[8], uint32_t number) {
  uint8_t row[server_url_row_size] = {};
  std::memcpy(row + server_url_server_id, sender, 8);
  table_handle table = server_tables[table_server_url2];
  // The search finds the first row at or after the id, which may belong to another server; the
  // comparison rules that out.
  if (!find_row(table, row, sizeof row, search_greater_or_equal, "ID") ||
      std::memcmp(row + server_url_server_id, sender, 8) != 0)
    return false;
  if (get_u32le(row + server_url_last_received) == number) return false;
  put_u32le(row + server_url_last_received, number);
  update_row(table, row, sizeof row, "PRIMARY");
  return true;
}

}  // namespace

// Returns a position in peers, not a connection number; peer_connection_of translates it. The
// result is -1 when the server has no usable URL row, its host does not resolve or the connection
// cannot be opened.
int32_t get_peer_connection(const uint8_t id[8]) {
  uint32_t now = server_io().tick_count();
  for (size_t i = 0; i < peers.size(); ++i)
    if (std::memcmp(peers[i].server_id, id, 8) == 0 && is_valid(peers[i], now)) return int32_t(i);
  uint8_t row[server_url_row_size];
  if (!find_best_server_url(id, 0, row)) return -1;
  net_address address{};
  if (!resolve_row_host(row, address)) return -1;
  int32_t connection = server_io().net_connect(address, get_u16le(row + server_url_port));
  if (connection < 0) return -1;
  // Removal shifts the later entries, so it has to happen before the new entry is added and its
  // position returned.
  drop_expired_peers(now);
  peer_entry entry{uint32_t(connection), {}, now + peer_message_lifetime_ms};
  std::memcpy(entry.server_id, id, 8);
  peers.push_back(entry);
  // Asked for here already, so that the connection does not stay open if the sender gives up
  // before queueing a job.
  server_io().close_connection_after_output(connection_number{uint32_t(connection)},
                                            message_sent_close_delay_ms);
  return int32_t(peers.size() - 1);
}

// A negative index turns into a huge size_t, for which at() throws as for other positions past the
// end.
uint32_t peer_connection_of(int32_t index) { return peers.at(size_t(index)).connection; }

// Numbers are counted per target server: a stored 41 gives 42, and 42 is written back before the
// job is built. The receiver drops a number equal to the last one it recorded, so consecutive
// messages must differ. A failed lookup leaves number at 0 and returns -1.
int32_t next_message_number(const uint8_t id[8], uint32_t& number) {
  number = 0;
  uint8_t row[server_url_row_size] = {};
  std::memcpy(row + server_url_server_id, id, 8);
  table_handle table = server_tables[table_server_url2];
  if (!find_row(table, row, sizeof row, search_greater_or_equal, "ID") ||
      std::memcmp(row + server_url_server_id, id, 8) != 0)
    return -1;
  number = get_u32le(row + server_url_message_counter) + 1;
  put_u32le(row + server_url_message_counter, number);
  update_row(table, row, sizeof row, "PRIMARY");
  return 0;
}

void forget_message_connection(uint32_t connection) {
  // A leftover entry would let later messages be queued on a connection that has ended, until its
  // expiry.
  std::erase_if(peers, [connection](const peer_entry& e) { return e.connection == connection; });
}

void reset_message_connections() {
  peers.clear();
  tick_calls = 0;
}

int32_t send_intertavrin_message(const uint8_t user[16], uint32_t object, const uint8_t target[8],
                                 uint32_t kind_or_target, const uint8_t name[32], uint16_t length,
                                 const uint8_t* text) {
  // Checked before the target, so local and remote messages obey the same limit.
  if (length > intertavrin_max_length) return -1;
  // A message to this server needs no connection and no number, and it skips the duplicate filter.
  if (is_own_id(target)) {
    dispatch_intertavrin_message(server_id.data(), object, user, kind_or_target, name, length,
                                 text);
    return 0;
  }
  // Reports success although nothing is sent; -1 is kept for a text that is too long, a missing
  // connection or a missing number.
  if (!sends_to_others()) return 0;
  int32_t index = get_peer_connection(target);
  if (index < 0) return -1;
  uint32_t number = 0;
  if (next_message_number(target, number) != 0) return -1;
  std::vector<uint8_t> job(intertavrin_header_size + size_t(length) * 2);
  put_u32le(job.data(), REQUEST_TYPE_INTERTAVRIN_MESSAGE);
  put_u32le(job.data() + message_number, number);
  std::memcpy(job.data() + message_sender, server_id.data(), 8);
  put_u32le(job.data() + message_object, object);
  std::memcpy(job.data() + message_user, user, 16);
  std::memcpy(job.data() + message_target, target, 8);
  put_u32le(job.data() + message_kind, kind_or_target);
  std::memcpy(job.data() + message_name, name, 32);
  put_u16le(job.data() + message_length, length);
  if (length) std::memcpy(job.data() + message_text, text, size_t(length) * 2);
  // The index is still good because next_message_number does not touch peers.
  peer_entry& entry = peers[size_t(index)];
  server_io().put_job(channel_number{6}, connection_number{entry.connection}, job.data(),
                      uint32_t(job.size()));
  // Each message renews the lifetime, so a steady flow to one server stays on one connection.
  entry.expiry = server_io().tick_count() + peer_message_lifetime_ms;
  server_io().close_connection_after_output(connection_number{entry.connection},
                                            message_sent_close_delay_ms);
  return 0;
}

int32_t treat_request_intertavrin_message(uint8_t channel, uint32_t session, uint32_t size,
                                          const uint8_t* job) {
  if (!sends_to_others()) return 0;
  // The fixed head must be present before its fields are read, the length among them.
  if (size < intertavrin_header_size) {
    trace_refused(channel, session, "too short");
    return 0;
  }
  uint16_t length = get_u16le(job + message_length);
  // The size must match to the byte: a text of 5 units needs the header plus 10 bytes.
  if (length > intertavrin_max_length || size != intertavrin_header_size + uint32_t(length) * 2) {
    trace_refused(channel, session, "bad length");
    return 0;
  }
  if (!is_own_id(job + message_target)) {
    trace_refused(channel, session, "another target");
    return 0;
  }
  const uint8_t* sender = job + message_sender;
  // The sender id is only what the job claims. It must fit the connection before it selects the
  // row whose last number is overwritten, or one server could disturb the filter of another.
  if (!is_connection_of_server(session, sender)) {
    trace_refused(channel, session, "the connection is not the sender's");
    return 0;
  }
  {
    // The new number and the effects of the message belong to one transaction, which ends before
    // the close is requested.
    server_transaction transaction;
    if (!record_message_number(sender, get_u32le(job + message_number))) return 0;
    dispatch_intertavrin_message(sender, get_u32le(job + message_object), job + message_user,
                                 get_u32le(job + message_kind), job + message_name, length,
                                 job + message_text);
  }
  server_io().close_connection_after_output(connection_number{session},
                                            message_received_close_delay_ms);
  return 0;
}

void dispatch_intertavrin_message(const uint8_t from[8], uint32_t object, const uint8_t user[16],
                                  uint32_t kind_or_target, const uint8_t name[32],
                                  uint16_t length, const uint8_t* text) {
  // Object 0 marks an app message, and kind_or_target is then its kind; otherwise it is the target
  // object, with 0 meaning script items chosen by name.
  if (object == 0)
    treat_app_message(from, kind_or_target, user, name, length, text);
  else
    treat_object_message(user, from, object, kind_or_target, name, length, text);
}

void deliver_message_to_object_item(uint32_t object_id, const uint8_t app[32],
                                    const uint8_t user[16], const uint8_t server[8],
                                    uint32_t attachment) {
  // The fields lie end to end: user at 0, app at 16, server at 48 and attachment at 56, ending at
  // byte 60.
  uint8_t block[app_response_event_size];
  std::memcpy(block, user, 16);
  std::memcpy(block + 16, app, 32);
  std::memcpy(block + 48, server, 8);
  put_u32le(block + 56, attachment);
  script_event e;
  e.event = script_event_app_response;
  e.length = sizeof block;
  e.data = block;
  static const uint8_t nobody[16] = {};
  queue_object_event(nobody, object_id, e);
}

void send_queued_messages_and_timeouts() {
  // A record whose sending fails is not queued again, since notify_home_servers ignores the
  // result.
  for (const app_message_record& record : take_intertavrin_messages()) notify_home_servers(record);
  // Counted before the test, so the slots are checked on calls 8, 16, 24 and so on, not on the
  // first.
  if (++tick_calls % 8 == 0) expire_app_wait_slots();
}

}  // namespace tavrin
