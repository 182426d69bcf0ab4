#include "scene/resources/resource_stand_ins.h"

#include <mutex>

namespace tavrin {

namespace {

std::mutex log_lock;
std::vector<std::string> calls;  // guarded by log_lock

void note(std::string call) {
  std::lock_guard<std::mutex> hold(log_lock);
  calls.push_back(std::move(call));
}

}  // namespace

std::vector<std::string> take_resource_stand_in_calls() {
  std::lock_guard<std::mutex> hold(log_lock);
  std::vector<std::string> taken;
  taken.swap(calls);
  return taken;
}

void build_mesh_resource_from_container(uint8_t kind, const resource_signature& signature, const uint8_t*, size_t size) {
  note("build_mesh_resource_from_container(" + std::to_string(kind) + "," + std::to_string(signature[0]) + "," +
       std::to_string(size) + ")");
}

}  // namespace tavrin
