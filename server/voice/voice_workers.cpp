#include "server/voice/voice_workers.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/program_error.h"
#include "platform/cpu_pause.h"

namespace tavrin {

namespace {

// A stage's tasks are handed out in runs. Each thread (the workers, and the
// caller as the last one) holds its current run in a word of its own,
// [from, to) packed in 64 bits, and takes its tasks from the front one by
// one; a run is claimed from the stage's counter, large first and smaller
// as the stage drains. A thread with nothing left to claim steals the back
// half of another thread's run, so that a thread preempted inside its run
// holds up at most the one task it is running. Each thread counts the tasks
// it has run into the stage's count when its run is empty; the one that
// brings it to the stage's task count moves the count of finished stages
// on, which opens the next stage to every thread and wakes the caller when
// it waits for it. Threads waiting for a stage spin on that count for a
// while before they sleep on it. The lock only hands a tick's work over: a
// new hand-over is set up once no worker is still inside the last one.
class worker_pool {
 public:
  explicit worker_pool(uint32_t count) : count_(count), runs_(new run_word[max_stages * (count + 1)]) {
    for (uint32_t i = 0; i < count; ++i) threads_.emplace_back([this, i] { work(i); });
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
        for (uint32_t t = 0; t <= count_; ++t) run_of(s, t).store(0, std::memory_order_relaxed);
      }
      finished_.store(finished_from(0), std::memory_order_relaxed);
      ++generation_;
    }
    wake_.notify_all();
  }

  // The caller's part while it waits for the first `stages` stages: it
  // claims and runs their tasks beside the workers, then waits for the
  // tasks still running, spinning all the while the workers are likely to
  // be running them.
  void help(uint32_t stages) {
    const uint32_t awaited = std::min(stages, uint32_t(stages_.size()));
    run_stages(awaited, count_, caller_spins);
    wait_for_stage(awaited, caller_spins);
  }
  void wait() {
    wait_for_stage(uint32_t(stages_.size()), 0);
    std::unique_lock<std::mutex> hold(mutex_);
    idle_.wait(hold, [&] { return active_ == 0; });
  }

 private:
  static constexpr uint32_t max_stages = 8;
  // Each thread first claims about 1 / (threads x this) of what is left of
  // a stage, so that runs shrink towards the stage's end.
  static constexpr uint32_t runs_per_thread = 2;
  // How many pauses (some tens of nanoseconds each) a thread spins on the
  // count of finished stages before it sleeps on it: a worker between two
  // stages, and the caller waiting for its stages, which are due soon.
  static constexpr uint32_t worker_spins = 1u << 13;
  static constexpr uint32_t caller_spins = 1u << 16;

  struct alignas(64) run_word {
    std::atomic<uint64_t> word{0};
  };
  static uint64_t run(uint32_t from, uint32_t to) { return uint64_t(to) << 32 | from; }
  static uint32_t run_from(uint64_t r) { return uint32_t(r); }
  static uint32_t run_to(uint64_t r) { return uint32_t(r >> 32); }

  std::atomic<uint64_t>& run_of(uint32_t stage, uint32_t thread) {
    return runs_[stage * (count_ + 1) + thread].word;
  }

  // The stages from `s` on that have no task count as finished at once.
  uint32_t finished_from(uint32_t s) const {
    while (s < stages_.size() && stages_[s].count == 0) ++s;
    return s;
  }

  void wait_for_stage(uint32_t s, uint32_t spins) {
    for (uint32_t i = 0; i < spins && finished_.load(std::memory_order_acquire) < s; ++i) cpu_pause();
    for (uint32_t f = finished_.load(std::memory_order_acquire); f < s; f = finished_.load(std::memory_order_acquire))
      finished_.wait(f, std::memory_order_acquire);
  }

  // The next task of the thread's own run, taken from its front.
  static bool take_own(std::atomic<uint64_t>& own, uint32_t& task) {
    uint64_t r = own.load(std::memory_order_relaxed);
    while (run_from(r) < run_to(r))
      if (own.compare_exchange_weak(r, run(run_from(r) + 1, run_to(r)), std::memory_order_relaxed)) {
        task = run_from(r);
        return true;
      }
    return false;
  }

  // A new run from the stage's counter into the thread's own (empty) word.
  bool claim(uint32_t s, std::atomic<uint64_t>& own) {
    const uint32_t count = stages_[s].count;
    uint32_t from = next_[s].load(std::memory_order_relaxed);
    for (;;) {
      if (from >= count) return false;
      const uint32_t length = std::max<uint32_t>(1, (count - from) / ((count_ + 1) * runs_per_thread));
      if (next_[s].compare_exchange_weak(from, from + length, std::memory_order_relaxed)) {
        own.store(run(from, from + length), std::memory_order_relaxed);
        return true;
      }
    }
  }

  // The back half (at least one task) of another thread's run, into the
  // thread's own (empty) word.
  bool steal(uint32_t s, uint32_t me, std::atomic<uint64_t>& own) {
    for (uint32_t k = 1; k <= count_; ++k) {
      std::atomic<uint64_t>& other = run_of(s, (me + k) % (count_ + 1));
      uint64_t r = other.load(std::memory_order_relaxed);
      while (run_from(r) < run_to(r)) {
        const uint32_t middle = run_from(r) + (run_to(r) - run_from(r)) / 2;
        if (other.compare_exchange_weak(r, run(run_from(r), middle), std::memory_order_relaxed)) {
          own.store(run(middle, run_to(r)), std::memory_order_relaxed);
          return true;
        }
      }
    }
    return false;
  }

  // Runs what is left of the hand-over's first `stages` stages that thread
  // `me` can claim or steal, each once the one before it has finished.
  void run_stages(uint32_t stages, uint32_t me, uint32_t spins) {
    for (uint32_t s = 0; s < stages; ++s) {
      const voice_stage& stage = stages_[s];
      wait_for_stage(s, spins);
      std::atomic<uint64_t>& own = run_of(s, me);
      for (;;) {
        uint32_t ran = 0, task = 0;
        while (take_own(own, task)) {
          stage.run(task);
          ++ran;
        }
        if (ran > 0 && done_[s].fetch_add(ran, std::memory_order_acq_rel) + ran == stage.count) {
          finished_.store(finished_from(s + 1), std::memory_order_release);
          finished_.notify_all();
        }
        if (!claim(s, own) && !steal(s, me, own)) break;
      }
    }
  }

  void work(uint32_t me) {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
      wake_.wait(hold, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      ++active_;
      hold.unlock();
      run_stages(uint32_t(stages_.size()), me, worker_spins);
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
  // By stage: the next task to claim and the count of tasks run.
  std::array<std::atomic<uint32_t>, max_stages> next_{}, done_{};
  // By stage and thread (the caller last): the thread's current run.
  std::unique_ptr<run_word[]> runs_;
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
