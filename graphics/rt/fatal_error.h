// graphics/rt/fatal_error.h: the end of the ray-traced renderer when its
// memory cannot be had: a crash report, a message box (the three-language
// out-of-memory text for out_of_memory_code, else "Error <code>"), then
// the program ends. with_memory_check turns memory running out during the
// tracer's work into that end.
#pragma once
#include <cstdint>
#include <new>
#include <string>

#include "graphics/rt/gpu_memory.h"

namespace tavrin {

constexpr uint32_t out_of_video_memory_code = 0x887A000Eu;

std::string renderer_fatal_caption(uint32_t code);
std::string renderer_fatal_text(uint32_t code);
[[noreturn]] void renderer_fatal_error(uint32_t code);

// Nothing for a success code (the sign bit clear), else renderer_fatal_error.
void renderer_check_result(uint32_t code);

// Runs `work`; memory running out inside it (structures, images of a
// frame) ends the program with the out-of-memory message.
template <class Work>
void with_memory_check(Work&& work) {
  try {
    work();
  } catch (const std::bad_alloc&) {
    renderer_fatal_error(out_of_memory_code);
  }
}

}  // namespace tavrin
