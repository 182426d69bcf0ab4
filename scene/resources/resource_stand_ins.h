// scene/resources/resource_stand_ins.h: the calls the resource builders make
// into code of later work, each a named stand-in that records its call
// (take_resource_stand_in_calls) and does the least:
//
//   build_mesh_resource_from_container  the collision form of a mesh
//
// Threads: the download thread calls them; the log has its own lock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "scene/resources/built_resources.h"

namespace tavrin {

std::vector<std::string> take_resource_stand_in_calls();

void build_mesh_resource_from_container(uint8_t kind, const resource_signature& signature, const uint8_t* blob,
                                        size_t size);

}  // namespace tavrin
