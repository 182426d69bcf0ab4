// A crowd in the avatar move relay: 1024 sessions walking about 1.4 m/s
// over 3 x 3 areas, one report in 100 a jump of more than 250 units. Every
// 16 ms tick each session reports one move and acknowledges what it
// received in the tick before; then the six relay tasks run. The time of
// a tick's requests and tasks is taken on one core; p50, p99 and the
// largest are printed with the entries and bytes each session receives
// per second. The reference runs the same load on a plain transcription of
// the relay's sets (std::set by key and by value then key, neighbours in a
// std::map and a std::set) and the ratio of the p50 is printed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bitset>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "app/server_assembly.h"
#include "bench/run_time_reporter.h"
#include "foundation/bytes.h"
#include "foundation/crypto/adler32.h"
#include "server/core/dispatch_io.h"
#include "server/core/neighbours.h"
#include "server/core/server_hooks.h"
#include "server/core/sessions.h"
#include "server/world/move_relay.h"
#include "transport/job_types.h"

using namespace tavrin;

namespace {

// Session numbers run from 0 to 1023. The reference packs two of them into one 32-bit key and
// masks acknowledged numbers with 0x3FF, so another crowd size needs that mask changed too.
constexpr uint32_t crowd = 1024;
constexpr uint32_t tick_ms = 16;
constexpr uint32_t measured_ticks = 2000;
// The reference covers 40 x 16 = 640 ms of simulated time against 32 s for ours. Rates per second
// stay comparable because report_figures divides by each run's own tick count.
constexpr uint32_t reference_ticks = 40;
constexpr uint32_t block_mm = 3 * 65536;      // 3 x 3 areas
constexpr uint32_t first_area = 100;
// 1400 mm/s over 16 ms gives 22.4 mm a tick.
constexpr double step_mm = 1400.0 * tick_ms / 1000.0;

// Counts what the relay sends and keeps each receiver's entries for its
// acknowledgement in the next tick.
class counting_io : public transport_io {
 public:
  // No job ever arrives this way: the benchmark calls the request handlers directly.
  get_job_result get_job(channel_number, connection_number&, std::vector<uint8_t>&,
                         uint32_t) override {
    return job_time_out;
  }
  void put_job(channel_number, connection_number connection, const uint8_t* job,
               uint32_t size) override {
    bytes += size;
    if (get_u32le(job) != EVENT_TYPE_AVATAR_MOVED) return;
    moved_bytes += size;
    // The connection's index is taken as the session number and indexes `received`, so it must
    // stay below crowd.
    uint32_t to = uint32_t(to_index(connection));
    // After the 4-byte type come entries of 38 bytes: the mover's number in 2 and its place data
    // in 36. The checksum covers all 38, the number included, as the relay's own does.
    for (uint32_t at = 4; at + 38 <= size; at += 38) {
      uint32_t checksum = adler32_start;
      adler32_update(checksum, job + at, 38);
      received[to].push_back({get_u16le(job + at), checksum});
      ++entries;
    }
  }
  void disconnect_session(connection_number, bool) override {}
  void request_output_room(channel_number, connection_number) override {}
  void close_connection_after_output(connection_number, uint32_t) override {}
  void begin_job_batch(channel_number) override {}
  void end_job_batch(channel_number) override {}
  bool is_connection_active(connection_number) override { return true; }
  uint32_t used_connection_count() override { return crowd; }
  uint32_t tick_count() override { return now; }

  struct entry {
    uint16_t id;
    uint32_t checksum;
  };
  std::vector<entry> received[crowd];
  // Simulated time, advanced only by the tick loops. Due times therefore depend on the tick count
  // and not on how fast the machine runs.
  uint32_t now = 100000;
  uint64_t bytes = 0, moved_bytes = 0, entries = 0;
};

// The walkers: positions in millimetres inside the 3 x 3 block.
struct walker {
  double x, y, heading;
};

struct crowd_load {
  // The fixed seed gives both runs the same starting crowd and the same moves, tick for tick, as
  // long as both last.
  std::mt19937 random{2024};
  std::vector<walker> walkers;

  crowd_load() {
    std::uniform_real_distribution<double> at(0, block_mm), turn(0, 6.283185);
    // Braces evaluate their elements from left to right, so the three draws always happen in the
    // same order.
    for (uint32_t s = 0; s < crowd; ++s) walkers.push_back({at(random), at(random), turn(random)});
  }
  // The next report of a walker: a step, or one time in 100 a jump.
  void step(uint32_t s) {
    walker& w = walkers[s];
    if (random() % 100 == 0) {
      w.x += 300000 + random() % 100000;  // more than 250 units
    } else {
      // The drift lies between -0.1 and just under 0.1 radians a step, so a walker curves gently
      // instead of turning at random.
      w.heading += (double(random() % 1000) / 1000.0 - 0.5) * 0.2;
      w.x += step_mm * std::cos(w.heading);
      w.y += step_mm * std::sin(w.heading);
    }
    // fmod keeps the sign of its first argument, so the block's width is added first: -5 becomes
    // 196603. A walker leaving by one edge comes back at the opposite one, which the relay sees as
    // a move across nearly the whole block.
    w.x = std::fmod(w.x + block_mm, block_mm);
    w.y = std::fmod(w.y + block_mm, block_mm);
  }
  // The low 8 bits are a fraction of a millimetre, left zero here, and the area number starts at
  // bit 24. 1000 mm becomes (6553600 + 1000) << 8, which is area 100. The largest area used is
  // 102, so the shift can't overflow.
  static uint32_t coordinate(double mm) {
    uint32_t whole = uint32_t(mm) + first_area * 65536;
    return whole << 8;
  }
  // The reference's report reads the same offsets: the avatar's place from byte 4 and the camera's
  // from byte 40. Bytes not set here stay zero, the third coordinate of both places among them.
  void job(uint32_t s, uint8_t out[52]) const {
    std::memset(out, 0, 52);
    put_u32le(out, REQUEST_TYPE_MY_AVATAR_MOVE);
    put_u32le(out + 4, coordinate(walkers[s].x));
    put_u32le(out + 8, coordinate(walkers[s].y));
    put_u16le(out + 16, uint16_t(walkers[s].heading * 10430.378));
    // The camera, coarsened to 1024 mm steps.
    put_u32le(out + 40, coordinate(walkers[s].x) & 0xFFFC0000u);
    put_u32le(out + 44, coordinate(walkers[s].y) & 0xFFFC0000u);
  }
};

// Wall and processor milliseconds of each tick (the processor time shows
// the tick's own cost on a machine that other work shares).
struct tick_figures {
  std::vector<double> ms, cpu_ms;
  double p(double q) const { return percentile(ms, q); }
  double cpu_p(double q) const { return percentile(cpu_ms, q); }
  // Sorts a copy, so the ticks keep their order. The index is q times the count, rounded down and
  // capped at the last: for 2000 ticks p99 is element 1980, while for the reference's 40 it is
  // element 39, the largest. No values give 0, which main takes as "not run".
  static double percentile(const std::vector<double>& values, double q) {
    std::vector<double> v = values;
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min<size_t>(v.size() - 1, size_t(q * v.size()))];
  }
  double largest() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
  double cpu_largest() const {
    return cpu_ms.empty() ? 0 : *std::max_element(cpu_ms.begin(), cpu_ms.end());
  }
  void add(std::chrono::steady_clock::time_point start, std::clock_t cpu_start) {
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    cpu_ms.push_back(double(std::clock() - cpu_start) * 1000.0 / CLOCKS_PER_SEC);
  }
};

// Acknowledgements of what each session received, 13 entries a request.
template <class Ack>
void acknowledge_all(counting_io& io, Ack ack) {
  // 27 entries go out as requests of 13, 13 and 1. The callback gets the size and address of the
  // entries without the 4-byte type. Clearing the list afterwards makes sure that nothing is
  // acknowledged twice.
  for (uint32_t s = 0; s < crowd; ++s) {
    std::vector<counting_io::entry>& got = io.received[s];
    for (size_t first = 0; first < got.size(); first += 13) {
      uint8_t job[4 + 6 * 13];
      put_u32le(job, REQUEST_TYPE_AVATAR_MOVE_ACK);
      uint32_t n = uint32_t(std::min<size_t>(13, got.size() - first));
      for (uint32_t i = 0; i < n; ++i) {
        put_u16le(job + 4 + 6 * i, got[first + i].id);
        put_u32le(job + 6 + 6 * i, got[first + i].checksum);
      }
      ack(s, 6 * n, job + 4);
    }
    got.clear();
  }
}

// ---- The reference: the relay's sets as plain ordered sets ---------------

namespace reference {

// Two views of the same pairs: by_key finds the value of a key, by_value yields the smallest value
// first and, among equals, the smallest key. Every change must touch both, or the due loops in
// tasks would meet pairs that by_key no longer knows.
struct tick_set {
  std::map<uint32_t, uint32_t> by_key;
  std::set<std::pair<uint32_t, uint32_t>> by_value;
  bool find(uint32_t key, uint32_t& v) const {
    auto it = by_key.find(key);
    if (it == by_key.end()) return false;
    v = it->second;
    return true;
  }
  // A key already present keeps its old value and the call returns false. Enter and tasks rely on
  // this to leave a pending pair as it is.
  bool insert(uint32_t key, uint32_t v) {
    if (!by_key.emplace(key, v).second) return false;
    by_value.insert({v, key});
    return true;
  }
  void assign(uint32_t key, uint32_t v) {
    // Insert refuses a present key, so the old pair has to go first.
    erase(key);
    insert(key, v);
  }
  bool erase(uint32_t key) {
    auto it = by_key.find(key);
    if (it == by_key.end()) return false;
    // The stored value is needed to find the pair in by_value, so by_key is erased last.
    by_value.erase({it->second, key});
    by_key.erase(it);
    return true;
  }
};

// `links` and `by_distance` hold the same neighbours and are changed together in set_link. `bytes`
// is the place data copied into each entry about this session, and `checksum` belongs to the entry
// last sent about it to any receiver.
struct record {
  avatar_place move, camera;
  uint8_t bytes[36] = {};
  uint32_t checksum = 0;
  std::map<uint32_t, uint32_t> links;                     // slot -> distance
  std::set<std::pair<uint32_t, uint32_t>> by_distance;    // {distance, slot}
  std::bitset<crowd> visible, relayed;
};

struct relay {
  std::vector<record> records = std::vector<record>(crowd);
  tick_set pending, unacknowledged, refresh;
  uint32_t sequence = 0;
  int32_t last = -1;
  // Each due time is the report's time plus a constant and new ones go to the end, so the front is
  // always the earliest.
  std::vector<std::pair<uint32_t, uint32_t>> acks;  // {slot, due}

  // The subject counts as near when it is close to the receiver's avatar or to its camera,
  // whichever is closer. Cameras differ, so view(a, b) and view(b, a) may differ too.
  uint32_t view(uint32_t receiver, uint32_t subject) const {
    const record& r = records[receiver];
    const avatar_place& m = records[subject].move;
    return std::min(coarse_place_distance(m, r.move), coarse_place_distance(m, r.camera));
  }
  void set_link(uint32_t in, uint32_t of, uint32_t d) {
    record& r = records[in];
    auto it = r.links.find(of);
    // The old distance must leave by_distance before the link is overwritten, otherwise the
    // neighbour would be listed twice.
    if (it != r.links.end()) r.by_distance.erase({it->second, of});
    r.links[of] = d;
    r.by_distance.insert({d, of});
    // Between the two limits the bit keeps its state, so a walker hovering at the border doesn't
    // flip it. Coming from 280 it stays set at 400 and clears at 417; going back it returns only
    // at 287. The next line does the same with 544 and 640.
    if (d < 288) r.visible[of] = true; else if (d > 416) r.visible[of] = false;
    if (d < 544) r.relayed[of] = true; else if (d > 640) r.relayed[of] = false;
  }
  // Each record stores how far its own avatar is from the other session's view, so by_distance
  // lists first those who see it from nearest.
  void link(uint32_t a, uint32_t b) {
    set_link(b, a, view(a, b));
    set_link(a, b, view(b, a));
  }
  void enter(uint32_t slot, const uint8_t place[16], uint32_t now) {
    record& r = records[slot];
    std::memcpy(r.bytes, place, 16);
    r.move = r.camera = {get_u32le(place), get_u32le(place + 4), get_u32le(place + 8)};
    // The newcomer takes over the neighbours of the last session to enter, then that session
    // itself, so in the end every pair is linked. The last one must come after the loop: linked
    // earlier, it would list the newcomer among its neighbours and the newcomer would be linked to
    // itself.
    if (last >= 0) {
      for (auto [k, d] : records[last].links) link(slot, k);
      link(slot, uint32_t(last));
    }
    last = int32_t(slot);
    // Both directions are queued, the receiver in the key's high half and the subject in the low:
    // receiver 3 and subject 5 give 196613. The distance is added to the time as milliseconds, so
    // near avatars are sent first.
    for (auto [d, k] : r.by_distance) {
      pending.insert(k << 16 | slot, now + view(k, slot));
      pending.insert(slot << 16 | k, now + view(slot, k));
    }
  }
  void schedule(uint32_t mover, uint32_t other, uint32_t now) {
    for (auto [receiver, subject] : {std::pair{other, mover}, std::pair{mover, other}}) {
      // A pair already waiting can only be brought forward. With 100300 stored, a new due of
      // 100250 replaces it and 100400 is ignored, so steady reports can't put off a send for ever.
      uint32_t key = receiver << 16 | subject, due = now + view(receiver, subject), stored;
      if (!pending.find(key, stored)) pending.insert(key, due);
      else if (due < stored) pending.assign(key, due);
    }
  }
  void refresh_links(uint32_t slot) {
    // The numbers are copied first because link writes to the very map they come from.
    std::vector<uint32_t> ks;
    for (auto [k, d] : records[slot].links) ks.push_back(k);
    for (uint32_t k : ks) link(slot, k);
  }
  void report(uint32_t slot, const uint8_t* job, uint32_t now) {
    record& r = records[slot];
    avatar_place m{get_u32le(job + 4), get_u32le(job + 8), get_u32le(job + 12)};
    avatar_place c{get_u32le(job + 40), get_u32le(job + 44), get_u32le(job + 48)};
    // Measured against the stored places, so this has to come before they are overwritten below.
    bool teleport = coarse_place_distance(m, r.move) > 250 || coarse_place_distance(c, r.camera) > 250;
    // Scheduled here while the record still holds the old place, and again below with the new one.
    // As the earlier due wins, those near the place just left hear of the jump as promptly as
    // those near the new one.
    if (teleport)
      for (auto [d, k] : r.by_distance) schedule(slot, k, now);
    std::memcpy(r.bytes, job + 4, 36);
    r.move = m;
    r.camera = c;
    if (teleport) refresh_links(slot);
    else {
      // A plain step leaves the links stale and queues one refresh. The rising sequence makes the
      // queue first in, first out, and a slot already waiting keeps its turn. Tasks serves one
      // slot a tick, so the last of 1024 waits about 16.4 s.
      ++sequence;
      uint32_t ignored;
      if (!refresh.find(slot, ignored)) refresh.insert(slot, sequence);
    }
    for (auto [d, k] : r.by_distance) schedule(slot, k, now);
    uint32_t checksum = adler32_start;
    adler32_update(checksum, job + 4, 48);
    // Removing the slot's earlier entry before adding the new one keeps at most one per session.
    for (size_t i = 0; i < acks.size(); ++i)
      if (acks[i].first == slot) {
        acks.erase(acks.begin() + long(i));
        break;
      }
    acks.push_back({slot, now + 1000});
  }
  void acknowledge(uint32_t slot, uint32_t size, const uint8_t* e) {
    for (uint32_t at = 0; at + 6 <= size; at += 6) {
      uint32_t mover = get_u16le(e + at) & 0x3FF;
      // Only an answer to the latest entry about the mover counts. If the mover was sent with
      // other data since, to this receiver or another, the checksum differs and the pair stays
      // listed until it falls due and is sent again.
      if (records[mover].checksum == get_u32le(e + at + 2)) unacknowledged.erase(slot << 16 | mover);
    }
  }
  void tasks(counting_io& io, uint32_t now) {
    if (!refresh.by_value.empty()) {
      uint32_t slot = refresh.by_value.begin()->second;
      refresh.erase(slot);
      refresh_links(slot);
    }
    // The unsigned difference tells past from future: at 100016, a due of 100000 gives 16 and
    // passes, while 100048 wraps to 4294967264 and fails. Overdue pairs return to pending with
    // their old due, so they go out in this same call unless the byte limit stops it.
    while (!unacknowledged.by_value.empty() && now - unacknowledged.by_value.begin()->first <= 1000000000u) {
      auto [tick, key] = *unacknowledged.by_value.begin();
      pending.insert(key, tick);
      unacknowledged.erase(key);
    }
    // Room for the type and 13 entries: 4 + 13 x 38 = 498.
    uint8_t event[498];
    put_u32le(event, EVENT_TYPE_AVATAR_MOVED);
    // No key has this receiver in its high half, so the first pair always opens a new event, and
    // with n at 0 nothing is sent for it.
    uint32_t receiver = 0xFFFFFFFF, n = 0, sent = 0;
    while (!pending.by_value.empty() && now - pending.by_value.begin()->first <= 1000000000u) {
      // A copy, not a reference: the pair is erased from the set at the end of the loop body.
      auto [due, key] = *pending.by_value.begin();
      if ((key >> 16) != receiver || n == 13) {
        if (n > 0) {
          io.put_job(channel_number{0}, connection_number{receiver}, event, 4 + 38 * n);
          sent += 4 + 38 * n;
          // Past 1024 bytes the rest waits for the next tick; with full events this happens after
          // the third, at 1494. The pair in hand has not been erased yet, so it isn't lost.
          if (sent > 1024) return;
        }
        n = 0;
        receiver = key >> 16;
      }
      uint32_t mover = key & 0xFFFF;
      uint8_t* entry = event + 4 + 38 * n++;
      put_u16le(entry, uint16_t(mover));
      std::memcpy(entry + 2, records[mover].bytes, 36);
      uint32_t checksum = adler32_start;
      adler32_update(checksum, entry, 38);
      records[mover].checksum = checksum;
      // The pair now waits 3 s for its acknowledgement. Assign also restarts the wait of a pair
      // sent before and not yet answered.
      unacknowledged.assign(key, now + 3000);
      pending.erase(key);
    }
    // The loop sends an event only when the next pair needs a new one, so the last is still unsent
    // here.
    if (n > 0) io.put_job(channel_number{0}, connection_number{receiver}, event, 4 + 38 * n);
    while (!acks.empty() && now - acks.front().second <= 1000000000u) acks.erase(acks.begin());
  }
};

}  // namespace reference

void report_figures(benchmark::State& state, const tick_figures& f, const counting_io& io,
                    uint32_t ticks) {
  // Simulated seconds, not the time the run took: 2000 ticks are 32 s.
  double seconds = ticks * tick_ms / 1000.0;
  state.counters["p50_ms"] = f.p(0.50);
  state.counters["p99_ms"] = f.p(0.99);
  state.counters["max_ms"] = f.largest();
  state.counters["cpu_p50_ms"] = f.cpu_p(0.50);
  state.counters["cpu_p99_ms"] = f.cpu_p(0.99);
  state.counters["cpu_max_ms"] = f.cpu_largest();
  state.counters["entries_per_session_s"] = double(io.entries) / crowd / seconds;
  state.counters["bytes_per_session_s"] = double(io.bytes) / crowd / seconds;
}

tick_figures ours_figures, reference_figures;

void BM_CrowdTick_Ours(benchmark::State& state) {
  // The server is put together once per process, even if the benchmark function is called again.
  static bool assembled = false;
  if (!assembled) assemble_server(), assembled = true;
  for (auto _ : state) {
    counting_io io;
    set_server_io(&io);
    clear_move_relay();
    crowd_load load;
    uint8_t job[52];
    for (uint32_t s = 0; s < crowd; ++s) {
      session_of(s).set_login_state(login_done);
      load.job(s, job);
      enter_move_relay(s, job + 4);
    }
    // What was sent while the crowd entered is left out of the rates, but `received` is kept, so
    // the first tick acknowledges it.
    io.entries = io.bytes = 0;
    tick_figures figures;
    for (uint32_t t = 0; t < measured_ticks; ++t) {
      io.now += tick_ms;
      // The walkers move before the clocks start. Building the jobs and acknowledgements is timed,
      // alike in both runs.
      for (uint32_t s = 0; s < crowd; ++s) load.step(s);
      auto start = std::chrono::steady_clock::now();
      std::clock_t cpu_start = std::clock();
      for (uint32_t s = 0; s < crowd; ++s) {
        load.job(s, job);
        treat_request_my_avatar_move(0, s, job);
      }
      acknowledge_all(io, [](uint32_t s, uint32_t size, const uint8_t* e) {
        treat_request_avatar_move_ack(0, s, size, e);
      });
      core_hooks().relay_send_moves();
      figures.add(start, cpu_start);
    }
    report_figures(state, figures, io, measured_ticks);
    ours_figures = figures;
    // The relay is emptied and the io unset before `io` goes out of scope, so the server keeps no
    // pointer to a dead object.
    clear_move_relay();
    set_server_io(nullptr);
  }
}
BENCHMARK(BM_CrowdTick_Ours)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CrowdTick_Reference(benchmark::State& state) {
  for (auto _ : state) {
    counting_io io;
    auto relay = std::make_unique<reference::relay>();
    crowd_load load;
    uint8_t job[52];
    for (uint32_t s = 0; s < crowd; ++s) {
      load.job(s, job);
      relay->enter(s, job + 4, io.now);
    }
    io.entries = io.bytes = 0;
    tick_figures figures;
    for (uint32_t t = 0; t < reference_ticks; ++t) {
      io.now += tick_ms;
      for (uint32_t s = 0; s < crowd; ++s) load.step(s);
      auto start = std::chrono::steady_clock::now();
      std::clock_t cpu_start = std::clock();
      for (uint32_t s = 0; s < crowd; ++s) {
        load.job(s, job);
        relay->report(s, job, io.now);
      }
      acknowledge_all(io, [&](uint32_t s, uint32_t size, const uint8_t* e) {
        relay->acknowledge(s, size, e);
      });
      // Runs after the reports and acknowledgements, as in our run, so entries just acknowledged
      // are not sent again.
      relay->tasks(io, io.now);
      figures.add(start, cpu_start);
    }
    report_figures(state, figures, io, reference_ticks);
    reference_figures = figures;
  }
}
BENCHMARK(BM_CrowdTick_Reference)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Processor time is compared because other work on the machine disturbs it less than wall time.
  // If a filter left out either run, its median is 0 and no line is printed.
  double ours = ours_figures.cpu_p(0.5), ref = reference_figures.cpu_p(0.5);
  if (ours > 0 && ref > 0)
    std::printf("crowd tick processor time p50: ours %.3f ms, reference %.3f ms, "
                "reference/ours %.1fx; ours p99 %.3f ms (target 4 ms), largest %.3f ms; "
                "wall p50 %.3f ms, p99 %.3f ms\n",
                ours, ref, ref / ours, ours_figures.cpu_p(0.99), ours_figures.cpu_largest(),
                ours_figures.p(0.5), ours_figures.p(0.99));
  benchmark::Shutdown();
  return 0;
}
