// script/machine/stack_depths.h: the stack depths of a code image, computed
// per routine from the stack letters of each instruction (core rows,
// built-in rows with their count bytes, and the summaries of called
// routines).
//
// A handler starts with its event's parameters pushed (int, float and bool
// on the value stack, the others on the address stack). At every join the
// depths must agree, they may not fall below zero or rise above the
// capacities of the header, and a handler's final P_RETURN is reached with
// both stacks empty. A function's summary is its lowest depth (the
// parameters it takes), its highest depth and its depth at P_RETURN; a call
// cycle is refused.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tavrin::script {

// "" or the first fault, e.g. "value stack depth differs at 00140".
std::string check_stack_depths(std::span<const uint8_t> image, const std::vector<bool>& starts);

}  // namespace tavrin::script
