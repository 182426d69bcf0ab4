// graphics/rt/fatal_error.h: the end of the ray-traced renderer when its
// memory cannot be had: a crash report, a message box (the three-language
// out-of-memory text for out_of_memory_code, else "Error <code>"), then
// the program ends.
#pragma once
#include <cstdint>
#include <string>

namespace tavrin {

constexpr uint32_t out_of_video_memory_code = 0x887A000Eu;

std::string renderer_fatal_caption(uint32_t code);
std::string renderer_fatal_text(uint32_t code);
[[noreturn]] void renderer_fatal_error(uint32_t code);

}  // namespace tavrin
