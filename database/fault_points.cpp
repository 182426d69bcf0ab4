/*
 * Process-wide atomics behind the lock wait limit and, in test builds, the hook consulted at each
 * fault point, so that threads may read them while another sets them.
 */
#include "database/fault_points.h"

#include <atomic>

namespace tavrin {

namespace {
constexpr uint32_t lock_wait_limit_default_ms = 120000;
std::atomic<uint32_t> lock_wait_limit_ms{lock_wait_limit_default_ms};
}  // namespace

uint32_t db_lock_wait_limit_ms() { return lock_wait_limit_ms.load(std::memory_order_relaxed); }
void set_db_lock_wait_limit_ms(uint32_t limit_ms) { lock_wait_limit_ms.store(limit_ms); }

#ifdef TAVRIN_TEST_HOOKS
namespace {
std::atomic<db_fault_hook> installed_hook{nullptr};
std::atomic<void*> installed_context{nullptr};
}  // namespace

void set_db_fault_hook(db_fault_hook hook, void* context) {
  // The context is stored before the hook, so a step that loads a newly installed hook does not
  // meet the context from before it.
  installed_context.store(context);
  installed_hook.store(hook);
}

bool db_fault_hook_installed() { return installed_hook.load() != nullptr; }

int db_fault_point(const char* step, int64_t block) {
  db_fault_hook hook = installed_hook.load();
  return hook ? hook(installed_context.load(), step, block) : 0;
}
#endif

}  // namespace tavrin
