/*
 * Sets up a libjpeg error manager whose exit routine jumps back into jpeg_guarded and whose
 * message routine makes the same jump for corrupt-data warnings when the trap is strict.
 */
#include "images/jpeg_library.h"

extern "C" {
#include <jerror.h>
}

namespace tavrin {

namespace {

// The library requires that its exit routine does not return. The jump lands in the latest
// jpeg_guarded on this trap, so a call that can fail has to run inside one.
void leave_failed_call(j_common_ptr cinfo) {
  auto* trap = reinterpret_cast<jpeg_failure_trap*>(cinfo->err);
  std::longjmp(trap->jump, 1);
}

void drop_message(j_common_ptr) {}

bool reports_corrupt_data(int code) {
  switch (code) {
    case JWRN_ARITH_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_JPEG_EOF:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
      return true;
    default:
      return false;
  }
}

// Level -1 is a warning; higher levels are trace messages.
void note_message(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  auto* trap = reinterpret_cast<jpeg_failure_trap*>(cinfo->err);
  ++trap->manager.num_warnings;
  if (trap->strict && reports_corrupt_data(trap->manager.msg_code)) leave_failed_call(cinfo);
}

}  // namespace

jpeg_error_mgr* install_failure_trap(jpeg_failure_trap& trap) {
  // This fills in the library's defaults, so the replacements below have to come after it.
  jpeg_error_mgr* manager = jpeg_std_error(&trap.manager);
  manager->error_exit = leave_failed_call;
  manager->output_message = drop_message;
  manager->emit_message = note_message;
  return manager;
}

}  // namespace tavrin
