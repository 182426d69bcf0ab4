// scene/resources/resource_stand_ins.h: the calls the resource builders make
// into code of later work, each a named stand-in that records its call
// (take_resource_stand_in_calls) and does the least:
//
//   decode_object_sound  a sound container's Opus frames as 48000 Hz
//                        samples: none yet (empty)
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

// False when the sound cannot be decoded.
bool decode_object_sound(const uint8_t* data, size_t size, std::vector<uint8_t>& samples);

}  // namespace tavrin
