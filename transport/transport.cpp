#include "transport/transport.h"
#include "transport/transport_io.h"

#include <algorithm>
#include <cstring>

#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "transport/frame_format.h"
#include "transport/job_trace.h"
#include "transport/peer_proof.h"
#include "transport/stream_offset.h"

namespace tavrin {

namespace {

// End states of one channel of an inactive connection (see transport.h).
enum : uint32_t {
  end_none = 0,
  end_lost_reported = 1,
  end_counted = 2,
  end_lingering = 3,
  end_linger_over = 4,
  end_finished_reported = 5,
  end_released = 6,
};

// Numbers outside the tables are the caller's fault.
uint32_t checked_channel(channel_number channel) {
  uint32_t c = to_index(channel);
  if (c >= channel_count) program_error("transport: no such channel");
  return c;
}
uint32_t checked_connection(connection_number connection) {
  uint32_t k = to_index(connection);
  if (k >= max_connections) program_error("transport: no such connection number");
  return k;
}

// get_job reads this much of what has arrived when it meets a record
// boundary; a record no longer than that needs no further read.
constexpr uint32_t record_read_ahead = 2048;

// put_job's record buffer is kept per thread up to this size.
constexpr size_t kept_record_buffer = 4u << 20;

uint32_t free_ring_space(const channel_record& ch, uint32_t channel) {
  return channel_table[channel].ring_size -
         (ch.written.load(std::memory_order_acquire) - ch.una.load(std::memory_order_acquire));
}

}  // namespace

transport::transport() = default;

transport::~transport() {
  if (net_) net_->stop();
}

int32_t transport::init(uint16_t port, bool is_client, const transport_options& options) {
  is_client_ = is_client;
  linger_ms_ = options.linger_ms;
  set_job_trace_is_client(is_client);
  // POSIX timers already run at a millisecond or finer; the finest period
  // asked for is therefore the one obtained.
  write_trace("info: granularity = %u msec\n", 2u);
  table_.seed_ids(tick_count_ms());
  for (const channel_properties& c : channel_table)
    if (c.ring_size == 0 || (c.ring_size & (c.ring_size - 1)) != 0 ||
        c.ring_size < c.max_job_size + job_framing_overhead)
      program_error("the channel table breaks its ring rules");

  if (options.port) {
    port_ = options.port;
  } else {
    if (!udp_ && bind_port(port) < 0) return transport_sockets_failed;
    port_ = udp_.get();
  }
  if (ring_.open(options.folder) < 0) return transport_no_ring_store;

  net_ = std::make_unique<net_engine>(table_, *port_, ring_.folder());
  if (options.clock) net_->set_clock(options.clock);
  streams_ = std::make_unique<stream_engine>(*net_, ring_.file(), ring_.folder(), is_client);
  if (options.system_clock) streams_->set_system_clock(options.system_clock);
  streams_->set_before_release([this](uint32_t) { wait_for_output_writers(); });
  net_->set_stream(streams_.get());
  if (options.start_thread && !net_->start()) return transport_no_thread;
  return 0;
}

int32_t transport::bind_port(uint16_t port) {
  udp_ = std::make_unique<udp_datagram_port>();
  int rc = udp_->open(port);
  if (rc < 0) udp_.reset();
  return rc;
}

uint16_t transport::local_port() const { return udp_ ? udp_->local_port() : 0; }

bool transport::channel_encrypted(const connection_record& r, uint32_t channel) const {
  if (!channel_table[channel].encrypted) return false;
  return channel != 7 || !r.no_encryption_ch7.load(std::memory_order_acquire);
}

void transport::copy_keys(connection_record& r, uint8_t payload_key[16], uint8_t mac_key[16]) {
  section_guard guard(keys_lock_);
  std::memcpy(payload_key, r.payload_key, 16);
  std::memcpy(mac_key, r.mac_key, 16);
}

// ------------------------------------------------------------------ sending

// A put_job call's place in its channel's order. Taken before the job is
// compressed; wait() returns when every earlier call of the channel has
// appended its record. The place is given up when the object goes, whatever
// way the call ends, so a later caller never waits for it in vain.
class transport::output_turn {
 public:
  explicit output_turn(channel_state& s) : s_(s) {
    std::lock_guard<std::mutex> g(s_.turn_mutex);
    ticket_ = s_.tickets_issued++;
  }
  ~output_turn() {
    wait();
    std::lock_guard<std::mutex> g(s_.turn_mutex);
    ++s_.tickets_served;
    s_.turn_changed.notify_all();
  }
  output_turn(const output_turn&) = delete;
  output_turn& operator=(const output_turn&) = delete;

  void wait() {
    if (waited_) return;
    std::unique_lock<std::mutex> g(s_.turn_mutex);
    s_.turn_changed.wait(g, [&] { return s_.tickets_served == ticket_; });
    waited_ = true;
  }

 private:
  channel_state& s_;
  uint64_t ticket_ = 0;
  bool waited_ = false;
};

void transport::put_job(channel_number channel, connection_number connection, const uint8_t* job,
                        uint32_t size) {
  const uint32_t c = checked_channel(channel), k = checked_connection(connection);
  trace_job(true, true, int32_t(k), c, job, size, 0);
  if (!table_.is_active(k)) return;  // looked at again when the record is appended
  const channel_properties& properties = channel_table[c];
  if (size < 1 || size > properties.max_job_size) program_error("put_job: bad job size");
  if (!properties.reliable && size + job_framing_overhead > table_.record(k).max_payload)
    program_error("put_job: an unreliable job must fit one frame");

  channel_state& s = channels_[c];
  output_turn turn(s);
  // Length field, payload (flag byte and at most the job), MAC.
  thread_local std::vector<uint8_t> record;
  record.resize(size_t(size) + 1 + job_record_overhead);
  uint32_t n = compress_job_payload(job, size, record.data() + job_record_length_size);
  turn.wait();
  append_record(s, c, k, record.data(), n);
  // A thread that once sent a huge job does not keep its buffer for ever.
  if (record.capacity() > kept_record_buffer) std::vector<uint8_t>().swap(record);
}

// Seals a compressed payload at the channel's write offset and queues it.
void transport::append_record(channel_state& s, uint32_t c, uint32_t k, uint8_t* record,
                              uint32_t n) {
  section_guard guard(s.output_lock);
  if (!table_.is_active(k)) return;
#ifdef TAVRIN_TEST_HOOKS
  if (append_pause_) append_pause_(c, k);
#endif
  connection_record& r = table_.record(k);
  channel_record& ch = r.channels[c];
  const channel_properties& properties = channel_table[c];

  uint8_t payload_key[16], mac_key[16];
  copy_keys(r, payload_key, mac_key);
  uint32_t written = ch.written.load(std::memory_order_relaxed);
  job_record_context context{r.wire_id(), written, c, channel_encrypted(r, c), payload_key,
                             mac_key};
  uint32_t record_size = s.out_framer.seal_record(context, record, n);

  // A ring may fill exactly: its offsets are not reduced modulo its size, so
  // a full ring and an empty one differ.
  if (uint64_t(written - ch.una.load(std::memory_order_acquire)) + record_size >
      properties.ring_size) {
    write_trace("net warning: put_job failed because outgoing queue of channel %u is full\n",
                uint32_t(uint8_t(c)));
    table_.drop(k);
    return;
  }
  // Before the record is published: the net thread may read it from the
  // channel's copy. A small record acknowledged before the channel's next
  // one never reaches the store.
  settle_failure failure;
  if (recent_copy::may_keep_unwritten(record_size)) {
    failure = streams_->keep_unwritten_outgoing(k, c, record, record_size, written, ch.una);
    written += record_size;
  } else {
    int rc = write_ring(ring_.file(), record, record_size, written,
                        ring_store::outgoing_position(k, c), properties.ring_size);
    failure = rc < 0 ? settle_failure{rc, k}
                     : streams_->keep_recent_outgoing(k, c, record, record_size, written - record_size);
  }
  // A failed write ends its connection: this record's, or that of the
  // channel's previous record, not yet acknowledged, written to the ring
  // just now.
  if (failure.error < 0) {
    write_trace("net warning: con %u : channel %u : the ring store cannot be written (%s) - disconnect\n",
                failure.connection, c, system_error_text(failure.error));
    table_.drop(failure.connection);
    if (failure.connection == k) return;
  }
  ch.written.store(written, std::memory_order_release);
  r.close_armed.store(false, std::memory_order_release);
  if (s.hold_count == 0) ch.published.store(written, std::memory_order_release);
  net_->wake();
}

// The connection was dropped before its end sequence began, so a caller
// that takes the lock after this sees it inactive; one that holds it now
// is let finish first.
void transport::wait_for_output_writers() {
#ifdef TAVRIN_TEST_HOOKS
  output_writer_waits_.fetch_add(1);
#endif
  for (channel_state& s : channels_) section_guard guard(s.output_lock);
}

void transport::begin_job_batch(channel_number channel) {
  channel_state& s = channels_[checked_channel(channel)];
  section_guard guard(s.output_lock);
  ++s.hold_count;
}

void transport::end_job_batch(channel_number channel) {
  const uint32_t c = checked_channel(channel);
  channel_state& s = channels_[c];
  {
    section_guard guard(s.output_lock);
    if (s.hold_count == 0) program_error("end_job_batch without begin_job_batch");
    if (--s.hold_count > 0) return;
    uint32_t used = table_.used_count();
    for (uint32_t k = 0; k < used; ++k) {
      // Only active records: one being set up or freed is cleared by the
      // net thread, and nothing of an inactive one is sent anyway.
      if (!table_.is_active(k)) continue;
      channel_record& ch = table_.record(k).channels[c];
      ch.published.store(ch.written.load(std::memory_order_relaxed), std::memory_order_release);
    }
  }
  net_->wake();
}

void transport::request_output_room(channel_number channel, connection_number connection) {
  const uint32_t c = checked_channel(channel), k = checked_connection(connection);
  if (!channel_table[c].reliable) program_error("request_output_room on an unreliable channel");
  if (!table_.is_active(k)) return;
  table_.record(k).channels[c].room_requested.store(true, std::memory_order_release);
  table_.reader_signal(c).release();
}

uint32_t transport::get_output_space(channel_number channel, connection_number connection) {
  const uint32_t c = checked_channel(channel), k = checked_connection(connection);
  uint32_t space = free_ring_space(table_.record(k).channels[c], c);
  return space <= job_framing_overhead ? 0 : space - job_framing_overhead;
}

// ------------------------------------------------------- connection control

int32_t transport::net_connect(const net_address& address, uint16_t port) {
  int number = table_.connect(address, port, now());
  return number < 0 ? -1 : number;
}

void transport::mark_connection_established(connection_number connection) {
  accept_connection(table_.record(checked_connection(connection)));
}

bool transport::is_connection_proven(connection_number connection) {
  return table_.record(checked_connection(connection)).proven.load(std::memory_order_acquire);
}

uint32_t transport::tick_count() const { return net_ ? net_->now() : tick_count_ms(); }

void transport::drop_connection(connection_number connection) {
  table_.drop(checked_connection(connection));
}

void transport::disconnect_session(connection_number connection, bool requested) {
  const uint32_t k = checked_connection(connection);
  if (requested) table_.record(k).no_linger.store(true, std::memory_order_release);
  table_.drop(k);
}

void transport::set_connection_keys(connection_number connection,
                                    const uint8_t keys[connection_keys_size]) {
  connection_record& r = table_.record(checked_connection(connection));
  section_guard guard(keys_lock_);
  std::memcpy(r.payload_key, keys, 16);
  std::memcpy(r.mac_key, keys + 16, 16);
}

void transport::set_connection_no_encryption(connection_number connection) {
  table_.record(checked_connection(connection)).no_encryption_ch7.store(true, std::memory_order_release);
}

void transport::close_connection_after_output(connection_number connection, uint32_t delay_ms) {
  const uint32_t k = checked_connection(connection);
  if (!table_.is_active(k)) return;
  connection_record& r = table_.record(k);
  r.close_delay.store(delay_ms, std::memory_order_relaxed);
  r.close_after_output.store(true, std::memory_order_release);
  net_->wake();  // the net thread arms the close once nothing is unacknowledged
}

void transport::get_connection_address(connection_number connection, net_address& address,
                                       uint16_t& port) {
  const uint32_t k = checked_connection(connection);
  section_guard guard(table_.lock());
  connection_record& r = table_.record(k);
  if (!r.in_use) program_error("get_connection_address of a free connection number");
  address = r.address;
  port = r.port;
}

void transport::request_punch_hole(const net_address& address, uint16_t port) {
  net_->request_punch_hole(address, port);
}

// ---------------------------------------------------------------- receiving

int32_t transport::read_incoming(connection_record& r, uint32_t connection, uint32_t channel,
                                 uint8_t* bytes, uint32_t length, uint32_t offset) {
  channel_record& ch = r.channels[channel];
  section_guard guard(streams_->spill_lock());
  if (ch.spill.active) return read_spill(ch.spill, bytes, length, offset);
  return streams_->read_incoming_through(connection, channel, bytes, length, offset);
}

int32_t transport::scan_connection(uint32_t c, uint32_t k, std::vector<uint8_t>& job) {
  connection_record& r = table_.record(k);
  channel_record& ch = r.channels[c];
  const channel_properties& properties = channel_table[c];
  channel_state& s = channels_[c];

  if (ch.room_requested.load(std::memory_order_acquire)) {
    if (free_ring_space(ch, c) < properties.max_job_size + job_framing_overhead) return -1;
    ch.room_requested.store(false, std::memory_order_release);
    return job_room_to_send;
  }

  for (;;) {
    uint32_t received = ch.received.load(std::memory_order_acquire);
    uint32_t read = ch.read.load(std::memory_order_relaxed);
    uint32_t wait = ch.wait.load(std::memory_order_relaxed);
    if (!offset_le(wait, received)) return -1;
    // Bytes of the stream at `read` already in in_record.
    uint32_t fetched = 0;
    if (wait == read) {
      // At a record boundary: its length tells how far to wait. What has
      // arrived is read in one go, so that a small record needs no second
      // read of the store.
      uint32_t available = received - read;
      if (available < job_record_length_size) return -1;
      fetched = std::min(available, record_read_ahead);
      s.in_record.resize(fetched);
      if (read_incoming(r, k, c, s.in_record.data(), fetched, read) < 0)
        program_error("the ring store cannot be read");
      int64_t length = get_i32le(s.in_record.data());
      if (length < 0) {
        uint32_t gap = uint32_t(-length + job_record_overhead);
        write_trace("net warning: con %u : channel %u : get_job() skips gap frame in cache (%u bytes)\n",
                    k, c, gap);
        // A gap is written whole before the stream moves past it, so one
        // that claims more than is there means the ring is corrupt.
        if (-length + job_record_overhead > int64_t(available)) {
          write_trace("net warning: con %u channel %u reception queue is full - gap is too large - disconnect\n",
                      k, c);
          table_.drop(k);
          return -1;
        }
        ch.read.store(read + gap, std::memory_order_release);
        ch.wait.store(read + gap, std::memory_order_release);
        continue;
      }
      if (length == 0 || length > int64_t(properties.max_job_size) + 1) {
        write_trace("net warning: con %u channel %u reception bad job size - disconnect\n", k, c);
        table_.drop(k);
        return -1;
      }
      wait = read + job_record_length_size + uint32_t(length) + job_mac_size;
      ch.wait.store(wait, std::memory_order_release);
      if (!offset_le(wait, received)) return -1;
    }

    // The whole record is there: take it out of the stream, then open it.
    uint32_t size = wait - read;
    if (size > fetched) {
      s.in_record.resize(size);
      if (read_incoming(r, k, c, s.in_record.data(), size, read) < 0)
        program_error("the ring store cannot be read");
    }
    ch.read.store(wait, std::memory_order_release);
    uint32_t n = size - job_record_overhead;
    uint8_t payload_key[16], mac_key[16];
    copy_keys(r, payload_key, mac_key);
    job_record_context context{r.id ^ opener_id_bit, read, c, channel_encrypted(r, c),
                               payload_key, mac_key};
    uint8_t* payload = s.in_record.data() + job_record_length_size;
    int32_t rc = s.in_framer.open_record(context, payload, n, payload + n,
                                         properties.max_job_size, job);
    if (rc == job_record_bad_mac) {
      write_trace("net warning: con %u channel %u received job with bad checksum - disconnect\n",
                  k, c);
      table_.drop(k);
      return -1;
    }
    if (rc < 0) {
      write_trace("net warning: con %u channel %u decompression failed\n", k, c);
      table_.drop(k);
      return -1;
    }
    return job_received;
  }
}

int32_t transport::advance_end(uint32_t c, uint32_t k, uint32_t& linger_wait) {
  connection_record& r = table_.record(k);
  {
    // The record may be freed or created by the net thread meanwhile.
    section_guard guard(table_.lock());
    if (!r.in_use || r.release.load(std::memory_order_acquire) || table_.is_active(k)) return -1;
  }
  section_guard guard(end_lock_);
  channel_record& ch = r.channels[c];
  uint32_t t = now();
  switch (ch.end_state) {
    case end_none:
      ch.end_state = end_lost_reported;
      return job_connection_lost;
    case end_lost_reported: {
      ch.end_state = end_counted;
      for (const channel_record& other : r.channels)
        if (other.end_state != end_counted) return -1;
      ch.end_state = end_lingering;
      ch.linger_deadline =
          r.no_linger.load(std::memory_order_acquire) ? t : t + linger_ms_.load();
      [[fallthrough]];
    }
    case end_lingering:
      if (!time_reached(ch.linger_deadline, t)) {
        linger_wait = std::min(linger_wait, ch.linger_deadline - t);
        return -1;
      }
      for (channel_record& other : r.channels) other.end_state = end_linger_over;
      ch.end_state = end_finished_reported;
      table_.drop(k);  // wakes every reader
      return job_connection_finished;
    case end_linger_over:
      ch.end_state = end_finished_reported;
      return job_connection_finished;
    case end_finished_reported: {
      ch.end_state = end_released;
      for (const channel_record& other : r.channels)
        if (other.end_state != end_released) return -1;
      r.release.store(true, std::memory_order_release);
      net_->wake();
      return -1;
    }
    default:
      return -1;
  }
}

get_job_result transport::get_job(channel_number channel, connection_number& connection,
                                  std::vector<uint8_t>& job, uint32_t timeout_ms) {
  const uint32_t c = checked_channel(channel);
  channel_state& s = channels_[c];
  uint32_t remaining = timeout_ms;
  for (;;) {
    uint32_t linger_wait = wait_forever;
    {
      section_guard guard(s.receive_lock);
      uint32_t used = table_.used_count();
      for (uint32_t pass = 0; pass < used; ++pass) {
        uint32_t k = s.start_position < used ? s.start_position : 0;
        s.start_position = k + 1;
        int32_t rc = table_.is_active(k) ? scan_connection(c, k, job)
                                         : advance_end(c, k, linger_wait);
        if (rc >= 0) {
          connection = connection_number(k);
          return get_job_result(rc);
        }
      }
    }
    uint32_t wait = std::min(remaining, linger_wait);
    uint32_t started = tick_count_ms();
    // A zero wait needs no sleep: the scan above was the look.
    if (wait > 0 && table_.reader_signal(c).wait(wait)) {
      remaining = timeout_ms;  // a wake-up starts again with the full time-out
      continue;
    }
    if (wait == remaining) {
      connection = connection_number(0xFFFFFFFFu);
      return job_time_out;
    }
    // Woken by the linger: look again with what is left of the time-out.
    if (remaining != wait_forever) {
      uint32_t waited = tick_count_ms() - started;
      remaining = waited >= remaining ? 0 : remaining - waited;
    }
  }
}

// ------------------------------------------------------- process transport

// The process's channel threads use these until the process ends, also
// while exit runs the destructors of statics: they are never destroyed.
transport& process_transport() {
  static transport* const instance = new transport;
  return *instance;
}

transport_io& process_transport_io() {
  static real_transport_io* const instance = new real_transport_io(process_transport());
  return *instance;
}

}  // namespace tavrin
