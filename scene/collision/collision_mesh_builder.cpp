/*
 * Turns mesh blobs into collision records and passes them between threads. build_collision_mesh
 * checks a blob, builds its tree and box and returns a record; build_collision_mesh_from_container
 * pushes that record, and take_collision_mesh_records drains the queue. The tree is finished
 * before queue_lock is taken, so the lock is held only for a push or a swap.
 */
#include "scene/collision/collision_mesh_builder.h"

#include <mutex>

#include "foundation/trace.h"
#include "geometry/ray_geometry.h"
#include "mesh/mesh_blob.h"
#include "mesh/mesh_triangles.h"

namespace tavrin {

namespace {

std::mutex queue_lock;
std::vector<collision_mesh_built> queued;  // guarded by queue_lock

void trace_refused_mesh(const mesh_signature& signature) {
  char hex[33];
  // Two digits a byte, high half first: 0xA7 gives "a7", and 16 bytes fill hex[0] to hex[31].
  for (size_t i = 0; i < signature.size(); ++i) {
    static const char digits[] = "0123456789abcdef";
    hex[2 * i] = digits[signature[i] >> 4];
    hex[2 * i + 1] = digits[signature[i] & 15];
  }
  hex[32] = 0;
  const char* text = hex;
  write_trace("warning: collision mesh refused : signature %s\n", text);
}

}  // namespace

collision_mesh_built build_collision_mesh(const mesh_signature& signature, const uint8_t* blob, size_t size) {
  collision_mesh_built record;
  record.signature = signature;
  record.mesh = std::make_unique<built_collision_mesh>();
  // The size test must come first, since the casts to uint32_t would cut a larger size short.
  if (size > UINT32_MAX || !mesh_blob_check(blob, uint32_t(size))) {
    trace_refused_mesh(signature);
    std::vector<working_triangle> none;
    build_collision_tree(none, *record.mesh);
    return record;
  }
  mesh_triangles triangles = mesh_blob_triangles(blob, uint32_t(size), triangle_use::collision);
  record.closed_volume = triangles.closed_volume ? 1 : 0;
  build_collision_tree(triangles.triangles, *record.mesh, working_order::leave);
  record.has_geometry = collision_mesh_box(*record.mesh, record.box_min, record.box_max) ? 1 : 0;
  return record;
}

void build_collision_mesh_from_container(uint8_t kind, const mesh_signature& signature, const uint8_t* blob,
                                         size_t size) {
  if (kind != 0) return;
  push_collision_mesh_built(build_collision_mesh(signature, blob, size));
}

void push_collision_mesh_built(collision_mesh_built record) {
  std::lock_guard<std::mutex> hold(queue_lock);
  queued.push_back(std::move(record));
}

std::vector<collision_mesh_built> take_collision_mesh_records() {
  std::lock_guard<std::mutex> hold(queue_lock);
  std::vector<collision_mesh_built> taken;
  // The swap leaves queued empty, so each record is handed out once, in push order.
  taken.swap(queued);
  return taken;
}

}  // namespace tavrin
