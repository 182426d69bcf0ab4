/*
 * Queues the containers clients ask for and sends them back in bounded turns. A request handler
 * appends entries to a session's queue and asks for output room; a later reply call runs one turn,
 * which copies pages from the database into a single job and removes the finished entries from the
 * queue. Both channels share this path and differ by a turn_kind; the channel 6 queue lives in the
 * world session, the channel 7 queue in an array here. Wishes for containers not yet stored wait
 * in a separate list, and an upload moves them to the channel 6 queue.
 */
#include "server/world/container_loading.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "protocol/jobs_containers.h"
#include "server/core/dispatch_io.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/core/sessions.h"
#include "server/core/tables/layout_container2.h"
#include "server/world/containers.h"
#include "server/world/world_sessions.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

constexpr uint32_t request_entry_size = container_request_entry::size;
constexpr uint32_t reply_head_size = reply_containers::head_size;
constexpr uint32_t reply_entry_head_size = container_reply_entry::size;
// run_turn builds the head of both reply types with one size and one tag offset, so the two heads
// must be equally long.
static_assert(reply_containers_slow::head_size == reply_head_size);

// What differs between the two channels' turns: the reply type, how a turn
// gives way, and the trace lines.
struct turn_kind {
  uint32_t reply_type;
  bool timed;  // channel 6: bounded by time; channel 7: by threads waiting
  // The first begin line is written before the transaction is opened and the second after it; the
  // end lines enclose its closing in the same way. A gap between two lines of a pair is time spent
  // opening or closing the transaction.
  const char* begin_1;
  const char* begin_2;
  const char* end_1;
  const char* end_2;
  const char* give_way;
  const char* over_threshold;
  const char* container;
  const char* not_found;
  const char* smaller;
  // The two values are the entry's index in the queue and the number of the missing page.
  const char* page_missing;
  const char* all_sent;
  const char* too_long;
};

const turn_kind fast_turn{
    REPLY_TYPE_CONTAINERS,
    true,
    "info: channel 6 : begin reply_load_containers(1)\n",
    "info: channel 6 : begin reply_load_containers(2)\n",
    "info: channel 6 : end reply_load_containers(1)\n",
    "info: channel 6 : end reply_load_containers(2)\n",
    "info: channel 6 : 500 msec elapsed - close this container\n",
    "info: channel 6 : more than 256 Kbytes - close this container\n",
    "info: channel 6 : container typ=%u signature=%02x%02x%02x lod=%u\n",
    "error: reply_load_containers() : typ %u signature %02x%02x%02x was not found - abort\n",
    "info: channel 6 : found and sending smaller lod %u\n",
    "error: channel 6 : reply_load_containers() : signature %d page %u was not found - abort\n",
    "info: channel 6 : all containers sent for session %d\n",
    "warning: channel 6 : container typ=%u signature=%02x%02x%02x of %u bytes can never be "
    "sent - dropped\n",
};

const turn_kind slow_turn{
    REPLY_TYPE_CONTAINERS_SLOW,
    false,
    "info: channel 7 : begin reply_load_containers_slow(1)\n",
    "info: channel 7 : begin reply_load_containers_slow(2)\n",
    "info: channel 7 : end reply_load_containers_slow(1)\n",
    "info: channel 7 : end reply_load_containers_slow(2)\n",
    "info: channel 7 : other threads waiting - close this container\n",
    "info: channel 7 : more than 256 Kbytes - close this container\n",
    "info: channel 7 : container typ=%u signature=%02x%02x%02x lod=%u\n",
    "error: reply_load_containers_slow() : typ %u signature %02x%02x%02x was not found - abort\n",
    "info: channel 7 : found and sending smaller lod %u\n",
    "error: reply_load_containers_slow() : signature %d page %u was not found - abort\n",
    "info: channel 7 : all containers sent for session %d\n",
    "warning: channel 7 : container typ=%u signature=%02x%02x%02x of %u bytes can never be "
    "sent - dropped\n",
};

// Indexed by session slot, so entries left behind would go to the next session in that slot unless
// release_session_container_queue runs in between.
std::array<container_queue, session_count> slow_queues;

struct container_waiter {
  uint8_t kind;
  uint8_t signature[16];
  uint8_t level;
  // The full id, slot and generation together, so that a later session in the same slot is not
  // taken for the one that asked.
  uint16_t session_id;
  uint8_t request_tag;
  // A tick count that may have wrapped past zero; compare it by signed difference.
  uint32_t deadline;
};
std::vector<container_waiter> waiters;

#ifdef TAVRIN_TEST_HOOKS
int32_t (*lock_waiter_source)() = nullptr;
int32_t lock_waiters() { return lock_waiter_source ? lock_waiter_source() : db_lock_waiters(); }
#else
int32_t lock_waiters() { return db_lock_waiters(); }
#endif

// Appends the request's entries, each with the request's tag.
void append_entries(container_queue& queue, uint8_t tag, uint32_t size, const uint8_t* entries) {
  // `size` must be a multiple of the entry size, or the last pass would read past the request; the
  // handlers check this before they call.
  queue.reserve(queue.size() + size / request_entry_size);
  for (uint32_t at = 0; at < size; at += request_entry_size) {
    container_queue_entry e;
    e.kind = entries[at + container_request_entry::kind];
    e.level = entries[at + container_request_entry::level];
    std::memcpy(e.signature, entries + at + container_request_entry::signature, 16);
    e.request_tag = tag;
    queue.push_back(e);
  }
}

// The reply being built in one turn.
struct reply_buffer {
  std::vector<uint8_t> bytes;  // head, then entries
  // The head must already be in `bytes`, or this unsigned subtraction wraps; run_turn makes room
  // for it before anything asks.
  uint32_t used() const { return uint32_t(bytes.size()) - reply_head_size; }
};

void set_page_key(uint8_t* row, const container_queue_entry& e, uint8_t level, uint16_t page) {
  set_container_page_key(row, e.kind, e.signature, level, page);
}

bool read_page(uint8_t* row, const container_queue_entry& e, uint8_t level, uint16_t page) {
  set_page_key(row, e, level, page);
  return find_row(server_tables[table_container2], row, container_row_size, search_equal,
                  "PRIMARY");
}

// `sent` and `dropped` let the turn go on to the next entry, `wait` ends it and keeps the entry
// for a later turn, and the two missing outcomes abort it.
enum class entry_outcome { sent, wait, dropped, missing, page_missing };

// Finds the entry's container (its level, or the largest stored below it)
// and appends it to the reply when it fits. `page` tells the missing page.
entry_outcome append_container(const turn_kind& k, container_queue_entry& e, reply_buffer& reply,
                               uint8_t* row, uint16_t& page) {
  // On channel 6 client data is looked up at level 0, whatever level the entry names.
  uint8_t level = (k.timed && e.kind == client_data_container_kind) ? 0 : e.level;
  set_page_key(row, e, level, 0);
  // Searching downwards from page 0 of the wanted level hits that page if it is stored, or else
  // the last page of the nearest lower level. With level 0 stored as pages 0..2 and level 3 asked
  // for, it lands on level 0, page 2.
  bool found = find_row(server_tables[table_container2], row, container_row_size,
                        search_less_or_equal, "PRIMARY");
  write_trace(k.container, uint32_t(e.kind), uint32_t(e.signature[0]), uint32_t(e.signature[1]),
              uint32_t(e.signature[2]), uint32_t(level));
  if (!found || row[container_kind] != e.kind ||
      std::memcmp(row + container_signature, e.signature, 16) != 0) {
    write_trace(k.not_found, uint32_t(e.kind), uint32_t(e.signature[0]),
                uint32_t(e.signature[1]), uint32_t(e.signature[2]));
    return entry_outcome::missing;
  }
  uint8_t stored = row[container_lod];
  if (stored < level) {
    write_trace(k.smaller, uint32_t(stored));
    // The entry keeps the level found, so if it has to wait, the next turn searches for that level
    // directly.
    e.level = stored;
    page = 0;
    // The search may have stopped on a later page of the smaller level, while the length and the
    // first content bytes are read from page 0.
    if (!read_page(row, e, stored, 0)) return entry_outcome::page_missing;
  }
  // Held in 64 bits so that adding the entry head to a length near 4 GiB cannot wrap and slip past
  // the limit.
  uint64_t length = get_u32le(row + container_length);
  // Such an entry would not fit even an empty reply. Waiting would leave it at the front of the
  // queue for good, so it is dropped.
  if (reply_entry_head_size + length > container_reply_capacity) {
    write_trace(k.too_long, uint32_t(e.kind), uint32_t(e.signature[0]), uint32_t(e.signature[1]),
                uint32_t(e.signature[2]), uint32_t(length));
    return entry_outcome::dropped;
  }
  // The reply never grows past the capacity, so the subtraction cannot wrap. An empty reply has
  // room for whatever passed the check above, so a turn cannot stall on its first entry.
  if (reply_entry_head_size + length > container_reply_capacity - reply.used())
    return entry_outcome::wait;
  size_t at = reply.bytes.size();
  reply.bytes.resize(at + reply_entry_head_size + length);
  uint8_t* out = reply.bytes.data() + at;
  out[container_reply_entry::kind] = e.kind;
  out[container_reply_entry::stored] = stored;
  std::memcpy(out + container_reply_entry::signature, e.signature, 16);
  put_u32le(out + container_reply_entry::length, uint32_t(length));
  out += reply_entry_head_size;
  uint32_t done = uint32_t(std::min<uint64_t>(length, container_first_page_content));
  std::memcpy(out, row + container_first_content, done);
  // `page` is the caller's variable, so when a read fails it already holds the number of the
  // missing page. A container that fits in page 0 skips the loop.
  for (page = 1; done < length; ++page) {
    // The entry is half written at this point, but the aborted turn discards the whole reply.
    if (!read_page(row, e, stored, page)) return entry_outcome::page_missing;
    uint32_t n = std::min(uint32_t(length) - done, container_page_content);
    std::memcpy(out + done, row + container_data, n);
    done += n;
  }
  return entry_outcome::sent;
}

// Fills the reply from the queue inside the turn's transaction. The queue
// keeps the entries not sent; -1 aborts the turn (the transaction is then
// cancelled).
int32_t fill_reply(const turn_kind& k, container_queue& queue, reply_buffer& reply,
                   server_transaction& transaction) {
  // The queue must not be empty; run_turn checks that. The reply head carries a single tag, so the
  // turn stops at the first entry with another one.
  uint8_t tag = queue.front().request_tag;
  uint32_t start = server_io().tick_count();
  std::vector<uint8_t> row(container_row_size);
  size_t i = 0;
  for (; i < queue.size(); ++i) {
    container_queue_entry& e = queue[i];
    if (e.request_tag != tag) break;
    // The first entry is exempt, so each turn gets something done. The unsigned difference
    // survives a wrap of the tick count: a start of 4294967200 and a current tick of 304 give 400
    // ms.
    if (i > 0 && k.timed && server_io().tick_count() - start > container_turn_time_ms) {
      write_trace(k.give_way);
      break;
    }
    // This thread is inside the database and counts as one, so a count above one means that
    // another thread is there or waiting.
    if (i > 0 && !k.timed && lock_waiters() > 1) {
      write_trace(k.give_way);
      break;
    }
    // Tested before an entry is added, so a reply may end well above the threshold: at 262000
    // bytes used, a container of 5 MB is still taken and the one after it waits.
    if (reply.used() > container_turn_threshold) {
      write_trace(k.over_threshold);
      break;
    }
    uint16_t page = 0;
    entry_outcome outcome = append_container(k, e, reply, row.data(), page);
    if (outcome == entry_outcome::wait) break;
    if (outcome == entry_outcome::missing || outcome == entry_outcome::page_missing) {
      if (outcome == entry_outcome::page_missing) write_trace(k.page_missing, int32_t(i), uint32_t(page));
      // The queue keeps its entries, including those already copied, because the erase below is
      // not reached.
      transaction.cancel_at_exit();
      return -1;
    }
  }
  // Entries before `i` were sent or dropped; entry `i`, if there is one, opens the next turn.
  queue.erase(queue.begin(), queue.begin() + ptrdiff_t(i));
  return 0;
}

int32_t run_turn(const turn_kind& k, uint8_t channel, uint32_t session, container_queue& queue,
                 bool& more) {
  more = false;
  if (queue.empty()) return 0;
  reply_buffer reply;
  reply.bytes.resize(reply_head_size);
  put_u32le(reply.bytes.data(), k.reply_type);
  reply.bytes[reply_containers::tag] = queue.front().request_tag;
  write_trace(k.begin_1);
  {
    const bool bulk = &k == &slow_turn;
    // The flag is up just while channel 7 waits for its transaction to open, and is lowered as
    // soon as it has it.
    if (bulk) bulk_sender_waiting.store(true);
    server_transaction transaction;
    if (bulk) bulk_sender_waiting.store(false);
    write_trace(k.begin_2);
    if (fill_reply(k, queue, reply, transaction) < 0) return -1;
    write_trace(k.end_1);
  }
  write_trace(k.end_2);
  // The transaction has closed with the block above, so the database is not held during sending.
  // If the turn dropped entries and sent none, no job goes out.
  if (reply.used() > 0)
    server_io().put_job(channel_number{channel}, connection_number{session}, reply.bytes.data(),
                        uint32_t(reply.bytes.size()));
  if (queue.empty()) {
    // Erasing entries leaves the queue's memory allocated; swapping with an empty queue gives it
    // back.
    container_queue().swap(queue);
    write_trace(k.all_sent, int32_t(session));
  } else {
    more = true;
  }
  return 0;
}

bool bad_request_size(const char* line, uint32_t size) {
  if (size % request_entry_size == 0) return false;
  write_trace(line, size);
  return true;
}

void request_room(uint8_t channel, uint32_t session) {
  server_io().request_output_room(channel_number{channel}, connection_number{session});
}

// Whether a stored session id still names the live session of its slot.
bool session_id_is_live(uint16_t id) {
  uint32_t slot = id & 1023u;
  // The low ten bits of an id are the slot, and slot plus generation must give the id again in 16
  // bits. For slot 5 with generation 2048 the id is 2053; once the generation has moved on, 2053
  // no longer matches.
  return uint16_t(slot + session_generation(slot).load(std::memory_order_relaxed)) == id &&
         is_session_valid(int32_t(slot));
}

}  // namespace

int32_t treat_request_load_containers(uint8_t channel, uint32_t session, uint8_t tag,
                                      uint32_t size, const uint8_t* entries) {
  // A bad size is refused before anything is queued. A size of zero passes and adds nothing, and
  // the turn that follows finds an empty queue unless older entries remain.
  if (bad_request_size("error: treat_request_load_containers() : info[] has bad size %u\n", size))
    return -1;
  append_entries(world_session_of(session).containers, tag, size, entries);
  request_room(channel, session);
  return 0;
}

int32_t treat_request_load_containers_slow(uint8_t channel, uint32_t session, uint8_t tag,
                                           uint32_t size, const uint8_t* entries) {
  if (bad_request_size("error: treat_request_load_containers_slow() : info[] has bad size %u\n",
                       size))
    return -1;
  append_entries(slow_queues[session], tag, size, entries);
  request_room(channel, session);
  return 0;
}

int32_t reply_load_containers(uint8_t channel, uint32_t session, bool& more) {
  return run_turn(fast_turn, channel, session, world_session_of(session).containers, more);
}

int32_t reply_load_containers_slow(uint8_t channel, uint32_t session, bool& more) {
  return run_turn(slow_turn, channel, session, slow_queues[session], more);
}

void release_session_container_queue(uint32_t session) { container_queue().swap(slow_queues[session]); }

void queue_container_for_session(const uint8_t signature[16], uint8_t level, uint8_t kind,
                                 uint8_t tag, uint32_t session, uint8_t channel) {
  container_queue_entry e;
  e.kind = kind;
  e.level = level;
  std::memcpy(e.signature, signature, 16);
  e.request_tag = tag;
  world_session_of(session).containers.push_back(e);
  request_room(channel, session);
}

int32_t treat_request_wait_then_load_container(uint8_t channel, uint32_t session,
                                               const uint8_t* job) {
  using layout = request_wait_then_load_container;
  uint8_t tag = job[layout::tag], kind = job[layout::kind], level = job[layout::level];
  const uint8_t* signature = job + layout::signature;
  bool stored;
  {
    server_transaction transaction;
    // The level is not part of this question; the turn that sends the container settles which
    // stored level goes out.
    stored = get_container_info(signature, kind);
  }
  if (stored) {
    queue_container_for_session(signature, level, kind, tag, session, channel);
    return 0;
  }
  container_waiter w{};
  w.kind = kind;
  std::memcpy(w.signature, signature, 16);
  w.level = level;
  w.session_id = session_id(session);
  w.request_tag = tag;
  // The sum may wrap past zero, which the signed comparison in serve_container_waiters allows for.
  w.deadline = server_io().tick_count() + container_waiter_lifetime_ms;
  waiters.push_back(w);
  return 0;
}

void serve_container_waiters(const uint8_t signature[16]) {
  uint32_t now = server_io().tick_count();
  // Going backwards, an erase shifts just the wishes already visited. It also means that later
  // wishes for the signature are queued before earlier ones.
  for (size_t i = waiters.size(); i-- > 0;) {
    const container_waiter& w = waiters[i];
    if (std::memcmp(w.signature, signature, 16) == 0) {
      // A matching wish is served even after its deadline. If its session is gone it is removed
      // without being queued.
      if (session_id_is_live(w.session_id))
        queue_container_for_session(w.signature, w.level, w.kind, w.request_tag,
                                    w.session_id & 1023u, 6);
    } else if (int32_t(w.deadline - now) >= 0) {
      // A wish for another signature stays until its deadline has passed. The signed difference
      // holds across a wrap: a deadline of 4704 seen at tick 4294960000 still has 12000 ms to go.
      continue;
    }
    waiters.erase(waiters.begin() + ptrdiff_t(i));
  }
  if (waiters.empty()) std::vector<container_waiter>().swap(waiters);
}

uint32_t container_waiter_count() { return uint32_t(waiters.size()); }

#ifdef TAVRIN_TEST_HOOKS
void set_lock_waiter_source(int32_t (*source)()) { lock_waiter_source = source; }
#endif

}  // namespace tavrin
