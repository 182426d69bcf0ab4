#include "images/jpeg_library.h"

namespace tavrin {

namespace {

void leave_failed_call(j_common_ptr cinfo) {
  auto* trap = reinterpret_cast<jpeg_failure_trap*>(cinfo->err);
  std::longjmp(trap->jump, 1);
}

void drop_message(j_common_ptr) {}

}  // namespace

jpeg_error_mgr* install_failure_trap(jpeg_failure_trap& trap) {
  jpeg_error_mgr* manager = jpeg_std_error(&trap.manager);
  manager->error_exit = leave_failed_call;
  manager->output_message = drop_message;
  return manager;
}

}  // namespace tavrin
