// scene/resources/animation_builder.h: the skeleton animation of a container
// of kind 7, expanded into one packed rotation per track and frame.
//
// Container: u32 version 1..4; the header (version 1: 2 unused bytes, 18
// bytes for header bytes 8..25, u32 duration, u32 frame count K; versions
// 2..4: the 27-byte header); u32 n and n joint bytes; K position keys of 12
// bytes; rotations: versions 1..3 n x K packed rotations, version 4 u32 m
// and m runs {u64 packed rotation, u32 in-between count} expanded track by
// track, the in-between keys slerped from the previous run's rotation.
//
// Content comes from other users: a version outside 1..4, data read past
// its end or not used up, a joint of 160 or more, a frame count of 0 or
// above the duration ("illegal frame time"), more than
// animation_key_limit keys, or version-4 runs past n x K keys refuse the
// container (false). Any thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include "scene/resources/built_resources.h"

namespace tavrin {

// Keys (tracks x frames) an animation may expand to: 160 joints of 32767
// frames fit several times over.
constexpr uint64_t animation_key_limit = uint64_t(1) << 24;

bool build_animation(built_animation& animation, const uint8_t* data, size_t size);

// A loop whose last frame repeats its first one ends one frame earlier.
void drop_repeated_loop_frame(built_animation& animation);

// The player flag (header byte 26) is cleared for two particular animations.
void clear_flag_of_special_animations(const resource_signature& signature, built_animation& animation);

}  // namespace tavrin
