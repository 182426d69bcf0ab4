/*
 * Fills fixed-size name entries from a source of capture devices, either the platform's or one
 * passed in.
 */
#include "audio/microphone_list.h"

#include <algorithm>

#include "platform/audio.h"
#include "platform/file.h"

namespace tavrin {

int32_t list_microphones_from(const capture_device_source& source, microphone_name* output, int32_t maximum) {
  const int32_t count = std::min(source.count(), maximum);
  for (int32_t i = 0; i < count; ++i) {
    output[i].fill(0);
    std::u16string name = utf8_to_utf16(source.name(i));
    // A name of 32 units or more fills the entry with no closing zero, so readers must stop at the
    // array's size.
    std::copy_n(name.begin(), std::min(name.size(), output[i].size()), output[i].begin());
  }
  // A negative count or maximum skips the loop and is reported as 0.
  return std::max(count, 0);
}

int32_t list_microphones(microphone_name* output, int32_t maximum) {
  static const capture_device_source platform_devices{audio_capture_device_count, audio_capture_device_name};
  return list_microphones_from(platform_devices, output, maximum);
}

}  // namespace tavrin
