/*
 * Cuts published outgoing bytes into frames and turns arriving frames back into ordered byte
 * streams, kept in the ring store or a spill file. An arriving frame enters through
 * queue_incoming_frame, which places its payload and then passes its acknowledgement to
 * take_acknowledgement. In-order payloads for the ring collect in run_ and become visible to the
 * reader when flush_incoming_run stores them, so sending and starting a spill flush first.
 * send_pending_frames works the other way in a fixed order: time-outs, acknowledgements, data,
 * then the time until it must run again. A failed write drops its connection, so is_active is
 * asked again after steps that may write.
 */
#include "transport/stream.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/system_info.h"
#include "transport/job_framing.h"
#include "transport/peer_proof.h"
#include "transport/stream_offset.h"
#include "transport/stream_ranges.h"

namespace tavrin {

namespace {

// The steady clock cannot step back, so a later reading minus a channel's timing_mark stays a
// valid round trip even when the wall clock is set in between.
uint64_t steady_time_100ns() {
  auto since = std::chrono::steady_clock::now().time_since_epoch();
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100);
}

// The next of two tick times, keeping the earlier one.
void lower_wait(uint32_t& wait, uint32_t time, uint32_t now) {
  // A time already reached must give 0 here, because time - now would wrap to a huge wait. With
  // now 1000 and wait 500, a time of 1200 lowers wait to 200, 1700 leaves it at 500 and 990 makes
  // it 0.
  if (time_reached(time, now)) {
    wait = 0;
  } else if (time - now < wait) {
    wait = time - now;
  }
}

// The cut of a stranger's first frame must not be guessable from others.
uint32_t system_random() {
  uint32_t value = 0;
  if (random_bytes(&value, sizeof value) < 0) program_error("no random source for the transport");
  return value;
}

// Counts what was sent but not acknowledged over all channels, because they share one congestion
// window. The unsigned difference stays right when the offsets wrap, and a relaxed load is enough
// since una is moved on this thread.
uint32_t bytes_in_flight(const connection_record& r) {
  uint32_t sum = 0;
  for (const channel_record& c : r.channels) sum += c.next - c.una.load(std::memory_order_relaxed);
  return sum;
}

}  // namespace

// The engine keeps references to net and its connection table, so both must outlive it. The steady
// clock and the system's random source are defaults that the two setters can replace.
stream_engine::stream_engine(net_engine& net, file_handle ring_file, std::string spill_folder,
                             bool is_client)
    : net_(net),
      table_(net.table()),
      ring_file_(ring_file),
      spill_folder_(std::move(spill_folder)),
      is_client_(is_client),
      system_clock_(steady_time_100ns),
      cut_random_(system_random) {}

void stream_engine::set_throughput_level(uint32_t level) {
  // Levels outside the range are pulled to its ends: 5 becomes 11 and 30 becomes 18. Budgets and
  // waits are computed by shifting a 32-bit value by level_, which is undefined from 32 on.
  level_ = std::clamp(level, initial_throughput_level, highest_throughput_level);
}

// ---------------------------------------------------------------- receiving

void stream_engine::drop_after_failed_write(uint32_t connection, uint32_t channel,
                                            const char* file, int error) {
  write_trace("net warning: con %u : channel %u : %s cannot be written (%s) - disconnect\n",
              connection, channel, file, system_error_text(error));
  // After this the connection is no longer active. Callers either return at once or test is_active
  // before they touch its record again.
  table_.drop(connection);
}

bool stream_engine::write_incoming(connection_record& r, uint32_t connection, uint32_t channel,
                                   const uint8_t* payload, uint32_t length, uint32_t offset) {
  channel_record& ch = r.channels[channel];
  // Picks the store by the channel's state at this moment, so a caller that may start a spill has
  // to call make_room first. In-order data bound for the ring does not pass here; it is gathered
  // and written by flush_incoming_run.
  int rc = ch.spill.active
               ? write_spill(ch.spill, payload, length, offset)
               : write_ring(ring_file_, payload, length, offset,
                            ring_store::incoming_position(connection, channel),
                            channel_table[channel].ring_size);
  if (rc == 0) return true;
  drop_after_failed_write(connection, channel, ch.spill.active ? "the spill file" : "the ring store",
                          rc);
  return false;
}

// A channel's copy is shared by all connections, so the bytes that could not be written may belong
// to a connection other than the one being served. That is why the failure names the connection to
// drop, and why callers test their own connection afterwards.
void stream_engine::after_settle(uint32_t channel, settle_failure failure) {
  if (failure.error < 0)
    drop_after_failed_write(failure.connection, channel, "the ring store", failure.error);
}

bool stream_engine::write_gap(uint32_t connection, uint32_t channel, uint32_t offset,
                              uint32_t gap) {
  // The gap goes straight to the ring, past the channel's copy, so the copy is given up first.
  // Doing so can fail and drop this very connection, hence the test that follows.
  after_settle(channel, recent_incoming_[channel].drop());
  if (!table_.is_active(connection)) return false;
  static const uint8_t zeros[4096] = {};
  uint8_t length[4];
  // A negative length marks the record as a gap. The four length bytes and the zeros after them
  // cover exactly gap bytes, so the next real record starts at the offset its sender gave it.
  put_i32le(length, -int32_t(gap - job_record_overhead));
  uint32_t at = offset;
  uint64_t position = ring_store::incoming_position(connection, channel);
  uint32_t ring_size = channel_table[channel].ring_size;
  int rc = write_ring(ring_file_, length, 4, at, position, ring_size);
  for (uint32_t left = gap - 4; rc == 0 && left > 0;) {
    uint32_t chunk = std::min<uint32_t>(left, sizeof zeros);
    rc = write_ring(ring_file_, zeros, chunk, at, position, ring_size);
    left -= chunk;
  }
  if (rc == 0) return true;
  drop_after_failed_write(connection, channel, "the ring store", rc);
  return false;
}

// The order matters. Flushing the run may place its bytes in the channel's copy, so it has to come
// before the copies are forgotten; otherwise bytes of the old connection could be found under the
// same number by its next user. The rings are given back last, when nothing held here refers to
// them.
void stream_engine::release_connection(uint32_t connection) {
  if (before_release_) before_release_(connection);
  if (run_.connection == connection) flush_incoming_run();
  for (uint32_t c = 0; c < channel_count; ++c) {
    recent_incoming_[c].forget(connection);
    recent_outgoing_[c].forget(connection);
  }
  for (read_ahead& a : read_ahead_)
    if (a.connection == connection) a = read_ahead{};
  int rc = release_connection_rings(ring_file_, connection);
  // A file system without holes keeps the space until the process ends;
  // saying so once is enough.
  if (rc < 0 && !release_failure_traced_) {
    release_failure_traced_ = true;
    write_trace("net warning: the ring store cannot give back the space of con %u (%s)\n",
                connection, system_error_text(rc));
  }
}

bool stream_engine::continues_incoming_run(uint32_t connection, uint32_t channel, uint32_t seq,
                                          uint32_t length) const {
  // The two tests of seq differ once stored out-of-order data has been joined: visible then lies
  // beyond the gathered bytes. With start 1000, length 500 and visible 2300, the next frame begins
  // at 2300, not 1500, so it needs a run of its own.
  return run_.length > 0 && run_.connection == connection && run_.channel == channel &&
         seq == run_.start + run_.length && seq == run_.visible && length > 0 &&
         run_.length + length <= incoming_run_size;
}

void stream_engine::give_reader_work(uint32_t channel) {
  // The flag goes up only when release() returns true, and it stays up until
  // take_readers_given_work collects it.
  if (table_.reader_signal(channel).release()) readers_given_work_ = true;
}

void stream_engine::flush_incoming_run() {
  if (run_.length == 0) return;
  uint32_t k = run_.connection, c = run_.channel;
  uint32_t at = run_.start;
  uint32_t length = run_.length;
  // Emptied before anything below can fail, so no return path leaves a run that would be written a
  // second time.
  run_.length = 0;
  channel_record& ch = table_.record(k).channels[c];
  const uint64_t position = ring_store::incoming_position(k, c);
  const uint32_t ring_size = channel_table[c].ring_size;
  // Before the reader can see the bytes: it reads them from the copy. A
  // small run it takes at once never reaches the store.
  if (recent_copy::may_keep_unwritten(length)) {
    after_settle(c, recent_incoming_[c].keep_unwritten(k, run_.bytes.data(), length, run_.start,
                                                       {ring_file_, position, ring_size, &ch.read}));
  } else {
    int rc = write_ring(ring_file_, run_.bytes.data(), length, at, position, ring_size);
    if (rc < 0) {
      after_settle(c, recent_incoming_[c].drop());
      drop_after_failed_write(k, c, "the ring store", rc);
      return;
    }
    after_settle(c, recent_incoming_[c].keep(k, run_.bytes.data(), length, run_.start));
  }
  if (!table_.is_active(k)) return;  // earlier bytes of it could not be written
  // The release store comes after the bytes are kept or written, so a reader that sees the new
  // offset also finds the bytes. visible may be beyond the run's own end when the run closed a
  // hole in front of stored ranges.
  ch.received.store(run_.visible, std::memory_order_release);
  // The reader is woken only when the offset it waits for is reached. If it waits for 5000 and the
  // stream stands at 4000, waking it would gain nothing.
  if (offset_le(ch.wait.load(std::memory_order_acquire), run_.visible))
    give_reader_work(c);
}

// Measures from the reader's position to the end of the new data, so out-of-order data counts with
// the hole in front of it. False has two meanings, frame lost or connection dropped, and callers
// tell them apart with is_active.
bool stream_engine::make_room(connection_record& r, uint32_t connection, uint32_t channel,
                              uint32_t end) {
  channel_record& ch = r.channels[channel];
  uint32_t read = ch.read.load(std::memory_order_acquire);
  if (ch.spill.active) {
    // A spilling stream is no longer bound by the ring size. When its reader falls spill_limit
    // behind, the connection is dropped, not just the frame.
    if (end - read < spill_limit) return true;
    table_.drop(connection);
    return false;
  }
  if (end - read <= channel_table[channel].ring_size) return true;
  write_trace("net: con %u : channel %u : incoming queue full\n", connection, channel);
  if (!channel_table[channel].reliable || !is_client_) return false;
  flush_incoming_run();  // the spill file starts with every byte received so far
  if (!table_.is_active(connection)) return false;
  after_settle(channel, recent_incoming_[channel].settle());  // read from the ring below
  if (!table_.is_active(connection)) return false;
  section_guard guard(spill_lock_);
  // Runs under spill_lock_ so that get_job cannot read while the channel changes from ring to
  // file. From here on write_incoming sends the channel's data to the spill file.
  int rc = start_spill(ch.spill, spill_folder_, ring_file_,
                       ring_store::incoming_position(connection, channel),
                       channel_table[channel].ring_size, read,
                       ch.received.load(std::memory_order_relaxed));
  if (rc < 0) {
    drop_after_failed_write(connection, channel, "the spill file", rc);
    return false;
  }
  // Only read..received moves into the spill file; out-of-order data beyond
  // it stays behind in the ring and must come again.
  ch.ranges.clear();
  return true;
}

// Places one frame relative to the in-order point. Data that starts there extends the stream,
// reliable data ahead of it is stored and listed in ranges, and anything else only causes an
// acknowledgement. The frame's own acknowledgement is taken at the end even when its payload was
// not stored, unless the connection was dropped on the way.
void stream_engine::queue_incoming_frame(uint32_t connection, const frame_header& header,
                                         const uint8_t* payload, uint32_t n, uint32_t t) {
  connection_record& r = table_.record(connection);
  const uint32_t c = header.channel;
  channel_record& ch = r.channels[c];
  const channel_properties& properties = channel_table[c];
  const uint32_t seq = header.seq;
  // Everything else sees the store and the offsets as if each frame had
  // been written on its own.
  bool gathering = continues_incoming_run(connection, c, seq, n) && !ch.spill.active;
  if (!gathering) flush_incoming_run();
  if (!table_.is_active(connection)) return;  // a failed write dropped it
  // While a run is open, ch.received lags behind what has been taken, so the in-order point has to
  // come from the run.
  uint32_t received = gathering ? run_.visible : ch.received.load(std::memory_order_relaxed);

  // The reader has taken everything that was diverted: back to the ring.
  if (ch.spill.active && ch.read.load(std::memory_order_acquire) == received) {
    section_guard guard(spill_lock_);
    if (close_spill_file(ch.spill, spill_folder_) < 0) program_error("cannot close a spill file");
    ch.ranges.clear();  // data beyond received was in the spill file: it comes again
  }

  // Lost unreliable data becomes a gap record.
  if (!properties.reliable && seq != received) {
    uint32_t gap = seq - received;
    uint32_t read = ch.read.load(std::memory_order_acquire);
    // The upper bound on gap rejects data from behind the stream: with received 1000 and seq 900
    // the difference wraps to 4294967196. With seq 1500 the gap is 500 bytes, received moves to
    // 1500, and the frame then counts as in order below.
    if (gap > job_record_overhead && gap < 2147483647u && seq - read < properties.ring_size &&
        !ch.spill.active) {
      if (!write_gap(connection, c, received, gap)) return;
      received = seq;
      ch.received.store(received, std::memory_order_release);
      write_trace("net: con %u : channel %u : creating gap frame in cache (%u bytes)\n",
                  connection, c, gap);
    }
  }

  if (seq == received) {
    uint32_t kept = n;
    if (n > 0 && !make_room(r, connection, c, received + n)) {
      if (!table_.is_active(connection)) return;  // dropped by the room rule
      // A reliable frame that does not fit keeps what fits: the reader may
      // be waiting for exactly those bytes to finish a record and make room
      // (a ring only one largest record long could otherwise never move).
      // An unreliable frame is lost whole.
      kept = properties.reliable
                 ? properties.ring_size - (received - ch.read.load(std::memory_order_acquire))
                 : 0;
    }
    if (n == 0 || kept > 0) {
      // An in-order frame without payload gets here too, so it keeps a silent connection alive.
      r.deadline = t + connection_silence_limit();
      if (kept > 0) {
        bool gather = !ch.spill.active;
        if (gather) {
          if (run_.length == 0) {
            run_.connection = connection;
            run_.channel = c;
            run_.start = received;
            if (run_.bytes.size() < incoming_run_size) run_.bytes.resize(incoming_run_size);
          }
          if (kept > incoming_run_size - run_.length) {
            flush_incoming_run();
            if (!table_.is_active(connection)) return;
            run_.connection = connection;
            run_.channel = c;
            run_.start = received;
          }
          std::memcpy(run_.bytes.data() + run_.length, payload, kept);
          run_.length += kept;
        } else {
          after_settle(c, recent_incoming_[c].drop());
          if (!table_.is_active(connection)) return;
          if (!write_incoming(r, connection, c, payload, kept, received)) return;
        }
        received += kept;
        if (!properties.reliable) {
          // An unreliable frame is acknowledged at the next sending step; one that starts at
          // offset 0 does not ask for it.
          if (seq != 0) {
            ch.ack_pending = true;
            ch.ack_deadline = t;
          }
        } else {
          // Out-of-order data that now follows in order. Ranges wholly
          // behind the stream (a resend overlapped them) are discarded.
          while (!ch.ranges.empty() && offset_le(ch.ranges.front().start, received)) {
            uint32_t end = ch.ranges.front().start + ch.ranges.front().length;
            // With received at 3000, a range 2900..3500 moves it to 3500, while a range 2000..2500
            // changes nothing and is just erased. The loop goes on because the new end may touch
            // the next range.
            if (offset_lt(received, end)) received = end;
            ch.ranges.erase(ch.ranges.begin());
          }
          uint32_t due;
          // A delayed acknowledgement can ride on a data frame. After a full frame with nothing of
          // our own left to send, no data frame would carry it, so it is due at once.
          if (kept == r.max_payload)
            due = ch.next == ch.published.load(std::memory_order_acquire)
                      ? t
                      : t + full_frame_ack_delay_ms;
          else
            due = t + short_frame_ack_delay_ms;
          // Keeps the earlier deadline. One pending for 1100 stays when due is 1250 but moves when
          // due is 1050, so a steady flow of frames cannot postpone the acknowledgement forever.
          if (!ch.ack_pending || !tick_before(ch.ack_deadline, due + 1)) ch.ack_deadline = due;
          ch.ack_pending = true;
        }
        if (gather) {
          run_.visible = received;  // published when the run is written
        } else {
          // Spilled data was written just above, so it can be shown to the reader now instead of
          // waiting for a flush.
          ch.received.store(received, std::memory_order_release);
          if (offset_le(ch.wait.load(std::memory_order_acquire), received))
            give_reader_work(c);
        }
      }
    }
  } else if (n > 0) {
    // Out of order: a duplicate acknowledgement tells the sender where the
    // stream stands. A frame without payload asks for none, so two peers
    // that both miss data do not bounce acknowledgements back and forth.
    ch.ack_pending = true;
    ch.ack_deadline = t;
    // A stranger's data far ahead is dropped like data beyond the ring.
    bool within_reach = !r.half_open.load(std::memory_order_acquire) ||
                        uint64_t(seq - received) + n <= half_open_window;
    if (properties.reliable && offset_lt(received, seq) && within_reach) {
      // The range is listed only after its bytes are stored. Otherwise a failed write would leave
      // a range that later moves received over bytes that are not there.
      if (make_room(r, connection, c, seq + n) &&
          write_incoming(r, connection, c, payload, n, seq))
        insert_stream_range(ch.ranges, seq, n);
      if (!table_.is_active(connection)) return;
    }
  }

  take_acknowledgement(r, connection, c, header.ack, t);
}

void stream_engine::take_acknowledgement(connection_record& r, uint32_t, uint32_t c,
                                         uint32_t ack, uint32_t t) {
  channel_record& ch = r.channels[c];
  // This comes before every other use of ack, so a guessed value cannot move una, the round-trip
  // estimate or the window.
  if (awaits_proof(r)) {
    proof_verdict verdict = judge_acknowledgement(ch, ack);
    apply_proof_verdict(r, verdict);
    if (verdict == proof_verdict::failed) return;  // a guess acknowledges nothing
  }
  uint32_t una = ch.una.load(std::memory_order_relaxed);
  // New data acknowledged, and never more than was published.
  if (!offset_lt(una, ack) || !offset_le(ack, ch.published.load(std::memory_order_acquire)))
    return;
  uint32_t acknowledged = ack - una;

  // A sample is taken when the acknowledgement covers the end of the timed frame. A mark of 0
  // means that nothing is being timed.
  if (ch.timing_mark != 0 && offset_le(ch.timed_offset, ack) && offset_le(ack, ch.next)) {
    uint64_t elapsed = system_clock_() - ch.timing_mark;
    // Shifting by 13 turns 100 ns units into steps of about 0.82 ms: 50 ms is 500000 units and
    // gives a sample of 61.
    uint32_t sample = uint32_t(std::min<uint64_t>(elapsed >> 13, 0xFFFFFFFFu));
    ch.timing_mark = 0;
    r.last_rtt = sample;
    if (sample < r.min_rtt) r.min_rtt = sample;
    if (sample <= 1000) {
      r.srtt = (7 * r.srtt + sample) / 8;
      // The deviation is taken from the srtt just updated. With srtt 80, rttvar 10 and a sample of
      // 160, srtt becomes 90, the deviation is 70 and rttvar becomes 25.
      uint32_t deviation = sample > r.srtt ? sample - r.srtt : r.srtt - sample;
      r.rttvar = (3 * r.rttvar + deviation) / 4;
    }
  }

  // The window grows only when it was filled; a sender with little to send learns nothing about
  // the path. Above the threshold, a window of 8000 needs 32000 acknowledged bytes to grow by one
  // max_payload.
  if (r.in_flight >= r.window) {
    if (r.window < r.slow_start_threshold) {
      r.avoidance_count = 0;
      r.window += acknowledged;
    } else {
      r.avoidance_count += acknowledged;
      if (r.avoidance_count >= 4 * r.window) {
        r.avoidance_count -= 4 * r.window;
        r.window += r.max_payload;
      }
    }
  }

  r.deadline = t + connection_silence_limit();

  if (!r.local) {
    if (!meter_running_) {
      meter_running_ = true;
      meter_start_ = t;
      meter_bytes_ = 0;
    }
    meter_bytes_ += acknowledged;
    if (t - meter_start_ >= 1000) {
      // The level rises when at least half of the rate was acknowledged. At level 11, 1100000
      // bytes in 1000 ms give 2200 >> 11 = 1 and raise it, while 900000 bytes give 0. The meter
      // then stops until the next acknowledgement, so each period adds at most one level.
      uint32_t rate = ((meter_bytes_ / (t - meter_start_)) * 2) >> level_;
      if (rate > 0 && level_ < highest_throughput_level) ++level_;
      meter_running_ = false;
    }
  }

  // After a time-out next is back at una, yet the frames sent before may still have arrived. If
  // next fell from 5000 to 1000 and 3000 is now acknowledged, sending goes on at 3000; this also
  // keeps una <= next.
  if (offset_lt(ch.next, ack)) ch.next = ack;
  ch.una.store(ack, std::memory_order_release);
  arm_close_when_acknowledged(r, t);

  const channel_properties& properties = channel_table[c];
  // Someone waiting for room in the outgoing ring is woken through the same semaphore as the
  // reader, and only once a job of the largest size fits.
  if (ch.room_requested.load(std::memory_order_acquire) &&
      properties.ring_size - (ch.written.load(std::memory_order_acquire) - ack) >=
          properties.max_job_size + job_framing_overhead)
    give_reader_work(c);
}

// Compares with written, not published, so bytes still to be published also hold the close back.
// close_time is stored before the release store of close_armed, so whoever sees the flag sees the
// time.
void stream_engine::arm_close_when_acknowledged(connection_record& r, uint32_t t) {
  if (!r.close_after_output.load(std::memory_order_acquire)) return;
  for (const channel_record& c : r.channels)
    if (c.written.load(std::memory_order_acquire) != c.una.load(std::memory_order_relaxed)) return;
  r.close_time = t + r.close_delay.load(std::memory_order_relaxed);
  r.close_armed.store(true, std::memory_order_release);
}

// ------------------------------------------------------------------ sending

void stream_engine::retransmit(connection_record& r, uint32_t connection, uint32_t t) {
  for (uint32_t c = 0; c < channel_count; ++c) {
    channel_record& ch = r.channels[c];
    uint32_t una = ch.una.load(std::memory_order_relaxed);
    if (una == ch.next || !time_reached(ch.rto_deadline, t)) continue;
    // With 20000 bytes in flight and a max_payload of 1400 the threshold becomes 10000; with 3000
    // in flight it becomes 2800. Setting the window equal to it makes growth continue with the
    // slow rule instead of slow start.
    r.slow_start_threshold = std::max(2 * r.max_payload, bytes_in_flight(r) / 2);
    r.window = r.slow_start_threshold;
    if (!channel_table[c].reliable) {
      ch.una.store(ch.next, std::memory_order_release);  // abandoned: the peer sees a gap
      arm_close_when_acknowledged(r, t);
    } else {
      write_trace("net warning: con %u : channel %u : retransmitting frames una=%u\n", connection,
                  c, una);
      ch.next = una;
    }
    // Doubling the estimate lengthens the next time-out, so repeated losses space out the resends.
    // The running measurement is cancelled as well, because an acknowledgement could no longer be
    // matched to one sending.
    r.srtt = std::min<uint32_t>(1000, 2 * r.srtt);
    r.min_rtt = 3000;
    ch.timing_mark = 0;
    ch.rto_deadline = t + idle_rto_ms;
  }
}

uint32_t stream_engine::refill_budget(uint32_t t) {
  // Time is counted in 1/1024 ms and the shift by level_ turns it into bytes: 3 ms at level 11
  // give 6144 bytes. The cap is 256 ms at that level, which is 524288 bytes; paid_until_ moves up
  // with it so that older idle time is not saved for later.
  uint32_t now = t * 1024;
  uint32_t elapsed = now - paid_until_;
  uint32_t cap = 536870912u >> level_;
  if (elapsed > cap) {
    elapsed = cap;
    paid_until_ = now - cap;
  }
  return uint32_t((uint64_t(elapsed) << level_) / 1024);
}

bool stream_engine::send_acknowledgements(uint32_t t, uint32_t& budget, uint32_t& used) {
  uint32_t count = table_.used_count();
  for (uint32_t n = 0; n < count; ++n) {
    if (!table_.is_active(n)) continue;
    connection_record& r = table_.record(n);
    for (uint32_t c = 0; c < channel_count; ++c) {
      channel_record& ch = r.channels[c];
      // Acknowledgements not yet due are left alone, since a data frame sent in the same step may
      // carry them.
      if (!ch.ack_pending || !time_reached(ch.ack_deadline, t)) continue;
      if (budget < r.overhead) return false;
      frame_header header{r.wire_id(), ch.next, ch.received.load(std::memory_order_relaxed),
                          uint8_t(c)};
      if (net_.send_frame(n, header, nullptr, 0) != 0) {
        write_trace("net warning: con %u : sending failed : output buffers full\n", n);
        return false;
      }
      ch.ack_pending = false;
      budget -= r.overhead;
      used += r.overhead;
    }
  }
  return true;
}

void stream_engine::read_outgoing(uint32_t n, uint32_t c, uint32_t offset, uint32_t published,
                                  uint8_t* out, uint32_t length) {
  // A record put_job has just written is usually sent at once.
  if (recent_outgoing_[c].read(n, out, length, offset)) return;
  read_ahead* slot = nullptr;
  read_ahead* oldest = &read_ahead_[0];
  for (read_ahead& a : read_ahead_) {
    if (a.connection == n && a.channel == c) slot = &a;
    if (a.last_use < oldest->last_use) oldest = &a;
  }
  // An offset before the slot's start wraps to a large number and fails the first test. With start
  // 10000 and length 5000, a frame of 1400 bytes at 12000 is served from the slot; one at 9000 or
  // 14000 is read anew.
  if (!slot || offset - slot->start > slot->length || slot->length - (offset - slot->start) < length) {
    // Read what is published from here on, as far as a slot holds; never
    // less than the frame needs.
    // More channels sending at once than there are slots: a read-ahead
    // would be thrown away before it is used, so read only the frame.
    bool crowded = !slot && oldest->length > 0 &&
                   oldest->last_use + 2 * read_ahead_slots > read_ahead_clock_;
    if (!slot) slot = oldest;
    uint32_t want = crowded ? length
                            : std::max(length, std::min<uint32_t>(published - offset, read_ahead_size));
    want = std::min(want, channel_table[c].ring_size);
    slot->bytes.resize(read_ahead_size > want ? read_ahead_size : want);
    uint32_t at = offset;
    // Reads through the channel's copy because a record kept unwritten may not be in the ring yet.
    if (recent_outgoing_[c].read_ring_through(n, slot->bytes.data(), want, at, ring_file_,
                                              ring_store::outgoing_position(n, c),
                                              channel_table[c].ring_size) < 0)
      program_error("the ring store cannot be read");
    slot->connection = n;
    slot->channel = c;
    slot->start = offset;
    slot->length = want;
  }
  slot->last_use = ++read_ahead_clock_;
  std::memcpy(out, slot->bytes.data() + (offset - slot->start), length);
}

int stream_engine::send_data_frame(connection_record& r, uint32_t n, uint32_t c, uint32_t t,
                                   uint32_t& budget, uint32_t& used) {
  channel_record& ch = r.channels[c];
  uint32_t published = ch.published.load(std::memory_order_acquire);
  // The window is tested before the frame is added, so the last frame may exceed it: with a window
  // of 4000 and 3900 in flight, a full frame still goes.
  if (ch.next == published || r.in_flight >= r.window) return 0;
  uint32_t m = std::min(r.max_payload, published - ch.next);
  if (r.overhead + m > budget) return -1;
  uint8_t payload[ipv6_max_payload];
  read_outgoing(n, c, ch.next, published, payload, m);
  const bool proving = awaits_proof(r);
  if (proving) {
    // The size of the whole first record, or the largest value when the payload is too short to
    // hold its length field.
    uint32_t first_record = m >= job_record_length_size
                                ? get_u32le(payload) + job_record_overhead
                                : 0xFFFFFFFFu;
    m = unproven_frame_length(ch, channel_table[c].reliable, m, first_record, cut_random_());
    if (m == 0) return 0;
  }
  if (!channel_table[c].reliable) {
    // Whole records only: an unreliable frame never splits a job.
    uint32_t position = 0;
    while (position + job_framing_overhead <= m) {
      uint32_t length = get_u32le(payload + position);
      // The sum is made in 64 bits so that a huge length cannot wrap and appear to fit. Records of
      // 500, 600 and 700 bytes in a 1400-byte payload give a frame of 1100, since the third would
      // end at 1800.
      if (uint64_t(position) + length + job_record_overhead > m) break;
      position += length + job_record_overhead;
    }
    m = position;
    if (m < job_framing_overhead) program_error("an unreliable job does not fit one frame");
  }
  frame_header header{r.wire_id(), ch.next, ch.received.load(std::memory_order_relaxed),
                      uint8_t(c)};
  // Emptying a full batch also resets queued_count_, which keeps the entry below inside queued_.
  // When the flush fails it has put next back, so the header just built is stale and must not be
  // used.
  if (net_.queued_frames() == net_engine::frame_batch_size && !flush_data_frames(budget, used))
    return -1;
  if (!net_.queue_frame(n, header, payload, m)) {
    write_trace("net warning: con %u : sending failed : output buffers full\n", n);
    return -1;
  }
  // Saved before any of the changes below, because these old values are what flush_data_frames
  // restores.
  queued_[queued_count_++] = {n,           c,           m,           ch.next,          r.in_flight,
                              ch.timed_offset, ch.rto_deadline, r.rate_timer, ch.timing_mark,
                              ch.ack_pending};
  if (proving) note_unproven_frame(ch, channel_table[c].reliable, ch.next, m);
  ch.next += m;
  ch.ack_pending = false;  // the frame carries the acknowledgement
  r.in_flight += m;
  if (ch.timing_mark == 0) {
    ch.timing_mark = system_clock_();
    // 0 stands for no measurement, so a clock reading of 0 is stored as 1.
    if (ch.timing_mark == 0) ch.timing_mark = 1;
    ch.timed_offset = ch.next;
  }
  // Each frame sent restarts the channel's time-out. With srtt 60 and rttvar 10 it is 270 + 60 +
  // 40 = 370 ms after t.
  ch.rto_deadline = t + retransmit_base_ms + r.srtt + 4 * r.rttvar;
  r.rate_timer = t + 10000;
  budget -= r.overhead + m;
  used += r.overhead + m;
  return 1;
}

bool stream_engine::flush_data_frames(uint32_t& budget, uint32_t& used) {
  int result = 0;
  uint32_t sent = net_.flush_frames(result);
  uint32_t count = queued_count_;
  queued_count_ = 0;
  if (sent == count) return true;
  // Newest first, so each field returns to what it was before the first
  // frame that did not go.
  for (uint32_t i = count; i-- > sent;) {
    const queued_frame& q = queued_[i];
    connection_record& r = table_.record(q.connection);
    channel_record& ch = r.channels[q.channel];
    // Two frames of 1000 bytes sent from offset 5000 saved next as 5000 and 6000. Undoing the
    // second and then the first ends at 5000; the other order would leave 6000 and skip the first
    // frame.
    ch.next = q.next;
    r.in_flight = q.in_flight;
    ch.timed_offset = q.timed_offset;
    ch.rto_deadline = q.rto_deadline;
    r.rate_timer = q.rate_timer;
    ch.timing_mark = q.timing_mark;
    ch.ack_pending = q.ack_pending;
    // Returning the bytes means that send_pending_frames charges only for frames that went out.
    budget += r.overhead + q.length;
    used -= r.overhead + q.length;
  }
  write_trace("net warning: con %u : sending failed : output buffers full\n",
              queued_[sent].connection);
  return false;
}

// A lower channel is served until no connection can send on it, and only then comes the next one.
// Within a channel each connection sends one frame per round, so one with much data cannot hold up
// the others.
bool stream_engine::send_data(uint32_t t, uint32_t& budget, uint32_t& used) {
  for (uint32_t c = 0; c < channel_count; ++c) {
    for (;;) {
      bool sent = false;
      uint32_t count = table_.used_count();
      for (uint32_t n = 0; n < count; ++n) {
        if (!table_.is_active(n)) continue;
        int rc = send_data_frame(table_.record(n), n, c, t, budget, used);
        // The flush result is deliberately overridden with false: the step did not finish, and the
        // caller has to plan an early return.
        if (rc < 0) {
          // Frames built before the budget ran out still go.
          return flush_data_frames(budget, used) && false;
        }
        if (rc > 0) sent = true;
      }
      if (!sent) break;
    }
  }
  return flush_data_frames(budget, used);
}

uint32_t stream_engine::send_pending_frames(uint32_t t) {
  flush_incoming_run();  // acknowledgements name what is stored
  uint32_t count = table_.used_count();
  for (uint32_t n = 0; n < count; ++n)
    if (table_.is_active(n)) retransmit(table_.record(n), n, t);
  for (uint32_t n = 0; n < count; ++n) {
    if (!table_.is_active(n)) continue;
    connection_record& r = table_.record(n);
    // Acknowledgements move una but leave in_flight alone, so it is counted anew here, after the
    // time-outs have moved next or una. Without this the window would stay full.
    r.in_flight = bytes_in_flight(r);
    // A close asked for while nothing was outstanding has no acknowledgement
    // to wait for: arm it now.
    if (!r.close_armed.load(std::memory_order_acquire)) arm_close_when_acknowledged(r, t);
  }

  uint32_t budget = refill_budget(t);
  uint32_t used = 0;
  bool finished = send_acknowledgements(t, budget, used);
  if (finished) finished = send_data(t, budget, used);
  // Sending is paid for in time: 2048 bytes at level 11 move paid_until_ by 1024 units, which is 1
  // ms.
  paid_until_ += uint32_t((uint64_t(used) * 1024) >> level_);

  // This value remains when no deadline is pending and means that there is nothing to wait for.
  uint32_t wait = 0xFFFFFFFFu;
  count = table_.used_count();
  for (uint32_t n = 0; n < count; ++n) {
    if (!table_.is_active(n)) continue;
    connection_record& r = table_.record(n);
    if (r.close_armed.load(std::memory_order_acquire)) lower_wait(wait, r.close_time, t);
    for (const channel_record& ch : r.channels) {
      if (ch.una.load(std::memory_order_relaxed) != ch.next) lower_wait(wait, ch.rto_deadline, t);
      if (ch.ack_pending) lower_wait(wait, ch.ack_deadline, t);
    }
  }
  if (!finished) {
    // Out of budget or socket room: wake when the bucket holds a full frame
    // again (never later than the time it takes to fill completely).
    uint32_t refill = std::max<uint32_t>(1, ((ipv6_max_payload + ipv6_frame_overhead) >> level_) + 1);
    // The last term is the time a completely empty bucket needs to fill: 256 ms at level 11 and 2
    // ms at level 18.
    wait = std::min({wait, refill, uint32_t(524288u >> level_)});
  }
  return wait;
}

}  // namespace tavrin
