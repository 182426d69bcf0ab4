/*
 * Times the event runs of a pass and traces a summary once per period. The constructor notes the
 * start, note_run keeps the pass's run count and longest run in the object, and the destructor
 * folds them into one static pass_report, then checks whether the period has ended. That report
 * has no lock, so a single thread must own it.
 */
#include "script/machine/event_pass_report.h"

#include <algorithm>

#include "foundation/server_settings.h"
#include "foundation/trace.h"
#include "server/core/dispatch_io.h"
#include "server/core/running_server.h"
#include "server/core/tick_histogram.h"

namespace tavrin {
namespace {

uint32_t micros_since(std::chrono::steady_clock::time_point start) {
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  // A time too long for 32 bits, above about 71 minutes, stays at UINT32_MAX instead of wrapping
  // to a small figure.
  return uint32_t(std::min<int64_t>(took.count(), UINT32_MAX));
}

// The figures of the report period under way.
struct pass_report {
  tick_histogram passes;
  uint32_t longest_run_us = 0;
  uint32_t longest_run_cpu_us = 0;
  uint32_t runs = 0;
  uint32_t due = 0;
  bool started = false;
};

pass_report& report() {
  static pass_report r;
  return r;
}

// Writes the period's line once it has ended; the figures start afresh.
void report_when_due(pass_report& r, uint32_t period_ms) {
  const uint32_t now = server_io().tick_count();
  if (!r.started) {
    r.started = true;
    r.due = now + period_ms;
  }
  // The signed difference survives the wrap of the tick count: now 0xFFFFFFF0 and due 0x10 give
  // -32, still early.
  if (int32_t(now - r.due) < 0) return;
  write_trace(
      "info: channel-6 pass p50 %u us, p99 %u us, max %u us, %u passes, longest run %u us, "
      "longest run cpu %u us, %u runs\n",
      r.passes.percentile(50), r.passes.percentile(99), r.passes.max(), r.passes.count(),
      r.longest_run_us, r.longest_run_cpu_us, r.runs);
  r.passes.clear();
  r.longest_run_us = 0;
  r.longest_run_cpu_us = 0;
  r.runs = 0;
  r.due = now + period_ms;
}

}  // namespace

event_pass_timing::event_pass_timing()
    : on_(running_server_settings().channel6_pass_report_seconds != 0) {
  if (on_) start_ = std::chrono::steady_clock::now();
}

void event_pass_timing::note_run(std::chrono::steady_clock::time_point start,
                                 uint64_t cpu_start) {
  ++runs_;
  longest_us_ = std::max(longest_us_, micros_since(start));
  const uint64_t cpu = thread_cpu_us() - cpu_start;
  longest_cpu_us_ = std::max(longest_cpu_us_, uint32_t(std::min<uint64_t>(cpu, UINT32_MAX)));
}

event_pass_timing::~event_pass_timing() {
  if (!on_) return;
  pass_report& r = report();
  // Passes that ran nothing stay out of the percentiles but still reach report_when_due, so the
  // line also goes out while no events come.
  if (runs_ != 0) {
    r.passes.record(micros_since(start_));
    r.longest_run_us = std::max(r.longest_run_us, longest_us_);
    r.longest_run_cpu_us = std::max(r.longest_run_cpu_us, longest_cpu_us_);
    r.runs += runs_;
  }
  report_when_due(r, running_server_settings().channel6_pass_report_seconds * 1000);
}

}  // namespace tavrin
