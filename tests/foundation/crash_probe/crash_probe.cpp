// A small program whose faults the crash-report tests provoke, each in a
// child process: crash_probe <fault> [quiet]. With "quiet" the report is
// written but no fatal box follows (the process exits with -1).
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "foundation/crash_report.h"
#include "foundation/program_error.h"
#include "platform/fault_signals.h"

namespace {

volatile int zero = 0;
std::atomic<int> ready{0};

[[gnu::noinline, gnu::no_sanitize("undefined")]] int divide(int a) { return a / zero; }

[[gnu::noinline, gnu::no_sanitize("address", "undefined")]] int read_null() {
  volatile int* p = nullptr;
  return *p;
}

[[gnu::noinline, gnu::no_sanitize("address", "undefined")]] void write_null() {
  volatile int* p = nullptr;
  *p = 1;
}

[[gnu::noinline]] void execute_null() {
  void (*volatile f)() = nullptr;
  f();
}

// The recursion has no end on purpose: it runs the stack out, so that the
// tests see the report of a stack overflow.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
[[gnu::noinline]] int recurse(int depth) {
  volatile char pad[64];
  pad[0] = char(depth);
  return recurse(depth + 1) + pad[0];
}
#pragma GCC diagnostic pop

int bounce_b(int depth);
[[gnu::noinline]] int bounce_a(int depth) {
  volatile char pad[32];
  pad[0] = char(depth);
  return bounce_b(depth + 1) + pad[0];
}
[[gnu::noinline]] int bounce_b(int depth) {
  volatile char pad[32];
  pad[0] = char(depth);
  return bounce_a(depth + 1) + pad[0];
}

void fault_together() {
  tavrin::prepare_thread_fault_stack();
  ready.fetch_add(1);
  while (ready.load() < 2) {
  }
  read_null();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string fault = argv[1];
  bool quiet = argc > 2 && std::strcmp(argv[2], "quiet") == 0;
  tavrin::install_crash_handler({true, !quiet});
  if (fault == "divide") return divide(7);
  if (fault == "read") return read_null();
  if (fault == "write") write_null();
  if (fault == "execute") execute_null();
  if (fault == "recurse") return recurse(0);
  if (fault == "mutual") return bounce_a(0);
  if (fault == "program_error") tavrin::program_error("probe check failed");
  if (fault == "thread_recurse") {
    std::thread t([] {
      tavrin::prepare_thread_fault_stack();
      recurse(0);
    });
    t.join();
  }
  if (fault == "two_threads") {
    std::thread t(fault_together);
    fault_together();
    t.join();
  }
  if (fault == "text") {
    tavrin::write_crash_report_text("note %d: %s\r\n", 5, "appended");
    return 0;
  }
  return 3;
}
