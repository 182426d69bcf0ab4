/*
 * Runs the pass that moves frames between the datagram port, the connection table and the stream
 * layer, and sleeps between passes. Incoming bytes go from receive_datagrams through take_frame,
 * which checks them, and find_or_accept, which ties them to a connection, to the stream; outgoing
 * frames come back through send_frame, or through queue_frame and flush_frames. When the table is
 * full, a new peer's frame may wait in parked_ and is tried again after closed records are
 * released. Other threads reach the engine through the atomic wake flags and the locked punch
 * queue; parked_, the batch and the receive buffers have no lock and belong to the thread that
 * runs the passes.
 */
#include "transport/net_thread.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "foundation/format.h"
#include "foundation/trace.h"
#include "platform/clock.h"
#include "platform/cpu_pause.h"
#include "platform/fault_signals.h"
#include "transport/address.h"
#include "transport/trace_text.h"

namespace tavrin {

#ifdef TAVRIN_TEST_HOOKS
namespace {
// Atomic because a test may set a limit while another thread reads it; relaxed order is enough, as
// no other data is published through these values.
std::atomic<uint32_t> silence_limit{connection_deadline_ms};
std::atomic<uint32_t> answer_wait_limit{answer_wait_us};
}  // namespace

uint32_t connection_silence_limit() { return silence_limit.load(std::memory_order_relaxed); }
void set_connection_silence_limit(uint32_t ms) { silence_limit.store(ms, std::memory_order_relaxed); }
uint32_t answer_wait_limit_us() { return answer_wait_limit.load(std::memory_order_relaxed); }
void set_answer_wait_limit_us(uint32_t us) { answer_wait_limit.store(us, std::memory_order_relaxed); }
#else
uint32_t connection_silence_limit() { return connection_deadline_ms; }
uint32_t answer_wait_limit_us() { return answer_wait_us; }
#endif

net_engine::net_engine(connection_table& table, datagram_port& port, std::string spill_folder)
    : table_(table), port_(port), spill_folder_(std::move(spill_folder)) {
  trace_ = [](const std::string& line) { write_trace_text(line); };
  // Unlike trace_, now_ is called without a test for an empty function, so set_clock must be given
  // a callable one.
  now_ = [] { return tick_count_ms(); };
}

// Destroying a std::thread that is still joinable ends the program, so the thread is joined first.
net_engine::~net_engine() { stop(); }

void net_engine::trace(const std::string& line) const {
  if (trace_) trace_(line);
}

void net_engine::refuse(const net_address& from, const std::string& line) {
  refusals_.refuse(from, line, now_(), trace_);
}

bool net_engine::start() {
  // A running thread makes a second start a no-op that reports success. After stop the thread is
  // no longer joinable, so start can run again; that is why stopping_ is cleared here.
  if (thread_.joinable()) return true;
  stopping_ = false;
  try {
    thread_ = std::thread([this] {
      prepare_thread_fault_stack();
      while (!stopping_.load()) {
        // A wake asked from here on finds the work of this pass or the next;
        // taking the flag (not just clearing it) also makes what the waker
        // published before asking visible to this pass.
        wake_asked_.exchange(false, std::memory_order_seq_cst);
        uint32_t wait = run_pass();
        // Looked at again after the pass, so that a stop asked during it does not lead into
        // another sleep.
        if (stopping_.load()) break;
        sleep_until_woken(wait);
      }
    });
  } catch (...) {
    return false;
  }
  return true;
}

void net_engine::wake() {
  // The flag must be set before sleeping_ is read. The other way round, the thread could go to
  // sleep between the two steps: it would find no wake asked, and the waker would have seen it
  // awake.
  wake_asked_.store(true, std::memory_order_seq_cst);
  if (sleeping_.load(std::memory_order_seq_cst)) port_.wake();
}

void net_engine::sleep_until_woken(uint32_t timeout_ms) {
  // The awake wait counts against the time-out, so the sleep after it ends
  // no later than asked; it is bounded a millisecond short of it.
  bool answer_expected = stream_ && stream_->take_readers_given_work();
  // With 40 us asked, a time-out of 2 ms allows min(40, 1000) = 40 us, while a time-out of 1 or 0
  // ms gives 0 and skips the awake wait. The product is taken in 64 bits so that no 32-bit
  // time-out overflows it.
  uint32_t limit_us = uint32_t(std::min<uint64_t>(
      answer_wait_limit_us(), timeout_ms > 1 ? uint64_t(timeout_ms - 1) * 1000 : 0));
  if (answer_expected && limit_us > 0 && !port_.wake_is_deferred()) {
    uint32_t spent_ms = 0;
    awake_end end = wait_awake_for_answer(limit_us, spent_ms);
    // What the port found is received by the next pass.
    if (end == awake_end::arrived) return;
    // The answer: the next pass sends it without looking at the port
    // first; what arrived since the wait's last look makes the sleep after
    // that pass return at once.
    if (end == awake_end::woken) {
      skip_receive_ = true;
      return;
    }
    // spent_ms is rounded up, so 40 us count as 1 ms and a time-out of 2 ms leaves 1. The min
    // keeps the subtraction from wrapping below zero.
    timeout_ms -= std::min(timeout_ms, spent_ms);
  }
  // Must come before the look at wake_asked_ below: a waker that sets the flag after that look
  // then finds sleeping_ true and wakes the port.
  sleeping_.store(true, std::memory_order_seq_cst);
  // A wake asked during the pass: run the next one at once, unless the port
  // waits for room to send (its wake would have been ignored then too).
  if (!wake_asked_.load(std::memory_order_seq_cst) || port_.wake_is_deferred())
    port_.wait(timeout_ms);
  else
    port_.look();  // the next pass receives only what has arrived
  sleeping_.store(false, std::memory_order_seq_cst);
}

// Meanwhile sleeping_ stays false: a waker only sets wake_asked_, which is
// watched here with plain loads; the sleep after an expired wait looks at
// it again in the sequentially consistent order.
net_engine::awake_end net_engine::wait_awake_for_answer(uint32_t limit_us, uint32_t& spent_ms) {
  using steady = std::chrono::steady_clock;
  const steady::time_point start = steady::now();
  const steady::duration limit = std::chrono::microseconds(limit_us);
  const steady::duration look_interval = std::chrono::microseconds(answer_look_interval_us);
  steady::time_point next_look = start + look_interval;
  awake_end end = awake_end::expired;
  for (;;) {
    // The clock is read once per few checks: a pause lasts tens of cycles.
    int i = 0;
    while (i < 16 && !wake_asked_.load(std::memory_order_relaxed)) {
      cpu_pause();
      ++i;
    }
    // The inner loop stops short of 16 only when the flag was seen. The flag stays set here; the
    // exchange at the head of the thread's loop takes it, which also makes up for the relaxed
    // loads.
    if (i < 16) {
      end = awake_end::woken;
      break;
    }
    steady::time_point now = steady::now();
    // The port is looked at before the limit is tested, so the last round can still find a
    // datagram. As each look is set 10 us after the one before, a limit of 40 us allows at most
    // four.
    if (now >= next_look) {
      if (port_.look_found()) {
        end = awake_end::arrived;
        break;
      }
      next_look = now + look_interval;
    }
    if (now - start >= limit) break;
  }
  spent_ms = uint32_t(std::chrono::ceil<std::chrono::milliseconds>(steady::now() - start).count());
  return end;
}

void net_engine::stop() {
  if (!thread_.joinable()) return;
  // Set before the port is woken, so that the loop finds it when the wait returns. The port is
  // woken directly, whatever sleeping_ says.
  stopping_ = true;
  port_.wake();
  thread_.join();
}

// The order matters: receiving comes before the timers, so that a frame just taken can renew a
// deadline before it is tested. One time t, read after receiving, serves the timers, the sending
// pass and the parked frames alike.
uint32_t net_engine::run_pass() {
  if (skip_receive_) {
    skip_receive_ = false;
#ifdef TAVRIN_TEST_HOOKS
    receives_skipped_.fetch_add(1, std::memory_order_relaxed);
#endif
  } else {
    receive_datagrams();
  }
  send_punch_holes();
  uint32_t t = now_();
  uint32_t wait = check_connection_timers(t);
  if (stream_) {
    uint32_t stream_wait = stream_->send_pending_frames(t);
    if (stream_wait < wait) wait = stream_wait;
  }
  // Records are released before the parked frames are retried, so that a number freed in this pass
  // can go to a waiting frame at once. The callback lets the stream drop what it holds under a
  // number before the number is used again.
  table_.release_closed(spill_folder_, [this](uint32_t number) {
    if (stream_) stream_->release_connection(number);
  });
  retry_parked_frames(t);
  // Called a second time in the pass because the retry may have handed parked frames to the
  // stream.
  if (stream_) stream_->end_of_frames();
  // A parked frame is given up at its time even if no reader wakes us.
  if (!parked_.empty()) {
    // The front frame is the oldest, so its time bounds the others. Parked at 1000 with a life of
    // 2000 ms, it leaves 500 ms at t = 2500; once its time is past the subtraction would wrap to a
    // huge wait, so the next line makes it 0.
    uint32_t until = parked_.front().since + parked_frame_life_ms - t;
    if (time_reached(parked_.front().since + parked_frame_life_ms, t)) until = 0;
    if (until < wait) wait = until;
  }
  refusals_.flush(t, trace_);
  // With no timer running the wait is 0xFFFFFFFF; the cap turns that into an hour.
  return wait < longest_net_wait_ms ? wait : longest_net_wait_ms;
}

void net_engine::receive_datagrams() {
  datagram_slot slots[datagrams_per_pass];
  for (uint32_t i = 0; i < datagrams_per_pass; ++i) {
    // The slots point into the engine's own buffers, which the next receiving step overwrites. The
    // stream gets pointers into them, so it must copy any payload it keeps.
    slots[i].bytes = receive_bytes_[i];
    slots[i].capacity = frame_receive_buffer;
  }
  // Fewer than asked: nothing more was waiting, or the socket reported an
  // error; either ends the receiving step.
  uint32_t n = port_.receive_batch(slots, datagrams_per_pass);
  for (uint32_t i = 0; i < n; ++i)
    receive_frame(slots[i].bytes, slots[i].length, slots[i].peer, slots[i].peer_port,
                  slots[i].info);
  if (stream_) stream_->end_of_frames();
}

void net_engine::receive_frame(const uint8_t* bytes, size_t length, const net_address& sender,
                               uint16_t sender_port, const packet_info& info) {
  take_frame(bytes, length, sender, sender_port, info, false);
}

// True means the frame is finished with, whether it was accepted, refused or parked; only a frame
// that is already parked can get false, which tells retry_parked_frames to keep it.
bool net_engine::take_frame(const uint8_t* bytes, size_t length, const net_address& sender,
                            uint16_t sender_port, const packet_info& info, bool waiting) {
  // Must come first: opening the header needs all its bytes, and the payload length computed
  // further down would wrap for a shorter frame.
  if (length < frame_header_size) {
    refuse(sender, format_string("net warning: ignore short incoming frame from %s:%u\n",
                                 format_address(sender), uint32_t(sender_port)));
    return true;
  }
  frame_header header;
  if (!open_frame_header(bytes, length, header)) {
    refuse(sender, format_string("net warning: ignore frame with bad checksum from %s\n",
                                 format_address(sender)));
    return true;
  }
  int connection;
  {
    // The lock covers only the lookup and the creation. It has to be free again before
    // wait_for_slot, which takes it itself.
    section_guard guard(table_.lock());
    connection = find_or_accept(header, sender, sender_port, info);
  }
  if (connection == frame_needs_slot) {
    if (waiting) return false;
    // A resend of a frame that already waits needs no second slot.
    if (is_parked(sender, sender_port, header.id ^ opener_id_bit)) return true;
    if (!wait_for_slot(bytes, length, sender, sender_port, info))
      refuse(sender,
             format_string("net warning: ignore incoming frame from %s because we're out of slots\n",
                           format_address(sender)));
    return true;
  }
  if (connection < 0) return true;
  // find_or_accept tests the channel only for a new connection; this test covers frames of an
  // existing one before the channel reaches the stream.
  if (header.channel >= channel_count) {
    refuse(sender,
           format_string("net warning: ignore incoming frame from %s because channel is out of range\n",
                         format_address(sender)));
    return true;
  }
  uint32_t payload_length = uint32_t(length - frame_header_size);
  connection_record& r = table_.record(uint32_t(connection));
  if (stream_) {
    stream_->queue_incoming_frame(uint32_t(connection), header, bytes + frame_header_size,
                                  payload_length, now_());
  } else {
    // With no stream above, the frame does nothing more than put off the silence deadline.
    r.deadline = now_() + connection_silence_limit();
  }
  return true;
}

bool net_engine::is_parked(const net_address& sender, uint16_t sender_port, uint32_t id) const {
  for (const parked_frame& p : parked_) {
    frame_header h;
    // The parked bytes hold the id as the peer sent it, so the bit is flipped before comparing it
    // with this side's form. The cheap address test comes first, so only frames from the same peer
    // have their header opened.
    if (p.sender == sender && p.port == sender_port &&
        open_frame_header(p.bytes.data(), p.bytes.size(), h) && (h.id ^ opener_id_bit) == id)
      return true;
  }
  return false;
}

bool net_engine::end_half_open(uint32_t number, const char* reason) {
  connection_record& r = table_.record(number);
  // Whoever clears the flag first wins: a handler that has just accepted a
  // job of this connection keeps it.
  if (!r.half_open.exchange(false, std::memory_order_acq_rel)) return false;
  // Set before the drop, so that the connection already carries the mark when it is closed.
  r.no_linger.store(true, std::memory_order_release);
  table_.drop(number);
  refuse(r.address, format_string("net warning: con %u : connection from %s:%u %s\n", number,
                                  format_address(r.address), uint32_t(r.port), reason));
  return true;
}

bool net_engine::wait_for_slot(const uint8_t* bytes, size_t length, const net_address& sender,
                               uint16_t sender_port, const packet_info& info) {
  // Tested before anything is dropped: no connection should lose its slot for a frame that cannot
  // be kept.
  if (parked_.size() >= parked_frames_kept) return false;
  uint32_t t = now_();
  for (;;) {
    int oldest;
    {
      section_guard guard(table_.lock());
      oldest = table_.oldest_half_open(t);
    }
    if (oldest < 0) return false;
    // The table lock is released between the choice and this call, so the chosen connection may
    // have been established meanwhile. Then nothing is dropped and the loop looks for the next
    // oldest, until one is dropped or none is left.
    if (end_half_open(uint32_t(oldest), "dropped to make room for a new connection")) break;
  }
  // The bytes are copied because they lie in the receive buffer, which is used again by the next
  // pass.
  parked_.push_back({std::vector<uint8_t>(bytes, bytes + length), sender, sender_port, info, t});
  return true;
}

void net_engine::retry_parked_frames(uint32_t t) {
  // The count is fixed at the start, so a frame put back at the end is not tried twice in one
  // pass. Going round the whole queue this way also keeps it in order of age, which run_pass
  // relies on when it reads the front.
  for (size_t n = parked_.size(); n > 0; --n) {
    parked_frame p = std::move(parked_.front());
    parked_.pop_front();
    if (time_reached(p.since + parked_frame_life_ms, t)) {
      refuse(p.sender,
             format_string("net warning: ignore incoming frame from %s because we're out of slots\n",
                           format_address(p.sender)));
      continue;
    }
    // The waiting flag keeps a retry from dropping yet another half-open connection for the same
    // frame.
    if (!take_frame(p.bytes.data(), p.bytes.size(), p.sender, p.port, p.info, true))
      parked_.push_back(std::move(p));
  }
}

int net_engine::find_or_accept(const frame_header& header, const net_address& sender,
                               uint16_t sender_port, const packet_info& info) {
  uint32_t id = header.id ^ opener_id_bit;  // the id as this side stores it
  int found = table_.find(make_connection_key(sender, sender_port, id));
  if (found >= 0) {
    // A connection can be found yet no longer active: its record stays in the table until
    // release_closed frees it.
    if (table_.is_active(uint32_t(found))) return found;
    refuse(sender, format_string("net warning: ignore incoming frame from disconnected session %u channel %u\n",
                                 uint32_t(found), uint32_t(header.channel)));
    return frame_refused;
  }
  std::string from = format_address(sender);
  // After the flip, a set bit means that this side opened the connection. A peer cannot start such
  // a one, so a frame for it with no record behind it is refused.
  if (id & opener_id_bit) {
    refuse(sender, format_string("net warning: ignore incoming frame of non-existant connection from %s:%u\n",
                                 from, uint32_t(sender_port)));
    return frame_refused;
  }
  // Only a frame with seq 0 and ack 0 can open a connection; anything else belongs to an exchange
  // this side does not know.
  if (header.seq != 0 || header.ack != 0) {
    refuse(sender, format_string("net warning: ignore incoming non-initial frame from %s:%u\n",
                                 from, uint32_t(sender_port)));
    return frame_refused;
  }
  // A frame that would be refused for its channel opens nothing.
  if (header.channel >= channel_count) {
    refuse(sender, format_string("net warning: ignore incoming frame from %s because channel is out of range\n",
                                 from));
    return frame_refused;
  }
  if (table_.count_with_address(sender) >= max_connections_per_address) {
    refuse(sender, format_string("net warning: ignore incoming frame from %s that floods our connection\n",
                                 from));
    return frame_refused;
  }
  // Looked for only after the other tests, because frame_needs_slot may cost a half-open
  // connection its place; a frame refused above costs none.
  uint32_t number = table_.lowest_free();
  if (number >= max_connections) return frame_needs_slot;
  if (!table_.create(number, sender, sender_port, id, info, now_())) return frame_refused;
  // Marked while take_frame still holds the table lock, the same lock under which wait_for_slot
  // searches for the oldest half-open connection.
  table_.record(number).half_open.store(true, std::memory_order_release);
  trace(format_string("           session=%u              incoming connection from (%s:%u)\n",
                      number, from, uint32_t(sender_port)));
  return int(number);
}

void net_engine::request_punch_hole(const net_address& address, uint16_t port) {
  {
    std::lock_guard<std::mutex> g(punch_mutex_);
    punch_queue_.emplace_back(address, port);
  }
  // Woken after the entry is queued, so that the pass finds it, and outside the mutex, so that the
  // net thread does not have to wait for it.
  wake();
}

void net_engine::send_punch_holes() {
  for (;;) {
    std::pair<net_address, uint16_t> entry;
    {
      std::lock_guard<std::mutex> g(punch_mutex_);
      if (punch_queue_.empty()) return;
      // The entry is taken out under the mutex but sent without it, so a slow send does not hold
      // up request_punch_hole. It is gone from the queue whatever the send returns.
      entry = punch_queue_.front();
      punch_queue_.pop_front();
    }
    packet_info none{};
    int rc = port_.send(entry.first, entry.second, none,
                        reinterpret_cast<const uint8_t*>(punch_hole_datagram.data()),
                        punch_hole_datagram.size());
    // The address comes from a peer's message: one that cannot be reached
    // (port 0, a family without a socket) is traced, not fatal.
    if (rc < 0 && rc != socket_nothing_received)
      trace(format_string("net warning: cannot punch hole to %s:%u (%d)\n",
                          format_address(entry.first), uint32_t(entry.second), rc));
  }
}

int net_engine::send_frame(uint32_t connection, const frame_header& header, const uint8_t* payload,
                           uint32_t length) {
  if (connection >= max_connections) return -1;
  connection_record& r = table_.record(connection);
  uint8_t frame[frame_receive_buffer];
  // The second limit guards the local buffer whatever max_payload says. Subtracting the header
  // size from the constant, instead of adding it to length, keeps a huge length from wrapping past
  // the test.
  if (length > r.max_payload || length > frame_receive_buffer - frame_header_size) return -1;
  seal_frame_header(header, payload, length, frame);
  if (length) std::memcpy(frame + frame_header_size, payload, length);
  int rc = port_.send(r.address, r.port, r.info, frame, frame_header_size + length);
  // Only a frame that went out puts off the keep-alive; after a failed send it stays due at its
  // old time.
  if (rc == 0) r.keepalive_time = now_() + keepalive_interval_ms;
  return rc;
}

bool net_engine::queue_frame(uint32_t connection, const frame_header& header,
                             const uint8_t* payload, uint32_t length) {
  // False also means that the batch is full, so a caller with more than 32 frames has to flush in
  // between.
  if (connection >= max_connections || batch_count_ == frame_batch_size) return false;
  connection_record& r = table_.record(connection);
  if (length > r.max_payload || length > frame_receive_buffer - frame_header_size) return false;
  uint8_t* frame = batch_bytes_[batch_count_];
  seal_frame_header(header, payload, length, frame);
  if (length) std::memcpy(frame + frame_header_size, payload, length);
  datagram_slot& d = batch_[batch_count_];
  d.bytes = frame;
  d.length = frame_header_size + length;
  d.peer = r.address;
  d.peer_port = r.port;
  d.info = r.info;
  // Kept beside the slot so that flush_frames knows whose keep-alive to put off.
  batch_connections_[batch_count_] = connection;
  ++batch_count_;
  return true;
}

uint32_t net_engine::flush_frames(int& result) {
  result = 0;
  if (batch_count_ == 0) return 0;
  uint32_t sent = port_.send_batch(batch_, batch_count_, result);
  uint32_t t = now_();
  for (uint32_t i = 0; i < sent; ++i)
    table_.record(batch_connections_[i]).keepalive_time = t + keepalive_interval_ms;
  // The batch is emptied even when some frames did not go. They went in order, so the count
  // returned tells the caller which ones are left to be queued again.
  batch_count_ = 0;
  return sent;
}

// Lowers wait to the time left, never raises it: with wait 500, time 1200 and now 1000 it becomes
// 200. The unsigned difference also holds across the clock's wrap: from 0xFFFFFFF0 to 0x10 is 32
// ms.
static void lower_wait(uint32_t& wait, uint32_t time, uint32_t now) {
  if (time_reached(time, now)) {
    wait = 0;
  } else if (time - now < wait) {
    wait = time - now;
  }
}

uint32_t net_engine::check_connection_timers(uint32_t t) {
  uint32_t used = table_.used_count();
  for (uint32_t n = 0; n < used; ++n) {
    if (!table_.is_active(n)) continue;
    connection_record& r = table_.record(n);
    // When the limit has passed but end_half_open returns false, the connection was established
    // meanwhile and goes on to the ordinary timers below.
    if (r.half_open.load(std::memory_order_acquire) &&
        time_reached(r.opened_time + half_open_limit_ms, t) &&
        end_half_open(n, "dropped: not established within 15 s"))
      continue;
    // close_time counts only while close_armed is set, here and in the wait computed below.
    if (time_reached(r.deadline, t) || (r.close_armed && time_reached(r.close_time, t))) {
      table_.drop(n);
      continue;
    }
    if (time_reached(r.rate_timer, t)) {
      // Halves the window every 10 s down to min_window, then rests for 24 hours. With a minimum
      // of 4, a window of 20 goes to 10, then 5, then 2, which is raised to 4. The round-trip
      // minimum and the channels' timing marks are reset at each step.
      r.window /= 2;
      if (r.window <= r.min_window) {
        r.window = r.min_window;
        r.rate_timer = t + 86400000;
      } else {
        r.rate_timer = t + 10000;
      }
      r.min_rtt = 3000;
      for (channel_record& c : r.channels) c.timing_mark = 0;
    }
    if (time_reached(r.keepalive_time, t)) {
      // Nothing is sent here: an acknowledgement on channel 0 is marked as due now, for the
      // sending pass that run_pass calls next. Moving keepalive_time on keeps this from firing
      // again in each pass.
      r.channels[0].ack_pending = true;
      r.channels[0].ack_deadline = t;
      r.keepalive_time = t + keepalive_interval_ms;
    }
  }
  // A second loop, because the first one moves timers on and drops connections; the wait has to
  // come from the values it leaves behind.
  uint32_t wait = 0xFFFFFFFFu;
  for (uint32_t n = 0; n < used; ++n) {
    if (!table_.is_active(n)) continue;
    connection_record& r = table_.record(n);
    lower_wait(wait, r.rate_timer, t);
    lower_wait(wait, r.keepalive_time, t);
    lower_wait(wait, r.deadline, t);
    if (r.close_armed) lower_wait(wait, r.close_time, t);
    if (r.half_open.load(std::memory_order_acquire))
      lower_wait(wait, r.opened_time + half_open_limit_ms, t);
  }
  return wait;
}

}  // namespace tavrin
