/*
 * Keeps one join callback and calls it on request, doing nothing while unset.
 */
#include "client/core/render_worker_hooks.h"

namespace tavrin {

namespace {
void (*join_workers)() = nullptr;
}  // namespace

void set_render_worker_join(void (*join)()) { join_workers = join; }

void run_render_worker_join() {
  if (join_workers) join_workers();
}

}  // namespace tavrin
