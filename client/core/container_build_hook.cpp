/*
 * Hands cached containers to a builder function set from outside, and lets a long cache
 * transaction make room for other threads.
 */
#include "client/core/container_build_hook.h"

#include <atomic>
#include <optional>

#include "client/core/cache_database.h"
#include "client/core/cached_containers.h"
#include "client/core/container_download_queue.h"
#include "database/database.h"
#include "foundation/program_error.h"
#include "platform/clock.h"

namespace tavrin {

namespace {

std::atomic<container_build_hook> build_hook{nullptr};

void must_succeed(int32_t rc, const char* who) {
  if (rc == 0) return;
  check_cache_db_result(rc);
  program_error(who);
}

}  // namespace

void set_container_build_hook(container_build_hook hook) { build_hook = hook; }

void build_cached_container(uint8_t kind, uint8_t level, const uint8_t signature[16]) {
  // Loaded once, so the pointer tested is the pointer called.
  const container_build_hook hook = build_hook.load();
  if (!hook) return;
  std::optional<container_bytes> content =
      kind == cached_picture_kind ? lookup_cached_container(kind, signature, level) : read_cached_container(kind, 0, signature);
  // A container missing from the cache is skipped silently.
  if (!content) return;
  hook(kind, level, signature, content->data(), uint32_t(content->size()));
}

void yield_to_database_waiters(const char* who) {
  // The caller's own transaction accounts for one, so only a higher number means that another
  // thread wants the lock. The sleep falls between the two transactions, while the lock is free.
  if (db_lock_waiters() <= 1) return;
  must_succeed(db_end_transaction(cache_tables.database), who);
  sleep_ms(download_yield_ms);
  must_succeed(db_begin_transaction(cache_tables.database), who);
}

}  // namespace tavrin
