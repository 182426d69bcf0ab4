// tests/graphics/passes/particle_definition_bytes.h: a 680-byte particle
// definition written field by field for the particle tests.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>

#include "graphics/passes/particle_definition.h"

namespace tavrin {

// Bytes not written stay zero, so a test sets only the fields it is about. The setters return the
// object for chaining and do not check offsets, so a field must lie wholly inside b.
struct definition_bytes {
  std::array<uint8_t, particle_definition_size> b{};

  // Version 2 is needed for an emitter to start, and 100000 ms in the first stage lets particles
  // outlive tests that set no duration.
  definition_bytes() {
    u32(particle_at::version, 2);
    i32(particle_at::pause, 100);
    stage_i32(0, particle_stage_at::durations, 100000, 100000);
  }
  definition_bytes& u32(size_t at, uint32_t v) {
    std::memcpy(b.data() + at, &v, 4);
    return *this;
  }
  definition_bytes& i32(size_t at, int32_t v) { return u32(at, uint32_t(v)); }
  definition_bytes& f32(size_t at, float v) {
    std::memcpy(b.data() + at, &v, 4);
    return *this;
  }
  definition_bytes& i64(size_t at, int64_t v) {
    std::memcpy(b.data() + at, &v, 8);
    return *this;
  }
  definition_bytes& floats(size_t at, std::initializer_list<float> v) {
    for (float x : v) f32(at, x), at += 4;
    return *this;
  }
  // Offsets in particle_at count from the start of the definition, those in particle_stage_at from
  // the start of their stage.
  static size_t stage_at(int stage, size_t field) { return particle_at::life + size_t(stage) * particle_stage_size + field; }
  // Writes a pair of neighbouring values, such as the shortest and longest duration.
  definition_bytes& stage_i32(int stage, size_t field, int32_t a, int32_t c) {
    return i32(stage_at(stage, field), a).i32(stage_at(stage, field) + 4, c);
  }
  definition_bytes& stage_u32(int stage, size_t field, uint32_t a, uint32_t c) {
    return u32(stage_at(stage, field), a).u32(stage_at(stage, field) + 4, c);
  }
  definition_bytes& stage_floats(int stage, size_t field, std::initializer_list<float> v) {
    return floats(stage_at(stage, field), v);
  }
  const uint8_t* data() const { return b.data(); }
};

}  // namespace tavrin
