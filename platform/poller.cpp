#include "platform/poller.h"

#include <cerrno>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tavrin {

static int negated_errno() { return errno ? -errno : -1; }

poller::~poller() { close(); }

int poller::open() {
  close();
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) return negated_errno();
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) {
    int rc = negated_errno();
    close();
    return rc;
  }
  int rc = watch(wake_, false);
  if (rc < 0) close();
  return rc;
}

void poller::close() {
  if (wake_ >= 0) ::close(wake_);
  if (epoll_ >= 0) ::close(epoll_);
  wake_ = -1;
  epoll_ = -1;
}

int poller::watch(int descriptor, bool writable) {
  epoll_event ev{};
  ev.events = EPOLLIN | (writable ? EPOLLOUT : 0u);
  ev.data.fd = descriptor;
  if (::epoll_ctl(epoll_, EPOLL_CTL_MOD, descriptor, &ev) == 0) return 0;
  if (errno != ENOENT) return negated_errno();
  return ::epoll_ctl(epoll_, EPOLL_CTL_ADD, descriptor, &ev) == 0 ? 0 : negated_errno();
}

int poller::forget(int descriptor) {
  return ::epoll_ctl(epoll_, EPOLL_CTL_DEL, descriptor, nullptr) == 0 ? 0 : negated_errno();
}

void poller::wake() {
  uint64_t one = 1;
  // A full counter already means "woken"; nothing to report.
  [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
}

int poller::wait(uint32_t timeout_ms) {
  epoll_event events[max_events];
  int timeout = timeout_ms > 0x7FFFFFFFu ? -1 : int(timeout_ms);
  int n;
  do {
    n = ::epoll_wait(epoll_, events, max_events, timeout);
  } while (n < 0 && errno == EINTR);
  ready_count_ = 0;
  if (n <= 0) return 0;
  for (int i = 0; i < n; ++i) {
    int descriptor = events[i].data.fd;
    ready_[ready_count_++] = descriptor;
    // The wake counter is read only when it was set: a wait that a socket
    // ended needs no failing read.
    if (descriptor == wake_) {
      uint64_t count;
      [[maybe_unused]] ssize_t r = ::read(wake_, &count, sizeof count);
    }
  }
  return 1;
}

// epoll queues its waiters exclusively: a descriptor becoming ready wakes
// one waiting thread, and a level-triggered one that stays ready wakes the
// next in turn. The wake counter is never read here, so it stays raised.
int poller::wait_shared(uint32_t timeout_ms) {
  int descriptor;
  return wait_shared_for(timeout_ms, descriptor);
}

// EPOLLONESHOT: the wait that reports the descriptor disarms it, so a
// readiness wakes exactly one thread, however long that thread takes to act
// on it. Re-arming a descriptor that is still ready reports it again at once.
int poller::watch_once(int descriptor) {
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLONESHOT;
  ev.data.fd = descriptor;
  if (::epoll_ctl(epoll_, EPOLL_CTL_MOD, descriptor, &ev) == 0) return 0;
  if (errno != ENOENT) return negated_errno();
  return ::epoll_ctl(epoll_, EPOLL_CTL_ADD, descriptor, &ev) == 0 ? 0 : negated_errno();
}

int poller::wait_shared_for(uint32_t timeout_ms, int& descriptor) {
  descriptor = -1;
  epoll_event event;
  int timeout = timeout_ms > 0x7FFFFFFFu ? -1 : int(timeout_ms);
  int n;
  do {
    n = ::epoll_wait(epoll_, &event, 1, timeout);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return 0;
  if (event.data.fd != wake_) descriptor = event.data.fd;
  return 1;
}

bool poller::was_ready(int descriptor) const {
  for (int i = 0; i < ready_count_; ++i)
    if (ready_[i] == descriptor) return true;
  return false;
}

}  // namespace tavrin
