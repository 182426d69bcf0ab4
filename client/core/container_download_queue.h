// client/core/container_download_queue.h: the containers that the scene, the
// avatars and the sound code wait for, served from the cache or fetched from
// the server in batches on channel 7.
//
// A request passes through: a priority queue (0 most urgent .. 2) until
// the next 200 ms step; then it is built at once from the cache, or kept in
// the pending map of its priority (one entry per kind and signature,
// merged with later requests and promoted by more urgent ones); a batch
// moves pending entries to the in-flight map and asks the server for them;
// the reply stores them in the cache, leaves the in-flight map and builds
// what was requested. Cancellations remove pending entries (never
// in-flight ones); promotions move a priority-2 entry to priority 1.
//
//   queue --serve_priority_queues--> pending[0..2] --send_slow_container_batch-->
//   in flight --treat_reply_containers_slow--> built
//
// The level byte of a request is the level of detail, except for meshes
// (kind 0), where it is a mask: bit 0 builds the resource, bit 1 the mesh
// (collision) resource; a mesh entry keeps one serial per bit.
//
// Threads: producers (render thread, channel-6 thread, sound) push into the
// locked queues; only the channel-7 thread runs the steps and the reply
// handler, and only it touches the maps. The map counters are atomics that
// the channel-6 steps read.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace tavrin {

constexpr uint32_t download_batch_limit = 9000;
constexpr uint32_t download_in_flight_limit = 100;
constexpr uint32_t download_content_limit = 10485742;
constexpr uint32_t download_yield_ms = 10;
constexpr uint32_t reply_yield_ms = 16;

struct container_request {
  uint8_t kind = 0;
  uint8_t level = 0;  // level of detail, or the mesh mask
  uint8_t queue = 0;
  uint32_t serial = 0;
  uint8_t signature[16] = {};
};

// A pending or in-flight entry: the level (or mesh mask) and the serials of
// its requests (slot 0, and slot 1 for the second mesh bit).
struct pending_container {
  uint8_t level = 0;
  uint32_t serial[2] = {};
};

// Key: the signature, then the kind.
using container_key = std::array<uint8_t, 17>;
using pending_map = std::map<container_key, pending_container>;

container_key container_key_of(uint8_t kind, const uint8_t signature[16]);

// What the queue needs of the modules around it.
struct download_queue_hooks {
  // The world is loading (full client in a world): the steps run.
  std::function<bool()> world_loading;
  // The area-loading radius is still below its target: priority 2 waits.
  std::function<bool()> loading_radius_growing;
  // Builds what a request asked for from the cached container.
  std::function<void(uint8_t kind, uint8_t level, const uint8_t signature[16])> build;
  // A mesh arrived: the object editor is told when it shows it.
  std::function<void(const uint8_t signature[16])> mesh_arrived;
};
download_queue_hooks default_download_queue_hooks();

class container_download_queue {
 public:
  explicit container_download_queue(download_queue_hooks hooks);

  // Producers.
  void queue_container_request(uint8_t kind, uint8_t level, const uint8_t signature[16]);
  void queue_container_request_kind(uint8_t queue, const uint8_t signature[16], uint8_t level, uint8_t kind);
  void queue_promotion(uint8_t kind, const uint8_t signature[16]);

  // The channel-7 steps, in this order every 200 ms while the world loads.
  void run_steps();
  void serve_priority_queues();
  void serve_cancel_queue();
  void serve_promotion_queue();
  void send_slow_container_batch();

  // REPLY_TYPE_CONTAINERS_SLOW; below 0 drops the connection.
  int32_t treat_reply_containers_slow(const uint8_t* job, uint32_t size);

  uint32_t pending_count(uint32_t map) const { return counts_[map].load(); }
  // Whether the priority queue (0..2) holds no request.
  bool priority_queue_empty(uint32_t queue);
  uint32_t in_flight() const { return in_flight_.load(); }
  const pending_map& map(uint32_t index) const { return maps_[index]; }

 private:
  using fifo = std::deque<container_request>;
  container_request next_request(uint8_t kind, uint8_t level, uint8_t queue, const uint8_t signature[16]);
  void serve_request(const container_request& request);
  void merge(pending_container& entry, const container_request& request) const;
  void move_entry(uint32_t from, uint32_t to, pending_map::iterator at);
  bool collect_download_requests(uint32_t pass, std::vector<uint8_t>& job, uint32_t& count);
  void built_on_arrival(uint8_t kind, const uint8_t signature[16]);

  download_queue_hooks hooks_;
  std::atomic<uint32_t> serial_{0};
  std::mutex queue_lock_;
  fifo priority_[3];           // guarded by queue_lock_
  fifo cancels_, promotions_;  // guarded by queue_lock_
  std::atomic<bool> priority_waiting_{false}, cancel_waiting_{false}, promotion_waiting_{false};
  pending_map maps_[4];  // channel-7 thread only
  std::atomic<uint32_t> counts_[4]{};
  std::atomic<uint32_t> in_flight_{0};
};

// The client's one queue.
container_download_queue& download_queue();

// Set while the channel-7 reply handler waits to begin its cache
// transaction: the other cache users' time slices do not count it.
extern std::atomic<bool> channel7_waiting_for_cache;

// Channel 7's table entry.
int32_t treat_reply_containers_slow(uint8_t channel, uint32_t session, const uint8_t* job, uint32_t size);

}  // namespace tavrin
