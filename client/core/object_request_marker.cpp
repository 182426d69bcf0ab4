/*
 * Holds one request type in an atomic word that a newer request overwrites and a late answer
 * cannot clear.
 */
#include "client/core/object_request_marker.h"

#include <atomic>

namespace tavrin {

namespace {
std::atomic<uint32_t> marker{0};
}  // namespace

void set_pending_object_request(uint32_t request_type) { marker.store(request_type); }

uint32_t pending_object_request() { return marker.load(); }

bool clear_pending_object_request(uint32_t request_type) {
  // Zero would match an idle marker and report a request.
  if (request_type == 0) return false;
  uint32_t expected = request_type;
  return marker.compare_exchange_strong(expected, 0);
}

void clear_object_request_marker() { marker.store(0); }

}  // namespace tavrin
