#include "server/voice/voice_workers.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrin {

namespace {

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

  void start(uint32_t count, std::function<void(uint32_t)> run) {
    std::lock_guard<std::mutex> hold(mutex_);
    run_ = std::move(run);
    count_ = count;
    next_ = 0;
    done_ = 0;
    ++generation_;
    wake_.notify_all();
  }

  void wait() {
    std::unique_lock<std::mutex> hold(mutex_);
    finished_.wait(hold, [this] { return done_ == count_; });
  }

 private:
  void work() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
      wake_.wait(hold, [&] { return stopping_ || (generation_ != seen && next_ < count_); });
      if (stopping_) return;
      while (next_ < count_) {
        uint32_t task = next_++;
        hold.unlock();
        run_(task);
        hold.lock();
        if (++done_ == count_) finished_.notify_all();
      }
      seen = generation_;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  std::vector<std::thread> threads_;
  // Guarded by mutex_; run_ is read without it while tasks remain.
  std::function<void(uint32_t)> run_;
  uint32_t count_ = 0, next_ = 0, done_ = 0;
  uint64_t generation_ = 0;
  bool stopping_ = false;
};

// Never destroyed while the process runs: the workers wait for work until
// the process ends.
worker_pool* pool = nullptr;
uint32_t worker_count = default_voice_worker_count();

}  // namespace

uint32_t default_voice_worker_count() {
  uint32_t hardware = std::thread::hardware_concurrency();
  return hardware > 2 ? hardware - 1 : 1;
}

void start_voice_work(uint32_t count, std::function<void(uint32_t task)> run) {
  if (worker_count == 0 || count == 0) {
    for (uint32_t task = 0; task < count; ++task) run(task);
    return;
  }
  if (!pool) pool = new worker_pool(worker_count);
  pool->start(count, std::move(run));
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
