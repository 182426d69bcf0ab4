// client/core/old_cache_removal.h: the one-time removal of a cache written
// by a version that predates PARAMETERS record 2 of INVENTORY.DB.
//
// delete_old_cache_once, in one INVENTORY.DB transaction: when record 2
// exists nothing happens; otherwise the record is inserted, the object
// containers of earlier versions are converted
// (inventory/object_conversion.h) and the cache file deleted
// ("info: delete cache rc=%d\n" after every try). A file that cannot be
// deleted is tried again every 5 s, at most 12 times; then the transaction
// is cancelled (the record is not kept) and the start goes on, so the next
// start tries again. Called by the window thread at start,
// with INVENTORY.DB open; a failed database call is a program error.
#pragma once
#include <cstdint>
#include <functional>

#include "foundation/str_desc.h"

namespace tavrin {

constexpr uint32_t old_cache_delete_tries = 12;
constexpr uint32_t old_cache_retry_ms = 5000;

// What the removal does to files and time; tests put fakes here.
struct old_cache_removal_hooks {
  std::function<int(str_desc)> delete_file;  // 0 or a negated errno; file_delete when empty
  std::function<void(uint32_t)> sleep_ms;    // platform sleep when empty
};

// True when the record is (now) present; false when the deletion gave up.
bool delete_old_cache_once(str_desc path, const old_cache_removal_hooks& hooks = {});

}  // namespace tavrin
