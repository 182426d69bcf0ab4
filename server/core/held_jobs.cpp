/*
 * Parks copies of jobs per channel and session until the transport reports the connection active
 * and proven, then replays them through a callback. hold_job reserves bytes in a counter shared by
 * all channels and probes the peer when the session's list is empty; release_proven_jobs and
 * forget_held_jobs take lists out and give those bytes back. The maps have no lock, so calls for
 * one channel must not overlap, while the counter is atomic and the drop trace has a mutex.
 */
#include "server/core/held_jobs.h"

#include <atomic>
#include <map>
#include <mutex>

#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "platform/system_info.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

struct channel_hold {
  std::map<uint32_t, std::vector<std::vector<uint8_t>>> jobs;  // by session
};

channel_hold holds[channel_count];
std::atomic<uint64_t> held_bytes{0};

// The rate limit of the drop line, shared by every channel.
struct drop_trace {
  std::mutex mutex;
  uint32_t last = 0;          // guarded by mutex
  bool traced = false;        // guarded by mutex
  uint32_t untraced = 0;      // guarded by mutex
};
drop_trace drops;

void trace_dropped(uint32_t channel, uint32_t session, uint32_t count, uint32_t now) {
  std::lock_guard<std::mutex> guard(drops.mutex);
  // The unsigned difference stays right when the tick count wraps. The traced flag lets the first
  // drop through even at a tick count below 10000, since last starts at 0.
  if (drops.traced && now - drops.last < held_drop_trace_period_ms) {
    drops.untraced += count;
    return;
  }
  write_trace("channel=%u  session=%d : %u held job(s) dropped with the connection: its peer never "
              "proved its address (%u more dropped since the last line)\n",
              channel, int32_t(session), count, drops.untraced);
  drops.traced = true;
  drops.last = now;
  drops.untraced = 0;
}

channel_hold& hold_of(uint8_t channel) {
  if (channel >= channel_count) program_error("held jobs of a channel that does not exist");
  return holds[channel];
}

uint32_t random_u32() {
  uint32_t value = 0;
  if (random_bytes(&value, sizeof value) < 0) program_error("no random source for the probe");
  return value;
}

void send_probe(transport_io& io, uint32_t session) {
  for (int i = 0; i < 2; ++i) {
    // The modulus is 290, so a remainder of 0 gives size 11 and 289 gives 300.
    uint32_t size = probe_job_smallest + random_u32() % (probe_job_largest - probe_job_smallest + 1);
    std::vector<uint8_t> job(size);
    if (random_bytes(job.data(), job.size()) < 0) program_error("no random source for the probe");
    put_u32le(job.data(), REQUEST_TYPE_VEHICLE_MOVED_ACK);
    io.put_job(channel_number{0}, connection_number{session}, job.data(), size);
  }
}

void release_bytes(const std::vector<std::vector<uint8_t>>& jobs) {
  uint64_t bytes = 0;
  for (const std::vector<uint8_t>& job : jobs) bytes += job.size();
  held_bytes.fetch_sub(bytes);
}

}  // namespace

bool hold_job(transport_io& io, uint8_t channel, uint32_t session, const uint8_t* job,
              uint32_t size) {
  // The lookup creates an empty list for a new session, which stays behind if the byte limit
  // refuses the job; release_proven_jobs erases it later.
  std::vector<std::vector<uint8_t>>& jobs = hold_of(channel).jobs[session];
  if (jobs.size() >= held_jobs_per_connection) return false;
  // Adding before checking keeps channel threads from passing the limit together; a refused job
  // gives its reservation back.
  if (held_bytes.fetch_add(size) + size > held_bytes_limit) {
    held_bytes.fetch_sub(size);
    return false;
  }
  if (jobs.empty()) send_probe(io, session);
  jobs.emplace_back(job, job + size);
  return true;
}

void release_proven_jobs(transport_io& io, uint8_t channel,
                         const std::function<void(uint32_t, const std::vector<uint8_t>&)>& handle) {
  channel_hold& hold = hold_of(channel);
  for (auto it = hold.jobs.begin(); it != hold.jobs.end();) {
    if (it->second.empty()) {
      it = hold.jobs.erase(it);
      continue;
    }
    if (!io.is_connection_active(connection_number{it->first}) ||
        !io.is_connection_proven(connection_number{it->first})) {
      ++it;
      continue;
    }
    uint32_t session = it->first;
    // The list leaves the map before the callback runs, so a job held again for this session
    // starts a fresh entry instead of changing the vector being walked.
    std::vector<std::vector<uint8_t>> jobs = std::move(it->second);
    it = hold.jobs.erase(it);
    release_bytes(jobs);
    for (const std::vector<uint8_t>& job : jobs) handle(session, job);
  }
}

void forget_held_jobs(transport_io& io, uint8_t channel, uint32_t session) {
  channel_hold& hold = hold_of(channel);
  auto it = hold.jobs.find(session);
  if (it == hold.jobs.end()) return;
  uint32_t count = uint32_t(it->second.size());
  release_bytes(it->second);
  hold.jobs.erase(it);
  if (count > 0) trace_dropped(channel, session, count, io.tick_count());
}

uint32_t held_job_count(uint8_t channel, uint32_t session) {
  const channel_hold& hold = hold_of(channel);
  auto it = hold.jobs.find(session);
  return it == hold.jobs.end() ? 0 : uint32_t(it->second.size());
}

}  // namespace tavrin
