/*
 * Traces frame and draw counts through a frame-end hook, which is set only when the settings file
 * asks for it.
 */
#include "app/frame_rate_report.h"

#include <string>

#include "foundation/settings.h"
#include "foundation/trace.h"

namespace tavrin {
namespace {

void trace_counted_second(const frame_statistics& statistics) {
  // Reads the slot before ring_index; the mask wraps it within four slots, so index 0 reads slot
  // 3.
  const uint32_t frames = statistics.frame_rate_ring[(statistics.ring_index - 1) & 3];
  write_trace("info: frames %u draws %u translucent %u vertices %u\n", frames, statistics.draw_calls,
              statistics.translucent_draws, statistics.vertices);
}

}  // namespace

bool frame_report_wanted(str_desc settings_file) {
  return ini_says_yes(read_ini_text(settings_file, "test", "frame_report", "", 8).value);
}

void bind_frame_rate_report(frame_end_hooks& hooks, str_desc settings_file) {
  if (frame_report_wanted(settings_file)) hooks.second_counted = trace_counted_second;
}

}  // namespace tavrin
