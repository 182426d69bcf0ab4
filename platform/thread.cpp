/*
 * Runs callables on POSIX threads, either joined before the call returns or in the background
 * behind a heap handle that join_thread frees, and counts forks so that a handle inherited by a
 * child can be recognised.
 */
#include "platform/thread.h"

#include <pthread.h>

#include <atomic>

namespace tavrin {

struct started_thread {
  pthread_t thread;
  std::function<void()> body;
};

namespace {

// Borrows the caller's callable without a copy, which holds because run_on_thread_with_stack joins
// before returning.
void* run_body(void* argument) {
  (*static_cast<const std::function<void()>*>(argument))();
  return nullptr;
}

void* run_started(void* argument) {
  static_cast<started_thread*>(argument)->body();
  return nullptr;
}

std::atomic<uint32_t> forks_seen{0};

void count_fork_in_child() { forks_seen.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

bool run_on_thread_with_stack(size_t stack_bytes, const std::function<void()>& body) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_t thread;
  // A rejected stack size, such as one below PTHREAD_STACK_MIN, ends the chain before a thread is
  // made.
  bool started = pthread_attr_setstacksize(&attributes, stack_bytes) == 0 &&
                 pthread_create(&thread, &attributes, run_body,
                                const_cast<std::function<void()>*>(&body)) == 0;
  pthread_attr_destroy(&attributes);
  if (started) pthread_join(thread, nullptr);
  return started;
}

started_thread* start_thread(std::function<void()> body) {
  auto* started = new started_thread{pthread_t{}, std::move(body)};
  if (pthread_create(&started->thread, nullptr, run_started, started) != 0) {
    delete started;
    return nullptr;
  }
  return started;
}

void join_thread(started_thread* thread) {
  if (!thread) return;
  // The thread runs the body stored inside the handle, so the delete must follow the join.
  pthread_join(thread->thread, nullptr);
  delete thread;
}

uint32_t fork_generation() {
  // Registers once, since a second registration would count each fork twice; children inherit
  // handler and count, so a grandchild reads 2.
  static const bool counting = pthread_atfork(nullptr, nullptr, count_fork_in_child) == 0;
  (void)counting;
  return forks_seen.load(std::memory_order_relaxed);
}

}  // namespace tavrin
