#include "server/voice/voice_workers.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace tavrin {

namespace {

// The tasks of a hand-over are numbered on from one stage to the next;
// stage s holds the numbers below ends[s] and from ends[s - 1] on.
class worker_pool {
 public:
  explicit worker_pool(uint32_t count) {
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
    std::lock_guard<std::mutex> hold(mutex_);
    stages_ = std::move(stages);
    ends_.clear();
    uint32_t end = 0;
    for (const voice_stage& stage : stages_) ends_.push_back(end += stage.count);
    next_ = 0;
    done_ = 0;
    finished_stages_ = 0;
    count_finished_stages();
    ++generation_;
    wake_.notify_all();
  }

  // Returns when the first `stages` stages of the last hand-over have run.
  // The workers wake the caller only then, not at every stage's end.
  void wait(uint32_t stages) {
    std::unique_lock<std::mutex> hold(mutex_);
    awaited_ = std::min(stages, uint32_t(stages_.size()));
    finished_.wait(hold, [&] { return finished_stages_ >= awaited_; });
  }
  void wait() { wait(UINT32_MAX); }

 private:
  uint32_t total() const { return ends_.empty() ? 0 : ends_.back(); }

  // Whole stages whose every task has run (empty ones included).
  void count_finished_stages() {
    while (finished_stages_ < ends_.size() && done_ == ends_[finished_stages_]) ++finished_stages_;
  }

  uint32_t stage_of(uint32_t task) const {
    uint32_t s = finished_stages_;
    while (task >= ends_[s]) ++s;
    return s;
  }

  void work() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
      wake_.wait(hold, [&] { return stopping_ || (generation_ != seen && next_ < total()); });
      if (stopping_) return;
      while (next_ < total()) {
        const uint32_t task = next_++;
        const uint32_t s = stage_of(task);
        stage_done_.wait(hold, [&] { return finished_stages_ >= s; });
        const voice_stage& stage = stages_[s];
        const uint32_t number = task - (s == 0 ? 0 : ends_[s - 1]);
        hold.unlock();
        stage.run(number);
        hold.lock();
        ++done_;
        const uint32_t before = finished_stages_;
        count_finished_stages();
        if (finished_stages_ != before) {
          stage_done_.notify_all();
          if (before < awaited_ && finished_stages_ >= awaited_) finished_.notify_all();
        }
      }
      seen = generation_;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, stage_done_, finished_;
  std::vector<std::thread> threads_;
  // Guarded by mutex_; a stage's run is read without it while its tasks
  // remain.
  std::vector<voice_stage> stages_;
  std::vector<uint32_t> ends_;
  uint32_t next_ = 0, done_ = 0, finished_stages_ = 0;
  uint32_t awaited_ = 0;  // the stages the caller of wait waits for
  uint64_t generation_ = 0;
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
  if (awaited > 0) pool->wait(awaited);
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
