// audio/microphone_list.h: the names of the capture devices, for the
// microphone menu (which shows the first 5; command 2500 + n chooses
// device n).
//
// An entry is the device's name as 32 UTF-16 units, cut and zero-padded;
// a device whose name cannot be read keeps an empty entry but is counted.
// Any thread may call.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace tavrin {

using microphone_name = std::array<char16_t, 32>;

constexpr int32_t microphone_menu_entries = 5;
constexpr int32_t microphone_menu_first_command = 2500;

// Where the names come from: the platform's capture devices, or a test's.
struct capture_device_source {
  int32_t (*count)();
  std::string (*name)(int32_t index);  // UTF-8, "" when unknown
};

// The entries filled: the device count, at most `maximum`.
int32_t list_microphones_from(const capture_device_source& source, microphone_name* output, int32_t maximum);
int32_t list_microphones(microphone_name* output, int32_t maximum);

}  // namespace tavrin
