#include "server/voice/voice_workers.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "foundation/program_error.h"

namespace tavrin {

namespace {

// The workers claim a stage's tasks in runs of a few from a counter and
// count the ones they have run in another, without a lock; the worker that
// runs a stage's last task moves the count of finished stages on, which
// opens the next stage to every worker and wakes the caller when it waits
// for it. The lock only hands a tick's work over: a new hand-over is set up
// once no worker is still inside the last one.
class worker_pool {
 public:
  explicit worker_pool(uint32_t count) : count_(count) {
    for (uint32_t i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
  }
  ~worker_pool() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  void start(std::vector<voice_stage> stages) {
    if (stages.size() > max_stages) program_error("run_voice_stages: more stages than the pool holds");
    {
      std::unique_lock<std::mutex> hold(mutex_);
      idle_.wait(hold, [&] { return active_ == 0; });
      stages_ = std::move(stages);
      for (uint32_t s = 0; s < stages_.size(); ++s) {
        next_[s].store(0, std::memory_order_relaxed);
        done_[s].store(0, std::memory_order_relaxed);
        run_length_[s] = std::max<uint32_t>(1, stages_[s].count / ((count_ + 1) * runs_per_thread));
      }
      finished_.store(finished_from(0), std::memory_order_relaxed);
      ++generation_;
    }
    wake_.notify_all();
  }

  // Returns when the first `stages` stages of the last hand-over have run.
  // The workers wake the caller only then, not at every stage's end.
  void wait(uint32_t stages) {
    const uint32_t awaited = std::min(stages, uint32_t(stages_.size()));
    for (uint32_t f = finished_.load(std::memory_order_acquire); f < awaited;
         f = finished_.load(std::memory_order_acquire))
      finished_.wait(f, std::memory_order_acquire);
  }
  // The caller's part while it waits for the first `stages` stages: it
  // claims and runs their tasks beside the workers, then waits for the
  // tasks still running.
  void help(uint32_t stages) {
    run_stages(std::min(stages, uint32_t(stages_.size())));
    wait(stages);
  }
  void wait() {
    wait(UINT32_MAX);
    std::unique_lock<std::mutex> hold(mutex_);
    idle_.wait(hold, [&] { return active_ == 0; });
  }

 private:
  static constexpr uint32_t max_stages = 8;
  // Each thread (the workers and the caller) claims about this many runs of
  // a stage's tasks, so that the last run of a stage ends soon after the
  // others, and a thread preempted in its run holds the others up little.
  static constexpr uint32_t runs_per_thread = 16;

  // The stages from `s` on that have no task count as finished at once.
  uint32_t finished_from(uint32_t s) const {
    while (s < stages_.size() && stages_[s].count == 0) ++s;
    return s;
  }

  void wait_for_stage(uint32_t s) {
    for (uint32_t f = finished_.load(std::memory_order_acquire); f < s; f = finished_.load(std::memory_order_acquire))
      finished_.wait(f, std::memory_order_acquire);
  }

  // Runs what is left to claim of the hand-over's stages, each once the one
  // before it has finished.
  void run_stages(uint32_t stages) {
    for (uint32_t s = 0; s < stages; ++s) {
      const voice_stage& stage = stages_[s];
      if (next_[s].load(std::memory_order_relaxed) >= stage.count) continue;
      wait_for_stage(s);
      for (;;) {
        const uint32_t from = next_[s].fetch_add(run_length_[s], std::memory_order_relaxed);
        if (from >= stage.count) break;
        const uint32_t to = std::min(stage.count, from + run_length_[s]);
        for (uint32_t task = from; task < to; ++task) stage.run(task);
        if (done_[s].fetch_add(to - from, std::memory_order_acq_rel) + (to - from) == stage.count) {
          finished_.store(finished_from(s + 1), std::memory_order_release);
          finished_.notify_all();
        }
      }
    }
  }

  void work() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
      wake_.wait(hold, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      ++active_;
      hold.unlock();
      run_stages(uint32_t(stages_.size()));
      hold.lock();
      if (--active_ == 0) idle_.notify_all();
    }
  }

  const uint32_t count_;
  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::vector<std::thread> threads_;
  // Set up under mutex_ while no worker is active, then only read until
  // the next start.
  std::vector<voice_stage> stages_;
  std::array<uint32_t, max_stages> run_length_{};
  // By stage: the next task to claim and the count of tasks run.
  std::array<std::atomic<uint32_t>, max_stages> next_{}, done_{};
  // The leading stages whose every task has run.
  std::atomic<uint32_t> finished_{0};
  // Guarded by mutex_.
  uint64_t generation_ = 0;
  uint32_t active_ = 0;  // workers inside the last hand-over
  bool stopping_ = false;
};

// Never destroyed while the process runs: the workers wait for work until
// the process ends.
worker_pool* pool = nullptr;
uint32_t worker_count = default_voice_worker_count();

void run_on_this_thread(const std::vector<voice_stage>& stages) {
  for (const voice_stage& stage : stages)
    for (uint32_t task = 0; task < stage.count; ++task) stage.run(task);
}

}  // namespace

uint32_t default_voice_worker_count() {
  uint32_t hardware = std::thread::hardware_concurrency();
  return hardware > 2 ? hardware - 1 : 1;
}

void start_voice_workers() {
  if (!pool && worker_count > 0) pool = new worker_pool(worker_count);
}

void run_voice_stages(std::vector<voice_stage> stages, uint32_t awaited) {
  if (worker_count == 0) {
    run_on_this_thread(stages);
    return;
  }
  start_voice_workers();
  pool->wait();
  pool->start(std::move(stages));
  if (awaited > 0) pool->help(awaited);
}

void wait_for_voice_work() {
  if (pool) pool->wait();
}

void set_voice_worker_count(uint32_t count) {
  if (pool) {
    pool->wait();
    delete pool;
    pool = nullptr;
  }
  worker_count = count;
}

uint32_t voice_worker_count() { return worker_count; }

}  // namespace tavrin
