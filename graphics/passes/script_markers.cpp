/*
 * Shows short-lived markers as camera-facing squares that drift upwards. push_script_marker queues
 * items under a lock and raises a flag; draw_script_markers, called once per frame, removes
 * expired markers, moves queued ones into the list and draws what is left. The list belongs to the
 * drawing side, and other threads learn its length only through the atomic live_count. Positions
 * are kept relative to a reference area fixed when the list is made or emptied by distance.
 */
#include "graphics/passes/script_markers.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

#include "graphics/passes/pass_calls.h"
#include "graphics/vertex_layouts.h"

namespace tavrin {

namespace {

script_marker_source marker_source;
std::atomic<uint8_t> enable_byte{0};
std::atomic<uint8_t> new_items_byte{0};
std::atomic<int32_t> live_count{0};
std::mutex queue_lock;
std::deque<marker_item> queue;
std::unique_ptr<marker_list> list;

std::deque<marker_item> take_queue() {
  std::lock_guard<std::mutex> hold(queue_lock);
  std::deque<marker_item> items;
  // Swapping keeps the lock short: the items are worked through after it is released, so pushing
  // threads hardly wait.
  items.swap(queue);
  return items;
}

float byte_step(uint8_t a, uint8_t b) { return float(int8_t(uint8_t(a - b))) * 65536.0f; }

// Changes to the length go through here so that live_count, which push_script_marker tests, stays
// in step with the list.
void set_count(marker_list& l, int32_t count) {
  l.count = count;
  live_count.store(count, std::memory_order_release);
}

void drop_list() {
  clear_marker_queue();
  list.reset();
  live_count.store(0, std::memory_order_release);
}

void remove_expired(marker_list& l, uint32_t clock) {
  // Markers are appended with one fixed lifetime, so the oldest lead and the scan stops at the
  // first live one. The unsigned difference survives clock wrap: expiry 1000 at clock 1001 gives
  // 0xFFFFFFFF, expired, while at clock 1000 it gives 0, still alive.
  int32_t expired = 0;
  while (expired < l.count && uint32_t(l.markers[size_t(expired)].expiry - clock) > 0x7FFFFFFFu) ++expired;
  if (expired == 0) return;
  std::move(l.markers.begin() + expired, l.markers.begin() + l.count, l.markers.begin());
  set_count(l, l.count - expired);
}

void take_new_items(marker_list& l, uint32_t clock) {
  if (new_items_byte.load(std::memory_order_acquire) == 0) return;
  for (const marker_item& item : take_queue()) {
    // Growing by the current count doubles the storage: 1, 2, 4, 8.
    if (l.count == int32_t(l.markers.size())) grow_marker_list(l, l.count);
    script_marker& m = l.markers[size_t(l.count)];
    // Brings the item into the reference area's frame at level 0; draw_markers later shifts it to
    // the camera's cell.
    m.position = {item.position.x + byte_step(item.area[0], l.reference[0]), item.position.y + float(item.level) * 65536.0f,
                  item.position.z + byte_step(item.area[1], l.reference[1])};
    m.expiry = clock + script_marker_lifetime_ms;
    m.rise = 0;
    set_count(l, l.count + 1);
  }
  new_items_byte.store(0, std::memory_order_release);
}

vec3 corner(const marker_camera& c, const vec3& p, float x, float y, float size) {
  return {p.x + (c.right.x * x + c.up.x * y) * size, p.y + (c.right.y * x + c.up.y * y) * size,
          p.z + (c.right.z * x + c.up.z * y) * size};
}

void put_vertex(vertex_static& v, const vec3& p) {
  v = vertex_static{};
  v.position[0] = p.x;
  v.position[1] = p.y;
  v.position[2] = p.z;
  v.normal[1] = 1;
  v.colour[0] = 255;
  v.colour[1] = 64;
  v.colour[2] = 64;
  v.colour[3] = 255;
}

void draw_markers(marker_list& l, const marker_camera& c) {
  // Leads from the reference area to the camera's. The level is subtracted from 0 because the
  // stored heights already include the marker's own level.
  const vec3 o{byte_step(l.reference[0], c.area[0]), float(0 - int32_t(c.level)) * 65536.0f,
               byte_step(l.reference[1], c.area[1])};
  std::vector<vertex_static> vertices(size_t(l.count) * 6);
  static const float corners[4][2] = {{-0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, -0.5f}, {-0.5f, -0.5f}};
  static const int order[6] = {0, 1, 2, 2, 3, 0};
  for (int32_t i = 0; i < l.count; ++i) {
    script_marker& m = l.markers[size_t(i)];
    vec3 p{m.position.x + o.x, m.position.y + o.y + m.rise, m.position.z + o.z};
    const vec3 d{p.x - c.position.x, p.y - c.position.y, p.z - c.position.z};
    const float depth = d.x * c.forward.x + d.y * c.forward.y + d.z * c.forward.z;
    // One hundredth of the depth keeps the square the same size on screen: depth 5000 gives 50
    // units. Behind the camera it is 0, so the square collapses and does not rise.
    const float size = std::max(0.01f * depth, 0.0f);
    // `p` is already computed, so the rise shows from the next frame on, and its speed follows the
    // frame rate.
    m.rise += size;
    for (int k = 0; k < 6; ++k) {
      const float* xy = corners[order[k]];
      put_vertex(vertices[size_t(i) * 6 + size_t(k)], corner(c, p, xy[0], xy[1], size));
    }
  }
  material_record material{};
  material.colour[0] = material.colour[1] = material.colour[2] = material.colour[3] = 1;
  material.emissive[0] = material.emissive[1] = material.emissive[2] = 1;
  gpu().set_material(material);
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  gpu().set_world_matrix(identity);
  const gpu_handle buffer = gpu().create_vertex_buffer(l.count * 6, vertices.data(), false);
  // The id equals no_pick_id, so resolve_pick_id finds nothing under a marker.
  gpu().draw(buffer, 0, l.count * 6, texture_set{}, 0xFFFFFF);
  gpu().release_buffer(buffer);
}

}  // namespace

void set_script_marker_source(const script_marker_source& source) { marker_source = source; }

void set_script_markers_enabled(bool enabled) { enable_byte.store(enabled ? 1 : 0, std::memory_order_release); }
bool script_markers_enabled() { return enable_byte.load(std::memory_order_acquire) != 0; }

bool push_script_marker(const marker_item& item) {
  if (!script_markers_enabled() || live_count.load(std::memory_order_acquire) >= script_marker_limit) return false;
  {
    std::lock_guard<std::mutex> hold(queue_lock);
    queue.push_back(item);
  }
  // Raised after the item is in the queue, so a drawing thread that sees the flag also finds the
  // item.
  new_items_byte.store(1, std::memory_order_release);
  return true;
}

void clear_marker_queue() { take_queue(); }

void grow_marker_list(marker_list& l, int32_t n) {
  if (n <= 0) return;
  l.markers.resize(l.markers.size() + size_t(n));
}

uint32_t area_grid_distance(const uint8_t a[2], const uint8_t b[2]) {
  uint32_t sum = 0;
  for (int i = 0; i < 2; ++i) {
    uint32_t d = uint8_t(a[i] - b[i]);
    // Takes the shorter way round: 250 and 3 differ by 247, which becomes 9.
    if (d > 128) d = 256 - d;
    sum += d;
  }
  return sum;
}

void draw_script_markers() {
  // Runs before the enable test, so gathering goes on even while markers are off.
  if (marker_source.gather) marker_source.gather();
  if (!script_markers_enabled()) {
    if (list) drop_list();
    return;
  }
  marker_camera camera;
  if (!marker_source.camera || !marker_source.camera(camera)) return;
  if (!list) {
    // Items queued before the list exists are thrown away, not shown late.
    clear_marker_queue();
    list = std::make_unique<marker_list>();
    // One element is needed from the start: growth adds the current count, and adding 0 would
    // leave no room for the first marker.
    list->markers.resize(1);
    list->reference[0] = camera.area[0];
    list->reference[1] = camera.area[1];
    set_count(*list, 0);
  }
  marker_list& l = *list;
  // Far from the reference the signed byte steps would wrap to the wrong side, so the markers are
  // dropped and the camera's area becomes the reference before new items are placed.
  if (area_grid_distance(camera.area, l.reference) > script_marker_forget_distance) {
    set_count(l, 0);
    l.reference[0] = camera.area[0];
    l.reference[1] = camera.area[1];
  }
  const uint32_t clock = gpu().frame_clock();
  remove_expired(l, clock);
  take_new_items(l, clock);
  if (l.count > 0) draw_markers(l, camera);
}

// Null until a draw with markers enabled and a camera has made the list; disabling them frees it
// at the next draw.
const marker_list* current_marker_list() { return list.get(); }
int32_t live_script_marker_count() { return live_count.load(std::memory_order_acquire); }

#ifdef TAVRIN_TEST_HOOKS
void reset_script_markers_for_test() {
  drop_list();
  enable_byte.store(0);
  new_items_byte.store(0);
  marker_source = {};
}
#endif

}  // namespace tavrin
