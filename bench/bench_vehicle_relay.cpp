// The vehicle relay's send schedule and resend queue beside a plain
// reference, same load in one run, then the time per simulated tick and
// ours/reference.
//   load: 1024 sessions, 4 of them driving, 200 ticks; every 16 ms tick each driver
//         reports with probability 1/3 (about 20 reports a second) and its
//         state is scheduled for the other 1023 sessions with delays of
//         1..2000 ms; then what is due is sent (each send leaves a resend
//         entry), receivers acknowledge 9 sends in 10, and what was not
//         acknowledged in 3 s is scheduled again.
//   reference: the plain arrays: a vector kept sorted by due with entries
//         moved into place, pairs found by walking, and a resend vector in
//         the order of sending.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "bench/run_time_reporter.h"
#include "server/world/move_ack_queue.h"
#include "server/world/vehicle_send_queues.h"

namespace {

using namespace tavrin;

constexpr uint32_t sessions = 1024;
constexpr uint32_t drivers = 4;
constexpr uint32_t ticks = 200;
constexpr uint32_t tick_ms = 16;

// ---- the reference: the plain arrays ---------------------------------------

class plain_schedule {
 public:
  bool due_of(uint16_t driver, uint32_t receiver, uint32_t& due) const {
    for (const entry& e : entries_)
      if (e.send.driver == driver && e.send.receiver == receiver) {
        due = e.due;
        return true;
      }
    return false;
  }
  void put(const vehicle_send& send, uint32_t due, uint32_t now) {
    size_t at = entries_.size();
    for (size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].send.driver == send.driver && entries_[i].send.receiver == send.receiver)
        at = i;
    if (at == entries_.size()) entries_.push_back({});
    entries_[at] = {due, send};
    while (at > 0 && int32_t(entries_[at - 1].due - now) > int32_t(due - now)) {
      std::swap(entries_[at - 1], entries_[at]);
      --at;
    }
  }
  bool take_due(uint32_t now, vehicle_send& out) {
    if (entries_.empty() || int32_t(entries_.front().due - now) > 0) return false;
    out = entries_.front().send;
    entries_.erase(entries_.begin());
    return true;
  }

 private:
  struct entry {
    uint32_t due;
    vehicle_send send;
  };
  std::vector<entry> entries_;
};

class plain_resends {
 public:
  void add(const vehicle_resend& r) {
    drop(r.send.driver, r.send.receiver);
    entries_.push_back(r);
  }
  void drop(uint16_t driver, uint32_t receiver) {
    for (size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].send.driver == driver && entries_[i].send.receiver == receiver) {
        entries_.erase(entries_.begin() + long(i));
        return;
      }
  }
  void acknowledge(uint16_t driver, uint32_t receiver, uint32_t checksum) {
    for (size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].send.driver == driver && entries_[i].send.receiver == receiver &&
          entries_[i].checksum == checksum) {
        entries_.erase(entries_.begin() + long(i));
        return;
      }
  }
  bool take_come(uint32_t now, vehicle_resend& out) {
    if (entries_.empty() || !tick_has_come(now, entries_.front().resend)) return false;
    out = entries_.front();
    entries_.erase(entries_.begin());
    return true;
  }

 private:
  std::vector<vehicle_resend> entries_;
};

// Ours behind the reference's shape.
struct our_schedule : vehicle_send_schedule {
  void put(const vehicle_send& send, uint32_t due, uint32_t) { vehicle_send_schedule::put(send, due); }
};

// ---- the load ----------------------------------------------------------------

template <class Schedule, class Resends>
struct relay_load {
  Schedule schedule;
  Resends resends;
  std::mt19937 random{77};
  uint32_t now = 0xFFFF0000u;  // the run crosses the wrap of the tick
  uint64_t sent = 0;
  std::vector<std::pair<vehicle_send, uint32_t>> acks;

  void schedule_send(const vehicle_send& send, uint32_t delay) {
    resends.drop(send.driver, send.receiver);
    uint32_t due = now + delay - 60, waiting = 0;
    if (schedule.due_of(send.driver, send.receiver, waiting)) {
      const uint32_t sooner = now + delay / 4 - 60;
      due = int32_t(sooner - now) < int32_t(waiting - now) ? sooner : waiting;
    }
    schedule.put(send, due, now);
    send_due();
  }
  void send_due() {
    vehicle_send send;
    while (schedule.take_due(now, send)) {
      ++sent;
      const uint32_t checksum = send.record[0] | uint32_t(send.record[1]) << 8;
      resends.add({send, checksum, now + 3000});
      if (random() % 10 != 0) acks.push_back({send, checksum});
    }
  }
  void tick() {
    now += tick_ms;
    for (uint32_t d = 0; d < drivers; ++d) {
      if (random() % 3 != 0) continue;
      vehicle_send send;
      send.driver = uint16_t(0x0400 + d);
      send.vehicle_id = 500 + d;
      send.record[0] = uint8_t(random());
      send.record[1] = uint8_t(random());
      send.record[13] = 4;
      for (uint32_t r = 0; r < sessions; ++r) {
        if (r == d) continue;
        send.receiver = r;
        schedule_send(send, 1 + (r * 7919 + d * 104729) % 2000);
      }
    }
    for (const auto& [send, checksum] : acks)
      resends.acknowledge(send.driver, send.receiver, checksum);
    acks.clear();
    vehicle_resend again;
    while (resends.take_come(now, again)) schedule_send(again.send, 0);
    send_due();
  }
};

template <class Schedule, class Resends>
void run_load(benchmark::State& state) {
  uint64_t sent = 0;
  for (auto _ : state) {
    relay_load<Schedule, Resends> load;
    for (uint32_t t = 0; t < ticks; ++t) load.tick();
    sent = load.sent;
  }
  state.counters["sends"] = double(sent);
}

void BM_VehicleRelayOurs(benchmark::State& state) {
  run_load<our_schedule, vehicle_resend_queue>(state);
}
void BM_VehicleRelayReference(benchmark::State& state) {
  run_load<plain_schedule, plain_resends>(state);
}

BENCHMARK(BM_VehicleRelayOurs)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VehicleRelayReference)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.seconds("BM_VehicleRelayOurs");
  const double reference = reporter.seconds("BM_VehicleRelayReference");
  if (ours > 0 && reference > 0)
    std::printf("vehicle relay, %u ticks of %u drivers to %u sessions: ours %.2f ms per tick, "
                "reference %.2f ms per tick, ours/reference %.3f\n",
                ticks, drivers, sessions, ours * 1000 / ticks, reference * 1000 / ticks,
                ours / reference);
  benchmark::Shutdown();
  return 0;
}
